#include "db/support/os_layer.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "db/support/errors.h"
#include "db/support/file_list.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/language_char_maps_list.h"
#include "db/support/records_bitmap.h"
#include "db/support/string_functions.h"
#include "platform/base/collation.h"
#include "platform/base/date_time.h"
#include "platform/io/file_system.h"
#include "platform/io/tcp_client.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

// ---------------------------------------------------------------------------------------------
// Handles. Data moves with pread and pwrite, so the position that reads, writes and seeks share
// is kept here, with what the caller may do through the handle.

struct THandleState {
  int64_t Position = 0;
  bool CanRead = false;
  bool CanWrite = false;
  std::string DeleteOnClosePath;  // absolute, for a temporary file
  // A file opened shared for reading and writing by OSFileOpenWritable: the name it was opened by.
  std::string ParkName;
  // Which file the descriptor holds, for parking it at a close, or for a temporary file, so
  // that its close deletes no other file that has taken its name meanwhile.
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

struct THandleTable {
  std::mutex Mutex;
  std::unordered_map<int32_t, THandleState> Handles;
};

THandleTable& Handles() {
  static THandleTable table;
  return table;
}

// What a read, write, seek or lock needs of a handle: not its names, whose copies would cost an
// allocation at every call.
struct THandleAccess {
  int64_t Position = 0;
  bool CanRead = false;
  bool CanWrite = false;
};

bool FindHandle(int32_t handle, THandleAccess& state) {
  THandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.Mutex);
  const auto it = table.Handles.find(handle);
  if (it == table.Handles.end()) return false;
  state.Position = it->second.Position;
  state.CanRead = it->second.CanRead;
  state.CanWrite = it->second.CanWrite;
  return true;
}

void SetPosition(int32_t handle, int64_t position) {
  THandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.Mutex);
  const auto it = table.Handles.find(handle);
  if (it != table.Handles.end()) it->second.Position = position;
}

int32_t Register(THandleState state, int fd) {
  THandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.Mutex);
  table.Handles[fd] = std::move(state);
  return fd;
}

int32_t Register(int fd, bool canRead, bool canWrite) {
  THandleState state;
  state.CanRead = canRead;
  state.CanWrite = canWrite;
  return Register(std::move(state), fd);
}

// A handle of a file opened shared for reading and writing, which a close may park.
int32_t RegisterParkable(int fd, const std::string& name, const TFsStat& info) {
  THandleState state;
  state.CanRead = true;
  state.CanWrite = true;
  state.ParkName = name;
  state.Device = info.Device;
  state.Inode = info.Inode;
  return Register(std::move(state), fd);
}


// ---------------------------------------------------------------------------------------------
// Parked descriptors. A close inside a kestrova::TDescriptorParking scope keeps the descriptor of
// a file opened shared for reading and writing, with every lock on it released, for the next open
// of the same name: that open finds the name still naming the same file (one stat) and takes the
// share locks anew, instead of opening, examining, advising and closing the file again. A parked
// descriptor holds no lock, so nothing another program does to the file is refused; the space
// of a file deleted meanwhile is given back when its descriptor is taken, forgotten or pushed
// out by newer ones.

struct TParkedDescriptor {
  std::string Name;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int Fd = -1;
};

constexpr std::size_t MaxParkedDescriptors = 32;

struct TParking {
  std::mutex Mutex;
  std::deque<TParkedDescriptor> Parked;
};

// A child made by fork shares each parked descriptor's open file, and with it the locks taken
// through it: a lock the child took and released by a close would stay while the parent's copy
// lives. The child therefore starts with nothing parked, and closes its copies.
void LockParkingForFork();
void UnlockParkingInParent();
void EmptyParkingInChild();

TParking& Parking() {
  static TParking* const parking = [] {
    auto* made = new TParking;
    ::pthread_atfork(LockParkingForFork, UnlockParkingInParent, EmptyParkingInChild);
    return made;
  }();
  return *parking;
}

void LockParkingForFork() { Parking().Mutex.lock(); }

void UnlockParkingInParent() { Parking().Mutex.unlock(); }

void EmptyParkingInChild() {
  TParking& parking = Parking();
  for (const TParkedDescriptor& parked : parking.Parked) FsClose(parked.Fd);
  parking.Parked.clear();
  parking.Mutex.unlock();
}

thread_local int ParkingScopes = 0;

// Parks the descriptor of a handle just taken out of the table; false when it is not parked
// (the caller closes it).
bool Park(int fd, const THandleState& state) {
  if (ParkingScopes == 0 || state.ParkName.empty() || !state.DeleteOnClosePath.empty()) return false;
  // Every lock of the descriptor at once: the record and table locks are released already, the
  // share locks go with this.
  if (FsUnlock(fd, 0, INT64_MAX) != 0) return false;
  int pushedOut = -1;
  {
    TParking& parking = Parking();
    std::lock_guard<std::mutex> lock(parking.Mutex);
    if (parking.Parked.size() >= MaxParkedDescriptors) {
      pushedOut = parking.Parked.front().Fd;
      parking.Parked.pop_front();
    }
    parking.Parked.push_back({state.ParkName, state.Device, state.Inode, fd});
  }
  if (pushedOut >= 0) FsClose(pushedOut);
  return true;
}

// Takes the parked descriptor of the name out of the parking; -1 when there is none.
TParkedDescriptor Unpark(const std::string& name) {
  TParking& parking = Parking();
  std::lock_guard<std::mutex> lock(parking.Mutex);
  for (auto it = parking.Parked.rbegin(); it != parking.Parked.rend(); ++it) {
    if (it->Name != name) continue;
    TParkedDescriptor found = std::move(*it);
    parking.Parked.erase(std::next(it).base());
    return found;
  }
  return {};
}

// Closes every parked descriptor of the name or of the file.
void ForgetParked(const std::string& name, uint64_t device, uint64_t inode) {
  std::vector<int> closing;
  {
    TParking& parking = Parking();
    std::lock_guard<std::mutex> lock(parking.Mutex);
    std::erase_if(parking.Parked, [&](const TParkedDescriptor& parked) {
      const bool forget = parked.Name == name || (inode != 0 && parked.Device == device && parked.Inode == inode);
      if (forget) closing.push_back(parked.Fd);
      return forget;
    });
  }
  for (int fd : closing) FsClose(fd);
}

// The open of a parked descriptor of the name: the name still names that file, a regular one
// with a write permission bit, and the share locks are had. -1 with errno set when they are
// refused (the open fails as a fresh one would), -2 when there is nothing to take over (the
// caller opens the file anew).
int32_t OpenParked(const std::string& name, uint8_t mode) {
  const TParkedDescriptor parked = Unpark(name);
  if (parked.Fd < 0) return -2;
  TFsStat info;
  if (FsStat(name, info) != 0 || info.Device != parked.Device || info.Inode != parked.Inode || !info.IsRegular ||
      FsIsReadOnlyMode(info.Mode)) {
    FsClose(parked.Fd);
    return -2;
  }
  const int result = FsTakeShareLocks(parked.Fd, mode, true);
  if (result != 0) {
    FsClose(parked.Fd);
    errno = result;
    return -1;
  }
  return RegisterParkable(parked.Fd, name, info);
}

// Leaves error for OSLastError and OSLastNativeError and gives the caller's failure value.
template <typename T>
T Fail(int error, T result) {
  errno = error;
  return result;
}

// The failed reads, writes, flushes and size changes of the calling thread.
thread_local uint64_t FileFailures = 0;

// Fail for a call that moves a file's data: it is counted as well.
template <typename T>
T FileFail(int error, T result) {
  ++FileFailures;
  return Fail(error, result);
}

// The name a caller means: its own spelling when that exists, else a case-insensitive match in
// its directory, else its own spelling (a new file takes it).
std::string Resolve(const std::string& name) {
  std::string actual;
  FsLookupName(name, actual);
  return actual;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return CurrentDirectory() + "/" + path;
}

// Makes the close of the handle delete the file, as long as the path names the file the
// descriptor holds. The state's names stay empty when that file cannot be told.
void NoteDeleteOnClose(THandleState& state, int fd, const std::string& path) {
  TFsStat info;
  if (FsFileStat(fd, info) != 0) return;
  state.DeleteOnClosePath = AbsolutePath(path);
  state.Device = info.Device;
  state.Inode = info.Inode;
}

// A handle of a file opened as a temporary one, which its close deletes.
int32_t RegisterTemporary(int fd, bool canRead, bool canWrite, const std::string& path) {
  THandleState state;
  state.CanRead = canRead;
  state.CanWrite = canWrite;
  NoteDeleteOnClose(state, fd, path);
  return Register(std::move(state), fd);
}

// The delete of a temporary file at its close. Another program's handle keeps the file (its
// last close deletes it), and a file that has taken the name since is not this one.
void DeleteClosedTemporary(const THandleState& state) {
  TFsStat info;
  if (FsStat(state.DeleteOnClosePath, info) != 0) return;
  if (info.Device == state.Device && info.Inode == state.Inode) FsUnlinkUnlessOpen(state.DeleteOnClosePath);
}

bool HasWildcards(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return name.find_first_of("*?", start) != std::string::npos;
}

// The regular, non-hidden files of the pattern's directory whose names match its last part.
std::vector<std::string> MatchingFiles(const std::string& pattern) {
  std::vector<std::string> names;
  const std::string filePattern = FsBaseName(pattern);
  if (filePattern.empty()) return names;
  std::vector<TFsDirEntry> entries;
  if (FsListDirectory(FsParentDirectory(pattern), entries) != 0) return names;
  for (const TFsDirEntry& entry : entries) {
    if (!entry.IsRegular || entry.Name.empty() || entry.Name[0] == '.') continue;
    if (WildcardMatch(entry.Name, filePattern, true)) names.push_back(entry.Name);
  }
  return names;
}

// The first file matching a name that may hold wildcards, with its status.
bool FindFirstFile(const std::string& name, TFsStat& info) {
  if (HasWildcards(name)) {
    const std::vector<std::string> names = MatchingFiles(name);
    if (names.empty()) return false;
    const size_t slash = name.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    return FsStat(prefix + names.front(), info) == 0;
  }
  return FsStat(Resolve(name), info) == 0 && info.IsRegular;
}

// A local time packed as a DOS date and time, kept within the years that the packing holds.
int32_t PackDosTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return (1u << 21) | (1u << 16);  // 1980-01-01
  int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 21) | (1u << 16);
  if (year > 2107) {
    year = 2107;
    local = {};
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
  }
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
  return static_cast<int32_t>((date << 16) | time);
}

double DosTimeToDateTime(int32_t dos) {
  const uint32_t packed = static_cast<uint32_t>(dos);
  const unsigned year = (packed >> 25) + 1980;
  const unsigned month = (packed >> 21) & 0x0F;
  const unsigned day = (packed >> 16) & 0x1F;
  const unsigned hour = (packed >> 11) & 0x1F;
  const unsigned minute = (packed >> 5) & 0x3F;
  const unsigned second = (packed & 0x1F) * 2;
  const int64_t days = kestrova::DayNumberOfDate(year, static_cast<int>(month), static_cast<int>(day)) - DateDelta;
  return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

// The table of a language other than 0; a language or sort order without one is refused, never
// compared as language 0 would be.
const TCollation& CollationOf(uint16_t languageId, uint16_t sortId) {
  const TCollation* collation = TCollation::Find(languageId, sortId);
  if (collation == nullptr) RaiseError(QORVEX_CANNOTLOADLDDRV);
  return *collation;
}

std::mutex MessageMutex;
TOSMessageHook MessageHook;

std::mutex SupportMutex;
bool Windows95Flag = false;
std::unique_ptr<TCriticalSection> LanguageSection;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Critical sections and memory.

std::unique_ptr<TCriticalSection> OSAllocCriticalSection() { return std::make_unique<TCriticalSection>(); }

void OSInitializeCriticalSection(TCriticalSection&) {}

void OSEnterCriticalSection(TCriticalSection& section) { section.Enter(); }

void OSLeaveCriticalSection(TCriticalSection& section) { section.Leave(); }

void OSDeleteCriticalSection(TCriticalSection&) {}

void OSDeAllocCriticalSection(std::unique_ptr<TCriticalSection>& section) { section.reset(); }

namespace {

// size rounded up to a whole number of steps; bad_alloc beyond what a 32-bit size holds.
int32_t RoundedBufferSize(int32_t size, int32_t step) {
  if (step < 1) step = 1;
  const int64_t rounded = (static_cast<int64_t>(size) + step - 1) / step * step;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  return static_cast<int32_t>(rounded);
}

}  // namespace

void ResizeBuffer(int32_t size, int32_t step, std::unique_ptr<uint8_t[]>& buffer, int32_t& bufferSize) {
  if (size < 1) {
    buffer.reset();
    bufferSize = 0;
    return;
  }
  const int32_t rounded = RoundedBufferSize(size, step);
  if (rounded <= bufferSize) return;
  auto grown = std::make_unique<uint8_t[]>(static_cast<size_t>(rounded));  // zero-filled
  if (buffer && bufferSize > 0) std::memcpy(grown.get(), buffer.get(), static_cast<size_t>(bufferSize));
  buffer = std::move(grown);
  bufferSize = rounded;
}

void GrowBufferForOverwrite(int32_t size, int32_t step, std::unique_ptr<uint8_t[]>& buffer,
                            int32_t& bufferSize, int32_t keep) {
  if (size <= bufferSize) return;
  const int32_t rounded = RoundedBufferSize(size, step);
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(rounded));
  keep = std::min(keep, bufferSize);
  if (buffer && keep > 0) std::memcpy(grown.get(), buffer.get(), static_cast<size_t>(keep));
  buffer = std::move(grown);
  bufferSize = rounded;
}

// ---------------------------------------------------------------------------------------------
// Files.

int32_t OSFileOpen(const std::string& name, uint8_t mode, bool temporary) {
  const int access = mode & 0x03;
  if (access == 3) return Fail(EINVAL, OSInvalidHandle);
  const bool callerWrites = access != 0;
  const std::string path = Resolve(name);
  TFsStat info;
  int result = FsStat(path, info);
  if (result != 0) return Fail(result, OSInvalidHandle);
  if (info.IsDirectory) return Fail(EACCES, OSInvalidHandle);
  const bool writableBits = !FsIsReadOnlyMode(info.Mode);
  if (callerWrites && !writableBits) return Fail(EACCES, OSInvalidHandle);

  // The descriptor is read-write whenever the file may be written, whatever the caller asked,
  // because the locks between programs need a descriptor open for writing.
  int fd = -1;
  result = EACCES;
  if (writableBits) result = FsOpen(path, FsOpenReadWrite, fd);
  if (result != 0 && !callerWrites && (result == EACCES || result == EROFS || result == EPERM)) {
    result = FsOpen(path, FsOpenReadOnly, fd);
  }
  if (result != 0) return Fail(result, OSInvalidHandle);
  if ((result = FsTakeShareLocks(fd, mode)) != 0) {
    FsClose(fd);
    return Fail(result, OSInvalidHandle);
  }
  FsAdviseSequential(fd);
  bool writable = false;
  FsIsWritable(fd, writable);
  if (temporary) return RegisterTemporary(fd, access != 1, callerWrites && writable, path);
  return Register(fd, access != 1, callerWrites && writable);
}

int32_t OSFileOpenWritable(const std::string& name, uint8_t mode, bool temporary) {
  if ((mode & 0x03) != 2) return Fail(EINVAL, OSInvalidHandle);
  const bool parkable = mode == FsModeReadWriteShared && !temporary;
  if (parkable) {
    const int32_t handle = OpenParked(name, mode);
    if (handle != -2) return handle < 0 ? OSInvalidHandle : handle;
  }
  // Opened first and examined through the descriptor: a name that does not exist with its own
  // spelling, a directory, or a file without write permission bits is left to the general way.
  int fd = -1;
  int result = FsOpen(name, FsOpenReadWrite, fd);
  if (result != 0) return Fail(result, OSInvalidHandle);
  TFsStat info;
  result = FsFileStat(fd, info);
  if (result == 0 && (!info.IsRegular || FsIsReadOnlyMode(info.Mode))) result = EACCES;
  // Opened read-write just above.
  if (result == 0) result = FsTakeShareLocks(fd, mode, true);
  if (result != 0) {
    FsClose(fd);
    return Fail(result, OSInvalidHandle);
  }
  FsAdviseSequential(fd);
  if (parkable) return RegisterParkable(fd, name, info);
  if (temporary) return RegisterTemporary(fd, true, true, name);
  return Register(fd, true, true);
}

int32_t OSFileCreate(const std::string& name, bool /*temporary*/) {
  int fd = -1;
  const int result = FsCreateAlways(Resolve(name), fd);
  if (result != 0) return Fail(result, OSInvalidHandle);
  FsAdviseSequential(fd);
  return Register(fd, true, true);
}

int32_t OSFileCreateNew(const std::string& name) {
  std::string actual;
  if (FsLookupName(name, actual) == 0) return Fail(EEXIST, OSInvalidHandle);
  int fd = -1;
  int result = FsOpen(name, FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd);
  if (result != 0) return Fail(result, OSInvalidHandle);
  if ((result = FsTakeShareLocks(fd, FsModeReadWriteExclusive)) != 0) {
    FsClose(fd);
    return Fail(result, OSInvalidHandle);
  }
  FsAdviseSequential(fd);
  return Register(fd, true, true);
}

bool OSFileClose(int32_t handle) {
  THandleState state;
  {
    THandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.Mutex);
    const auto it = table.Handles.find(handle);
    if (it == table.Handles.end()) return Fail(EBADF, false);
    state = std::move(it->second);
    table.Handles.erase(it);
  }
  if (Park(handle, state)) return true;
  const int result = FsClose(handle);
  if (!state.DeleteOnClosePath.empty()) DeleteClosedTemporary(state);
  if (result != 0) return Fail(result, false);
  return true;
}

bool OSFileDeleteOnClose(int32_t handle, const std::string& name) {
  THandleState noted;
  NoteDeleteOnClose(noted, handle, Resolve(name));
  if (noted.DeleteOnClosePath.empty()) return Fail(EBADF, false);
  THandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.Mutex);
  const auto it = table.Handles.find(handle);
  if (it == table.Handles.end()) return Fail(EBADF, false);
  // Never parked: a parked descriptor would outlive the close that is to delete its file.
  it->second.ParkName.clear();
  it->second.DeleteOnClosePath = std::move(noted.DeleteOnClosePath);
  it->second.Device = noted.Device;
  it->second.Inode = noted.Inode;
  return true;
}

void OSFileForgetParked(const std::string& name) { ForgetParked(name, 0, 0); }

kestrova::TDescriptorParking::TDescriptorParking() { ++ParkingScopes; }

kestrova::TDescriptorParking::~TDescriptorParking() { --ParkingScopes; }

bool OSFileDelete(const std::string& name) {
  const std::string path = Resolve(name);
  TFsStat info;
  if (FsStat(path, info) == 0 && info.IsDirectory) return Fail(EACCES, false);
  ForgetParked(name, info.Device, info.Inode);
  const int result = FsUnlinkUnlessOpen(path);
  if (result != 0) return Fail(result, false);
  return true;
}

bool OSFileRename(const std::string& oldName, const std::string& newName) {
  const std::string oldPath = Resolve(oldName);
  std::string newPath;
  if (FsLookupName(newName, newPath) == 0) {
    // A target that exists in another letter case is another file, unless it is this very file
    // and the rename only changes the letter case.
    TFsStat oldInfo;
    if (FsStat(oldPath, oldInfo) != 0) return Fail(ENOENT, false);
    if (newPath != oldPath || newName == oldPath) return Fail(EEXIST, false);
  }
  const int result = FsRenameUnlessOpen(oldPath, newName);
  if (result != 0) return Fail(result, false);
  return true;
}

int64_t OSFileSeek(int32_t handle, int64_t offset, int32_t origin) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return Fail(EBADF, int64_t{-1});
  int64_t base = 0;
  switch (origin) {
    case 0:
      break;
    case 1:
      base = state.Position;
      break;
    case 2: {
      const int result = FsFileSize(handle, base);
      if (result != 0) return Fail(result, int64_t{-1});
      break;
    }
    default:
      return Fail(EINVAL, int64_t{-1});
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return Fail(EINVAL, int64_t{-1});
  SetPosition(handle, base + offset);
  return base + offset;
}

int32_t OSFileRead(int32_t handle, void* buffer, int32_t count) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return FileFail(EBADF, -1);
  if (!state.CanRead) return FileFail(EACCES, -1);
  if (count < 0) return FileFail(EINVAL, -1);
  size_t done = 0;
  const int result = FsRead(handle, buffer, static_cast<size_t>(count), state.Position, done);
  SetPosition(handle, state.Position + static_cast<int64_t>(done));
  if (result != 0) return FileFail(result, -1);
  return static_cast<int32_t>(done);
}

int32_t OSFileWrite(int32_t handle, const void* buffer, int32_t count) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return FileFail(EBADF, -1);
  if (!state.CanWrite) return FileFail(EACCES, -1);
  if (count < 0) return FileFail(EINVAL, -1);
  size_t done = 0;
  const int result = FsWrite(handle, buffer, static_cast<size_t>(count), state.Position, done);
  SetPosition(handle, state.Position + static_cast<int64_t>(done));
  if (result != 0) return FileFail(result, -1);
  return static_cast<int32_t>(done);
}

bool OSSetEndOfFile(int32_t handle) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return FileFail(EBADF, false);
  if (!state.CanWrite) return FileFail(EACCES, false);
  const int result = FsTruncate(handle, state.Position);
  if (result != 0) return FileFail(result, false);
  return true;
}

bool OSFileFlush(int32_t handle) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return FileFail(EBADF, false);
  const int result = FsSync(handle);
  if (result != 0) return FileFail(result, false);
  return true;
}

uint64_t OSFileFailureCount() { return FileFailures; }

bool OSFileLock(int32_t handle, int64_t offset, int64_t length, bool exclusive) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return Fail(EBADF, false);
  const int result = FsLock(handle, offset, length, exclusive);
  if (result != 0) return Fail(result, false);
  return true;
}

bool OSFileUnlock(int32_t handle, int64_t offset, int64_t length) {
  THandleAccess state;
  if (!FindHandle(handle, state)) return Fail(EBADF, false);
  const int result = FsUnlock(handle, offset, length);
  if (result != 0) return Fail(result, false);
  return true;
}

int32_t OSFileAttr(const std::string& name) {
  const std::string path = Resolve(name);
  TFsStat info;
  const int result = FsStat(path, info);
  if (result != 0) return Fail(result, -1);
  int32_t attributes = 0;
  if (FsIsReadOnlyMode(info.Mode)) attributes |= OSAttrReadOnly;
  const std::string base = FsBaseName(path);
  if (!base.empty() && base[0] == '.') attributes |= OSAttrHidden;
  if (info.IsDirectory) attributes |= OSAttrDirectory;
  return attributes == 0 ? OSAttrNormal : attributes;
}

int32_t OSFileAge(const std::string& name) {
  TFsStat info;
  const int result = FsStat(Resolve(name), info);
  if (result != 0) return Fail(result, -1);
  if (info.IsDirectory) return Fail(ENOENT, -1);
  return PackDosTime(info.ModifiedSeconds);
}

bool OSFileExists(const std::string& name) {
  TFsStat info;
  return FsStat(Resolve(name), info) == 0 && !info.IsDirectory;
}

bool OSSameFile(const std::string& a, const std::string& b) {
  TFsStat first;
  TFsStat second;
  return FsStat(Resolve(a), first) == 0 && FsStat(Resolve(b), second) == 0 && first.Device == second.Device &&
         first.Inode == second.Inode;
}

bool OSFileIdentity(int32_t handle, uint64_t& device, uint64_t& number) {
  TFsStat info;
  const int result = FsFileStat(handle, info);
  if (result != 0) return Fail(result, false);
  device = info.Device;
  number = info.Inode;
  return true;
}

bool OSFileNameIdentity(const std::string& name, uint64_t& device, uint64_t& number) {
  TFsStat info;
  const int result = FsStat(Resolve(name), info);
  if (result != 0) return Fail(result, false);
  device = info.Device;
  number = info.Inode;
  return true;
}

int32_t OSFileHold(const std::string& name, uint64_t device, uint64_t number) {
  int fd = -1;
  int result = FsOpen(Resolve(name), FsOpenReadOnly, fd);
  if (result != 0) return Fail(result, OSInvalidHandle);
  TFsDescriptor held(fd);
  TFsStat info;
  if ((result = FsFileStat(held.Get(), info)) != 0) return Fail(result, OSInvalidHandle);
  // The name may lead elsewhere by now: a hold on another file would keep the wrong one.
  if (info.Device != device || info.Inode != number) return Fail(ESTALE, OSInvalidHandle);
  return held.Release();
}

bool OSFileHeldNamed(int32_t hold) {
  TFsStat info;
  return FsFileStat(hold, info) != 0 || info.LinkCount > 0;
}

void OSFileReleaseHold(int32_t hold) {
  if (hold != OSInvalidHandle) FsClose(hold);
}

int64_t OSSizeOfFile(const std::string& name) {
  TFsStat info;
  return FindFirstFile(name, info) ? info.Size : 0;
}

double OSTimeStampOfFile(const std::string& name) {
  TFsStat info;
  return FindFirstFile(name, info) ? DosTimeToDateTime(PackDosTime(info.ModifiedSeconds)) : 0.0;
}

void OSListFiles(std::vector<std::string>& list, const std::string& pattern, bool withExtensions) {
  list.clear();
  for (const std::string& name : MatchingFiles(pattern)) {
    list.push_back(withExtensions ? name : ExtractFileRoot(name, ""));
  }
}

namespace kestrova {

std::string TempFileCandidate(const std::string& directory, const std::string& extension, uint64_t n) {
  // A thread keeps its id for its life, so it is asked for once per thread.
  thread_local const long long id = std::llabs(static_cast<long long>(::gettid()));
  return AddBS(directory) + std::to_string(id).substr(0, 5) + std::to_string(n) + extension;
}

}  // namespace kestrova

std::string OSTempFileName(const std::string& directory, const std::string& extension) {
  for (uint64_t n = 0;; ++n) {
    std::string candidate = kestrova::TempFileCandidate(directory, extension, n);
    // Names only grow with n, and cut to a short string every further one would be this one.
    if (candidate.size() > ShortStringMax) return Fail(ENAMETOOLONG, std::string());
    if (!OSFileExists(candidate)) return candidate;
  }
}

int32_t OSCreateTempFile(const std::string& directory, const std::string& extension, std::string& name) {
  uint64_t first = 0;
  return OSCreateTempFile(directory, extension, name, first);
}

int32_t OSCreateTempFile(const std::string& directory, const std::string& extension, std::string& name,
                         uint64_t& next) {
  // Bounded so that a directory that refuses every name cannot keep the caller forever.
  constexpr uint64_t Attempts = 1'000'000;
  name.clear();
  for (uint64_t n = next; n < next + Attempts; ++n) {
    const std::string candidate = kestrova::TempFileCandidate(directory, extension, n);
    if (candidate.size() > ShortStringMax) return Fail(ENAMETOOLONG, OSInvalidHandle);
    if (OSFileExists(candidate)) continue;
    const int32_t handle = OSFileCreateNew(candidate);
    if (handle != OSInvalidHandle) {
      name = candidate;
      next = n + 1;
      return handle;
    }
    if (errno != EEXIST) return OSInvalidHandle;
  }
  return Fail(EEXIST, OSInvalidHandle);
}

// ---------------------------------------------------------------------------------------------
// Errors.

int32_t OSLastError() { return errno; }

int32_t OSLastSocketError() { return kestrova::TcpLastError(); }

uint16_t OSLastNativeError() { return OSNativeErrorCode(errno); }

uint16_t OSNativeErrorCode(int32_t osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
    // A name too long for the file system names no file that can exist.
    case ENAMETOOLONG:
      return QORVEX_OSENOENT;
    case EMFILE:
    case ENFILE:
      return QORVEX_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case FsShareConflict:
      return QORVEX_OSEACCES;
    case EBADF:
      return QORVEX_OSEBADF;
    case ENOMEM:
      return QORVEX_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return QORVEX_OSENODEV;
    case EXDEV:
      return QORVEX_OSENOTSAM;
    default:
      return QORVEX_OSUNKNOWN;
  }
}

// ---------------------------------------------------------------------------------------------
// Locale.

uint32_t OSLocaleID(uint16_t languageId, uint16_t sortId) {
  return (static_cast<uint32_t>(sortId) << 16) | languageId;
}

uint16_t OSLanguageID(uint16_t primaryLanguage, uint16_t subLanguage) {
  return static_cast<uint16_t>((subLanguage << 10) | primaryLanguage);
}

bool OSValidLocale(uint32_t locale) {
  const auto languageId = static_cast<uint16_t>(locale & 0xFFFF);
  const auto sortId = static_cast<uint16_t>(locale >> 16);
  return locale == 0 || TCollation::Find(languageId, sortId) != nullptr;
}

int32_t OSCompareChar(uint16_t languageId, uint16_t sortId, char a, char b) {
  if (languageId != 0) return CollationOf(languageId, sortId).CompareChar(a, b);
  const auto x = static_cast<unsigned char>(a);
  const auto y = static_cast<unsigned char>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t OSCompareCharNoAccent(uint16_t languageId, uint16_t sortId, char a, char b) {
  if (languageId != 0) return CollationOf(languageId, sortId).CompareCharNoAccent(a, b);
  return OSCompareChar(languageId, sortId, a, b);
}

int32_t OSCompareStrings(uint16_t languageId, uint16_t sortId, std::string_view a, std::string_view b,
                         int32_t count, bool caseInsensitive) {
  const std::string_view x = UpToZero(a);
  const std::string_view y = UpToZero(b);
  if (languageId != 0) {
    const size_t limit = count > 0 ? static_cast<size_t>(count) : 0;
    return CollationOf(languageId, sortId).Compare(x, y, limit, caseInsensitive);
  }
  // Whole texts without a count; with one, at most count bytes. Past its end a text shows its
  // terminating zero once, and once both have ended there is nothing more to compare.
  const size_t limit = count > 0 ? static_cast<size_t>(count) : x.size() + 1;
  for (size_t i = 0; i < limit; ++i) {
    if (i >= x.size() && i >= y.size()) return 0;
    char cx = i < x.size() ? x[i] : '\0';
    char cy = i < y.size() ? y[i] : '\0';
    if (caseInsensitive) {
      cx = AnsiUpperChar(cx);
      cy = AnsiUpperChar(cy);
    }
    if (cx != cy) return static_cast<unsigned char>(cx) < static_cast<unsigned char>(cy) ? -1 : 1;
  }
  return 0;
}

void OSUpperString(uint16_t languageId, uint16_t sortId, std::string& text) {
  if (languageId != 0) {
    CollationOf(languageId, sortId).UpperCase(text);
    return;
  }
  for (char& c : text) c = AnsiUpperChar(c);
}

void OSUpperString(uint16_t languageId, uint16_t sortId, char* text) {
  if (languageId != 0) {
    const TCollation& collation = CollationOf(languageId, sortId);
    if (text != nullptr) collation.UpperCase(text, std::strlen(text));
    return;
  }
  for (; text != nullptr && *text != '\0'; ++text) *text = AnsiUpperChar(*text);
}

void OSLowerString(uint16_t languageId, uint16_t sortId, std::string& text) {
  if (languageId != 0) {
    CollationOf(languageId, sortId).LowerCase(text);
    return;
  }
  for (char& c : text) c = AnsiLowerChar(c);
}

void OSLowerString(uint16_t languageId, uint16_t sortId, char* text) {
  if (languageId != 0) {
    const TCollation& collation = CollationOf(languageId, sortId);
    if (text != nullptr) collation.LowerCase(text, std::strlen(text));
    return;
  }
  for (; text != nullptr && *text != '\0'; ++text) *text = AnsiLowerChar(*text);
}

// ---------------------------------------------------------------------------------------------
// Names, directories and version.

std::string OSBackSlash() { return "/"; }
std::string OSForwardSlash() { return "/"; }
std::string OSColon() { return ":"; }
std::string OSExtSeparator() { return "."; }

std::string OSGetCurrentDirectory() { return ToShortString(CurrentDirectory()); }

std::string OSGetTempDirectory() {
  const char* variable = std::getenv("TMPDIR");
  std::string directory = variable != nullptr && *variable != '\0' ? variable : "/tmp/";
  if (directory.back() != '/') directory += '/';
  return ToShortString(directory);
}

std::string OSGetWindowsDirectory() { return {}; }
std::string OSGetSystemDirectory() { return {}; }

std::string OSGetModuleFileName() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length < 0) return {};
  return ToShortString(std::string_view(buffer.data(), static_cast<size_t>(length)));
}

std::string OSGetComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return std::string(buffer).substr(0, 15);
}

int32_t OSGetCurrentProcessId() { return static_cast<int32_t>(::getpid()); }

int32_t OSGetCurrentThreadId() { return static_cast<int32_t>(::gettid()); }

std::string OSGetUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return ToShortString(found->pw_name);
}

int64_t OSGetMaxFileSize(char /*driveLetter*/) { return INT64_MAX; }

Currency OSGetVersion() { return Currency::FromScaled(51000); }

int32_t OSGetPlatform() { return 2; }

void OSSetMessageHook(TOSMessageHook hook) {
  std::lock_guard<std::mutex> lock(MessageMutex);
  MessageHook = std::move(hook);
}

void OSMessage(const std::string& text, const std::string& caption) {
  TOSMessageHook hook;
  {
    std::lock_guard<std::mutex> lock(MessageMutex);
    hook = MessageHook;
  }
  if (hook) {
    hook(text, caption);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

// ---------------------------------------------------------------------------------------------
// The support library's process-wide objects.

void InitializeSupportFunctions() {
  std::lock_guard<std::mutex> lock(SupportMutex);
  Windows95Flag = OSGetVersion() == Currency::FromScaled(40000) && OSGetPlatform() == 1;
  InitializeExpTokenStack();
  InitializeRecordsBitmapPool();
  InitializeLanguageCharMapsList();
  CreateFileRegistry();
  if (!LanguageSection) {
    LanguageSection = OSAllocCriticalSection();
    OSInitializeCriticalSection(*LanguageSection);
  }
}

void ExitSupportFunctions() {
  std::lock_guard<std::mutex> lock(SupportMutex);
  if (LanguageSection) {
    OSDeleteCriticalSection(*LanguageSection);
    OSDeAllocCriticalSection(LanguageSection);
  }
  FreeFileRegistry();
  FreeLanguageCharMapsList();
  FreeRecordsBitmapPool();
  FreeExpTokenStack();
}

namespace kestrova {

bool SupportWindows95Flag() {
  std::lock_guard<std::mutex> lock(SupportMutex);
  return Windows95Flag;
}

TCriticalSection* LanguageSettingsSection() {
  std::lock_guard<std::mutex> lock(SupportMutex);
  return LanguageSection.get();
}

}  // namespace kestrova
