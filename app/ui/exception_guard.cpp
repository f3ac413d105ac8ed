#include "app/ui/exception_guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "app/ui/qt_text.h"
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
  QMessageBox::critical(parent, QStringLiteral("Kestrova"), AnsiToQString(error.what()));
}

}  // namespace kestrova
