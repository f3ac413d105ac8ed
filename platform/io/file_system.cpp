#include "platform/io/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base/text.h"

namespace kestrova {

namespace {

// ---------------------------------------------------------------------------------------------
// Names in any letter case.

// What two names that differ only in letter case share. A name the file system spells in UTF-8
// folds the Windows-1252 letters it holds (so "é" finds "É"); one with other characters too folds
// only its ASCII letters; a name of raw Windows-1252 bytes (not UTF-8) folds those bytes. The bytes
// of UTF-8 must not be folded one by one as Windows-1252: "Ú" and "Ê" would become one name.
std::string LetterCaseKey(std::string_view name) {
  if (!IsWellFormedUtf8(name)) return '\x01' + AnsiUpperCase(name);
  const std::string ansi = Utf8ToAnsi(name);
  if (AnsiToUtf8(ansi) == name) return '\x02' + AnsiUpperCase(ansi);
  std::string key = "\x03";
  for (const char c : name) key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

// ---------------------------------------------------------------------------------------------
// Fault injection.

struct TFault {
  bool Armed = false;
  bool Struck = false;
  uint64_t Remaining = 0;
  // The calls still to fail once the fault has begun to strike.
  uint64_t Times = 0;
  int Error = 0;
  int64_t ShortBytes = -1;
};

std::mutex FaultMutex;
std::array<TFault, 7> Faults;
// Lets every ordinary call skip the mutex while no test has armed anything.
std::atomic<bool> AnyFaultArmed{false};

void UpdateAnyArmed() {
  bool any = false;
  for (const TFault& fault : Faults) any = any || fault.Armed;
  AnyFaultArmed.store(any, std::memory_order_release);
}

std::atomic<bool> WritingOpensDenied{false};

// Counts one call of the operation; true when the armed fault strikes on this call.
bool TakeFault(TFsFaultOperation operation, int& error, int64_t& shortBytes) {
  if (!AnyFaultArmed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(FaultMutex);
  TFault& fault = Faults[static_cast<size_t>(operation)];
  if (!fault.Armed) return false;
  if (--fault.Remaining > 0) return false;
  fault.Struck = true;
  // The next call strikes as well while strikes remain.
  fault.Remaining = 1;
  fault.Armed = --fault.Times > 0;
  error = fault.Error;
  shortBytes = fault.ShortBytes;
  fault.ShortBytes = -1;
  UpdateAnyArmed();
  return true;
}

// Counts one change of the file system; the error the call is to fail with, or 0. A change fault
// that ends the process ends it here, before the change.
int StrikeChange() {
  int error = 0;
  int64_t shortBytes = -1;
  if (!TakeFault(TFsFaultOperation::Change, error, shortBytes)) return 0;
  if (error == FsFaultEndsProcess) ::_exit(FsFaultEndExitCode);
  return error == EINTR ? 0 : error;
}

// ---------------------------------------------------------------------------------------------
// The recorder of writes and syncs.

std::mutex RecorderMutex;
std::function<void(const TFsCall&)> Recorder;
// Lets every ordinary call skip the mutex while no test records.
std::atomic<bool> Recording{false};

void Record(const TFsCall& call) {
  if (!Recording.load(std::memory_order_acquire)) return;
  std::function<void(const TFsCall&)> recorder;
  {
    std::lock_guard<std::mutex> lock(RecorderMutex);
    recorder = Recorder;
  }
  if (recorder) recorder(call);
}

// ---------------------------------------------------------------------------------------------
// Helpers.

int FromStat(const struct stat& st, TFsStat& info) {
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.Mode = static_cast<uint32_t>(st.st_mode);
  info.IsDirectory = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.Device = static_cast<uint64_t>(st.st_dev);
  info.Inode = static_cast<uint64_t>(st.st_ino);
  info.Owner = static_cast<uint32_t>(st.st_uid);
  info.Group = static_cast<uint32_t>(st.st_gid);
  info.LinkCount = static_cast<uint64_t>(st.st_nlink);
  return 0;
}

// Makes a new directory entry durable.
void SyncDirectory(const std::string& directory) { FsSyncDirectory(directory); }

bool RangeIsValid(int64_t offset, int64_t length) {
  return offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

int LockCommand(int fd, int command, short type, int64_t offset, int64_t length, struct flock& fl) {
  fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required by open-file-description locks
  if (::fcntl(fd, command, &fl) != 0) return errno;
  return 0;
}

// The guard excludes a second opener while the tests and locks of one opening run; it is held
// only for those few calls, so a short wait is enough.
int TakeShareGuard(int fd) {
  constexpr int Attempts = 500;
  for (int attempt = 0;; ++attempt) {
    const int result = FsLock(fd, FsShareGuardOffset, 1, true);
    if (result != EAGAIN) return result;
    if (attempt == Attempts) return FsShareConflict;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Copies a regular file to a new name on another file system; the source stays until the copy
// is complete and synced, and a failed copy leaves no target behind.
int CopyAcrossFileSystems(const std::string& oldPath, const std::string& newPath) {
  TFsStat info;
  int result = FsStat(oldPath, info);
  if (result != 0) return result;
  if (!info.IsRegular) return EXDEV;
  int fd = -1;
  if ((result = FsOpen(oldPath, FsOpenReadOnly, fd)) != 0) return result;
  TFsDescriptor source(fd);
  if ((result = FsOpen(newPath, FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd)) != 0) return result;
  TFsDescriptor target(fd);

  auto copy = [&]() -> int {
    constexpr size_t Chunk = 65536;
    std::vector<char> buffer(Chunk);
    int64_t offset = 0;
    for (;;) {
      size_t got = 0;
      int error = FsRead(source.Get(), buffer.data(), Chunk, offset, got);
      if (error != 0) return error;
      if (got == 0) break;
      size_t put = 0;
      if ((error = FsWrite(target.Get(), buffer.data(), got, offset, put)) != 0) return error;
      offset += static_cast<int64_t>(got);
      if (got < Chunk) break;
    }
    if (::fchmod(target.Get(), info.Mode & 07777) != 0) return errno;
    int error = FsSync(target.Get());
    if (error != 0) return error;
    return target.Close();
  };
  result = copy();
  if (result != 0) {
    target.Close();
    ::unlink(newPath.c_str());
    return result;
  }
  SyncDirectory(FsParentDirectory(newPath));
  source.Close();
  if (::unlink(oldPath.c_str()) != 0) {
    // Two copies would leave the caller unsure which one counts: undo, and report.
    result = errno;
    ::unlink(newPath.c_str());
    return result;
  }
  return 0;
}

// Opens a probe on path and, when the probe can write, holds the share guard on it, so that no
// program can open the file until the probe closes. FsShareConflict when a descriptor holds
// share locks on the file. probe stays closed when the file cannot be opened for reading at all.
int ProbeUnshared(const std::string& path, TFsDescriptor& probe) {
  TFsStat info;
  if (FsStat(path, info) != 0 || !info.IsRegular) return 0;
  int fd = -1;
  bool writable = false;
  if (!FsIsReadOnlyMode(info.Mode) && FsOpen(path, FsOpenReadWrite, fd) == 0) {
    writable = true;
  } else if (FsOpen(path, FsOpenReadOnly, fd) != 0) {
    return 0;
  }
  probe = TFsDescriptor(fd);
  if (writable) {
    const int result = TakeShareGuard(probe.Get());
    if (result != 0) return result;
  }
  bool conflict = false;
  const int result = FsTestLock(probe.Get(), FsShareOpenersOffset, 1, true, conflict);
  if (result != 0) return result;
  return conflict ? FsShareConflict : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening and closing.

int FsOpen(const std::string& path, uint32_t flags, int& fd) {
  fd = -1;
  if ((flags & FsOpenReadWrite) != 0 && (flags & (FsOpenCreate | FsOpenExclusive)) == 0 &&
      WritingOpensDenied.load(std::memory_order_acquire)) {
    return EACCES;
  }
  if ((flags & (FsOpenCreate | FsOpenExclusive | FsOpenTruncate)) != 0) {
    if (const int error = StrikeChange(); error != 0) return error;
  }
  int osFlags = O_CLOEXEC | ((flags & FsOpenReadWrite) ? O_RDWR : O_RDONLY);
  if (flags & FsOpenCreate) osFlags |= O_CREAT;
  if (flags & FsOpenExclusive) osFlags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  if (flags & FsOpenTruncate) osFlags |= O_TRUNC;
  const mode_t mode = (flags & FsOpenOwnerOnly) ? 0600 : 0666;
  for (;;) {
    fd = ::open(path.c_str(), osFlags, mode);
    if (fd >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int FsClose(int fd) {
  // Linux releases the descriptor even when close reports EINTR; retrying could close another.
  if (::close(fd) != 0) return errno;
  return 0;
}

TFsDescriptor& TFsDescriptor::operator=(TFsDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = other.Release();
  }
  return *this;
}

TFsDescriptor::~TFsDescriptor() { Close(); }

int TFsDescriptor::Release() {
  const int fd = FFd;
  FFd = -1;
  return fd;
}

int TFsDescriptor::Close() {
  if (FFd < 0) return 0;
  return FsClose(Release());
}

// ---------------------------------------------------------------------------------------------
// Data.

int FsRead(int fd, void* buffer, size_t count, int64_t offset, size_t& done) {
  done = 0;
  if (offset < 0) return EINVAL;
  int faultError = 0;
  int64_t shortBytes = -1;
  bool fault = TakeFault(TFsFaultOperation::Read, faultError, shortBytes);
  char* bytes = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t got;
    if (fault && faultError != 0) {
      fault = false;
      got = -1;
      errno = faultError;
    } else {
      const size_t want = std::min<size_t>(count - done, SSIZE_MAX);
      got = ::pread(fd, bytes + done, want, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return 0;
}

namespace {

int WriteAt(int fd, const void* buffer, size_t count, int64_t offset, size_t& done) {
  done = 0;
  if (offset < 0) return EINVAL;
  if (const int error = StrikeChange(); error != 0) return error;
  int faultError = 0;
  int64_t shortBytes = -1;
  bool fault = TakeFault(TFsFaultOperation::Write, faultError, shortBytes);
  const char* bytes = static_cast<const char*>(buffer);
  while (done < count || fault) {
    if (fault) {
      fault = false;
      if (shortBytes > 0) {
        const size_t part = std::min<size_t>(static_cast<size_t>(shortBytes), count - done);
        const ssize_t put =
            ::pwrite(fd, bytes + done, part, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (put < 0) return errno;
        done += static_cast<size_t>(put);
      }
      if (faultError == FsFaultEndsProcess) ::_exit(FsFaultEndExitCode);
      if (faultError != 0 && faultError != EINTR) return faultError;
      continue;
    }
    const size_t want = std::min<size_t>(count - done, SSIZE_MAX);
    const ssize_t put =
        ::pwrite(fd, bytes + done, want, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;  // no progress and no error: never loop forever
    done += static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace

int FsWrite(int fd, const void* buffer, size_t count, int64_t offset, size_t& done) {
  const int result = WriteAt(fd, buffer, count, offset, done);
  if (done > 0) {
    Record({TFsCallKind::Write, fd, offset, std::string_view(static_cast<const char*>(buffer), done)});
  }
  return result;
}

int FsSync(int fd) {
  int faultError = 0;
  int64_t shortBytes = -1;
  if (TakeFault(TFsFaultOperation::Sync, faultError, shortBytes) && faultError != 0 &&
      faultError != EINTR) {
    return faultError;
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  Record({TFsCallKind::Sync, fd, 0, {}});
  return 0;
}

void FsSyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  Record({TFsCallKind::Sync, fd, 0, {}});
  ::close(fd);
}

int FsTruncate(int fd, int64_t size) {
  if (size < 0) return EINVAL;
  if (const int error = StrikeChange(); error != 0) return error;
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  Record({TFsCallKind::Truncate, fd, size, {}});
  return 0;
}

int FsFileSize(int fd, int64_t& size) {
  TFsStat info;
  const int result = FsFileStat(fd, info);
  size = result == 0 ? info.Size : 0;
  return result;
}

int FsAdviseSequential(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

int FsIsWritable(int fd, bool& writable) {
  writable = false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  writable = (flags & O_ACCMODE) != O_RDONLY;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Names.

int FsStat(const std::string& path, TFsStat& info) {
  info = {};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return FromStat(st, info);
}

int FsFileStat(int fd, TFsStat& info) {
  info = {};
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  return FromStat(st, info);
}

bool FsExists(const std::string& path) {
  TFsStat info;
  return FsStat(path, info) == 0;
}

bool FsIsDirectory(const std::string& path) {
  TFsStat info;
  return FsStat(path, info) == 0 && info.IsDirectory;
}

bool FsIsReadOnlyMode(uint32_t mode) { return (mode & 0222) == 0; }

int FsSetReadOnly(const std::string& path, bool readOnly) {
  TFsStat info;
  int result = FsStat(path, info);
  if (result != 0) return result;
  const mode_t permissions = info.Mode & 07777;
  const mode_t wanted = readOnly ? (permissions & ~static_cast<mode_t>(0222)) : (permissions | 0200);
  if (::chmod(path.c_str(), wanted) != 0) return errno;
  return 0;
}

namespace {

// Whether the armed fault of the operation strikes this call, with the error it fails with.
bool Struck(TFsFaultOperation operation, int& error) {
  int64_t shortBytes = -1;
  return TakeFault(operation, error, shortBytes) && error != 0;
}

int ChangeOwner(int fd, uid_t owner, gid_t group) {
  int error = 0;
  if (Struck(TFsFaultOperation::Attributes, error)) return error;
  if (::fchown(fd, owner, group) != 0) return errno;
  return 0;
}

int ChangeMode(int fd, mode_t mode) {
  int error = 0;
  if (Struck(TFsFaultOperation::Attributes, error)) return error;
  if (::fchmod(fd, mode) != 0) return errno;
  return 0;
}

// What a process that may not give a file this owner or group hears.
bool IsNotPermitted(int error) { return error == EPERM || error == EINVAL; }

int ReadLinkText(const std::string& link, std::string& text) {
  int error = 0;
  if (Struck(TFsFaultOperation::ReadLink, error)) return error;
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (got < 0) return errno;
    // A text that fills the buffer may have been cut: read it again into a larger one.
    if (static_cast<size_t>(got) < buffer.size()) {
      text.assign(buffer.data(), static_cast<size_t>(got));
      return 0;
    }
    if (buffer.size() >= (1u << 20)) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int FsSetOwnerAndMode(int fd, uint32_t owner, uint32_t group, uint32_t mode) {
  int result = ChangeOwner(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
  if (IsNotPermitted(result)) result = ChangeOwner(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group));
  if (result != 0 && !IsNotPermitted(result)) return result;
  return ChangeMode(fd, static_cast<mode_t>(mode & 07777));
}

int FsResolveLinks(const std::string& path, std::string& target) {
  constexpr int MaxLinks = 40;
  target = path;
  for (int followed = 0;; ++followed) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (followed == MaxLinks) return ELOOP;
    std::string text;
    if (const int result = ReadLinkText(target, text); result != 0) return result;
    if (text.empty()) return ENOENT;
    if (text.front() != '/') {
      const size_t slash = target.rfind('/');
      text.insert(0, slash == std::string::npos ? std::string() : target.substr(0, slash + 1));
    }
    target = std::move(text);
  }
}

int FsRename(const std::string& oldPath, const std::string& newPath) {
  if (const int error = StrikeChange(); error != 0) return error;
  int faultError = 0;
  int64_t shortBytes = -1;
  int result = 0;
  if (TakeFault(TFsFaultOperation::Rename, faultError, shortBytes) && faultError != 0) {
    result = faultError;
  } else if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0) {
    result = errno;
  }
  if (result == 0) return 0;
  if (result == EINVAL || result == ENOSYS || result == ENOTSUP) {
    // A file system without the no-replace rename: a hard link fails on an existing target too.
    if (::link(oldPath.c_str(), newPath.c_str()) != 0) {
      result = errno;
      if (result == EXDEV) return CopyAcrossFileSystems(oldPath, newPath);
      return result;
    }
    if (::unlink(oldPath.c_str()) != 0) {
      result = errno;
      ::unlink(newPath.c_str());
      return result;
    }
    return 0;
  }
  if (result == EXDEV) return CopyAcrossFileSystems(oldPath, newPath);
  return result;
}

namespace {

// strerror_r comes in two forms; whichever the library has, the text ends up here.
[[maybe_unused]] std::string ErrorText(const char* result, const char*) {
  return result;
}
[[maybe_unused]] std::string ErrorText(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string("Unknown error");
}

}  // namespace

std::string FsErrorMessage(int error) {
  if (error == FsShareConflict) return "The file is in use by another process";
  char buffer[256] = {};
  return ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

int FsReplace(const std::string& oldPath, const std::string& newPath) {
  if (const int error = StrikeChange(); error != 0) return error;
  int faultError = 0;
  int64_t shortBytes = -1;
  if (TakeFault(TFsFaultOperation::Rename, faultError, shortBytes) && faultError != 0) return faultError;
  if (::rename(oldPath.c_str(), newPath.c_str()) != 0) return errno;
  SyncDirectory(FsParentDirectory(newPath));
  return 0;
}

int FsUnlink(const std::string& path) {
  if (const int error = StrikeChange(); error != 0) return error;
  if (::unlink(path.c_str()) != 0) return errno;
  return 0;
}

int FsListDirectory(const std::string& directory, std::vector<TFsDirEntry>& entries) {
  entries.clear();
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return errno;
  const int dirFd = ::dirfd(dir);
  int result = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    TFsDirEntry item;
    item.Name = name;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, 0) == 0) {
      item.IsDirectory = S_ISDIR(st.st_mode);
      item.IsRegular = S_ISREG(st.st_mode);
    }
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  if (result != 0) {
    entries.clear();
    return result;
  }
  std::sort(entries.begin(), entries.end(),
            [](const TFsDirEntry& a, const TFsDirEntry& b) { return a.Name < b.Name; });
  return 0;
}

std::string FsParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FsBaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FsPathAsText(std::string_view path) { return Utf8ToAnsi(path); }

int FsLookupName(const std::string& path, std::string& actual) {
  actual = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return 0;
  if (errno != ENOENT) return errno;
  const size_t slash = path.rfind('/');
  const std::string base = FsBaseName(path);
  if (base.empty()) return ENOENT;
  DIR* dir = ::opendir(FsParentDirectory(path).c_str());
  if (dir == nullptr) return errno == ENOTDIR ? ENOTDIR : ENOENT;
  const std::string wanted = LetterCaseKey(base);
  std::string best;
  bool found = false;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (LetterCaseKey(name) != wanted) continue;
    if (!found || name < best) best = name;
    found = true;
  }
  ::closedir(dir);
  if (!found) return ENOENT;
  actual = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + best;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Byte-range locks.

int FsLock(int fd, int64_t offset, int64_t length, bool exclusive) {
  if (!RangeIsValid(offset, length)) return EINVAL;
  struct flock fl;
  const int result = LockCommand(fd, F_OFD_SETLK, exclusive ? F_WRLCK : F_RDLCK, offset, length, fl);
  // The system may report a held lock either way.
  if (result == EACCES) return EAGAIN;
  return result;
}

int FsUnlock(int fd, int64_t offset, int64_t length) {
  if (!RangeIsValid(offset, length)) return EINVAL;
  struct flock fl;
  return LockCommand(fd, F_OFD_SETLK, F_UNLCK, offset, length, fl);
}

int FsTestLock(int fd, int64_t offset, int64_t length, bool exclusive, bool& conflict) {
  conflict = false;
  if (!RangeIsValid(offset, length)) return EINVAL;
  struct flock fl;
  const int result = LockCommand(fd, F_OFD_GETLK, exclusive ? F_WRLCK : F_RDLCK, offset, length, fl);
  if (result != 0) return result;
  conflict = fl.l_type != F_UNLCK;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Share modes.

namespace {

// The shared writer's locks without the guard when no opening runs, or -1 when one does (the
// caller then takes the guard and opens the usual way). The locks come first and the tests
// after them: an opener that tests the writers' byte after the locks finds them, and one that
// tested it before still held the guard at the test of the guard, or had left its deny-write
// lock for the test of that byte to find. Three calls instead of the guarded four; what is left
// locked and what is refused are the same.
int TakeSharedWriterLocks(int fd) {
  const int error = FsLock(fd, FsShareOpenersOffset, 2, false);
  if (error != 0) return error == EAGAIN ? FsShareConflict : error;
  const auto failWith = [fd](int result) {
    FsUnlock(fd, FsShareOpenersOffset, 2);
    return result;
  };
  bool opening = false;
  int result = FsTestLock(fd, FsShareGuardOffset, 1, true, opening);
  if (result != 0) return failWith(result);
  if (opening) return failWith(-1);
  bool denied = false;
  result = FsTestLock(fd, FsShareDenyWriteOffset, 1, true, denied);
  if (result != 0) return failWith(result);
  return denied ? failWith(FsShareConflict) : 0;
}

}  // namespace

int FsTakeShareLocks(int fd, uint8_t mode) {
  bool writable = false;
  const int result = FsIsWritable(fd, writable);
  if (result != 0) return result;
  return FsTakeShareLocks(fd, mode, writable);
}

int FsTakeShareLocks(int fd, uint8_t mode, bool writable) {
  const int access = mode & 0x03;
  const int sharing = mode >> 4;
  if (access == 3 || sharing > 4) return EINVAL;
  const bool writer = access != 0;
  const bool exclusive = sharing <= 1 || sharing == 3;
  const bool denyWrite = sharing == 2;

  int result = 0;
  if (writable && writer && !exclusive && !denyWrite && (result = TakeSharedWriterLocks(fd)) != -1) return result;
  if (writable && (result = TakeShareGuard(fd)) != 0) return result;

  auto fail = [&](int error) {
    FsUnlock(fd, FsShareOpenersOffset, 3);
    if (writable) FsUnlock(fd, FsShareGuardOffset, 1);
    return error;
  };
  // Tests one byte, then locks count bytes; a lock refused after a clean test (possible only
  // without the guard) is a conflict as well. A lock of the tested byte and kind is its own test:
  // the system refuses it for exactly the locks the test would find.
  auto claim = [&](int64_t testOffset, bool testExclusive, int64_t lockOffset, bool lockExclusive,
                   int64_t count = 1) {
    int error = 0;
    if (testOffset != lockOffset || testExclusive != lockExclusive) {
      bool conflict = false;
      error = FsTestLock(fd, testOffset, 1, testExclusive, conflict);
      if (error != 0) return error;
      if (conflict) return FsShareConflict;
    }
    error = FsLock(fd, lockOffset, count, lockExclusive);
    return error == EAGAIN ? FsShareConflict : error;
  };

  if (writer && !exclusive) {
    // The openers' and the writers' bytes are neighbours and both read-locked: once no holder of
    // the deny-write byte is found, one lock of the two is refused for exactly the locks the
    // two locks would meet, and leaves the same bytes locked.
    if ((result = claim(FsShareDenyWriteOffset, true, FsShareOpenersOffset, false, 2)) != 0) return fail(result);
  } else {
    if ((result = claim(FsShareOpenersOffset, exclusive, FsShareOpenersOffset, exclusive && writable)) != 0) {
      return fail(result);
    }
    if (writer && (result = claim(FsShareDenyWriteOffset, true, FsShareWritersOffset, false)) != 0) {
      return fail(result);
    }
  }
  if (denyWrite && (result = claim(FsShareWritersOffset, true, FsShareDenyWriteOffset, false)) != 0) {
    return fail(result);
  }
  if (writable) FsUnlock(fd, FsShareGuardOffset, 1);
  return 0;
}

int FsCreateAlways(const std::string& path, int& fd, uint8_t mode) {
  fd = -1;
  TFsStat info;
  if (FsStat(path, info) == 0) {
    if (info.IsDirectory) return EISDIR;
    if (FsIsReadOnlyMode(info.Mode)) return EACCES;
  }
  int opened = -1;
  int result = FsOpen(path, FsOpenReadWrite | FsOpenCreate, opened);
  if (result != 0) return result;
  TFsDescriptor descriptor(opened);
  if ((result = FsTakeShareLocks(descriptor.Get(), mode)) != 0) return result;
  // A file that is already empty is not truncated: ext4 takes a truncation to zero for a file
  // being replaced and writes its new contents out at close, which would cost every new
  // temporary table a disk write.
  int64_t size = 0;
  if ((result = FsFileSize(descriptor.Get(), size)) != 0) return result;
  if (size != 0 && (result = FsTruncate(descriptor.Get(), 0)) != 0) return result;
  fd = descriptor.Release();
  return 0;
}

int FsUnlinkUnlessOpen(const std::string& path) {
  TFsDescriptor probe;
  const int result = ProbeUnshared(path, probe);
  if (result != 0) return result;
  return FsUnlink(path);
}

int FsRenameUnlessOpen(const std::string& oldPath, const std::string& newPath) {
  TFsDescriptor probe;
  const int result = ProbeUnshared(oldPath, probe);
  if (result != 0) return result;
  return FsRename(oldPath, newPath);
}

int FsReplaceUnlessOpen(const std::string& oldPath, const std::string& newPath) {
  // Both probes hold their guards until the rename is done, so no program opens either file in
  // between.
  TFsDescriptor sourceProbe;
  int result = ProbeUnshared(oldPath, sourceProbe);
  if (result != 0) return result;
  TFsDescriptor targetProbe;
  if ((result = ProbeUnshared(newPath, targetProbe)) != 0) return result;
  return FsReplace(oldPath, newPath);
}

// ---------------------------------------------------------------------------------------------
// Fault injection.

void FsInjectFault(TFsFaultOperation operation, uint64_t nth, int error, int64_t shortBytes, uint64_t times) {
  std::lock_guard<std::mutex> lock(FaultMutex);
  TFault& fault = Faults[static_cast<size_t>(operation)];
  fault = {};
  fault.Armed = nth > 0 && times > 0;
  fault.Remaining = nth;
  fault.Times = times;
  fault.Error = error;
  fault.ShortBytes = shortBytes;
  UpdateAnyArmed();
}

bool FsFaultStruck(TFsFaultOperation operation) {
  std::lock_guard<std::mutex> lock(FaultMutex);
  return Faults[static_cast<size_t>(operation)].Struck;
}

void FsClearFaults() {
  std::lock_guard<std::mutex> lock(FaultMutex);
  for (TFault& fault : Faults) fault = {};
  UpdateAnyArmed();
}

void FsDenyWritingOpens(bool deny) { WritingOpensDenied.store(deny, std::memory_order_release); }

void FsRecordCalls(std::function<void(const TFsCall&)> recorder) {
  std::lock_guard<std::mutex> lock(RecorderMutex);
  Recording.store(static_cast<bool>(recorder), std::memory_order_release);
  Recorder = std::move(recorder);
}

}  // namespace kestrova
