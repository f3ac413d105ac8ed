/*
 * Keeps a dataset's fields in the order they were added and finds them by scanning that list. Add
 * refuses empty and duplicate names through CheckFieldName. The list holds plain pointers, so
 * removing or clearing drops links and deletes no field.
 */
#include "platform/data/fields.h"

#include <algorithm>

#include "platform/data/data_set.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/base/text.h"

TField& TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) throw EListError("Field index out of range (" + IntToStr(index) + ")");
  return *FList[static_cast<std::size_t>(index)];
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(FList.begin(), FList.end(), field);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

TField* TFields::FindField(std::string_view name) const {
  for (TField* field : FList) {
    if (SameText(field->FieldName(), name)) return field;
  }
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError("Field '" + std::string(name) + "' not found", FDataSet);
  return *field;
}

// The first match wins. Fields without a number share 0, so asking for 0 gives the first of them.
TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* field : FList) {
    if (field->FieldNo() == fieldNo) return field;
  }
  return nullptr;
}

void TFields::CheckFieldName(const TField* field, std::string_view name) const {
  if (name.empty()) DatabaseError("Field name missing", FDataSet);
  TField* other = FindField(name);
  // The field itself is not a clash, so one named "Id" may become "ID".
  if (other != nullptr && other != field) DatabaseError("Duplicate field name '" + std::string(name) + "'", FDataSet);
}

void TFields::Add(TField* field) {
  CheckFieldName(field, field->FieldName());
  FList.push_back(field);
}

void TFields::Remove(TField* field) {
  auto it = std::find(FList.begin(), FList.end(), field);
  if (it != FList.end()) FList.erase(it);
}

void TFields::Clear() {
  // SetDataSet(nullptr) would ask the dataset to be inactive; a dataset being cleared is
  // closing or going away, so the links are cut directly.
  std::vector<TField*> fields;
  // The list is emptied before any field is detached, so it never shows a field that has already
  // lost its dataset.
  fields.swap(FList);
  for (TField* field : fields) field->DetachFromDataSet();
}
