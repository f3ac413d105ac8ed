// TDBEdit: a one-line edit of one field of a data source's dataset. It shows the field's text,
// starts editing the dataset when the user types, and writes the text through the field's own
// conversion when editing finishes or the dataset posts. A text field's text that the tables
// cannot hold is refused when it is written (kestrova::ETextNotKept), never stored altered.
// User-interface thread only.
#pragma once

#include <QLineEdit>
#include <string>

#include "app/ui/db/data_aware_control.h"

class TDataSource;
class TField;

class TDBEdit : public QLineEdit, public kestrova::TDataAwareControl {
  Q_OBJECT

 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  ~TDBEdit() override;

  // Read-only by choice; the edit is read-only as well while the dataset is closed or cannot be
  // edited, or the field cannot be modified.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // Writes a pending text into the field now, as leaving the edit does (for a text the tables can
  // hold). Raises the field's conversion error (for example "'x' is not a valid integer value for
  // field 'r1p'"), or ETextNotKept with the focus back in the edit.
  void UpdateRecord();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowField() override;
  void UpdateReadOnly();
  void TextEdited();
  void FinishEditing();
  bool HoldsUnkeptText() const;
  void WriteField();

  bool FReadOnly = false;
};
