// TIndexDefinition, the 120-byte description of one index: one of the 33 slots of the index
// file header, and what the engine hands to cursors, the SQL engine and the dataset components.
// Also the fixed slots and key limits that every index obeys. Plain values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "db/engine/packed_fields.h"

namespace kestrova {

inline constexpr int32_t MaxKeyFields = 16;
// Bytes of the key fields of one index, and of a whole key with the record ID of a non-unique
// index.
inline constexpr int32_t MaxKeyFieldsSize = 522;
inline constexpr int32_t MaxKeySize = 526;

inline constexpr int32_t IndexSlotCount = 33;
inline constexpr int32_t PrimaryIndexSlot = 0;
inline constexpr int32_t MaxSecondaryIndexSlot = 30;
// The index of every record slot by status and record ID, and the full-text index.
inline constexpr int32_t DeletedIndexSlot = 31;
inline constexpr int32_t TextIndexSlot = 32;
inline constexpr char DeletedIndexName[] = "Sys Deleted";
inline constexpr char TextIndexName[] = "Sys Text";
inline constexpr int32_t DeletedKeySize = 5;
inline constexpr int32_t TextKeySize = 68;
inline constexpr uint8_t DeletedIndexCompression = 0;
inline constexpr uint8_t TextIndexCompression = 3;
// Characters of one word in a full-text key.
inline constexpr int32_t TextKeyWordSize = 61;

}  // namespace kestrova

// The key fields of an index: 16 field numbers in key order, unused entries 0.
using TKeyFields = std::array<kestrova::TUnaligned<uint16_t>, kestrova::MaxKeyFields>;

// One byte per key field, 1 = that field descending.
using TDescendingKeyFields = std::array<uint8_t, kestrova::MaxKeyFields>;

struct TIndexDefinition {
  kestrova::TPackedString<30> Name;  // empty for the primary index
  kestrova::TUnaligned<uint16_t> KeySize;
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Unique = 0;
  uint8_t Compression = 0;  // 0 none, 1 leading bytes, 2 trailing bytes, 3 both
  uint8_t KeyFieldCount = 0;
  TDescendingKeyFields DescendingFields = {};
  TKeyFields KeyFields;
  kestrova::TUnaligned<int32_t> RootPage;
  kestrova::TUnaligned<int32_t> NextFreePage;
  uint8_t WorkFlag = 0;    // in memory while a table is restructured; stored as 0
  uint8_t RepairFlag = 0;  // in memory while a header is repaired; stored as 0
  kestrova::TUnaligned<int32_t> DataRootPage;
  uint8_t IndexFlag = 0;
  uint8_t Temporary = 0;
  uint8_t Reserved[18] = {};
};

static_assert(sizeof(TKeyFields) == 32);
static_assert(sizeof(TIndexDefinition) == 120, "the index definition is a file record");
static_assert(alignof(TIndexDefinition) == 1);
static_assert(offsetof(TIndexDefinition, KeySize) == 31);
static_assert(offsetof(TIndexDefinition, KeyFieldCount) == 37);
static_assert(offsetof(TIndexDefinition, KeyFields) == 54);
static_assert(offsetof(TIndexDefinition, RootPage) == 86);
static_assert(offsetof(TIndexDefinition, DataRootPage) == 96);
static_assert(offsetof(TIndexDefinition, Temporary) == 101);
