// Shared by the program's window tests: the test program's one QApplication, a fresh pool folder
// made the working directory, the scripted prompter, captured exceptions, the program's parts as
// start-up creates them, acting on a modal window while its command waits, files read and written
// whole, and a window's picture. Test threads only (the user-interface thread of the test program).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/program_settings.h"
#include "app/scripted_prompter.h"
#include "app/ui/main_window.h"
#include "app/ui/program_parts.h"
#include "app/ui/select_tourney_window.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "platform/data/application.h"
#include "platform/data/field.h"
#include "platform/io/strings.h"
#include "test_support/temp_directory.h"

namespace kestrova::app_tests {

// The test program's QApplication: the one that exists, or one made now that lives until the
// process ends.
inline QApplication& TestApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// A key pressed and released on a widget, as the keyboard sends it.
inline void KeyClick(QWidget* widget, Qt::Key key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &release);
}

// Replaces an edit's text by typing: select all, erase, then each character as a key.
inline void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  KeyClick(edit, Qt::Key_Backspace);
  for (const QChar character : text) {
    const Qt::Key key = character.isLetterOrNumber() && character.unicode() < 128
                            ? static_cast<Qt::Key>(character.toUpper().unicode())
                            : Qt::Key_unknown;
    KeyClick(edit, key, QString(character));
  }
}

// Acts on a modal window while `showing` runs the command that shows it: `action` runs from the
// window's own event loop once the window is the active modal one. A window that `action` leaves
// open is closed (and the test fails), so a test never hangs on it.
inline void WhileModal(QWidget* window, const std::function<void()>& action, const std::function<void()>& showing) {
  bool acted = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (acted || !window->isVisible() || QApplication::activeModalWidget() != window) return;
    acted = true;
    poll.stop();
    action();
    if (window->isVisible()) {
      ADD_FAILURE() << "the modal window " << window->objectName().toStdString() << " stayed open";
      window->hide();
    }
  });
  poll.start();
  showing();
  poll.stop();
  EXPECT_TRUE(acted) << "the modal window " << window->objectName().toStdString() << " was not shown";
}

// The whole of a file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Replaces a file's bytes.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// Checks that a shown window fits the smallest screen the program is made for (1366x768): at most
// 1366 pixels wide and 720 tall, leaving room for a title bar and a panel.
inline void ExpectFitsTheSmallestScreen(const QWidget& window, const char* name) {
  const QSize size = window.frameGeometry().size();
  EXPECT_LE(size.width(), 1366) << name;
  EXPECT_LE(size.height(), 720) << name << " leaves room for a title bar and a panel";
}

// Grabs a shown window, checks that it fits the smallest screen, and saves it as name.png in
// KESTROVA_SCREENSHOT_DIR when that is set.
inline void TakePicture(QWidget& window, const char* name) {
  const QPixmap picture = window.grab();
  EXPECT_FALSE(picture.isNull()) << name;
  ExpectFitsTheSmallestScreen(window, name);
  const char* folder = std::getenv("KESTROVA_SCREENSHOT_DIR");
  if (folder == nullptr || *folder == '\0') return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  const QString file = QString::fromLocal8Bit(folder) + '/' + QString::fromLatin1(name) + QStringLiteral(".png");
  EXPECT_TRUE(picture.save(file, "PNG")) << file.toStdString();
}

class TProgramTest : public ::testing::Test {
 protected:
  TProgramTest() = default;
  // A pool folder whose name begins with poolPrefix, which may hold any characters.
  explicit TProgramTest(const std::string& poolPrefix) : Pool(poolPrefix) {}

  void SetUp() override {
    TestApplication();
    FSavedDirectory = std::filesystem::current_path();
    // The engine session takes the working directory when it starts: it must start in the pool.
    ::Session().SetActive(false);
    std::filesystem::current_path(Pool.Path());
    FPreviousDisplay = Application().SetOnException(
        [this](TComponent*, const std::exception& error) { Errors.push_back(error.what()); });
  }

  void TearDown() override {
    Parts.reset();
    ::Session().SetActive(false);
    Application().SetOnException(FPreviousDisplay);
    std::filesystem::current_path(FSavedDirectory);
  }

  // Creates the data module and the windows as start-up does, and shows the main window, which
  // opens the tables.
  TfrmMain& Start() {
    Parts = std::make_unique<TProgramParts>(Prompter, Settings, Private.Path());
    Main().show();
    EXPECT_TRUE(Main().TablesOpened());
    return Main();
  }

  TdmodMain& Module() const { return Parts->DataModule(); }
  TfrmMain& Main() const { return *Parts->Windows().frmMain; }
  TProgramWindows& Windows() const { return Parts->Windows(); }
  TQORVEXTable& Tourneys() const { return *Module().tblTourneys; }

  // A tournament row written straight into the table; its Id.
  int32_t AddTourney(const std::string& name, bool active, bool playIn = false) {
    TQORVEXTable& table = Tourneys();
    table.Append();
    table.FieldByName("Name").SetAsString(name);
    table.FieldByName("StatusFlag").SetAsString(active ? "A" : " ");
    for (int round = 0; round <= 6; ++round) table.FieldByName("r" + std::to_string(round) + "p").SetAsInteger(round + 1);
    table.FieldByName("PlayInFlag").SetAsString(playIn ? "Y" : "N");
    table.FieldByName("PlayInRegion").SetAsInteger(1);
    table.FieldByName("NarrowRptFlag").SetAsString("N");
    table.FieldByName("BonusMode").SetAsInteger(0);
    table.Post();
    const int32_t id = table.FieldByName("Id").AsInteger();
    Module().AddPseudoPlayers(id);
    return id;
  }

  // Runs a statement other than SELECT through a query of the test's own.
  void Exec(const std::string& sql) {
    auto* query = CreateComponent<TQORVEXQuery>(Module());
    query->SetDatabaseName("DATA_NCAA");
    query->SQL().Add(sql);
    query->ExecSQL();
    query->Close();
    FreeComponent(query);
  }
  // The tournament table replaced by the one from before the upset bonus, holding one active
  // tournament "Pool 2009"; the program's table is closed first.
  void ReplaceWithOldTourneysTable() {
    Tourneys().Close();
    Exec("DROP TABLE Tourneys");
    Exec("CREATE TABLE TOURNEYS (Id AUTOINC NOT NULL, Name VARCHAR(50), StatusFlag VARCHAR(1), r0p INTEGER, "
         "r1p INTEGER NOT NULL, r2p INTEGER NOT NULL, r3p INTEGER NOT NULL, r4p INTEGER NOT NULL, "
         "r5p INTEGER NOT NULL, r6p INTEGER NOT NULL, NarrowRptFlag VARCHAR(1), PlayInFlag VARCHAR(1), "
         "PlayInRegion INTEGER, PRIMARY KEY (Id))");
    Exec("INSERT INTO Tourneys (Name, StatusFlag, r1p, r2p, r3p, r4p, r5p, r6p, PlayInFlag, PlayInRegion) "
         "VALUES ('Pool 2009', 'A', 1, 2, 3, 5, 7, 10, 'N', 1)");
  }
  // Ends the run's parts and starts them again on the same pool folder, as a new start would.
  TfrmMain& Restart() {
    Parts.reset();
    ::Session().SetActive(false);
    return Start();
  }

  // The rows of a SELECT, each as the texts of its fields, through a query of the test's own.
  std::vector<std::vector<std::string>> Select(const std::string& sql) {
    auto* query = CreateComponent<TQORVEXQuery>(Module());
    query->SetDatabaseName("DATA_NCAA");
    query->SetMaxRowCount(-1);
    query->SQL().Add(sql);
    query->Open();
    std::vector<std::vector<std::string>> rows;
    for (query->First(); !query->Eof(); query->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < query->FieldCount(); ++i) row.push_back(query->Fields()[i].AsString());
      rows.push_back(row);
    }
    query->Close();
    FreeComponent(query);
    return rows;
  }

  // Open Tournament on the active tournament, through the menu and the selection window's OK.
  void OpenActiveTourney() {
    TfrmSelectTourney& window = *Windows().frmSelectTourney;
    WhileModal(&window, [&] { window.btnOK->click(); }, [&] { Main().mnuFileOpen->trigger(); });
  }

  test_support::TTempDirectory Pool{"kestrova-pool"};
  test_support::TTempDirectory Private{"kestrova-private"};
  TScriptedPrompter Prompter;
  TProgramSettings Settings;
  std::unique_ptr<TProgramParts> Parts;
  // What the application object's exception display showed, in order.
  std::vector<std::string> Errors;

 private:
  std::filesystem::path FSavedDirectory;
  TApplication::TExceptionEvent FPreviousDisplay;
};

}  // namespace kestrova::app_tests
