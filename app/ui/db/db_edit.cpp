#include "app/ui/db/db_edit.h"

#include <QKeyEvent>

#include "app/ui/db/field_data_link.h"
#include "app/ui/db/numeric_field.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"

using kestrova::AnsiToQString;
using kestrova::QStringToAnsi;

namespace {

bool IsText(const TField* field) {
  return field->DataType() == ftString || field->DataType() == ftFixedChar || field->DataType() == ftWideString;
}

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  FDataLink->OnDataChange = [this] { ShowField(); };
  FDataLink->OnEditingChange = [this] { UpdateReadOnly(); };
  FDataLink->OnActiveChange = [this] { UpdateReadOnly(); };
  FDataLink->OnUpdateData = [this] { WriteField(); };
  connect(this, &QLineEdit::textEdited, this, [this] { kestrova::RunGuarded([this] { TextEdited(); }); });
  connect(this, &QLineEdit::editingFinished, this, [this] { kestrova::RunGuarded([this] { UpdateRecord(); }); });
  UpdateReadOnly();
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::SetReadOnly(bool value) {
  FReadOnly = value;
  UpdateReadOnly();
}

void TDBEdit::UpdateRecord() {
  if (!FDataLink->IsModified()) return;
  FDataLink->UpdateRecord();
  if (!hasFocus()) ShowField();
}

void TDBEdit::ShowField() {
  TField* field = FDataLink->Field();
  QString shown;
  if (field != nullptr) {
    // While the user works in the edit it shows the text to edit; otherwise the text to read.
    shown = AnsiToQString(hasFocus() && FDataLink->Editing() ? field->Text() : field->DisplayText());
    // Setting the length sets the text again, which drops the selection and moves the cursor to
    // the end: a window that selected the whole text for the user to replace would lose that when
    // the edit takes the focus.
    const int length = IsText(field) && field->Size() > 0 ? field->Size() : 32767;
    if (maxLength() != length) setMaxLength(length);
    setAlignment(kestrova::IsNumericField(field) ? Qt::AlignRight : Qt::AlignLeft);
  }
  if (text() != shown) setText(shown);
  UpdateReadOnly();
}

void TDBEdit::UpdateReadOnly() {
  // Typing starts the edit, so an edit whose dataset merely browses is writable.
  const bool writable = !FReadOnly && FDataLink->CanModify() && FDataLink->DataSet()->CanModify();
  setReadOnly(!writable);
}

void TDBEdit::TextEdited() {
  const QString typed = text();
  const int cursor = cursorPosition();
  if (StartEditing()) {
    // Starting the edit shows the field again; the user's text wins.
    if (text() != typed) {
      setText(typed);
      setCursorPosition(cursor);
    }
    FDataLink->Modified();
  } else {
    FDataLink->Reset();
  }
}

void TDBEdit::WriteField() {
  if (TField* field = FDataLink->Field()) field->SetText(QStringToAnsi(text()));
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!FDataLink->IsModified()) ShowField();
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (!FDataLink->IsModified()) ShowField();
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && FDataLink->IsModified()) {
    FDataLink->Reset();
    selectAll();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}
