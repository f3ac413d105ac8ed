// DISTINCT, ORDER BY and UNION on canned results: duplicates removed over every column, orders
// ascending and descending over several keys, NOCASE, an ORDER BY that the grouping already gives
// (one sort), TOP after an order, UNION chains merged from their end with and without ALL, the
// master's ORDER BY over the merged rows, BLOBs carried into the merged rows, and a chain whose
// live result was asked for.
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

class TUnionOrderTest : public TSelectTest {
 protected:
  // A, B and C: N (integer), T (text); B shares rows with A and C, C repeats a row.
  void SetUp() override {
    TSelectTest::SetUp();
    for (const char* name : {"A", "B", "C"}) CreateTable(name, {Field(1, "N", dtInteger), Field(2, "T", dtString, 10)});
    Insert("A", {{1, std::string("ab")}, {2, std::string("Cd")}, {2, std::string("Cd")}, {3, std::monostate{}}});
    Insert("B", {{2, std::string("Cd")}, {4, std::string("ef")}, {3, std::monostate{}}});
    Insert("C", {{4, std::string("ef")}, {5, std::string("AB")}, {5, std::string("AB")}});
  }

  TRows Select(const std::string& text, bool live = false) {
    TDataCursor* result = Execute(Prepare(text, live));
    EXPECT_NE(result, nullptr);
    return result != nullptr ? Rows(*result) : TRows{};
  }

  static void PutText(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field, const std::string& text) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), 1, false, false, size), 0);
    ASSERT_EQ(cursor.PutBlob(field, buffer.data(), 0, text.data(), static_cast<int32_t>(text.size()), false), 0);
  }
};

TEST_F(TUnionOrderTest, DistinctKeepsOneOfEqualRows) {
  EXPECT_EQ(Select("SELECT DISTINCT N, T FROM A"), (TRows{{"1", "ab"}, {"2", "Cd"}, {"3", "NULL"}}));
  EXPECT_EQ(Select("SELECT DISTINCT T FROM C"), (TRows{{"AB"}, {"ef"}}));
  EXPECT_EQ(Select("SELECT DISTINCT N FROM A TOP 2"), (TRows{{"1"}, {"2"}}));
  // Rows that differ in one column stay apart.
  EXPECT_EQ(Select("SELECT DISTINCT T, N FROM C UNION ALL SELECT T, N FROM B WHERE N = 4"),
            (TRows{{"AB", "5"}, {"ef", "4"}, {"ef", "4"}}));
}

TEST_F(TUnionOrderTest, OrderByKeysDirectionsAndCase) {
  const struct {
    std::string Text;
    TRows Rows;
  } cases[] = {
      {"SELECT N, T FROM B ORDER BY N", {{"2", "Cd"}, {"3", "NULL"}, {"4", "ef"}}},
      {"SELECT N, T FROM B ORDER BY N DESC", {{"4", "ef"}, {"3", "NULL"}, {"2", "Cd"}}},
      {"SELECT N, T FROM A ORDER BY 2 DESC, 1", {{"1", "ab"}, {"2", "Cd"}, {"2", "Cd"}, {"3", "NULL"}}},
      {"SELECT T, N FROM A ORDER BY T, N DESC", {{"NULL", "3"}, {"Cd", "2"}, {"Cd", "2"}, {"ab", "1"}}},
      {"SELECT T FROM C ORDER BY T NOCASE", {{"AB"}, {"AB"}, {"ef"}}},
      {"SELECT N AS Number FROM A ORDER BY Number DESC TOP 2", {{"3"}, {"2"}}},
      {"SELECT DISTINCT N FROM A ORDER BY N DESC", {{"3"}, {"2"}, {"1"}}},
      {"SELECT N, COUNT(*) FROM A GROUP BY N ORDER BY 2 DESC, 1", {{"2", "2"}, {"1", "1"}, {"3", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Select(c.Text), c.Rows);
  }
  // Case-insensitive: "ab" and "AB" fall together before "Cd".
  CreateTable("Words", {Field(1, "W", dtString, 10)});
  Insert("Words", {{std::string("Cd")}, {std::string("ab")}, {std::string("AC")}});
  EXPECT_EQ(Select("SELECT W FROM Words ORDER BY W NOCASE"), (TRows{{"ab"}, {"AC"}, {"Cd"}}));
  EXPECT_EQ(Select("SELECT W FROM Words ORDER BY W DESC NOCASE"), (TRows{{"Cd"}, {"AC"}, {"ab"}}));
}

TEST_F(TUnionOrderTest, AnOrderEqualToTheGroupingNeedsNoSecondSort) {
  const struct {
    std::string Text;
    bool Satisfied;
  } cases[] = {
      {"SELECT N, COUNT(*) FROM A GROUP BY N ORDER BY N", true},
      {"SELECT N, COUNT(*) FROM A GROUP BY N ORDER BY 1", true},
      {"SELECT N, T, COUNT(*) FROM A GROUP BY N, T ORDER BY N, T", true},
      {"SELECT N, T, COUNT(*) FROM A GROUP BY N, T ORDER BY T, N", false},
      {"SELECT N, T, COUNT(*) FROM A GROUP BY N, T ORDER BY N", false},
      {"SELECT N, COUNT(*) FROM A GROUP BY N ORDER BY N DESC", false},
      {"SELECT T, COUNT(*) FROM A GROUP BY T ORDER BY T NOCASE", false},
      {"SELECT DISTINCT N, T FROM A ORDER BY N, T", true},
      {"SELECT DISTINCT N, T FROM A ORDER BY N", false},
      {"SELECT DISTINCT N, T FROM A ORDER BY T, N", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text);
    EXPECT_EQ(statement.MasterQuery->OrderBySatisfiedByGrouping, c.Satisfied);
  }
  // Satisfied, TOP is kept by the grouping's sort itself.
  EXPECT_EQ(Select("SELECT N, COUNT(*) FROM A GROUP BY N ORDER BY N TOP 2"), (TRows{{"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(Select("SELECT DISTINCT N, T FROM A ORDER BY N, T TOP 2"), (TRows{{"1", "ab"}, {"2", "Cd"}}));
}

TEST_F(TUnionOrderTest, UnionChainsMergeFromTheirEnd) {
  const struct {
    std::string Text;
    TRows Rows;
  } cases[] = {
      {"SELECT N, T FROM A UNION SELECT N, T FROM B",
       {{"1", "ab"}, {"2", "Cd"}, {"3", "NULL"}, {"4", "ef"}}},
      {"SELECT N, T FROM A UNION ALL SELECT N, T FROM B",
       {{"1", "ab"}, {"2", "Cd"}, {"2", "Cd"}, {"3", "NULL"}, {"2", "Cd"}, {"4", "ef"}, {"3", "NULL"}}},
      // The first UNION's sort runs last, over every row merged: no duplicate is left.
      {"SELECT N, T FROM A UNION SELECT N, T FROM B UNION ALL SELECT N, T FROM C",
       {{"1", "ab"}, {"2", "Cd"}, {"3", "NULL"}, {"4", "ef"}, {"5", "AB"}}},
      // B UNION C is merged first and without duplicates; A's rows are then added as they are.
      {"SELECT N, T FROM A UNION ALL SELECT N, T FROM B UNION SELECT N, T FROM C ORDER BY 1, 2",
       {{"1", "ab"}, {"2", "Cd"}, {"2", "Cd"}, {"2", "Cd"}, {"3", "NULL"}, {"3", "NULL"}, {"4", "ef"}, {"5", "AB"}}},
      // The master's ORDER BY orders the merged rows.
      {"SELECT N, T FROM B UNION ALL SELECT N, T FROM C ORDER BY N DESC, T",
       {{"5", "AB"}, {"5", "AB"}, {"4", "ef"}, {"4", "ef"}, {"3", "NULL"}, {"2", "Cd"}}},
      {"SELECT N FROM A WHERE N = 1 UNION SELECT N FROM C ORDER BY 1 DESC", {{"5"}, {"4"}, {"1"}}},
      // TOP after the ORDER BY counts the merged rows, the master's among them.
      {"SELECT N FROM A UNION ALL SELECT N FROM C ORDER BY 1 DESC TOP 5", {{"5"}, {"5"}, {"4"}, {"3"}, {"2"}}},
      {"SELECT N FROM A UNION SELECT N FROM B ORDER BY 1 TOP 3", {{"1"}, {"2"}, {"3"}}},
      {"SELECT N FROM C UNION ALL SELECT N FROM A ORDER BY 1 TOP 2", {{"1"}, {"2"}}},
      {"SELECT N, COUNT(*) FROM A GROUP BY N UNION ALL SELECT N, COUNT(*) FROM C GROUP BY N ORDER BY 1",
       {{"1", "1"}, {"2", "2"}, {"3", "1"}, {"4", "1"}, {"5", "2"}}},
      // A sub-select that begins a UNION is merged before the query that reads it.
      {"SELECT N FROM A WHERE N IN (SELECT N FROM B WHERE N > 2 UNION SELECT N FROM C) ORDER BY N", {{"3"}}},
      {"SELECT N FROM A WHERE N IN (SELECT N FROM C UNION ALL SELECT N FROM B) ORDER BY N", {{"2"}, {"2"}, {"3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Select(c.Text), c.Rows);
    // Asked for a live result, the chain still merges into the master's own table.
    EXPECT_EQ(Select(c.Text, true), c.Rows);
  }
}

TEST_F(TUnionOrderTest, RowsAffectedCountsEveryQueryOfAUnion) {
  TQueryStatement& statement = Prepare("SELECT N FROM A UNION ALL SELECT N FROM B UNION ALL SELECT N FROM C");
  TDataCursor* result = Execute(statement);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 10);
  // Each query's own rows: the members' and the master's before the merge.
  EXPECT_EQ(statement.RowsAffected, 3 + 3 + 4);
  // Run again, the chain gives the same rows.
  EXPECT_EQ(Rows(*Execute(statement)).size(), 10u);
}

TEST_F(TUnionOrderTest, UnionCarriesBlobsIntoTheMergedRows) {
  for (const char* name : {"Memos", "Notes"}) {
    CreateTable(name, {Field(1, "Id", dtInteger), Field(2, "Body", dtBlob, 0, sbMemo)});
  }
  const auto fill = [&](const std::string& name, int32_t id, const std::string& text) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.InitRecord(buffer.data());
    cursor.PutField(1, buffer.data(), &id, false, false);
    if (!text.empty()) PutText(cursor, buffer, 2, text);
    cursor.AppendRecord(buffer.data(), false);
    cursor.FreeAllBlobs();
    cursor.CloseCursor();
  };
  fill("Memos", 1, "first memo");
  fill("Memos", 2, "");
  fill("Notes", 3, std::string(3000, 'n'));
  const struct {
    std::string Text;
    std::vector<std::string> Bodies;
  } cases[] = {
      // A row without a BLOB after one with it: the first row's BLOB is not named again.
      {"SELECT Id, Body FROM Memos", {"first memo", "NULL"}},
      {"SELECT Id, Body FROM Memos UNION ALL SELECT Id, Body FROM Notes ORDER BY Id DESC",
       {std::string(3000, 'n'), "NULL", "first memo"}},
      {"SELECT Id, Body FROM Notes UNION ALL SELECT Id, Body FROM Memos", {std::string(3000, 'n'), "first memo", "NULL"}},
  };
  for (const auto& c : cases) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(c.Text + (live ? " (live asked)" : ""));
      TDataCursor* result = Execute(Prepare(c.Text, live));
      ASSERT_NE(result, nullptr);
      std::vector<uint8_t> buffer(result->RecordBufferSize, 0);
      std::vector<std::string> bodies;
      result->SetToBegin();
      while (result->GetNextRecord(buffer.data()) == 0) bodies.push_back(BlobText(*result, buffer, 2));
      EXPECT_EQ(bodies, c.Bodies);
    }
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
