// TWriter, which writes tagged values (signature, integers, floats, strings, Booleans, lists)
// to a stream through a buffer of its own. One thread at a time; the stream must not be used
// by anyone else until the writer has been flushed.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/base/extended.h"
#include "platform/io/filer.h"
#include "platform/io/stream.h"

class TWriter {
 public:
  // Writes at the stream's position, through a buffer of bufferSize bytes (at least 1).
  explicit TWriter(TStream& stream, int bufferSize = 4096);
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;
  // Flushes what is left; a failure there is swallowed, so callers that must know it call
  // FlushBuffer first.
  ~TWriter();

  // Writes the buffered bytes to the stream; raises EWriteError when the stream takes fewer.
  void FlushBuffer();
  // The stream position that the next value will start at.
  std::int64_t Position();

  // Untagged bytes.
  void Write(const void* buffer, std::int64_t count);
  void WriteValue(TValueType value);

  // "TPF0".
  void WriteSignature();
  // In the smallest of vaInt8, vaInt16 and vaInt32 that holds the value.
  void WriteInteger(std::int32_t value);
  // As WriteInteger when the value fits 32 bits, else vaInt64 with 8 bytes.
  void WriteInt64(std::int64_t value);
  // vaExtended and the 80-bit form of the value (kestrova::EncodeExtended80).
  void WriteFloat(Extended value);
  // A text of 7-bit bytes as it is: vaString with a 1-byte length up to 255 bytes, vaLString
  // with a 4-byte length from 256; a text with any other byte is converted from Windows-1252
  // to UTF-8 and written as vaUTF8String with a 4-byte length. A text whose length does not
  // fit 31 bits raises EWriteError.
  void WriteString(std::string_view text);
  void WriteBoolean(bool value);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }

 private:
  // Raises EWriteError for a length that the 4-byte length field cannot carry; checked before
  // the tag is written, so that a refused text leaves nothing behind.
  static void CheckLength(std::size_t length);
  void WriteLength(std::size_t length);

  TStream& FStream;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::int64_t FBufferSize;
  std::int64_t FBufferPos = 0;
};
