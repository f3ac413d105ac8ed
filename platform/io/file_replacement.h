// Replacing a file only by a complete new copy: the new copy is written under a fresh name beside
// the target and then put in its place, so that a failure at any step leaves the old file as it
// was. Used by the memory tables' saves, the text exports and the downloads. One thread at a
// time per target.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Creates an empty file beside path under a name no file has yet ("." + the base name + "." + mark
// + a number unique in this process + ".tmp"), opened for reading and writing; fd is its
// descriptor. 0 or an errno value.
int CreateFileBeside(const std::string& path, std::string_view mark, std::string& newPath, int& fd);

// Renames the file at path to a name beside it that no file has yet ("." + the base name + ".old"
// + a number unique in this process + ".tmp"), so that its name is free while the file stays
// whole; asidePath receives the new name. 0 or an errno value (the file then stays where it was).
int MoveFileAside(const std::string& path, std::string& asidePath);

// Puts the complete file newPath in the place of targetPath: the old file (when there is one) is
// first renamed aside, then the new one renamed into place, then the old one removed; when the
// second rename fails the old file is put back. 0 or an errno value; on failure newPath is left
// for the caller to remove.
int ReplaceFileWith(const std::string& newPath, const std::string& targetPath);

}  // namespace kestrova
