/*
 * Keeps the list dataset's rows as key and text pairs and treats the key, not the combo's index,
 * as the choice. Changes of the list mark the pairs stale; a queued call or the next method that
 * needs them reads them again. Picks from the open list, steps on the closed one and ChooseEntry
 * meet in Choose, which moves the list dataset, writes the bound field and emits OnChange.
 * OnDropDown is emitted before it and OnCloseUp after it.
 */
#include "app/ui/db/db_lookup_combo_box.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTimer>

#include "app/ui/db/data_set_scan.h"
#include "app/ui/db/field_data_link.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "platform/data/data_link.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"

using kestrova::AnsiToQString;

// Follows the list dataset: any change of its rows makes the list stale; scrolls do not.
class TDBLookupComboBox::TListLink : public TDataLink {
 public:
  explicit TListLink(TDBLookupComboBox& combo) : FCombo(combo) {}

 protected:
  void ActiveChanged() override { FCombo.ListChanged(); }
  // Reading the list and moving it to the chosen row raise this event too; without the check each
  // read would make the list stale again.
  void DataSetChanged() override {
    if (!kestrova::DataSetScanRunning() && !kestrova::DataSetMoveRunning()) FCombo.ListChanged();
  }
  void DataSetScrolled(int) override {}
  void LayoutChanged() override { FCombo.ListChanged(); }

 private:
  TDBLookupComboBox& FCombo;
};

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent)
    : QComboBox(parent),
      FListLink(std::make_unique<TListLink>(*this)),
      FKeyValue(Null()) {
  setEditable(false);
  setInsertPolicy(QComboBox::NoInsert);
  FDataLink->OnDataChange = [this] { ShowField(); };
  FDataLink->OnUpdateData = [this] {
    if (TField* field = FDataLink->Field()) field->SetValue(FKeyValue);
  };
  // Qt emits activated for the user's actions only, so the setCurrentIndex calls in this class do
  // not come back as choices.
  connect(this, qOverload<int>(&QComboBox::activated), this, &TDBLookupComboBox::Activated);
}

TDBLookupComboBox::~TDBLookupComboBox() = default;

TDataSource* TDBLookupComboBox::ListSource() const { return FListLink->DataSource(); }

void TDBLookupComboBox::SetListSource(TDataSource* listSource) {
  FListLink->SetDataSource(listSource);
  ListChanged();
}

void TDBLookupComboBox::SetKeyField(const std::string& fieldName) {
  FKeyField = fieldName;
  ListChanged();
}

void TDBLookupComboBox::SetListField(const std::string& fieldName) {
  FListField = fieldName;
  ListChanged();
}

void TDBLookupComboBox::SetEmptyText(const std::string& text) {
  FEmptyText = text;
  setPlaceholderText(AnsiToQString(text));
}

void TDBLookupComboBox::SetReadOnly(bool value) { FReadOnly = value; }

// An empty variant is stored as Null. A key missing from the list is kept although nothing is
// shown for it, and its entry appears once a later read brings it.
void TDBLookupComboBox::SetKeyValue(const Variant& key) {
  FKeyValue = VarIsNull(key) || VarIsEmpty(key) ? Null() : key;
  ReloadIfStale();
  ShowKey();
}

std::string TDBLookupComboBox::Text() {
  ReloadIfStale();
  const int index = IndexOfKey(FKeyValue);
  return index >= 0 ? FEntries[static_cast<std::size_t>(index)].Text : FEmptyText;
}

int TDBLookupComboBox::EntryCount() {
  ReloadIfStale();
  return static_cast<int>(FEntries.size());
}

std::string TDBLookupComboBox::EntryText(int index) {
  ReloadIfStale();
  if (index < 0 || index >= static_cast<int>(FEntries.size())) return {};
  return FEntries[static_cast<std::size_t>(index)].Text;
}

Variant TDBLookupComboBox::EntryKey(int index) {
  ReloadIfStale();
  if (index < 0 || index >= static_cast<int>(FEntries.size())) return Null();
  return FEntries[static_cast<std::size_t>(index)].Key;
}

// The handler runs inside the emit, so its RefuseDropDown is known on return. Clearing the flag
// first limits a refusal to one attempt.
bool TDBLookupComboBox::DropDown() {
  FDropDownRefused = false;
  emit OnDropDown();
  return !FDropDownRefused;
}

void TDBLookupComboBox::ChooseEntry(int index) {
  if (!DropDown()) return;
  ReloadIfStale();
  if (index >= 0 && index < static_cast<int>(FEntries.size()) && !FReadOnly) {
    {
      const QSignalBlocker blocker(this);
      setCurrentIndex(index);
    }
    Choose(index);
  }
  emit OnCloseUp();
}

// The result tells whether the text was found: it is true even when the drop-down handler refuses
// or the box is read-only.
bool TDBLookupComboBox::ChooseText(const std::string& text) {
  ReloadIfStale();
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    if (FEntries[i].Text == text) {
      ChooseEntry(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void TDBLookupComboBox::showPopup() {
  if (FReadOnly) return;
  bool agreed = false;
  const bool ready = kestrova::RunGuarded([this, &agreed] {
    agreed = DropDown();
    if (agreed) ReloadIfStale();
  });
  if (!ready || !agreed) return;
  // Lets hidePopup tell a real closing from a call while no list is open, which must not announce
  // a close-up.
  FShowing = true;
  QComboBox::showPopup();
}

void TDBLookupComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (!FShowing) return;
  FShowing = false;
  // Qt closes the list before it reports the chosen entry; the close-up is told after the
  // choice (or, when nothing was chosen, once control returns to the event loop).
  FPendingCloseUp = true;
  QTimer::singleShot(0, this, [this] { FinishCloseUp(); });
}

// Reached from both Activated and the timer; whichever comes first clears the flag, so OnCloseUp
// is emitted once per closing.
void TDBLookupComboBox::FinishCloseUp() {
  if (!FPendingCloseUp) return;
  FPendingCloseUp = false;
  emit OnCloseUp();
}

void TDBLookupComboBox::keyPressEvent(QKeyEvent* event) {
  if (FReadOnly) {
    event->ignore();
    return;
  }
  // A key may step to another entry, so the entries must be current before Qt handles it.
  kestrova::RunGuarded([this] { ReloadIfStale(); });
  QComboBox::keyPressEvent(event);
}

// Setting ListSource, KeyField and ListField in turn queues a single read, which by then sees the
// three values together.
void TDBLookupComboBox::ListChanged() {
  FStale = true;
  if (FReloadQueued) return;
  FReloadQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FReloadQueued = false;
        kestrova::RunGuarded([this] { ReloadIfStale(); });
      },
      Qt::QueuedConnection);
}

void TDBLookupComboBox::ReloadIfStale() {
  if (FStale) Reload();
}

void TDBLookupComboBox::Reload() {
  TDataSet* dataSet = FListLink->Active() ? FListLink->DataSet() : nullptr;
  // A row being edited would be posted by reading the list: read once the dataset browses again.
  if (dataSet != nullptr && dataSet->State() != dsBrowse) return;
  // Filled aside, so that an exception while reading keeps the old entries and leaves the list
  // stale for another try.
  std::vector<TEntry> entries;
  if (dataSet != nullptr && !FKeyField.empty()) {
    TField& keyField = dataSet->FieldByName(FKeyField);
    TField& listField = FListField.empty() ? keyField : dataSet->FieldByName(FListField);
    kestrova::ScanDataSet(*dataSet, [&] { entries.push_back({keyField.Value(), listField.DisplayText()}); });
  }
  FEntries = std::move(entries);
  FStale = false;
  // Clearing and filling move the combo's current index, possibly to the first entry. The blocker
  // hides this from listeners, and ShowKey puts the choice back.
  const QSignalBlocker blocker(this);
  clear();
  for (const TEntry& entry : FEntries) addItem(AnsiToQString(entry.Text));
  ShowKey();
}

// A pending close-up means hidePopup has just run, so the entry came from the open list; otherwise
// it was stepped to on the closed one.
void TDBLookupComboBox::Activated(int index) {
  if (!FPendingCloseUp) {
    StepTo(index);
    return;
  }
  // Picked from the open list: its drop-down was told when it opened.
  kestrova::RunGuarded([&] { Choose(index); });
  FinishCloseUp();
}

void TDBLookupComboBox::StepTo(int index) {
  // Qt already shows the entry stepped to; the one chosen before stays until the drop-down
  // handler agrees (it may ask about the current choice first, and the user may cancel).
  if (index < 0 || index >= static_cast<int>(FEntries.size())) return;
  // Copied because the handler may cause a reload that replaces FEntries, after which the same
  // index could name another row.
  const Variant key = FEntries[static_cast<std::size_t>(index)].Key;
  ShowKey();
  if (FReadOnly) return;
  bool agreed = false;
  if (!kestrova::RunGuarded([this, &agreed] { agreed = DropDown(); }) || !agreed) return;
  // The handler may have read the list again: the entry is found by its key.
  kestrova::RunGuarded([this, &key] {
    ReloadIfStale();
    // If the entry has gone, IndexOfKey gives -1 and Choose does nothing; OnCloseUp still follows
    // the agreed drop-down.
    Choose(IndexOfKey(key));
  });
  emit OnCloseUp();
}

// OnChange comes last, so its handler finds the key set, the list dataset moved and the field
// already dealt with.
void TDBLookupComboBox::Choose(int index) {
  if (index < 0 || index >= static_cast<int>(FEntries.size())) return;
  FKeyValue = FEntries[static_cast<std::size_t>(index)].Key;
  ShowKey();
  TDataSet* list = FListLink->Active() ? FListLink->DataSet() : nullptr;
  if (list != nullptr) {
    const Variant key = FKeyValue;
    kestrova::MoveQuietly([&] { list->Locate(FKeyField, key, {}); });
  }
  if (FDataLink->DataSource() != nullptr) {
    const Variant key = FKeyValue;
    if (StartEditing()) {
      // Starting the edit shows the field again, which resets FKeyValue to the field's old key.
      // Going from key 5 to 7, it is back at 5 here and must become 7 before the write.
      FKeyValue = key;
      WriteNow();
    } else {
      // The edit was refused, so the box returns to the key the field still holds.
      ShowField();
    }
  }
  emit OnChange();
}

void TDBLookupComboBox::ShowKey() {
  const QSignalBlocker blocker(this);
  setCurrentIndex(IndexOfKey(FKeyValue));
}

void TDBLookupComboBox::ShowField() {
  if (FDataLink->DataSource() == nullptr) return;
  const TField* field = FDataLink->Field();
  SetKeyValue(field != nullptr ? field->Value() : Null());
}

// Returns -1, Qt's index for no current entry, for a null or unknown key. Entries with a null key
// never match, and of duplicate keys the first wins.
int TDBLookupComboBox::IndexOfKey(const Variant& key) const {
  if (VarIsNull(key) || VarIsEmpty(key)) return -1;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const Variant& entry = FEntries[i].Key;
    if (!VarIsNull(entry) && VarCompareValue(entry, key) == vrEqual) return static_cast<int>(i);
  }
  return -1;
}
