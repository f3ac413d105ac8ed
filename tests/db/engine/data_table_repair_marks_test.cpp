// A table that a failed flush left out of step takes no change until it is repaired. Every write
// (with forced flushes, every sync too) of a transaction's commit, of an exclusive table's close
// and of a change of one row fails in turn; each kind of change made afterwards is refused with
// 8964, naming the table, wherever the table's own check finds it out of step: through a cursor
// that shared the table across the failure, a new one, one of another session, under another
// letter case, through another path to its folder. The rows stay as the failure left them and can
// be read; after the repair the change is accepted. A failure that left the table in step refuses
// nothing, and neither does a table made anew in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/cursor/league_changes_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/table_replacement.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/word_lists.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"

namespace kestrova::engine_tests {
namespace {

constexpr char League[] = "LEAGUE";
// Where the data header keeps the write sign.
constexpr std::size_t WriteSignOffset = offsetof(TDataHeader, WriteSign);

// A change that fails part-way: the changes run on an open cursor of the league, then the
// transaction commits or the exclusive table closes.
struct TFailingChange {
  const char* What;
  bool Exclusive;
  bool InTransaction;
  std::function<void(TDataCursor&, TLeagueContents&)> Run;
};

// A change made after the failure, on an open cursor of the league (exclusive when asked); it
// says in after what it means the rows to be.
struct TFurtherChange {
  const char* What;
  bool Exclusive;
  std::function<void(TDataCursor&, TLeagueContents&)> Run;
  // A change of records, which a shared cursor can make.
  bool OfRecords = false;
};

class TableNeedingRepairTest : public TLeagueChangeTest {
 protected:
  // The first row in the primary index's order, or 0.
  static int32_t FirstRowID(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    return cursor.GetNextRecord(buffer.data()) == 0 ? TDataCursor::GetRecordID(buffer.data()) : 0;
  }

  // The league's structure, with the description changed: a restructure that keeps every row.
  static void Reshape(TDataCursor& cursor) {
    TPoolStructure structure = PoolStructure();
    structure.Fields.push_back(Field(5, "Notes", dtBlob, 0, sbMemo));
    structure.Fields.push_back(Field(6, "Photo", dtBlob, 0, sbBinary));
    cursor.RestructureTable(0, 0, 1, 0, false, {}, "Reshaped", 64, static_cast<uint16_t>(structure.Fields.size()),
                            structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, -1,
                            nullptr, {}, {}, true, false, false);
  }

  std::vector<TFurtherChange> FurtherChanges() {
    return {
        {"append", false, [](TDataCursor& c, TLeagueContents& a) { Append(c, LeagueRow(20), a); }, true},
        {"edit", false,
         [](TDataCursor& c, TLeagueContents& a) {
           const std::string notes(300, 'f');
           Edit(c, FirstRowID(c), "Further", &notes, a);
         },
         true},
        {"delete", false, [](TDataCursor& c, TLeagueContents& a) { Delete(c, FirstRowID(c), a); }, true},
        {"import", false, [this](TDataCursor& c, TLeagueContents& a) { Import(c, a); }},
        {"emptying", true,
         [](TDataCursor& c, TLeagueContents& a) {
           a.clear();
           c.EmptyTable();
         }},
        {"index added", true,
         [](TDataCursor& c, TLeagueContents&) {
           TIndexDefinition index = IndexOn("ByTeam", {4}, false);
           c.AddSecondaryIndex(index, false);
         }},
        {"index deleted", true, [](TDataCursor& c, TLeagueContents&) { c.DeleteIndex("ByPoints", true); }},
        {"text-index parameters", true,
         [](TDataCursor& c, TLeagueContents&) {
           c.SetTextIndexParams(nullptr, TCharSet{' ', '#'}, GetDefaultTextIndexIncludeChars());
           c.CloseCursor();
         }},
        {"image written", true,
         [](TDataCursor& c, TLeagueContents&) {
           c.Table->BeginBufferSave();
           c.Table->EndBufferSave(true);
         }},
        {"optimising", true,
         [](TDataCursor& c, TLeagueContents&) {
           c.CloseCursor();
           c.OptimizeTable("", true, false);
         }},
        {"restructure", true,
         [](TDataCursor& c, TLeagueContents&) {
           c.CloseCursor();
           Reshape(c);
         }},
    };
  }

  // Makes the change through a new cursor of the database given (the fixture's by default),
  // opening the table under the name given; the code it raised. A refusal names the table.
  uint16_t MakeChange(const TFurtherChange& change, TLeagueContents& after, TDataDirectory* directory = nullptr,
                      const std::string& name = League) {
    TDataCursor cursor(directory != nullptr ? directory : &Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(change.Exclusive);
    const uint16_t code = Refusal(name, [&] {
      cursor.OpenCursor();
      change.Run(cursor, after);
      if (cursor.IsOpen) cursor.CloseCursor();
    });
    try {
      if (cursor.IsOpen) cursor.CloseCursor();
    } catch (const EQORVEXEngineError&) {
    }
    return code;
  }

  // The code the body raised; a refusal for want of a repair names the table.
  static uint16_t Refusal(const std::string& name, const std::function<void()>& body) {
    try {
      body();
    } catch (const EQORVEXEngineError& error) {
      if (error.ErrorCode == QORVEX_NEEDREPAIR) {
        EXPECT_EQ(error.ErrorTable, name);
        EXPECT_NE(error.Message().find("'" + name + "'"), std::string::npos) << error.Message();
      }
      return error.ErrorCode;
    }
    return 0;
  }

  // What the table's own check finds, without its title lines.
  std::set<std::string> Findings() {
    std::set<std::string> lines;
    for (const std::string& line : RepairNamed(League, true).Log) {
      if (line.find("Verification of table") == std::string::npos) lines.insert(line);
    }
    return lines;
  }

  // Fails a transaction's commit of the deletes at each write in turn until the table is left out
  // of step.
  void LeaveOutOfStep(const std::string& name, std::initializer_list<int32_t> deleted = {1, 2, 3}) {
    const auto clean = TableBytes(name);
    for (uint64_t k = 1; k < 100; ++k) {
      RestoreTable(name, clean);
      TDataCursor cursor(&Directory);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      TLeagueContents ignored;
      FsInjectFault(TFsFaultOperation::Write, k, EIO);
      RaisedCode([&] {
        Directory.StartTransaction(false);
        for (int32_t id : deleted) Delete(cursor, id, ignored);
        Directory.CommitTransaction(true, false, false);
      });
      FsClearFaults();
      if (Directory.InTransaction) Directory.RollbackTransaction(false);
      cursor.CloseCursor();
      if (NeedsRepair(name)) return;
    }
    FAIL() << "no failed commit left the table out of step";
  }

  // The fixture's folder as other databases name it: every path leads to the same files.
  std::vector<std::pair<std::string, std::string>> OtherPaths() {
    const std::string link = Links.File("league");
    if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(Temp.Path(), link);
    const std::string relative = std::filesystem::relative(Temp.Path(), std::filesystem::current_path()).string();
    return {{"./", Temp.Path() + "/./"},
            {"//", Temp.Path() + "//"},
            {"a link to the folder", link + "/"},
            {"a relative path", relative + "/"}};
  }

  // Makes the change through a database of another session that names the folder by the path.
  uint16_t ChangeThrough(const std::string& path, const TFurtherChange& change, TLeagueContents& after) {
    TDataSession session(false);
    TDataDirectory directory(&session);
    directory.DirectoryPath = path;
    return MakeChange(change, after, &directory);
  }

  // Runs body in another program: a child process that opens the files afresh.
  void InAnotherProgram(const std::function<void()>& body) {
    // Descriptors the program keeps for its next open of the files would keep the old files
    // from going, and a file made later from taking the number of one of them.
    ForgetParked();
    EXPECT_EQ(test_support::RunInChild([&] {
                // The parent's descriptors (and their locks) are the parent's: this program opens its own.
                ExitSupportFunctions();
                InitializeSupportFunctions();
                body();
                return 0;
              }),
              0);
  }

  // Lets go of the descriptors the program keeps for its next open of the league's files.
  void ForgetParked() {
    for (const char* extension : TableFileExtensions) OSFileForgetParked(Temp.File(League + std::string(extension)));
  }

  test_support::TTempDirectory Links{"kestrova-links"};

  // Any finding: a failure while the chains the change replaced are freed has the change undone,
  // the freeing with it, and leaves no block out of use either.
  static bool OutOfStep(const std::set<std::string>& findings) { return !findings.empty(); }
};

TEST_F(TableNeedingRepairTest, AChangeAfterAFailedFlushIsRefusedUntilTheTableIsRepaired) {
  const std::string longNotes(700, 'u');
  const TFailingChange failures[] = {
      {"transaction", false, true, TransactionChanges},
      {"transaction of deletes", false, true,
       [](TDataCursor& c, TLeagueContents& a) {
         for (int32_t id : {1, 2, 3, 5, 7}) Delete(c, id, a);
       }},
      {"exclusive transaction", true, true,
       [&](TDataCursor& c, TLeagueContents& a) {
         Edit(c, 2, "U", &longNotes, a);
         Delete(c, 3, a);
         Append(c, LeagueRow(15), a);
       }},
      {"exclusive table's close", true, false,
       [&](TDataCursor& c, TLeagueContents& a) {
         Edit(c, 1, "U", &longNotes, a);
         Delete(c, 6, a);
         Append(c, LeagueRow(16), a);
       }},
      {"change of one row", false, false,
       [&](TDataCursor& c, TLeagueContents& a) { Edit(c, 2, "U", &longNotes, a); }},
  };
  const std::vector<TFurtherChange> further = FurtherChanges();
  CreateLeague(League);
  FillLeague(League, 8, {4});
  const auto clean = TableBytes(League);
  std::set<std::string> repairedKinds;
  std::set<std::string> acceptedKinds;
  int cases = 0;
  int refusedCases = 0;
  for (const bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const TFailingChange& failure : failures) {
      for (const TSweptFault& fault : SweptFaults) {
        if (fault.Operation == TFsFaultOperation::Read) continue;
        if (fault.Operation == TFsFaultOperation::Sync && !force) continue;
        for (uint64_t k = 1;; ++k) {
          const std::string what = std::string(failure.What) + (force ? ", forced, " : ", ") + fault.What + " " +
                                   std::to_string(k);
          SCOPED_TRACE(what);
          RestoreTable(League, clean);
          const TFurtherChange& probe = further[static_cast<std::size_t>(cases) % further.size()];
          ++cases;
          uint16_t code = 0;
          bool struck = false;
          // A cursor that shares the table across the failure, as another of the program's
          // windows would.
          std::unique_ptr<TDataCursor> sharer;
          {
            TDataCursor cursor(&Directory);
            cursor.SetTableName(League);
            cursor.SetExclusive(failure.Exclusive);
            cursor.OpenCursor();
            if (!failure.Exclusive) {
              sharer = std::make_unique<TDataCursor>(&Directory);
              sharer->SetTableName(League);
              sharer->OpenCursor();
            }
            TLeagueContents intended;
            const TStruckChange outcome =
                StrikeChange(cursor, failure.Exclusive, failure.InTransaction, force, fault, k,
                             [&] { failure.Run(cursor, intended); });
            code = outcome.Code;
            struck = outcome.Struck;
          }
          // Through the cursor that shared the table across the failure, before another opens it.
          bool sharerRefused = false;
          if (sharer) {
            sharerRefused = sharer->Table->NeedsRepair();
            TLeagueContents ignored;
            for (const TFurtherChange& change : further) {
              if (!change.OfRecords || !struck || !sharerRefused) continue;
              EXPECT_EQ(Refusal(League, [&] { change.Run(*sharer, ignored); }), QORVEX_NEEDREPAIR) << change.What;
            }
            sharer->CloseCursor();
          }
          if (!struck) break;
          EXPECT_NE(code, 0) << "a struck call reported as success";
          // Reading goes on.
          TLeagueContents left;
          ASSERT_NO_THROW(left = Contents(League));
          const std::set<std::string> found = Findings();
          TLeagueContents after = left;
          const uint16_t probed = MakeChange(probe, after);
          if (sharer) {
            EXPECT_EQ(sharerRefused, probed == QORVEX_NEEDREPAIR);
          }
          if (probed == QORVEX_NEEDREPAIR) {
            TLeagueContents ignored;
            for (const TFurtherChange& change : further) {
              EXPECT_EQ(MakeChange(change, ignored), QORVEX_NEEDREPAIR) << change.What;
            }
            // A later open, in another session of the program, under another letter case.
            TDataSession other(false);
            TDataDirectory otherDirectory(&other);
            otherDirectory.DirectoryPath = Directory.DirectoryPath;
            EXPECT_EQ(MakeChange(further[0], ignored, &otherDirectory, "league"), QORVEX_NEEDREPAIR);
            EXPECT_TRUE(Contents(League) == left) << "rows changed by a refused change";
            EXPECT_EQ(Findings(), found);
            const TRepairRun repair = RepairNamed(League, false);
            EXPECT_TRUE(RepairNamed(League, true).Valid) << repair.Text();
            const TFurtherChange& repaired = further[static_cast<std::size_t>(refusedCases) % further.size()];
            ++refusedCases;
            repairedKinds.insert(repaired.What);
            after = Contents(League);
            EXPECT_EQ(MakeChange(repaired, after), 0) << repaired.What << " refused after the repair";
            EXPECT_TRUE(Contents(League) == after) << repaired.What;
            EXPECT_EQ(Findings(), std::set<std::string>{}) << repaired.What;
          } else {
            // Accepted: the table was in step, and the change finds every row where it belongs.
            EXPECT_EQ(probed, 0) << probe.What;
            acceptedKinds.insert(probe.What);
            EXPECT_FALSE(OutOfStep(found)) << "a change accepted on a table out of step: " << *found.begin();
            EXPECT_TRUE(Contents(League) == after) << probe.What;
            for (const std::string& line : Findings()) {
              EXPECT_TRUE(found.count(line) == 1) << "found after " << probe.What << ": " << line;
            }
            // A flush whose first write failed storing nothing wrote nothing of the records.
            if (k == 1 && fault.Operation == TFsFaultOperation::Write && fault.ShortBytes < 0) {
              EXPECT_TRUE(found.empty());
            }
          }
          // A change of one row is undone and written back whole when its flush fails.
          if (std::string(failure.What) == "change of one row") {
            EXPECT_NE(probed, QORVEX_NEEDREPAIR);
          }
          if (HasFailure()) return;
          ASSERT_LT(k, 300u);
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  // The sweep proves something only when both outcomes came up, for every kind of change.
  EXPECT_GT(refusedCases, 0);
  EXPECT_EQ(repairedKinds.size(), further.size());
  EXPECT_EQ(acceptedKinds.size(), further.size());
  RecordProperty("struck cases", cases);
  RecordProperty("cases left out of step", refusedCases);
}

// The mark stays with the table's files: renamed, they are refused under the new name, also where
// the rename had to copy them to another file system; a table made anew under either name, or
// files put in place of the deleted table, take changes.
TEST_F(TableNeedingRepairTest, TheMarkGoesWithTheTablesFiles) {
  const TFurtherChange append = FurtherChanges().front();
  CreateLeague(League);
  FillLeague(League, 8);
  ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League));
  const auto outOfStep = TableBytes(League);
  TLeagueContents ignored;
  ASSERT_EQ(Directory.RenameDataTable(League, "MOVED", false, false), 0);
  EXPECT_EQ(MakeChange(append, ignored, nullptr, "MOVED"), QORVEX_NEEDREPAIR);
  FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
  ASSERT_EQ(Directory.RenameDataTable("MOVED", "COPIED", false, false), 0);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Rename));
  FsClearFaults();
  EXPECT_EQ(MakeChange(append, ignored, nullptr, "COPIED"), QORVEX_NEEDREPAIR) << "a rename that copied";
  // A rename that copied the data file and then failed takes it back: the index file's copy fails
  // at its sync, the second of the rename (the data file's copy made the first).
  FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV, -1, 2);
  FsInjectFault(TFsFaultOperation::Sync, 2, EIO);
  EXPECT_NE(RaisedCode([&] { Directory.RenameDataTable("COPIED", "ELSEWHERE", false, false); }), 0);
  EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Sync));
  EXPECT_FALSE(std::filesystem::exists(Temp.File("ELSEWHERE.DAT")));
  FsClearFaults();
  EXPECT_EQ(MakeChange(append, ignored, nullptr, "COPIED"), QORVEX_NEEDREPAIR) << "a rename taken back";
  CreateLeague(League);
  FillLeague(League, 8);
  EXPECT_EQ(MakeChange(append, ignored), 0) << "a new table under the old name";
  CreateLeague("COPIED", nullptr, false, {}, true);
  EXPECT_EQ(MakeChange(append, ignored, nullptr, "COPIED"), 0) << "a new table over the renamed one";

  ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League));
  ASSERT_EQ(Directory.DeleteDataTable(League, false), 0);
  // The mark does not come with the name: files put in place of the deleted table whose write
  // sign is clear open as they are.
  std::string withoutSign = outOfStep[0];
  ASSERT_EQ(withoutSign[WriteSignOffset], 1) << "the failed write left its sign";
  withoutSign[WriteSignOffset] = 0;
  PutFileBytes(std::string(League) + ".DAT", withoutSign);
  PutFileBytes(std::string(League) + ".IDX", outOfStep[1]);
  PutFileBytes(std::string(League) + ".BLB", outOfStep[2]);
  EXPECT_FALSE(NeedsRepair(League)) << "files put in place of a deleted table";
  // With the sign the failed write left on them, the files are refused at every open.
  PutFileBytes(std::string(League) + ".DAT", outOfStep[0]);
  EXPECT_EQ(RaisedCode([&] { NeedsRepair(League); }), QORVEX_NEEDREPAIR) << "files that carry the write sign";
}

// However a database names the table's folder, a table left out of step is refused: its rows and
// what its check finds stay as they were. A repair through any of the paths lifts the refusal for
// every path.
TEST_F(TableNeedingRepairTest, EveryPathToATableOutOfStepIsRefused) {
  const std::vector<TFurtherChange> further = FurtherChanges();
  CreateLeague(League);
  FillLeague(League, 8);
  ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League));
  const TLeagueContents left = Contents(League);
  const std::set<std::string> found = Findings();
  const auto paths = OtherPaths();
  for (const auto& [what, path] : paths) {
    for (const TFurtherChange& change : further) {
      TLeagueContents ignored;
      EXPECT_EQ(ChangeThrough(path, change, ignored), QORVEX_NEEDREPAIR) << what << ": " << change.What;
    }
  }
  EXPECT_TRUE(Contents(League) == left) << "rows changed by a refused change";
  EXPECT_EQ(Findings(), found);

  {
    TDataSession session(false);
    TDataDirectory directory(&session);
    directory.DirectoryPath = paths[2].second;
    TDataCursor cursor(&directory);
    cursor.SetTableName(League);
    cursor.SetExclusive(true);
    cursor.RepairTable(false, false, false, false, false);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const TFurtherChange& change = further[i];
    TLeagueContents after = Contents(League);
    EXPECT_EQ(ChangeThrough(paths[i].second, change, after), 0) << paths[i].first << ": " << change.What;
    EXPECT_TRUE(Contents(League) == after) << paths[i].first << ": " << change.What;
  }
  EXPECT_EQ(Findings(), std::set<std::string>{});
}

// A repair that fails part-way puts the table's files back as it found them, from a copy: the
// files put back are still refused, through every path, until a repair completes.
TEST_F(TableNeedingRepairTest, ATablePutBackByAFailedRepairIsStillRefused) {
  const TFurtherChange append = FurtherChanges().front();
  CreateLeague(League);
  FillLeague(League, 8);
  const auto clean = TableBytes(League);
  const std::string link = OtherPaths()[2].second;
  int failed = 0;
  for (uint64_t k = 1;; k *= 2) {
    SCOPED_TRACE("write " + std::to_string(k));
    RestoreTable(League, clean);
    ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League));
    const auto outOfStep = TableBytes(League);
    FsInjectFault(TFsFaultOperation::Write, k, EIO);
    RaisedCode([&] { RepairNamed(League, false); });
    const bool struck = FsFaultStruck(TFsFaultOperation::Write);
    FsClearFaults();
    if (!struck) break;
    ASSERT_TRUE(TableBytes(League) == outOfStep);
    ++failed;
    TLeagueContents ignored;
    EXPECT_EQ(MakeChange(append, ignored), QORVEX_NEEDREPAIR);
    EXPECT_EQ(ChangeThrough(link, append, ignored), QORVEX_NEEDREPAIR);
    ASSERT_LT(k, 1000u);
  }
  EXPECT_GT(failed, 2);
  TLeagueContents after = Contents(League);
  EXPECT_EQ(MakeChange(append, after), 0) << "refused after a repair that completed";
}

// A full-text indexed table that a failed write of this program left out of step is repaired by
// this program, as by any other. The failed commit deleted the last rows: the repair checks the
// full-text keys of the first ones (reading the index's parameters) before it finds the indexes out
// of step and builds them again, and the parameters its close then writes are the repair's own
// write, not a change the mark refuses.
TEST_F(TableNeedingRepairTest, AFullTextIndexedTableIsRepairedByTheProgramThatLeftItOutOfStep) {
  CreateLeague(League, nullptr, true);
  FillLeague(League, 8);
  const auto clean = TableBytes(League);
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "indexes rebuilt on request" : "indexes rebuilt where they do not match");
    RestoreTable(League, clean);
    ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League, {6, 7, 8}));
    TRepairRun repair;
    EXPECT_EQ(RaisedCode([&] { repair = RepairNamed(League, false, force); }), 0);
    EXPECT_TRUE(RepairNamed(League, true).Valid) << repair.Text();
    EXPECT_FALSE(NeedsRepair(League));
    TLeagueContents after = Contents(League);
    EXPECT_EQ(MakeChange(FurtherChanges().front(), after), 0);
    EXPECT_TRUE(Contents(League) == after);
  }
}

// A table made anew where a table out of step was is another table, and takes changes at once
// through the path the other was refused by: deleted and created again through another path of
// the program or by another program, created again over the old files by another program, or
// with its files replaced by earlier copies of them.
TEST_F(TableNeedingRepairTest, ATableMadeAnewWhereATableOutOfStepWasTakesChanges) {
  struct TRemaking {
    const char* What;
    bool ByAnotherProgram;
    std::function<void(TDataDirectory&)> Run;
  };
  std::array<std::string, 3> earlier;
  const auto deleteAndCreate = [&](TDataDirectory& directory) {
    ASSERT_EQ(directory.DeleteDataTable(League, false), 0);
    CreateLeague(League, &directory);
  };
  const TRemaking remakings[] = {
      {"deleted and created again through another path", false, deleteAndCreate},
      {"deleted and created again by another program", true, deleteAndCreate},
      {"created again over it by another program", true,
       [&](TDataDirectory& directory) { CreateLeague(League, &directory, false, {}, true); }},
      {"its files replaced by earlier copies in another program", true,
       [&](TDataDirectory& directory) {
         for (std::size_t i = 0; i < TableFileExtensions.size(); ++i) {
           const std::string file = directory.DirectoryPath + League + TableFileExtensions[i];
           ASSERT_TRUE(std::filesystem::remove(file));
           WriteWholeFile(file, earlier[i]);
         }
       }},
  };
  const TFurtherChange append = FurtherChanges().front();
  const std::string link = OtherPaths()[2].second;
  for (const TRemaking& remaking : remakings) {
    SCOPED_TRACE(remaking.What);
    CreateLeague(League, nullptr, false, {}, true);
    FillLeague(League, 8);
    earlier = TableBytes(League);
    ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League));
    const auto remake = [&] {
      TDataSession session(false);
      TDataDirectory directory(&session);
      directory.DirectoryPath = link;
      remaking.Run(directory);
    };
    if (remaking.ByAnotherProgram) {
      InAnotherProgram(remake);
    } else {
      remake();
    }
    TLeagueContents after = Contents(League);
    EXPECT_EQ(MakeChange(append, after), 0);
    EXPECT_TRUE(Contents(League) == after);
    EXPECT_EQ(Findings(), std::set<std::string>{});
  }
}

// The descriptors of this process that lead to the file, whether or not a name still leads to it.
int DescriptorsOf(const TFsStat& file) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == file.Device && info.st_ino == file.Inode) ++count;
  }
  return count;
}

// A mark holds its table's data file open while it lasts, and no longer: lifted by a repair, or
// gone with its table dropped or made anew, here or by another program (seen at the next change),
// it leaves no descriptor of the process leading to the file it held, which would keep the file,
// and a deleted file's space, until the process ends.
TEST_F(TableNeedingRepairTest, AMarkLetsGoOfTheFileItHeldWhenItGoes) {
  struct TEnd {
    const char* What;
    bool ByAnotherProgram;
    std::function<void(TDataDirectory&)> Run;
  };
  const TEnd ends[] = {
      {"lifted by a repair", false, [&](TDataDirectory&) { RepairNamed(League, false); }},
      {"its table dropped", false,
       [&](TDataDirectory& directory) { ASSERT_EQ(directory.DeleteDataTable(League, false), 0); }},
      {"its table made anew over it", false,
       [&](TDataDirectory& directory) { CreateLeague(League, &directory, false, {}, true); }},
      {"its table deleted and made anew by another program", true,
       [&](TDataDirectory& directory) {
         ASSERT_EQ(directory.DeleteDataTable(League, false), 0);
         CreateLeague(League, &directory);
       }},
      {"its table made anew over it by another program", true,
       [&](TDataDirectory& directory) { CreateLeague(League, &directory, false, {}, true); }},
  };
  for (const TEnd& end : ends) {
    SCOPED_TRACE(end.What);
    CreateLeague(League, nullptr, false, {}, true);
    FillLeague(League, 8);
    ASSERT_NO_FATAL_FAILURE(LeaveOutOfStep(League));
    TFsStat marked;
    ASSERT_EQ(FsStat(Temp.File(League + std::string(".DAT")), marked), 0);
    ForgetParked();
    ASSERT_EQ(DescriptorsOf(marked), 1) << "the mark holds its file";
    if (end.ByAnotherProgram) {
      InAnotherProgram([&] {
        TDataSession session(false);
        TDataDirectory directory(&session);
        directory.DirectoryPath = Temp.Path() + "/";
        end.Run(directory);
      });
      TLeagueContents after = Contents(League);
      EXPECT_EQ(MakeChange(FurtherChanges().front(), after), 0);
    } else {
      end.Run(Directory);
    }
    ForgetParked();
    EXPECT_EQ(DescriptorsOf(marked), 0);
  }
}

// An exclusive table's rows appended and written by a flush whose header write then failed are cut
// off the file again; the table goes on, and its close writes them with the header. Each write of
// the flush fails in turn. With a cache of a few records, appending writes most rows out of it
// before the flush: those are on disk alone and stay there.
class ExclusiveFlushFaultTest : public TLeagueChangeTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ExclusiveFlushFaultTest, RowsCutOffAfterAFailedFlushAreWrittenByTheClose) {
  const int32_t appended = GetParam();
  CreateLeague(League);
  FillLeague(League, 8);
  const auto clean = TableBytes(League);
  if (appended > 16) Session.MaxTableDataBufferCount = 16;
  int failed = 0;
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    RestoreTable(League, clean);
    TLeagueContents after = Contents(League);
    bool struck = false;
    {
      TDataCursor cursor(&Directory);
      cursor.SetTableName(League);
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      for (int32_t i = 20; i < 20 + appended; ++i) Append(cursor, LeagueRow(i), after);
      FsInjectFault(TFsFaultOperation::Write, k, EIO);
      const uint16_t code = RaisedCode([&] { cursor.FlushBuffers(true, false, false, false, false); });
      struck = FsFaultStruck(TFsFaultOperation::Write);
      FsClearFaults();
      EXPECT_EQ(code != 0, struck);
      failed += code != 0 ? 1 : 0;
      EXPECT_EQ(RaisedCode([&] { cursor.CloseCursor(); }), 0);
    }
    TLeagueContents contents;
    ASSERT_NO_THROW(contents = Contents(League));
    EXPECT_TRUE(contents == after);
    EXPECT_TRUE(RepairNamed(League, true).Valid);
    if (!struck || HasFailure()) break;
    ASSERT_LT(k, 300u);
  }
  EXPECT_GT(failed, 3);
}

INSTANTIATE_TEST_SUITE_P(RowsAppended, ExclusiveFlushFaultTest, ::testing::Values(4, 120),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::to_string(info.param) + "Rows";
                         });

}  // namespace
}  // namespace kestrova::engine_tests
