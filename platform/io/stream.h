// TStream, the base of every byte stream (memory, file, table image, BLOB), with 64-bit
// positions, and the stream exception family. A stream is used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/base/exceptions.h"

// A stream could not be opened, created, resized, read or written.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be created.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A file could not be opened.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Base of the errors raised while reading or writing structured values on a stream.
class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Fewer bytes could be read than were asked for.
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

// Fewer bytes could be written than were asked for.
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

// Where a seek offset counts from. The values are those that streams receive as numbers.
enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to count bytes at the position into buffer and advances past them; returns how many
  // were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes at the position and advances past them; returns how many.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position and returns the new one.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  // The size, found by seeking to the end and back.
  virtual std::int64_t Size();
  // Streams that cannot change their size leave it as it is.
  virtual void SetSize(std::int64_t size);
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

  // Reads exactly count bytes or raises EReadError ("Stream read error").
  void ReadBuffer(void* buffer, std::int64_t count);
  // Writes exactly count bytes or raises EWriteError ("Stream write error").
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from the source's position to this stream's; with count 0, the whole
  // source from its start. Returns the number copied. A source that ends early raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};
