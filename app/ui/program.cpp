#include "app/ui/program.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "app/data/program_settings.h"
#include "app/pool/application_title.h"
#include "app/ui/dialog_prompter.h"
#include "app/ui/exception_guard.h"
#include "app/ui/kestrova_application.h"
#include "app/ui/main_window.h"
#include "app/ui/program_parts.h"
#include "app/ui/qt_text.h"
#include "platform/base/text.h"
#include "platform/data/application.h"

namespace kestrova {

namespace {

// The folder where the session makes its query results: the program's own, so that two programs
// on one machine never meet there, and removed with everything in it when the run ends.
std::unique_ptr<QTemporaryDir> MakePrivateFolder() {
  // Qt reads the name as UTF-8: a name in another encoding would be taken for a folder that
  // does not exist.
  const char* named = std::getenv("TMPDIR");
  if (named != nullptr && !IsWellFormedUtf8(named)) {
    throw std::runtime_error(
        "Cannot create the session's private folder: the name of the temporary folder (TMPDIR) cannot be read "
        "as UTF-8");
  }
  // The temporary folder as the system names it; empty when that folder does not exist.
  const QString base = QDir::tempPath();
  if (base.isEmpty()) throw std::runtime_error("Cannot create the session's private folder: no temporary folder");
  auto folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/kestrova-session-XXXXXX"));
  if (!folder->isValid())
    throw std::runtime_error("Cannot create the session's private folder: " +
                             QStringToAnsi(folder->errorString()));
  return folder;
}

int RunInOrder(const TProgramRun& run) {
  const TProgramSettings settings = TProgramSettings::Load(ProgramSettingsFileName);
  // Declared before the parts, so that it is removed after the data module has closed its tables.
  const std::unique_ptr<QTemporaryDir> privateFolder = MakePrivateFolder();
  std::unique_ptr<TDialogPrompter> dialogs;
  TPrompter* prompter = run.Prompter;
  if (prompter == nullptr) {
    dialogs = std::make_unique<TDialogPrompter>();
    prompter = dialogs.get();
  }

  TProgramParts parts(*prompter, settings, privateFolder->path().toStdString());
  TfrmMain& frmMain = *parts.Windows().frmMain;

  // Showing the main window opens the tables. A table that cannot be opened leaves every command
  // without its data, so the run ends there, after the error has been shown.
  frmMain.show();
  if (!frmMain.TablesOpened()) return 1;

  QEventLoop loop;
  QObject::connect(&frmMain, &TfrmMain::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  if (run.Started)
    QTimer::singleShot(0, &frmMain, [&] { RunGuarded([&] { run.Started(parts.Windows(), parts.DataModule()); }); });
  return loop.exec();
}

}  // namespace

int RunProgramLoop(const TProgramRun& run) {
  // A failure while the program is put together is shown like any other, and the run then reports
  // it in its exit status rather than as success.
  int status = 1;
  if (!RunGuarded([&] { status = RunInOrder(run); })) return 1;
  return status;
}

int RunProgram() {
  // Qt reads its own options from the command line; the program hands it none, so nothing on the
  // command line changes how it runs.
  char name[] = "kestrova";
  char* arguments[] = {name, nullptr};
  int count = 1;
  TKestrovaApplication application(count, arguments);
  application.setApplicationName(QString::fromLatin1(ApplicationTitle));
  Application().SetTitle(ApplicationTitle);
  const int status = RunProgramLoop(TProgramRun{});
  Application().DestroyComponents();
  return status;
}

}  // namespace kestrova
