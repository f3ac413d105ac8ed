#include "app/pool/text_file_replacer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/base/text.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

// Lines are gathered and written in large pieces: a file of ten thousand brackets has half a
// million lines, and a system call per line would dominate its writing.
constexpr std::size_t FlushThreshold = 256 * 1024;
// Names beside the target taken by other writers (or left by a crash) are skipped; this many
// taken names in a row means something else is wrong.
constexpr int NameAttempts = 1000;

}  // namespace

TTextFileReplacer::TTextFileReplacer(std::string path) : FPath(std::move(path)) {}

TTextFileReplacer::~TTextFileReplacer() {
  Abandon();
}

std::string TTextFileReplacer::SiblingName(std::string_view purpose) {
  const std::size_t slash = FPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : FPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? FPath : FPath.substr(slash + 1);
  return directory + "." + base + "." + std::string(purpose) + "-" + IntToStr(getpid()) + "-" +
         IntToStr(++FNameCounter) + ".tmp";
}

int TTextFileReplacer::Begin() {
  Abandon();
  FError = 0;
  FWritten = 0;
  FBuffer.clear();
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    std::string name = SiblingName("new");
    int fd = -1;
    const int result = FsOpen(name, FsOpenReadWrite | FsOpenCreate | FsOpenExclusive, fd);
    if (result == EEXIST) continue;
    if (result != 0) return result;
    FFd = fd;
    FTempPath = std::move(name);
    return 0;
  }
  return EEXIST;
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
  if (result == 0) result = FsSync(FFd);
  const int closeResult = FsClose(FFd);
  FFd = -1;
  if (result == 0) result = closeResult;
  if (result != 0) {
    Abandon();
    return result;
  }
  // The old copy steps aside rather than being deleted first, so that a rename that fails puts
  // it back and the target is never lost.
  std::string oldPath;
  if (FsExists(FPath)) {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
      oldPath = SiblingName("old");
      result = FsRename(FPath, oldPath);
      if (result != EEXIST) break;
    }
    if (result != 0) {
      Abandon();
      return result;
    }
  }
  result = FsRename(FTempPath, FPath);
  if (result != 0) {
    if (!oldPath.empty()) FsRename(oldPath, FPath);
    Abandon();
    return result;
  }
  FTempPath.clear();
  // The new copy is in place; an old copy that cannot be removed is only a stray file.
  if (!oldPath.empty()) FsUnlink(oldPath);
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
