// TFileStream, a stream on a disk file with 64-bit positions, opened or created with the class
// library's mode constants, and those constants. One thread at a time per stream; streams of
// one file in several threads or programs follow the sharing of their modes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/stream.h"

// Modes: one access constant or-ed with one sharing constant; fmCreate in place of the access
// creates the file (an existing one is emptied) and opens it for reading and writing.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;     // as exclusive
inline constexpr uint16_t fmShareExclusive = 0x0010;  // no other opener
inline constexpr uint16_t fmShareDenyWrite = 0x0020;  // other openers may read only
inline constexpr uint16_t fmShareDenyRead = 0x0030;   // kept as exclusive: no lock can say it
inline constexpr uint16_t fmShareDenyNone = 0x0040;   // other openers may read and write

class TFileStream : public TStream {
 public:
  // Opens or creates fileName. A name that does not exist with its own spelling finds the file
  // in another letter case; a new file takes the caller's spelling. Raises EFOpenError
  // ("Cannot open file \"name\". reason") or, with fmCreate, EFCreateError ("Cannot create
  // file \"name\". reason", the name as FsPathAsText gives it), also when another stream or
  // program holds the file in a way the mode excludes. Creating never empties a file that
  // another program holds.
  TFileStream(const std::string& fileName, uint16_t mode);
  // Opens fileName as above, but every error names shownName instead, and a failed read, write or
  // sync says which file: "Cannot read file \"name\". reason" (EReadError), "Cannot write file
  // \"name\". reason" (EWriteError). For new bytes written under a passing name to take another
  // file's place: their failures are that file's, whose name the user knows.
  TFileStream(const std::string& fileName, uint16_t mode, std::string shownName);
  ~TFileStream() override;

  // Raise EReadError / EWriteError when the system fails, or when the stream was not opened for
  // that access; a read at or past the end gives 0.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position may lie past the end (a write there extends the file); one before the start is
  // refused with -1 and the position kept.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Cuts or extends the file; a position beyond the new end moves to it. Raises EStreamError.
  void SetSize(std::int64_t size) override;
  // Makes what was written durable; raises EWriteError when the system cannot.
  void Sync();

  const std::string& FileName() const { return FFileName; }
  // The descriptor; valid while the stream lives.
  int Handle() const { return FHandle; }

 private:
  const std::string& NameInErrors() const { return FShownName.empty() ? FFileName : FShownName; }
  // The message of a failed read, write or sync: the class library's plain one, or, with a name
  // shown, one that names the file.
  std::string FailureText(const char* plain, const char* action, int error) const;

  std::string FFileName;
  // The name errors give; empty for FFileName and the plain read and write messages.
  std::string FShownName;
  int FHandle = -1;
  std::int64_t FPosition = 0;
  bool FCanRead = false;
  bool FCanWrite = false;
};
