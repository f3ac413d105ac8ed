// A statement and the result cursor it hands out, kept by their caller past each way their
// database can end: the session freed (its end frees its databases), the database closed by the
// caller, or closed and then the session freed. While the session lives the statement holds its
// database and works on; once the database is gone, the later use of statement and cursor raises
// 10758 (or answers as a closed cursor does) and their end touches nothing, which the sanitizers
// check. Whatever the order of the ends, the table is free afterwards and no result is left, in
// memory or in a file of the private folder. Each case runs twice: with the database where a
// canned result lies opened after the statement's database, and before it, so that the session's
// end, which frees its databases from the first, frees the result's first.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/query_statement.h"
#include "db/sql/sql_test_support.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/os_layer.h"
#include "db/support/string_functions.h"
#include "platform/io/string_list.h"

namespace kestrova::sql_tests {
namespace {

using engine_tests::ExpectCursorLeftItsDatabase;
using engine_tests::Field;
using engine_tests::IndexOn;
using engine_tests::RaisedCode;

constexpr int32_t RowCount = 3;

// What the caller did with the statement before its database ended.
struct TShape {
  const char* Name;
  bool Live;
  bool Executed;
};

constexpr TShape Shapes[] = {
    {"prepared, canned result", false, false},
    {"prepared, live result", true, false},
    {"executed, canned result", false, true},
    {"executed, live result", true, true},
};

// A result made in a file of the private folder from the start.
struct TFileResult {
  const char* Name;
  bool ServerSession;
  const char* Text;
  int32_t Rows;
};

constexpr TFileResult FileResults[] = {
    {"a server's SELECT", true, "SELECT K FROM T ORDER BY K DESC", RowCount},
    {"a UNION", false, "SELECT K FROM T UNION SELECT K + 10 FROM T", 2 * RowCount},
    {"an encrypted result", false, "SELECT K FROM T ENCRYPTED WITH 'secret'", RowCount},
};

// The ways the caller ends what it holds; it ends a result cursor, which its statement owns, by
// closing it.
enum TStep { SessionFreed, DatabaseClosed, StatementFreed, ResultClosed };
constexpr const char* StepNames[] = {"session", "database", "statement", "result"};
using TOrder = std::array<TStep, 4>;

class TStatementLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeSupportFunctions();
    StartSession();
    CreateTable();
  }

  void TearDown() override {
    Result = nullptr;
    Statement.reset();
    if (Session != nullptr) FreeSession();
    EXPECT_EQ(ExpTokensInUse(), 0);
    ExitSupportFunctions();
  }

  void StartSession() {
    StartDataSession(Session, ServerSession);
    // A server's session keeps results of more than a row in files of its private directory, a
    // database of its own, as every session keeps a UNION and an encrypted result; any other
    // result of a session lies in its in-memory database.
    std::filesystem::create_directories(PrivatePath());
    Session->SetPrivateDirectory(PrivatePath());
    if (ResultsFirst) {
      Results = ServerSession || ResultsInFiles
                    ? Session->OpenDataDirectory({}, PrivatePath(), false)
                    : Session->OpenDataDirectory(TDataDirectory::MemoryDatabaseName, {}, false);
    }
    Database = Session->OpenDataDirectory({}, Temp.Path(), false);
  }

  std::string PrivatePath() const { return Temp.Path() + "/private"; }

  // The names of the files in the private folder.
  std::vector<std::string> PrivateFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PrivatePath())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void FreeSession() {
    CloseDataSession(Session);
    Session = nullptr;
    Database = nullptr;
    Results = nullptr;
  }

  // The databases the session holds beside the one the caller opened first.
  std::size_t DatabasesHeld() const { return Session->DataDirectories.size() - (Results != nullptr ? 1 : 0); }

  // Each case with the results' database opened after the statement's database and before it.
  template <typename TBody>
  void WithEachDatabaseOrder(TBody body) {
    for (const bool resultsFirst : {false, true}) {
      SCOPED_TRACE(resultsFirst ? "the results' database first" : "the statement's database first");
      if (Session != nullptr) FreeSession();
      ResultsFirst = resultsFirst;
      body();
    }
  }

  void CloseDatabase() {
    Session->CloseDataDirectory(Database, false);
    Database = nullptr;
  }

  void FreeStatement() {
    Result = nullptr;
    Statement.reset();
  }

  // T: K integer, the primary key, rows 1 to RowCount.
  void CreateTable() {
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    std::vector<TFieldDefinition> fields{Field(1, "K", dtInteger)};
    TDataCursor cursor(Database);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 512, 1, fields.data(), 0, indexes.data(), false, nullptr,
                       {}, {}, false);
    cursor.CloseCursor();
    cursor.SetExclusive(false);
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    for (int32_t k = 1; k <= RowCount; ++k) {
      cursor.InitRecord(record.data());
      cursor.PutField(1, record.data(), &k, false, false);
      cursor.AppendRecord(record.data(), false);
    }
    cursor.CloseCursor();
  }

  // The statement of the shape on the database, and the result cursor it hands out.
  void MakeStatement(const TShape& shape) { MakeStatementOn(*Database, shape); }

  void MakeStatementOn(TDataDirectory& database, const TShape& shape) {
    Statement = std::make_unique<TQueryStatement>(&database);
    Statement->RequestLive = shape.Live;
    Statement->PrepareStatement(Text);
    ASSERT_EQ(Statement->LiveResult, shape.Live);
    Result = Statement->GetResultTable();
    if (shape.Executed) Statement->ExecuteStatement(Result, 0, nullptr, nullptr, false);
    ASSERT_NE(Result, nullptr);
  }

  // The rows the cursor reads from its start.
  static int32_t RowsRead(TDataCursor& cursor) {
    std::vector<uint8_t> record(static_cast<std::size_t>(std::max<int32_t>(cursor.RecordBufferSize, 1)));
    cursor.SetToBegin();
    int32_t rows = 0;
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
    return rows;
  }

  // The statement whose database is gone refuses what needs it, and still names the cursor it
  // handed out.
  void ExpectStatementGone() const {
    EXPECT_EQ(Statement->GetDataSession(), nullptr);
    EXPECT_EQ(Statement->GetResultTable(), Result);
    TDataCursor* again = nullptr;
    EXPECT_EQ(RaisedCode([&] { Statement->ExecuteStatement(again, 0, nullptr, nullptr, false); }),
              QORVEX_NOTINITIALIZED);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(RaisedCode([&] { Statement->PrepareStatement(Text); }), QORVEX_NOTINITIALIZED);
    EXPECT_EQ(RaisedCode([&] { Statement->ParseStatement(Text); }), QORVEX_NOTINITIALIZED);
    EXPECT_EQ(RaisedCode([&] { Statement->SaveResultToTable("", "Saved", false); }), QORVEX_NOTINITIALIZED);
    Statement->SetMaxNumOfRows(1);
    EXPECT_EQ(Statement->GetProgressPercent(), 100);
  }

  // Ends what the caller holds in the order, checking after each step that what is left works on
  // or refuses its use as it should. rows: what the result cursor read before.
  void EndInOrder(const TOrder& order, int32_t rows) {
    bool resultClosed = false;
    for (const TStep step : order) {
      switch (step) {
        case SessionFreed:
          FreeSession();
          // A server's session frees the statements of its databases with them.
          if (ServerSession) {
            static_cast<void>(Statement.release());
            Result = nullptr;
          }
          break;
        case DatabaseClosed:
          // After the session's end there is no database left to close.
          if (Session != nullptr) CloseDatabase();
          break;
        case StatementFreed:
          FreeStatement();
          break;
        case ResultClosed:
          // After the statement's end there is no result left to close.
          if (Result != nullptr) Result->CloseCursor();
          resultClosed = true;
          break;
      }
      if (Statement == nullptr) continue;
      if (Session == nullptr) {
        ExpectStatementGone();
        ExpectCursorLeftItsDatabase(*Result);
      } else if (!resultClosed) {
        EXPECT_EQ(RowsRead(*Result), rows);
      }
    }
  }

  static std::string Trace(const char* what, const TOrder& order) {
    std::string trace = what;
    for (const TStep step : order) trace += std::string(", ") + StepNames[step];
    return trace;
  }

  // Nothing of the statement stays behind: another session has the table to itself, its
  // in-memory database holds no result table, the folder holds only the table's files and the
  // private folder nothing.
  void ExpectNothingLeft() const {
    TDataSession other(false);
    TDataDirectory* directory = other.OpenDataDirectory({}, Temp.Path(), false);
    {
      TDataCursor exclusive(directory);
      exclusive.SetTableName("T");
      exclusive.SetExclusive(true);
      EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), 0);
      EXPECT_EQ(exclusive.GetRecordCount(), RowCount);
    }
    TStringList names;
    other.OpenDataDirectory(TDataDirectory::MemoryDatabaseName, {}, false)->ListTableNames(names);
    EXPECT_EQ(names.Count(), 0);
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(entry.path().stem(), "T") << entry.path();
      }
    }
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
  }

  test_support::TTempDirectory Temp{"kestrova-statement-lifetime"};
  std::string Text = "SELECT K FROM T";
  bool ResultsFirst = false;
  bool ServerSession = false;
  // The statements' canned results lie in files of the private folder.
  bool ResultsInFiles = false;
  TDataSession* Session = nullptr;
  // The database of canned results, when the caller opened it before the statement's database.
  TDataDirectory* Results = nullptr;
  TDataDirectory* Database = nullptr;
  std::unique_ptr<TQueryStatement> Statement;
  TDataCursor* Result = nullptr;
};

TEST_F(TStatementLifetimeTest, AStatementKeptPastItsDatabaseRefusesLateUseAndEndsQuietly) {
  enum class TEnd { SessionFreed, DatabaseClosed, ClosedThenSessionFreed };
  const struct {
    const char* Name;
    TEnd End;
  } ends[] = {{"the session freed", TEnd::SessionFreed},
              {"the database closed", TEnd::DatabaseClosed},
              {"the database closed, then the session freed", TEnd::ClosedThenSessionFreed}};
  WithEachDatabaseOrder([&] {
    for (const auto& end : ends) {
      for (const TShape& shape : Shapes) {
        SCOPED_TRACE(std::string(end.Name) + ", " + shape.Name);
        if (Session == nullptr) StartSession();
        MakeStatement(shape);
        const int32_t rows = RowsRead(*Result);
        EXPECT_EQ(rows, shape.Executed || shape.Live ? RowCount : 0);
        if (end.End != TEnd::SessionFreed) CloseDatabase();
        if (end.End == TEnd::DatabaseClosed) {
          // The statement holds its database: statement and cursor work on.
          EXPECT_GT(DatabasesHeld(), 0u);
          EXPECT_EQ(RowsRead(*Result), rows);
          TDataCursor* again = nullptr;
          Statement->ExecuteStatement(again, 0, nullptr, nullptr, false);
          ASSERT_NE(again, nullptr);
          EXPECT_EQ(RowsRead(*again), RowCount);
          // Prepared anew, as a script, it frees its queries twice while nothing else holds the
          // database.
          Result = nullptr;
          Statement->PrepareStatement(std::string(Text) + "; " + Text);
          Statement->ExecuteStatement(again, 0, nullptr, nullptr, false);
          ASSERT_NE(again, nullptr);
          EXPECT_EQ(RowsRead(*again), RowCount);
          // Its end gave back the database's last use, and the result's databases.
          FreeStatement();
          EXPECT_EQ(DatabasesHeld(), 0u);
          FreeSession();
        } else {
          FreeSession();
          ExpectStatementGone();
          ExpectCursorLeftItsDatabase(*Result);
          FreeStatement();
        }
        ExpectNothingLeft();
      }
    }
  });
}

// A database its caller made and frees itself, which the session does not list, while the
// session and the database of a canned result live on: the statement and its result cursor are
// cut loose all the same, and the session's end later finds nothing of them.
TEST_F(TStatementLifetimeTest, AStatementOnADatabaseItsCallerFreesIsCutLooseWhileTheSessionLives) {
  WithEachDatabaseOrder([&] {
    for (const TShape& shape : Shapes) {
      SCOPED_TRACE(shape.Name);
      if (Session == nullptr) StartSession();
      auto own = std::make_unique<TDataDirectory>(Session);
      own->DirectoryPath = Temp.Path() + "/";
      MakeStatementOn(*own, shape);
      EXPECT_EQ(RowsRead(*Result), shape.Executed || shape.Live ? RowCount : 0);
      own.reset();
      ExpectStatementGone();
      ExpectCursorLeftItsDatabase(*Result);
      FreeStatement();
      FreeSession();
      ExpectNothingLeft();
    }
  });
}

TEST_F(TStatementLifetimeTest, EveryOrderOfEndingSessionDatabaseStatementAndResultIsSound) {
  WithEachDatabaseOrder([&] {
    for (const TShape& shape : Shapes) {
      TOrder order{SessionFreed, DatabaseClosed, StatementFreed, ResultClosed};
      do {
        SCOPED_TRACE(Trace(shape.Name, order));
        if (Session == nullptr) StartSession();
        MakeStatement(shape);
        EndInOrder(order, RowsRead(*Result));
        ASSERT_EQ(Session, nullptr);
        ExpectNothingLeft();
      } while (std::next_permutation(order.begin(), order.end()));
    }
  });
}

// A result made in a file from the start is a temporary table: its files go with its last end,
// whichever of result, statement, database and session that is, prepared or executed.
TEST_F(TStatementLifetimeTest, AResultInAFileGoesWithItsLastEndInEveryOrder) {
  for (const TFileResult& kind : FileResults) {
    ServerSession = kind.ServerSession;
    ResultsInFiles = true;
    Text = kind.Text;
    WithEachDatabaseOrder([&] {
      for (const bool executed : {false, true}) {
        TOrder order{SessionFreed, DatabaseClosed, StatementFreed, ResultClosed};
        do {
          SCOPED_TRACE(Trace(kind.Name, order) + (executed ? ", executed" : ", prepared"));
          if (Session == nullptr) StartSession();
          MakeStatement({kind.Name, false, executed});
          ASSERT_FALSE(Result->InMemory);
          EXPECT_NE(PrivateFiles(), std::vector<std::string>{});
          const int32_t rows = RowsRead(*Result);
          EXPECT_EQ(rows, executed ? kind.Rows : 0);
          EndInOrder(order, rows);
          ASSERT_EQ(Session, nullptr);
          ExpectNothingLeft();
        } while (std::next_permutation(order.begin(), order.end()));
      }
    });
  }
}

// Another cursor on a result reads on after the result's own cursor closed: the files go with the
// last cursor's close, not the first.
TEST_F(TStatementLifetimeTest, AResultsFilesStayWhileAnotherCursorStillReadsIt) {
  for (const TFileResult& kind : FileResults) {
    SCOPED_TRACE(kind.Name);
    if (Session != nullptr) FreeSession();
    ServerSession = kind.ServerSession;
    Text = kind.Text;
    StartSession();
    MakeStatement({kind.Name, false, true});
    // Another cursor on an encrypted table opens with its password.
    Session->AddPassword("secret");
    std::unique_ptr<TDataCursor> reader = Result->CloneCursor();
    Result->CloseCursor();
    EXPECT_EQ(RowsRead(*reader), kind.Rows);
    EXPECT_NE(PrivateFiles(), std::vector<std::string>{});
    reader.reset();
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
    FreeStatement();
    FreeSession();
    ExpectNothingLeft();
  }
}

// What the caller keeps stays where temporary results come and go: a table made by SELECT INTO,
// a result saved beside its file in the private folder, and tables of the private folder named as
// this thread's temporary results would be, had the names been free.
TEST_F(TStatementLifetimeTest, TablesTheCallerKeepsStayWhereTemporaryResultsCameAndWent) {
  FreeSession();
  StartSession();
  std::vector<std::string> taken;
  for (uint64_t n = 0; n < 2; ++n) {
    taken.push_back(StripFilePathAndExtension(TempFileCandidate({}, TDataDirectory::TableExtension, n),
                                              TDataDirectory::TableExtension));
    TDataDirectory* folder = Session->OpenDataDirectory({}, PrivatePath(), false);
    std::vector<TFieldDefinition> fields{Field(1, "K", dtInteger)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    TDataCursor cursor(folder);
    cursor.SetTableName(taken.back());
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 512, 1, fields.data(), 0, indexes.data(), true, nullptr, {},
                       {}, false);
    Session->CloseDataDirectory(folder, false);
  }
  std::vector<std::string> kept = PrivateFiles();
  ASSERT_EQ(kept.size(), 4u);
  Text = "SELECT K INTO Kept FROM T";
  MakeStatement({"into", false, true});
  Text = "SELECT K FROM T UNION SELECT K + 10 FROM T";
  MakeStatement({"union", false, true});
  ASSERT_FALSE(Result->InMemory);
  // Without a database the copy goes beside the result.
  Statement->SaveResultToTable({}, "Saved", false);
  FreeStatement();
  FreeSession();
  kept.insert(kept.end(), {"Saved.DAT", "Saved.IDX"});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(PrivateFiles(), kept);
  TDataSession other(false);
  const struct {
    std::string Folder;
    std::string Table;
    int32_t Rows;
  } tables[] = {{Temp.Path(), "Kept", RowCount},
                {PrivatePath(), "Saved", 2 * RowCount},
                {PrivatePath(), taken[0], 0},
                {PrivatePath(), taken[1], 0}};
  for (const auto& table : tables) {
    TDataCursor cursor(other.OpenDataDirectory({}, table.Folder, false));
    cursor.SetTableName(table.Table);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetRecordCount(), table.Rows) << table.Table;
  }
}

// In a server's session the database owns its statements. A statement its caller frees after
// closing the database ends before the database, which its end frees, and is freed once; one
// still registered when the session ends is freed by it, after its source tables and result let
// go of their databases.
TEST_F(TStatementLifetimeTest, AServersStatementIsFreedOnceWhicheverEndsFirst) {
  for (const bool sessionEnds : {false, true}) {
    for (const TShape& shape : Shapes) {
      SCOPED_TRACE(std::string(sessionEnds ? "the session freed, " : "the database closed, ") + shape.Name);
      FreeSession();
      ServerSession = true;
      ResultsFirst = sessionEnds;
      StartSession();
      MakeStatement(shape);
      if (sessionEnds) {
        // The database frees it.
        Statement.release();
      } else {
        CloseDatabase();
        EXPECT_GT(DatabasesHeld(), 0u);
      }
      Result = nullptr;
      Statement.reset();
      if (!sessionEnds) {
        EXPECT_EQ(DatabasesHeld(), 0u);
      }
      FreeSession();
      ExpectNothingLeft();
    }
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
