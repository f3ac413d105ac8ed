/*
 * Keeps the checked radio button, FItemIndex and the bound field's text in step. The field's text
 * comes in through the link's OnDataChange to ShowField, which looks for the item with that value.
 * A click goes the other way: ButtonClicked starts an edit, sets the index and writes, and
 * OnUpdateData takes the text from Value(). The button ids in the group are the item indexes, so
 * buttons and FItems must be rebuilt together.
 */
#include "app/ui/db/db_radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ui/db/field_data_link.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/data/field.h"

TDBRadioGroup::TDBRadioGroup(QWidget* parent) : TDBRadioGroup(QString(), parent) {}

TDBRadioGroup::TDBRadioGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), FButtons(new QButtonGroup(this)) {
  FDataLink->OnDataChange = [this] { ShowField(); };
  FDataLink->OnUpdateData = [this] {
    if (TField* field = FDataLink->Field()) field->SetText(Value());
  };
  new QVBoxLayout(this);
  connect(FButtons, &QButtonGroup::idClicked, this, &TDBRadioGroup::ButtonClicked);
}

TDBRadioGroup::~TDBRadioGroup() = default;

void TDBRadioGroup::SetItems(const QStringList& items) {
  for (QAbstractButton* button : FButtons->buttons()) {
    FButtons->removeButton(button);
    delete button;
  }
  FItems = items;
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    FButtons->addButton(button, i);
    layout()->addWidget(button);
  }
  // The old index may lie past the end of the new list. A bound group finds its item again from
  // the field; an unbound one stays with none checked.
  FItemIndex = -1;
  ShowField();
}

void TDBRadioGroup::SetValues(const std::vector<std::string>& values) {
  FValues = values;
  ShowField();
}

void TDBRadioGroup::SetItemIndex(int index) {
  // An index outside the list means none: with 3 items, both 3 and -2 become -1.
  if (index < -1 || index >= FItems.size()) index = -1;
  FItemIndex = index;
  if (index >= 0) {
    FButtons->button(index)->setChecked(true);
  } else if (QAbstractButton* checked = FButtons->checkedButton()) {
    // An exclusive group keeps one button checked; none is wanted here.
    FButtons->setExclusive(false);
    checked->setChecked(false);
    FButtons->setExclusive(true);
  }
}

std::string TDBRadioGroup::Value() const { return FItemIndex >= 0 ? ValueOf(FItemIndex) : std::string(); }

QRadioButton* TDBRadioGroup::Button(int index) const { return qobject_cast<QRadioButton*>(FButtons->button(index)); }

void TDBRadioGroup::SetReadOnly(bool value) { FReadOnly = value; }

std::string TDBRadioGroup::ValueOf(int index) const {
  // With captions A, B, C and values 1, 2, item 1 yields "2" and item 2 its caption "C".
  if (index >= 0 && static_cast<std::size_t>(index) < FValues.size()) return FValues[static_cast<std::size_t>(index)];
  return kestrova::QStringToAnsi(FItems.value(index));
}

void TDBRadioGroup::ShowField() {
  if (FDataLink->DataSource() == nullptr) return;
  const TField* field = FDataLink->Field();
  int found = -1;
  if (field != nullptr && !field->IsNull()) {
    const std::string text = field->Text();
    // The first match wins when two items share a value. A null or unmatched field leaves -1,
    // which unchecks the group.
    for (int i = 0; i < FItems.size() && found < 0; ++i) {
      if (SameText(ValueOf(i), text)) found = i;
    }
  }
  SetItemIndex(found);
}

void TDBRadioGroup::ButtonClicked(int index) {
  if (index == FItemIndex) return;
  const bool changed = kestrova::RunGuarded([&] {
    if (FDataLink->DataSource() != nullptr) {
      if (FReadOnly || !StartEditing()) {
        // Qt has already checked the clicked button, so the field's item is put back first. The
        // abort then makes RunGuarded answer false, and ItemClicked is not emitted.
        ShowField();
        throw EAbort();
      }
      // Starting the edit showed the field's item again; the click's item wins.
      SetItemIndex(index);
      WriteNow();
    } else {
      SetItemIndex(index);
    }
  });
  if (changed) emit ItemClicked(index);
}
