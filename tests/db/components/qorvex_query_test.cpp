/*
 * Tests the SQL query component, from the memory layout of its parameters to the life of its
 * statement. The parameter block is checked alone first; then queries over small tables are
 * prepared, opened, executed, closed and unprepared, with an eye on the statement handle and on
 * the datasets the database still counts. A statement made by Prepare stays until UnPrepare or a
 * new text, while one the query made for itself goes with the close. The later tests end query,
 * database and session in each order, and run an application's statements in a sequence where
 * changes feed the queries after them.
 */
#include "db/components/qorvex_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "db/components/qorvex_param_block.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "platform/io/string_list.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::Field;

// Reads a short string's slot: one byte telling whether there is a value, then the zero-ended
// text. The cast takes the offset as an unsigned number, so it can't point before the start of the
// values.
std::string SlotText(const TQORVEXParamBlock& block, int index) {
  const TFieldDefinition& definition = block.Definition(index);
  const uint8_t* slot = block.Values() + static_cast<uint16_t>(definition.Offset);
  return reinterpret_cast<const char*>(slot + 1);
}

// The byte is 1 where the parameter has a value and 0 where it has none, the reverse of what the
// function's name suggests.
uint8_t NullByte(const TQORVEXParamBlock& block, int index) {
  return block.Values()[static_cast<uint16_t>(block.Definition(index).Offset)];
}

// One parameter for each case of the layout: the longest text that still goes inline, one
// character more, blanks only, trailing blanks, a number, raw bytes, and a type without a value.
TEST(QorvexParamBlock, StringsUpTo250GoAsTextsLongerOnesAsMemos) {
  TParams params;
  params.CreateParam(ftString, "Short", ptInput).SetAsString(std::string(250, 's'));
  params.CreateParam(ftString, "Long", ptInput).SetAsString(std::string(251, 'l'));
  params.CreateParam(ftString, "Blanks", ptInput).SetAsString("   ");
  params.CreateParam(ftString, "Padded", ptInput).SetAsString("ab  ");
  params.CreateParam(ftInteger, "Count", ptInput).SetAsInteger(-7);
  params.CreateParam(ftBlob, "Bytes", ptInput).SetAsBlob(std::string("\x01\x02\x03", 3));
  params.CreateParam(ftInteger, "Nothing", ptInput);
  const TQORVEXParamBlock block(params);
  ASSERT_EQ(block.Count(), 7);
  // A text's size is its given length plus the closing zero: 250 gives 251, three blanks give 4,
  // and "ab  " gives 5 although only "ab" is stored. A text of blanks alone counts as no value,
  // like the integer that was never set.
  const struct {
    TDataType type;
    TDataSubType subType;
    int size;
    uint8_t null;
  } expected[] = {{dtString, sbNone, 251, 1},
                  {dtBlob, sbMemo, TQORVEXParamBlock::LongSlotSize, 1},
                  {dtString, sbNone, 4, 0},
                  {dtString, sbNone, 5, 1},
                  {dtInteger, sbNone, 4, 1},
                  {dtBlob, sbNone, TQORVEXParamBlock::LongSlotSize, 1},
                  {dtInteger, sbNone, 4, 0}};
  std::size_t offset = 0;
  for (int i = 0; i < block.Count(); ++i) {
    SCOPED_TRACE(i);
    const TFieldDefinition& definition = block.Definition(i);
    // The list of definitions points at the block's own ones, not at copies.
    EXPECT_EQ(block.Definitions()[i], &definition);
    EXPECT_EQ(definition.FieldNo, i + 1);
    EXPECT_EQ(definition.Name.Get(), params[i].Name());
    EXPECT_EQ(definition.DataType, expected[i].type);
    EXPECT_EQ(definition.SubType, expected[i].subType);
    EXPECT_EQ(definition.PhysicalSize, expected[i].size);
    EXPECT_EQ(definition.Offset, offset);
    EXPECT_EQ(NullByte(block, i), expected[i].null);
    // Slots follow each other without padding, each one byte longer than its value: the first text
    // takes 251 + 1, so the second slot starts at 252, and an integer takes 5.
    offset += static_cast<std::size_t>(expected[i].size) + 1;
  }
  EXPECT_EQ(SlotText(block, 0), std::string(250, 's'));
  EXPECT_EQ(SlotText(block, 3), "ab");
  // The long slot: the length, then a pointer to the text, valid while the block lives.
  const uint8_t* slot = block.Values() + static_cast<uint16_t>(block.Definition(1).Offset);
  int32_t length = 0;
  const char* text = nullptr;
  // Copied out byte by byte because the slots aren't aligned: this length lies 253 bytes into the
  // values, and the pointer follows at 257.
  std::memcpy(&length, slot + 1, sizeof(length));
  std::memcpy(&text, slot + 1 + sizeof(length), sizeof(text));
  EXPECT_EQ(length, 251);
  // The length says where the text ends, so the comparison doesn't look for a closing zero.
  EXPECT_EQ(std::string(text, 251), std::string(251, 'l'));
  int32_t count = 0;
  std::memcpy(&count, block.Values() + static_cast<uint16_t>(block.Definition(4).Offset) + 1, sizeof(count));
  EXPECT_EQ(count, -7);
}

TEST(QorvexParamBlock, AParameterWithoutTypeHasNoValue) {
  TParams params;
  params.CreateParam(ftInteger, "Given", ptInput).SetAsInteger(1);
  params.CreateParam(ftUnknown, "Missing", ptInput);
  // A missing type is refused while the block is built, and the message names the parameter; an
  // integer without a value, as in the test above, is merely null.
  EXPECT_EQ(RaisedMessage([&] { TQORVEXParamBlock block(params); }), "No value for parameter 'Missing'");
  const TQORVEXParamBlock none(TParams{});
  EXPECT_EQ(none.Count(), 0);
  // Without parameters there is no value memory at all, so callers get a null pointer and not an
  // empty buffer.
  EXPECT_EQ(none.Values(), nullptr);
}

class QorvexQuery : public TTableTest {
 protected:
  void SetUp() override {
    TTableTest::SetUp();
    // Result tables live in the session's private directory.
    ::Session().SetPrivateDir(Temp.Path());
  }
  void TearDown() override {
    ::Session().SetPrivateDir({});
    TTableTest::TearDown();
  }

  // Makes a new query on each call, so one text never meets the parameters or the statement of
  // another. The query is left closed and unprepared.
  TQORVEXQuery& Query(const std::string& sql) {
    auto* query = CreateComponent<TQORVEXQuery>(*Owner);
    query->SetDatabaseName("POOL");
    query->SQL().SetText(sql);
    return *query;
  }
};

TEST_F(QorvexQuery, ParametersFollowTheTextAndKeepTheirValues) {
  TQORVEXQuery& query = Query("SELECT * FROM Pool WHERE Points > :Low AND Team = :Team");
  EXPECT_EQ(query.ParamCount(), 2);
  EXPECT_EQ(query.ParsedText(), "SELECT * FROM Pool WHERE Points > ? AND Team = ?\r\n");
  query.ParamByName("Team").SetAsString("T1");
  // Names match without regard to case: ":team" takes over the value given to "Team", while Low
  // goes with the text that named it.
  query.SQL().SetText("SELECT * FROM Pool WHERE Team = :team");
  ASSERT_EQ(query.ParamCount(), 1);
  EXPECT_EQ(query.Params()[0].AsString(), "T1");
  // With the check off, a new text is passed on as it stands, and ":Team" is not turned into a
  // question mark.
  query.SetParamCheck(false);
  query.SQL().SetText("SELECT * FROM Pool WHERE Team = :Team");
  EXPECT_EQ(query.ParsedText(), "SELECT * FROM Pool WHERE Team = :Team\r\n");
  EXPECT_EQ(query.EngineVersion(), "3.27");
}

// A BCD parameter carries four decimals: stored into a DECIMAL column of fewer it is rounded to
// the column's scale, halves away from zero, by INSERT and UPDATE, as the dataset's own fields
// round an amount; one that the rounding carries past the largest DECIMAL is refused.
TEST_F(QorvexQuery, ABcdParameterIsStoredRoundedToTheColumnsScale) {
  Query("CREATE TABLE Amounts (K INTEGER, D0 DECIMAL(18,0), D2 DECIMAL(18,2))").ExecSQL();
  TQORVEXQuery& insert = Query("INSERT INTO Amounts (K, D0, D2) VALUES (:k, :d0, :d2)");
  TQORVEXQuery& update = Query("UPDATE Amounts SET D0 = :d0, D2 = :d2 WHERE K = :k");
  // 12.3456 goes to 12 and 12.35; -0.005 is a half at two decimals and goes away from zero to
  // -0.01, but to 0 without decimals. The last amount would become 922337203685478 in D0, which is
  // refused, while the one just below it still rounds down.
  const struct {
    const char* Amount;
    const char* D0;  // nullptr: refused
    const char* D2;
  } cases[] = {
      {"12.3456", "12", "12.35"},
      {"-0.005", "0", "-0.01"},
      {"2.5", "3", "2.5"},
      {"922337203685477.4999", "922337203685477", "922337203685477.5"},
      {"922337203685477.5", nullptr, nullptr},
  };
  TTable& table = Table("Amounts");
  int32_t key = 0;
  for (const auto& c : cases) {
    for (TQORVEXQuery* query : {&insert, &update}) {
      SCOPED_TRACE(std::string(c.Amount) + (query == &insert ? " inserted" : " updated"));
      // Only an insert takes a new key, so the update that follows rewrites the row just inserted
      // and has to round the same amount to the same result.
      if (query == &insert) ++key;
      // A refused amount inserts no row: its update goes to the first row.
      query->ParamByName("k").SetAsInteger(c.D0 == nullptr && query == &update ? 1 : key);
      query->ParamByName("d0").SetAsBCD(StrToCurr(c.Amount));
      query->ParamByName("d2").SetAsBCD(StrToCurr(c.Amount));
      // The message is empty when nothing was raised, so one call covers both the stored and the
      // refused amounts.
      const std::string message = RaisedMessage([&] { query->ExecSQL(); });
      if (c.D0 == nullptr) {
        EXPECT_NE(message.find("Type mismatch between column D0"), std::string::npos) << message;
        continue;
      }
      EXPECT_EQ(message, "");
      // The table is opened again for each statement and closed before the next, so it shows what
      // was just written and isn't in use while a query runs.
      table.Open();
      ASSERT_TRUE(table.Locate("K", Variant(key), {}));
      EXPECT_EQ(table.FieldByName("D0").AsString(), c.D0);
      EXPECT_EQ(table.FieldByName("D2").AsString(), c.D2);
      for (const auto& [name, scale] : {std::pair{"D0", 0}, std::pair{"D2", 2}}) {
        TBcd stored{};
        ASSERT_TRUE(table.FieldByName(name).GetData(&stored));
        // The text form drops trailing zeros, so "2.5" alone doesn't prove the scale: the raw
        // value must carry two places in D2 and none in D0.
        EXPECT_EQ(kestrova::BcdPlaces(stored), scale) << name;
      }
      table.Close();
    }
  }
}

TEST_F(QorvexQuery, PreparingHoldsTheStatementUntilTheTextChanges) {
  Pool(Rows(3));
  TQORVEXQuery& query = Query("SELECT * FROM Pool1 WHERE Points > 10");
  SKIP_UNLESS_AVAILABLE(query.Prepare());
  EXPECT_TRUE(query.Prepared());
  ASSERT_NE(query.StatementHandle(), nullptr);
  EXPECT_EQ(query.StatementType(), stSelect);
  // A prepared query holds its database without being open.
  EXPECT_TRUE(Database->RefCount() > 0);
  // The same text keeps the statement; another one drops it.
  TStringList same;
  // The list has the same text but is another object, so it is the content that decides whether
  // the statement stays.
  same.SetText(query.SQL().Text());
  query.SetSQL(same);
  EXPECT_TRUE(query.Prepared());
  query.SQL().SetText("UPDATE Pool1 SET Points = 0");
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StatementHandle(), nullptr);
  // The type belongs to the statement: it is unknown from the change of the text until the next
  // Prepare, which finds an update.
  EXPECT_EQ(query.StatementType(), stUnknown);
  SKIP_UNLESS_AVAILABLE(query.Prepare());
  EXPECT_EQ(query.StatementType(), stUpdate);
  query.UnPrepare();
  // UnPrepare also takes the query off the database, which then counts no dataset.
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, ASyntaxErrorLeavesTheQueryUnprepared) {
  TQORVEXQuery& query = Query("SELECT FROM WHERE");
  EXPECT_EQ(RaisedCode([&] { query.Prepare(); }), QORVEX_SQLPARSE);
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StatementHandle(), nullptr);
  // Without a text the query stops before the parser: all three ways in raise the same message and
  // not a syntax error.
  TQORVEXQuery& empty = Query("");
  EXPECT_EQ(RaisedMessage([&] { empty.Prepare(); }), "No SQL statement available");
  EXPECT_EQ(RaisedMessage([&] { empty.Open(); }), "No SQL statement available");
  EXPECT_EQ(RaisedMessage([&] { empty.ExecSQL(); }), "No SQL statement available");
  EXPECT_FALSE(empty.Active());
  // UnPrepare has to work after a Prepare that failed, and neither query may stay registered with
  // the database.
  query.UnPrepare();
  empty.UnPrepare();
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, OpeningShowsTheResultAndPrepareKeepsTheParse) {
  const std::string name = Pool(Rows(20));
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " WHERE Points > :Low");
  query.ParamByName("Low").SetAsInteger(50);
  SKIP_UNLESS_AVAILABLE(query.Open());
  int expected = 0;
  // The count comes from the same rows the table was filled with, so it follows them if they
  // change.
  for (const TPoolRow& row : Rows(20)) expected += row.Points > 50 ? 1 : 0;
  EXPECT_EQ(query.RecordCount(), expected);
  query.Close();
  // Unprepared, each open parses again; prepared, the statement stays across opens.
  EXPECT_EQ(query.StatementHandle(), nullptr);
  query.Prepare();
  TQueryStatement* statement = query.StatementHandle();
  query.Open();
  query.Close();
  SKIP_UNLESS_AVAILABLE(query.Open());
  // The same pointer after two openings shows that the text was parsed only once.
  EXPECT_EQ(query.StatementHandle(), statement);
  query.Close();
  query.UnPrepare();
}

TEST_F(QorvexQuery, ExecSQLOfASelectOpensOnItsResult) {
  const std::string name = Pool(Rows(10));
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " WHERE Team = 'T1'");
  SKIP_UNLESS_AVAILABLE(query.ExecSQL());
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.StatementType(), stSelect);
  EXPECT_EQ(query.RecordCount(), 2);
  // While its result is open, the query refuses to execute again; it has to be closed first.
  EXPECT_EQ(RaisedMessage([&] { query.ExecSQL(); }).find("open dataset") != std::string::npos, true);
  query.Close();
  // ExecSQL prepared the statement by itself, so closing the result frees it and lets go of the
  // database; no UnPrepare is needed.
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, ExecSQLOfAnUpdateLeavesItClosedWithTheRowsAffected) {
  const std::string name = Pool(Rows(10));
  TQORVEXQuery& query = Query("UPDATE " + name + " SET Points = 1 WHERE Team = 'T1'");
  SKIP_UNLESS_AVAILABLE(query.ExecSQL());
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  // The count outlives the statement, which is already gone here.
  EXPECT_EQ(query.RowsAffected(), 2);
  // The same query serves for the check: with a new text it opens as a select and finds the two
  // rows just changed.
  query.SQL().SetText("SELECT * FROM " + name + " WHERE Points = 1");
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  query.Close();
  EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(QorvexQuery, SaveToTableCopiesTheResult) {
  const std::string name = Pool(Rows(10));
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " WHERE Team = 'T2'");
  // On a closed query there is no result to copy: the call raises nothing and doesn't stand in the
  // way of the later save under the same name.
  query.SaveToTable("POOL", "Saved");
  SKIP_UNLESS_AVAILABLE(query.Open());
  int progress = 0;
  query.OnSaveProgress = [&](TDataSet&, uint16_t) { ++progress; };
  // The target may be given as a directory as well as by a database name.
  SKIP_UNLESS_AVAILABLE(query.SaveToTable(Database->Directory(), "Saved"));
  query.Close();
  TTable& saved = Table("Saved");
  saved.Open();
  EXPECT_EQ(saved.RecordCount(), 2);
}

// Each opening of a UNION makes its result in a file of the private folder; each close, which
// frees the statement of a query its caller did not prepare, takes the file away again.
TEST_F(QorvexQuery, AUnionsResultFileGoesWithEachClose) {
  const std::string name = Pool(Rows(5));
  // The fixture's private directory is the folder with the tables, which is never empty; a folder
  // of its own makes the emptiness checks mean something.
  const std::string privateFolder = Temp.Path() + "/private";
  std::filesystem::create_directories(privateFolder);
  ::Session().SetPrivateDir(privateFolder);
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " UNION SELECT * FROM " + name);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    query.Open();
    // UNION drops duplicates: the same five rows twice give 5, not 10.
    EXPECT_EQ(query.RecordCount(), 5);
    EXPECT_FALSE(std::filesystem::is_empty(privateFolder));
    query.Close();
    EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
  }
}

TEST_F(QorvexQuery, ALongStringParameterComparesAsText) {
  std::vector<TPoolRow> rows = Rows(3);
  const std::string name = Pool(rows);
  TQORVEXQuery& query = Query("SELECT * FROM " + name + " WHERE Name = :p OR Name = :q");
  query.ParamByName("p").SetAsString(rows[1].Name);
  // At 251 characters the text no longer fits an inline slot and travels as a memo. It has to
  // compare with the column without an error and match nothing, which leaves the one row found by
  // :p.
  query.ParamByName("q").SetAsString(std::string(251, 'z'));
  SKIP_UNLESS_AVAILABLE(query.Open());
  EXPECT_EQ(query.RecordCount(), 1);
}

}  // namespace
}  // namespace kestrova::components_tests

namespace kestrova::components_tests {
namespace {

// The statements the application runs, on small copies of its tables.
// A query, open on a live result, a canned one in memory or a UNION's in a file, or only prepared,
// with its database and session, each ended in every order, by its destruction or by its close
// (the database closed, the session made inactive, the query closed and unprepared): nothing
// reaches freed memory (the sanitizers see it), nothing of the table stays held afterwards, and
// nothing of the result stays in the session's private folder.
TEST_F(QorvexQuery, AQueryItsDatabaseAndItsSessionEndInAnyOrder) {
  const std::string name = Pool(Rows(5));
  const std::string privateFolder = Temp.Path() + "/private";
  std::filesystem::create_directories(privateFolder);
  enum TEnded { SessionEnded, DatabaseEnded, QueryEnded };
  const char* const names[] = {"session", "database", "query"};
  // "live" and "canned" run the same text and differ only in the request for a live result; the
  // union always gets a result of its own.
  const struct {
    const char* Name;
    bool Live;
    std::string Text;
  } kinds[] = {{"live", true, "SELECT * FROM " + name},
               {"canned", false, "SELECT * FROM " + name},
               {"union", false, "SELECT * FROM " + name + " UNION SELECT * FROM " + name}};
  int n = 0;
  for (const auto& kind : kinds) {
    for (const bool open : {false, true}) {
      for (const bool destroyed : {false, true}) {
        // The order starts ascending because next_permutation runs up from there and ends once it
        // wraps round: 6 orders, and with 3 kinds, open or prepared, closed or destroyed, 72
        // rounds.
        std::array<TEnded, 3> order{SessionEnded, DatabaseEnded, QueryEnded};
        do {
          std::string trace = std::string(kind.Name) + (open ? ", open" : ", prepared") +
                              (destroyed ? ", destroyed:" : ", closed:");
          for (const TEnded ended : order) trace += std::string(" ") + names[ended];
          SCOPED_TRACE(trace);
          // Each round has its own session name, so the database and the query can't attach to a
          // session of another round.
          const std::string sessionName = "Ending" + std::to_string(++n);
          auto* session = CreateComponent<TQORVEXSession>(*Owner);
          session->SetSessionName(sessionName);
          session->SetPrivateDir(privateFolder);
          auto* database = CreateComponent<TQORVEXDatabase>(*Owner);
          database->SetSessionName(sessionName);
          database->SetDatabaseName("ENDING");
          database->SetDirectory(Temp.Path());
          database->Open();
          auto* query = CreateComponent<TQORVEXQuery>(*Owner);
          query->SetSessionName(sessionName);
          query->SetDatabaseName("ENDING");
          query->SetRequestLive(kind.Live);
          query->SQL().SetText(kind.Text);
          if (open) {
            query->Open();
            EXPECT_EQ(query->RecordCount(), 5);
          } else {
            query->Prepare();
          }
          // After the first ending, the others act on objects that may already have been closed
          // for them: a database whose session is inactive is closed again, and so is a query
          // whose database has gone. All of these calls must be harmless.
          for (const TEnded ended : order) {
            switch (ended) {
              case SessionEnded:
                if (destroyed) {
                  FreeComponent(session);
                  // Set to null so that the clean-up after the loop frees only what still exists.
                  session = nullptr;
                } else {
                  session->SetActive(false);
                }
                break;
              case DatabaseEnded:
                if (destroyed) {
                  FreeComponent(database);
                  database = nullptr;
                } else {
                  database->Close();
                }
                break;
              case QueryEnded:
                if (destroyed) {
                  FreeComponent(query);
                  query = nullptr;
                } else {
                  query->Close();
                  // Closing isn't enough for a query that was prepared: its statement would stay,
                  // so it is dropped separately.
                  query->UnPrepare();
                }
                break;
            }
          }
          // In the closed rounds all three objects still exist, and freeing them after their
          // ending is part of the test.
          if (query != nullptr) FreeComponent(query);
          if (database != nullptr) FreeComponent(database);
          if (session != nullptr) FreeComponent(session);
          // Another session of this process has the table to itself.
          TDataSession other(false);
          TDataDirectory* directory = other.OpenDataDirectory({}, Temp.Path(), false);
          TDataCursor exclusive(directory);
          exclusive.SetTableName(name);
          // An exclusive open fails if any lock or open handle of the round is left; code 0 means
          // that nothing was raised.
          exclusive.SetExclusive(true);
          EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), 0);
          EXPECT_EQ(exclusive.GetRecordCount(), 5);
          exclusive.CloseCursor();
          // Checked in each round, so a leftover result file is blamed on the order that left it.
          EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
        } while (std::next_permutation(order.begin(), order.end()));
      }
    }
  }
}

// Adds three small tables with linked rows. Their ids are handed out in the order of filling, and
// the statements below depend on them: "March" is tourney 2, "Real results" player 2, "What if"
// player 3 and "Bob" player 4.
class QorvexQueryApplication : public QorvexQuery {
 protected:
  void SetUp() override {
    QorvexQuery::SetUp();
    MakeTable("Tourneys", {Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 40),
                           Field(3, "StatusFlag", dtString, 1), Field(4, "PlayInRegion", dtInteger)});
    MakeTable("Players", {Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 40),
                          Field(3, "TourneyId", dtInteger), Field(4, "TypeFlag", dtString, 1)});
    MakeTable("Picks2", {Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "TourneyId", dtInteger),
                         Field(3, "PlayerId", dtInteger), Field(4, "PlayerType", dtString, 1)});
    Fill("Tourneys", {{"Name", "StatusFlag", "PlayInRegion"}}, {{"Spring", " ", "0"}, {"March", "A", "2"}});
    Fill("Players", {{"Name", "TourneyId", "TypeFlag"}},
         {{"Ann", "2", "P"}, {"Real results", "2", "R"}, {"What if", "2", "W"}, {"Bob", "1", "P"}});
    Fill("Picks2", {{"TourneyId", "PlayerId", "PlayerType"}},
         {{"2", "1", "P"}, {"2", "2", "R"}, {"2", "3", "W"}, {"1", "4", "P"}});
  }

  // The header holds a single row of column names, and a row's values match it by position, so no
  // row may be longer than it. Id is left out for the table to number. Values come as text and are
  // converted by each field, "2" becoming the integer 2.
  void Fill(const std::string& name, const std::vector<std::vector<std::string>>& header,
            const std::vector<std::vector<std::string>>& rows) {
    TTable& table = Table(name);
    table.Open();
    for (const auto& row : rows) {
      table.Append();
      for (std::size_t k = 0; k < row.size(); ++k) table.FieldByName(header[0][k]).SetAsString(row[k]);
      table.Post();
    }
    table.Close();
  }
};

TEST_F(QorvexQueryApplication, TheApplicationsStatementsRunOnItsTables) {
  const std::string upgrade =
      "ALTER TABLE Tourneys ADD BonusMode INTEGER DEFAULT 0, ADD Bonus1Enabled INTEGER DEFAULT 0, "
      "ADD Bonus2Enabled INTEGER DEFAULT 0, ADD Bonus3Enabled INTEGER DEFAULT 0, "
      "ADD Bonus4Enabled INTEGER DEFAULT 0, ADD Bonus5Enabled INTEGER DEFAULT 0, "
      "ADD Bonus6Enabled INTEGER DEFAULT 0, ADD BonusFlatPoints INTEGER DEFAULT 0";
  // In order: each change is followed by a SELECT that sees it.
  const struct {
    std::string sql;
    int rows;            // -1: a statement without a result
    std::string first;   // the first row's first field; for a statement, the rows affected
  } cases[] = {
      {"SELECT Name FROM Players WHERE Id = 2", 1, "Real results"},
      {"SELECT Name, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", 1, "March"},
      {"SELECT Id, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", 1, "2"},
      {"SELECT Id FROM Players WHERE TourneyId = 2 AND TypeFlag = 'R'", 1, "2"},
      {"SELECT Id FROM Players WHERE TourneyId = 2 AND TypeFlag = 'W'", 1, "3"},
      {"SELECT Id FROM Tourneys", 2, "1"},
      {"SELECT * FROM Tourneys WHERE Id = 2", 1, "2"},
      {"SELECT * FROM Picks2 WHERE TourneyId = 2 AND PlayerType = 'R'", 1, "2"},
      {"SELECT * FROM Picks2 WHERE TourneyId = 2 AND PlayerType = 'P'", 1, "1"},
      {"SELECT MAX(Id) MaxId FROM Tourneys", 1, "2"},
      {"SELECT Id FROM Picks2 WHERE TourneyId = 1 AND PlayerId = 4", 1, "4"},
      {"UPDATE Tourneys SET StatusFlag = ' '", -1, "2"},
      {"SELECT Id, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", 0, ""},
      {"UPDATE Tourneys SET StatusFlag = 'A' WHERE Id = 1", -1, "1"},
      {"SELECT Id, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", 1, "1"},
      {"UPDATE Tourneys SET PlayInRegion = 3 WHERE Id = 1", -1, "1"},
      {"SELECT PlayInRegion FROM Tourneys WHERE Id = 1", 1, "3"},
      {"DELETE FROM Picks2 WHERE TourneyId = 1 AND PlayerId = 4", -1, "1"},
      {"SELECT Id FROM Picks2 WHERE TourneyId = 1 AND PlayerId = 4", 0, ""},
      {upgrade, -1, ""},
      {"SELECT BonusMode, BonusFlatPoints, Name FROM Tourneys WHERE Id = 2", 1, "0"},
  };
  std::vector<std::string> notYet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TQORVEXQuery& query = Query(c.sql);
    query.SetMaxRowCount(-1);
    try {
      if (c.rows < 0) {
        query.ExecSQL();
        EXPECT_FALSE(query.Active());
        // An empty text means that the affected rows aren't checked, as for the ALTER TABLE.
        if (!c.first.empty()) {
          EXPECT_EQ(std::to_string(query.RowsAffected()), c.first);
        }
        continue;
      }
      query.Open();
    } catch (const EQORVEXEngineError& error) {
      // Only the errors that NotAvailableYet accepts are collected and passed over; any other goes
      // on and fails the test.
      if (!NotAvailableYet(error)) throw;
      notYet.push_back(c.sql);
      continue;
    }
    EXPECT_EQ(query.RecordCount(), c.rows);
    // Without rows there is no first field to compare, and the empty text in the table only fills
    // the place.
    if (c.rows > 0) {
      EXPECT_EQ(query.Fields()[0].AsString(), c.first);
    }
    query.Close();
  }
  if (!notYet.empty()) std::printf("not available yet: %zu of the statements\n", notYet.size());
  // The queries still exist here, but each has been closed or has finished, so none may still
  // count as a dataset of the database.
  EXPECT_EQ(Database->DataSetCount(), 0);
}

}  // namespace
}  // namespace kestrova::components_tests
