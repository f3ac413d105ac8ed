// The INSERT, UPDATE and DELETE grammar: targets, columns, values, FROM lists and options.
#include <string>

#include "db/sql/sql_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

// Parses INSERT, UPDATE and DELETE texts and checks the query tree that results; no statement is
// executed. Parse returns a statement whose MasterQuery is the query that changes rows, with its
// tables, target fields and values in the order of the text. A SELECT that feeds an INSERT is a
// query of its own, listed in Queries beside the master. Where only acceptance matters, ParseError
// is compared with 0, the code of a text that parsed.
class TRowsParserTest : public TSqlTest {};

TEST_F(TRowsParserTest, InsertWithoutColumnsTargetsEveryColumn) {
  auto statement = Parse("INSERT INTO T VALUES (1, 'a', NULL)");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.StatementKind, skInsert);
  EXPECT_TRUE(query.RequestLive);
  ASSERT_EQ(query.SourceTables.size(), 1u);
  EXPECT_EQ(query.SourceTables[0]->OutputOrder, 1);
  // One field named * stands for all columns, so the number of fields need not equal the number of
  // values: here 1 against 3.
  ASSERT_EQ(query.UpdateFields.size(), 1u);
  EXPECT_EQ(query.UpdateFields[0]->ColumnName, "*");
  ASSERT_EQ(query.UpdateValues.size(), 3u);
  EXPECT_EQ(query.UpdateValues[1]->ExpressionText, "'a'");
}

TEST_F(TRowsParserTest, TargetColumnsMayBeNamesBracketsOrQuotedTexts) {
  auto statement = Parse("INSERT INTO T X (A, [Select], 'Name', \"Other\", X.B) VALUES (1, 2)");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.SourceTables[0]->AliasName, "X");
  ASSERT_EQ(query.UpdateFields.size(), 5u);
  const char* names[] = {"A", "Select", "Name", "Other", "B"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(query.UpdateFields[i]->ColumnName, names[i]);
  // In the column list a quoted text becomes a field node, not a string constant, and QuotedColumn
  // keeps the fact that it was quoted.
  EXPECT_EQ(query.UpdateFields[2]->Expression->NodeClass, enFIELD);
  EXPECT_TRUE(query.UpdateFields[2]->Expression->QuotedColumn);
  EXPECT_EQ(query.UpdateFields[4]->TableAlias, "X");
  // The counts are compared when the statement runs, not here.
  EXPECT_EQ(query.UpdateValues.size(), 2u);
}

TEST_F(TRowsParserTest, InsertSelectIsASubSelectWithItsOwnClauses) {
  auto statement = Parse("INSERT INTO T SELECT A FROM U WHERE A > 1 ORDER BY A TOP 3 NOAUTOINC COMMIT INTERVAL 10 FLUSH");
  const TDataQuery& insert = *statement->MasterQuery;
  EXPECT_TRUE(insert.InsertFromSelect);
  ASSERT_NE(insert.InsertSelectQuery, nullptr);
  ASSERT_EQ(statement->Queries.size(), 2u);
  const TDataQuery& select = *insert.InsertSelectQuery;
  EXPECT_TRUE(select.IsSubSelect);
  EXPECT_TRUE(select.HasWhere);
  EXPECT_TRUE(select.HasOrderBy);
  // The trailing clauses are split between two queries: WHERE, ORDER BY and TOP go to the SELECT,
  // while NOAUTOINC and COMMIT go to the INSERT.
  EXPECT_EQ(select.TopCount, 3);
  EXPECT_EQ(select.SourceTables[0]->AliasName, "U");
  EXPECT_TRUE(insert.NoAutoInc);
  EXPECT_TRUE(insert.CommitIntervalGiven);
  EXPECT_EQ(insert.CommitInterval, 10);
  EXPECT_TRUE(insert.CommitFlush);
  EXPECT_EQ(insert.UpdateFields[0]->ColumnName, "*");
}

TEST_F(TRowsParserTest, InsertSelectMayStandInParentheses) {
  auto statement = Parse("INSERT INTO T (SELECT A FROM U) COMMIT FLUSH");
  EXPECT_TRUE(statement->MasterQuery->InsertFromSelect);
  EXPECT_TRUE(statement->MasterQuery->CommitFlush);
  // A union inside an INSERT's SELECT does not take NOAUTOINC as a correlation name either.
  auto union_ = Parse("INSERT INTO T SELECT A FROM U UNION SELECT B FROM V NOAUTOINC");
  EXPECT_TRUE(union_->MasterQuery->NoAutoInc);
  // Had NOAUTOINC been taken as a correlation name, the last branch's alias would be NOAUTOINC.
  // With none given, the alias is the table's own name.
  EXPECT_EQ(union_->Queries.back()->SourceTables[0]->AliasName, "V");
}

TEST_F(TRowsParserTest, UpdateTakesAssignmentsFromAndOptions) {
  auto statement = Parse(
      "UPDATE T AS X SET A = A + 1, 'B' = ? FROM T X INNER JOIN U ON X.A = U.A, V WHERE U.C = 2 NOAUTOINC COMMIT "
      "FLUSH NOJOINOPTIMIZE");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.StatementKind, skUpdate);
  // Three and not four: the T X in the FROM list is the target named again, so it shares the first
  // entry. U and V follow it.
  ASSERT_EQ(query.SourceTables.size(), 3u);
  EXPECT_EQ(query.SourceTables[0]->AliasName, "X");
  EXPECT_EQ(query.SourceTables[1]->TableName, "U");
  EXPECT_EQ(query.SourceTables[2]->TableName, "V");
  EXPECT_EQ(query.SourceTables[2]->OutputOrder, 3);
  ASSERT_EQ(query.UpdateFields.size(), 2u);
  EXPECT_EQ(query.UpdateFields[1]->ColumnName, "B");
  EXPECT_EQ(query.UpdateValues[0]->ExpressionText, "A + 1");
  EXPECT_EQ(statement->Parameters.size(), 1u);
  // Only the INNER JOIN brings a condition; V after the comma adds a table without one.
  EXPECT_EQ(query.JoinExpressions.size(), 1u);
  EXPECT_TRUE(query.MultipleSourceTables);
  EXPECT_TRUE(query.HasWhere);
  EXPECT_TRUE(query.NoAutoInc);
  EXPECT_TRUE(query.CommitFlush);
  EXPECT_TRUE(query.NoJoinOptimize);
}

TEST_F(TRowsParserTest, UpdateFromMayNameTheTargetWithPathOrExtension) {
  // The target is recognised although the FROM list adds a directory and an extension and writes
  // the name in another case.
  EXPECT_EQ(ParseError("UPDATE T SET A = 1 FROM 'dir/t.dat'").Code, 0);
  EXPECT_EQ(ParseError("UPDATE MEMORY T SET A = 1 FROM MEMORY T").Code, 0);
  EXPECT_EQ(ParseError("UPDATE T X SET A = 1 FROM T x").Code, 0);
}

TEST_F(TRowsParserTest, DeleteAcceptsAnyNumberOfTables) {
  auto statement = Parse("DELETE FROM T X LEFT JOIN U ON X.A = U.A, V WHERE V.B = 1 COMMIT INTERVAL 5 NOJOINOPTIMIZE");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.StatementKind, skDelete);
  EXPECT_TRUE(query.RequestLive);
  ASSERT_EQ(query.SourceTables.size(), 3u);
  // The first table is the one after FROM with its alias; the joined U and the comma's V come
  // after it.
  EXPECT_EQ(query.SourceTables[0]->AliasName, "X");
  EXPECT_EQ(query.CommitInterval, 5);
  EXPECT_TRUE(query.NoJoinOptimize);
}

TEST_F(TRowsParserTest, TheApplicationsStatementsParse) {
  for (const char* sql :
       {"SELECT Name FROM Players WHERE Id = 12", "SELECT Name, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'",
        "UPDATE Tourneys SET StatusFlag = ' '", "UPDATE Tourneys SET PlayInRegion = 2 WHERE Id = 3",
        "SELECT Id FROM Players WHERE TourneyId = 3 AND TypeFlag = 'W'", "SELECT * FROM Tourneys WHERE Id = 3",
        "SELECT * FROM Picks2 WHERE TourneyId = 3 AND PlayerType = 'R'", "SELECT MAX(Id) MaxId FROM Tourneys",
        "SELECT Id FROM Picks2 WHERE TourneyId = 3 AND PlayerId = 7",
        "DELETE FROM Picks2 WHERE TourneyId = 3 AND PlayerId = 7"}) {
    // The text is printed on failure because the loop gives no other hint which statement was
    // refused.
    EXPECT_EQ(ParseError(sql).Code, 0) << sql;
  }
  auto maxId = Parse("SELECT MAX(Id) MaxId FROM Tourneys");
  EXPECT_EQ(maxId->MasterQuery->ResultFields[0]->Calculation, rcMax);
  // MaxId follows the call without AS and is still taken as the result's name.
  EXPECT_EQ(maxId->MasterQuery->ResultFields[0]->ResultName, "MaxId");
}

}  // namespace
}  // namespace kestrova::sql_tests
