// TIndexHeader, the 4,096 bytes at the start of every index file: the update stamp, the page
// counter, the 33 index slots and the table's live-record count. A plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/engine/index_definition.h"
#include "db/engine/packed_fields.h"

namespace kestrova {

inline constexpr int32_t IndexHeaderSize = 4096;
inline constexpr uint8_t CurrentIndexVersion = 5;

}  // namespace kestrova

// All integers are little-endian, as the file holds them.
struct TIndexHeader {
  kestrova::TUnaligned<int32_t> LastUpdateStamp;
  uint8_t Reserved1[4] = {};
  uint8_t VersionNum = 0;
  // The number the next page appended to the file gets; the pages in use are 1 to this - 1.
  kestrova::TUnaligned<int32_t> NextNewPage;
  // Secondary indexes in slots 1 to this; slot 0 is the primary index, 31 and 32 the system ones.
  uint8_t IndexCount = 0;
  TIndexDefinition Indexes[kestrova::IndexSlotCount];
  kestrova::TUnaligned<int32_t> RecordCount;
  uint8_t NoPrimaryIndex = 0;
  uint8_t HeaderModified = 0;  // meaningful in memory only
  uint8_t Reserved2[116] = {};
};

static_assert(sizeof(TIndexHeader) == kestrova::IndexHeaderSize, "the index header is a file record");
static_assert(alignof(TIndexHeader) == 1);
static_assert(offsetof(TIndexHeader, VersionNum) == 8);
static_assert(offsetof(TIndexHeader, NextNewPage) == 9);
static_assert(offsetof(TIndexHeader, IndexCount) == 13);
static_assert(offsetof(TIndexHeader, Indexes) == 14);
static_assert(offsetof(TIndexHeader, RecordCount) == 3974);
static_assert(offsetof(TIndexHeader, NoPrimaryIndex) == 3978);
static_assert(offsetof(TIndexHeader, HeaderModified) == 3979);
