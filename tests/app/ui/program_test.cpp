// The program's start and end, each run in a fresh process of its own: the test program starts
// itself again in the child role below, which runs the program in the given pool folder and ends
// with the program's exit status. An alarm bounds every run, so one that hangs
// fails rather than blocks. Covered: an empty pool folder gets its tables; the settings file's web
// address reaches the caption; a damaged table shows the engine's error and ends the run with a
// non-zero status; so does a failure while the program is put together; a tournament table of an
// older version is upgraded by the first start only.
#include "app/ui/program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/scripted_prompter.h"
#include "app/ui/kestrova_application.h"
#include "app/ui/main_window.h"
#include "app/ui/program_fixture.h"
#include "platform/data/application.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"
#include "test_support/child_role.h"
#include "test_support/temp_directory.h"

namespace kestrova::app_tests {
namespace {

constexpr const char* ChildPoolVariable = "KESTROVA_TEST_CHILD_POOL";
constexpr const char* ChildReportVariable = "KESTROVA_TEST_CHILD_REPORT";

// What the child saw, line by line: "started", "tables open", "caption: ...", "panel: ...",
// "windows: N", "error: ...", "shown: ...".
struct TRunReport {
  int Status = -1;
  std::vector<std::string> Lines;

  bool Has(const std::string& line) const {
    for (const std::string& each : Lines)
      if (each == line) return true;
    return false;
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : Lines) text += line + "\n";
    return text;
  }
};

// Runs the program in `pool` in a fresh process, with `environment` added to (or replacing in)
// the test program's own.
TRunReport RunProgramIn(const std::string& pool, const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  const test_support::TTempDirectory reports("kestrova-run");
  const std::string reportFile = reports.File("report.txt");
  // Everything the child needs is made before it is forked: between fork and exec it only calls
  // what is safe in a child of a program with threads.
  std::vector<std::string> variables;
  const auto replaced = [&](const std::string& variable) {
    for (const auto& [name, value] : environment)
      if (variable.rfind(name + "=", 0) == 0) return true;
    return false;
  };
  for (char** each = environ; *each != nullptr; ++each)
    if (!replaced(*each)) variables.emplace_back(*each);
  variables.push_back(std::string(ChildPoolVariable) + "=" + pool);
  variables.push_back(std::string(ChildReportVariable) + "=" + reportFile);
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> environmentBlock;
  for (std::string& variable : variables) environmentBlock.push_back(variable.data());
  environmentBlock.push_back(nullptr);
  char self[] = "/proc/self/exe";
  std::string asRole = test_support::ChildRoleArgument("program-run");
  char* arguments[] = {self, asRole.data(), nullptr};

  TRunReport report;
  report.Status = test_support::RunInChild([&] {
    ::alarm(120);  // survives the exec: a run that hangs is ended
    ::execve(self, arguments, environmentBlock.data());
    return 97;
  });
  std::ifstream in(reportFile);
  for (std::string line; std::getline(in, line);) report.Lines.push_back(line);
  return report;
}

// The child's side: the program's run and its report, the program's exit status as the role's.
int RunTheProgram() {
  const char* pool = std::getenv(ChildPoolVariable);
  const char* reportFile = std::getenv(ChildReportVariable);
  if (pool == nullptr || reportFile == nullptr) return 2;
  std::filesystem::current_path(pool);
  // The program's application object, as the entry point makes it.
  static int argc = 1;
  static char name[] = "kestrova";
  static char* argv[] = {name, nullptr};
  TKestrovaApplication application(argc, argv);
  std::vector<std::string> lines;
  TScriptedPrompter prompter;
  Application().SetOnException(
      [&](TComponent*, const std::exception& error) { lines.push_back(std::string("error: ") + error.what()); });
  TProgramRun run;
  run.Prompter = &prompter;
  run.Started = [&](TProgramWindows& windows, TdmodMain& dmodMain) {
    lines.push_back("started");
    if (windows.frmMain->TablesOpened() && dmodMain.tblTourneys->Active() && dmodMain.tblPlayers->Active() &&
        dmodMain.tblTeams->Active() && dmodMain.tblPicks2->Active())
      lines.push_back("tables open");
    lines.push_back("caption: " + windows.frmMain->windowTitle().toStdString());
    lines.push_back("panel: " + windows.frmMain->panStatus->text().toStdString());
    const void* made[] = {windows.frmMain,         windows.frmBracket, windows.frmAddEditTourney,
                          windows.frmSelectTourney, windows.frmAddEditPlayer, windows.frmAddEditTeams,
                          windows.frmAbout,         windows.frmHelp,    windows.frmStandings,
                          windows.frmImport,        windows.dmr,        windows.frmDownloadConfig};
    int count = 0;
    for (const void* window : made) count += window != nullptr ? 1 : 0;
    lines.push_back("windows: " + std::to_string(count));
    windows.frmMain->close();
  };
  const int status = RunProgramLoop(run);
  for (const std::string& line : prompter.Shown) lines.push_back("shown: " + line);
  {
    std::ofstream out(reportFile);
    for (const std::string& line : lines) out << line << "\n";
  }
  return status;
}

[[maybe_unused]] const bool ProgramRole = test_support::RegisterChildRole("program-run", RunTheProgram);

class ProgramTest : public ::testing::Test {
 protected:
  bool HasFile(const std::string& name) const {
    std::string actual;
    return FsLookupName(Pool.File(name), actual) == 0;
  }
  test_support::TTempDirectory Pool{"kestrova-pool"};
};

TEST_F(ProgramTest, StartsInAnEmptyFolderWithItsTablesCreated) {
  const TRunReport report = RunProgramIn(Pool.Path());
  EXPECT_EQ(report.Status, 0) << report.Text();
  EXPECT_TRUE(report.Has("started")) << report.Text();
  EXPECT_TRUE(report.Has("tables open"));
  EXPECT_TRUE(report.Has("caption: Kestrova 7.02 - FREE NCAA Basketball Tournament Tracker"));
  EXPECT_TRUE(report.Has("panel: TOURNAMENT CLOSED"));
  EXPECT_TRUE(report.Has("windows: 12"));
  EXPECT_TRUE(report.Has("shown: message: WARNING:  No Current Configuration XML file found!"))
      << "start-up goes on without the configuration file";
  for (const std::string& line : report.Lines) EXPECT_NE(line.rfind("error: ", 0), 0u) << line;
  for (const char* table : {"TOURNEYS.DAT", "PLAYERS.DAT", "Teams.DAT", "Picks2.DAT"})
    EXPECT_TRUE(HasFile(table)) << table;
}

TEST_F(ProgramTest, ReadsTheWebAddressFromTheSettingsFile) {
  std::ofstream(Pool.File("kestrova.conf")) << "# the pool's settings\nWebAddress = www.example.org\n";
  const TRunReport report = RunProgramIn(Pool.Path());
  EXPECT_EQ(report.Status, 0) << report.Text();
  EXPECT_TRUE(report.Has("caption: Kestrova 7.02 - FREE NCAA Basketball Tournament Tracker (www.example.org)"))
      << report.Text();
}

TEST_F(ProgramTest, DamagedTableShowsTheEngineErrorAndEndsNonZero) {
  ASSERT_EQ(RunProgramIn(Pool.Path()).Status, 0);
  // The players table's header is overwritten: the table can no longer be opened.
  {
    std::string actual;
    ASSERT_EQ(FsLookupName(Pool.File("PLAYERS.DAT"), actual), 0);
    std::fstream file(actual, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(64, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const TRunReport report = RunProgramIn(Pool.Path());
  EXPECT_NE(report.Status, 0) << report.Text();
  EXPECT_NE(report.Status, -1) << "the run ended by itself";
  EXPECT_FALSE(report.Has("started")) << "the program does not run on without its tables";
  // The start tries the repair, which cannot take a header of garbage: it ends with what to do,
  // the engine's own error after it.
  bool errorShown = false;
  for (const std::string& line : report.Lines) errorShown = errorShown || line.rfind("error: ", 0) == 0;
  EXPECT_TRUE(errorShown) << report.Text();
  EXPECT_NE(report.Text().find("QORVEX Engine Error # "), std::string::npos) << report.Text();
}

TEST_F(ProgramTest, FailureWhilePuttingTheProgramTogetherEndsNonZero) {
  // No private folder can be made for the session's query results: the temporary folder does not
  // exist, or its name (here in Latin-1) cannot be read.
  const std::string unreadable = Pool.Path() + "/temp-caf\xe9";
  std::filesystem::create_directory(unreadable);
  const struct {
    std::string Folder;
    std::string Error;
  } cases[] = {
      {"/nonexistent-kestrova-folder", "error: Cannot create the session's private folder: no temporary folder"},
      {unreadable,
       "error: Cannot create the session's private folder: the name of the temporary folder (TMPDIR) cannot be read "
       "as UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    const TRunReport report = RunProgramIn(Pool.Path(), {{"TMPDIR", c.Folder}});
    EXPECT_NE(report.Status, 0) << report.Text();
    EXPECT_NE(report.Status, -1) << "the run ended by itself";
    EXPECT_FALSE(report.Has("started"));
    EXPECT_TRUE(report.Has(c.Error)) << report.Text();
  }
}

// A pool whose tournament table predates the upset bonus: the first start adds the bonus columns
// (keeping the tournaments, and leaving the engine's backups of the old table), a second start
// finds nothing more to do.
class ProgramUpgradeTest : public TProgramTest {
 protected:
  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Pool.Path())) {
      std::string extension = entry.path().extension().string();
      for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (extension == ".DBK" || extension == ".IBK") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The program's parts ended and the engine session stopped, so that another process has the
  // folder as a fresh start would.
  void Release() {
    Parts.reset();
    ::Session().SetActive(false);
  }
};

TEST_F(ProgramUpgradeTest, OldTournamentTableIsUpgradedOnceByTheFirstStart) {
  Start();
  ReplaceWithOldTourneysTable();
  const std::vector<std::string> before = Backups();
  Release();

  const TRunReport first = RunProgramIn(Pool.Path());
  EXPECT_EQ(first.Status, 0) << first.Text();
  EXPECT_TRUE(first.Has("tables open")) << first.Text();
  for (const std::string& line : first.Lines) EXPECT_NE(line.rfind("error: ", 0), 0u) << line;
  const std::vector<std::string> afterFirst = Backups();
  EXPECT_GT(afterFirst.size(), before.size()) << "the upgrade leaves a backup of the old table";

  const TRunReport second = RunProgramIn(Pool.Path());
  EXPECT_EQ(second.Status, 0) << second.Text();
  EXPECT_EQ(Backups(), afterFirst) << "a second start upgrades nothing";

  Start();
  EXPECT_EQ(Select("SELECT Name, StatusFlag, r6p, BonusMode, Bonus1Enabled, Bonus6Enabled, BonusFlatPoints FROM Tourneys"),
            (std::vector<std::vector<std::string>>{{"Pool 2009", "A", "10", "0", "0", "0", "0"}}));
}

}  // namespace
}  // namespace kestrova::app_tests
