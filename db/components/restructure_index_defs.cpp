/*
 * Keeps an ordered, owning list of index definitions for one table and finds the one that serves a
 * given set of key fields. Adding, clearing and deleting mark the list current, while a search by
 * fields first calls Update, which hands the refresh to the table. Lookups by name or position
 * work on the items as they stand, without that refresh.
 */
#include "db/components/restructure_index_defs.h"

#include <string>

#include "db/components/qorvex_table.h"
#include "db/components/qorvextb.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

constexpr char SDuplicateIndexName[] = "Duplicate index name '%s'";
constexpr char SNoIndexForFields[] = "No index for fields '%s'";

}  // namespace

TRestructureIndexDefs::TRestructureIndexDefs(TQORVEXTable* table) : FTable(table) {}

TRestructureIndexDefs::~TRestructureIndexDefs() = default;

TRestructureIndexDef& TRestructureIndexDefs::Add(const std::string& name, const std::string& fields,
                                                 TIndexOptions options, TIndexCompression compression) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, name);
  // Each item is a separate heap object, so the reference returned stays valid when the vector
  // grows, until the item itself is removed.
  FItems.push_back(std::make_unique<TRestructureIndexDef>(this, name, fields, options, compression));
  // The caller's edits make the list current, so that no later Update reads them away.
  FUpdated = true;
  return *FItems.back();
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& source) {
  // Clearing first would empty the source too when it is this list.
  if (&source == this) return;
  // Marks this list current even when the source is empty and no Add follows.
  Clear();
  for (const auto& item : source.FItems)
    Add(item->Name(), item->Fields(), item->Options(), item->Compression());
}

void TRestructureIndexDefs::Clear() {
  while (!FItems.empty()) FItems.pop_back();
  FUpdated = true;
}

void TRestructureIndexDefs::Delete(int index) {
  // Called only for its bounds check, which throws before erase could get a bad iterator.
  Items(index);
  FItems.erase(FItems.begin() + index);
  FUpdated = true;
}

void TRestructureIndexDefs::Update() {
  if (FTable != nullptr) FTable->UpdateRestructureIndexDefs();
}

TRestructureIndexDef* TRestructureIndexDefs::GetIndexForFields(const std::string& fields,
                                                               bool caseInsensitive) {
  Update();
  const TIndexOptions unusable{ixDescending, ixExpression};
  // An exact key beats a longer key that merely starts with the fields, wherever it stands.
  for (bool exact : {true, false}) {
    for (const auto& item : FItems) {
      // The set intersection is non-empty if the index has either option, so one is enough to
      // reject it.
      if (!(item->Options() * unusable).Empty()) continue;
      if (caseInsensitive && !item->Options().Contains(ixCaseInsensitive)) continue;
      const std::string& key = item->Fields();
      // In the second pass "City" matches the key "City;Name", whose character 4 is ";", but not
      // "CityCode", where it is "C".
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

TRestructureIndexDef& TRestructureIndexDefs::FindIndexForFields(const std::string& fields) {
  // Passing false does not exclude case-insensitive indexes; it only stops requiring them.
  TRestructureIndexDef* item = GetIndexForFields(fields, false);
  if (item == nullptr) DatabaseErrorFmt(SNoIndexForFields, fields);
  return *item;
}

TRestructureIndexDef& TRestructureIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *FItems[static_cast<std::size_t>(index)];
}

// A linear search, so an empty name yields the first unnamed item.
int TRestructureIndexDefs::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}
