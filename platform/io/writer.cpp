/*
 * Encodes values as bytes and gathers them in a buffer on their way to the stream. Every typed
 * method ends in Write, which calls FlushBuffer when more bytes need room, so bytes reach the
 * stream in call order but possibly late. A caller that has to see a write error flushes before
 * the writer is destroyed.
 */
#include "platform/io/writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/base/byte_order.h"
#include "platform/base/text.h"

using kestrova::PutLittleEndian;

TWriter::TWriter(TStream& stream, int bufferSize) : FStream(stream), FBufferSize(std::max(bufferSize, 1)) {
  // Allocated in the body because FBuffer is declared before FBufferSize: in the initialiser list
  // it would read the size before it is set.
  FBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FBufferSize));
}

TWriter::~TWriter() {
  try {
    FlushBuffer();
  } catch (...) {
    // A destructor must not throw; the stream format flushes explicitly before it lets go.
  }
}

void TWriter::FlushBuffer() {
  if (FBufferPos == 0) return;
  // Forget the bytes before writing: a failed write must not be retried by the destructor.
  std::int64_t count = FBufferPos;
  FBufferPos = 0;
  FStream.WriteBuffer(FBuffer.get(), count);
}

// Counts the pending bytes too: a stream at 100 with 20 bytes buffered gives 120.
std::int64_t TWriter::Position() {
  return FStream.Position() + FBufferPos;
}

void TWriter::Write(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    if (FBufferPos == FBufferSize) FlushBuffer();
    // Bypasses the buffer only while it is empty, or these bytes would overtake older ones. With a
    // 4096-byte buffer holding 4000, a write of 5000 copies 96, flushes, then sends the other 4904
    // directly.
    if (FBufferPos == 0 && count >= FBufferSize) {
      FStream.WriteBuffer(bytes, count);
      return;
    }
    std::int64_t part = std::min(count, FBufferSize - FBufferPos);
    std::memcpy(FBuffer.get() + FBufferPos, bytes, static_cast<std::size_t>(part));
    FBufferPos += part;
    bytes += part;
    count -= part;
  }
}

void TWriter::WriteValue(TValueType value) {
  std::uint8_t tag = value;
  Write(&tag, 1);
}

void TWriter::WriteSignature() {
  Write(FilerSignature.data(), FilerSignature.size());
}

// The cast sets the width stored after the tag, and count has to match it: 300 becomes vaInt16,
// 0x2C, 0x01, three bytes in all.
void TWriter::WriteInteger(std::int32_t value) {
  std::uint8_t bytes[5];
  std::int64_t count;
  if (value >= -128 && value <= 127) {
    bytes[0] = vaInt8;
    PutLittleEndian(bytes + 1, static_cast<std::int8_t>(value));
    count = 2;
  } else if (value >= -32768 && value <= 32767) {
    bytes[0] = vaInt16;
    PutLittleEndian(bytes + 1, static_cast<std::int16_t>(value));
    count = 3;
  } else {
    bytes[0] = vaInt32;
    PutLittleEndian(bytes + 1, value);
    count = 5;
  }
  Write(bytes, count);
}

void TWriter::WriteInt64(std::int64_t value) {
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    WriteInteger(static_cast<std::int32_t>(value));
    return;
  }
  std::uint8_t bytes[9];
  bytes[0] = vaInt64;
  PutLittleEndian(bytes + 1, value);
  Write(bytes, sizeof bytes);
}

void TWriter::WriteFloat(Extended value) {
  kestrova::Extended80Bytes bytes = kestrova::EncodeExtended80(value);
  WriteValue(vaExtended);
  Write(bytes.data(), bytes.size());
}

void TWriter::CheckLength(std::size_t length) {
  // The length field is 4 bytes wide and readers take it as signed.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw EWriteError("String too long to write (" + std::to_string(length) + " bytes)");
  }
}

// The cast would silently cut a longer length, so callers run CheckLength first.
void TWriter::WriteLength(std::size_t length) {
  std::uint8_t bytes[4];
  PutLittleEndian(bytes, static_cast<std::uint32_t>(length));
  Write(bytes, sizeof bytes);
}

void TWriter::WriteString(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as 7-bit.
  // An empty text passes and is written as vaString with length 0.
  const bool sevenBit =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!sevenBit) {
    // The length written is that of the converted text, which can be longer: the single byte 0xE9
    // becomes 0xC3 0xA9, length 2.
    std::string utf8 = AnsiToUtf8(text);
    CheckLength(utf8.size());
    WriteValue(vaUTF8String);
    WriteLength(utf8.size());
    Write(utf8.data(), static_cast<std::int64_t>(utf8.size()));
  } else if (text.size() <= 255) {
    std::uint8_t head[2] = {vaString, static_cast<std::uint8_t>(text.size())};
    Write(head, sizeof head);
    Write(text.data(), static_cast<std::int64_t>(text.size()));
  } else {
    CheckLength(text.size());
    WriteValue(vaLString);
    WriteLength(text.size());
    Write(text.data(), static_cast<std::int64_t>(text.size()));
  }
}

void TWriter::WriteBoolean(bool value) {
  WriteValue(value ? vaTrue : vaFalse);
}
