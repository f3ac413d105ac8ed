#include "app/pool/text_file_replacer.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/io/file_replacement.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

// Lines are gathered and written in large pieces: a file of ten thousand brackets has half a
// million lines, and a system call per line would dominate its writing.
constexpr std::size_t FlushThreshold = 256 * 1024;

}  // namespace

TTextFileReplacer::TTextFileReplacer(std::string path) : FPath(std::move(path)) {}

TTextFileReplacer::~TTextFileReplacer() {
  Abandon();
}

int TTextFileReplacer::Begin() {
  Abandon();
  FError = 0;
  FWritten = 0;
  FBuffer.clear();
  // Through a symbolic link the file it leads to is written, and the link kept.
  if (const int result = FsResolveLinks(FPath, FTarget); result != 0) return result;
  std::string name;
  int fd = -1;
  if (const int result = CreateFileBeside(FTarget, "new", name, fd); result != 0) return result;
  FFd = fd;
  FTempPath = std::move(name);
  return 0;
}

void TTextFileReplacer::AppendLine(std::string_view text) {
  if (FFd < 0 || FError != 0) return;
  FBuffer.append(text);
  FBuffer.append("\r\n");
  if (FBuffer.size() >= FlushThreshold) Flush();
}

int TTextFileReplacer::Flush() {
  if (FError != 0 || FBuffer.empty()) return FError;
  size_t done = 0;
  const int result = FsWrite(FFd, FBuffer.data(), FBuffer.size(), FWritten, done);
  FWritten += static_cast<int64_t>(done);
  FBuffer.clear();
  if (result != 0) FError = result;
  return FError;
}

int TTextFileReplacer::Commit() {
  if (FFd < 0) return FError != 0 ? FError : EBADF;
  int result = Flush();
  // The old file's mode before the sync, so that it is as durable as the bytes.
  if (result == 0) result = GiveAttributesOf(FTarget, FFd);
  if (result == 0) result = FsSync(FFd);
  const int closeResult = FsClose(FFd);
  FFd = -1;
  if (result == 0) result = closeResult;
  if (result != 0) {
    Abandon();
    return result;
  }
  result = ReplaceFileWith(FTempPath, FTarget);
  if (result != 0) {
    Abandon();
    return result;
  }
  FTempPath.clear();
  return 0;
}

void TTextFileReplacer::Abandon() {
  if (FFd >= 0) {
    FsClose(FFd);
    FFd = -1;
  }
  if (!FTempPath.empty()) {
    FsUnlink(FTempPath);
    FTempPath.clear();
  }
  FBuffer.clear();
}

std::string TTextFileReplacer::FailureMessage(int error) const {
  return "File " + FsBaseName(FPath) + " could not be written: " + std::generic_category().message(error) +
         ". Any earlier copy of it was left as it was.";
}

}  // namespace kestrova
