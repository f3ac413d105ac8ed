// TMemoryStream: a stream held in memory that grows as it is written. One thread at a time.
// Memory() stays valid until the next call that changes the size or capacity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/io/stream.h"

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override = default;

  // Reads from the position up to the size; a position at or past the end reads nothing.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Writes at the position, growing the stream when the write ends beyond its size. Bytes
  // between the old end and a position seeked past it read as zeros. A negative position
  // writes nothing.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Sets the position, unchecked: it may lie past the end (a later write fills the gap).
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return FSize; }
  // New bytes read as zeros; a position beyond a smaller size moves to the new end. Raises
  // EStreamError for a negative size or when memory runs out.
  void SetSize(std::int64_t size) override;

  // Empties the stream and releases its memory.
  void Clear();
  // Replaces the contents with the whole source stream, read from its start; the position stays
  // unless it lies beyond the new end. Raises EReadError when the source ends early.
  void LoadFromStream(TStream& stream);
  // Loads a file opened for reading that others may read but not write (EFOpenError otherwise).
  void LoadFromFile(const std::string& fileName);
  // Writes the whole contents at the stream's position.
  void SaveToStream(TStream& stream) const;
  // Creates the file, or empties an existing one, and writes the contents (EFCreateError,
  // EWriteError).
  void SaveToFile(const std::string& fileName) const;
  // The bytes of the stream; nullptr while nothing is allocated.
  void* Memory() { return FMemory.get(); }
  const void* Memory() const { return FMemory.get(); }
  // The bytes allocated, at least Size.
  std::int64_t Capacity() const { return FCapacity; }

 private:
  // Makes room for at least size bytes, rounding up so that a stream written in small pieces
  // reallocates rarely.
  void Reserve(std::int64_t size);
  void Reallocate(std::int64_t capacity);

  std::unique_ptr<std::uint8_t[]> FMemory;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::int64_t FCapacity = 0;
};
