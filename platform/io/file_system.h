// The one small set of file-system calls of the whole system: open, read and write at 64-bit
// offsets, sync, truncate, rename that never replaces (and the one that does), unlink, names and listings, byte-range
// locks between programs, the share-mode protocol, and a fault hook for tests. Everything lives in
// namespace kestrova; every function that calls the system returns 0 or an errno value. Any
// thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// ---------------------------------------------------------------------------------------------
// Opening and closing. Descriptors are plain file descriptors, opened close-on-exec.

enum TFsOpenFlag : uint32_t {
  FsOpenReadOnly = 0,
  FsOpenReadWrite = 1u << 0,
  FsOpenCreate = 1u << 1,     // create the file when it does not exist
  FsOpenExclusive = 1u << 2,  // create a new file: EEXIST when the name exists, never follows a link
  FsOpenTruncate = 1u << 3,
  // A new file gets mode 0600 (less the umask): readable by its owner only, for new bytes that no
  // one else may read before the file is given its final mode.
  FsOpenOwnerOnly = 1u << 4,
};

// Opens path with an or-ed set of TFsOpenFlag; a new file gets mode 0666 less the umask (a plain
// create), or 0600 less the umask with FsOpenOwnerOnly.
int FsOpen(const std::string& path, uint32_t flags, int& fd);

// Closes the descriptor; its locks go with it.
int FsClose(int fd);

// Owns one descriptor and closes it at destruction (errors at that point are ignored: call
// Close() to see them).
class TFsDescriptor {
 public:
  TFsDescriptor() = default;
  explicit TFsDescriptor(int fd) : FFd(fd) {}
  TFsDescriptor(TFsDescriptor&& other) noexcept : FFd(other.Release()) {}
  TFsDescriptor& operator=(TFsDescriptor&& other) noexcept;
  TFsDescriptor(const TFsDescriptor&) = delete;
  TFsDescriptor& operator=(const TFsDescriptor&) = delete;
  ~TFsDescriptor();

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  // Gives up ownership without closing.
  int Release();
  int Close();

 private:
  int FFd = -1;
};

// ---------------------------------------------------------------------------------------------
// Data. Reads and writes never move the descriptor's own position.

// Reads up to count bytes at offset; done < count only at the end of the file. Interrupted and
// partial reads are continued.
int FsRead(int fd, void* buffer, size_t count, int64_t offset, size_t& done);

// Writes count bytes at offset, continuing after partial writes and interruptions. On an error,
// done says how many bytes reached the file before it.
int FsWrite(int fd, const void* buffer, size_t count, int64_t offset, size_t& done);

int FsSync(int fd);
// Makes the entries of a directory durable (a file made in it keeps its name after a power cut);
// file systems that cannot sync a directory are let be.
void FsSyncDirectory(const std::string& directory);
int FsTruncate(int fd, int64_t size);
int FsFileSize(int fd, int64_t& size);
// Tells the system that the file will be read from start to end.
int FsAdviseSequential(int fd);
// Whether the descriptor was opened for writing.
int FsIsWritable(int fd, bool& writable);

// ---------------------------------------------------------------------------------------------
// Names.

struct TFsStat {
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;  // last write, seconds since 1970-01-01 UTC
  uint32_t Mode = 0;            // permission bits and file type, as the system gives them
  bool IsDirectory = false;
  bool IsRegular = false;
  // Which file this is: two names or descriptors with the same pair are the same file while
  // either is open.
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint32_t Owner = 0;  // user and group ids
  uint32_t Group = 0;
  uint64_t LinkCount = 0;  // the names the file has
};

// Follows symbolic links.
int FsStat(const std::string& path, TFsStat& info);
int FsFileStat(int fd, TFsStat& info);
bool FsExists(const std::string& path);
bool FsIsDirectory(const std::string& path);

// A file is read-only when its mode has no write permission bit at all. Deliberately not a test
// of what the calling process may do: a process running as root could write anything.
bool FsIsReadOnlyMode(uint32_t mode);
// Clears every write permission bit, or gives the owner write permission back.
int FsSetReadOnly(const std::string& path, bool readOnly);

// Gives the file open as fd the permission bits of mode (set-id and sticky bits included) and,
// where this process may, the owner and group. A process may give a file its own user and only its
// own groups: when the owner cannot be given (EPERM, or EINVAL for an id the system cannot map),
// the group alone is tried, and when that cannot be given either the file keeps this process's;
// neither is an error. Any other failure is, and the mode is then not changed. The owner goes
// first, since a change of owner clears the set-id bits. The attribute fault of the hook strikes
// each change of owner and of mode.
int FsSetOwnerAndMode(int fd, uint32_t owner, uint32_t group, uint32_t mode);

// The name of the file that path leads to: symbolic links are followed, through a chain of links
// and relative link texts (read from the link's own directory), up to the last name, which is not
// a link or does not exist (then a file created through path would be made there). The folders on
// the way and any ".." are left for the system to follow, so the name reaches the file the system
// would reach through path.
// ELOOP after 40 links, as the system counts them. The link fault of the hook strikes each read
// of a link's text.
int FsResolveLinks(const std::string& path, std::string& target);

// Renames without ever replacing an existing target (EEXIST). Across file systems the file is
// copied to a new target, synced, and only then is the source removed; a failed copy removes
// the partial target and leaves the source as it was.
int FsRename(const std::string& oldPath, const std::string& newPath);

// Renames oldPath over newPath in one step: at every moment newPath names either the file it
// named before or the new one, whole, never neither. For writing a file anew beside the old one
// and then putting it in its place. Both names must lie on one file system (EXDEV, with nothing
// done, otherwise). The entry is made durable (the directory is synced). The rename fault of the
// hook strikes it as it strikes FsRename, but EXDEV copies nothing here.
int FsReplace(const std::string& oldPath, const std::string& newPath);

int FsUnlink(const std::string& path);

struct TFsDirEntry {
  std::string Name;  // without the directory
  bool IsDirectory = false;
  bool IsRegular = false;  // a regular file, also when reached through a symbolic link
};

// Every entry of the directory except "." and "..", sorted by name.
int FsListDirectory(const std::string& directory, std::vector<TFsDirEntry>& entries);

// Finds the file a name means: the name itself when it exists with that spelling; otherwise the
// entry of its directory whose last path component equals it case-insensitively (the letters of
// Windows-1252, in a name spelled in UTF-8 or in Windows-1252 bytes; the first in byte order when
// several do). Gives ENOENT, with actual = path, when
// there is none, so that a new file takes the caller's spelling.
int FsLookupName(const std::string& path, std::string& actual);

// The parts of a path, without any call on the system. The directory is the part before the last
// "/": "/" for a name in the root, "." for a name without a directory. The base name is the part
// after the last "/", the whole path when it has none.
std::string FsParentDirectory(const std::string& path);
std::string FsBaseName(std::string_view path);

// The system's text for an error number as the platform's file errors give it; the share-mode
// conflict reads "The file is in use by another process".
std::string FsErrorMessage(int error);

// A path as a message in Windows-1252 names it. The file system spells names in UTF-8: each
// character is kept where Windows-1252 has it and becomes "?" where it has none (a folder named in
// Cyrillic shows as "?"s), and the UTF-8 bytes are never read one by one as Windows-1252
// characters. Only messages take this text; the path itself still names the file.
std::string FsPathAsText(std::string_view path);

// ---------------------------------------------------------------------------------------------
// Byte-range locks between programs: open-file-description locks, which belong to the open
// file description (not to the process), never merge with another description's, and stay until
// that description is unlocked or closed. Locks of one description never conflict with each
// other; two descriptors of one process conflict as two programs do. Lengths must be positive.

// Takes a write (exclusive) or read lock without waiting; EAGAIN when another description holds
// a conflicting lock. A write lock needs a descriptor open for writing (EBADF otherwise).
int FsLock(int fd, int64_t offset, int64_t length, bool exclusive);
// Releases that range of this description's locks.
int FsUnlock(int fd, int64_t offset, int64_t length);
// Whether another description holds a lock that would conflict with a write (exclusive) or a
// read lock on the range.
int FsTestLock(int fd, int64_t offset, int64_t length, bool exclusive, bool& conflict);

// ---------------------------------------------------------------------------------------------
// Share modes between programs, emulated by locks on four bytes beyond any data and below the
// lowest lock offset of the table files. A mode byte holds the access in bits 0-1 (0 read,
// 1 write, 2 read-write) and the sharing in bits 4-7 (0, 1: none; 2: others may read; 3: others
// may write, kept here as none since no lock can express it; 4: others may read and write).

inline constexpr int64_t FsShareGuardOffset = 4'000'000'000;                  // held while opening
inline constexpr int64_t FsShareOpenersOffset = FsShareGuardOffset + 1;       // every opener
inline constexpr int64_t FsShareWritersOffset = FsShareGuardOffset + 2;       // openers that write
inline constexpr int64_t FsShareDenyWriteOffset = FsShareGuardOffset + 3;     // openers that deny writing

// The error of a share-mode conflict: another program holds the file in a way the mode excludes.
inline constexpr int FsShareConflict = EBUSY;

inline constexpr uint8_t FsModeReadExclusive = 16;
inline constexpr uint8_t FsModeReadDenyWrite = 32;
inline constexpr uint8_t FsModeReadShared = 64;
inline constexpr uint8_t FsModeReadWriteExclusive = 18;
inline constexpr uint8_t FsModeReadWriteShared = 66;

// Takes the share locks of the mode on a freshly opened descriptor, or gives FsShareConflict and
// holds none of them. The locks live as long as the descriptor; take them once per descriptor.
// A descriptor open for reading only can hold read locks only: it runs the same tests and
// read-locks the openers' byte even for an exclusive mode, which keeps exclusive openers out
// but not shared ones. The second form is for a caller that knows whether the descriptor was
// opened for writing, which the first asks of the system.
int FsTakeShareLocks(int fd, uint8_t mode);
int FsTakeShareLocks(int fd, uint8_t mode, bool writable);

// Opens or creates path read-write, takes the share locks of mode (by default exclusive, 18) and
// only then truncates it, so that a file another program holds is never emptied. A file without
// write permission bits is refused with EACCES.
int FsCreateAlways(const std::string& path, int& fd, uint8_t mode = FsModeReadWriteExclusive);

// Unlink and rename, refused with FsShareConflict while any descriptor (of another program or of
// this one) holds share locks on the file.
int FsUnlinkUnlessOpen(const std::string& path);
int FsRenameUnlessOpen(const std::string& oldPath, const std::string& newPath);
// FsReplace, refused with FsShareConflict while a descriptor holds share locks on the file
// oldPath names or on the one newPath names.
int FsReplaceUnlessOpen(const std::string& oldPath, const std::string& newPath);

// ---------------------------------------------------------------------------------------------
// Fault injection for tests; off until a test arms it. One fault per operation at a time.

// Attributes: each change of a file's owner or mode; ReadLink: each read of a link's text.
// Change: each call that changes what the file system holds (a write, a cut, a rename or a
// replacement, a deletion, an open that creates or empties a file), struck before the call does
// anything: with FsFaultEndsProcess, a kill between any two changes of a program.
enum class TFsFaultOperation { Read, Write, Sync, Rename, Attributes, ReadLink, Change };

// The nth call (1 = the next) of the operation from now fails with error, as if the system call
// had failed, and so do the times - 1 calls after it, as of a device that keeps failing. For
// writes, shortBytes >= 0 first stores that many bytes at the first strike (a short write); with
// error 0 the write then goes on as after any partial write. The later strikes store nothing.
// EINTR is retried as the system's would be. The rename fault strikes the rename call itself, so
// EXDEV leads to the copy.
void FsInjectFault(TFsFaultOperation operation, uint64_t nth, int error, int64_t shortBytes = -1,
                   uint64_t times = 1);
// The error of a write or change fault that ends the process at the strike, after the short
// write's bytes if any, as a kill there would (no clean-up runs): for tests of what a writer killed
// between two writes, or two changes of any kind, leaves. The process exits with
// FsFaultEndExitCode.
inline constexpr int FsFaultEndsProcess = -1;
inline constexpr int FsFaultEndExitCode = 86;
// Whether the armed fault of the operation has struck.
bool FsFaultStruck(TFsFaultOperation operation);
void FsClearFaults();

// While set, every open of an existing file for writing fails with EACCES, as for a file of
// another owner that this program may only read; creating files is not affected.
void FsDenyWritingOpens(bool deny);

// A recorder of what reaches the files, for tests of the order in which a program makes its
// writes durable: a power cut keeps of each file what its last sync made durable, and of its later
// writes any part. Off until a test sets one (an empty recorder turns it off again); while set it
// is called on the calling thread after each write that stored bytes (those bytes; a failed write
// too), each truncation and each sync of a file that succeeded, and each sync of a directory. Set
// it while no other thread writes.
enum class TFsCallKind { Write, Truncate, Sync };
struct TFsCall {
  TFsCallKind Kind = TFsCallKind::Write;
  int Fd = -1;
  int64_t Offset = 0;      // where a write began; the size a truncation left
  std::string_view Bytes;  // a write's bytes
};
void FsRecordCalls(std::function<void(const TFsCall&)> recorder);

}  // namespace kestrova
