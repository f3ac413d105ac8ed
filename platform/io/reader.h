// TReader, which reads the tagged values that TWriter writes from a stream, through a buffer of
// its own, checking every tag and every length against what the stream still holds. One thread
// at a time; the stream must not be used by anyone else until the reader has been flushed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/extended.h"
#include "platform/io/filer.h"
#include "platform/io/stream.h"

// Every failure is an EReadError: "Stream read error" when the stream ends inside a value or a
// length points beyond its end, "Invalid property value" for a tag that the read does not
// accept, "Invalid stream format" for a wrong signature. Nothing is allocated for a length that
// the stream cannot hold.
class TReader {
 public:
  // Reads from the stream's position, through a buffer of bufferSize bytes (at least 1).
  explicit TReader(TStream& stream, int bufferSize = 4096);
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;
  // Gives back the bytes read ahead (FlushBuffer), swallowing a failure to seek.
  ~TReader();

  // Moves the stream back to the reader's position, forgetting the bytes read ahead.
  void FlushBuffer();
  // The stream position of the next unread byte.
  std::int64_t Position();

  // Exactly count untagged bytes.
  void Read(void* buffer, std::int64_t count);
  // The next tag, consumed; NextValue only looks at it. A byte beyond the known tags comes
  // back as it is.
  TValueType ReadValue();
  TValueType NextValue();

  // Requires the four bytes "TPF0".
  void ReadSignature();
  // vaInt8, vaInt16 or vaInt32, sign-extended.
  std::int32_t ReadInteger();
  // As ReadInteger, or vaInt64.
  std::int64_t ReadInt64();
  // vaExtended; any other tag is read as by ReadInteger and converted.
  Extended ReadFloat();
  // vaString and vaLString as they are; vaUTF8String and vaWString converted to Windows-1252
  // (a character it lacks, or an ill-formed part, becomes "?").
  std::string ReadString();
  // Consumes one tag; true only for vaTrue.
  bool ReadBoolean();
  // Require vaList and vaNull; on another tag the whole value is skipped before the error.
  void ReadListBegin();
  void ReadListEnd();
  // Whether the next tag is vaNull, without consuming it.
  bool EndOfList();
  // Skips one whole value of any kind, lists and collections with everything in them.
  void SkipValue();

 private:
  bool Fill();
  std::uint8_t ReadByte();
  // The bytes left: those read ahead and those the stream still holds.
  std::int64_t Remaining();
  void SkipBytes(std::int64_t count);
  // A 4-byte length of units of unitSize bytes each, checked against Remaining.
  std::int64_t ReadLength(int unitSize);
  void CheckValue(TValueType expected);

  TStream& FStream;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::int64_t FBufferSize;
  std::int64_t FBufferPos = 0;
  std::int64_t FBufferEnd = 0;
};
