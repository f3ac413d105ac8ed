// TrvxComparePlan: what a record comparison needs of each entry of a field list (slot offset, how
// the value is read and compared, the field's flags), worked out once from the list and the
// store's layout. Kept inside its field list, remade by the store (TrvxCommon::PlanFor) when the
// list or the layout changes; used by the thread that uses the list.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "memtable/rvxmemtable.h"
#include "platform/data/field_type.h"

class TField;

// How an entry's two values are compared. The fixed-size kinds are read in place from the
// record's slot; the others go through the field comparison with the value's bytes.
enum TrvxCompareKind : uint8_t {
  ckInt32,     // ftInteger, ftAutoInc, ftDate, ftTime
  ckInt16,     // ftSmallint
  ckUInt16,    // ftWord
  ckBoolean,   // ftBoolean: 16 bits, true after false
  ckInt64,     // ftLargeint
  ckDouble,    // ftFloat, ftCurrency, ftDateTime
  ckInline,    // any other value held in the slot (strings, BCD, time stamps, bytes)
  ckVarLength  // a value in a variable-length block
};

struct TrvxComparePlanEntry {
  // The slot's offset in the data area; -1 when it lies outside the data area, so that the
  // value always counts as null.
  int32_t Offset;
  // The bytes of an inline value behind the state byte, cut to what the data area holds.
  int32_t Size;
  TrvxCompareKind Kind;
  uint8_t Flags;  // the store's flags of the field number
  TrvxifoOptions Options;
  TFieldType DataType;
  int32_t FieldNo;
  TField* Field;
};

struct TrvxComparePlan {
  std::vector<TrvxComparePlanEntry> Entries;
  // The layout the plan was made for (TrvxCommon::LayoutStamp); 0 when the plan is stale.
  uint64_t Stamp = 0;
};

// Two fixed-size values of the kind (ckInt32 .. ckDouble), read in place: -1, 0 or 1.
inline int32_t CompareFixedInPlace(TrvxCompareKind kind, const uint8_t* key, const uint8_t* value) {
  auto compare = [&](auto a, auto b) {
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, value, sizeof b);
    return a < b ? -1 : (b < a ? 1 : 0);
  };
  switch (kind) {
    case ckInt32:
      return compare(int32_t{}, int32_t{});
    case ckInt16:
      return compare(int16_t{}, int16_t{});
    case ckUInt16:
      return compare(uint16_t{}, uint16_t{});
    case ckBoolean: {
      int16_t a;
      int16_t b;
      std::memcpy(&a, key, sizeof a);
      std::memcpy(&b, value, sizeof b);
      return (a != 0) == (b != 0) ? 0 : (a != 0 ? 1 : -1);
    }
    case ckInt64:
      return compare(int64_t{}, int64_t{});
    case ckDouble:
      return compare(double{}, double{});
    default:
      return 0;
  }
}
