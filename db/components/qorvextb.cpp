/*
 * Translates between the engine's numeric data types and the platform's field types, and holds
 * small helpers that raise messages, check field sizes and recognise path names. From engine to
 * platform, FieldTypeOfDefinition looks the type up in a table and then refines it by subtype; the
 * opposite direction is a pair of tables indexed by field type. The tables are constant and the
 * functions keep no state between calls.
 */
#include "db/components/qorvextb.h"

#include "db/engine/field_definition.h"
#include "platform/base/exceptions.h"

// Replaces the first "%s" only and does not scan the inserted name, so a name that itself holds
// "%s" stays as given. A message without the marker comes back unchanged.
std::string FormatMessage(std::string_view message, std::string_view name) {
  std::string text(message);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

void DatabaseErrorFmt(std::string_view message, std::string_view name, TComponent* component) {
  DatabaseError(FormatMessage(message, name), component);
}

const std::array<TFieldType, 24> DataTypeMap = {
    ftUnknown, ftString,  ftDate,     ftBlob,    ftBoolean, ftSmallint, ftInteger,  ftFloat,
    ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,   ftInteger,  ftUnknown,  ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,    ftArray,    ftReference, ftDataSet};

const std::array<TFieldType, 15> BlobTypeMap = {ftMemo, ftBlob, ftFmtMemo, ftBlob, ftGraphic,
                                                ftBlob, ftTypedBinary, ftBlob, ftBlob, ftBlob,
                                                ftBlob, ftMemo, ftBlob, ftBlob, ftBlob};

// Entries are positional, so each must stand at its field type's ordinal. Field types may share a
// number: ftFloat and ftCurrency are both 7, and FldSubTypeMap tells them apart with sbMoney.
const std::array<uint8_t, FieldTypeCount> FldTypeMap = {
    0,  // ftUnknown
    1,  // ftString
    5,  // ftSmallint
    6,  // ftInteger
    12, // ftWord
    4,  // ftBoolean
    7,  // ftFloat
    7,  // ftCurrency
    8,  // ftBCD
    2,  // ftDate
    10, // ftTime
    11, // ftDateTime
    9,  // ftBytes
    15, // ftVarBytes
    6,  // ftAutoInc
    3,  // ftBlob
    3,  // ftMemo
    3,  // ftGraphic
    3,  // ftFmtMemo
    3,  // ftParadoxOle
    3,  // ftDBaseOle
    3,  // ftTypedBinary
    17, // ftCursor
    1,  // ftFixedChar
    1,  // ftWideString
    18, // ftLargeint
    20, // ftADT
    21, // ftArray
    22, // ftReference
    23, // ftDataSet
    3,  // ftOraBlob
    3,  // ftOraClob
    0,  // ftVariant
    0,  // ftInterface
    0,  // ftIDispatch
    1,  // ftGuid
    0,  // ftTimeStamp
    0,  // ftFMTBcd
};

// Starts as all zeros, so a field type not assigned below has subtype 0.
const std::array<uint16_t, FieldTypeCount> FldSubTypeMap = [] {
  std::array<uint16_t, FieldTypeCount> map{};
  map[ftCurrency] = sbMoney;
  map[ftAutoInc] = sbAutoInc;
  map[ftMemo] = sbMemo;
  map[ftGraphic] = sbGraphic;
  map[ftFmtMemo] = sbFormattedMemo;
  map[ftTypedBinary] = sbTypedBinary;
  map[ftFixedChar] = sbFixedChar;
  map[ftWideString] = sbWideString;
  return map;
}();

bool ValidRestructureFieldSize(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
      return size >= 1 && size <= 250;
    case ftBCD:
      return size >= 0 && size <= 32;
    default:
      return size == 0;
  }
}

void CheckRestructureFieldSize(TFieldType type, int size) {
  if (!ValidRestructureFieldSize(type, size)) DatabaseError("Invalid field size");
}

TFieldType FieldTypeOfDefinition(const TFieldDefinition& definition, int& size) {
  const uint8_t type = definition.DataType;
  // The bound check turns a type number past the table, such as 24, into ftUnknown instead of
  // reading beyond its end.
  TFieldType fieldType = type < DataTypeMap.size() ? DataTypeMap[type] : ftUnknown;
  size = 0;
  switch (type) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
      size = definition.Size;
      if (type == dtString && definition.SubType == sbFixedChar) fieldType = ftFixedChar;
      break;
    case dtBlob:
      // The lower bound keeps the subtraction below from going negative; a subtype outside the
      // range keeps the type DataTypeMap gave.
      if (definition.SubType >= FirstBlobSubType && definition.SubType <= 28) {
        fieldType = BlobTypeMap[definition.SubType - FirstBlobSubType];
      }
      break;
    case dtInteger:
      if (definition.SubType == sbAutoInc) fieldType = ftAutoInc;
      break;
    case dtFloat:
      if (definition.SubType == sbMoney) fieldType = ftCurrency;
      break;
    case dtBCD:
      size = definition.Decimals;
      break;
    default:
      break;
  }
  return fieldType;
}

bool IsPathDatabaseName(std::string_view name) {
  // An empty name needs its own test, because the character search finds nothing in it.
  return name.empty() || name.find_first_of(":/\\") != std::string_view::npos;
}
