#include "platform/io/replacing_file_stream.h"

#include <cerrno>

#include "platform/io/file_replacement.h"
#include "platform/io/file_system.h"

using namespace kestrova;

namespace {

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
  throw EFCreateError("Cannot create file \"" + FsPathAsText(fileName) + "\". " + FsErrorMessage(error));
}

// What keeps an existing file from being written anew, 0 when nothing does or it does not exist.
int RefusalOf(const std::string& path) {
  TFsStat info;
  if (FsStat(path, info) != 0) return 0;
  if (info.IsDirectory) return EISDIR;
  if (FsIsReadOnlyMode(info.Mode)) return EACCES;
  return 0;
}

}  // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& fileName, bool keepContents) : FFileName(fileName) {
  std::string name;
  FsLookupName(fileName, name);
  if (const int result = FsResolveLinks(name, FTarget); result != 0) RaiseCreateError(fileName, result);
  if (const int refusal = RefusalOf(FTarget); refusal != 0) RaiseCreateError(fileName, refusal);
  int fd = -1;
  if (const int result = CreateFileBeside(FTarget, "new", FNewPath, fd); result != 0) {
    FNewPath.clear();
    RaiseCreateError(fileName, result);
  }
  FsClose(fd);
  try {
    // The new bytes' failures are the file's: the user knows its name, not the passing one.
    FFile = std::make_unique<TFileStream>(FNewPath, fmOpenReadWrite | fmShareExclusive, fileName);
    if (keepContents && FsExists(FTarget)) {
      TFileStream old(FTarget, fmOpenRead | fmShareDenyWrite, fileName);
      FFile->CopyFrom(old, 0);
    }
  } catch (...) {
    FFile.reset();
    FsUnlink(FNewPath);
    throw;
  }
}

TReplacingFileStream::~TReplacingFileStream() {
  FFile.reset();
  if (!FNewPath.empty()) FsUnlink(FNewPath);
}

TFileStream& TReplacingFileStream::File() {
  if (!FFile) throw EWriteError("Stream write error");
  return *FFile;
}

std::int64_t TReplacingFileStream::Read(void* buffer, std::int64_t count) {
  if (!FFile) throw EReadError("Stream read error");
  return FFile->Read(buffer, count);
}

std::int64_t TReplacingFileStream::Write(const void* buffer, std::int64_t count) {
  return File().Write(buffer, count);
}

std::int64_t TReplacingFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return File().Seek(offset, origin);
}

std::int64_t TReplacingFileStream::Size() { return File().Size(); }

void TReplacingFileStream::SetSize(std::int64_t size) { File().SetSize(size); }

void TReplacingFileStream::Commit() {
  // The old file's mode before the sync, so that it is as durable as the bytes.
  if (const int result = GiveAttributesOf(FTarget, File().Handle()); result != 0) {
    throw EWriteError("Cannot write file \"" + FsPathAsText(FFileName) + "\". " + FsErrorMessage(result));
  }
  // Synced before the rename: a crash after it must find the new bytes, not an empty file.
  File().Sync();
  FFile.reset();
  if (const int result = FsReplaceUnlessOpen(FNewPath, FTarget); result != 0) RaiseCreateError(FFileName, result);
  FNewPath.clear();
}
