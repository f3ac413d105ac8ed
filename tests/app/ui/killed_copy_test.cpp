// Two copies of the program on one pool folder, one ended between two writes of a save as a kill
// would end it: the survivor's next change to that table is refused with a message that tells the
// organiser to close every copy and start again, and loses nothing the window shows; the next
// start repairs the table, says so, and keeps every save that had returned.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/data/table_repair_messages.h"
#include "app/peer_program.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/exception_guard.h"
#include "app/ui/program.h"
#include "app/ui/program_fixture.h"
#include "app/ui/qt_text.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::app_tests {
namespace {

// The writes of the peer's insert of a player at which it is cut (it makes four: data, header and
// index, in some order); raise the last by hand to try each.
constexpr int FirstCutWrite = 2;
constexpr int LastCutWrite = 3;
// Rounds of the real kill: in each, up to CopiesPerRound other copies save beside the survivor
// and are killed one after another, until a kill cuts a save part way (more than half do); the
// test stops at the first round that saw one, and every round is checked in full. Raise the
// rounds by hand (KESTROVA_KILLED_COPY_ROUNDS) to look harder.
constexpr int DefaultKillRounds = 4;
constexpr int CopiesPerRound = 3;
// Players the survivor saves itself while the other copy saves, before the kill.
constexpr int SurvivorSaves = 3;
// The kill lands within this many microseconds of the other copy's third save, a few saves' time.
constexpr unsigned KillWithinUs = 2000;
// What the survivor's players window shows when its next save is refused, before the database's
// own words.
const QString SurvivorRefusal = QStringLiteral(
    "The players table (PLAYERS) was not closed properly: a save to it was cut off part way (a copy of "
    "Kestrova stopped while saving, or a write failed), and Kestrova can neither read it nor save to it until "
    "it is repaired.\n\n"
    "Close every copy of Kestrova and start it again, which repairs the table.\n[");

int KillRounds() {
  const char* text = std::getenv("KESTROVA_KILLED_COPY_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : DefaultKillRounds;
}

// The other copy of the program, in a process of its own: its data module on the pool folder
// adds players one after another as the players window does, and says "B name" before each save
// and "E" once it returned, until it is killed.
class TSavingCopy {
 public:
  // Forks the copy and waits until its data module has started. Requires: this process has no
  // engine session active.
  explicit TSavingCopy(int round) {
    int fds[2];
    int go[2];
    if (::pipe(fds) != 0 || ::pipe(go) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::close(fds[0]);
      ::close(go[1]);
      ::alarm(60);  // never left behind
      try {
        Save(fds[1], go[0], round);
      } catch (...) {
      }
      ::_exit(4);  // a refused save: the parent finds it unreturned and no kill
    }
    ::close(fds[1]);
    ::close(go[0]);
    FIn = fds[0];
    FGo = go[1];
    while (FText.find("R\n") == std::string::npos && ReadSome()) {
    }
  }
  ~TSavingCopy() {
    if (FIn >= 0) ::close(FIn);
    if (FGo >= 0) ::close(FGo);
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TSavingCopy(const TSavingCopy&) = delete;
  TSavingCopy& operator=(const TSavingCopy&) = delete;

  // Lets the copy begin its saves.
  void Go() {
    if (::write(FGo, "G", 1) != 1) ADD_FAILURE() << "the other copy is gone";
  }

  // Kills the copy with SIGKILL once it has begun a few saves, within about one save's time;
  // true when it was killed (it had not stopped by itself).
  bool KillWhileSaving(std::mt19937& random) {
    while (std::count(FText.begin(), FText.end(), 'E') < 3 && ReadSome()) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % KillWithinUs));
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    while (ReadSome()) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The names of the saves that returned, and of the one the kill cut.
  std::vector<std::string> Returned() const { return Names(true); }
  std::vector<std::string> Cut() const { return Names(false); }

 private:
  static void Say(int out, const std::string& line) {
    const std::string text = line + '\n';
    if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
  }
  static void Save(int out, int go, int round) {
    test_support::TTempDirectory privateDir{"kestrova-copy-private"};
    TScriptedPrompter prompter;
    // Each save made durable before it returns, as on a careful disk: most of a save's time is then
    // spent in its writes, where the kill is to land.
    ::Session().SetForceBufferFlush(true);
    TComponentPtr<TdmodMain> module = MakeComponent<TdmodMain>(prompter, privateDir.Path());
    TQORVEXTable& players = *module->tblPlayers;
    players.Open();
    Say(out, "R");
    char start = 0;
    if (::read(go, &start, 1) != 1) ::_exit(5);
    for (int n = 0;; ++n) {
      const std::string name = "Copy " + std::to_string(round) + "." + std::to_string(n);
      Say(out, "B " + name);
      players.Append();
      players.FieldByName("TourneyId").SetAsInteger(1);
      players.FieldByName("Name").SetAsString(name);
      players.FieldByName("TypeFlag").SetAsString("P");
      players.Post();
      Say(out, "E");
    }
  }
  bool ReadSome() {
    char buffer[4096];
    const ssize_t got = ::read(FIn, buffer, sizeof buffer);
    if (got > 0) FText.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  }
  std::vector<std::string> Names(bool returned) const {
    std::vector<std::string> names;
    std::istringstream lines(FText);
    std::string begun;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("B ", 0) == 0) {
        if (!begun.empty() && !returned) names.push_back(begun);
        begun = line.substr(2);
      } else if (line == "E" && !begun.empty()) {
        if (returned) names.push_back(begun);
        begun.clear();
      }
    }
    if (!begun.empty() && !returned) names.push_back(begun);
    return names;
  }

  pid_t FPid = -1;
  int FIn = -1;
  int FGo = -1;
  std::string FText;
};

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

  // A player added through the open tournament's players table, as the players window adds one.
  void AddPlayer(const std::string& name) {
    TQORVEXTable& players = *Module().tblPlayers;
    players.Append();
    players.FieldByName("TourneyId").SetAsInteger(Module().CurrentTourneyId);
    players.FieldByName("Name").SetAsString(name);
    players.FieldByName("TypeFlag").SetAsString("P");
    players.Post();
  }

  // The players the open tournament's table counts, or -1 when the count was refused: a read
  // that finds the sign of the other copy's cut save is refused, as its changes are.
  int ShownPlayers() {
    try {
      return Module().tblPlayers->RecordCount();
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << error.what();
      return -1;
    }
  }

  // The players window's Add with the name, in the running program; the text of the error box it
  // shows, empty for none. Every box it shows, for a read of the table or for the change, is the
  // refusal's plain message.
  QString AddInPlayersWindow(const std::string& name, const char* picture) {
    TfrmAddEditPlayer& window = *Windows().frmAddEditPlayer;
    QString shown;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      shown = box->text();
      EXPECT_TRUE(shown.startsWith(SurvivorRefusal)) << shown.toStdString();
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
        EXPECT_TRUE(shown.startsWith(SurvivorRefusal)) << shown.toStdString();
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

// Two copies on one pool folder, both saving players, one killed with SIGKILL in a save: the
// survivor's next change learns of the cut through the window (refused, with the message to close
// every copy and start again, and what the window showed kept) or, when the kill fell between two
// writes, is taken; the next start repairs the table and says so, and every save that returned,
// the survivor's and the killed copy's, is there.
TEST_F(KilledCopyTest, CopyKilledWhileBothSaveIsRepairedWithEverySave) {
  MakePool();
  std::set<std::string> returned;
  std::mt19937 random(20261218);
  int refused = 0;
  for (int round = 0; round < KillRounds() && refused == 0; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // All forked before this process opens a table.
    std::optional<TPeerProgram> nextStart(std::in_place);
    std::vector<std::unique_ptr<TSavingCopy>> copies;
    for (int k = 0; k < CopiesPerRound; ++k) copies.push_back(std::make_unique<TSavingCopy>(round * CopiesPerRound + k));
    Start();
    Application().SetOnException([](TComponent*, const std::exception& error) { ShowExceptionBox(error); });
    OpenActiveTourney();
    // One copy after another saves beside the survivor and is killed, until a kill cuts a save.
    QString shown;
    for (int k = 0; k < CopiesPerRound && shown.isEmpty(); ++k) {
      TSavingCopy& copy = *copies[static_cast<std::size_t>(k)];
      const std::string attempt = std::to_string(round) + "." + std::to_string(k);
      copy.Go();
      for (int n = 0; n < SurvivorSaves; ++n) {
        const std::string name = "Survivor " + attempt + "." + std::to_string(n);
        AddPlayer(name);
        returned.insert(name);
      }
      ASSERT_TRUE(copy.KillWhileSaving(random)) << "the other copy stopped by itself";
      for (const std::string& name : copy.Returned()) returned.insert(name);
      const int shownRows = ShownPlayers();
      const std::string next = "Next " + attempt;
      shown = AddInPlayersWindow(next, "killed_copy_sigkill_refusal");
      if (shown.isEmpty()) {
        returned.insert(next);
        continue;
      }
      ++refused;
      EXPECT_TRUE(shown.startsWith(SurvivorRefusal)) << shown.toStdString();
      // What the window showed is still there.
      EXPECT_TRUE(Module().tblPlayers->Active());
      const int rowsAfter = ShownPlayers();
      if (shownRows >= 0 && rowsAfter >= 0) {
        EXPECT_GE(rowsAfter, shownRows);
      }
    }
    copies.clear();
    Parts.reset();
    ::Session().SetActive(false);

    // The next start, with no other copy open, is a new process, as the organiser's is. It repairs
    // the table and says so exactly when the survivor was refused.
    EXPECT_EQ(nextStart->StartRepaired("PLAYERS.DAT"), !shown.isEmpty());
    nextStart.reset();
    Start();
    Module().tblPlayers->Close();
    EXPECT_TRUE(Module().tblPlayers->VerifyTable());
    Module().tblPlayers->Open();
    const std::vector<std::string> names = PoolPlayers();
    for (const std::string& name : returned)
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    Parts.reset();
    ::Session().SetActive(false);
  }
  EXPECT_EQ(refused, 1) << "no kill cut a save part way";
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
