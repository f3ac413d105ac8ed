#include "platform/io/file_replacement.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/text.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

// Names beside the target taken by other writers (or left by a crash) are skipped; this many
// taken names in a row means something else is wrong.
constexpr int NameAttempts = 1000;

std::string SiblingName(const std::string& path, std::string_view mark) {
  static std::atomic<uint32_t> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + base + "." + std::string(mark) + "-" + IntToStr(getpid()) + "-" +
         IntToStr(static_cast<int64_t>(++counter)) + ".tmp";
}

// The flags that create the new copy of path: readable by its owner only while an old file's
// bytes could be private.
uint32_t NewCopyFlags(const std::string& path) {
  const uint32_t flags = FsOpenReadWrite | FsOpenCreate | FsOpenExclusive;
  return FsExists(path) ? flags | FsOpenOwnerOnly : flags;
}

}  // namespace

int CreateFileBeside(const std::string& path, std::string_view mark, std::string& newPath, int& fd) {
  const uint32_t flags = NewCopyFlags(path);
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    newPath = SiblingName(path, mark);
    const int result = FsOpen(newPath, flags, fd);
    if (result != EEXIST) return result;
  }
  return EEXIST;
}

int CreateFileAnew(const std::string& path, const std::string& newPath, int& fd) {
  // Removed rather than emptied: a name left behind may be a link to another file, or keep a mode
  // that opens it to others.
  if (const int result = FsUnlinkUnlessOpen(newPath); result != 0 && result != ENOENT) return result;
  return FsOpen(newPath, NewCopyFlags(path), fd);
}

int GiveAttributesOf(const std::string& path, int fd) {
  TFsStat info;
  if (const int result = FsStat(path, info); result != 0) return result == ENOENT ? 0 : result;
  if (info.IsDirectory) return EISDIR;
  return FsSetOwnerAndMode(fd, info.Owner, info.Group, info.Mode);
}

int MoveFileAside(const std::string& path, std::string& asidePath) {
  // Renames never replace, so a taken name answers EEXIST.
  int result = EEXIST;
  for (int attempt = 0; attempt < NameAttempts && result == EEXIST; ++attempt) {
    asidePath = SiblingName(path, "old");
    result = FsRename(path, asidePath);
  }
  if (result != 0) asidePath.clear();
  return result;
}

int ReplaceFileWith(const std::string& newPath, const std::string& targetPath) {
  // A folder of the file's name would be moved aside out of sight and the file reported written.
  if (FsIsDirectory(targetPath)) return EISDIR;
  // The old copy steps aside rather than being deleted first, so that a rename that fails puts it
  // back and the target is never lost.
  std::string oldPath;
  if (FsExists(targetPath)) {
    if (const int result = MoveFileAside(targetPath, oldPath); result != 0) return result;
  }
  if (const int result = FsRename(newPath, targetPath); result != 0) {
    if (!oldPath.empty()) FsRename(oldPath, targetPath);
    return result;
  }
  // The new copy is in place; an old copy that cannot be removed is only a stray file.
  if (!oldPath.empty()) FsUnlink(oldPath);
  return 0;
}

}  // namespace kestrova
