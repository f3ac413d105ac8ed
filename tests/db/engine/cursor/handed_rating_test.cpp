// A condition tree rated a moment ago hands its rating to the filter made from it: the rating is
// taken once, by the next top-level rating of that very tree on that cursor with the same
// arguments, and every other rating rates the tree afresh. The records of a small range the
// rating counted go to that filter's first build only while the table stays as counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/cursor/editing_test_support.h"
#include "db/engine/cursor/filter_test_support.h"
#include "db/engine/cursor/handed_rating.h"
#include "test_support/child_process.h"

namespace kestrova::engine_tests {
namespace {

class HandedRatingTest : public TCursorTest {
 protected:
  // Reads the cursor to the record in primary order, as an edit stands on it.
  static bool StandOn(TDataCursor& cursor, int32_t record, std::vector<uint8_t>& buffer) {
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordNo(buffer.data()) == record) return true;
    }
    return false;
  }

  TExpTokenTree Tree(TDataCursor& cursor, const std::string& text) {
    TExpTokenTree parsed(cursor.ParseFilter(text.c_str()));
    cursor.VerifyFilter(*parsed);
    TExpTokenTree tree(BuildNextFilterExpression(*parsed, reinterpret_cast<intptr_t>(&cursor),
                                                 TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                                 cursor.SortID, false, true));
    tree->Parent = nullptr;
    return tree;
  }
};

TEST_F(HandedRatingTest, OnlyTheNextRatingOfTheSameTreeCursorAndArgumentsTakesIt) {
  CreateScoresTable(Directory, "Scores", 0);
  TDataCursor& cursor = OpenCursor("Scores", true);
  TScoresWriter writer(cursor);
  for (int32_t i = 0; i < 40; ++i) writer.Append({"n" + std::to_string(i), i, "t", i % 3, i});
  cursor.CloseCursor();
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  TDataCursor& other = OpenCursor("Scores");
  TExpTokenTree tree = Tree(cursor, "Points > 5 AND Amount < 2");
  TExpTokenTree second = Tree(cursor, "Points > 5 AND Amount < 2");
  const TOptimizeLevel rated = cursor.GetExpressionOptimizeLevel(*tree, true, true);
  ASSERT_EQ(rated, olPartial);
  // A level no rating of this tree gives tells a taken rating from a fresh one.
  constexpr TOptimizeLevel marked = olFull;
  struct TCase {
    const char* What;
    TDataCursor* RatedOn;
    TExpToken* RatedTree;
    bool CostBased;
    bool Taken;
  };
  const TCase cases[] = {
      {"the same tree, cursor and arguments", &cursor, tree.get(), true, true},
      {"other arguments", &cursor, tree.get(), false, false},
      {"another cursor", &other, tree.get(), true, false},
      {"another tree", &cursor, second.get(), true, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.What);
    tree->OptimizeLevel = marked;
    second->OptimizeLevel = marked;
    THandedRating handed(cursor, *tree, true, true);
    const TOptimizeLevel first = test.RatedOn->GetExpressionOptimizeLevel(*test.RatedTree, true, test.CostBased);
    EXPECT_EQ(first, test.Taken ? marked : rated);
    // Taken or not, the hand-over is gone: the tree is rated afresh now.
    tree->OptimizeLevel = marked;
    EXPECT_EQ(cursor.GetExpressionOptimizeLevel(*tree, true, true), rated);
  }
  // Nor does it outlive its scope.
  tree->OptimizeLevel = marked;
  { THandedRating handed(cursor, *tree, true, true); }
  EXPECT_EQ(cursor.GetExpressionOptimizeLevel(*tree, true, true), rated);
}

TEST_F(HandedRatingTest, AFilterBuiltUnderTheHandOverSeesEveryChangeMadeSinceTheCount) {
  CreateScoresTable(Directory, "Scores", 0);
  TDataCursor& cursor = OpenCursor("Scores", true);
  TScoresWriter writer(cursor);
  // Points 0-9 four times each; 7 forty times, more than a counted range keeps.
  for (int32_t i = 0; i < 40; ++i) writer.Append({"n" + std::to_string(i), i % 10, "t", i, i});
  for (int32_t i = 0; i < 40; ++i) writer.Append({"m" + std::to_string(i), 7, "t", i, i});
  cursor.CloseCursor();
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  TDataCursor& other = OpenCursor("Scores");
  std::vector<uint8_t> buffer(other.RecordBufferSize);
  const auto setPoints = [&](TDataCursor& editor, int32_t record, int32_t points) {
    ASSERT_TRUE(StandOn(editor, record, buffer));
    editor.PutField(3, buffer.data(), &points, false, false);
    editor.ModifyRecord(buffer.data(), true, false);
  };
  const auto append = [&](int32_t points) {
    other.InitRecord(buffer.data());
    other.PutField(3, buffer.data(), &points, false, false);
    other.AppendRecord(buffer.data(), false);
  };
  const auto remove = [&](int32_t record) {
    ASSERT_TRUE(StandOn(other, record, buffer));
    other.DeleteRecord(buffer.data(), false);
  };
  // The records whose points are the value, read through the other cursor without a filter.
  const auto model = [&](int32_t points) {
    std::vector<int32_t> records;
    other.SetIndexPos(0);
    other.SetToBegin();
    while (other.GetNextRecord(buffer.data()) == 0) {
      int32_t value = 0;
      bool isNull = false;
      other.GetField(3, buffer.data(), &value, isNull);
      if (!isNull && value == points) records.push_back(TDataCursor::GetRecordNo(buffer.data()));
    }
    return records;
  };
  struct TCase {
    const char* What;
    int32_t Points;
    std::function<void()> Between;
  };
  const TCase cases[] = {
      {"nothing changed", 3, [] {}},
      {"a record changed into the range", 3, [&] { setPoints(other, 6, 3); }},
      {"a record changed out of the range", 3, [&] { setPoints(other, 14, 5); }},
      {"the filtered cursor changed a record into the range", 3, [&] { setPoints(cursor, 8, 3); }},
      {"the filtered cursor changed a record out of the range", 3, [&] { setPoints(cursor, 34, 4); }},
      {"a record appended into the range", 3, [&] { append(3); }},
      {"a record of the range deleted", 3, [&] { remove(24); }},
      {"a range too large to keep", 7, [&] { append(7); }},
      {"another program changed a record into the range", 3, [&] {
         const std::string path = Directory.DirectoryPath;
         const int changed = test_support::RunInChild([&] {
           TOtherProgramCursor program(path, "Scores");
           TDataCursor& theirs = program.Cursor;
           std::vector<uint8_t> record(theirs.RecordBufferSize);
           const int32_t points = 3;
           if (!StandOn(theirs, 9, record)) return 1;
           theirs.PutField(3, record.data(), &points, false, false);
           theirs.ModifyRecord(record.data(), true, false);
           return 0;
         });
         ASSERT_EQ(changed, 0);
       }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.What);
    TExpTokenTree tree = Tree(cursor, "Points = " + std::to_string(test.Points));
    // Rated as the filter of a cursor that is no query's source rates it.
    ASSERT_EQ(cursor.GetExpressionOptimizeLevel(*tree, true, false), olFull);
    test.Between();
    std::vector<int32_t> expected = model(test.Points);
    TFilter* filter = nullptr;
    {
      THandedRating handed(cursor, *tree, true, false);
      cursor.AddFilter(0, nullptr, tree.release(), true, nullptr, false, true, true, false, false, filter);
      cursor.ActivateFilter(filter);
    }
    cursor.SetIndexPos(0);
    std::vector<int32_t> shown = VisibleRecords(cursor);
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    cursor.DropFilter(filter);
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
