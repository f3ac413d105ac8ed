// The program on a pool whose table files were damaged by hand or by the disk (pages of zeros, a
// file cut short, bytes of garbage), each of the four tables' index and data files in turn: the
// start repairs what it can and says so, or ends with a message; the main window's usual paths
// (open the tournament, the players list and an added player, the standings) show every error in
// the program's error box and go on. Never a crash; an index's damage loses no player.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/data/table_repair_messages.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/exception_guard.h"
#include "app/ui/program_fixture.h"
#include "app/ui/standings_window.h"

namespace kestrova::app_tests {
namespace {

namespace fs = std::filesystem;

// The engine's page and header size.
constexpr std::size_t PageSize = 4096;
constexpr int PoolPlayers = 12;

enum class TDamage { ZeroPages, Cut, Garbage };

// Damages a file from the page `page` on: zeros to its end, cut there, or 300 bytes of garbage.
void Damage(const std::string& file, TDamage how, std::size_t page) {
  std::string bytes = ReadFile(file);
  const std::size_t from = std::min(bytes.size(), page * PageSize);
  std::mt19937 random(7);
  switch (how) {
    case TDamage::ZeroPages:
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), '\0');
      break;
    case TDamage::Cut:
      bytes.resize(from);
      break;
    case TDamage::Garbage:
      for (std::size_t i = from; i < std::min(bytes.size(), from + 300); ++i) bytes[i] = static_cast<char>(random());
      break;
  }
  WriteFile(file, bytes);
}

class DamagedPoolTest : public TProgramTest {
 protected:
  // A pool with an active tournament, its teams, PoolPlayers players with a bracket each and the
  // results so far; its files are kept to be put back before each case.
  void MakePool() {
    Start();
    const int32_t tourney = AddTourney("Spring", true);
    const std::string id = std::to_string(tourney);
    std::string teams = "INSERT INTO Teams (TourneyId, PlayInRegion";
    std::string names = ") VALUES (" + id + ", 1";
    for (int team = 1; team <= 64; ++team) {
      teams += ", Team" + std::to_string(team) + "Name";
      names += ", 'Team " + std::to_string(team) + "'";
    }
    Exec(teams + names + ")");
    for (int n = 1; n <= PoolPlayers; ++n)
      Exec("INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (" + id + ", 'Player " + std::to_string(n) +
           "', 'P')");
    // Each bracket picks the first team of every game; the results have the first round.
    for (const auto& row : Select("SELECT Id, TypeFlag FROM Players WHERE TypeFlag <> 'W'")) {
      std::string columns = "INSERT INTO Picks2 (TourneyId, PlayerId, PlayerType, TiePoints";
      std::string picks = ") VALUES (" + id + ", " + row[0] + ", '" + row[1] + "', 100";
      for (int game = 1; game <= (row[1] == "R" ? 32 : 63); ++game) {
        columns += ", g" + std::to_string(game);
        picks += ", " + std::to_string(game <= 32 ? 2 * game - 1 : 1);
      }
      Exec(columns + picks + ")");
    }
    Parts.reset();
    ::Session().SetActive(false);
    for (const auto& entry : fs::directory_iterator(fs::current_path()))
      FSound[entry.path().filename().string()] = ReadFile(entry.path());
  }
  void PutBack() {
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : FSound) WriteFile(name, bytes);
  }

  // The start as the program makes it: false when it ended with its error shown.
  bool StartProgram() {
    const bool made = RunGuarded([&] { Parts = std::make_unique<TProgramParts>(Prompter, Settings, Private.Path()); });
    if (!made) return false;
    Main().show();
    return Main().TablesOpened();
  }

  // The main window's usual paths, each from its menu or tool bar: open the active tournament,
  // add a player in the players window, the standings; then close the tournament.
  void UsualPaths() {
    Main().mnuFileOpen->trigger();
    TfrmAddEditPlayer& players = *Windows().frmAddEditPlayer;
    Prompter.InputAnswers.push_back({true, "Added"});
    QTimer::singleShot(0, &players, [&] {
      players.btnAdd->click();
      players.close();
    });
    Main().sbPlayers->trigger();
    Main().sbStandings->trigger();
    Main().mnuFileClose->trigger();
  }

  // The pool's players, less the one the usual paths add (which a refused save leaves out).
  std::vector<std::string> PoolPlayerNames() {
    std::vector<std::string> names;
    for (const auto& row : Select("SELECT Name, Id FROM Players WHERE TypeFlag = 'P' ORDER BY Id")) {
      if (row[0] != "Added") names.push_back(row[0]);
    }
    return names;
  }

  std::map<std::string, std::string> FSound;
};

// Answers every modal window the program shows in a test: an error box is read and accepted,
// any other window (the standings, a selection an error left open) closed; the players window
// closes itself.
class TModalCloser {
 public:
  explicit TModalCloser(const std::function<QWidget*()>& keepOpen) {
    FPoll.setInterval(5);
    QObject::connect(&FPoll, &QTimer::timeout, [keepOpen] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) box->accept();
      else if (modal != keepOpen()) modal->close();
    });
    FPoll.start();
  }

 private:
  QTimer FPoll;
};

TEST_F(DamagedPoolTest, EveryDamageEndsInAMessageOrARepairNeverACrash) {
  MakePool();
  // The errors reach the program's error box, as in the running program.
  Application().SetOnException([this](TComponent*, const std::exception& error) {
    Errors.push_back(error.what());
    ShowExceptionBox(error);
  });
  const TModalCloser closer([this]() -> QWidget* { return Parts ? Windows().frmAddEditPlayer : nullptr; });
  std::vector<std::string> expectedPlayers;
  for (int n = 1; n <= PoolPlayers; ++n) expectedPlayers.push_back("Player " + std::to_string(n));
  const struct {
    TDamage How;
    std::size_t Page;
  } damages[] = {{TDamage::ZeroPages, 1}, {TDamage::Cut, 1}, {TDamage::Garbage, 1}};
  for (const char* table : {"PLAYERS", "TOURNEYS", "Teams", "Picks2"}) {
    for (const char* extension : {".IDX", ".DAT"}) {
      for (const auto& damage : damages) {
        const std::string file = std::string(table) + extension;
        SCOPED_TRACE(file + " damage " + std::to_string(static_cast<int>(damage.How)) + " from page " +
                     std::to_string(damage.Page));
        PutBack();
        Damage(file, damage.How, damage.Page);
        Errors.clear();
        Prompter.Shown.clear();
        const bool started = StartProgram();
        // Past its header an index holds nothing that the records do not: the start repairs it.
        if (std::string(extension) == ".IDX") {
          EXPECT_TRUE(started) << ::testing::PrintToString(Errors);
        }
        if (started) {
          UsualPaths();
          // An index holds no data of its own: whatever befell it, every player is there (and
          // the one added, when the add was taken).
          if (std::string(extension) == ".IDX") {
            EXPECT_EQ(PoolPlayerNames(), expectedPlayers);
          }
          Main().close();
        } else {
          // The start ended with its reason shown.
          EXPECT_FALSE(Errors.empty());
        }
        for (const std::string& error : Errors) EXPECT_FALSE(error.empty());
        Parts.reset();
        ::Session().SetActive(false);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Damage to the players table that the repair mends, from a disk that lost bytes: a data header
// without its version byte, an index file cut short of its header. The start repairs the table
// and says so, the main window's usual paths run with no error, and every player is there. A data
// header lost with the first column's definition cannot be mended: the start ends with its
// message and leaves the file as it was, never starting with no players.
TEST_F(DamagedPoolTest, APlayersTableTheRepairMendsIsRepairedAtTheStartWithEveryPlayer) {
  MakePool();
  const TModalCloser closer([this]() -> QWidget* { return Parts ? Windows().frmAddEditPlayer : nullptr; });
  std::vector<std::string> expectedPlayers;
  for (int n = 1; n <= PoolPlayers; ++n) expectedPlayers.push_back("Player " + std::to_string(n));
  const auto zeros = [](const char* file, std::size_t count, std::size_t from) {
    return [=] {
      std::string bytes = ReadFile(file);
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, '\0');
      WriteFile(file, bytes);
    };
  };
  const auto cut = [](const char* file, std::size_t size) {
    return [=] { WriteFile(file, ReadFile(file).substr(0, size)); };
  };
  const struct {
    const char* What;
    std::function<void()> Damage;
    bool Mended;
  } cases[] = {
      {"version byte of PLAYERS.DAT", zeros("PLAYERS.DAT", 1, 8), true},
      {"first 512 bytes of PLAYERS.DAT", zeros("PLAYERS.DAT", 512, 0), false},
      {"PLAYERS.IDX of no bytes", cut("PLAYERS.IDX", 0), true},
      {"PLAYERS.IDX of 100 bytes", cut("PLAYERS.IDX", 100), true},
      {"PLAYERS.IDX of 2,048 bytes", cut("PLAYERS.IDX", 2048), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    PutBack();
    c.Damage();
    const std::string damaged = ReadFile("PLAYERS.DAT");
    Errors.clear();
    Prompter.Shown.clear();
    const bool started = StartProgram();
    EXPECT_EQ(started, c.Mended) << ::testing::PrintToString(Errors);
    if (started) {
      ASSERT_FALSE(Prompter.Shown.empty());
      EXPECT_EQ(Prompter.Shown.front(), "message: " + TableRepairedNotice("PLAYERS.DAT"));
      UsualPaths();
      EXPECT_TRUE(Errors.empty()) << ::testing::PrintToString(Errors);
      EXPECT_EQ(PoolPlayerNames(), expectedPlayers);
      Main().close();
    } else {
      EXPECT_FALSE(Errors.empty());
      EXPECT_EQ(ReadFile("PLAYERS.DAT"), damaged);
    }
    Parts.reset();
    ::Session().SetActive(false);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kestrova::app_tests
