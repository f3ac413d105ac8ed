#include "app/ui/exception_guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "app/data/table_repair_messages.h"
#include "app/report/fr_report_error.h"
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
  // A table that another copy left needing repair is mended by a start with no other copy open:
  // the organiser is told so, with the database's words after it.
  if (const std::string repair = NeedsRepairMessage(error); !repair.empty()) {
    QMessageBox::critical(parent, QStringLiteral("Kestrova"), AnsiToQString(repair));
    return;
  }
  // The report layer speaks UTF-8 (the paths it names, the template text it quotes); the rest of
  // the program Windows-1252.
  const bool utf8 = dynamic_cast<const EfrReportError*>(&error) != nullptr;
  QMessageBox::critical(parent, QStringLiteral("Kestrova"),
                        utf8 ? QString::fromUtf8(error.what()) : AnsiToQString(error.what()));
}

}  // namespace kestrova
