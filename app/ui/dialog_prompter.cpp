#include "app/ui/dialog_prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include <algorithm>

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
  QInputDialog dialog(Parent());
  dialog.setWindowTitle(AnsiToQString(title));
  dialog.setLabelText(AnsiToQString(prompt));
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
