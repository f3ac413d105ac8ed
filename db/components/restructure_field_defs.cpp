/*
 * Keeps the ordered, owned list of fields that a table is to be restructured to. Add and Insert
 * check the name, build the item, whose constructor checks the size, and hand it to Place, which
 * checks the position and stores it; fields read from the engine reach Place without the name
 * check. Each completed change marks the list as current, and the table's reader returns early
 * while that mark is set, so the caller's edits are not overwritten by a later Update.
 */
#include "db/components/restructure_field_defs.h"

#include <string>
#include <utility>

#include "db/components/qorvex_table.h"
#include "db/components/qorvextb.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

constexpr char SFieldNameMissing[] = "Field name missing";
constexpr char SDuplicateFieldName[] = "Duplicate field name '%s'";

[[noreturn]] void ListIndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

TRestructureFieldDef::TRestructureFieldDef(TRestructureFieldDefs* owner, const std::string& name,
                                           TFieldType dataType, int size, bool required,
                                           const std::string& defaultValue, const std::string& minValue,
                                           const std::string& maxValue, const std::string& description,
                                           TFieldCharCase charCase, int32_t fieldNo)
    : FOwner(owner),
      FName(name),
      FDataType(dataType),
      FRequired(required),
      FSize(size),
      FFieldNo(fieldNo),
      FDefaultValue(defaultValue),
      FMinValue(minValue),
      FMaxValue(maxValue),
      FDescription(description),
      FCharCase(charCase) {
  // Raising here destroys the half-built item before it can reach Place, so a bad size leaves the
  // list unchanged.
  CheckRestructureFieldSize(dataType, size);
}

// The table is a plain pointer that the list does not own; with a null one, Update does nothing.
TRestructureFieldDefs::TRestructureFieldDefs(TQORVEXTable* table) : FTable(table) {}

TRestructureFieldDefs::~TRestructureFieldDefs() = default;

// Names are compared through IndexOf, so with "Total" in the list, "TOTAL" is refused as a
// duplicate.
void TRestructureFieldDefs::CheckNewName(const std::string& name) const {
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, name);
}

TRestructureFieldDef& TRestructureFieldDefs::Place(std::unique_ptr<TRestructureFieldDef> item, int index) {
  // An index equal to Count() is allowed and appends. The check precedes the insertion, so a bad
  // index leaves the list as it was and the item is freed with its pointer.
  if (index < 0 || index > Count()) ListIndexError(index);
  // The reference is taken before the pointer is moved away. The item itself stays where it is on
  // the heap, so the reference survives later growth of the vector and ends only when the item is
  // removed.
  TRestructureFieldDef& placed = *item;
  FItems.insert(FItems.begin() + index, std::move(item));
  Edited();
  return placed;
}

TRestructureFieldDef& TRestructureFieldDefs::Add(const std::string& name, TFieldType dataType, int size,
                                                 bool required, const std::string& defaultValue,
                                                 const std::string& minValue, const std::string& maxValue,
                                                 const std::string& description, TFieldCharCase charCase,
                                                 int32_t fieldNo) {
  return Insert(Count(), name, dataType, size, required, defaultValue, minValue, maxValue, description,
                charCase, fieldNo);
}

TRestructureFieldDef& TRestructureFieldDefs::Add(int32_t fieldNo, const std::string& name,
                                                 TFieldType dataType, int size, bool required,
                                                 const std::string& defaultValue, const std::string& minValue,
                                                 const std::string& maxValue, const std::string& description,
                                                 TFieldCharCase charCase) {
  return Add(name, dataType, size, required, defaultValue, minValue, maxValue, description, charCase,
             fieldNo);
}

TRestructureFieldDef& TRestructureFieldDefs::Insert(int index, const std::string& name, TFieldType dataType,
                                                    int size, bool required, const std::string& defaultValue,
                                                    const std::string& minValue, const std::string& maxValue,
                                                    const std::string& description, TFieldCharCase charCase,
                                                    int32_t fieldNo) {
  // The name is checked first, then the size while the item is built, and the index last, inside
  // Place; with several bad arguments, the first of these decides which error is raised.
  CheckNewName(name);
  return Place(std::make_unique<TRestructureFieldDef>(this, name, dataType, size, required, defaultValue,
                                                      minValue, maxValue, description, charCase, fieldNo),
               index);
}

TRestructureFieldDef& TRestructureFieldDefs::Insert(int index, int32_t fieldNo, const std::string& name,
                                                    TFieldType dataType, int size, bool required,
                                                    const std::string& defaultValue,
                                                    const std::string& minValue, const std::string& maxValue,
                                                    const std::string& description, TFieldCharCase charCase) {
  return Insert(index, name, dataType, size, required, defaultValue, minValue, maxValue, description,
                charCase, fieldNo);
}

void TRestructureFieldDefs::Delete(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  FItems.erase(FItems.begin() + index);
  Edited();
}

// Here newIndex is the item's final position, counted after its removal. With A, B, C, D, Move(0,
// 2) first leaves B, C, D and then inserts at 2, giving B, C, A, D.
void TRestructureFieldDefs::Move(int curIndex, int newIndex) {
  if (curIndex < 0 || curIndex >= Count()) ListIndexError(curIndex);
  // Both indexes are checked before anything changes. Count() itself is refused as a target, since
  // the list is one item shorter when the insertion happens.
  if (newIndex < 0 || newIndex >= Count()) ListIndexError(newIndex);
  std::unique_ptr<TRestructureFieldDef> item = std::move(FItems[static_cast<std::size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Edited();
}

void TRestructureFieldDefs::Assign(const TRestructureFieldDefs& source) {
  // Clearing first would empty the source too when it is this list.
  if (&source == this) return;
  // Clear also marks this list as current, so assigning an empty source leaves a current, empty
  // list rather than one that Update would refill.
  Clear();
  for (const auto& item : source.FItems) {
    // Going through Add builds new items that name this list as their owner, and repeats the name
    // and size checks.
    Add(item->FName, item->FDataType, item->FSize, item->FRequired, item->FDefaultValue, item->FMinValue,
        item->FMaxValue, item->FDescription, item->FCharCase, item->FFieldNo);
  }
}

void TRestructureFieldDefs::Clear() {
  while (!FItems.empty()) FItems.pop_back();
  // An emptied list counts as an edit too. The table's reader, which calls Clear before reading,
  // therefore has to reset the mark itself when the read fails.
  Edited();
}

void TRestructureFieldDefs::Update() {
  // Reading is left to the table, which returns at once if the list is current and otherwise
  // replaces its contents.
  if (FTable != nullptr) FTable->UpdateRestructureFieldDefs();
}

void TRestructureFieldDefs::AddFieldDefinition(const TFieldDefinition& definition, bool required,
                                               const std::string& defaultValue, const std::string& minValue,
                                               const std::string& maxValue, const std::string& description,
                                               uint8_t charCase, uint16_t fieldNo) {
  int size = 0;
  const TFieldType type = FieldTypeOfDefinition(definition, size);
  // Skipped fields leave no gap, so an item's index can differ from the field's position in the
  // table; the field number is what identifies it.
  if (type == ftUnknown) return;
  // Calls Place directly, which bypasses CheckNewName, but the constructor still checks the size
  // and can raise.
  Place(std::make_unique<TRestructureFieldDef>(this, definition.Name.Get(), type, size, required,
                                               defaultValue, minValue, maxValue, description,
                                               static_cast<TFieldCharCase>(charCase), fieldNo),
        Count());
}

TRestructureFieldDef& TRestructureFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  // DatabaseErrorFmt does not return, so the index below cannot be negative.
  if (index < 0) DatabaseErrorFmt(SFieldNotFound, name);
  return *FItems[static_cast<std::size_t>(index)];
}

TRestructureFieldDef& TRestructureFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return *FItems[static_cast<std::size_t>(index)];
}

// Searches from the front, so if engine definitions brought in two names that differ only in case,
// the earlier one is found.
int TRestructureFieldDefs::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i]->FName, name)) return static_cast<int>(i);
  }
  return -1;
}
