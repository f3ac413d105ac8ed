// Puts a newly built table's files in the place of a table's files (optimise, restructure,
// upgrade and repair), so that under the table's name there is always either the whole old table
// or the whole new one, also after a kill at any step (see table_file_moves.h). Any thread; the
// caller keeps both tables closed while it runs.
#pragma once

#include <array>
#include <string>

#include "db/engine/table_file_moves.h"

namespace kestrova {

// A table's data, index and BLOB files, and the backups a replacement makes of them, in that order.
inline constexpr std::array<const char*, 3> TableFileExtensions = {".DAT", ".IDX", ".BLB"};
inline constexpr std::array<const char*, 3> TableBackupExtensions = {".DBK", ".IBK", ".BBK"};
// The new table's files beside the table while they wait to move in: a move across file systems
// (a copy) is complete before the table's own files move.
inline constexpr std::array<const char*, 3> TableStagingExtensions = {".DNW", ".INW", ".BNW"};

// The file of the table with the extension; tablePath as for ReplaceTableFiles below.
std::string TableFileOf(const std::string& tablePath, const char* extension);

// tablePath and newTablePath are a directory (with its trailing "/", or empty) followed by a
// table name, with or without ".DAT"; the new table lies where the engine made it, on this or
// another file system (a move across file systems copies).
// Order: an older backup of the table (".DBK", ".IBK", ".BBK") is deleted; the new table's files
// move beside the table under its staging names (".DNW", ".INW", ".BNW"); every existing file of
// the table (".DAT", ".IDX", ".BLB", the data file first) moves to its backup name; the new
// files move to the table's names (the data file last); without keepBackup the backups are then
// deleted. A failure while moving puts the new files back under their names and the old files
// back under the table's, and raises the first error. A backup that cannot be deleted afterwards
// stays behind: the table is already whole and the error is not raised. durable: the new files,
// the journal and the folder are synced before the table's files move.
void ReplaceTableFiles(const std::string& tablePath, const std::string& newTablePath, bool inMemory,
                       bool keepBackup, bool durable);

// As ReplaceTableFiles without keepBackup, but the table's files step aside under asidePath (a
// free table name, given like tablePath; a file already under one of its names, such as the
// one that reserved it, is deleted first) rather than under the backup names, so that the
// table's backups stay as they are. Nothing is left under asidePath afterwards.
void ReplaceTableFilesKeepingBackups(const std::string& tablePath, const std::string& newTablePath,
                                     const std::string& asidePath, bool inMemory, bool durable);

}  // namespace kestrova
