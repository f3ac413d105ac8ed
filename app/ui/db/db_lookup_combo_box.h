// TDBLookupComboBox: a drop-down list of the rows of a list dataset (ListSource), keyed by
// KeyField and showing ListField. Choosing an entry makes its row the list dataset's current
// row and, when DataSource and DataField are set, writes the key into that field. EmptyText is
// shown while nothing is chosen; typing finds an entry by its first letters. An entry stepped to
// on the closed list (keys, wheel, letters) is chosen as one picked from the open list: drop-down,
// choice, close-up. The list is read again, lazily, after the list dataset changes.
// User-interface thread only.
#pragma once

#include <QComboBox>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/db/data_aware_control.h"

#include "platform/data/variant.h"

class TDataSource;
class TField;
class TDataLink;

class TDBLookupComboBox : public QComboBox, public kestrova::TDataAwareControl {
  Q_OBJECT

 public:
  explicit TDBLookupComboBox(QWidget* parent = nullptr);
  ~TDBLookupComboBox() override;

  // ---- The list
  TDataSource* ListSource() const;
  void SetListSource(TDataSource* listSource);
  const std::string& KeyField() const { return FKeyField; }
  void SetKeyField(const std::string& fieldName);
  const std::string& ListField() const { return FListField; }
  void SetListField(const std::string& fieldName);
  // Shown while nothing is chosen, e.g. "(Select a player...)".
  const std::string& EmptyText() const { return FEmptyText; }
  void SetEmptyText(const std::string& text);
  // Rows shown when the list drops down.
  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int rows) { setMaxVisibleItems(rows); }

  // ---- The field the key is written into (optional)
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  // ---- The choice
  // The chosen entry's key, Null while nothing is chosen.
  const Variant& KeyValue() const { return FKeyValue; }
  // Shows the entry of that key (Null or an unknown key: nothing chosen) without moving the
  // list dataset or writing the field; a stale list is read again first.
  void SetKeyValue(const Variant& key);
  // Back to EmptyText.
  void ClearSelection() { SetKeyValue(Variant()); }
  // The chosen entry's ListField text, or EmptyText while nothing is chosen (Windows-1252). The
  // list is read again first when it is stale.
  std::string Text();
  // The entries as they stand now (the list is read again first when it is stale).
  int EntryCount();
  std::string EntryText(int index);
  Variant EntryKey(int index);

  // What a user does who opens the list, picks entry `index` and lets the list close:
  // OnDropDown, the choice (list dataset moved, field written), OnCloseUp; a drop-down handler
  // that refuses keeps the list closed and chooses nothing. For tests and
  // keyboard-free callers.
  void ChooseEntry(int index);
  // The same for the first entry showing `text`; false when there is none.
  bool ChooseText(const std::string& text);

  // Called by an OnDropDown handler: the list stays closed this time and nothing is chosen (the
  // user cancelled the handler's question, say).
  void RefuseDropDown() { FDropDownRefused = true; }

  void showPopup() override;
  void hidePopup() override;

 signals:
  // The list is about to drop down (or an entry is stepped to on the closed list); a handler may
  // refuse (RefuseDropDown) to keep it closed and the choice as it was.
  void OnDropDown();
  // The list closed, after the chosen entry (if any) took effect.
  void OnCloseUp();
  // The chosen entry changed through the user.
  void OnChange();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class TListLink;
  struct TEntry {
    Variant Key;
    std::string Text;
  };

  void ListChanged();
  void ReloadIfStale();
  void Reload();
  // Tells OnDropDown; false when its handler refused.
  bool DropDown();
  void Activated(int index);
  // An entry stepped to on the closed list (arrow and paging keys, the wheel, typed letters): the
  // drop-down, the choice and the close-up, as when the entry is picked from the open list.
  void StepTo(int index);
  void Choose(int index);
  void ShowKey();
  void ShowField() override;
  void FinishCloseUp();
  int IndexOfKey(const Variant& key) const;

  std::unique_ptr<TListLink> FListLink;
  std::string FKeyField;
  std::string FListField;
  std::string FEmptyText;
  std::vector<TEntry> FEntries;
  Variant FKeyValue;
  bool FReadOnly = false;
  bool FStale = true;
  bool FReloadQueued = false;
  bool FPendingCloseUp = false;
  bool FShowing = false;
  bool FDropDownRefused = false;
};
