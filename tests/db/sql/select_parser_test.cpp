// The SELECT grammar: what the parser puts into the query model for select lists, FROM lists,
// joins, clauses, options, UNION chains, INTO and sub-selects.
#include <string>

#include "db/sql/sql_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

// Each test hands SQL text to Parse or ParseError from the base fixture and checks the outcome
// without executing anything. A parsed statement owns a list of queries: MasterQuery is the
// outermost one, and UNION members and sub-selects sit beside it in Queries. The tests therefore
// check both the fields of one query and the links and flags that tie several together.
class TSelectParserTest : public TSqlTest {};

// The eight items cover the ways a column gets its name. An alias may follow with or without AS,
// quoted or not, and it clears NameFromSource; a bare column such as A supplies its own name.
TEST_F(TSelectParserTest, SelectListItemsTakeTheirNamesAndCalculations) {
  auto statement = Parse("SELECT DISTINCT A, B X, C AS \"Y\", D Q.R, SUM(E), COUNT(*), AVG(F * 2), F + 1 FROM T");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.StatementKind, skSelect);
  EXPECT_TRUE(query.Distinct);
  ASSERT_EQ(query.ResultFields.size(), 8u);
  const auto& fields = query.ResultFields;
  EXPECT_EQ(fields[0]->SourceFieldName, "A");
  EXPECT_EQ(fields[0]->ResultName, "A");
  EXPECT_TRUE(fields[0]->NameFromSource);
  EXPECT_EQ(fields[1]->ResultName, "X");
  EXPECT_FALSE(fields[1]->NameFromSource);
  EXPECT_EQ(fields[2]->ResultName, "Y");
  EXPECT_EQ(fields[3]->ResultName, "R");
  EXPECT_EQ(fields[4]->Calculation, rcSum);
  // An aggregate over a plain column stays a calculation on that column, so SUM(E) keeps E as its
  // source. AVG(F * 2) below has no single source column and becomes an expression that keeps its
  // text, call included.
  EXPECT_EQ(fields[4]->SourceFieldName, "E");
  EXPECT_EQ(fields[4]->ResultName, "");
  EXPECT_FALSE(fields[4]->IsExpression);
  EXPECT_EQ(fields[5]->Calculation, rcCount);
  EXPECT_EQ(fields[5]->SourceFieldName, "*");
  EXPECT_EQ(fields[6]->Calculation, rcAvg);
  EXPECT_TRUE(fields[6]->IsExpression);
  EXPECT_EQ(fields[6]->ExpressionText, "AVG(F * 2)");
  EXPECT_TRUE(query.HasAverages);
  EXPECT_TRUE(fields[7]->IsExpression);
  EXPECT_EQ(fields[7]->ExpressionText, "F + 1");
  EXPECT_TRUE(query.HasExpressionColumns);
  EXPECT_FALSE(query.SelectAllColumns);
}

TEST_F(TSelectParserTest, OnlyALoneStarSelectsAllColumns) {
  EXPECT_TRUE(Parse("SELECT * FROM T")->MasterQuery->SelectAllColumns);
  // A star beside another item is one item of a longer list, so the flag that stands for the
  // entire select list must stay off.
  EXPECT_FALSE(Parse("SELECT *, A FROM T")->MasterQuery->SelectAllColumns);
  EXPECT_FALSE(Parse("SELECT T.A FROM T")->MasterQuery->SelectAllColumns);
}

TEST_F(TSelectParserTest, KeywordsInBracketsOrQuotesAreNames) {
  auto statement = Parse("SELECT [Select], [Order] \"Group\" FROM [From] [Where] WHERE [Where].[Group] = 'x' ORDER BY [Order]");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_EQ(query.ResultFields[0]->SourceFieldName, "Select");
  EXPECT_EQ(query.ResultFields[1]->SourceFieldName, "Order");
  EXPECT_EQ(query.ResultFields[1]->ResultName, "Group");
  // [From] is the table and the unquoted FROM before it the clause; [Where] becomes its
  // correlation name, so the FROM list holds one table, not two.
  ASSERT_EQ(query.SourceTables.size(), 1u);
  EXPECT_EQ(query.SourceTables[0]->TableName, "From");
  EXPECT_EQ(query.SourceTables[0]->AliasName, "Where");
  EXPECT_TRUE(query.HasWhere);
  ASSERT_EQ(query.OrderByFields.size(), 1u);
  EXPECT_EQ(query.OrderByFields[0]->FieldName, "Order");
}

TEST_F(TSelectParserTest, SourceTablesGetNamesDatabasesAndOutputOrders) {
  auto statement = Parse("SELECT * FROM T, 'sub/U.DAT' AS X, MEMORY M LEFT OUTER JOIN V ON M.A = V.A");
  const TDataQuery& query = *statement->MasterQuery;
  ASSERT_EQ(query.SourceTables.size(), 4u);
  const auto& tables = query.SourceTables;
  EXPECT_EQ(tables[0]->TableName, "T");
  EXPECT_EQ(tables[0]->DatabaseName, Temp.Path());
  EXPECT_EQ(tables[1]->TableName, "U");
  EXPECT_EQ(tables[1]->AliasName, "X");
  // The quoted path is split: its folder becomes the database name, and U.DAT loses its extension
  // to give the table name U.
  EXPECT_EQ(tables[1]->DatabaseName, "sub");
  EXPECT_TRUE(tables[2]->InMemory);
  EXPECT_EQ(tables[2]->DatabaseName, "Memory");
  // Output orders count from 1 through the FROM list in the order written, and a joined table
  // continues the count: V, after three tables separated by commas, gets 4.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tables[static_cast<std::size_t>(i)]->OutputOrder, i + 1);
  EXPECT_TRUE(query.MultipleSourceTables);
  ASSERT_EQ(query.JoinExpressions.size(), 1u);
  EXPECT_EQ(query.JoinExpressions[0]->JoinType, jtLeftOuter);
  // The join points at the very object that SourceTables holds, not at a copy of it.
  EXPECT_EQ(query.JoinExpressions[0]->JoinedTable, tables[3].get());
  EXPECT_NE(query.JoinExpressions[0]->Condition, nullptr);
}

// A code of 0 means that the text parsed without an error. One correlation name is enough when it
// makes the two names differ, as T and X do in the last case.
TEST_F(TSelectParserTest, TheSameTableTwiceNeedsTwoCorrelationNames) {
  EXPECT_EQ(ParseError("SELECT * FROM T A, T B").Code, 0);
  EXPECT_EQ(ParseError("SELECT * FROM T, T").Code, QORVEX_SQLPARSE);
  EXPECT_EQ(ParseError("SELECT * FROM T JOIN T X ON T.A = X.B").Code, 0);
}

// The joins are listed in the order they are written, innermost parentheses first, and a bare JOIN
// counts as INNER.
TEST_F(TSelectParserTest, JoinsInParenthesesCloseOneParenthesisPerOpenOne) {
  auto statement = Parse("SELECT * FROM ((A JOIN B ON A.X = B.X) INNER JOIN C ON B.Y = C.Y) RIGHT JOIN D ON C.Z = D.Z");
  const TDataQuery& query = *statement->MasterQuery;
  ASSERT_EQ(query.JoinExpressions.size(), 3u);
  EXPECT_EQ(query.JoinExpressions[0]->JoinType, jtInner);
  EXPECT_EQ(query.JoinExpressions[1]->JoinType, jtInner);
  EXPECT_EQ(query.JoinExpressions[2]->JoinType, jtRightOuter);
}

// FULL could also begin a FULL JOIN; with no join after it, it has to be read as a name.
TEST_F(TSelectParserTest, FullAfterATableIsItsCorrelationName) {
  auto statement = Parse("SELECT * FROM T FULL");
  EXPECT_EQ(statement->MasterQuery->SourceTables[0]->AliasName, "FULL");
}

TEST_F(TSelectParserTest, ClausesAndOptionsFillTheQuery) {
  auto statement = Parse(
      "SELECT G, COUNT(*) FROM T WHERE A > 1 GROUP BY G, T.H, 2 HAVING SUM(A) > 1 "
      "ORDER BY 1 DESC, T.G ASCENDING NOCASE TOP 5 WITH LOCKS LANGUAGE 'ANSI Standard' SORT 'Default Order' "
      "ENCRYPTED WITH '' NOJOINOPTIMIZE;");
  const TDataQuery& query = *statement->MasterQuery;
  EXPECT_TRUE(query.HasWhere);
  EXPECT_TRUE(query.Grouped);
  ASSERT_EQ(query.GroupByFields.size(), 3u);
  EXPECT_EQ(query.GroupByFields[1]->TableAlias, "T");
  EXPECT_EQ(query.GroupByFields[1]->FieldName, "H");
  // A bare number in GROUP BY or ORDER BY is kept as a column position, here 2, instead of a field
  // name.
  EXPECT_EQ(query.GroupByFields[2]->FieldNumber, 2);
  EXPECT_TRUE(query.HasHaving);
  EXPECT_TRUE(query.HavingRequiresGroupBy);
  ASSERT_EQ(query.OrderByFields.size(), 2u);
  EXPECT_EQ(query.OrderByFields[0]->FieldNumber, 1);
  EXPECT_TRUE(query.OrderByFields[0]->Descending);
  EXPECT_FALSE(query.OrderByFields[1]->Descending);
  // NOCASE is written after the last ORDER BY item but is recorded once for the query, not on that
  // item.
  EXPECT_TRUE(query.OrderByNoCase);
  EXPECT_EQ(query.TopCount, 5);
  EXPECT_TRUE(query.WithLocks);
  EXPECT_TRUE(query.LanguageGiven);
  EXPECT_TRUE(query.SortGiven);
  EXPECT_TRUE(query.EncryptionGiven);
  EXPECT_FALSE(query.Encrypted);
  EXPECT_TRUE(query.NoJoinOptimize);
  // The closing semicolon has to be consumed too, or the statement would not be at the end of its
  // text.
  EXPECT_TRUE(statement->AtEndOfText());
}

// TOP directly after SELECT is taken as a column name. The parser then expects FROM and meets the
// 2, which is why the message names '2' and not TOP.
TEST_F(TSelectParserTest, TopBeforeTheColumnsIsNoSelectOption) {
  EXPECT_EQ(ParseError("SELECT TOP 2 G, COUNT(*) FROM T GROUP BY G").Message,
            "FROM keyword expected, instead found '2'");
  EXPECT_EQ(Parse("SELECT G, COUNT(*) FROM T GROUP BY G TOP 2")->MasterQuery->TopCount, 2);
}

// TOP 3 comes before the next UNION and so belongs to the second SELECT, while the ORDER BY 1 TOP
// 7 after the last member goes to the head. UnionAll describes the link from a query to its
// successor: true on the head for UNION ALL, false on the second for the plain UNION.
TEST_F(TSelectParserTest, UnionMembersChainAndTheHeadTakesTheWholeUnionsOrderAndTop) {
  auto statement = Parse("SELECT A FROM T UNION ALL SELECT B FROM U TOP 3 UNION (SELECT C FROM V) ORDER BY 1 TOP 7");
  ASSERT_EQ(statement->Queries.size(), 3u);
  const TDataQuery& head = *statement->MasterQuery;
  const TDataQuery& second = *statement->Queries[1];
  const TDataQuery& third = *statement->Queries[2];
  EXPECT_TRUE(head.HasUnion);
  EXPECT_TRUE(head.UnionAll);
  // Members are linked in both directions, through UnionQuery to the next and PriorQuery to the
  // one before.
  EXPECT_EQ(head.UnionQuery, &second);
  EXPECT_TRUE(second.IsUnionMember);
  EXPECT_EQ(second.PriorQuery, &head);
  EXPECT_EQ(second.TopCount, 3);
  EXPECT_FALSE(second.UnionAll);
  EXPECT_EQ(second.UnionQuery, &third);
  EXPECT_TRUE(third.Parenthesized);
  EXPECT_TRUE(head.HasOrderBy);
  EXPECT_FALSE(third.HasOrderBy);
  EXPECT_EQ(head.TopCount, 7);
  EXPECT_TRUE(head.RequestLive);
}

TEST_F(TSelectParserTest, IntoNamesTheResultTable) {
  auto named = Parse("SELECT * INTO D\\R FROM T");
  // The C++ literal stands for D\R. The target name keeps its folder part, unlike a quoted table
  // in FROM, whose path is split.
  EXPECT_EQ(named->MasterQuery->TargetTableName, "D\\R");
  EXPECT_FALSE(named->MasterQuery->IntoMemory);
  auto memory = Parse("SELECT * INTO MEMORY R FROM T");
  EXPECT_TRUE(memory->MasterQuery->IntoMemory);
  EXPECT_EQ(memory->MasterQuery->TargetTableName, "R");
  // FROM after INTO MEMORY is the clause: the result table is left unnamed.
  auto unnamed = Parse("SELECT * INTO MEMORY FROM T");
  EXPECT_TRUE(unnamed->MasterQuery->IntoMemory);
  EXPECT_EQ(unnamed->MasterQuery->TargetTableName, "");
  ASSERT_EQ(unnamed->MasterQuery->SourceTables.size(), 1u);
  EXPECT_EQ(unnamed->MasterQuery->SourceTables[0]->TableName, "T");
}

// Nested sub-selects are not stored inside their parents: all land in the statement's one list,
// the outer (U) before the one nested in it (V). AND E = 1 checks that parsing of the outer WHERE
// resumes after both parentheses close.
TEST_F(TSelectParserTest, SubSelectsAreQueriesOfTheStatement) {
  auto statement = Parse("SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE C NOT IN (SELECT D FROM V)) AND E = 1");
  ASSERT_EQ(statement->Queries.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(statement->Queries[i]->IsSubSelect);
    EXPECT_TRUE(statement->Queries[i]->RequestLive);
    EXPECT_EQ(statement->Queries[i]->StatementKind, skSelect);
  }
  EXPECT_EQ(statement->Queries[1]->SourceTables[0]->TableName, "U");
  EXPECT_EQ(statement->Queries[2]->SourceTables[0]->TableName, "V");
  EXPECT_TRUE(statement->AtEndOfText());
}

// The three queries are the outer SELECT and the two UNION members. The ORDER BY follows the last
// member but is recorded on the first, the head of the sub-select's own chain, and must not reach
// the outer query.
TEST_F(TSelectParserTest, ASubSelectTakesItsOwnOrderByAndUnion) {
  auto statement = Parse("SELECT * FROM T WHERE A IN (SELECT B FROM U UNION SELECT C FROM V ORDER BY 1)");
  ASSERT_EQ(statement->Queries.size(), 3u);
  EXPECT_TRUE(statement->Queries[1]->HasUnion);
  EXPECT_TRUE(statement->Queries[1]->HasOrderBy);
  EXPECT_FALSE(statement->MasterQuery->HasOrderBy);
}

}  // namespace
}  // namespace kestrova::sql_tests
