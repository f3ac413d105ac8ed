#include "app/ui/busy_cursor.h"

#include <QApplication>
#include <QCursor>

namespace kestrova {

namespace {
int timesShown = 0;
}

TBusyCursor::TBusyCursor() {
  // A program without a graphical application (a command-line tool, a core-only test) has no cursor.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  FSet = true;
  ++timesShown;
}

TBusyCursor::~TBusyCursor() {
  if (FSet) QApplication::restoreOverrideCursor();
}

int TBusyCursor::TimesShown() { return timesShown; }

}  // namespace kestrova
