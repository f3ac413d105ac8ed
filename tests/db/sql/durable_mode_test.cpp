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
    FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
    Run(text);
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Sync)) << text;
    FsClearFaults();
  }
}


// Rows by ID as name and memo.
using TMemoRows = std::map<std::string, std::pair<std::string, std::string>>;

class TStatementFaultSweepTest : public TSelectTest {
 protected:
  void TearDown() override {
    FsClearFaults();
    TSelectTest::TearDown();
  }

  // Rows 1 to 6 with 300-byte memos on rows 1, 3 and 5, indexed by ID and by name, in 64-byte
  // BLOB blocks: a memo makes a chain.
  void CreateMemoTable() {
    std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger), Field(2, "Name", dtString, 20),
                                            Field(3, "Notes", dtBlob, 0, sbMemo)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    indexes[1] = IndexOn("ByName", {2}, false);
    TDataCursor creator(Directory);
    creator.SetTableName("T");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(fields.size()), fields.data(), 1,
                        indexes.data(), true, nullptr, {}, {}, false);
    creator.CloseCursor();
    for (int i = 1; i <= 6; ++i) {
      const std::string notes = i % 2 == 1 ? std::string(300, static_cast<char>('a' + i)) : "";
      Run("INSERT INTO T VALUES (" + std::to_string(i) + ", 'R" + std::to_string(i) + "', " +
          (notes.empty() ? std::string("NULL") : "'" + notes + "'") + ")");
    }
  }

  TRaised Run(const std::string& text) {
    return Raised([&] {
      TQueryStatement statement(Directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    });
  }

  std::string FileBytes(const std::string& name) const {
    std::ifstream in(Temp.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void PutFileBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Temp.File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

  // The table's own check: its log, empty when it finds the table sound.
  std::string Check() {
    std::string log;
    TDataCursor cursor(Directory);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&log), [](intptr_t user, TDataCursor*, const std::string& text) {
      if (text.find("Verification of table") == std::string::npos) *reinterpret_cast<std::string*>(user) += text + "; ";
      return true;
    });
    const bool valid = cursor.RepairTable(true, false, false, true, false);
    return valid ? std::string() : log;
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
  CreateMemoTable();
  const TMemoRows before = Contents();
  const std::string files[] = {"T.DAT", "T.IDX", "T.BLB"};
  std::map<std::string, std::string> clean;
  for (const std::string& file : files) clean[file] = FileBytes(file);
  auto restore = [&] {
    for (const std::string& file : files) PutFileBytes(file, clean[file]);
  };
  std::set<std::string> leftForRepair;
  int cases = 0;
  for (const bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const TStatement& statement : statements) {
      restore();
      ASSERT_EQ(Run(statement.Text).Code, 0) << statement.Text.substr(0, 40);
      const TMemoRows after = Contents();
      for (const engine_tests::TSweptFault& fault : engine_tests::SweptFaults) {
        if (fault.Operation == TFsFaultOperation::Sync && !force) continue;
        for (uint64_t k = 1;; ++k) {
          const std::string what = statement.Text.substr(0, 20) + (force ? ", forced, " : ", ") + fault.What;
          SCOPED_TRACE(what + " " + std::to_string(k));
          restore();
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
}  // namespace
}  // namespace kestrova::sql_tests
