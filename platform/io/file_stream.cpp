/*
 * Implements a stream on a disk file over the Fs calls, turning their error codes into exceptions.
 * The constructor looks up the name, opens or creates the file and takes its share locks; reads
 * and writes then go to the offset in FPosition, which the stream keeps itself and which is never
 * negative. FCanRead and FCanWrite decide what the caller may do, since a file opened for reading
 * can have a writable descriptor.
 */
#include "platform/io/file_stream.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/io/file_system.h"

using namespace kestrova;

namespace {

[[noreturn]] void RaiseOpenError(const std::string& fileName, int error) {
  throw EFOpenError("Cannot open file \"" + FsPathAsText(fileName) + "\". " + FsErrorMessage(error));
}

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
  throw EFCreateError("Cannot create file \"" + FsPathAsText(fileName) + "\". " + FsErrorMessage(error));
}

// Opens an existing file with the access and sharing of mode. The descriptor is read-write
// whenever the file's permission bits allow writing, because a share lock that keeps writers out
// needs a descriptor open for writing.
int OpenFile(const std::string& path, uint8_t mode, int& fd) {
  fd = -1;
  const int access = mode & 0x03;
  if (access == 3) return EINVAL;
  const bool callerWrites = access != 0;
  TFsStat info;
  int result = FsStat(path, info);
  if (result != 0) return result;
  if (info.IsDirectory) return EISDIR;
  const bool writableBits = !FsIsReadOnlyMode(info.Mode);
  if (callerWrites && !writableBits) return EACCES;
  int opened = -1;
  // Stands for the open that is skipped when the file has no write bit, so that the read-only
  // attempt below still runs for a reader.
  result = EACCES;
  if (writableBits) result = FsOpen(path, FsOpenReadWrite, opened);
  if (result != 0 && !callerWrites && (result == EACCES || result == EROFS || result == EPERM)) {
    result = FsOpen(path, FsOpenReadOnly, opened);
  }
  if (result != 0) return result;
  // Owns the descriptor while the locks are taken: a refused lock closes it, and fd stays -1 until
  // Release hands it over.
  TFsDescriptor descriptor(opened);
  if ((result = FsTakeShareLocks(descriptor.Get(), mode)) != 0) return result;
  fd = descriptor.Release();
  return 0;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : TFileStream(fileName, mode, std::string()) {}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, std::string shownName)
    : FFileName(fileName), FShownName(std::move(shownName)) {
  std::string path;
  // The result can be ignored: on failure path holds fileName unchanged, so an open reports the
  // error itself and a create uses the caller's spelling.
  FsLookupName(fileName, path);
  const auto sharing = static_cast<uint8_t>(mode & 0x00F0);
  // The whole high byte marks a creation: fmCreate | fmShareDenyWrite is 0xFF20, which passes 0x22
  // to FsCreateAlways. Access bits given with fmCreate are dropped.
  if ((mode & 0xFF00) == fmCreate) {
    const int result = FsCreateAlways(path, FHandle, static_cast<uint8_t>(fmOpenReadWrite | sharing));
    if (result != 0) RaiseCreateError(NameInErrors(), result);
    FCanRead = true;
    FCanWrite = true;
    return;
  }
  const auto openMode = static_cast<uint8_t>(mode & 0x00FF);
  const int result = OpenFile(path, openMode, FHandle);
  if (result != 0) RaiseOpenError(NameInErrors(), result);
  FCanRead = (openMode & 0x03) != fmOpenWrite;
  FCanWrite = (openMode & 0x03) != fmOpenRead;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) FsClose(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (!FCanRead) throw EReadError("Stream read error");
  size_t done = 0;
  const int result = FsRead(FHandle, buffer, static_cast<size_t>(count), FPosition, done);
  // Advanced before the error is raised, so the position counts the bytes that did arrive. FsRead
  // repeats until count is met or the file ends, so a short result means the end.
  FPosition += static_cast<std::int64_t>(done);
  if (result != 0) throw EReadError(FailureText("Stream read error", "read", result));
  return static_cast<std::int64_t>(done);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (!FCanWrite) throw EWriteError("Stream write error");
  // Written as a subtraction because FPosition + count could overflow.
  if (count > std::numeric_limits<std::int64_t>::max() - FPosition) throw EWriteError("Stream write error");
  size_t done = 0;
  const int result = FsWrite(FHandle, buffer, static_cast<size_t>(count), FPosition, done);
  FPosition += static_cast<std::int64_t>(done);
  if (result != 0) throw EWriteError(FailureText("Stream write error", "write", result));
  return static_cast<std::int64_t>(done);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case soBeginning:
      break;
    case soCurrent:
      base = FPosition;
      break;
    case soEnd:
      base = Size();
      break;
    default:
      return FPosition;
  }
  // A negative offset cannot overflow, since base is not negative. From position 10, an offset of
  // -11 with soCurrent returns -1 and the position stays 10.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0)
    return -1;
  FPosition = base + offset;
  return FPosition;
}

std::int64_t TFileStream::Size() {
  std::int64_t size = 0;
  const int result = FsFileSize(FHandle, size);
  if (result != 0)
    throw EStreamError("Cannot read the size of \"" + FsPathAsText(NameInErrors()) + "\". " +
                       FsErrorMessage(result));
  return size;
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Stream size out of range");
  if (!FCanWrite) throw EWriteError("Stream write error");
  const int result = FsTruncate(FHandle, size);
  if (result != 0)
    throw EStreamError("Cannot set the size of \"" + FsPathAsText(NameInErrors()) + "\". " +
                       FsErrorMessage(result));
  // With a size of 40, a position of 100 becomes 40 and one of 25 stays.
  if (FPosition > size) FPosition = size;
}

void TFileStream::Sync() {
  if (!FCanWrite) throw EWriteError("Stream write error");
  // Write passes its bytes straight to the system and nothing is buffered here, so syncing the
  // descriptor covers them.
  const int result = FsSync(FHandle);
  if (result != 0) throw EWriteError(FailureText("Stream write error", "write", result));
}

std::string TFileStream::FailureText(const char* plain, const char* action, int error) const {
  if (FShownName.empty()) return std::string(plain) + ". " + FsErrorMessage(error);
  return "Cannot " + std::string(action) + " file \"" + FsPathAsText(FShownName) + "\". " + FsErrorMessage(error);
}
