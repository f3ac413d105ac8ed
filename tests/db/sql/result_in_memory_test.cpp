// An unnamed result lives in the in-memory database until it grows past the limit, then moves to
// a temporary table in the session's private directory: the rows are the same either way, for
// plain, sorted, distinct, grouped, joined and BLOB results and for an INSERT fed by a SELECT,
// and nothing is left behind in either place once the statements are gone, nor by a result made
// in a file that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/file_list.h"
#include "platform/io/file_system.h"
#include "platform/io/string_list.h"
#include "select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Lowers the limit for its lifetime: by default every result of more than a few rows outgrows
// memory.
class TSmallMemoryLimit {
 public:
  explicit TSmallMemoryLimit(int64_t bytes = 2048) : FBefore(MemoryResultLimit()) { SetMemoryResultLimit(bytes); }
  ~TSmallMemoryLimit() { SetMemoryResultLimit(FBefore); }
  TSmallMemoryLimit(const TSmallMemoryLimit&) = delete;
  TSmallMemoryLimit& operator=(const TSmallMemoryLimit&) = delete;

 private:
  int64_t FBefore;
};

class TResultInMemoryTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    CreateTable("Picks", {Field(1, "Id", dtInteger), Field(2, "Player", dtString, 20), Field(3, "Stage", dtInteger),
                          Field(4, "Points", dtInteger), Field(5, "Note", dtBlob, 0, sbMemo)});
    TDataCursor cursor(Directory);
    cursor.SetTableName("Picks");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t id = 1; id <= RowCount; ++id) {
      cursor.InitRecord(buffer.data());
      Put(cursor, 1, buffer.data(), id);
      Put(cursor, 2, buffer.data(), "P" + std::to_string(id % 37));
      Put(cursor, 3, buffer.data(), id % 6);
      Put(cursor, 4, buffer.data(), (id * 7) % 50);
      if (id % 5 == 0) PutNote(cursor, buffer, "note " + std::string(static_cast<std::size_t>(id % 400), 'n'));
      cursor.AppendRecord(buffer.data(), false);
      cursor.FreeAllBlobs();
    }
    cursor.CloseCursor();
  }

  static void PutNote(TDataCursor& cursor, std::vector<uint8_t>& buffer, const std::string& text) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(5, buffer.data(), 1, false, false, size), 0);
    ASSERT_EQ(cursor.PutBlob(5, buffer.data(), 0, text.data(), static_cast<int32_t>(text.size()), false), 0);
  }

  // The files of tables in the database's directory, by name.
  std::vector<std::string> TableFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr int32_t RowCount = 600;
};

TEST_F(TResultInMemoryTest, AResultThatOutgrowsMemoryMovesToAFileWithTheSameRows) {
  const struct {
    const char* Text;
    std::size_t Rows;
  } cases[] = {
      {"SELECT Id, Player, Points * 2 AS Twice FROM Picks WHERE Points > 3", 552},
      {"SELECT Player, Stage, Id FROM Picks ORDER BY Player DESC, Stage, Id", 600},
      {"SELECT DISTINCT Player, Stage FROM Picks", 222},
      // Averages carry a hidden count column, which moves with the rows.
      {"SELECT Player, AVG(Points), COUNT(*), SUM(Stage) FROM Picks GROUP BY Player", 37},
      {"SELECT P.Id, Q.Id FROM Picks P, Picks Q WHERE P.Id = Q.Id + 1 AND P.Stage = 2", 100},
      {"SELECT Id, Note FROM Picks WHERE Stage = 1 OR Id > 590", 109},
      {"SELECT Player, Id FROM Picks WHERE Id IN (SELECT Id FROM Picks WHERE Points < 10 TOP 300)", 120},
  };
  const std::vector<std::string> filesBefore = TableFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataCursor* inMemory = Execute(Prepare(c.Text));
    ASSERT_NE(inMemory, nullptr);
    EXPECT_TRUE(inMemory->InMemory);
    const TRows expected = Rows(*inMemory);
    EXPECT_EQ(expected.size(), c.Rows);
    TSmallMemoryLimit small;
    TDataCursor* onDisk = Execute(Prepare(c.Text));
    ASSERT_NE(onDisk, nullptr);
    EXPECT_FALSE(onDisk->InMemory);
    EXPECT_TRUE(onDisk->IsTemporary);
    EXPECT_EQ(onDisk->Directory->DirectoryPath, Session.GetPrivateDirectory());
    EXPECT_EQ(Rows(*onDisk), expected);
  }
  Statements.clear();
  // Temporary tables delete themselves on disk and are deleted in memory.
  EXPECT_EQ(TableFiles(), filesBefore);
  TStringList inMemory;
  FileRegistry()->GetFileNames(true, "*", true, inMemory);
  EXPECT_EQ(inMemory.CommaText(), "");
}

// A fault of the file system struck at each call while a result is made in a file, from the start
// (a UNION, an encrypted result) or by its move out of memory, is raised as the engine's read or
// write error, and the result's files go with the statement; a result too wide for a record is
// refused before anything is made, and its reserved name goes too.
TEST_F(TResultInMemoryTest, AResultInAFileThatFailsLeavesNoFileBehind) {
  CreateTable("Wide", {Field(1, "W", dtString, 250)});
  Insert("Wide", {{std::string(250, 'w')}});
  const std::vector<std::string> files = TableFiles();
  std::string wide = "SELECT W";
  for (int i = 1; i < 270; ++i) wide += ", W";
  EXPECT_EQ(Raised([&] { Prepare(wide + " FROM Wide ENCRYPTED WITH 'secret'"); }).Code, QORVEX_RECTOOBIG);
  Statements.clear();
  EXPECT_EQ(TableFiles(), files);
  const struct {
    const char* Text;
    bool Moves;
  } cases[] = {
      {"SELECT Id, Player FROM Picks WHERE Id < 20 UNION SELECT Id + 900, Player FROM Picks WHERE Id < 9",
       false},
      {"SELECT Id, Player, Note FROM Picks WHERE Id <= 20 ENCRYPTED WITH 'secret'", false},
      {"SELECT Id, Player, Note FROM Picks WHERE Id <= 130", true},
  };
  for (const auto& c : cases) {
    for (const TFsFaultOperation operation : {TFsFaultOperation::Write, TFsFaultOperation::Read}) {
      std::set<uint16_t> codes;
      uint64_t nth = 1;
      for (;; ++nth) {
        SCOPED_TRACE(std::string(c.Text) + (operation == TFsFaultOperation::Write ? ", write " : ", read ") +
                     std::to_string(nth));
        ASSERT_LT(nth, 500u);
        std::optional<TSmallMemoryLimit> small;
        if (c.Moves) small.emplace();
        FsInjectFault(operation, nth, EIO);
        const TRaised raised = Raised([&] {
          TDataCursor* result = Execute(Prepare(c.Text));
          EXPECT_EQ(result->InMemory, false);
          Rows(*result);
        });
        const bool struck = FsFaultStruck(operation);
        FsClearFaults();
        Statements.clear();
        EXPECT_EQ(TableFiles(), files);
        if (!struck) {
          EXPECT_EQ(raised.Code, 0) << raised.Message;
          break;
        }
        if (raised.Code != 0) codes.insert(raised.Code);
      }
      // The faults reached the result's files.
      EXPECT_GT(nth, 3u);
      for (const uint16_t code : codes) {
        EXPECT_TRUE(code == QORVEX_READERR || code == QORVEX_WRITEERR) << code;
      }
    }
  }
}

TEST_F(TResultInMemoryTest, AnInsertFedByALargeSelectCopiesEveryRow) {
  CreateTable("Copy", {Field(1, "Id", dtInteger), Field(2, "Player", dtString, 20), Field(3, "Points", dtInteger)});
  const std::string insert = "INSERT INTO Copy SELECT Id, Player, Points FROM Picks WHERE Stage < 3";
  const std::string read = "SELECT Id, Player, Points FROM Copy ORDER BY Id";
  Execute(Prepare(insert));
  const TRows expected = Rows(*Execute(Prepare(read)));
  ASSERT_EQ(expected.size(), 300u);
  Execute(Prepare("DELETE FROM Copy"));
  TSmallMemoryLimit small;
  Execute(Prepare(insert));
  EXPECT_EQ(Rows(*Execute(Prepare(read))), expected);
}

// The limit weighs the result's bytes, not the memory set aside for more of them: a result whose
// bytes reach the limit stays in memory, one byte more moves it. The size is looked at every 64
// rows, the last time here at 576 rows of 600.
TEST_F(TResultInMemoryTest, AResultMovesToAFileOnlyWhenItsBytesPassTheLimit) {
  const std::string select = "SELECT Id, Player, Points FROM Picks";
  const TRows expected = Rows(*Execute(Prepare(select)));
  ASSERT_EQ(expected.size(), 600u);
  TDataCursor* lastLook = Execute(Prepare(select + " TOP 576"));
  ASSERT_TRUE(lastLook->InMemory);
  const int64_t bytesAtLastLook = lastLook->Table->GetDataFileSize();
  const struct {
    int64_t Limit;
    bool InMemory;
  } cases[] = {{bytesAtLastLook, true}, {bytesAtLastLook - 1, false}, {bytesAtLastLook / 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Limit);
    TSmallMemoryLimit limit(c.Limit);
    TDataCursor* result = Execute(Prepare(select));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->InMemory, c.InMemory);
    EXPECT_EQ(Rows(*result), expected);
  }
}

TEST_F(TResultInMemoryTest, SavingAResultKeptInMemoryPutsTheCopyInThePrivateDirectory) {
  TQueryStatement& statement = Prepare("SELECT Id, Player FROM Picks WHERE Stage = 4");
  ASSERT_TRUE(Execute(statement)->InMemory);
  statement.SaveResultToTable({}, "Saved", false);
  TDataCursor saved(Directory);
  saved.SetTableName("Saved");
  saved.OpenCursor();
  EXPECT_EQ(saved.GetRecordCount(), 100);
  saved.CloseCursor();
}

}  // namespace
}  // namespace kestrova::sql_tests
