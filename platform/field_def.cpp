/*
 * Maintains an ordered list of field definitions in which non-empty names are unique under
 * SameText. Edits report to the collection through Changed, and compound edits are bracketed by
 * BeginUpdate and EndUpdate so that they yield one notice. Each definition stores its own
 * position, which must match its place in the list.
 */
#include "platform/field_def.h"

#include <string>

#include "platform/exceptions.h"
#include "platform/text.h"

// Add applies this check; SetDataType and SetSize store their values without it.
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
    default:
      // Types not listed above take no size, so only 0 passes.
      return size == 0;
  }
}

void TFieldDef::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty()) {
    int other = FCollection->IndexOf(name);
    // A match at its own index is allowed, so a definition can take another spelling that SameText
    // treats as equal.
    if (other >= 0 && other != FIndex) FCollection->DefError("Duplicate field name '" + name + "'");
  }
  FName = name;
  FCollection->Changed();
}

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
  if (&source == this) return;
  FCollection->BeginUpdate();
  try {
    // The name goes first because a duplicate raises; the other properties are then still
    // unchanged.
    SetName(source.FName);
  } catch (...) {
    // Without this the update count would stay raised and later notices would be held back.
    FCollection->EndUpdate();
    throw;
  }
  FDataType = source.FDataType;
  FSize = source.FSize;
  FPrecision = source.FPrecision;
  FAttributes = source.FAttributes;
  FInternalCalcField = source.FInternalCalcField;
  FCollection->Changed();
  FCollection->EndUpdate();
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  if (name.empty()) DefError("Field name missing");
  if (IndexOf(name) >= 0) DefError("Duplicate field name '" + name + "'");
  if (!ValidFieldSize(dataType, size)) DefError("Invalid field size");
  // The checks above run before anything is added or counted. From here the notice from
  // AddFieldDef waits until the name, type and size are filled in.
  BeginUpdate();
  TFieldDef& def = AddFieldDef();
  def.FName = name;
  def.FDataType = dataType;
  def.FSize = size;
  if (required) def.FAttributes.Include(faRequired);
  EndUpdate();
  return def;
}

TFieldDef& TFieldDefs::AddFieldDef() {
  // The new index is the count before the push. Items are held by pointer, so returned references
  // survive growth of the list, until the item is deleted or cleared.
  FItems.push_back(std::make_unique<TFieldDef>(*this, Count(), TFieldDef::Key()));
  Changed();
  return *FItems.back();
}

void TFieldDefs::Delete(int index) {
  Items(index);  // bounds check
  FItems.erase(FItems.begin() + index);
  // Later items move down by one: deleting index 1 of 4 renumbers 2 and 3 to 1 and 2. SetName
  // relies on this to recognise itself.
  for (int i = index; i < Count(); ++i) FItems[i]->FIndex = i;
  Changed();
}

void TFieldDefs::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    // Each item's Assign opens and closes a nested update, so only the outermost EndUpdate sends
    // the notice.
    for (const auto& item : source.FItems) AddFieldDef().Assign(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    // The first match wins, so an empty name finds the first unnamed definition.
    if (SameText(FItems[i]->FName, name)) return i;
  }
  return -1;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  int index = IndexOf(name);
  if (index < 0) DefError("Field '" + std::string(name) + "' not found");
  return *FItems[index];
}

void TFieldDefs::Update() {
  UpdateDefs(&TDefsOwner::InitFieldDefs);
}

TFieldDef& TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *FItems[index];
}
