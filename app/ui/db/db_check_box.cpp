/*
 * Ties the tick to a field's text through two callbacks on the data link: one compares the field
 * with the checked value, the other stores the text that matches the tick. Without a data source
 * the box toggles as a plain check box.
 */
#include "app/ui/db/db_check_box.h"

#include "app/ui/db/field_data_link.h"
#include "app/ui/exception_guard.h"
#include "platform/base/text.h"
#include "platform/data/field.h"

TDBCheckBox::TDBCheckBox(QWidget* parent) : TDBCheckBox(QString(), parent) {}

TDBCheckBox::TDBCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  FDataLink->OnDataChange = [this] { ShowField(); };
  FDataLink->OnUpdateData = [this] { WriteField(); };
}

TDBCheckBox::~TDBCheckBox() = default;

// Shows the field again because the same text may now count as checked: a field holding "Y" ticks
// the box once the value changes from "True" to "Y".
void TDBCheckBox::SetValueChecked(const std::string& value) {
  FValueChecked = value;
  ShowField();
}

void TDBCheckBox::SetValueUnchecked(const std::string& value) {
  FValueUnchecked = value;
  ShowField();
}

void TDBCheckBox::SetReadOnly(bool value) { FReadOnly = value; }

void TDBCheckBox::ShowField() {
  if (FDataLink->DataSource() == nullptr) return;
  const TField* field = FDataLink->Field();
  setChecked(field != nullptr && !field->IsNull() && SameText(field->Text(), FValueChecked));
}

void TDBCheckBox::WriteField() {
  if (TField* field = FDataLink->Field()) field->SetText(isChecked() ? FValueChecked : FValueUnchecked);
}

void TDBCheckBox::nextCheckState() {
  if (FDataLink->DataSource() == nullptr) {
    QCheckBox::nextCheckState();
    return;
  }
  kestrova::RunGuarded([this] {
    if (FReadOnly || !StartEditing()) return;
    // Starting the edit shows the field's value; the click toggles from there.
    setChecked(!isChecked());
    WriteNow();
  });
}
