// What the tagged-value writer (TWriter) and reader (TReader) share: the value tags, the stream
// signature, the portable 10-byte form of an 80-bit extended float, and TFiler, through which a
// component names the stored properties that its published ones do not cover. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/extended.h"

// The tag byte in front of every value; the ordinals are the bytes in the stream.
enum TValueType : std::uint8_t {
  vaNull,        // 0x00 end of a list
  vaList,        // 0x01 begin of a list
  vaInt8,        // 0x02
  vaInt16,       // 0x03
  vaInt32,       // 0x04
  vaExtended,    // 0x05 10-byte float
  vaString,      // 0x06 1-byte length, bytes
  vaIdent,       // 0x07 1-byte length, bytes
  vaFalse,       // 0x08
  vaTrue,        // 0x09
  vaBinary,      // 0x0A 4-byte length, bytes
  vaSet,         // 0x0B identifiers, ended by an empty one
  vaLString,     // 0x0C 4-byte length, bytes
  vaNil,         // 0x0D
  vaCollection,  // 0x0E items, ended by vaNull
  vaSingle,      // 0x0F 4-byte float
  vaCurrency,    // 0x10 8 bytes
  vaDate,        // 0x11 8-byte double
  vaWString,     // 0x12 4-byte count of UTF-16 units, 2 bytes each
  vaInt64,       // 0x13
  vaUTF8String,  // 0x14 4-byte length, UTF-8 bytes
  vaDouble,      // 0x15 8-byte double
};

// The four bytes at the start of a stream of tagged values: "TPF0".
inline constexpr std::array<std::uint8_t, 4> FilerSignature = {0x54, 0x50, 0x46, 0x30};

class TComponent;
class TReader;
class TStream;
class TWriter;

// The filer a component's DefineProperties is handed while its stored properties are written or
// read: each DefineProperty or DefineBinaryProperty call names one property with the routine
// that reads it and the one that writes it. A writing filer writes the property when hasData is
// set; a reading filer calls the read routine of the property it has just met in the stream.
class TFiler {
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  // The ancestor is the component whose stored values this one inherits (none: nullptr); a
  // property equal to the ancestor's need not be stored.
  explicit TFiler(TComponent* ancestor = nullptr) : FAncestor(ancestor) {}
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;
  virtual ~TFiler() = default;

  TComponent* Ancestor() const { return FAncestor; }

  // A property whose value is written and read as tagged values.
  virtual void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                              bool hasData) = 0;
  // A property whose value is a block of bytes: the write routine fills a stream, the read
  // routine gets a stream holding the whole block at position 0.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

 private:
  TComponent* FAncestor;
};

namespace kestrova {

using Extended80Bytes = std::array<std::uint8_t, 10>;

// The 80-bit extended-precision form of the value: the 64-bit significand with its explicit
// integer bit, then the 15-bit exponent biased by 16383 and the sign bit, little-endian. The
// bytes are built arithmetically, so a value gives the same bytes on every machine whatever its
// long double is; a long double wider than 80 bits is rounded to nearest, ties to even.
Extended80Bytes EncodeExtended80(Extended value);

// The value of ten such bytes. Every pattern gives a value: exponent 0x7FFF is an infinity
// (significand bits below the integer bit all zero) or a NaN; other patterns, the ones the
// processor itself refuses (an exponent without the integer bit) included, are read as the
// number their fields describe. Where long double is narrower than 80 bits the value is
// rounded to it (overflowing to infinity, underflowing to zero).
Extended DecodeExtended80(const Extended80Bytes& bytes);

}  // namespace kestrova
