// Bookmarks handed back to a cursor: one whose size is not the current index's (kept across a
// change of index, cut short, empty) is refused with 8708 by every operation that takes one, and
// not a byte past its end is read; each bookmark lives in a heap block of exactly its size, so
// that a read past it is a sanitizer's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/editing_test_support.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::engine_tests {
namespace {

class CursorBookmarksTest : public TFourRowPoolTest {
 protected:
  // The bookmark of the cursor's second record in the order of the index named (255: physical
  // order), taken there; the cursor stays on that order.
  static std::vector<uint8_t> BookmarkOn(TDataCursor& cursor, const std::string& index) {
    SelectOrder(cursor, index);
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
    std::vector<uint8_t> bookmark(static_cast<std::size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(bookmark.data());
    return bookmark;
  }

  static void SelectOrder(TDataCursor& cursor, const std::string& index) {
    if (index == "255") {
      cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    } else {
      cursor.SetIndexName(index);
    }
  }

  static std::string CurrentName(TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    if (cursor.GetCurrentRecord(record.data()) != 0) return "none";
    return NameOf(cursor, record.data());
  }
};

// The ways a kept bookmark comes to have a size the current order does not take.
struct TForeignBookmark {
  const char* What;
  const char* TakenOn;
  const char* GoneToOn;
  int32_t SizeChange;  // bytes added to (or cut from) the bookmark as taken
};

const TForeignBookmark ForeignBookmarks[] = {
    {"primary, then a longer secondary", "", "ByName", 0},
    {"a secondary, then a longer one", "ByPoints", "ByTeamName", 0},
    {"a secondary, then a shorter one", "ByTeamName", "ByPoints", 0},
    {"physical order, then an index", "255", "ByName", 0},
    {"an index, then physical order", "ByName", "255", 0},
    {"cut short by one byte", "ByName", "ByName", -1},
    {"one byte too long", "ByName", "ByName", 1},
    {"cut to nothing", "ByName", "ByName", -1000},
};

TEST_F(CursorBookmarksTest, ABookmarkOfAnotherSizeIsRefusedWithoutReadingPastIt) {
  for (const TForeignBookmark& c : ForeignBookmarks) {
    SCOPED_TRACE(c.What);
    TDataCursor& cursor = OpenCursor("Pool");
    std::vector<uint8_t> kept = BookmarkOn(cursor, c.TakenOn);
    kept.resize(static_cast<std::size_t>(std::max<int32_t>(0, static_cast<int32_t>(kept.size()) + c.SizeChange)));
    kept.shrink_to_fit();
    const std::vector<uint8_t> current = BookmarkOn(cursor, c.GoneToOn);
    ASSERT_NE(kept.size(), current.size());
    const std::string before = CurrentName(cursor);
    ASSERT_NE(before, "none");

    for (const bool nearest : {false, true}) {
      try {
        cursor.SetToBookmark(kept, nearest, false);
        ADD_FAILURE() << "no error, nearest " << nearest;
      } catch (const EQORVEXEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QORVEX_KEYORRECDELETED);
        EXPECT_EQ(error.ErrorIndex, cursor.IndexName);
        EXPECT_EQ(error.ErrorMessage, "Bookmark is not of the current index");
      }
    }
    EXPECT_EQ(RaisedCode([&] { cursor.CompareBookmarks(kept, current); }), QORVEX_KEYORRECDELETED);
    EXPECT_EQ(RaisedCode([&] { cursor.CompareBookmarks(current, kept); }), QORVEX_KEYORRECDELETED);
    // The cursor stands where it stood, and a bookmark of its own order still leads there.
    EXPECT_EQ(CurrentName(cursor), before);
    EXPECT_EQ(cursor.CompareBookmarks(current, current), 0);
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.SetToBookmark(current, false, false));
    EXPECT_EQ(CurrentName(cursor), before);
    Cursors.clear();
  }
}

TEST_F(CursorBookmarksTest, BlockOperationsRefuseBookmarksOfAnotherSizeBeforeTouchingARecord) {
  TDataCursor& cursor = OpenCursor("Pool");
  if (!CanEditRecords(cursor)) GTEST_SKIP() << "record editing is not available in this build";
  const std::vector<uint8_t> primary = BookmarkOn(cursor, "");
  // Two bookmarks of the primary index, laid out as a block; the cursor then orders by name,
  // whose bookmarks are longer, so the block holds less than one of them.
  std::vector<uint8_t> block = primary;
  block.insert(block.end(), primary.begin(), primary.end());
  const std::vector<uint8_t> byName = BookmarkOn(cursor, "ByName");
  ASSERT_GT(byName.size(), block.size());
  std::vector<uint8_t> records(2 * static_cast<std::size_t>(cursor.RecordBufferSize), 0xAB);
  const std::vector<uint8_t> untouched = records;
  std::vector<uint8_t> fieldData;
  for (const TFieldDefinition& field : cursor.FieldDefinitions) {
    fieldData.push_back(field.FieldNo == 2 ? 1 : 0);
    std::vector<uint8_t> value(field.PhysicalSize, 0);
    if (field.FieldNo == 2) std::memcpy(value.data(), "Evans", 5);
    fieldData.insert(fieldData.end(), value.begin(), value.end());
  }
  std::vector<uint8_t> single = primary;
  std::vector<uint8_t> bookmarksRead(2 * byName.size());

  const struct {
    const char* What;
    std::function<void()> Call;
  } cases[] = {
      {"read from a bookmark",
       [&] {
         int32_t count = 2;
         cursor.ReadBookmarkRecordBlock(0, primary, false, count, records.data(), bookmarksRead.data());
       }},
      {"refresh", [&] { cursor.RefreshRecordBlock(2, records.data(), block); }},
      {"delete",
       [&] {
         int32_t deleted = -1;
         cursor.DeleteRecordBlock(2, deleted, records.data(), block);
       }},
      {"update",
       [&] {
         int32_t count = -1;
         cursor.UpdateRecordBlock(count, fieldData.data(), records.data(), single);
       }},
      {"add",
       [&] {
         int32_t count = -1;
         cursor.AddRecordBlock(count, fieldData.data(), records.data(), single);
       }},
      // A block of one bookmark fewer or more than its count says.
      {"a block shorter than its count",
       [&] {
         int32_t deleted = -1;
         cursor.DeleteRecordBlock(2, deleted, records.data(), byName);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(RaisedCode(c.Call), QORVEX_KEYORRECDELETED);
    EXPECT_EQ(records, untouched);
    EXPECT_EQ(single, primary);
    EXPECT_EQ(cursor.GetRecordCount(), 4);
    EXPECT_EQ(CurrentName(cursor), "Baker");
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
