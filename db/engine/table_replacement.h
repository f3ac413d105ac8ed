// Puts a newly built table's files in the place of a table's files (optimise, restructure and
// upgrade), so that under the table's name there is always either the whole old table or the
// whole new one. Any thread; the caller keeps both tables closed while it runs.
#pragma once

#include <array>
#include <string>

namespace kestrova {

// A table's data, index and BLOB files, and the backups a replacement makes of them, in that order.
inline constexpr std::array<const char*, 3> TableFileExtensions = {".DAT", ".IDX", ".BLB"};
inline constexpr std::array<const char*, 3> TableBackupExtensions = {".DBK", ".IBK", ".BBK"};

// The file of the table with the extension; tablePath as for ReplaceTableFiles below.
std::string TableFileOf(const std::string& tablePath, const char* extension);

// Whether the file is there, on disk or (inMemory) in the in-memory file system.
bool TableFileExists(const std::string& name, bool inMemory);

// tablePath and newTablePath are a directory (with its trailing "/", or empty) followed by a
// table name, with or without ".DAT"; the new table lies where the engine made it, on this or
// another file system (a move across file systems copies).
// Order: every existing file of the table (".DAT", ".IDX", ".BLB") moves to its backup name
// (".DBK", ".IBK", ".BBK"; an older backup of that name is deleted first); every file of the new
// table moves to the table's names; without keepBackup the backups are then deleted. A failure
// while moving puts the new files back under their names and the old files back under the
// table's, and raises the first error. A backup that cannot be deleted afterwards stays behind:
// the table is already whole and the error is not raised.
void ReplaceTableFiles(const std::string& tablePath, const std::string& newTablePath, bool inMemory,
                       bool keepBackup);

// As ReplaceTableFiles without keepBackup, but the table's files step aside under asidePath (a
// free table name, given like tablePath; a file already under one of its names, such as the
// one that reserved it, is deleted first) rather than under the backup names, so that the
// table's backups stay as they are. Nothing is left under asidePath afterwards.
void ReplaceTableFilesKeepingBackups(const std::string& tablePath, const std::string& newTablePath,
                                     const std::string& asidePath, bool inMemory);

}  // namespace kestrova
