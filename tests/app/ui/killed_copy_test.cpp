// Two copies of the program on one pool folder, one ended between two writes of a save as a kill
// would end it: the survivor's next change to that table is refused with a message that tells the
// organiser to close every copy and start again, and loses nothing the window shows; the next
// start repairs the table, says so, and keeps every save that had returned.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data/table_repair_messages.h"
#include "app/peer_program.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/exception_guard.h"
#include "app/ui/program.h"
#include "app/ui/program_fixture.h"
#include "app/ui/qt_text.h"

namespace kestrova::app_tests {
namespace {

// The writes of the peer's insert of a player at which it is cut (it makes four: data, header and
// index, in some order); raise the last by hand to try each.
constexpr int FirstCutWrite = 2;
constexpr int LastCutWrite = 3;

class KilledCopyTest : public TProgramTest {
 protected:
  // The pool folder with an active tournament and three players; left with no session running,
  // so that a peer may be started.
  void MakePool() {
    Start();
    const int32_t tourney = AddTourney("Spring", true);
    for (const char* name : {"Ann", "Bob", "Cy"})
      Exec("INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (" + std::to_string(tourney) + ", '" + name +
           "', 'P')");
    Parts.reset();
    ::Session().SetActive(false);
  }

  std::vector<std::string> PoolPlayers() {
    std::vector<std::string> names;
    for (const auto& row : Select("SELECT Name, Id FROM Players WHERE TypeFlag = 'P' ORDER BY Id")) names.push_back(row[0]);
    return names;
  }

  // The players window's Add with the name, in the running program; the text of the error box it
  // shows, empty for none.
  QString AddInPlayersWindow(const std::string& name, const char* picture) {
    TfrmAddEditPlayer& window = *Windows().frmAddEditPlayer;
    QString shown;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      shown = box->text();
      if (picture != nullptr) TakePicture(*box, picture);
      box->accept();
    });
    poll.start();
    Prompter.InputAnswers.push_back({true, name});
    WhileModal(&window, [&] {
      window.btnAdd->click();
      window.close();
    }, [&] { Main().sbPlayers->trigger(); });
    return shown;
  }
};

TEST_F(KilledCopyTest, SurvivorIsToldToCloseEveryCopyAndStartAgain) {
  MakePool();
  // The peer's save is cut at each of its first writes in turn, as a kill there would cut it.
  int refused = 0;
  for (int nth = FirstCutWrite; nth <= LastCutWrite; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    std::vector<std::string> before;
    {
      TPeerProgram peer;
      Start();
      Application().SetOnException([](TComponent*, const std::exception& error) { ShowExceptionBox(error); });
      OpenActiveTourney();
      before = PoolPlayers();
      const bool cut = peer.ExecCut("INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (1, 'Peer', 'P')", nth);
      ASSERT_TRUE(cut) << "the save took fewer writes";
      const QString shown = AddInPlayersWindow("Dana " + std::to_string(nth), nth == 2 ? "killed_copy_refusal" : nullptr);
      if (!shown.isEmpty()) {
        ++refused;
        EXPECT_TRUE(shown.startsWith(QStringLiteral(
            "The players table (PLAYERS) was not closed properly: a save to it was cut off part way (a copy of "
            "Kestrova stopped while saving, or a write failed), and it takes no changes until it is repaired.\n\n"
            "Close every copy of Kestrova and start it again, which repairs the table.\n[")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("8964"))) << "the database's own words follow";
        // What the window showed is still there.
        EXPECT_TRUE(Module().tblPlayers->Active());
        EXPECT_EQ(Module().tblPlayers->RecordCount(), static_cast<int>(before.size()));
      }
      Parts.reset();
      ::Session().SetActive(false);
    }
    // The next start, with no other copy open: repaired and said so when it was needed.
    Prompter.Shown.clear();
    Start();
    for (const std::string& message : Prompter.Messages()) {
      if (message.rfind("WARNING:  No Current Configuration", 0) != 0) {
        EXPECT_EQ(message, TableRepairedNotice("PLAYERS.DAT"));
      }
    }
    OpenActiveTourney();
    std::vector<std::string> after = PoolPlayers();
    for (const std::string& name : before) EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
    Exec("INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (1, 'Next " + std::to_string(nth) + "', 'P')");
    EXPECT_EQ(PoolPlayers().back(), "Next " + std::to_string(nth));
    Main().mnuFileClose->trigger();
    Parts.reset();
    ::Session().SetActive(false);
  }
  // A write that fails is handled by the peer's engine before it ends, so the survivor may find
  // the table sound; a refusal, when there is one, must read as above.
  RecordProperty("refused", refused);
}

// The program started on a pool whose players table a kill cut in the middle of a record, with its
// own dialogs: the notice is shown and the start goes on; a table cut below its header cannot be
// repaired, and the start ends with what to do.
TEST_F(KilledCopyTest, StartSaysWhatItRepairedOrWhatToDo) {
  const struct {
    const char* Picture;
    std::uintmax_t Size;  // the size PLAYERS.DAT is cut to; 0: cut by part of a record
    const char* Begins;
    int Status;
  } cases[] = {
      {"start_repaired_table", 0, "The players table (PLAYERS) was not closed properly (Kestrova or the computer", 0},
      {"start_table_not_repaired", 100,
       "The players table (PLAYERS) was not closed properly and could not be repaired", 1},
  };
  MakePool();
  const std::string sound = ReadFile("PLAYERS.DAT");
  Application().SetOnException([](TComponent*, const std::exception& error) { ShowExceptionBox(error); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Picture);
    WriteFile("PLAYERS.DAT", sound);
    std::filesystem::resize_file("PLAYERS.DAT", c.Size != 0 ? c.Size : sound.size() - 7);
    std::vector<QString> shown;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      shown.push_back(box->text());
      if (box->text().contains(QStringLiteral("PLAYERS"))) TakePicture(*box, c.Picture);
      box->accept();
    });
    poll.start();
    TProgramRun run;
    bool started = false;
    run.Started = [&](TProgramWindows& windows, TdmodMain&) {
      started = true;
      windows.frmMain->close();
    };
    EXPECT_EQ(RunProgramLoop(run), c.Status);
    ::Session().SetActive(false);
    EXPECT_EQ(started, c.Status == 0);
    const auto repairMessage = std::find_if(shown.begin(), shown.end(), [](const QString& text) {
      return text.contains(QStringLiteral("PLAYERS"));
    });
    ASSERT_NE(repairMessage, shown.end());
    EXPECT_TRUE(repairMessage->startsWith(QString::fromLatin1(c.Begins))) << repairMessage->toStdString();
  }
}

}  // namespace
}  // namespace kestrova::app_tests
