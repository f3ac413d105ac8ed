// CREATE TABLE and INDEX, ALTER TABLE, DROP TABLE and INDEX executed through statements on a
// local database: the edge cases of each as a table, refused unique keys that keep every row, the
// first auto-increment number of a new table, the application's schema upgrade on a filled
// table, and each statement on a table a running transaction holds.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

class TDdlTest : public TSelectTest {
 protected:
  TRaised Run(const std::string& text) {
    return Raised([&] {
      TQueryStatement statement(Directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    });
  }

  void Exec(const std::string& text) {
    const TRaised raised = Run(text);
    ASSERT_EQ(raised.Code, 0) << text << ": " << raised.Message;
  }

  // The rows in sorted order; the statement is gone afterwards, so its tables are closed again.
  TRows Select(const std::string& text) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(text);
    return Sorted(Rows(*Execute(statement)));
  }

  // The table's column names in their order, with their field numbers.
  std::vector<std::pair<std::string, int>> Columns(const std::string& table) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::pair<std::string, int>> columns;
    TFieldDefinition field{};
    for (int32_t position = 1; cursor.GetPhysicalFieldDefinitionByPos(position, field); ++position)
      columns.emplace_back(field.Name.Get(), static_cast<int>(field.FieldNo));
    cursor.CloseCursor();
    return columns;
  }

  std::vector<std::string> ColumnNames(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& column : Columns(table)) names.push_back(column.first);
    return names;
  }

  // The primary key's column names; empty without a primary index.
  std::vector<std::string> PrimaryKey(const std::string& table) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> names;
    if (!cursor.GetNoPrimaryIndex()) {
      TIndexDefinition index{};
      cursor.GetIndexDefinition(PrimaryIndexSlot, index);
      for (int i = 0; i < index.KeyFieldCount; ++i) {
        TFieldDefinition field{};
        cursor.GetPhysicalFieldDefinitionByNumber(index.KeyFields[static_cast<std::size_t>(i)], field);
        names.push_back(field.Name.Get());
      }
    }
    cursor.CloseCursor();
    return names;
  }

  bool IndexExists(const std::string& table, const std::string& index) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    const bool exists = cursor.IndexExists(index);
    cursor.CloseCursor();
    return exists;
  }

  bool TableExists(const std::string& table) { return Directory->DataTableExists(table, false); }

  // T: A, B, C with the primary key on C, an index on B and three rows.
  void CreateSample() {
    Exec("CREATE TABLE T (A INTEGER, B VARCHAR(10), C INTEGER, PRIMARY KEY (C))");
    Exec("CREATE INDEX ByB ON T (B)");
    Insert("T", {{1, std::string("one"), 10}, {2, std::string("two"), 20}, {3, std::string("three"), 30}});
  }
};

struct TDdlCase {
  const char* Statement;
  uint16_t Code;
  const char* Message;  // a part of the error's text
  std::vector<std::string> Columns;
  std::vector<std::string> Primary;
};

TEST_F(TDdlTest, EdgeCasesOfEachStatement) {
  const std::vector<std::string> same = {"A", "B", "C"};
  const std::vector<TDdlCase> cases = {
      {"CREATE TABLE IF NOT EXISTS T (X INTEGER)", 0, "", same, {"C"}},
      {"CREATE TABLE T (X INTEGER)", QORVEX_TABLEEXISTS, "", same, {"C"}},
      {"ALTER TABLE T ADD PRIMARY KEY (B)",
       QORVEX_SQLPARSE,
       "Cannot REDEFINE the primary key using the ADD keyword",
       same,
       {"C"}},
      {"ALTER TABLE T DROP PRIMARY KEY, ADD PRIMARY KEY (A)", 0, "", same, {"A"}},
      {"ALTER TABLE T REDEFINE PRIMARY KEY (A, C)", 0, "", same, {"A", "C"}},
      {"ALTER TABLE T DROP PRIMARY KEY", 0, "", same, {}},
      {"ALTER TABLE T REDEFINE PRIMARY KEY (Z)",
       QORVEX_SQLPARSE,
       "Invalid field name 'Z' specified for index",
       same,
       {"C"}},
      {"ALTER TABLE T REDEFINE B AT 1", 0, "", {"B", "A", "C"}, {"C"}},
      {"ALTER TABLE T REDEFINE A AT 9", 0, "", {"B", "C", "A"}, {"C"}},
      {"ALTER TABLE T REDEFINE B NewB", 0, "", {"A", "NewB", "C"}, {"C"}},
      {"ALTER TABLE T ADD D INTEGER AT 1", 0, "", {"D", "A", "B", "C"}, {"C"}},
      {"ALTER TABLE T ADD D INTEGER AT 4", 0, "", {"A", "B", "C", "D"}, {"C"}},
      {"ALTER TABLE T ADD D INTEGER AT 5",
       QORVEX_SQLPARSE,
       "Invalid position 5 specified for column D",
       same,
       {"C"}},
      {"ALTER TABLE T REDEFINE Z INTEGER", QORVEX_SQLPARSE, "Column Z not found", same, {"C"}},
      {"ALTER TABLE T DROP Z", QORVEX_SQLPARSE, "Column Z not found", same, {"C"}},
      {"ALTER TABLE T DROP A", 0, "", {"B", "C"}, {"C"}},
      {"ALTER TABLE T DESCRIPTION 'Pool'", 0, "", same, {"C"}},
      {"CREATE INDEX ByZ ON T (Z)",
       QORVEX_SQLPARSE,
       "Invalid field name 'Z' specified for index 'ByZ'",
       same,
       {"C"}},
      {"CREATE INDEX Wide ON T (A, B, C, A, B, C, A, B, C, A, B, C, A, B, C, A, B)",
       QORVEX_SQLPARSE,
       "Too many columns (17) specified for index 'Wide'",
       same,
       {"C"}},
      {"CREATE INDEX IF NOT EXISTS ByB ON T (A)", 0, "", same, {"C"}},
      {"CREATE INDEX ByB ON T (A)", QORVEX_INDEXEXISTS, "", same, {"C"}},
      {"DROP INDEX IF EXISTS T.Nothing", 0, "", same, {"C"}},
      {"DROP INDEX T.PRIMARY", 0, "", same, {}},
      {"DROP INDEX IF EXISTS T.primary", 0, "", same, {}},
      {"DROP TABLE IF EXISTS Nothing", 0, "", same, {"C"}},
  };
  for (const TDdlCase& c : cases) {
    SCOPED_TRACE(c.Statement);
    CreateSample();
    const TRaised raised = Run(c.Statement);
    EXPECT_EQ(raised.Code, c.Code) << raised.Message;
    EXPECT_NE(raised.Message.find(c.Message), std::string::npos) << raised.Message;
    EXPECT_EQ(ColumnNames("T"), c.Columns);
    EXPECT_EQ(PrimaryKey("T"), c.Primary);
    // Whatever the statement did, no row was lost.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM T"), (TRows{{"3"}}));
    Exec("DROP TABLE T");
  }
}

TEST_F(TDdlTest, DroppedAndAddedAgainColumnGetsANewFieldNumber) {
  CreateSample();
  Exec("ALTER TABLE T DROP A, ADD A INTEGER");
  EXPECT_EQ(ColumnNames("T"), (std::vector<std::string>{"B", "C", "A"}));
  // A column of its own, not the dropped one's values again.
  EXPECT_EQ(Select("SELECT B, A FROM T"), (TRows{{"one", "NULL"}, {"three", "NULL"}, {"two", "NULL"}}));
}

TEST_F(TDdlTest, AnAlterThatWouldLoseValuesRaisesAndKeepsTheTable) {
  CreateSample();
  const TRows before = Select("SELECT A, B, C FROM T");
  EXPECT_NE(Run("ALTER TABLE T REDEFINE B INTEGER").Code, 0);
  EXPECT_EQ(Select("SELECT A, B, C FROM T"), before);
  EXPECT_TRUE(IndexExists("T", "ByB"));
  // Dropping a column loses its values by request and goes ahead.
  Exec("ALTER TABLE T DROP A");
  EXPECT_EQ(Select("SELECT B, C FROM T"), (TRows{{"one", "10"}, {"three", "30"}, {"two", "20"}}));
}

TEST_F(TDdlTest, DescriptionAloneKeepsColumnsIndexesAndPassword) {
  Exec("CREATE TABLE S (A INTEGER, B INTEGER, PRIMARY KEY (A) ENCRYPTED WITH 'secret')");
  Session.AddPassword("secret");
  Exec("CREATE INDEX ByB ON S (B)");
  Insert("S", {{1, 7}, {2, 8}});
  Exec("ALTER TABLE S DESCRIPTION 'Kept'");
  TDataCursor cursor(Directory);
  cursor.SetTableName("S");
  EXPECT_EQ(cursor.GetDescription(), "Kept");
  EXPECT_TRUE(cursor.GetEncrypted());
  EXPECT_EQ(cursor.GetPassword(), "secret");
  EXPECT_EQ(ColumnNames("S"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(PrimaryKey("S"), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(IndexExists("S", "ByB"));
  EXPECT_EQ(Select("SELECT A, B FROM S"), (TRows{{"1", "7"}, {"2", "8"}}));
}

TEST_F(TDdlTest, CreateTableWithAnUndefinedKeyColumnCreatesNothing) {
  const TRaised raised = Run("CREATE TABLE U (A INTEGER, PRIMARY KEY (Z))");
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  EXPECT_NE(raised.Message.find("Invalid field name 'Z' specified for index"), std::string::npos)
      << raised.Message;
  EXPECT_FALSE(TableExists("U"));
  EXPECT_EQ(Run("CREATE TABLE U (A INTEGER TEXT INDEX (Q))").Code, QORVEX_SQLPARSE);
  EXPECT_FALSE(TableExists("U"));
}

// The statements that define a table, on a table a running transaction holds.
class TDdlInTransactionTest : public TDdlTest {
 protected:
  // What the table holds: its rows by ID and which of its indexes exist.
  struct TModel {
    std::map<int, std::vector<std::string>> Rows;
    std::set<std::string> Indexes;
  };

  // A statement and what it does when it takes part in the transaction; Refusal is the code
  // that refuses it, 0 when it takes part.
  struct TStatementCase {
    const char* Text;
    uint16_t Refusal;
    std::function<void(TModel&)> Effect;
  };

  // Each statement on a new table T (ID, V indexed by ByV, Name, and with blobs a memo and a
  // BLOB column) of six rows in a transaction, as the first use of T in it or after an insert, a
  // rewrite and a delete, and before one more insert; then committed or rolled back.
  void RunEachStatement(bool blobs) {
    const std::vector<TStatementCase> statements = {
        {"CREATE INDEX ByName ON T (Name)", 0, [](TModel& m) { m.Indexes.insert("ByName"); }},
        {"DROP INDEX T.ByV", 0, [](TModel& m) { m.Indexes.erase("ByV"); }},
        {"DROP INDEX T.PRIMARY", 0, [](TModel& m) { m.Indexes.erase("PRIMARY"); }},
        {"ALTER TABLE T ADD W INTEGER", QORVEX_TABLEOPEN, nullptr},
        {"DROP TABLE T", QORVEX_TABLEOPEN, nullptr},
    };
    FBlobs = blobs;
    for (const TStatementCase& statement : statements) {
      for (const bool first : {false, true}) {
        // A drop opens no table: one the transaction has not used yet is none of its own.
        if (first && std::string_view(statement.Text).starts_with("DROP TABLE")) continue;
        for (const bool commit : {true, false}) {
          SCOPED_TRACE(std::string(statement.Text) + (first ? ", first" : ", after changes") +
                       (commit ? ", committed" : ", rolled back"));
          Exec("CREATE TABLE T (ID INTEGER, V INTEGER, Name VARCHAR(30)" +
               std::string(blobs ? ", Notes MEMO, Pic BLOB" : "") + ", PRIMARY KEY (ID))");
          Exec("CREATE INDEX ByV ON T (V)");
          Model = {{}, {"ByV", "PRIMARY"}};
          for (int id = 1; id <= 6; ++id) InsertRow(id);
          const TModel before = Model;
          Exec("START TRANSACTION");
          if (!first) ChangeRows();
          EXPECT_EQ(Run(statement.Text).Code, statement.Refusal);
          if (statement.Refusal == 0) statement.Effect(Model);
          if (first) ChangeRows();
          InsertRow(101);
          EXPECT_EQ(Raised([&] { CheckLog("T"); }).Code, QORVEX_TABLEOPEN);
          Exec(commit ? "COMMIT" : "ROLLBACK");
          if (!commit) Model = before;
          const TModel found = Contents();
          EXPECT_EQ(found.Rows, Model.Rows);
          EXPECT_EQ(found.Indexes, Model.Indexes);
          EXPECT_EQ(CheckLog("T"), "");
          Exec("DROP TABLE T");
        }
      }
    }
  }

  // Inserts the row of the ID, as the model says it; with BLOB columns its memo makes a chain
  // of blocks.
  void InsertRow(int id) {
    std::vector<std::string> row = {std::to_string(id), std::to_string(id % 4), "N" + std::to_string(id)};
    if (FBlobs) {
      row.push_back(std::string(600 + id, static_cast<char>('a' + id % 26)));
      row.push_back("NULL");
    }
    std::string values = row[0] + ", " + row[1];
    for (std::size_t i = 2; i < row.size(); ++i)
      values += ", " + (row[i] == "NULL" ? row[i] : "'" + row[i] + "'");
    Exec("INSERT INTO T VALUES (" + values + ")");
    Model.Rows[id] = row;
  }

  // An insert, a rewrite (with a longer memo) and a delete.
  void ChangeRows() {
    InsertRow(100);
    std::vector<std::string>& rewritten = Model.Rows[3];
    rewritten[2] = "Rewritten";
    if (FBlobs) {
      rewritten[3] = std::string(1500, 'r');
      Exec("UPDATE T SET Name = 'Rewritten', Notes = '" + rewritten[3] + "' WHERE ID = 3");
    } else {
      Exec("UPDATE T SET Name = 'Rewritten' WHERE ID = 3");
    }
    Exec("DELETE FROM T WHERE ID = 5");
    Model.Rows.erase(5);
  }

  TModel Contents() {
    TModel found;
    for (const auto& row : Select("SELECT * FROM T")) found.Rows[std::stoi(row[0])] = row;
    for (const char* index : {"ByV", "ByName"}) {
      if (IndexExists("T", index)) found.Indexes.insert(index);
    }
    if (!PrimaryKey("T").empty()) found.Indexes.insert("PRIMARY");
    return found;
  }

  TModel Model;

 private:
  bool FBlobs = false;
};

// An index added or dropped takes part in the transaction; a restructure or a drop of the table
// is refused before it changes anything (its files hold none of the transaction's changes, and
// a rollback could not undo it). A commit keeps all the transaction did, a rollback gives back
// the table as it was, and the insert after the statement meets no false error; the check
// refuses the table while the transaction holds it and finds it sound afterwards.
TEST_F(TDdlInTransactionTest, EachStatementTakesPartOrIsRefused) {
  RunEachStatement(false);
}

// The same with memo and BLOB columns: the BLOB file's header counts blocks that only the
// commit writes.
TEST_F(TDdlInTransactionTest, EachStatementTakesPartOrIsRefusedWithBlobs) {
  RunEachStatement(true);
}

// A call on the files of a closed table that a running transaction has not touched is refused
// too (opened, the table would join the transaction), and the message says that the transaction
// refuses it, as it does for a drop of a table the transaction holds; a table in use by another
// cursor is refused with the bare message. Either way the table keeps its columns and rows. A
// drop opens no table, so one the transaction has not used goes.
TEST_F(TDdlInTransactionTest, ARefusalBecauseATransactionRunsSaysSo) {
  const auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EQORVEXEngineError& error) {
      return std::to_string(error.ErrorCode) + ": " + error.Message();
    }
    return std::string("no error");
  };
  const auto statement = [&](const char* text) {
    TQueryStatement query(Directory);
    query.PrepareStatement(text);
    TDataCursor* result = nullptr;
    query.ExecuteStatement(result, 0, nullptr, nullptr, false);
  };
  const std::string running = "is already in use - a transaction is running on its database";
  Exec("CREATE TABLE T (ID INTEGER, V INTEGER, PRIMARY KEY (ID))");
  Exec("INSERT INTO T VALUES (1, 2)");
  Exec("CREATE TABLE Touched (ID INTEGER, PRIMARY KEY (ID))");
  Exec("CREATE TABLE Untouched (ID INTEGER, PRIMARY KEY (ID))");
  Exec("START TRANSACTION");
  Exec("INSERT INTO Touched VALUES (7)");
  Exec("DROP TABLE Untouched");
  EXPECT_FALSE(TableExists("Untouched"));
  const struct {
    const char* What;
    std::function<void()> Call;
  } calls[] = {
      {"checked", [&] { CheckLog("T"); }},
      {"altered", [&] { statement("ALTER TABLE T ADD W INTEGER"); }},
      {"a table the transaction holds, checked", [&] { CheckLog("Touched"); }},
      {"a table the transaction holds, dropped", [&] { statement("DROP TABLE Touched"); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.What);
    const std::string text = message(call.Call);
    EXPECT_EQ(text.rfind("10031: ", 0), 0u) << text;
    EXPECT_NE(text.find(running), std::string::npos) << text;
  }
  Exec("COMMIT");
  EXPECT_EQ(Select("SELECT * FROM Touched"), (TRows{{"7"}}));
  EXPECT_EQ(ColumnNames("T"), (std::vector<std::string>{"ID", "V"}));
  EXPECT_EQ(Select("SELECT * FROM T"), (TRows{{"1", "2"}}));
  EXPECT_EQ(CheckLog("T"), "");
  // In use by a cursor: nothing says a transaction.
  TDataCursor open(Directory);
  open.SetTableName("T");
  open.OpenCursor();
  const std::string inUse = message([&] { open.SetExclusive(true); });
  EXPECT_EQ(inUse.rfind("10031: ", 0), 0u) << inUse;
  EXPECT_NE(inUse.find("is already in use"), std::string::npos) << inUse;
  EXPECT_EQ(inUse.find("transaction"), std::string::npos) << inUse;
}

TEST_F(TDdlTest, DropTableAndIndex) {
  CreateSample();
  Exec("DROP INDEX T.ByB");
  EXPECT_FALSE(IndexExists("T", "ByB"));
  EXPECT_NE(Run("DROP INDEX T.ByB").Code, 0);
  Exec("DROP TABLE T");
  EXPECT_FALSE(TableExists("T"));
  EXPECT_NE(Run("DROP TABLE T").Code, 0);
}

TEST_F(TDdlTest, ThirtySecondaryIndexesAreTheMostAndAllSurviveAnAlter) {
  CreateSample();
  for (int i = 2; i <= 30; ++i) Exec("CREATE INDEX I" + std::to_string(i) + " ON T (A, C)");
  EXPECT_EQ(Run("CREATE INDEX I31 ON T (A)").Code, QORVEX_INDEXLIMIT);
  Exec("ALTER TABLE T ADD D INTEGER, REDEFINE B VARCHAR(20)");
  EXPECT_EQ(ColumnNames("T"), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_TRUE(IndexExists("T", "ByB"));
  for (int i = 2; i <= 30; ++i) EXPECT_TRUE(IndexExists("T", "I" + std::to_string(i))) << i;
  EXPECT_EQ(Select("SELECT A, B, D FROM T"),
            (TRows{{"1", "one", "NULL"}, {"2", "two", "NULL"}, {"3", "three", "NULL"}}));
}

TEST_F(TDdlTest, LastAutoIncOfANewTableNumbersItsFirstRow) {
  Exec("CREATE TABLE L (ID AUTOINC, N INTEGER LAST AUTOINC 100)");
  Insert("L", {{7}, {8}}, 2);
  EXPECT_EQ(Select("SELECT ID, N FROM L"), (TRows{{"101", "7"}, {"102", "8"}}));
  // Without the option the numbers start at 1.
  Exec("CREATE TABLE M (ID AUTOINC, N INTEGER)");
  Insert("M", {{7}}, 2);
  EXPECT_EQ(Select("SELECT ID FROM M"), (TRows{{"1"}}));
  // A number below -1 is refused before anything is made.
  EXPECT_EQ(Run("CREATE TABLE K (ID AUTOINC LAST AUTOINC -5)").Code, QORVEX_SQLPARSE);
  EXPECT_FALSE(TableExists("K"));
}

TEST_F(TDdlTest, UniqueKeysOverDuplicatesAreRefusedWithEveryRowKept) {
  Exec("CREATE TABLE D (A INTEGER, B INTEGER)");
  Insert("D", {{1, 5}, {2, 5}, {3, 6}});
  const TRows all = {{"1", "5"}, {"2", "5"}, {"3", "6"}};
  EXPECT_EQ(Run("CREATE UNIQUE INDEX U ON D (B)").Code, QORVEX_KEYVIOL);
  EXPECT_FALSE(IndexExists("D", "U"));
  EXPECT_EQ(Select("SELECT A, B FROM D"), all);
  EXPECT_NE(Run("ALTER TABLE D ADD PRIMARY KEY (B)").Code, 0);
  EXPECT_EQ(PrimaryKey("D"), std::vector<std::string>{});
  EXPECT_EQ(Select("SELECT A, B FROM D"), all);
  // Over distinct keys both succeed.
  Exec("CREATE UNIQUE INDEX U ON D (A)");
  Exec("ALTER TABLE D ADD PRIMARY KEY (A)");
  EXPECT_EQ(PrimaryKey("D"), std::vector<std::string>{"A"});
  EXPECT_EQ(Select("SELECT A, B FROM D"), all);
}

TEST_F(TDdlTest, ApplicationSchemaUpgradeOfTourneysKeepsRowsAndIndexes) {
  Exec(
      "CREATE TABLE Tourneys (TourneyID AUTOINC, Name VARCHAR(40), Season INTEGER, PRIMARY KEY (TourneyID))");
  Exec("CREATE INDEX BySeason ON Tourneys (Season)");
  Insert("Tourneys",
         {{std::string("Spring"), 2025}, {std::string("Summer"), 2026}, {std::string("Fall"), 2024}}, 2);
  const std::vector<std::string> added = {"BonusMode",     "Bonus1Enabled",  "Bonus2Enabled",
                                          "Bonus3Enabled", "Bonus4Enabled",  "Bonus5Enabled",
                                          "Bonus6Enabled", "BonusFlatPoints"};
  std::string text = "ALTER TABLE Tourneys ";
  for (std::size_t i = 0; i < added.size(); ++i)
    text += "ADD " + added[i] + " INTEGER DEFAULT 0" + (i + 1 < added.size() ? ", " : "");
  Exec(text);
  const auto columns = Columns("Tourneys");
  ASSERT_EQ(columns.size(), 11u);
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(columns[i + 3].first, added[i]);
    EXPECT_EQ(columns[i + 3].second, static_cast<int>(i) + 4);
  }
  EXPECT_EQ(PrimaryKey("Tourneys"), std::vector<std::string>{"TourneyID"});
  EXPECT_TRUE(IndexExists("Tourneys", "BySeason"));
  EXPECT_EQ(Select("SELECT TourneyID, Name, Season, BonusMode, Bonus6Enabled, BonusFlatPoints FROM Tourneys "
                   "WHERE Season > 0"),
            (TRows{{"1", "Spring", "2025", "0", "0", "0"},
                   {"2", "Summer", "2026", "0", "0", "0"},
                   {"3", "Fall", "2024", "0", "0", "0"}}));
  // The next row continues the numbering.
  Insert("Tourneys", {{std::string("Winter"), 2027}}, 2);
  EXPECT_EQ(Select("SELECT TourneyID FROM Tourneys WHERE Name = 'Winter'"), (TRows{{"4"}}));
}

// A data file whose header the disk damaged still holds its rows: it is a table, never a missing
// one, so CREATE TABLE and CREATE TABLE IF NOT EXISTS (which a program may run at every start)
// leave its files as they are; the repair gives back every row where the header lost only what
// the rest of the file tells, and refuses the others, changing nothing.
TEST_F(TDdlTest, ADataFileWithADamagedHeaderIsATableThatCreateLeaves) {
  Exec("CREATE TABLE T (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  TRows rows;
  for (int id = 1; id <= 20; ++id) {
    const std::string text = std::to_string(id);
    Exec("INSERT INTO T VALUES (" + text + ", 'Row " + text + "')");
    rows.push_back({text, "Row " + text});
  }
  rows = Sorted(rows);
  const std::string data = engine_tests::ReadWholeFile(Temp.File("T.DAT")).value_or("");
  const std::string index = engine_tests::ReadWholeFile(Temp.File("T.IDX")).value_or("");
  const struct {
    const char* What;
    std::size_t From;
    std::size_t Count;
    uint16_t RepairCode;
  } cases[] = {
      {"the version byte", 8, 1, 0},
      {"the first 9 bytes", 0, 9, 0},
      {"the whole header", 0, DataHeaderSize, QORVEX_OLDVERSION},
      {"the first 512 bytes", 0, 512, QORVEX_OLDVERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    InOwnFolder("kestrova-damaged-header", [&](const std::string& path) {
      std::string damaged = data;
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(c.From), c.Count, '\0');
      engine_tests::WriteWholeFile(path + "/T.DAT", damaged);
      engine_tests::WriteWholeFile(path + "/T.IDX", index);
      EXPECT_TRUE(TableExists("T"));
      Exec("CREATE TABLE IF NOT EXISTS T (ID INTEGER, PRIMARY KEY (ID))");
      EXPECT_EQ(Run("CREATE TABLE T (ID INTEGER, PRIMARY KEY (ID))").Code, QORVEX_TABLEEXISTS);
      EXPECT_EQ(engine_tests::ReadWholeFile(path + "/T.DAT"), damaged);
      TDataCursor repair(Directory);
      repair.SetTableName("T");
      repair.SetExclusive(true);
      EXPECT_EQ(Raised([&] { repair.RepairTable(false, false, false, false, false); }).Code, c.RepairCode);
      if (c.RepairCode != 0) {
        EXPECT_EQ(engine_tests::ReadWholeFile(path + "/T.DAT"), damaged);
        return;
      }
      EXPECT_EQ(CheckLog("T"), "");
      EXPECT_EQ(Select("SELECT ID, Name FROM T"), rows);
    });
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
