/*
 * Holds the properties of index definitions and finds an index by its key fields. Property setters
 * store the new value and then call Changed on the collection, while renaming and copying go
 * through helpers of the collection. A lookup by fields first has the owner refresh the
 * definitions, then scans them in their stored order.
 */
#include "platform/data/index_def.h"

#include <string>

#include "platform/base/text.h"

void TIndexDef::SetName(const std::string& name) { FCollection->RenameDef(*this, name, "index"); }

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

// The option follows the text, so an empty expression both turns ixExpression off and empties the
// shared text. Calling this with an empty string on a field index therefore wipes its key fields.
void TIndexDef::SetExpression(const std::string& expression) {
  if (expression.empty()) {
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
  // The callback copies everything except the name, which is left to AssignDef.
  FCollection->AssignDef(*this, source, "index", [&] {
    FFieldExpression = source.FFieldExpression;
    FOptions = source.FOptions;
    FDescFields = source.FDescFields;
    FCaseInsFields = source.FCaseInsFields;
    FSource = source.FSource;
    FGroupingLevel = source.FGroupingLevel;
  });
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DefError("Duplicate index name '" + name + "'");
  // The members are written directly inside one update bracket, because the setters would each
  // call Changed while the definition is still half filled.
  BeginUpdate();
  TIndexDef& def = AddIndexDef();
  def.FName = name;
  def.FFieldExpression = fields;
  def.FOptions = options;
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  const TIndexOptions unusable{ixDescending, ixExpression};
  // An exact key beats a longer key that merely starts with the fields, wherever it stands.
  for (bool exact : {true, false}) {
    for (const auto& item : FItems) {
      // The product is the intersection of the two sets, so having either option is enough to rule
      // an index out.
      if (!(item->FOptions * unusable).Empty()) continue;
      if (caseInsensitive && !item->FOptions.Contains(ixCaseInsensitive)) continue;
      std::string_view key = item->FFieldExpression;
      // For the fields "City", the first pass takes only a key equal to "City". The second also
      // takes "City;Name", because a semicolon follows the match, but not "CityCode". The size
      // tests come first so that the character after the match is read only when the key is
      // longer.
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
  // Passing false does not exclude case-insensitive indexes; it only stops requiring the option.
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DefError("No index for fields '" + std::string(fields) + "'");
  return *def;
}

void TIndexDefs::Update() {
  UpdateDefs(&TDefsOwner::UpdateIndexDefs);
}

