// TReplacingFileStream writes a file anew without touching the file until the new bytes are
// complete: they go to a new file beside it, which Commit syncs and renames over it in one step,
// so that a failure at any point leaves the old file whole. The file keeps its mode, owner and
// group, and a symbolic link keeps naming it (file_replacement.h). One thread at a time per
// stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/io/file_stream.h"
#include "platform/io/stream.h"

class TReplacingFileStream : public TStream {
 public:
  // Refuses what creating fileName would refuse, before anything is written: EFCreateError
  // ("Cannot create file \"name\". reason") for a directory, for a file without write
  // permission and for a folder that takes no new file. A name that does not exist with its own
  // spelling finds the file in another letter case; a symbolic link is followed to the file it
  // leads to, which is the one replaced (and created, when the link leads nowhere yet). With
  // keepContents the new bytes start as a copy of the file's (when it exists, read as a stream
  // that denies others writing, EFOpenError when it cannot be), positioned at their end.
  TReplacingFileStream(const std::string& fileName, bool keepContents);
  // A stream not committed removes its new file.
  ~TReplacingFileStream() override;
  TReplacingFileStream(const TReplacingFileStream&) = delete;
  TReplacingFileStream& operator=(const TReplacingFileStream&) = delete;

  // As TFileStream's, on the new bytes, their errors naming the file ("Cannot write file
  // \"name\". reason"); after Commit they raise EReadError / EWriteError.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  // Gives the new bytes the file's mode, owner and group, makes them durable and puts them in
  // the file's place. Raises EWriteError when they cannot be given the mode or made durable and
  // EFCreateError when the file cannot be replaced (another program holds it open, say), each
  // naming the file as given; the file is then as it was and the new bytes are dropped.
  void Commit();

  // The file that is replaced: the one the name leads to.
  const std::string& FileName() const { return FTarget; }

 private:
  TFileStream& File();

  // The name saved to, as given: the one errors name.
  std::string FFileName;
  std::string FTarget;
  // The new file; empty once it took the target's place or was removed.
  std::string FNewPath;
  std::unique_ptr<TFileStream> FFile;
};
