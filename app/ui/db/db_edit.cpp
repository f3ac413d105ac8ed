#include "app/ui/db/db_edit.h"

#include <QKeyEvent>

#include "app/ui/db/field_data_link.h"
#include "app/ui/db/numeric_field.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "app/ui/text_not_kept.h"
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
  connect(this, &QLineEdit::editingFinished, this, [this] { kestrova::RunGuarded([this] { FinishEditing(); }); });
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

void TDBEdit::FinishEditing() {
  // Leaving the box, or Enter (which stores the row in a window with a default button), says
  // nothing of a text the tables cannot hold: it stays in the box, unwritten, and storing the row
  // refuses it once, bringing the user back here.
  if (HoldsUnkeptText()) return;
  UpdateRecord();
}

bool TDBEdit::HoldsUnkeptText() const {
  const TField* field = FDataLink->Field();
  return field != nullptr && IsText(field) && FDataLink->IsModified() && !kestrova::UnkeptCharacters(text()).empty();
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
  TField* field = FDataLink->Field();
  if (field == nullptr) return;
  // Stored, such a text would become question marks; a number's own conversion refuses it anyway.
  if (IsText(field)) kestrova::RequireKeptText(*this);
  field->SetText(QStringToAnsi(text()));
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
