// The query statement: the end of a statement and scripts, parameters, callbacks, registration,
// the totals of a script, the lookups of the query model and what is not available yet.
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/field_definition.h"
#include "db/sql/script_totals.h"
#include "db/sql/sql_test_support.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/stored_values.h"

namespace kestrova::sql_tests {
namespace {

// Tests of the statement object against the shared fixture of TSqlTest, whose Parse returns a
// statement with its first statement already parsed. The script tests then drive it by hand:
// AtEndOfText tells whether text is left, ParseNextStatement moves on, and MasterQuery holds the
// statement just parsed. The parameter tests go on to fill the statement's Parameters from a block
// of raw value slots.
class TQueryStatementTest : public TSqlTest {
 protected:
  // The kinds of a script's statements, parsed one after the other as execution does.
  std::vector<uint8_t> ScriptKinds(const std::string& text) {
    // Parse has already consumed the first statement, so its kind seeds the list and the loop
    // handles only the ones after it. MasterQuery is read anew through the statement on every
    // round instead of being kept in a pointer.
    auto statement = Parse(text);
    std::vector<uint8_t> kinds{statement->MasterQuery->StatementKind};
    // The end is tested before parsing, so a semicolon after the last statement adds no extra
    // kind.
    while (!statement->AtEndOfText()) {
      statement->ParseNextStatement();
      kinds.push_back(statement->MasterQuery->StatementKind);
    }
    return kinds;
  }
};

TEST_F(TQueryStatementTest, ASemicolonOrTheEndOfTheTextEndsAStatement) {
  EXPECT_TRUE(Parse("SELECT * FROM T;")->AtEndOfText());
  EXPECT_TRUE(Parse("SELECT * FROM T")->AtEndOfText());
  // A comment and blanks after the semicolon count as nothing left to parse.
  EXPECT_TRUE(Parse("SELECT * FROM T; /* done */ ")->AtEndOfText());
  EXPECT_FALSE(Parse("SELECT * FROM T; SELECT * FROM U")->AtEndOfText());
}

TEST_F(TQueryStatementTest, AScriptSplitsIntoItsStatements) {
  // The separators vary on purpose: a plain line feed, a carriage return with line feed, a comment
  // before a semicolon, and a last statement with no semicolon at all.
  EXPECT_EQ(ScriptKinds("START TRANSACTION; INSERT INTO T VALUES (1);\nUPDATE T SET A = 2; ROLLBACK;\r\n"
                        "DELETE FROM T /* last */; COMMIT"),
            (std::vector<uint8_t>{skStartTransaction, skInsert, skUpdate, skRollback, skDelete, skCommit}));
  EXPECT_EQ(ScriptKinds("UPDATE T SET A = 1; COMMIT"), (std::vector<uint8_t>{skUpdate, skCommit}));
  EXPECT_EQ(ScriptKinds("CREATE TABLE T (A INTEGER); CREATE INDEX I ON T (A); DROP INDEX T.I; DROP TABLE T;"),
            (std::vector<uint8_t>{skCreateTable, skCreateIndex, skDropIndex, skDropTable}));
}

TEST_F(TQueryStatementTest, AnEmptyStatementBetweenTwoSemicolonsIsRefused) {
  auto statement = Parse("SELECT * FROM T;;");
  // The first semicolon ends the SELECT and the second stays behind as text, so a loop on
  // AtEndOfText goes on to parse it and meets the error below.
  EXPECT_FALSE(statement->AtEndOfText());
  const TRaised raised = Raised([&] { statement->ParseNextStatement(); });
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  EXPECT_EQ(raised.Message,
            "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ';'");
}

TEST_F(TQueryStatementTest, AFailingScriptStatementLeavesNothingBehind) {
  // The first statement is complete and has one marker; the second breaks off inside a subquery,
  // after its WHERE.
  auto statement = Parse("INSERT INTO T VALUES (?); SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE");
  EXPECT_EQ(statement->Parameters.size(), 1u);
  EXPECT_EQ(Raised([&] { statement->ParseNextStatement(); }).Code, QORVEX_SQLPARSE);
  // The marker of the first statement must not survive the failed parse of the second, or a later
  // execution would see a parameter that belongs to no current statement.
  EXPECT_TRUE(statement->Parameters.empty());
}

TEST_F(TQueryStatementTest, ScriptTotalsTakeARollbackBackToItsTransactionStart) {
  // START TRANSACTION; INSERT (3 rows); ROLLBACK; INSERT (2 rows)
  TScriptTotals totals(0, 0.5);
  totals.Add(skInsert, 3, 1.0);
  totals.Add(skRollback, 0, 0.25);
  totals.Add(skInsert, 2, 1.0);
  EXPECT_EQ(totals.Rows, 2);
  EXPECT_DOUBLE_EQ(totals.Time, 2.75);
  // Without a START TRANSACTION a ROLLBACK returns to the first statement's rows.
  TScriptTotals plain(4, 0);
  // Rows rise from 4 to 9 and the rollback returns them to 4, the count given to the constructor.
  plain.Add(skUpdate, 5, 0);
  plain.Add(skRollback, 0, 0);
  EXPECT_EQ(plain.Rows, 4);
  // A START TRANSACTION's own rows are not counted.
  TScriptTotals started(1, 0);
  started.Add(skStartTransaction, 9, 0);
  // 1 + 2 = 3; the 9 rows passed with the START TRANSACTION are left out.
  started.Add(skDelete, 2, 0);
  EXPECT_EQ(started.Rows, 3);
}

TEST_F(TQueryStatementTest, ParametersAreListedInTextOrder) {
  // The third marker sits in a subquery and the fourth after it in the outer query, so the single
  // list has to follow the text across query boundaries.
  auto statement = Parse(
      "SELECT * FROM T JOIN U ON T.A = ? WHERE T.B = ? AND T.C IN (SELECT D FROM V WHERE E = ?) OR T.F = ?");
  ASSERT_EQ(statement->Parameters.size(), 4u);
  // Sized up front because the pointers taken in the loop would dangle if the vector grew.
  std::vector<TFieldDefinition> definitions(4);
  std::vector<const TFieldDefinition*> pointers;
  std::vector<uint8_t> values(64, 0);
  for (int i = 0; i < 4; ++i) {
    TFieldDefinition& definition = definitions[static_cast<std::size_t>(i)];
    definition.DataType = dtInteger;
    definition.PhysicalSize = 4;
    // Each slot takes 5 bytes, a null byte and a 4-byte integer, so the offsets are 0, 5, 10 and
    // 15 and the values 100 to 103 start one byte further on.
    definition.Offset = static_cast<uint16_t>(i * 5);
    values[static_cast<std::size_t>(i * 5)] = 1;
    const int32_t value = 100 + i;
    // Copied bytewise because the value starts at offsets such as 1 or 6, which are not aligned
    // for an integer.
    std::memcpy(&values[static_cast<std::size_t>(i * 5 + 1)], &value, 4);
    pointers.push_back(&definition);
  }
  statement->SetStatementParameters(4, pointers.data(), values.data());
  for (int i = 0; i < 4; ++i) {
    const TExpToken& token = *statement->Parameters[static_cast<std::size_t>(i)];
    EXPECT_TRUE(token.IsParameter);
    EXPECT_FALSE(token.IsNull);
    EXPECT_EQ(StoredValue<int32_t>(token), 100 + i);
  }
}

// A value buffer laid out as the query component lays it out: per slot a null byte and the value.
class TParameterBlock {
 public:
  // Appends one slot whose offset is the buffer's size before the append, so slots are packed
  // without padding. The offset has 16 bits, so a slot must not start beyond 65535. The bytes
  // copied are governed by valueSize; size only goes into the definition.
  void Add(TDataType type, TDataSubType subType, uint8_t size, uint8_t decimals, const void* value,
           std::size_t valueSize, bool present = true) {
    TFieldDefinition definition;
    definition.DataType = type;
    definition.SubType = subType;
    definition.PhysicalSize = size;
    definition.Decimals = decimals;
    definition.Offset = static_cast<uint16_t>(Values.size());
    Definitions.push_back(definition);
    // A null byte of 1 means a value is present and 0 means null. The value bytes follow either
    // way, so an absent value still takes its full room.
    Values.push_back(present ? 1 : 0);
    const auto* bytes = static_cast<const uint8_t*>(value);
    Values.insert(Values.end(), bytes, bytes + valueSize);
  }
  // The slot holds a 4-byte length and then a pointer, packed without padding; the blob's own
  // bytes stay in Blobs. The block must therefore outlive the use of its values.
  void AddBlob(TDataSubType subType, const std::string& bytes, bool present = true) {
    Blobs.push_back(bytes);
    uint8_t slot[sizeof(int32_t) + sizeof(const char*)];
    const auto length = static_cast<int32_t>(bytes.size());
    // Points into the copy held by Blobs. If Blobs grows later, short strings kept inside the
    // string object move and this pointer dangles, so callers adding several blobs reserve room
    // first.
    const char* data = Blobs.back().data();
    std::memcpy(slot, &length, sizeof(length));
    std::memcpy(slot + sizeof(length), &data, sizeof(data));
    Add(dtBlob, subType, 0, 0, slot, sizeof(slot), present);
  }
  // Call this after the last Add: a further Add may move Definitions and invalidate the pointers
  // returned here.
  std::vector<const TFieldDefinition*> Pointers() const {
    std::vector<const TFieldDefinition*> pointers;
    for (const TFieldDefinition& definition : Definitions) pointers.push_back(&definition);
    return pointers;
  }

  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> Values;
  std::vector<std::string> Blobs;
};

TEST_F(TQueryStatementTest, EachSlotTypeReachesItsMarker) {
  auto statement = Parse("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(statement->Parameters.size(), 7u);
  TParameterBlock block;
  // Room for the three blobs below, so that adding one does not move the earlier ones their slots
  // point to.
  block.Blobs.reserve(4);
  const int32_t integer = -7;
  const double real = 2.5;
  // The rest of the array is zero, so the 11 bytes copied include the terminator.
  const char text[11] = "pool";
  block.Add(dtInteger, sbNone, 4, 0, &integer, 4);
  block.Add(dtFloat, sbMoney, 8, 0, &real, 8);
  block.Add(dtString, sbNone, 11, 0, text, 11);
  block.AddBlob(sbMemo, "line one\nline two");
  // The length is given explicitly because the data begins with a zero byte, which would otherwise
  // end the string at once.
  block.AddBlob(sbBinary, std::string("\0\1\2", 3));
  // A real value is supplied but marked absent, so the marker must follow the null byte and not
  // the bytes behind it.
  block.Add(dtInteger, sbNone, 4, 0, &integer, 4, false);
  block.AddBlob(sbMemo, "", false);
  const auto pointers = block.Pointers();
  statement->SetStatementParameters(7, pointers.data(), block.Values.data());
  const auto& p = statement->Parameters;
  EXPECT_EQ(StoredValue<int32_t>(*p[0]), -7);
  EXPECT_EQ(p[0]->DataSize, 4);
  EXPECT_EQ(p[1]->SubType, sbMoney);
  EXPECT_EQ(StoredValue<double>(*p[1]), 2.5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[2]->ValueBuffer.get())), "pool");
  // The memo has 17 characters, 8 + 1 + 8, and its size counts a terminating zero as well, giving
  // 18. The binary blob below gets no such extra byte and stays at 3.
  EXPECT_EQ(p[3]->DataSize, 18);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[3]->ValueBuffer.get())), "line one\nline two");
  EXPECT_EQ(p[4]->DataSize, 3);
  EXPECT_EQ(std::memcmp(p[4]->ValueBuffer.get(), "\0\1\2", 3), 0);
  EXPECT_TRUE(p[5]->IsNull);
  EXPECT_TRUE(p[6]->IsNull);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(p[static_cast<std::size_t>(i)]->IsNull) << i;
}

TEST_F(TQueryStatementTest, MarkersWithoutAValueAreNullNotTheLastExecutionsValue) {
  auto statement = Parse("UPDATE T SET A = ?, B = ?");
  TParameterBlock block;
  const int32_t one = 1;
  const int32_t two = 2;
  block.Add(dtInteger, sbNone, 4, 0, &one, 4);
  block.Add(dtInteger, sbNone, 4, 0, &two, 4);
  auto pointers = block.Pointers();
  statement->SetStatementParameters(2, pointers.data(), block.Values.data());
  EXPECT_FALSE(statement->Parameters[1]->IsNull);
  // Only one value is announced although the block still holds two. The second marker must become
  // null instead of keeping the 2 from the call before.
  statement->SetStatementParameters(1, pointers.data(), block.Values.data());
  EXPECT_FALSE(statement->Parameters[0]->IsNull);
  EXPECT_TRUE(statement->Parameters[1]->IsNull);
  // With a count of zero the pointers may be null, and the remaining marker is cleared too.
  statement->SetStatementParameters(0, nullptr, nullptr);
  EXPECT_TRUE(statement->Parameters[0]->IsNull);
}

TEST_F(TQueryStatementTest, ABlobSlotWithANegativeLengthIsRefused) {
  auto statement = Parse("INSERT INTO T VALUES (?)");
  TParameterBlock block;
  // The zeroed slot leaves the data pointer null; only the length in front is set, to -1.
  uint8_t slot[sizeof(int32_t) + sizeof(void*)] = {};
  const int32_t length = -1;
  std::memcpy(slot, &length, sizeof(length));
  block.Add(dtBlob, sbBinary, 0, 0, slot, sizeof(slot));
  const auto pointers = block.Pointers();
  EXPECT_EQ(Raised([&] { statement->SetStatementParameters(1, pointers.data(), block.Values.data()); }).Code,
            QORVEX_INVALIDBLOBLEN);
}

// Both callbacks ignore their arguments and answer true, so a true result shows that the callback
// was reached.
bool PasswordAnswer(intptr_t, TDataCursor*) { return true; }
bool StatementSeen(intptr_t, TQueryStatementBase*, uint8_t, bool, bool, bool) { return true; }

TEST_F(TQueryStatementTest, CheckCallbacksChangesOnlyInstalledCallbacks) {
  TQueryStatement statement(&Directory);
  statement.SetPasswordCallback(5, PasswordAnswer);
  // Only the password callback is installed, so its user data changes from 5 to 42 while the
  // others stay at zero.
  statement.CheckCallbacks(42);
  EXPECT_EQ(statement.PasswordUserData, 42);
  EXPECT_EQ(statement.QueryProgressUserData, 0);
  EXPECT_EQ(statement.StatementUserData, 0);
  EXPECT_EQ(statement.SaveProgressUserData, 0);
  EXPECT_EQ(statement.QueryProgressCallback, nullptr);
  EXPECT_TRUE(statement.AskForPassword(nullptr));
  statement.SetPasswordCallback(0, nullptr);
  // With the callback removed there is nobody to ask, and the answer is false.
  EXPECT_FALSE(statement.AskForPassword(nullptr));
  statement.SetQueryStatementCallback(1, StatementSeen);
  statement.CheckCallbacks(7);
  EXPECT_EQ(statement.StatementUserData, 7);
}

TEST_F(TQueryStatementTest, EachParseStartsFromAFreshMasterQuery) {
  TQueryStatement statement(&Directory);
  // Breaks off inside the subquery, when parsing is already past the outer query's FROM.
  EXPECT_EQ(Raised([&] { statement.ParseStatement("SELECT A FROM T WHERE A IN (SELECT B FROM U WHERE"); }).Code,
            QORVEX_SQLPARSE);
  statement.ParseStatement("UPDATE V SET A = ? WHERE B = ?");
  ASSERT_EQ(statement.Queries.size(), 1u) << "nothing of the failed parse is left";
  // Queries owns the query; MasterQuery is a plain pointer to its first entry.
  EXPECT_EQ(statement.MasterQuery, statement.Queries[0].get());
  EXPECT_EQ(statement.MasterQuery->StatementKind, skUpdate);
  ASSERT_EQ(statement.MasterQuery->SourceTables.size(), 1u);
  EXPECT_EQ(statement.MasterQuery->SourceTables[0]->TableName, "V");
  EXPECT_EQ(statement.Parameters.size(), 2u);
  statement.ParseStatement("INSERT INTO W VALUES (1)");
  ASSERT_EQ(statement.Queries.size(), 1u);
  EXPECT_EQ(statement.MasterQuery->StatementKind, skInsert);
  ASSERT_EQ(statement.MasterQuery->SourceTables.size(), 1u);
  EXPECT_EQ(statement.MasterQuery->SourceTables[0]->TableName, "W");
  EXPECT_TRUE(statement.Parameters.empty());
  // The WHERE of the UPDATE before must not carry over to the INSERT.
  EXPECT_EQ(statement.MasterQuery->WhereExpression, nullptr);
}

TEST_F(TQueryStatementTest, PreparingPassesTheEnginesErrorsOn) {
  TQueryStatement statement(&Directory);
  // The source table does not exist: the engine's error reaches the caller unchanged.
  const TRaised raised = Raised([&] { statement.PrepareStatement("SELECT * FROM T"); });
  EXPECT_EQ(raised.Code, QORVEX_OSENOENT);
  // The kind is set even though preparing failed.
  EXPECT_EQ(statement.StatementKind, skSelect);
  EXPECT_EQ(Raised([&] { statement.SaveResultToTable("Memory", "R", false); }).Code, QORVEX_SQLPARSE);
}

TEST_F(TQueryStatementTest, AStatementOfAnUnconnectedServerRaisesAndIsNotRegistered) {
  TDataSession remote(false);
  remote.SetIsRemote(true);
  TDataDirectory directory(&remote);
  const TRaised raised = Raised([&] { TQueryStatement statement(&directory); });
  EXPECT_EQ(raised.Code, QORVEX_REMOTECONNECT);
  // A constructor that throws gets no destructor call for its object, so an entry left in the list
  // would point at a statement that no longer exists.
  EXPECT_TRUE(directory.QueryStatements.empty());
}

TEST_F(TQueryStatementTest, AServerSessionsDatabaseKeepsItsStatementsRegistered) {
  TDataSession server(true);
  TDataDirectory directory(&server);
  // Allocated by hand so that the test decides when the statement ends and can look at the list
  // afterwards.
  auto* statement = new TQueryStatement(&directory);
  ASSERT_EQ(directory.QueryStatements.size(), 1u);
  EXPECT_EQ(directory.QueryStatements[0], statement);
  statement->SetSaveProgressCallback(1, nullptr);
  directory.CheckCallbacks(3);
  delete statement;
  EXPECT_TRUE(directory.QueryStatements.empty());
}

TEST_F(TQueryStatementTest, MaxRowCountReachesTheMasterQuery) {
  TQueryStatement statement(&Directory);
  statement.SetMaxNumOfRows(10);
  EXPECT_EQ(statement.MasterQuery->MaxRowCount, 10);
  statement.MasterQuery->RequestLive = true;
  // Initializing the query again must keep the row limit and the live request, which were set
  // before it.
  statement.MasterQuery->InitializeQuery();
  EXPECT_EQ(statement.MasterQuery->MaxRowCount, 10);
  EXPECT_TRUE(statement.MasterQuery->RequestLive);
}

TEST_F(TQueryStatementTest, MovingAQueryToTheFrontMakesItTheMaster) {
  auto statement = Parse("SELECT A FROM T UNION SELECT B FROM U");
  TDataQuery* member = statement->Queries[1].get();
  // The entries move but the query objects stay where they are, so the pointer taken before
  // remains good for the comparison.
  statement->MoveDataQuery(1, 0);
  EXPECT_EQ(statement->MasterQuery, member);
  // There is no entry 5, so the call changes nothing.
  statement->MoveDataQuery(5, 0);
  EXPECT_EQ(statement->MasterQuery, member);
}

TEST_F(TQueryStatementTest, SourceTableLookups) {
  auto statement = Parse("SELECT * FROM T X, U, V X2");
  const TDataQuery& query = *statement->MasterQuery;
  // An empty name answers the first table, and the next line shows that case is ignored.
  EXPECT_EQ(query.FindSourceTable(""), query.SourceTables[0].get());
  EXPECT_EQ(query.FindSourceTable("u"), query.SourceTables[1].get());
  // T carries the correlation name X, so its own name no longer finds it.
  EXPECT_EQ(query.FindSourceTable("T"), nullptr);
  // A value no lookup here would produce, to show below that none of the three calls wrote to it.
  int32_t number = 77;
  EXPECT_EQ(query.FindSourceTableForField("x2", "*", number), query.SourceTables[2].get());
  EXPECT_EQ(query.FindSourceTableForField("", "", number), query.SourceTables[0].get());
  // A correlation name that matches no table answers nothing, and the number stays.
  EXPECT_EQ(query.FindSourceTableForField("W", "A", number), nullptr);
  EXPECT_EQ(number, 77);
  EXPECT_EQ(query.GetMasterSourceTable(), query.SourceTables[0].get());
  EXPECT_EQ(TDataQuery::CompareOutputOrders(*query.SourceTables[0], *query.SourceTables[1]), -1);
}

TEST_F(TQueryStatementTest, ResultFieldLookups) {
  auto statement = Parse("SELECT Name, X.Code, SUM(Points) AS Total FROM T X");
  const TDataQuery& query = *statement->MasterQuery;
  // Starts at -1 so that the 0 expected below must have been written by the lookup.
  int16_t number = -1;
  EXPECT_EQ(query.FindResultField(false, "name", "", number), query.ResultFields[0].get());
  EXPECT_EQ(number, 0);
  EXPECT_EQ(query.FindResultField(false, "Code", "x", number), query.ResultFields[1].get());
  EXPECT_EQ(query.FindResultField(false, "Code", "Y", number), nullptr);
  // The first argument decides whether a column inside an aggregate is found by its own name:
  // Points is missed with false and finds SUM(Points) with true. The alias Total needs no such
  // flag.
  EXPECT_EQ(query.FindResultField(false, "Points", "", number), nullptr);
  EXPECT_EQ(query.FindResultField(true, "Points", "", number), query.ResultFields[2].get());
  EXPECT_EQ(query.FindResultField(false, "Total", "", number), query.ResultFields[2].get());
  // The expression comes from another statement and has no alias, so the match must rest on its
  // content and not on the same object.
  auto other = Parse("SELECT SUM(Points) FROM T");
  EXPECT_EQ(query.FindResultAggregateFieldForExpression(other->MasterQuery->ResultFields[0]->Expression.get()),
            query.ResultFields[2].get());
}

TEST_F(TQueryStatementTest, TablesOfTableFunctionsAreExtraTables) {
  auto statement = Parse("SELECT * FROM T");
  TDataQuery& query = *statement->MasterQuery;
  std::unique_ptr<TSourceTableBase> table = query.CreateSourceTable();
  // The name is split: dir becomes the database, and Teams, without its extension, serves as both
  // table name and alias.
  table->SetTableName("dir/Teams.DAT");
  // Hands over ownership. A table added this way lands in ExtraTables, and SourceTables keeps only
  // the T of the text.
  query.AddSourceTable(std::move(table));
  ASSERT_EQ(query.ExtraTables.size(), 1u);
  EXPECT_EQ(query.SourceTables.size(), 1u);
  EXPECT_EQ(query.ExtraTables[0]->TableName, "Teams");
  EXPECT_EQ(query.ExtraTables[0]->AliasName, "Teams");
  EXPECT_EQ(query.ExtraTables[0]->DatabaseName, "dir");
  EXPECT_EQ(query.ExtraTables[0]->GetCursor(), nullptr);
  EXPECT_EQ(query.ExtraTables[0]->GetExpressionCursor(), nullptr);
}

TEST_F(TQueryStatementTest, StatementKindNamesAndRights) {
  EXPECT_EQ(InternalStatementTypeToString(skCreateIndex), "CREATE INDEX");
  // A number outside the known kinds gets a fixed name instead of an error.
  EXPECT_EQ(InternalStatementTypeToString(200), "UNKNOWN");
  EXPECT_EQ(StatementKindRight(skDropIndex), 6);
  EXPECT_EQ(StatementKindRight(skCommit), NoRight);
}

}  // namespace
}  // namespace kestrova::sql_tests
