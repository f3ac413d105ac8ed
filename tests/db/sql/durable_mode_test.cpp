// Statements with the session's forced flush on: a change is made durable when it is committed,
// and nothing is synced for a result table, which is deleted when its statement ends. The fault
// sweep of the statements that change a table with memos, forced flushes off and on.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "platform/io/file_system.h"

namespace kestrova::sql_tests {
namespace {

class TDurableModeTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    Session.SetForceBufferFlush(true);
    CreateTable("N", {Field(1, "A", dtInteger), Field(2, "B", dtInteger)});
    std::vector<TRow> rows;
    for (int i = 1; i <= 200; ++i) rows.push_back({i, 201 - i});
    Insert("N", rows);
  }

  void TearDown() override {
    FsClearFaults();
    TSelectTest::TearDown();
  }

  // Runs the text; the error it raised, if any.
  TRaised Run(const std::string& text) {
    return Raised([&] {
      TQueryStatement statement(Directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      if (result != nullptr) Rows(*result);
    });
  }
};

TEST_F(TDurableModeTest, AResultTableIsNeverSynced) {
  for (const char* text : {"SELECT A, B FROM N ORDER BY B", "SELECT B, COUNT(*) FROM N GROUP BY B",
                           "SELECT DISTINCT A FROM N WHERE A > 5"}) {
    // Any sync from here on fails, and the statement with it.
    FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
    const TRaised raised = Run(text);
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    EXPECT_FALSE(FsFaultStruck(TFsFaultOperation::Sync)) << text;
    FsClearFaults();
  }
}

TEST_F(TDurableModeTest, AChangeIsSyncedWhenItIsCommitted) {
  for (const char* text : {"INSERT INTO N VALUES (500, 500)", "UPDATE N SET B = 0 WHERE A = 3",
                           "DELETE FROM N WHERE A = 4"}) {
    // The sync is only watched: one that failed after the records were written would leave the
    // table to a repair, and the next statement would be refused.
    FsInjectFault(TFsFaultOperation::Sync, 1, 0);
    EXPECT_EQ(Run(text).Code, 0) << text;
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Sync)) << text;
    FsClearFaults();
  }
}


// Rows by ID as name and memo.
using TMemoRows = std::map<std::string, std::pair<std::string, std::string>>;
// A table's files' bytes by file name.
using TTableFiles = std::map<std::string, std::string>;

class TStatementFaultSweepTest : public TSelectTest {
 protected:
  void TearDown() override {
    FsClearFaults();
    TSelectTest::TearDown();
  }

  // The memo table with rows 1 to 6, 300-byte memos on rows 1, 3 and 5.
  void CreateMemoTableWithRows() {
    CreateMemoTable();
    for (int i = 1; i <= 6; ++i) {
      const std::string notes = i % 2 == 1 ? std::string(300, static_cast<char>('a' + i)) : "";
      Run("INSERT INTO T VALUES (" + std::to_string(i) + ", 'R" + std::to_string(i) + "', " +
          (notes.empty() ? std::string("NULL") : "'" + notes + "'") + ")");
    }
  }

  TRaised Run(const std::string& text) {
    return Raised([&] { Run(text, true); });
  }

  // Runs the text and lets its error through.
  void Run(const std::string& text, bool) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  }

  std::string FileBytes(const std::string& name) const {
    std::ifstream in(Temp.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void PutFileBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Temp.File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The bytes of each of the table's files, by file name.
  TTableFiles TableFiles() const {
    TTableFiles files;
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB"}) files[name] = FileBytes(name);
    return files;
  }

  // Puts back the table's files as TableFiles took them. The table is deleted through the
  // database first, as a copy put in its place replaces it: nothing the process knew of the files
  // it replaces stays with the name.
  void RestoreTable(const TTableFiles& files) {
    ASSERT_EQ(Directory->DeleteDataTable("T", false), 0);
    for (const auto& [name, bytes] : files) PutFileBytes(name, bytes);
  }

  // The rows read without a repair; a memo that cannot be read whole reads "<unreadable>" or
  // "<short>".
  TMemoRows Contents() {
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    TMemoRows rows;
    for (const std::vector<std::string>& row : Rows(cursor)) rows[row[0]] = {row[1], row[2]};
    cursor.CloseCursor();
    return rows;
  }

  std::string Check() { return CheckLog("T"); }

  void Repair() {
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.RepairTable(false, false, false, false, false);
  }

  // Runs the text, which must be refused for want of a repair: the error names the table and
  // says so.
  void ExpectRefused(const std::string& text) {
    try {
      Run(text, true);
      ADD_FAILURE() << text << ": accepted";
    } catch (const EQORVEXEngineError& error) {
      EXPECT_EQ(error.ErrorCode, QORVEX_NEEDREPAIR) << text << ": " << error.Message();
      EXPECT_EQ(error.ErrorTable, "T") << text;
      EXPECT_NE(error.Message().find("'T'"), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find("must be repaired"), std::string::npos) << error.Message();
    }
  }
};

// Every read, write, short write and sync of INSERT, UPDATE, DELETE and INSERT ... SELECT on a
// table with memos fails once, in turn, until one runs through untouched, forced flushes off and
// on. A struck call is never reported as success. Afterwards the table is read without a repair:
// an INSERT of one row, which is written as it returns, leaves the rows as they were and the
// table's check finds nothing; a statement that commits many rows is read with its memos whole,
// and what a failure part-way through its records and index still leaves to the repair (see the
// engine's fault sweep) is listed in the test's properties.
TEST_F(TStatementFaultSweepTest, EveryStruckCallIsReportedAndLeavesEveryRowWhole) {
  struct TStatement {
    std::string Text;
    bool OneRow;
  };
  const TStatement statements[] = {
      {"INSERT INTO T VALUES (7, 'N', '" + std::string(900, 'n') + "')", true},
      {"UPDATE T SET Name = 'U', Notes = '" + std::string(700, 'u') + "' WHERE ID <= 4", false},
      {"DELETE FROM T WHERE ID >= 3", false},
      {"INSERT INTO T SELECT ID + 10, Name, Notes FROM T WHERE ID <= 3", false},
  };
  CreateMemoTableWithRows();
  const TMemoRows before = Contents();
  const TTableFiles clean = TableFiles();
  std::set<std::string> leftForRepair;
  int cases = 0;
  for (const bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const TStatement& statement : statements) {
      RestoreTable(clean);
      ASSERT_EQ(Run(statement.Text).Code, 0) << statement.Text.substr(0, 40);
      const TMemoRows after = Contents();
      for (const engine_tests::TSweptFault& fault : engine_tests::SweptFaults) {
        if (fault.Operation == TFsFaultOperation::Sync && !force) continue;
        for (uint64_t k = 1;; ++k) {
          const std::string what = statement.Text.substr(0, 20) + (force ? ", forced, " : ", ") + fault.What;
          SCOPED_TRACE(what + " " + std::to_string(k));
          RestoreTable(clean);
          // Held open, the table is not taken up again from the files by the statement: the
          // faults strike the statement's own calls.
          TDataCursor holder(Directory);
          holder.SetTableName("T");
          holder.OpenCursor();
          FsInjectFault(fault.Operation, k, EIO, fault.ShortBytes);
          const TRaised raised = Run(statement.Text);
          const bool struck = FsFaultStruck(fault.Operation);
          FsClearFaults();
          holder.CloseCursor();
          ++cases;
          if (struck) {
            EXPECT_NE(raised.Code, 0) << "a struck call reported as success";
          }
          TMemoRows contents;
          ASSERT_NO_THROW(contents = Contents()) << "read without a repair";
          const std::string check = Check();
          if (raised.Code == 0 || statement.OneRow) {
            EXPECT_TRUE(contents == (raised.Code == 0 ? after : before));
            EXPECT_EQ(check, "");
          } else {
            std::set<std::string> ids;
            for (const TMemoRows* side : {static_cast<const TMemoRows*>(&contents), &before, &after})
              for (const auto& entry : *side) ids.insert(entry.first);
            for (const std::string& id : ids) {
              const auto found = contents.find(id);
              auto same = [&](const TMemoRows& side) {
                const auto other = side.find(id);
                return found == contents.end() ? other == side.end() : other != side.end() && other->second == found->second;
              };
              // A memo is read whole; a row whose record was written and its index keys not may
              // read as neither, which is the repair's.
              if (found != contents.end()) {
                EXPECT_TRUE(found->second.second != "<unreadable>" && found->second.second != "<short>")
                    << "row " << id;
              }
              if (!same(before) && !same(after)) leftForRepair.insert(what + ": rows neither old nor new");
            }
            if (!check.empty()) leftForRepair.insert(what + ": " + check);
          }
          if (HasFailure() || !struck) break;
          ASSERT_LT(k, 200u);
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  std::string text;
  for (const std::string& line : leftForRepair) text += line + " | ";
  RecordProperty("struck cases", cases);
  RecordProperty("findings left for the repair by a failed commit", text);
}

// Every write (with forced flushes, every sync too) of the commit of INSERT ... SELECT, DELETE,
// UPDATE and a transaction of memo changes fails in turn. Afterwards the table's check finds it
// sound, its rows as before or as after the change, and the change retried gives the rows it
// makes; or the table is refused to every change, naming the table and asking for a repair, its
// rows as the failed commit left them, and after the repair a change is accepted. A commit that
// wrote the new memos' chains but not the records naming them gives their blocks back.
TEST_F(TStatementFaultSweepTest, AFailedCommitLeavesTheTableSoundOrRefusedUntilTheRepair) {
  // Each change's statements; those of more than one run in a transaction of the database,
  // which its commit ends.
  const std::vector<std::string> failing[] = {
      {"INSERT INTO T SELECT ID + 100, Name, Notes FROM T"},
      {"DELETE FROM T WHERE ID >= 3"},
      {"UPDATE T SET Name = 'U', Notes = '" + std::string(700, 'u') + "' WHERE ID <= 4"},
      {"UPDATE T SET Notes = '" + std::string(500, 'v') + "' WHERE ID = 2",
       "INSERT INTO T VALUES (60, 'X', '" + std::string(400, 'x') + "')", "DELETE FROM T WHERE ID = 5",
       "UPDATE T SET Notes = NULL WHERE ID = 3"},
  };
  const std::string further[] = {
      "INSERT INTO T VALUES (50, 'F', '" + std::string(200, 'f') + "')",
      "UPDATE T SET Name = 'F' WHERE ID = 2",
      "DELETE FROM T WHERE ID = 6",
      "INSERT INTO T SELECT ID + 200, Name, Notes FROM T",
      "CREATE INDEX Further ON T (Name, ID)",
      "DROP INDEX T.ByName",
      "ALTER TABLE T ADD Extra INTEGER",
  };
  const auto change = [&](const std::vector<std::string>& texts) {
    return Raised([&] {
      const bool inTransaction = texts.size() > 1;
      if (inTransaction) Directory->StartTransaction(false);
      try {
        for (const std::string& text : texts) Run(text, true);
        if (inTransaction) Directory->CommitTransaction(true, false, false);
      } catch (...) {
        if (Directory->InTransaction) Directory->RollbackTransaction(false);
        throw;
      }
    });
  };
  CreateMemoTableWithRows();
  const TMemoRows before = Contents();
  const TTableFiles clean = TableFiles();
  std::size_t cases = 0;
  std::size_t refused = 0;
  std::set<std::string> accepted;
  for (const bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const std::vector<std::string>& failed : failing) {
      const std::string what = failed.size() > 1 ? "transaction" : failed.front().substr(0, 20);
      RestoreTable(clean);
      ASSERT_EQ(change(failed).Code, 0) << what;
      const TMemoRows after = Contents();
      for (const engine_tests::TSweptFault& fault : engine_tests::SweptFaults) {
        // Forced flushes add a sync after the writes, which fail as they do without.
        const bool sync = fault.Operation == TFsFaultOperation::Sync;
        if (fault.Operation == TFsFaultOperation::Read || sync != force) continue;
        for (uint64_t k = 1;; ++k) {
          SCOPED_TRACE(what + (force ? ", forced, " : ", ") + fault.What + " " + std::to_string(k));
          RestoreTable(clean);
          bool struck = false;
          {
            // Held open, the table is not taken up again from the files by the statement: the
            // faults strike the statement's own calls.
            TDataCursor holder(Directory);
            holder.SetTableName("T");
            holder.OpenCursor();
            FsInjectFault(fault.Operation, k, EIO, fault.ShortBytes);
            const TRaised raised = change(failed);
            struck = FsFaultStruck(fault.Operation);
            FsClearFaults();
            holder.CloseCursor();
            if (struck) {
              EXPECT_NE(raised.Code, 0) << "a struck call reported as success";
            }
          }
          if (!struck) break;
          // Reading goes on.
          TMemoRows left;
          ASSERT_NO_THROW(left = Contents());
          const std::string check = Check();
          const std::string& probe = further[cases++ % std::size(further)];
          // The first change is the failed one again, unless the rows hold it already.
          const bool retrying = left == before;
          const TRaised first = retrying ? change(failed) : Run(probe);
          if (first.Code == QORVEX_NEEDREPAIR) {
            for (const std::string& text : further) ExpectRefused(text);
            EXPECT_TRUE(Contents() == left) << "rows changed by a refused statement";
            EXPECT_EQ(Check(), check);
            Repair();
            EXPECT_EQ(Check(), "");
            const std::string& repaired = further[refused++ % std::size(further)];
            const TRaised after = Run(repaired);
            EXPECT_EQ(after.Code, 0) << repaired << ": " << after.Message;
          } else {
            EXPECT_EQ(first.Code, 0) << first.Message;
            EXPECT_EQ(check, "") << "a change accepted on a table its check finds unsound";
            EXPECT_TRUE(retrying || left == after) << "a change accepted on rows neither old nor new";
            if (retrying) {
              EXPECT_TRUE(Contents() == after) << "the retry's rows";
              EXPECT_EQ(Check(), "") << "left unsound by the retry";
              const TRaised probed = Run(probe);
              EXPECT_EQ(probed.Code, 0) << probe << ": " << probed.Message;
            }
            accepted.insert(probe);
          }
          EXPECT_EQ(Check(), "") << "left unsound by a change that was accepted";
          if (HasFailure()) return;
          ASSERT_LT(k, 300u);
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  // Both outcomes came up, each statement accepted in both.
  EXPECT_GE(refused, std::size(further));
  EXPECT_EQ(accepted.size(), std::size(further));
  RecordProperty("struck cases", static_cast<int>(cases));
  RecordProperty("cases left out of step", static_cast<int>(refused));
}
// A commit of INSERT ... SELECT fails at a write, and the forced flush that gives back the blocks
// of its new memos fails too (a sync struck as well, at each of the first syncs in turn): the
// table's check finds it sound, or the table is refused to every change until the repair.
TEST_F(TStatementFaultSweepTest, BlocksThatCannotBeGivenBackLeaveTheTableRefusedUntilTheRepair) {
  CreateMemoTableWithRows();
  const TTableFiles clean = TableFiles();
  Session.SetForceBufferFlush(true);
  int refusedCases = 0;
  for (uint64_t write = 1;; ++write) {
    bool struck = false;
    for (uint64_t sync = 1; sync <= 3; ++sync) {
      SCOPED_TRACE("write " + std::to_string(write) + ", sync " + std::to_string(sync));
      RestoreTable(clean);
      {
        TDataCursor holder(Directory);
        holder.SetTableName("T");
        holder.OpenCursor();
        FsInjectFault(TFsFaultOperation::Write, write, EIO);
        FsInjectFault(TFsFaultOperation::Sync, sync, EIO);
        const TRaised raised = Run("INSERT INTO T SELECT ID + 100, Name, Notes FROM T");
        struck = FsFaultStruck(TFsFaultOperation::Write);
        if (struck || FsFaultStruck(TFsFaultOperation::Sync)) {
          EXPECT_NE(raised.Code, 0) << "a struck call reported as success";
        }
        FsClearFaults();
        holder.CloseCursor();
      }
      const std::string check = Check();
      const TRaised probed = Run("UPDATE T SET Name = 'F' WHERE ID = 2");
      if (probed.Code == QORVEX_NEEDREPAIR) {
        ++refusedCases;
        Repair();
        EXPECT_EQ(Check(), "");
      } else {
        EXPECT_EQ(probed.Code, 0) << probed.Message;
        EXPECT_EQ(check, "") << "a change accepted on a table its check finds unsound";
      }
      if (HasFailure()) return;
    }
    if (!struck) break;
    ASSERT_LT(write, 50u);
  }
  Session.SetForceBufferFlush(false);
  EXPECT_GT(refusedCases, 0);
}

}  // namespace
}  // namespace kestrova::sql_tests
