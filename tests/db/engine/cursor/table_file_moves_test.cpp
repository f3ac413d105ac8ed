// The journal of a set of table file moves as other programs meet it: one cut while it was written
// or damaged goes, and the table opens as it is; one a running set holds is waited for a moment,
// then refused; one beside a table named in another letter case is found; a rename that changes
// only the letter case keeps the table.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "db/engine/cursor/maintenance_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::engine_tests {
namespace {

constexpr char League[] = "LEAGUE";

class TableFileMovesTest : public TMaintenanceTest {
 protected:
  void SetUp() override {
    TMaintenanceTest::SetUp();
    CreateLeague(League);
    FillLeague(League, 12, {4, 9});
    Original = Contents(League);
    Cursors.clear();
    std::filesystem::create_directories(Temp.File("private"));
  }

  bool Exists(const std::string& file) const { return std::filesystem::exists(Temp.File(file)); }

  // Optimises the table in another program, ended at its change-th change of the file system;
  // its exit status.
  int OptimiseKilledAt(uint64_t change) {
    const std::string folder = Temp.Path();
    return test_support::RunInChild([&] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(folder + "/private");
      TDataDirectory* directory = session.OpenDataDirectory({}, folder, false);
      FsInjectFault(TFsFaultOperation::Change, change, FsFaultEndsProcess);
      TDataCursor cursor(directory);
      cursor.SetTableName(League);
      cursor.SetExclusive(true);
      cursor.OptimizeTable("ByName", false, false);
      return 0;
    });
  }

  // Leaves the folder as the first kill that meets the condition leaves it, the table's files as
  // they were before otherwise; false when no kill does.
  bool KillOptimiseWhen(const std::function<bool()>& condition) {
    const std::array<std::string, 3> before = TableBytes(League);
    for (uint64_t change = 1;; ++change) {
      for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("LEAGUE", 0) != 0)
          std::filesystem::remove(entry.path());
      for (const char* extension : {".JNL", ".DNW", ".INW", ".BNW", ".DBK", ".IBK", ".BBK"})
        std::filesystem::remove(Temp.File(std::string(League) + extension));
      PutFileBytes("LEAGUE.DAT", before[0]);
      PutFileBytes("LEAGUE.IDX", before[1]);
      PutFileBytes("LEAGUE.BLB", before[2]);
      if (OptimiseKilledAt(change) != FsFaultEndExitCode) return false;
      if (condition()) return true;
    }
  }

  TLeagueContents Original;
};

TEST_F(TableFileMovesTest, AJournalCutWhileWrittenOrDamagedGoesAndTheTableOpensAsItIs) {
  // The kill right after the journal was written: nothing has moved yet.
  ASSERT_TRUE(KillOptimiseWhen([&] { return Exists("LEAGUE.JNL") && !FileBytes("LEAGUE.JNL").empty(); }));
  const std::string journal = FileBytes("LEAGUE.JNL");
  ASSERT_GT(journal.size(), 20u);
  const std::string damaged[] = {"", journal.substr(0, journal.size() / 2), journal.substr(0, journal.size() - 1),
                                 std::string(journal.size(), 'x'), journal.substr(0, 8) + std::string(40, '\xff')};
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    PutFileBytes("LEAGUE.JNL", bytes);
    EXPECT_EQ(Contents(League), Original);
    EXPECT_FALSE(Exists("LEAGUE.JNL"));
    Cursors.clear();
  }
  // The journal whole: the set is taken back, nothing having moved.
  PutFileBytes("LEAGUE.JNL", journal);
  EXPECT_EQ(Contents(League), Original);
  EXPECT_FALSE(Exists("LEAGUE.JNL"));
}

TEST_F(TableFileMovesTest, AJournalARunningSetHoldsIsWaitedForThenRefused) {
  // The kill once the data file has moved aside: the next look completes the set.
  ASSERT_TRUE(KillOptimiseWhen([&] { return !Exists("LEAGUE.DAT"); }));
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const std::string journal = Temp.File("LEAGUE.JNL");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Another program whose set still runs: it holds the journal's lock.
    int fd = -1;
    const bool locked = FsOpen(journal, FsOpenReadWrite, fd) == 0 &&
                        FsTakeShareLocks(fd, FsModeReadWriteExclusive, true) == 0;
    const char state = locked ? 'L' : 'F';
    if (::write(fromChild[1], &state, 1) != 1) ::_exit(2);
    char go = 0;
    if (::read(toChild[0], &go, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(fromChild[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');
  EXPECT_EQ(RaisedCode([&] { Contents(League); }), QORVEX_OSEACCES);
  EXPECT_TRUE(Exists("LEAGUE.JNL"));
  const char go = 'G';
  ASSERT_EQ(::write(toChild[1], &go, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  // Its program gone, the set is completed.
  Cursors.clear();
  EXPECT_EQ(Contents(League), Original);
  EXPECT_FALSE(Exists("LEAGUE.JNL"));
  EXPECT_TRUE(Exists("LEAGUE.DBK"));
}

TEST_F(TableFileMovesTest, AJournalIsFoundWhateverLetterCaseTheTableIsNamedIn) {
  ASSERT_TRUE(KillOptimiseWhen([&] { return !Exists("LEAGUE.DAT"); }));
  EXPECT_TRUE(Directory.DataTableExists("league", false));
  EXPECT_EQ(Contents("league"), Original);
  EXPECT_FALSE(Exists("LEAGUE.JNL"));
}

TEST_F(TableFileMovesTest, ARenameThatChangesOnlyTheLetterCaseKeepsTheTable) {
  TDataCursor& cursor = OpenCursor(League, true, false);
  EXPECT_EQ(RaisedCode([&] { cursor.RenameTable("League"); }), 0);
  Cursors.clear();
  EXPECT_EQ(Contents("League"), Original);
  for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
    EXPECT_NE(entry.path().extension(), ".JNL");
}

}  // namespace
}  // namespace kestrova::engine_tests
