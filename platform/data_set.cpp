/*
 * Gives fields their route to record data, plus the state switching, change tracking and
 * default-field handling around it. The GetFieldData and SetFieldData overloads with a format flag
 * convert through DataConvert and then call the plain overloads, so a descendant can supply
 * storage there alone. State is a single member that reads and writes may switch temporarily and
 * must put back.
 */
#include "platform/data_set.h"

#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/field.h"
#include "platform/field_factory.h"
#include "platform/stream.h"

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), FFields(std::make_unique<TFields>(this)), FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // The component tree frees the owned fields after this body: they must not reach back.
  FFields->Clear();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", const_cast<TDataSet*>(this));
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", const_cast<TDataSet*>(this));
}

bool TDataSet::GetFieldData(TField*, void*) { return false; }

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  // A null buffer only asks whether a value exists, so there is nothing to convert.
  if (nativeFormat || buffer == nullptr) return GetFieldData(field, buffer);
  std::vector<unsigned char> native(static_cast<std::size_t>(field->DataSize()) + 4, 0);
  // When there is no value, DataConvert is skipped and the caller's buffer stays as it was.
  if (!GetFieldData(field, native.data())) return false;
  DataConvert(field, native.data(), buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField*, const void*) {}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  // A null buffer stands for a null value and must bypass DataConvert, which would read from it.
  if (nativeFormat || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  std::vector<unsigned char> native(static_cast<std::size_t>(field->DataSize()) + 4, 0);
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

void TDataSet::DataConvert(TField* field, const void* source, void* destination, bool) {
  std::memcpy(destination, source, static_cast<std::size_t>(field->DataSize()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseError("Field '" + field->DisplayName() + "' has no BLOB storage in this dataset", this);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // The field reads its value while FState holds the requested state. The result is taken before
  // the state goes back, and the catch block restores it when the read throws.
  TDataSetState saved = SetTempState(state);
  try {
    Variant result = field->Value();
    RestoreState(saved);
    return result;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  TDataSetState saved = SetTempState(state);
  try {
    field->SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// The saved state lives with the caller, so nested switches work as long as they are restored in
// reverse order. No event is sent.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState saved = FState;
  FState = state;
  return saved;
}

void TDataSet::RestoreState(TDataSetState state) { FState = state; }

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deFieldChange && info != 0) {
    TField* field = reinterpret_cast<TField*>(info);
    // The flag is set before Change runs, so code called from there already sees Modified() as
    // true. Other field kinds still get Change but leave the flag alone.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
    field->Change();
  }
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields->Count(); ++i) {
    TField& field = FFields->Fields(i);
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
      // Focus has to move first, because DatabaseError raises and ends the loop at this field.
      field.FocusControl();
      DatabaseError("Field '" + field.DisplayName() + "' must have a value", this);
    }
  }
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    const TFieldDef& def = FFieldDefs->Items(i);
    if (def.DataType() == ftUnknown || def.Attributes().Contains(faHiddenCol)) continue;
    CreateFieldForDef(def, *this, this, true);
  }
}

void TDataSet::DestroyFields() {
  // Counting down keeps the remaining indexes valid if freeing a field takes it out of the list.
  for (int i = FFields->Count() - 1; i >= 0; --i) {
    TField& field = FFields->Fields(i);
    if (field.DefaultField() && field.Owner() != nullptr) FreeComponent(&field);
  }
}
