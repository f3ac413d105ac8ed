#include "app/ui/exception_guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "app/ui/qt_text.h"
#include "app/ui/text_not_kept.h"
#include "platform/data/application.h"

namespace kestrova {

bool RunGuarded(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (...) {
    Application().HandleException(nullptr, std::current_exception());
    return false;
  }
}

void ShowExceptionBox(const std::exception& error) {
  QWidget* parent = QApplication::activeModalWidget();
  if (parent == nullptr) parent = QApplication::activeWindow();
  // A text refused for its characters is the user's to change, not a failure; its message holds
  // characters that a Windows-1252 message could not.
  if (const auto* refusal = dynamic_cast<const ETextNotKept*>(&error)) {
    QMessageBox::warning(parent, QStringLiteral("Kestrova"), refusal->Text());
    return;
  }
  QMessageBox::critical(parent, QStringLiteral("Kestrova"), AnsiToQString(error.what()));
}

}  // namespace kestrova
