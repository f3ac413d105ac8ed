#include "app/ui/kestrova_application.h"

#include "app/ui/exception_guard.h"

TKestrovaApplication::TKestrovaApplication(int& argc, char** argv) : QApplication(argc, argv) {
  FPreviousHandler = Application().SetOnException(
      [](TComponent*, const std::exception& error) { kestrova::ShowExceptionBox(error); });
}

TKestrovaApplication::~TKestrovaApplication() { Application().SetOnException(std::move(FPreviousHandler)); }

bool TKestrovaApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Qt's own state is sound here: the exception came from our handler, not from Qt.
    Application().HandleException(nullptr, std::current_exception());
    return false;
  }
}
