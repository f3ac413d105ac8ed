// TDataCursor: the lowest and highest keys of the current index and of the keys that share a
// prefix, which searches, ranges and index scans are bounded by. With a table language the
// string bytes of a key take the first or last character of the language's collation instead
// of 0x00 and 0xFF.
#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/index_keys.h"

void TDataCursor::SetBoundBytes(uint8_t* key, int32_t position, bool high) const {
  const int32_t size = std::min<int32_t>(KeySize, kestrova::MaxKeySize);
  position = std::max(position, 0);
  if (position >= size) return;
  const uint8_t plain = high ? 0xFF : 0x00;
  const uint8_t character = high ? CollationMap[255] : CollationMap[0];
  if (IndexPosition == TextIndexPosition) {
    // Field marker and number, the word, then the record ID.
    constexpr int32_t wordStart = 3;
    constexpr int32_t wordEnd = wordStart + kestrova::TextKeyWordSize;
    for (int32_t i = std::max(position, wordStart); i < std::min(wordEnd, size); ++i) key[i] = character;
    for (int32_t i = std::max(position, wordEnd); i < size; ++i) key[i] = plain;
    if (position < wordStart) std::memset(key + position, plain, static_cast<std::size_t>(wordStart - position));
    return;
  }
  if (LanguageID == 0 || IndexPosition == DeletedIndexPosition) {
    std::memset(key + position, plain, static_cast<std::size_t>(size - position));
    return;
  }
  int32_t start = 0;
  for (int32_t i = 0; i < KeyFieldCount; ++i) {
    const TFieldDefinition& field = KeyFieldDefinitions[static_cast<std::size_t>(i)];
    const int32_t end = std::min(start + 1 + GetIndexedSize(field), size);
    for (int32_t at = std::max(position, start); at < end; ++at) {
      if (at == start) {
        key[at] = high ? 1 : 0;
      } else {
        key[at] = field.DataType == dtString ? character : plain;
      }
    }
    start = end;
  }
  for (int32_t at = std::max(position, start); at < size; ++at) key[at] = plain;
}

void TDataCursor::FillAllLowBytes(uint8_t* key) const {
  SetBoundBytes(key, 0, false);
}

void TDataCursor::FillAllHighBytes(uint8_t* key) const {
  SetBoundBytes(key, 0, true);
}

void TDataCursor::SetLowBytes(uint8_t* key, int32_t position) const {
  SetBoundBytes(key, position, false);
}

void TDataCursor::SetHighBytes(uint8_t* key, int32_t position) const {
  SetBoundBytes(key, position, true);
}

int32_t TDataCursor::PrefixLength(int32_t fieldCount, int32_t partialLength) const {
  int32_t length = 0;
  const int32_t fields = std::clamp(fieldCount, 0, static_cast<int32_t>(KeyFieldCount));
  for (int32_t i = 0; i < fields; ++i)
    length += GetIndexedSize(KeyFieldDefinitions[static_cast<std::size_t>(i)]) + 1;
  if (partialLength > 0) length += partialLength + 1;
  return std::min<int32_t>(length, KeySize);
}
