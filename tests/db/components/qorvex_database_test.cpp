#include "db/components/qorvex_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components_test_support.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"

namespace kestrova::components_tests {
namespace {

class QorvexDatabase : public TComponentsTest {};

TEST_F(QorvexDatabase, OpensItsDirectoryAndListsTheTables) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  database.SetConnected(true);
  ASSERT_TRUE(database.Connected());
  CreatePool(*database.Handle(), "Players", Rows(2));
  TStringList names;
  ::Session().GetTableNames("POOL", names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_TRUE(SameText(names.Strings(0), "Players"));
  database.Close();
  EXPECT_FALSE(database.Connected());
}

TEST_F(QorvexDatabase, NamesAreCheckedAndNormalised) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  EXPECT_EQ(RaisedMessage([&] { NewDatabase("pool"); }), "Database name pool already exists.");
  auto* unnamed = CreateComponent<TQORVEXDatabase>(*Owner);
  EXPECT_EQ(RaisedMessage([&] { unnamed->Open(); }), "Database name is missing.");
  EXPECT_EQ(RaisedMessage([&] { unnamed->SetDatabaseName("a/b"); }), "Database name a/b is not valid.");
  unnamed->SetDirectory("a\\b\\c");
  EXPECT_EQ(unnamed->Directory(), "a/b/c");
  database.Open();
  EXPECT_EQ(RaisedMessage([&] { database.SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on an open database.");
  TStringList names;
  ::Session().GetDatabaseNames(names);
  EXPECT_GE(names.IndexOf("POOL"), 0);
  EXPECT_LT(names.IndexOf(""), 0);
}

TEST_F(QorvexDatabase, TransactionsReportTheirMisuse) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  EXPECT_EQ(RaisedMessage([&] { database.StartTransaction(); }), "Cannot perform this operation on a closed database.");
  database.Open();
  EXPECT_EQ(RaisedMessage([&] { database.Commit(); }), "Database POOL has no active transaction.");
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  EXPECT_EQ(RaisedMessage([&] { database.StartTransaction(); }), "Database POOL already has an active transaction.");
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction();
  database.Commit(false);
  EXPECT_FALSE(database.InTransaction());
}

// Every holder counts a use of the shared engine database: closing either first leaves it to the
// other (the sanitizer sees any use after free).
TEST_F(QorvexDatabase, SharedDatabasesCloseInEitherOrder) {
  for (bool firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst);
    TQORVEXDatabase& first = NewDatabase("SHARED", true);
    TQORVEXDatabase& second = NewDatabase("SHARED", true);
    first.Open();
    second.Open();
    ASSERT_EQ(first.Handle(), second.Handle());
    EXPECT_EQ(first.Handle()->UseCount, 2);
    CreatePool(*first.Handle(), firstClosesFirst ? "Both1" : "Both2", Rows(1));
    TQORVEXDatabase& closing = firstClosesFirst ? first : second;
    TQORVEXDatabase& staying = firstClosesFirst ? second : first;
    closing.Close();
    ASSERT_TRUE(staying.Connected());
    EXPECT_EQ(staying.Handle()->UseCount, 1);
    TStringList names;
    staying.Handle()->ListTableNames(names);
    EXPECT_GE(names.Count(), 1);
    staying.Close();
    EXPECT_FALSE(::Session().RawHandle()->GetHasOpenDirectories());
    FreeComponent(&first);
    FreeComponent(&second);
  }
}

TEST_F(QorvexDatabase, AGivenHandleCountsAUseOfItsOwn) {
  TDataSession* engine = ::Session().Handle();
  TDataDirectory* directory = engine->OpenDataDirectory("", Temp.Path(), false);
  TQORVEXDatabase& database = NewDatabase("GIVEN");
  database.SetHandle(directory);
  EXPECT_EQ(directory->UseCount, 2);
  // The giver lets go first: the database component still holds its own use.
  engine->CloseDataDirectory(directory, false);
  ASSERT_TRUE(database.Connected());
  EXPECT_EQ(database.Handle()->UseCount, 1);
  database.Close();
  EXPECT_FALSE(engine->GetHasOpenDirectories());
}

TEST_F(QorvexDatabase, KeepConnectionOffClosesAnUnusedDatabase) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  database.Open();
  database.SetKeepConnection(false);
  EXPECT_FALSE(database.Connected());
}

TEST_F(QorvexDatabase, ClosingClosesItsDatasetsFirst) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  database.Open();
  CreatePool(*database.Handle(), "Players", Rows(3));
  TTestTable& table = NewTable("POOL", "Players");
  table.Open();
  EXPECT_EQ(database.DataSetCount(), 1);
  database.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(database.DataSetCount(), 0);
}

// A dataset naming a database that no component provides gets one the session makes, freed
// when the last dataset lets go, or when the session stops.
TEST_F(QorvexDatabase, SessionMakesTemporaryDatabasesForDatasets) {
  {
    TQORVEXDatabase& database = NewDatabase("SETUP");
    database.Open();
    CreatePool(*database.Handle(), "Players", Rows(2));
    FreeComponent(&database);
  }
  const int before = ::Session().DatabaseCount();
  TTestTable& table = NewTable(Temp.Path(), "Players");
  table.Open();
  ASSERT_NE(table.Database(), nullptr);
  EXPECT_TRUE(table.Database()->Temporary());
  EXPECT_EQ(::Session().DatabaseCount(), before + 1);
  table.Close();
  EXPECT_EQ(::Session().DatabaseCount(), before + 1);  // kept: KeepConnections
  ::Session().DropConnections();
  EXPECT_EQ(::Session().DatabaseCount(), before);
  table.Open();
  ::Session().Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(::Session().DatabaseCount(), before);
  ::Session().Open();
}

// A handler that refuses the closing leaves the database open, and a later close closes it.
TEST_F(QorvexDatabase, AClosingRefusedByTheNotificationCanBeDoneLater) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  database.Open();
  ::Session().OnDBNotify = [](TQORVEXDatabaseEvent event, void*) {
    if (event == dbClose) throw std::runtime_error("not now");
  };
  EXPECT_THROW(database.Close(), std::runtime_error);
  EXPECT_TRUE(database.Connected());
  ::Session().OnDBNotify = nullptr;
  database.Close();
  EXPECT_FALSE(database.Connected());
}

// A destructor whose close fails reports the failure and the program goes on.
TEST_F(QorvexDatabase, DestructorWhoseCloseFailsReportsIt) {
  TQORVEXDatabase& database = NewDatabase("POOL");
  database.Open();
  CreatePool(*database.Handle(), "Players", Rows(2));
  TTestTable& table = NewTable("POOL", "Players");
  table.Open();
  table.FailNextClose = true;
  FreeComponent(&database);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], "The close failed");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);
}

// A clone of a table's cursor, which its caller owns, kept past each way its table and database
// can end: while the engine database lives the clone reads on; once the database component or
// its session lets go of it, the clone is closed with it and later use is refused (10758) or
// answers as a closed cursor does, and ending it touches nothing (the sanitizer sees any use of
// freed memory). The table is free again afterwards.
TEST_F(QorvexDatabase, ACloneKeptPastItsDatabaseIsClosedWithIt) {
  enum class TEnd { TableClosed, DatabaseClosed, TableThenDatabase, DatabaseDestroyed, SessionClosed };
  struct TCase {
    const char* Name;
    TEnd End;
    bool Exclusive;
  };
  const TCase cases[] = {
      {"the table closed", TEnd::TableClosed, false},
      {"the database closed", TEnd::DatabaseClosed, false},
      {"the database closed, exclusive", TEnd::DatabaseClosed, true},
      {"the table, then the database closed", TEnd::TableThenDatabase, false},
      {"the database component destroyed", TEnd::DatabaseDestroyed, false},
      {"the session closed", TEnd::SessionClosed, false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Clone" + std::to_string(n++);
    auto* session = CreateComponent<TQORVEXSession>(*Owner);
    session->SetSessionName("Keeping" + std::to_string(n));
    auto* database = CreateComponent<TQORVEXDatabase>(*Owner);
    database->SetSessionName(session->SessionName());
    database->SetDatabaseName("KEPT");
    database->SetDirectory(Temp.Path());
    database->Open();
    CreatePool(*database->Handle(), name, Rows(5));
    TTestTable& table = NewTable("KEPT", name);
    table.SetSessionName(session->SessionName());
    table.Exclusive = c.Exclusive;
    table.Open();
    table.Next();
    std::unique_ptr<TDataCursor> clone = table.Handle()->CloneCursor();
    ASSERT_EQ(clone->GetRecordCount(), 5);
    switch (c.End) {
      case TEnd::TableClosed:
        table.Close();
        break;
      case TEnd::DatabaseClosed:
        database->Close();
        break;
      case TEnd::TableThenDatabase:
        table.Close();
        database->Close();
        break;
      case TEnd::DatabaseDestroyed:
        FreeComponent(database);
        break;
      case TEnd::SessionClosed:
        session->SetActive(false);
        break;
    }
    EXPECT_FALSE(table.Active());
    if (c.End == TEnd::TableClosed) {
      // The engine database lives: the clone reads on, then lets go of the table.
      std::vector<uint8_t> record(clone->RecordBufferSize);
      clone->SetToBegin();
      int rows = 0;
      while (clone->GetNextRecord(record.data()) == 0) ++rows;
      EXPECT_EQ(rows, 5);
      clone.reset();
      database->Close();
    } else {
      engine_tests::ExpectCursorLeftItsDatabase(*clone);
      // A clone reading in key order counts without its table.
      EXPECT_EQ(clone->GetRecordCount(), 0);
      clone->CloseCursor();
      clone.reset();
    }
    // Nothing of the table stays held: another session of this process has it to itself.
    TDataSession other(false);
    TDataDirectory directory(&other);
    directory.DirectoryPath = Temp.Path() + "/";
    TDataCursor exclusive(&directory);
    exclusive.SetTableName(name);
    exclusive.SetExclusive(true);
    EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), 0);
    EXPECT_EQ(exclusive.GetRecordCount(), 5);
    exclusive.CloseCursor();
    FreeComponent(&table);
    if (c.End != TEnd::DatabaseDestroyed) FreeComponent(database);
    FreeComponent(session);
  }
}

}  // namespace
}  // namespace kestrova::components_tests
