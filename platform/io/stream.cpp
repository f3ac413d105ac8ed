/*
 * Derives size, exact transfers and copying from the virtual Read, Write and Seek that a concrete
 * stream supplies. ReadBuffer and WriteBuffer repeat partial transfers until the count is met or
 * raise an error, and CopyFrom moves its data through that pair in chunks.
 */
#include "platform/io/stream.h"

#include <algorithm>
#include <vector>

std::int64_t TStream::Size() {
  std::int64_t position = Seek(0, soCurrent);
  std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count < 0) throw EReadError("Stream read error");
  // A stream may hand out fewer bytes than asked while more follow (a socket, a pipe); only a
  // read that yields nothing means the data ended early.
  auto* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    std::int64_t done = Read(bytes, count);
    // A count above what was asked is refused too, since it would carry the pointer past the
    // buffer and the count below zero.
    if (done <= 0 || done > count) throw EReadError("Stream read error");
    bytes += done;
    count -= done;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count < 0) throw EWriteError("Stream write error");
  const auto* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    std::int64_t done = Write(bytes, count);
    if (done <= 0 || done > count) throw EWriteError("Stream write error");
    bytes += done;
    count -= done;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  constexpr std::int64_t MaxBufferSize = 0xF000;
  if (count < 0) throw EReadError("Stream read error");
  if (count == 0) {
    source.SetPosition(0);
    count = std::max<std::int64_t>(source.Size(), 0);
  }
  // The buffer is never larger than the copy needs: 100000 bytes use one of 61440 and go as chunks
  // of 61440 and 38560.
  std::vector<char> buffer(static_cast<std::size_t>(std::min(count, MaxBufferSize)));
  for (std::int64_t left = count; left > 0;) {
    std::int64_t chunk = std::min(left, MaxBufferSize);
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    left -= chunk;
  }
  return count;
}
