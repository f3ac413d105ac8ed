// Filters answered from an index without building the bitmap of each condition's whole range:
// range conditions of one index and-ed together are walked once over their overlap, and a
// condition that passes a broad share of the table waits, on a walk in file order, to be tested
// on the records met. Either way the rows, their order, the record count and the positions asked
// for later are those of plain evaluation, also after edits in the middle of the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/engine/cursor/filter_test_support.h"

namespace kestrova::engine_tests {
namespace {

// The orders a case is walked in: file order, and three indexes (the last descending).
const char* const Orders[] = {"<file>", "", "ByPoints", "ByScore"};

// Comparisons of one field; a pair of them (or one and a BETWEEN) make a case.
struct TFieldValues {
  const char* Field;
  std::vector<std::string> Values;
};

const TFieldValues Fields[] = {
    {"Points", {"0", "3", "5", "9", "12"}},
    {"Score", {"1", "4", "7"}},
    {"ID", {"10", "40", "75"}},
    {"Name", {"''", "'Bob'", "'cid'", "'eve'"}},
    {"Team", {"''", "'ann'", "'Dee'"}},
};

const char* const Operators[] = {"=", "<", "<=", ">", ">="};

std::vector<std::string> PairConditions() {
  std::vector<std::string> all;
  for (const TFieldValues& field : Fields) {
    const std::string name = field.Field;
    for (const char* first : Operators) {
      for (const char* second : Operators) {
        for (std::size_t low = 0; low < field.Values.size(); ++low) {
          const std::string& high = field.Values[(low + 1) % field.Values.size()];
          all.push_back(name + " " + first + " " + field.Values[low] + " AND " + name + " " + second + " " + high);
        }
      }
    }
    all.push_back(name + " BETWEEN " + field.Values[0] + " AND " + field.Values.back() + " AND " + name + " <> " +
                  field.Values[1]);
    all.push_back(name + " > " + field.Values[0] + " AND Amount <> 3 AND " + name + " <= " + field.Values[2]);
  }
  // Three of one index, conditions of two indexes, and overlaps that are empty.
  all.insert(all.end(), {"Points >= 2 AND Score < 6 AND Points < 8 AND Score >= 1",
                         "Points > 3 AND Points < 3", "Points >= 7 AND Points <= 2",
                         "Points >= 1 AND Points <= 8 AND Points <> 4 AND Points > 2",
                         "(Points > 1 AND Points < 9) OR Score = 2", "NOT (Points >= 2 AND Points < 6)",
                         "UPPER(Name) >= 'B' AND UPPER(Name) < 'D'", "Name LIKE 'c%' AND Name < 'cz'"});
  return all;
}

// Broad conditions (most rows pass), alone and beside narrow ones, indexed and not.
const char* const BroadConditions[] = {
    "Points >= 1",
    "Points < 9 AND Amount <> 3",
    "Score > 0 AND Points >= 2",
    "Points <> 5",
    "Points >= 1 AND Points <= 9 AND Name <> 'eve'",
    "Points > 2 OR Score > 2",
    "Amount < 8 AND Points >= 0 AND Points < 2",
};

class FilterRangeOverlapTest : public TCursorTest {
 protected:
  static TScoresRow RandomRow(std::mt19937& random) {
    auto pick = [&](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(random); };
    auto number = [&]() -> std::optional<int32_t> {
      if (pick(8) == 0) return std::nullopt;
      return pick(10);
    };
    auto text = [&]() -> std::optional<std::string> {
      static const char* names[] = {"", "ann", "Bob", "cid", "Dee", "eve"};
      if (pick(8) == 0) return std::nullopt;
      return std::string(names[pick(6)]);
    };
    return {text(), number(), text(), number(), number()};
  }

  TDataCursor& FilledTable(const std::string& name, int32_t rows, std::mt19937& random) {
    CreateScoresTable(Directory, name, 0);
    TDataCursor& cursor = OpenCursor(name, true);
    TScoresWriter writer(cursor);
    for (int32_t i = 0; i < rows; ++i) writer.Append(RandomRow(random));
    // A few gaps, so that record numbers and IDs are not all in step.
    for (int32_t number = 7; number <= rows; number += 23) writer.Delete(number);
    return cursor;
  }

  static void SetOrder(TDataCursor& cursor, const std::string& order) {
    if (order == "<file>") {
      cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    } else {
      cursor.SetIndexName(order);
    }
  }

  // The first rows, then the count, the position of a middle row (in file order, where positions
  // count the visible records; in an index's order they count its entries), the rest and the
  // walk back.
  static void ExpectPlainWalk(TDataCursor& cursor, const std::string& text, const std::vector<int32_t>& expected) {
    TFilter* filter = ActivateFilterText(cursor, text);
    cursor.SetToBegin();
    const std::vector<int32_t> head = NextRecordNumbers(cursor, 2);
    EXPECT_EQ(head, std::vector<int32_t>(expected.begin(), expected.begin() + std::min<std::size_t>(2, expected.size())));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    if (!expected.empty() && cursor.GetIsPhysicalNavigation()) {
      const int32_t middle = static_cast<int32_t>(expected.size() + 1) / 2;
      EXPECT_TRUE(cursor.SetToRecordNumber(middle));
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
      EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), expected[static_cast<std::size_t>(middle - 1)]);
    }
    cursor.SetToBegin();
    EXPECT_EQ(NextRecordNumbers(cursor, expected.size() + 1), expected);
    EXPECT_EQ(RecordNumbersBackwards(cursor), expected);
    cursor.DropFilter(filter);
  }
};

TEST_F(FilterRangeOverlapTest, RangesOfOneIndexAndedTogetherGiveThePlainRowsInEveryOrder) {
  std::mt19937 random(4412u);
  TDataCursor& cursor = FilledTable("Ranges", 90, random);
  const std::vector<std::string> conditions = PairConditions();
  for (const char* order : Orders) {
    SetOrder(cursor, order);
    for (const std::string& text : conditions) {
      SCOPED_TRACE(std::string(order) + ": " + text);
      const std::vector<int32_t> expected = PlainlyPassingInOrder(cursor, text);
      for (TFilterOptimizerMode mode : {TFilterOptimizerMode::IndexAlways, TFilterOptimizerMode::CostBased}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        TOptimizerModeScope scope(mode);
        ExpectPlainWalk(cursor, text, expected);
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(FilterRangeOverlapTest, ABroadConditionInFileOrderGivesItsFirstRowsBeforeBuildingItsRecords) {
  std::mt19937 random(45u);
  TDataCursor& cursor = FilledTable("Broad", 400, random);
  TOptimizerModeScope scope(TFilterOptimizerMode::CostBased);
  for (const char* order : Orders) {
    SetOrder(cursor, order);
    for (const char* text : BroadConditions) {
      SCOPED_TRACE(std::string(order) + ": " + text);
      ExpectPlainWalk(cursor, text, PlainlyPassingInOrder(cursor, text));
      if (HasFailure()) return;
    }
  }
  // In file order the indexed condition waits for the records met; in an index's order it is
  // built from its index at once.
  for (const char* order : {"<file>", "ByScore"}) {
    SetOrder(cursor, order);
    TFilter* filter = ActivateFilterText(cursor, "Points >= 1");
    EXPECT_EQ(filter->HasUndecided(), std::string(order) == "<file>") << order;
    cursor.DropFilter(filter);
  }
}

// Rows appended, changed and deleted through the filtered cursor after its first rows, and by
// another cursor: the rest of the walk, the count and the positions follow the table as it is.
TEST_F(FilterRangeOverlapTest, EditsInTheMiddleOfTheWalkAreSeenByTheRestCountAndPositions) {
  std::mt19937 random(2026u);
  TDataCursor& cursor = FilledTable("Edited", 300, random);
  cursor.CloseCursor();
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  TDataCursor& other = OpenCursor("Edited");
  const char* const texts[] = {"Points >= 2 AND Points < 7 AND Amount <> 2", "Points >= 1",
                               "Score BETWEEN 2 AND 8 AND Score <> 5 AND Points > 0"};
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  for (const char* order : {"<file>", "ByPoints"}) {
    SetOrder(cursor, order);
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(order) + ": " + text);
      TFilter* filter = ActivateFilterText(cursor, text);
      cursor.SetToBegin();
      const std::vector<int32_t> head = NextRecordNumbers(cursor, 3);
      ASSERT_EQ(head.size(), 3U);
      // This cursor changes its current row to fail, appends a passing and a failing row; the
      // other deletes a row further on and appends one.
      const int32_t failing = 99;
      ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
      ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
      cursor.PutField(3, buffer.data(), &failing, false, false);
      cursor.PutField(6, buffer.data(), &failing, false, false);
      cursor.ModifyRecord(buffer.data(), true, false);
      for (int32_t points : {4, 11}) {
        cursor.InitRecord(buffer.data());
        const int32_t score = 3;
        cursor.PutField(3, buffer.data(), &points, false, false);
        cursor.PutField(6, buffer.data(), &score, false, false);
        cursor.AppendRecord(buffer.data(), true);
      }
      std::vector<uint8_t> otherBuffer(other.RecordBufferSize);
      other.SetIndexPos(TDataCursor::PhysicalOrderPosition);
      other.SetToEnd();
      for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(other.GetPriorRecord(otherBuffer.data()), 0);
      other.DeleteRecord(otherBuffer.data(), true);
      other.InitRecord(otherBuffer.data());
      const int32_t points = 3;
      other.PutField(3, otherBuffer.data(), &points, false, false);
      other.PutField(6, otherBuffer.data(), &points, false, false);
      other.AppendRecord(otherBuffer.data(), true);
      const int32_t count = cursor.GetRecordCount();
      cursor.SetToBegin();
      const std::vector<int32_t> seen = NextRecordNumbers(cursor, 100000);
      const bool placed = cursor.SetToRecordNumber(count);
      ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
      const int32_t last = TDataCursor::GetRecordNo(buffer.data());
      cursor.DropFilter(filter);
      const std::vector<int32_t> expected = PlainlyPassingInOrder(cursor, text);
      EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
      EXPECT_EQ(seen, expected);
      // Positions count the visible records in file order only.
      ASSERT_FALSE(expected.empty());
      if (cursor.GetIsPhysicalNavigation()) {
        EXPECT_TRUE(placed);
        EXPECT_EQ(last, expected.back());
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
