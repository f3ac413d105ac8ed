// TFieldDefinition, the 768-byte description of one field as the data file stores it and as the
// engine hands it to cursors, the SQL engine and the dataset components, with the width rule
// that derives a field's record width. Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/engine/packed_fields.h"
#include "db/support/qorvexcn.h"

// The case a string field's values take when they are stored; one byte.
enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };

// All integers are little-endian, as the file holds them. Flags are bytes (0 or 1 when written
// by the engine; any other value may come from a damaged file and counts as set).
struct TFieldDefinition {
  kestrova::TUnaligned<uint16_t> FieldNo;  // 1-based, unique within the table
  kestrova::TPackedString<30> Name;
  kestrova::TPackedString<50> Description;
  TDataType DataType = dtUnknown;
  TDataSubType SubType = sbNone;
  uint8_t Size = 0;      // declared length of strings and bytes, else 0
  uint8_t Decimals = 0;  // declared scale of BCD values, else 0
  uint8_t PhysicalSize = 0;
  uint8_t PhysicalDecimals = 0;
  kestrova::TUnaligned<uint16_t> Offset;  // of the null-indicator byte in the record; the value follows it
  uint8_t Required = 0;
  uint8_t CharCase = fcNoChange;  // a TFieldCharCase
  kestrova::TPackedString<50> MinValue;
  kestrova::TPackedString<50> MaxValue;
  kestrova::TPackedString<50> DefaultValue;
  uint8_t Calculated = 0;
  // A calculated field's expression tree as a handle into the table of trees its owner keeps
  // (0 = none). Meaningless in a file.
  kestrova::TUnaligned<uint32_t> Expression;
  uint8_t Hidden = 0;
  uint8_t Descending = 0;  // of a sort field
  kestrova::TPackedString<100> OriginName;
  kestrova::TUnaligned<uint16_t> OriginFieldNo;
  kestrova::TUnaligned<uint16_t> Position;  // 1-based place in the table, filled in by the lookups
  kestrova::TPackedString<100> OriginDatabase;
  uint8_t Reserved[308] = {};
};

static_assert(sizeof(TFieldDefinition) == 768, "the field definition is a file record");
static_assert(alignof(TFieldDefinition) == 1);
static_assert(offsetof(TFieldDefinition, DataType) == 84);
static_assert(offsetof(TFieldDefinition, Offset) == 90);
static_assert(offsetof(TFieldDefinition, MinValue) == 94);
static_assert(offsetof(TFieldDefinition, Calculated) == 247);
static_assert(offsetof(TFieldDefinition, OriginName) == 254);
static_assert(offsetof(TFieldDefinition, Position) == 357);
static_assert(offsetof(TFieldDefinition, OriginDatabase) == 359);
static_assert(offsetof(TFieldDefinition, Reserved) == 460);

// Sets PhysicalSize from DataType and Size by the width rule: a string its length plus the
// terminating zero, fixed-width types their width, bytes and every unknown code their Size.
void UpdateFieldSize(TFieldDefinition& definition);
// Sets PhysicalDecimals to Decimals.
void UpdateFieldDecimals(TFieldDefinition& definition);

namespace kestrova {

// The auto-increment field: its value is the record ID and it has no place of its own.
inline bool IsAutoIncField(const TFieldDefinition& definition) {
  return definition.DataType == dtInteger && definition.SubType == sbAutoInc;
}

// Whether the field takes a null-indicator byte and PhysicalSize bytes of the stored record.
inline bool IsStoredField(const TFieldDefinition& definition) {
  return !IsAutoIncField(definition) && definition.Calculated == 0;
}

}  // namespace kestrova
