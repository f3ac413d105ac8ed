#include "app/ui/dialog_prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "app/ui/qt_text.h"

namespace {

const QString ProgramTitle = QStringLiteral("Kestrova");

}  // namespace

using kestrova::AnsiToQString;
using kestrova::QStringToAnsi;

QWidget* TDialogPrompter::Parent() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return FParent;
}

void TDialogPrompter::ShowMessage(const std::string& text) {
  QMessageBox::information(Parent(), ProgramTitle, AnsiToQString(text));
}

bool TDialogPrompter::AskYesNo(const std::string& text) {
  return QMessageBox::question(Parent(), ProgramTitle, AnsiToQString(text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TDialogPrompter::InputQuery(const std::string& title, const std::string& prompt, std::string& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(Parent(), AnsiToQString(title), AnsiToQString(prompt),
                                               QLineEdit::Normal, AnsiToQString(text), &ok);
  if (ok) text = QStringToAnsi(answer);
  return ok;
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
