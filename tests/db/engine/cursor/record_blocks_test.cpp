// Record blocks: reads with their fill directions and statuses against the pool table, and
// writes that mark a result per record.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/editing_test_support.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::engine_tests {
namespace {

// Blocks of records and bookmarks are flat byte arrays that a cursor fills or reads. The fixture
// addresses them by entry number, decodes names through NameOf, and takes a record's result from
// its first five bytes: a status byte, then a four-byte code. The rows Adams, Baker, Cole and Dunn
// that the tests expect come from the base fixture.
class RecordBlocksTest : public TFourRowPoolTest {
 protected:
  // A block of count entries filled with a marker, so that untouched and zeroed entries show.
  struct TBlock {
    // The two sizes are declared before the vectors and so are initialised first; moving them
    // below would size the vectors from values not yet set. They are taken once, so a block made
    // before a change of index keeps the old bookmark size.
    TBlock(TDataCursor& cursor, int32_t count)
        : RecordSize(cursor.RecordBufferSize),
          BookmarkSize(cursor.GetBookmarkSize()),
          Records(static_cast<std::size_t>(count * RecordSize), 0xAB),
          Bookmarks(static_cast<std::size_t>(count * BookmarkSize), 0xAB) {}
    // Entries count from 1, as in the tests' expectations: with 100-byte records entry 1 starts at
    // byte 0 and entry 3 at byte 200. The entry must lie within the count the block was made for.
    uint8_t* Record(int32_t entry) { return Records.data() + (entry - 1) * RecordSize; }
    // The span is a view into Bookmarks, not a copy. Writing through it changes the bookmark that
    // a later call is given, and it ends with the block.
    std::span<uint8_t> Bookmark(int32_t entry) {
      return std::span(Bookmarks).subspan(static_cast<std::size_t>((entry - 1) * BookmarkSize),
                                          static_cast<std::size_t>(BookmarkSize));
    }
    // Since a block starts as 0xAB throughout, a true result means that the read itself wrote
    // zeros over both the record and its bookmark.
    bool Zeroed(int32_t entry) {
      for (int32_t i = 0; i < RecordSize; ++i)
        if (Record(entry)[i] != 0) return false;
      for (int32_t i = 0; i < BookmarkSize; ++i)
        if (Bookmark(entry)[i] != 0) return false;
      return true;
    }
    int32_t RecordSize;
    int32_t BookmarkSize;
    std::vector<uint8_t> Records;
    std::vector<uint8_t> Bookmarks;
  };

  // A count of 0 gives an empty list, so a read that finds nothing can be compared like the
  // others.
  std::vector<std::string> Names(TDataCursor& cursor, TBlock& block, int32_t count) {
    std::vector<std::string> names;
    for (int32_t entry = 1; entry <= count; ++entry) names.push_back(NameOf(cursor, block.Record(entry)));
    return names;
  }

  // A field data block of the pool's fields: no ID, then name, points and team.
  static std::vector<uint8_t> FieldData(TDataCursor& cursor, const std::string& name, int32_t points,
                                        const std::string& team) {
    std::vector<uint8_t> data;
    for (const TFieldDefinition& field : cursor.FieldDefinitions) {
      // The value is zeroed to the field's full width first, so a shorter text is followed by
      // zeros. The name and team must fit their fields, as the copies take the strings' own
      // lengths.
      std::vector<uint8_t> value(field.PhysicalSize, 0);
      bool given = true;
      if (field.FieldNo == 2) std::memcpy(value.data(), name.data(), name.size());
      if (field.FieldNo == 3) std::memcpy(value.data(), &points, sizeof(points));
      if (field.FieldNo == 4) std::memcpy(value.data(), team.data(), team.size());
      if (field.FieldNo == 1) given = false;
      // The flag is followed by the value's bytes even when the field is not given. The ID thus
      // takes its full width after a 0 flag, and the offsets of later fields do not depend on the
      // flags.
      data.push_back(given ? 1 : 0);
      data.insert(data.end(), value.begin(), value.end());
    }
    return data;
  }

  // The code lies in bytes 1 to 4, behind the status byte, and so is not aligned for an int32_t;
  // it is copied out rather than read through a cast pointer.
  static int32_t ResultCode(const uint8_t* record) {
    int32_t code;
    std::memcpy(&code, record + 1, sizeof(code));
    return code;
  }
};

TEST_F(RecordBlocksTest, ReadsFillForwardAndBackwardWithTheirStatuses) {
  TDataCursor& cursor = OpenCursor("Pool");
  {
    TBlock block(cursor, 10);
    int32_t count = 10;
    EXPECT_EQ(cursor.ReadFirstRecordBlock(count, block.Records.data(), block.Bookmarks.data()), QORVEX_EOF);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Names(cursor, block, 4), (std::vector<std::string>{"Adams", "Baker", "Cole", "Dunn"}));
    // The first entry past the last record is cleared and the one after it still holds the marker:
    // a short read zeroes one entry, not the rest of the block.
    EXPECT_TRUE(block.Zeroed(5));
    EXPECT_EQ(block.Record(6)[0], 0xAB);
  }
  {
    TBlock block(cursor, 10);
    int32_t count = 10;
    // The read runs backward and ends at the start of the table, hence QORVEX_BOF, yet the names
    // stand in table order from entry 1 on.
    EXPECT_EQ(cursor.ReadLastRecordBlock(count, block.Records.data(), block.Bookmarks.data()), QORVEX_BOF);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Names(cursor, block, 4), (std::vector<std::string>{"Adams", "Baker", "Cole", "Dunn"}));
  }
  {
    // Two forward from the start, then the next two, then two back from the end at the block's end.
    TBlock block(cursor, 2);
    int32_t count = 2;
    EXPECT_EQ(cursor.ReadFirstRecordBlock(count, block.Records.data(), block.Bookmarks.data()), 0);
    EXPECT_EQ(Names(cursor, block, 2), (std::vector<std::string>{"Adams", "Baker"}));
    // A full block returns 0 even when its last entry is the table's last record: Cole and Dunn
    // fill both entries, so the end has not been met yet. The count stays 2 and serves the next
    // call.
    EXPECT_EQ(cursor.ReadNextRecordBlock(count, block.Records.data(), block.Bookmarks.data()), 0);
    EXPECT_EQ(Names(cursor, block, 2), (std::vector<std::string>{"Cole", "Dunn"}));
    cursor.SetToEnd();
    EXPECT_EQ(cursor.ReadPriorRecordBlock(count, block.Records.data(), block.Bookmarks.data()), 0);
    EXPECT_EQ(Names(cursor, block, 2), (std::vector<std::string>{"Cole", "Dunn"}));
  }
  {
    TBlock block(cursor, 3);
    int32_t count = 3;
    cursor.SetToBegin();
    EXPECT_EQ(cursor.ReadRecordBlock(count, block.Records.data()), 0);
    EXPECT_EQ(Names(cursor, block, 3), (std::vector<std::string>{"Adams", "Baker", "Cole"}));
    // This read goes on after Cole. Three are asked for and Dunn is the one left, so the count
    // drops to 1 and the status reports the end.
    EXPECT_EQ(cursor.ReadRecordBlock(count, block.Records.data()), QORVEX_EOF);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Names(cursor, block, 1), (std::vector<std::string>{"Dunn"}));
  }
}

TEST_F(RecordBlocksTest, AbsoluteAndBookmarkBlocksStartWhereAsked) {
  TDataCursor& cursor = OpenCursor("Pool");
  // Number is a position counted from 0: 0 starts at Adams and 3 at Dunn, where one of the two
  // entries asked for can be filled. Position 4 is past the last row and gives an empty block with
  // the same status.
  const struct {
    int32_t Number;
    TCursorStatus Status;
    std::vector<std::string> Names;
  } cases[] = {{0, 0, {"Adams", "Baker"}}, {1, 0, {"Baker", "Cole"}}, {3, QORVEX_EOF, {"Dunn"}}, {4, QORVEX_EOF, {}}};
  for (const auto& c : cases) {
    TBlock block(cursor, 2);
    int32_t count = 2;
    EXPECT_EQ(cursor.ReadAbsoluteRecordBlock(c.Number, count, block.Records.data(), block.Bookmarks.data()), c.Status)
        << c.Number;
    EXPECT_EQ(Names(cursor, block, count), c.Names) << c.Number;
  }
  TBlock first(cursor, 4);
  int32_t count = 4;
  cursor.ReadFirstRecordBlock(count, first.Records.data(), first.Bookmarks.data());
  std::vector<uint8_t> baker(first.Bookmark(2).begin(), first.Bookmark(2).end());
  // The offset counts records from the bookmark: 0 starts the block at Baker itself, 1 at Cole.
  for (int32_t offset : {0, 1}) {
    TBlock block(cursor, 2);
    count = 2;
    EXPECT_EQ(cursor.ReadBookmarkRecordBlock(offset, baker, true, count, block.Records.data(),
                                             block.Bookmarks.data()),
              0);
    const std::vector<std::string> expected =
        offset == 0 ? std::vector<std::string>{"Baker", "Cole"} : std::vector<std::string>{"Cole", "Dunn"};
    EXPECT_EQ(Names(cursor, block, 2), expected);
    // The position is back on the bookmark.
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    EXPECT_EQ(cursor.GetCurrentRecord(record.data()), 0);
    EXPECT_EQ(NameOf(cursor, record.data()), "Baker");
  }
}

TEST_F(RecordBlocksTest, RefreshMarksEachRecord) {
  TDataCursor& cursor = OpenCursor("Pool");
  TBlock block(cursor, 2);
  int32_t count = 2;
  cursor.ReadFirstRecordBlock(count, block.Records.data(), block.Bookmarks.data());
  std::memset(block.Bookmark(2).data(), 0x7F, static_cast<std::size_t>(block.BookmarkSize));  // a key no record has
  // Clearing the first record means that the name found afterwards can only have come from the
  // refresh.
  std::memset(block.Record(1), 0, static_cast<std::size_t>(block.RecordSize));
  cursor.RefreshRecordBlock(2, block.Records.data(), block.Bookmarks);
  EXPECT_EQ(block.Record(1)[0], 0);
  EXPECT_EQ(NameOf(cursor, block.Record(1)), "Adams");
  // Status 1 with a code marks the entry that could not be found, while the entry before it was
  // still refreshed. One bad bookmark does not stop the block.
  EXPECT_EQ(block.Record(2)[0], 1);
  EXPECT_EQ(ResultCode(block.Record(2)), QORVEX_KEYORRECDELETED);
}

TEST_F(RecordBlocksTest, AnAddRefusedByAUniqueKeyIsMarkedAndTheNextIsDone) {
  TDataCursor& cursor = OpenCursor("Pool");
  if (!CanEditRecords(cursor)) GTEST_SKIP() << "record editing is not available in this build";
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  std::vector<uint8_t> bookmark(static_cast<std::size_t>(cursor.GetBookmarkSize()));
  const struct {
    std::string Name;
    std::string Team;
    uint8_t Status;
    int32_t Code;
  } cases[] = {{"Adams", "Owls", 2, QORVEX_KEYVIOL}, {"Evans", "Owls", 0, 0}};
  for (const auto& c : cases) {
    cursor.InitRecord(record.data());
    const auto data = FieldData(cursor, c.Name, 50, c.Team);
    // The count starts at -1, so a call that left it alone would match neither expected value, 0
    // or 1.
    int32_t count = -1;
    cursor.AddRecordBlock(count, data.data(), record.data(), bookmark);
    EXPECT_EQ(record[0], c.Status) << c.Name;
    EXPECT_EQ(count, c.Status == 0 ? 1 : 0) << c.Name;
    if (c.Status != 0) {
      EXPECT_EQ(ResultCode(record.data()), c.Code) << c.Name;
    }
  }
  // Four rows and Evans make five; the refused Adams left nothing behind.
  EXPECT_EQ(cursor.GetRecordCount(), 5);
  // The bookmark leads to the new record.
  ASSERT_TRUE(cursor.SetToBookmark(bookmark, false, false));
  EXPECT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(NameOf(cursor, record.data()), "Evans");
}

TEST_F(RecordBlocksTest, UpdatesAndDeletesOfRecordsAnotherCursorChanged) {
  TDataCursor& cursor = OpenCursor("Pool");
  if (!CanEditRecords(cursor)) GTEST_SKIP() << "record editing is not available in this build";
  TBlock block(cursor, 4);
  int32_t count = 4;
  // The block is read before the other cursor's changes, so its entries for Baker and Cole are out
  // of date by the time they are posted.
  cursor.ReadFirstRecordBlock(count, block.Records.data(), block.Bookmarks.data());
  // Another cursor changes Baker and deletes Cole.
  TDataCursor& other = OpenCursor("Pool");
  std::vector<uint8_t> record(other.RecordBufferSize);
  ASSERT_TRUE(other.SetToBookmark(block.Bookmark(2), false, false));
  other.GetCurrentRecord(record.data());
  other.GetCurrentRecord(record.data(), true);
  const int32_t points = 99;
  other.PutField(3, record.data(), &points, false, false);
  other.ModifyRecord(record.data(), true, true);
  ASSERT_TRUE(other.SetToBookmark(block.Bookmark(3), false, false));
  other.GetCurrentRecord(record.data());
  other.DeleteRecord(record.data(), true);

  const auto data = FieldData(cursor, "Baker", 21, "Owls");
  for (int32_t entry : {2, 3}) {
    int32_t done = -1;
    cursor.UpdateRecordBlock(done, data.data(), block.Record(entry), block.Bookmark(entry));
    EXPECT_EQ(done, 0);
    // Both entries carry the same code, and the status byte tells them apart: 2 for Baker, which
    // was changed but is still there, and 1 for Cole, which is gone.
    EXPECT_EQ(block.Record(entry)[0], entry == 2 ? 2 : 1) << entry;
    EXPECT_EQ(ResultCode(block.Record(entry)), QORVEX_KEYORRECDELETED) << entry;
  }
  // Deleting Adams and Dunn: each marked 1 with its bytes 1 to 4 as they were.
  std::vector<uint8_t> bookmarks;
  for (int32_t entry : {1, 4})
    bookmarks.insert(bookmarks.end(), block.Bookmark(entry).begin(), block.Bookmark(entry).end());
  // Entries 1 and 4 are not neighbours in the block, so their records and bookmarks are packed
  // side by side in the same order; the delete takes contiguous arrays.
  std::vector<uint8_t> twoRecords(block.Record(1), block.Record(1) + block.RecordSize);
  twoRecords.insert(twoRecords.end(), block.Record(4), block.Record(4) + block.RecordSize);
  const std::vector<uint8_t> before = twoRecords;
  int32_t deleted = -1;
  cursor.DeleteRecordBlock(2, deleted, twoRecords.data(), bookmarks);
  EXPECT_EQ(deleted, 2);
  for (int32_t entry = 0; entry < 2; ++entry) {
    const std::size_t at = static_cast<std::size_t>(entry * block.RecordSize);
    EXPECT_EQ(twoRecords[at], 1);
    EXPECT_TRUE(std::equal(twoRecords.begin() + at + 1, twoRecords.begin() + at + 5, before.begin() + at + 1));
  }
  // Cole went through the other cursor, Adams and Dunn through this block, which leaves Baker.
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

}  // namespace
}  // namespace kestrova::engine_tests
