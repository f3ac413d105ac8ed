// The dataset layer's field types, field kinds and field attributes. The ordinals of
// TFieldType are fixed: type maps and stream formats index tables by them. Any thread.
#pragma once

#include "platform/base/enum_set.h"

// The data type of a field or field definition, in ordinal order 0 to 37.
enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

// The number of field types; tables indexed by TFieldType have this many entries.
inline constexpr int FieldTypeCount = ftFMTBcd + 1;
static_assert(FieldTypeCount == 38);

// Where a field's value comes from.
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// Attributes of a field definition; faRequired is what a definition's Required reads and sets.
enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = kestrova::EnumSet<TFieldAttribute>;
