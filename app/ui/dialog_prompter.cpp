#include "app/ui/dialog_prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "app/ui/text_not_kept.h"

namespace {

const QString ProgramTitle = QStringLiteral("Kestrova");

// The input box's answer is stored (a player's name): OK with a text the tables cannot hold names
// its characters and leaves the box open with the text as typed, for the user to change.
class TInputBox : public QInputDialog {
 public:
  using QInputDialog::QInputDialog;

  void done(int result) override {
    if (result == QDialog::Accepted) {
      auto* edit = findChild<QLineEdit*>();
      if (edit != nullptr && !kestrova::RunGuarded([edit] { kestrova::RequireKeptText(*edit); })) return;
    }
    QInputDialog::done(result);
  }
};

}  // namespace

using kestrova::AnsiToQString;
using kestrova::QStringToAnsi;

QWidget* TDialogPrompter::Parent() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return FParent;
}

void TDialogPrompter::Show(kestrova::TMessageKind kind, const std::string& text) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == kestrova::mkWarning) icon = QMessageBox::Warning;
  if (kind == kestrova::mkError) icon = QMessageBox::Critical;
  QMessageBox box(icon, ProgramTitle, AnsiToQString(text), QMessageBox::Ok, Parent());
  box.exec();
}

kestrova::TAnswer TDialogPrompter::Ask(kestrova::TQuestionKind kind, const std::string& text) {
  const bool saveChanges = kind == kestrova::qkSaveChanges;
  QMessageBox box(QMessageBox::Question, ProgramTitle, AnsiToQString(text),
                  saveChanges ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                              : QMessageBox::Yes | QMessageBox::No,
                  Parent());
  // Enter gives the answer that loses nothing; Escape and the close button leave things as they
  // are (Cancel where there is one, else No).
  box.setDefaultButton(saveChanges ? QMessageBox::Yes : QMessageBox::No);
  box.setEscapeButton(saveChanges ? QMessageBox::Cancel : QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return kestrova::anYes;
    case QMessageBox::No:
      return kestrova::anNo;
    default:
      return saveChanges ? kestrova::anCancel : kestrova::anNo;
  }
}

bool TDialogPrompter::InputQuery(const std::string& title, const std::string& prompt, std::string& text,
                                 int maxLength) {
  TInputBox dialog(Parent());
  dialog.setWindowTitle(AnsiToQString(title));
  dialog.setLabelText(AnsiToQString(prompt));
  // The text mode makes the box's edit, which takes no more than the column keeps; bounded before
  // the text is set, it shows a longer text cut as it would be stored.
  dialog.setInputMode(QInputDialog::TextInput);
  if (auto* edit = dialog.findChild<QLineEdit*>(); edit != nullptr && maxLength > 0) edit->setMaxLength(maxLength);
  dialog.setTextValue(AnsiToQString(text));
  // A box as narrow as its prompt gets its title cut short by the window manager, which puts an
  // icon and three buttons beside it in a title font that is often bold.
  QFont titleFont = dialog.font();
  titleFont.setBold(true);
  // (Its layout sets its minimum size, so it is given the width instead.)
  const int width = QFontMetrics(titleFont).horizontalAdvance(dialog.windowTitle()) + 180;
  dialog.resize(std::max(width, dialog.sizeHint().width()), dialog.sizeHint().height());
  if (dialog.exec() != QDialog::Accepted) return false;
  text = QStringToAnsi(dialog.textValue());
  return true;
}

bool TDialogPrompter::ChooseFile(const std::string& title, const std::string& mask, const std::string& folder,
                                 std::string& path) {
  const QString filter = mask.empty() ? QString() : AnsiToQString(mask) + QStringLiteral(";;*");
  const QString chosen =
      QFileDialog::getOpenFileName(Parent(), AnsiToQString(title.empty() ? "Kestrova" : title),
                                   AnsiToQString(folder), filter);
  if (chosen.isEmpty()) return false;
  path = QStringToAnsi(chosen);
  return true;
}
