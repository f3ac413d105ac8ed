/*
 * Checks and stores what a dataset's field definitions say. The plain setters write their member
 * and then call the collection's Changed, while renaming and copying go through the collection,
 * which holds the other names. TFieldDefs::Add tests name and size before it appends.
 */
#include "platform/data/field_def.h"

#include <string>


bool ValidFieldSize(TFieldType dataType, int size) {
  if (size < 0) return false;
  switch (dataType) {
    case ftBytes:
    case ftVarBytes:
      return size >= 1;
    case ftBCD:
      return size <= 32;
    case ftFMTBcd:
      return size <= 64;
    case ftGuid:
      return size == 38;
    case ftUnknown:
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
      return true;
    // Types such as ftInteger or ftBoolean land here and take no size: ftInteger with 4 is
    // refused, with 0 accepted.
    default:
      return size == 0;
  }
}

void TFieldDef::SetName(const std::string& name) { FCollection->RenameDef(*this, name, "field"); }

void TFieldDef::SetFieldNo(int fieldNo) {
  FFieldNo = fieldNo;
  FCollection->Changed();
}

void TFieldDef::SetDataType(TFieldType dataType) {
  FDataType = dataType;
  FCollection->Changed();
}

void TFieldDef::SetSize(int size) {
  FSize = size;
  FCollection->Changed();
}

void TFieldDef::SetPrecision(int precision) {
  FPrecision = precision;
  FCollection->Changed();
}

void TFieldDef::SetRequired(bool required) {
  if (required) {
    FAttributes.Include(faRequired);
  } else {
    FAttributes.Exclude(faRequired);
  }
  FCollection->Changed();
}

void TFieldDef::SetInternalCalcField(bool value) {
  FInternalCalcField = value;
  FCollection->Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
  FAttributes = attributes;
  FCollection->Changed();
}

void TFieldDef::Assign(const TFieldDef& source) {
  FCollection->AssignDef(*this, source, "field", [&] {
    // Direct writes, since the setters would call Changed once per member.
    FDataType = source.FDataType;
    FSize = source.FSize;
    FPrecision = source.FPrecision;
    FAttributes = source.FAttributes;
    FInternalCalcField = source.FInternalCalcField;
  });
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  if (name.empty()) DefError("Field name missing");
  if (IndexOf(name) >= 0) DefError("Duplicate field name '" + name + "'");
  if (!ValidFieldSize(dataType, size)) DefError("Invalid field size");
  // The checks above come first, so a refused definition is never appended.
  BeginUpdate();
  TFieldDef& def = AddFieldDef();
  // Filled directly, because SetName and the setters would notify at each step. FFieldNo stays 0,
  // so FieldNo answers Index + 1: the third definition reads as number 3.
  def.FName = name;
  def.FDataType = dataType;
  def.FSize = size;
  if (required) def.FAttributes.Include(faRequired);
  EndUpdate();
  return def;
}

void TFieldDefs::Update() {
  UpdateDefs(&TDefsOwner::InitFieldDefs);
}

