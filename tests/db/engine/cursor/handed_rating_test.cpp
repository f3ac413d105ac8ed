// A condition tree rated a moment ago hands its rating to the filter made from it: the rating is
// taken once, by the next top-level rating of that very tree on that cursor with the same
// arguments, and every other rating rates the tree afresh.
#include <gtest/gtest.h>

#include <string>

#include "db/engine/cursor/filter_test_support.h"
#include "db/engine/cursor/handed_rating.h"

namespace kestrova::engine_tests {
namespace {

class HandedRatingTest : public TCursorTest {
 protected:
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

}  // namespace
}  // namespace kestrova::engine_tests
