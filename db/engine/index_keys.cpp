#include "db/engine/index_keys.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "db/engine/data_cursor.h"
#include "db/support/errors.h"
#include "db/support/key_encodings.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "platform/base/bcd.h"

namespace {

using kestrova::BcdSignBit;

// Inverts count bytes (FlipBuffer takes at most 255 at a time).
void Invert(uint8_t* bytes, int32_t count) {
  while (count > 0) {
    const int32_t part = std::min(count, 255);
    FlipBuffer(bytes, static_cast<uint8_t>(part));
    bytes += part;
    count -= part;
  }
}

// The descending form of a prepared key field in a table without a language. A string keeps
// its last byte: a full-length string's terminator stands there and must stay below every
// character, or a longer string would sort before its own prefix.
void InvertForDescending(const TFieldDefinition& definition, uint8_t* key, int32_t indexedSize) {
  if (definition.DataType == dtString) {
    Invert(key, std::max(indexedSize, 1));
  } else {
    Invert(key, indexedSize + 1);
  }
}

// A value of type T from the first `available` bytes of source; the bytes a damaged definition
// leaves out count as zero, so nothing beyond the field is read.
template <typename T>
T ReadValue(const void* source, int32_t available) {
  uint8_t bytes[sizeof(T)] = {};
  std::memcpy(bytes, source, static_cast<std::size_t>(std::clamp<int32_t>(available, 0, sizeof(T))));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The currency value (scaled by 10,000) of a packed decimal, rounded half away from zero to four
// decimals; a record whose precision byte is 0 gives 0. A value beyond the 64-bit range, or a
// damaged record, takes the end of the range on its sign's side, so that keys keep an order
// whatever the record holds.
int64_t BcdToCurrency(const TBcd& value) {
  if (value.Precision == 0) return 0;
  Currency amount;
  if (BCDToCurr(value, amount)) return amount.Scaled();
  const bool negative = (value.SignAndPlaces & BcdSignBit) != 0;
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

std::string_view KeyText(const uint8_t* key, int32_t count) {
  return std::string_view(reinterpret_cast<const char*>(key), static_cast<std::size_t>(count));
}

int32_t ReadRecordID(const uint8_t* record) {
  int32_t id;
  std::memcpy(&id, record + kestrova::RecordIDOffset, sizeof(id));
  return id;
}

}  // namespace

int32_t GetIndexedSize(const TFieldDefinition& definition) {
  return definition.DataType == dtBCD ? 8 : definition.PhysicalSize;
}

void PrepareDataForIndex(const TFieldDefinition& definition, const void* source, uint8_t* key,
                         bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId) {
  const int32_t size = GetIndexedSize(definition);
  uint8_t* value = key + 1;
  if (size > 0) std::memset(value, 0, static_cast<std::size_t>(size));
  const int32_t available = definition.PhysicalSize;
  // Fixed-width encodings go through a scratch area, so that a definition whose width disagrees
  // with its type never writes past its place in the key.
  uint8_t encoded[8] = {};
  int32_t encodedSize = 0;
  switch (definition.DataType) {
    case dtString:
      if (size > 0) {
        // Up to the first zero and never into the last byte, which stays a terminator. The copy is
        // upper-cased, not the record the characters come from.
        const auto* text = static_cast<const char*>(source);
        const std::size_t length = strnlen(text, static_cast<std::size_t>(size - 1));
        std::memcpy(value, text, length);
        if (caseInsensitive) OSUpperString(languageId, sortId, reinterpret_cast<char*>(value));
      }
      break;
    case dtDate:
    case dtInteger:
    case dtTime:
      FlipIntegerBits(ReadValue<int32_t>(source, available), encoded);
      encodedSize = 4;
      break;
    case dtBoolean:
    case dtWord:
      FlipWordBits(ReadValue<uint16_t>(source, available), encoded);
      encodedSize = 2;
      break;
    case dtSmallInt:
      FlipSmallIntBits(ReadValue<int16_t>(source, available), encoded);
      encodedSize = 2;
      break;
    case dtFloat:
    case dtTimeStamp:
      FlipFloatBits(ReadValue<double>(source, available), encoded);
      encodedSize = 8;
      break;
    case dtBCD:
      FlipCurrencyBits(BcdToCurrency(ReadValue<TBcd>(source, available)), encoded);
      encodedSize = 8;
      break;
    case dtLargeInt:
      FlipLargeIntBits(ReadValue<int64_t>(source, available), encoded);
      encodedSize = 8;
      break;
    default:
      if (size > 0) std::memcpy(value, source, static_cast<std::size_t>(size));
      break;
  }
  if (encodedSize > 0) std::memcpy(value, encoded, static_cast<std::size_t>(std::min(encodedSize, size)));
  if (descending && languageId == 0) InvertForDescending(definition, key, size);
}

int32_t CompareKeyBuffers(const TKeyBuffer& a, const TKeyBuffer& b) {
  return a.Cursor->CompareKeys(a.Key, b.Key, a.Cursor->KeySize);
}

namespace kestrova {

int32_t MakeIndexKey(const TIndexDefinition& index, std::span<const TFieldDefinition> keyFields,
                     const uint8_t* record, int32_t recordSize, uint16_t languageId, uint16_t sortId,
                     uint8_t* key) {
  if (index.KeyFieldCount > MaxKeyFields || keyFields.size() < index.KeyFieldCount) {
    RaiseError(QORVEX_HEADERCORRUPT);
  }
  const bool indexDescending = index.Descending != 0;
  const bool caseInsensitive = index.CaseInsensitive != 0;
  const int32_t recordId = ReadRecordID(record);
  int32_t position = 0;
  for (std::size_t i = 0; i < index.KeyFieldCount; ++i) {
    const TFieldDefinition& definition = keyFields[i];
    const int32_t size = GetIndexedSize(definition);
    if (position + size + 1 > MaxKeyFieldsSize) RaiseError(QORVEX_HEADERCORRUPT);
    const bool descending = !indexDescending && index.DescendingFields[i] != 0;
    position += MakeKeyField(definition, record, recordSize, caseInsensitive, descending, languageId, sortId,
                             key + position);
  }
  if (index.Unique == 0) {
    FlipIntegerBits(recordId, key + position);
    position += 4;
  }
  return position;
}

int32_t MakeKeyField(const TFieldDefinition& definition, const uint8_t* record, int32_t recordSize,
                     bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId,
                     uint8_t* key) {
  const int32_t size = GetIndexedSize(definition);
  if (IsAutoIncField(definition)) {
    key[0] = 1;
    PrepareDataForIndex(definition, record + RecordIDOffset, key, caseInsensitive, descending, languageId,
                        sortId);
    return size + 1;
  }
  if (definition.Calculated != 0 || definition.Offset < FirstFieldOffset ||
      definition.Offset + 1 + definition.PhysicalSize > recordSize) {
    RaiseError(QORVEX_HEADERCORRUPT);
  }
  key[0] = record[definition.Offset];
  if (key[0] != 0) {
    PrepareDataForIndex(definition, record + definition.Offset + 1, key, caseInsensitive, descending,
                        languageId, sortId);
  } else {
    // A null has no value bytes: every null sorts alike, before (or, descending, after) the
    // values.
    if (size > 0) std::memset(key + 1, 0, static_cast<std::size_t>(size));
    if (descending && languageId == 0) InvertForDescending(definition, key, size);
  }
  return size + 1;
}

int32_t CompareKeyField(const TFieldDefinition& definition, bool reversed, uint16_t languageId,
                        uint16_t sortId, const uint8_t* key1, const uint8_t* key2, int32_t length,
                        int32_t& used) {
  const int32_t size = GetIndexedSize(definition);
  if (definition.DataType != dtString) {
    used = std::min(size + 1, length);
    return CompareBytes(key1, key2, used, reversed);
  }
  used = std::min(1, length);
  int32_t result = CompareBytes(key1, key2, used, reversed);
  if (result != 0) return result;
  const int32_t count = std::min(size, length - 1);
  if (count <= 0) return 0;
  used += count;
  result =
      OSCompareStrings(languageId, sortId, KeyText(key1 + 1, count), KeyText(key2 + 1, count), count, false);
  return reversed ? -result : result;
}

void MakeDeletedKey(const uint8_t* record, uint8_t* key) {
  key[0] = record[RecordStatusOffset];
  FlipIntegerBits(ReadRecordID(record), key + 1);
}

void MakeTextKey(uint16_t fieldNo, std::string_view word, int32_t recordId, uint16_t languageId,
                 uint16_t sortId, uint8_t* key) {
  key[0] = 1;
  FlipWordBits(fieldNo, key + 1);
  std::string text(word.substr(0, word.find('\0')));
  OSUpperString(languageId, sortId, text);
  std::memset(key + 3, 0, TextKeyWordSize);
  std::memcpy(key + 3, text.data(), std::min<std::size_t>(text.size(), TextKeyWordSize));
  FlipIntegerBits(recordId, key + 3 + TextKeyWordSize);
}

}  // namespace kestrova
