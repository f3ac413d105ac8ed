/*
 * Decodes tagged values from a stream through a read-ahead buffer. The bytes from FBufferPos to
 * FBufferEnd are fetched but unread, so the stream itself stands ahead of the reader by that many
 * bytes, and position, remaining length and skips all account for the difference. The typed reads
 * take a tag with ReadValue or peek at it with NextValue, then fetch the body with Read. SkipValue
 * walks the same format without decoding it, and CheckValue uses it to get past an unexpected
 * value before raising the error.
 */
#include "platform/io/reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/base/text.h"

using kestrova::AppendUtf8;
using kestrova::GetLittleEndian;

namespace {

[[noreturn]] void ReadError() {
  throw EReadError("Stream read error");
}
// Being noreturn, it can close a switch in a function that returns a value.
[[noreturn]] void PropValueError() {
  throw EReadError("Invalid property value");
}

// UTF-16LE to UTF-8; a surrogate without its partner becomes "?".
std::string Utf16ToUtf8(const std::uint8_t* bytes, std::size_t units) {
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t unit = GetLittleEndian<std::uint16_t>(bytes + 2 * i);
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. Otherwise it falls through to "?" and the next unit is examined on
    // its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = GetLittleEndian<std::uint16_t>(bytes + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += '?';
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace

TReader::TReader(TStream& stream, int bufferSize) : FStream(stream), FBufferSize(std::max(bufferSize, 1)) {
  FBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FBufferSize));
}

TReader::~TReader() {
  try {
    FlushBuffer();
  } catch (...) {
    // A destructor must not throw; a stream that cannot seek back keeps its read-ahead position.
  }
}

void TReader::FlushBuffer() {
  std::int64_t ahead = FBufferEnd - FBufferPos;
  // Reset before the seek, so that the buffer counts as empty even if Seek throws.
  FBufferPos = FBufferEnd = 0;
  if (ahead > 0) FStream.Seek(-ahead, soCurrent);
}

std::int64_t TReader::Position() {
  return FStream.Position() - (FBufferEnd - FBufferPos);
}

// Overwrites the buffer from its start, so callers invoke it only once FBufferPos has reached
// FBufferEnd.
bool TReader::Fill() {
  FBufferPos = 0;
  FBufferEnd = FStream.Read(FBuffer.get(), FBufferSize);
  // A stream that reports more than it was asked for, or a negative count, has given nothing
  // that can be trusted.
  if (FBufferEnd <= 0 || FBufferEnd > FBufferSize) {
    FBufferEnd = 0;
    return false;
  }
  return true;
}

std::uint8_t TReader::ReadByte() {
  if (FBufferPos == FBufferEnd && !Fill()) ReadError();
  return FBuffer[FBufferPos++];
}

std::int64_t TReader::Remaining() {
  std::int64_t inStream = FStream.Size() - FStream.Position();
  // A stream positioned past its own end counts as holding nothing more, not a negative amount.
  return (FBufferEnd - FBufferPos) + std::max<std::int64_t>(inStream, 0);
}

// Drains the buffer first, then refills or bypasses it. With a 4096-byte buffer holding 10 unread
// bytes, a request for 5000 copies those 10 and takes the other 4990 directly.
void TReader::Read(void* buffer, std::int64_t count) {
  if (count < 0) ReadError();
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    if (FBufferPos == FBufferEnd) {
      // A large block goes straight from the stream instead of through the buffer.
      if (count >= FBufferSize) {
        FStream.ReadBuffer(bytes, count);
        return;
      }
      if (!Fill()) ReadError();
    }
    std::int64_t part = std::min(count, FBufferEnd - FBufferPos);
    std::memcpy(bytes, FBuffer.get() + FBufferPos, static_cast<std::size_t>(part));
    FBufferPos += part;
    bytes += part;
    count -= part;
  }
}

void TReader::SkipBytes(std::int64_t count) {
  // Checked up front because a seek may pass the end without complaint, which would hide a
  // truncated value.
  if (count < 0 || count > Remaining()) ReadError();
  std::int64_t buffered = std::min(count, FBufferEnd - FBufferPos);
  FBufferPos += buffered;
  if (count > buffered) FStream.Seek(count - buffered, soCurrent);
}

std::int64_t TReader::ReadLength(int unitSize) {
  std::uint8_t bytes[4];
  Read(bytes, sizeof bytes);
  // Taken unsigned: a length with the sign bit set is simply longer than any stream.
  std::int64_t length = GetLittleEndian<std::uint32_t>(bytes);
  // The product is taken in 64 bits, so even the largest 32-bit count times 2 cannot overflow.
  if (length * unitSize > Remaining()) ReadError();
  return length;
}

TValueType TReader::ReadValue() {
  return static_cast<TValueType>(ReadByte());
}

TValueType TReader::NextValue() {
  if (FBufferPos == FBufferEnd && !Fill()) ReadError();
  // FBufferPos stays put, so the following ReadValue returns this same tag.
  return static_cast<TValueType>(FBuffer[FBufferPos]);
}

void TReader::ReadSignature() {
  std::uint8_t bytes[4];
  Read(bytes, sizeof bytes);
  if (!std::equal(FilerSignature.begin(), FilerSignature.end(), bytes)) {
    throw EReadError("Invalid stream format");
  }
}

std::int32_t TReader::ReadInteger() {
  std::uint8_t bytes[4];
  switch (ReadValue()) {
    case vaInt8:
      Read(bytes, 1);
      return GetLittleEndian<std::int8_t>(bytes);
    case vaInt16:
      Read(bytes, 2);
      return GetLittleEndian<std::int16_t>(bytes);
    case vaInt32:
      Read(bytes, 4);
      return GetLittleEndian<std::int32_t>(bytes);
    default:
      PropValueError();
  }
}

std::int64_t TReader::ReadInt64() {
  // Only peeks, because ReadInteger has to consume the tag itself.
  if (NextValue() != vaInt64) return ReadInteger();
  ReadValue();
  std::uint8_t bytes[8];
  Read(bytes, sizeof bytes);
  return GetLittleEndian<std::int64_t>(bytes);
}

Extended TReader::ReadFloat() {
  if (NextValue() != vaExtended) return ReadInteger();
  ReadValue();
  kestrova::Extended80Bytes bytes;
  Read(bytes.data(), bytes.size());
  return kestrova::DecodeExtended80(bytes);
}

std::string TReader::ReadString() {
  std::int64_t length = 0;
  TValueType tag = ReadValue();
  switch (tag) {
    case vaString:
      length = ReadByte();
      break;
    case vaLString:
    case vaUTF8String:
      length = ReadLength(1);
      break;
    case vaWString: {
      length = ReadLength(2);
      std::vector<std::uint8_t> units(static_cast<std::size_t>(length) * 2);
      Read(units.data(), static_cast<std::int64_t>(units.size()));
      // Goes by way of UTF-8 so that both Unicode tags share one conversion to the single-byte
      // text.
      return Utf8ToAnsi(Utf16ToUtf8(units.data(), static_cast<std::size_t>(length)));
    }
    default:
      PropValueError();
  }
  // Matters for vaString, whose one-byte length has not been checked yet; ReadLength has already
  // tested the others.
  if (length > Remaining()) ReadError();
  std::string text(static_cast<std::size_t>(length), '\0');
  Read(text.data(), length);
  return tag == vaUTF8String ? Utf8ToAnsi(text) : text;
}

bool TReader::ReadBoolean() {
  return ReadValue() == vaTrue;
}

void TReader::CheckValue(TValueType expected) {
  if (ReadValue() == expected) return;
  // Stepping back is possible because ReadByte refills only before taking a byte, never after.
  --FBufferPos;  // the tag just read is still in the buffer
  SkipValue();
  PropValueError();
}

void TReader::ReadListBegin() {
  CheckValue(vaList);
}

void TReader::ReadListEnd() {
  CheckValue(vaNull);
}

bool TReader::EndOfList() {
  return NextValue() == vaNull;
}

void TReader::SkipValue() {
  // Nested lists are followed with a stack of their kinds rather than by recursion, so that
  // deeply nested input cannot exhaust the call stack.
  enum Frame : std::uint8_t { fList, fCollection, fCollectionItem };
  std::vector<Frame> open;
  // Consumes what follows a tag. For a list or collection it only pushes a frame, leaving the
  // contents to the loop below.
  auto skipBody = [&](TValueType tag) {
    switch (tag) {
      case vaNull:
      case vaFalse:
      case vaTrue:
      case vaNil:
        break;
      case vaList:
        open.push_back(fList);
        break;
      case vaCollection:
        open.push_back(fCollection);
        break;
      case vaInt8:
        SkipBytes(1);
        break;
      case vaInt16:
        SkipBytes(2);
        break;
      case vaInt32:
      case vaSingle:
        SkipBytes(4);
        break;
      case vaCurrency:
      case vaDate:
      case vaInt64:
      case vaDouble:
        SkipBytes(8);
        break;
      case vaExtended:
        SkipBytes(10);
        break;
      case vaString:
      case vaIdent:
        SkipBytes(ReadByte());
        break;
      case vaBinary:
      case vaLString:
      case vaUTF8String:
        SkipBytes(ReadLength(1));
        break;
      case vaWString:
        SkipBytes(ReadLength(2) * 2);
        break;
      case vaSet:
        // Identifiers, each a length byte and its bytes, ended by an empty one.
        for (std::uint8_t length = ReadByte(); length != 0; length = ReadByte()) SkipBytes(length);
        break;
      default:
        // An unknown tag gives no length, so there is no way to find where its value ends.
        PropValueError();
    }
  };
  skipBody(ReadValue());
  while (!open.empty()) {
    std::uint8_t next = ReadByte();
    // One test serves all three frames: a zero byte is vaNull in a list or collection and an empty
    // property name in an item. For 0E 01 01 41 08 00 00, the first 00 closes the item and the
    // second the collection.
    if (next == vaNull) {
      open.pop_back();
      continue;
    }
    switch (open.back()) {
      case fList:
        skipBody(static_cast<TValueType>(next));
        break;
      case fCollection:
        // An item: an optional order number, then its properties as a list.
        if (next == vaInt8 || next == vaInt16 || next == vaInt32) {
          skipBody(static_cast<TValueType>(next));
          next = ReadByte();
        }
        if (next != vaList) PropValueError();
        // The item sits on top of its collection, so popping it returns to looking for the next
        // item.
        open.push_back(fCollectionItem);
        break;
      case fCollectionItem:
        // A property: its name (the byte read is the name's length), then its value.
        SkipBytes(next);
        skipBody(ReadValue());
        break;
    }
  }
}
