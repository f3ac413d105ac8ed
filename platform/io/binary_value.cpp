/*
 * Moves byte blocks in and out of a tagged stream, writing the bytes in one call but reading them
 * piece by piece through a bounded buffer.
 */
#include "platform/io/binary_value.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/io/filer.h"
#include "platform/io/memory_stream.h"
#include "platform/io/reader.h"
#include "platform/io/stream.h"
#include "platform/io/writer.h"

namespace kestrova {

namespace {

constexpr std::int64_t Chunk = 64 * 1024;

}  // namespace

void WriteBinaryValue(TWriter& writer, const void* data, std::int64_t count) {
  // Refused before the tag goes out, so a bad count leaves the writer untouched.
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) throw EWriteError("Stream write error");
  writer.WriteValue(vaBinary);
  std::uint8_t length[4];
  PutLittleEndian(length, static_cast<std::uint32_t>(count));
  writer.Write(length, sizeof(length));
  writer.Write(data, count);
}

void ReadBinaryValue(TReader& reader, TStream& into) {
  if (reader.ReadValue() != vaBinary) throw EReadError("Invalid property value");
  std::uint8_t length[4];
  reader.Read(length, sizeof(length));
  // Held in 64 bits, so a length above 2,147,483,647 does not turn negative.
  std::int64_t left = GetLittleEndian<std::uint32_t>(length);
  std::vector<std::uint8_t> chunk;
  while (left > 0) {
    // A length of 150,000 is read as 65,536, 65,536 and 18,928 bytes; a length of 0 skips the loop
    // and writes nothing.
    const std::int64_t part = std::min(left, Chunk);
    chunk.resize(static_cast<std::size_t>(part));
    reader.Read(chunk.data(), part);
    into.WriteBuffer(chunk.data(), part);
    left -= part;
  }
}

std::string ReadBinaryValue(TReader& reader) {
  TMemoryStream bytes;
  ReadBinaryValue(reader, bytes);
  return std::string(static_cast<const char*>(bytes.Memory()), static_cast<std::size_t>(bytes.Size()));
}

}  // namespace kestrova
