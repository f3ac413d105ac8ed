// Index keys: how a field's stored value becomes the key bytes that index pages hold and that
// sort as unsigned bytes (ascending, or descending by inverted bytes in a table without a
// language), and the layouts of ordinary keys and of the two system indexes. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/engine/qorvexen.h"

class TDataCursor;

// The bytes a field's value takes inside a key, after its null-indicator byte: 8 for a BCD
// value (converted to a currency), otherwise its PhysicalSize.
int32_t GetIndexedSize(const TFieldDefinition& definition);

// Writes the field's prepared value to the GetIndexedSize bytes at key + 1, which it zero-fills
// first; key points at the field's null-indicator byte, which the caller has already written.
// source holds the value in its stored form (PhysicalSize bytes) and is only read: a
// case-insensitive string is upper-cased in the key, never in the record. With languageId 0 and
// descending, the indicator byte and the value are inverted (for a string all but its last
// byte, where a full-length string's terminator stands). Requires: the key holds
// GetIndexedSize + 1 bytes from key.
void PrepareDataForIndex(const TFieldDefinition& definition, const void* source, uint8_t* key,
                         bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId);

// A key together with the cursor whose current index it belongs to, for sorted lists of keys.
struct TKeyBuffer {
  TDataCursor* Cursor = nullptr;
  const uint8_t* Key = nullptr;
};

// Compares two whole keys (KeySize bytes) with the first buffer's cursor: -1, 0 or 1.
int32_t CompareKeyBuffers(const TKeyBuffer& a, const TKeyBuffer& b);

namespace kestrova {

// The key of an ordinary index (primary or secondary) for one record buffer of recordSize
// bytes: per key field its null indicator and prepared value, then, unless the index is unique,
// the record ID. keyFields are the definitions of the key fields in key order. A field counts
// as descending when the index itself is not Descending and its DescendingFields byte is set.
// A null field has zero value bytes (inverted when descending); the auto-increment field is
// always present, with the record ID as its value. The key length; raises 8961 when the
// definitions do not fit the record or the key. Requires: key holds MaxKeySize bytes.
int32_t MakeIndexKey(const TIndexDefinition& index, std::span<const TFieldDefinition> keyFields,
                     const uint8_t* record, int32_t recordSize, uint16_t languageId, uint16_t sortId,
                     uint8_t* key);

// One field of a key for one record buffer of recordSize bytes: its null indicator and prepared
// value (GetIndexedSize + 1 bytes at key). A null field has zero value bytes (inverted when
// descending in a table without a language); the auto-increment field is always present, with
// the record ID as its value. The bytes written; raises 8961 when the definition does not fit
// the record.
int32_t MakeKeyField(const TFieldDefinition& definition, const uint8_t* record, int32_t recordSize,
                     bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId,
                     uint8_t* key);

// Compares one key field of two keys under a language (not 0): a string by its null indicator
// and then its characters under the language, any other type by its bytes; the result is
// reversed when the field is descending. length is what is left of the keys; used receives the
// bytes the field takes of it.
int32_t CompareKeyField(const TFieldDefinition& definition, bool reversed, uint16_t languageId,
                        uint16_t sortId, const uint8_t* key1, const uint8_t* key2, int32_t length,
                        int32_t& used);

// The 5-byte key of the index of record slots: the record's status byte, then its record ID.
void MakeDeletedKey(const uint8_t* record, uint8_t* key);

// The 68-byte full-text key of one word of the field fieldNo of the record with recordId: a 1,
// the field number, the word upper-cased under the table's language, cut to 61 bytes and
// zero-padded, then the record ID.
void MakeTextKey(uint16_t fieldNo, std::string_view word, int32_t recordId, uint16_t languageId,
                 uint16_t sortId, uint8_t* key);

}  // namespace kestrova
