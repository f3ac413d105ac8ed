// Replacing a file only by a complete new copy: the new copy is written under a fresh name beside
// the target and then put in its place, so that a failure at any step leaves the old file as it
// was. Used by the memory tables' saves, the text exports and the downloads. One thread at a
// time per target.
//
// The file replaced keeps what the user gave it: the target is the file a name leads to (through
// symbolic links, FsResolveLinks: the link stays and names the new bytes), and the new copy takes
// the old one's mode, owner and group (GiveAttributesOf) before it takes its place. Other hard
// links of the old file keep the old bytes: the new copy is a new file, and only the name saved to
// leads to it.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Creates an empty file beside path under a name no file has yet ("." + the base name + "." + mark
// + a number unique in this process + ".tmp"), opened for reading and writing; fd is its
// descriptor. 0 or an errno value. When path names a file, the new one is readable by its owner
// only until GiveAttributesOf gives it that file's mode, so that the new bytes of a private file are
// never open to others; beside a name without a file it gets the mode a plain create gives.
int CreateFileBeside(const std::string& path, std::string_view mark, std::string& newPath, int& fd);

// Creates the new copy of path under the fixed name newPath, as CreateFileBeside creates its file;
// a file left at that name (by a save that failed) is removed first, unless a program holds it
// open (FsShareConflict). 0 or an errno value.
int CreateFileAnew(const std::string& path, const std::string& newPath, int& fd);

// Gives the new copy open as fd what the file at path has: its permission bits and, where this
// process may set them, its owner and group (FsSetOwnerAndMode). Nothing when path names no file:
// a new file keeps the mode it was created with; EISDIR when path names a folder. Called before
// the copy is synced, so that the mode is as durable as the bytes. 0 or an errno value; a failure
// must fail the replacement, or the file would take another mode than its own.
int GiveAttributesOf(const std::string& path, int fd);

// Renames the file at path to a name beside it that no file has yet ("." + the base name + ".old"
// + a number unique in this process + ".tmp"), so that its name is free while the file stays
// whole; asidePath receives the new name. 0 or an errno value (the file then stays where it was).
int MoveFileAside(const std::string& path, std::string& asidePath);

// Puts the complete file newPath in the place of targetPath: the old file (when there is one) is
// first renamed aside, then the new one renamed into place, then the old one removed; when the
// second rename fails the old file is put back. A folder at targetPath is refused (EISDIR). 0 or
// an errno value; on failure newPath is left for the caller to remove.
int ReplaceFileWith(const std::string& newPath, const std::string& targetPath);

}  // namespace kestrova
