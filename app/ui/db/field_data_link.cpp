/*
 * Resolves a field name to a field of the open dataset and passes the dataset's events on to the
 * control's callbacks. FModified marks a value the control has yet to write; showing the field
 * again clears it, and UpdateData writes only while it is set.
 */
#include "app/ui/db/field_data_link.h"

#include "platform/data/data_set.h"
#include "platform/data/field.h"

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (FFieldName == name) return;
  FFieldName = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return Active() && !ReadOnly() && FField != nullptr && FField->CanModify();
}

bool TFieldDataLink::EditField() {
  if (!CanModify()) return false;
  return Edit();
}

void TFieldDataLink::Reset() {
  FModified = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // Null stands for the whole record. A change to another field is ignored, so a pending value
  // survives it.
  if (field != nullptr && field != FField) return;
  FModified = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  // Cleared only after the write succeeds, so a refused value is offered again at the next post.
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  FModified = false;
}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  if (Active() && !FFieldName.empty()) field = DataSet()->FindField(FFieldName);
  // Set before OnDataChange runs, because the callback reads Field(), which may now be null.
  FField = field;
  FModified = false;
  if (OnDataChange) OnDataChange();
}
