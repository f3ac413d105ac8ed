// A block of bytes as one tagged value (vaBinary, a 4-byte little-endian length, the bytes), for
// the values that TWriter and TReader have no call of their own for. One thread, with the
// writer or reader.
#pragma once

#include <cstdint>
#include <string>

class TReader;
class TStream;
class TWriter;

namespace kestrova {

// Raises EWriteError for a count beyond 2,147,483,647.
void WriteBinaryValue(TWriter& writer, const void* data, std::int64_t count);
// Requires the vaBinary tag ("Invalid property value" otherwise) and appends the bytes to the
// stream. The bytes are taken in pieces, so a length beyond the source's end raises "Stream read
// error" once the source runs out, without allocating what the length claims.
void ReadBinaryValue(TReader& reader, TStream& into);
// As above, into a byte string.
std::string ReadBinaryValue(TReader& reader);

}  // namespace kestrova
