/*
 * Keeps an ordered list of index definitions and finds one by name, by position or by the fields
 * it covers. A definition stores its field list or its expression in one string, and ixExpression
 * in its options tells which of the two it is. Setters report to the owning collection through
 * Changed. An item's FIndex must equal its position in the list, because SetName uses it to tell
 * this item from another of the same name.
 */
#include "platform/index_def.h"

#include <string>

#include "platform/exceptions.h"
#include "platform/text.h"

void TIndexDef::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty()) {
    // IndexOf compares with SameText, so a new spelling of the current name can find this very
    // item, and the test against FIndex lets that change through. Empty names skip the search, so
    // several definitions may be unnamed.
    int other = FCollection->IndexOf(name);
    if (other >= 0 && other != FIndex) FCollection->DefError("Duplicate index name '" + name + "'");
  }
  FName = name;
  FCollection->Changed();
}

std::string TIndexDef::DisplayName() const {
  if (FName.empty() && FOptions.Contains(ixPrimary)) return "<Primary>";
  return FName;
}

std::string TIndexDef::Fields() const {
  return FOptions.Contains(ixExpression) ? std::string() : FFieldExpression;
}

void TIndexDef::SetFields(const std::string& fields) {
  FFieldExpression = fields;
  FCollection->Changed();
}

std::string TIndexDef::Expression() const {
  return FOptions.Contains(ixExpression) ? FFieldExpression : std::string();
}

void TIndexDef::SetExpression(const std::string& expression) {
  if (expression.empty()) {
    // The text is emptied below as well, so what remains is a field index whose Fields is empty.
    FOptions.Exclude(ixExpression);
  } else {
    FOptions.Include(ixExpression);
  }
  FFieldExpression = expression;
  FCollection->Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  FOptions = options;
  FCollection->Changed();
}

void TIndexDef::SetDescFields(const std::string& fields) {
  FDescFields = fields;
  FCollection->Changed();
}

void TIndexDef::SetCaseInsFields(const std::string& fields) {
  FCaseInsFields = fields;
  FCollection->Changed();
}

void TIndexDef::SetSource(const std::string& source) {
  FSource = source;
  FCollection->Changed();
}

void TIndexDef::SetGroupingLevel(int level) {
  FGroupingLevel = level;
  FCollection->Changed();
}

void TIndexDef::Assign(const TIndexDef& source) {
  if (&source == this) return;
  FCollection->BeginUpdate();
  try {
    // The name goes first because it can be refused as a duplicate, and the other members are then
    // still untouched.
    SetName(source.FName);
  } catch (...) {
    FCollection->EndUpdate();
    throw;
  }
  FFieldExpression = source.FFieldExpression;
  FOptions = source.FOptions;
  FDescFields = source.FDescFields;
  FCaseInsFields = source.FCaseInsFields;
  FSource = source.FSource;
  FGroupingLevel = source.FGroupingLevel;
  FCollection->Changed();
  FCollection->EndUpdate();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DefError("Duplicate index name '" + name + "'");
  BeginUpdate();
  TIndexDef& def = AddIndexDef();
  def.FName = name;
  def.FFieldExpression = fields;
  def.FOptions = options;
  EndUpdate();
  return def;
}

TIndexDef& TIndexDefs::AddIndexDef() {
  // Count() is read before the push, so it is the new item's position. The list holds pointers, so
  // references handed out earlier survive the vector's growth.
  FItems.push_back(std::make_unique<TIndexDef>(*this, Count(), TIndexDef::Key()));
  Changed();
  return *FItems.back();
}

void TIndexDefs::Delete(int index) {
  Items(index);  // bounds check
  FItems.erase(FItems.begin() + index);
  // Items behind the gap move down by one: deleting index 1 of four items turns indexes 2 and 3
  // into 1 and 2.
  for (int i = index; i < Count(); ++i) FItems[i]->FIndex = i;
  Changed();
}

void TIndexDefs::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : source.FItems) AddIndexDef().Assign(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(FItems[i]->FName, name)) return i;
  }
  return -1;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  int index = IndexOf(name);
  if (index < 0) DefError("Index '" + std::string(name) + "' not found");
  return *FItems[index];
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  const TIndexOptions unusable{ixDescending, ixExpression};
  // An exact key beats a longer key that merely starts with the fields, wherever it stands.
  for (bool exact : {true, false}) {
    for (const auto& item : FItems) {
      if (!(item->FOptions * unusable).Empty()) continue;
      // With caseInsensitive false, an ixCaseInsensitive index still qualifies.
      if (caseInsensitive && !item->FOptions.Contains(ixCaseInsensitive)) continue;
      std::string_view key = item->FFieldExpression;
      // The second pass wants the match to end at a field boundary: the fields A;B accept the key
      // A;B;C, where key[3] is a semicolon, but not A;BC, where it is C. The test for equal sizes
      // comes first so that key is not read past its end.
      if (exact) {
        if (SameText(fields, key)) return item.get();
      } else if (key.size() >= fields.size() && SameText(fields, key.substr(0, fields.size())) &&
                 (key.size() == fields.size() || key[fields.size()] == ';')) {
        return item.get();
      }
    }
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DefError("No index for fields '" + std::string(fields) + "'");
  return *def;
}

void TIndexDefs::Update() {
  UpdateDefs(&TDefsOwner::UpdateIndexDefs);
}

TIndexDef& TIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *FItems[index];
}
