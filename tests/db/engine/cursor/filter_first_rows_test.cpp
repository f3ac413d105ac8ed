// A filtered walk in index order that stops after its first rows, asks for the record count in
// the middle, goes on, turns back, or meets a change another cursor made: the rows and counts
// always those that plain evaluation of the condition on every row gives, in the index's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/filter_test_support.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/expr/stored_values.h"

namespace kestrova::engine_tests {
namespace {

struct TFirstRowsCase {
  const char* Index;
  const char* Condition;
};

// Unindexed conditions alone, beside indexed ones, under OR and NOT, on several orders.
const TFirstRowsCase Cases[] = {
    {"", "Amount < 5"},
    {"", "Amount < 5 AND Points > 2"},
    {"ByPoints", "Points > 2 AND Amount <> 3"},
    {"ByScore", "Amount < 3 OR Points = 1"},
    {"ByName", "NOT (Amount = 4) AND Score >= 2"},
    {"ByTeamName", "Amount IS NULL OR Amount > 7"},
    {"", "Amount = 99"},
};

class FilterFirstRowsTest : public TCursorTest {
 protected:
  static TScoresRow RandomRow(std::mt19937& random) {
    auto pick = [&](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(random); };
    auto number = [&]() -> std::optional<int32_t> {
      if (pick(8) == 0) return std::nullopt;
      return pick(10);
    };
    static const char* names[] = {"ann", "Bob", "cid", "Dee", "eve"};
    return {std::string(names[pick(5)]), number(), std::string(names[pick(5)]), number(), number()};
  }

  // The records the condition passes, in the order the cursor shows all records.
  static std::vector<int32_t> Expected(TDataCursor& cursor, const std::string& text) {
    return PlainlyPassingInOrder(cursor, text);
  }

  TDataCursor& FilledTable(const std::string& name, bool exclusive, int32_t rows, std::mt19937& random) {
    CreateScoresTable(Directory, name, 0);
    TDataCursor& cursor = OpenCursor(name, true);
    TScoresWriter writer(cursor);
    for (int32_t i = 0; i < rows; ++i) writer.Append(RandomRow(random));
    cursor.CloseCursor();
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor();
    return cursor;
  }
};

TEST_F(FilterFirstRowsTest, AWalkThatStopsEarlyAndACountAfterwardsGiveTheRowsOfPlainEvaluation) {
  std::mt19937 random(20261213u);
  TDataCursor& cursor = FilledTable("Scores", true, 300, random);
  for (const TFirstRowsCase& test : Cases) {
    SCOPED_TRACE(std::string(test.Index) + ": " + test.Condition);
    cursor.SetIndexName(test.Index);
    const std::vector<int32_t> expected = Expected(cursor, test.Condition);
    for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{7}, expected.size()}) {
      SCOPED_TRACE("first rows " + std::to_string(first));
      TFilter* filter = ActivateFilterText(cursor, test.Condition);
      cursor.SetToBegin();
      const std::vector<int32_t> head = NextRecordNumbers(cursor, first);
      EXPECT_EQ(head, std::vector<int32_t>(expected.begin(), expected.begin() + std::min(first, expected.size())));
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
      std::vector<int32_t> all = head;
      const std::vector<int32_t> rest = NextRecordNumbers(cursor, expected.size() + 1);
      all.insert(all.end(), rest.begin(), rest.end());
      EXPECT_EQ(all, expected);
      EXPECT_EQ(RecordNumbersBackwards(cursor), expected);
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
      cursor.DropFilter(filter);
    }
    // The count asked for first, then the walk.
    TFilter* filter = ActivateFilterText(cursor, test.Condition);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    cursor.SetToBegin();
    EXPECT_EQ(NextRecordNumbers(cursor, expected.size() + 1), expected);
    cursor.DropFilter(filter);
    if (HasFailure()) return;
  }
}

TEST_F(FilterFirstRowsTest, ChangesOfAnotherCursorAfterTheFirstRowsAreSeenByTheCountAndTheNextWalk) {
  std::mt19937 random(7u);
  TDataCursor& reader = FilledTable("Shared", false, 200, random);
  TDataCursor& writer = OpenCursor("Shared");
  for (const TFirstRowsCase& test : Cases) {
    SCOPED_TRACE(std::string(test.Index) + ": " + test.Condition);
    reader.SetIndexName(test.Index);
    TFilter* filter = ActivateFilterText(reader, test.Condition);
    reader.SetToBegin();
    NextRecordNumbers(reader, 3);
    // Another cursor appends rows and deletes one that the walk has not reached.
    std::vector<uint8_t> buffer(writer.RecordBufferSize);
    for (int32_t i = 0; i < 4; ++i) {
      const TScoresRow row = RandomRow(random);
      writer.InitRecord(buffer.data());
      writer.PutField(2, buffer.data(), row.Name->c_str(), false, false);
      writer.PutField(3, buffer.data(), row.Points ? &*row.Points : nullptr, false, false);
      writer.PutField(5, buffer.data(), row.Amount ? &*row.Amount : nullptr, false, false);
      writer.PutField(6, buffer.data(), row.Score ? &*row.Score : nullptr, false, false);
      writer.AppendRecord(buffer.data(), true);
    }
    writer.SetToEnd();
    ASSERT_EQ(writer.GetPriorRecord(buffer.data()), 0);
    ASSERT_EQ(writer.GetPriorRecord(buffer.data()), 0);
    writer.DeleteRecord(buffer.data(), true);
    const int32_t count = reader.GetRecordCount();
    std::vector<int32_t> seen = [&] {
      reader.SetToBegin();
      return NextRecordNumbers(reader, 100000);
    }();
    reader.DropFilter(filter);
    const std::vector<int32_t> expected = Expected(reader, test.Condition);
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(seen, expected);
    if (HasFailure()) return;
  }
}

// A walk decides the records one read brings together; with a cache of a few records, changes
// not yet written to the file (a transaction's) and records left out of the cache must still be
// tested as they are now: the rows those of plain evaluation, and the changes kept.
TEST_F(FilterFirstRowsTest, ChangesNotYetWrittenAreTestedAsChangedWithASmallCache) {
  Session.MaxTableDataBufferCount = 16;
  std::mt19937 random(45u);
  TDataCursor& cursor = FilledTable("Changed", true, 400, random);
  Directory.StartTransaction(false);
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
  cursor.SetToBegin();
  for (int32_t row = 0; cursor.GetNextRecord(buffer.data()) == 0; ++row) {
    if (row % 5 != 0) continue;
    // Every fifth row moves to the other side of the conditions below.
    const int32_t amount = row % 2 == 0 ? 1 : 9;
    cursor.PutField(5, buffer.data(), &amount, false, false);
    cursor.ModifyRecord(buffer.data(), true, false);
  }
  for (const TFirstRowsCase& test : Cases) {
    SCOPED_TRACE(std::string(test.Index) + ": " + test.Condition);
    cursor.SetIndexName(test.Index);
    const std::vector<int32_t> expected = Expected(cursor, test.Condition);
    TFilter* filter = ActivateFilterText(cursor, test.Condition);
    cursor.SetToBegin();
    const std::vector<int32_t> head = NextRecordNumbers(cursor, 3);
    EXPECT_EQ(head, std::vector<int32_t>(expected.begin(), expected.begin() + std::min<std::size_t>(3, expected.size())));
    cursor.SetToBegin();
    EXPECT_EQ(NextRecordNumbers(cursor, expected.size() + 1), expected);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    cursor.DropFilter(filter);
    if (HasFailure()) break;
  }
  Directory.CommitTransaction(true, true, false);
  // The filters read the changes; the file now holds them.
  cursor.SetIndexName("");
  const std::vector<int32_t> ones = Expected(cursor, "Amount = 1");
  cursor.CloseCursor();
  cursor.OpenCursor();
  EXPECT_EQ(Expected(cursor, "Amount = 1"), ones);
}

}  // namespace
}  // namespace kestrova::engine_tests
