// Finding keys (exact, nearest, on leading fields and characters) and limiting a cursor to a
// range of keys.
#include <gtest/gtest.h>

#include <cstring>

#include "db/engine/cursor/cursor_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

// Searches a six-row pool table by key and narrows cursors to key ranges. SetUp fills the table,
// and each test then opens its own cursor on it. Wanted builds a record buffer that serves both as
// the search value for Find and as either end of SetRange. Field counts passed beside the buffer
// decide how much of it is compared, so the remaining values do not matter.
class CursorFindTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    CreatePool("Pool");
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    // The rows are chosen for their overlaps: two share 20 points, Smith is a prefix of Smithers,
    // and the teams hold three, two and one rows. The expected counts and positions below depend
    // on them.
    const TPoolRow rows[] = {{"Smithers", 20, "Bears"}, {"Jones", 10, "Bears"}, {"Smith", 20, "Bears"},
                             {"Adams", 30, "Owls"},     {"Smiley", 40, "Owls"}, {"Baker", 50, "Ducks"}};
    for (const TPoolRow& row : rows) pool.Append(row);
    // Copied out before the writing cursor is closed and dropped; the writer reference must not be
    // used after pop_back.
    Rows = pool.Written;
    writer.CloseCursor();
    Cursors.pop_back();
  }

  // A record buffer with the values a search looks for.
  std::vector<uint8_t> Wanted(TDataCursor& cursor, int32_t id, const std::string& name, int32_t points,
                              const std::string& team) {
    std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
    TDataCursor::PutRecordID(record.data(), id);
    cursor.PutField(2, record.data(), name.c_str(), false, false);
    cursor.PutField(3, record.data(), &points, false, false);
    cursor.PutField(4, record.data(), team.c_str(), false, false);
    return record;
  }

  // Reads the cursor's own current record, so it checks where a search left the cursor, apart from
  // the buffer Find fills.
  static int32_t Points(TDataCursor& cursor) {
    int32_t points = 0;
    bool isNull = false;
    cursor.GetField(3, cursor.GetCurrentRecordBuffer(), &points, isNull);
    return points;
  }
};

TEST_F(CursorFindTest, ANonUniqueIndexFindsTheFirstOfEqualValues) {
  TDataCursor& cursor = OpenCursor("Pool");
  cursor.SetIndexName("ByPoints");
  // No row has ID 999, yet the search succeeds: only the points take part.
  const std::vector<uint8_t> wanted = Wanted(cursor, 999, "", 20, "");
  std::vector<uint8_t> result(cursor.RecordBufferSize);
  EXPECT_TRUE(cursor.Find(false, wanted.data(), 0, false, 0, result.data()));
  EXPECT_EQ(Points(cursor), 20);
  // Descending points: 50, 40, 30, then the two of 20, the record IDs descending as well.
  EXPECT_EQ(cursor.GetRecordNumber(), 4);
  EXPECT_EQ(TDataCursor::GetRecordID(result.data()), 3);
}

TEST_F(CursorFindTest, ALeadingFieldAndThreeCharactersOfTheNextFind) {
  TDataCursor& cursor = OpenCursor("Pool");
  cursor.SetIndexName("ByTeamName");
  // Bears must match whole, then only Smi of the name counts, so both Smith and Smithers qualify
  // and the test accepts either.
  const std::vector<uint8_t> wanted = Wanted(cursor, 0, "SmiXYZ", 0, "Bears");
  EXPECT_TRUE(cursor.Find(false, wanted.data(), 1, false, 3, nullptr));
  EXPECT_EQ(NameOf(cursor, cursor.GetCurrentRecordBuffer()).substr(0, 3), "Smi");
  const std::vector<uint8_t> missing = Wanted(cursor, 0, "Smo", 0, "Bears");
  EXPECT_FALSE(cursor.Find(false, missing.data(), 1, false, 3, nullptr));
  // A partial length past the key's end compares the whole key, never beyond it.
  const std::vector<uint8_t> whole = Wanted(cursor, 0, "Smith", 0, "Bears");
  EXPECT_TRUE(cursor.Find(false, whole.data(), 2, false, 255, nullptr));
  EXPECT_EQ(NameOf(cursor, cursor.GetCurrentRecordBuffer()), "Smith");
}

TEST_F(CursorFindTest, AnExactMissStaysAndANearestMissTakesTheNextKeyOrTheEnd) {
  TDataCursor& cursor = OpenCursor("Pool");
  ASSERT_TRUE(cursor.SetToRecordNumber(2));
  const int32_t standing = cursor.GetPhysicalRecordNumber();
  const std::vector<uint8_t> absent = Wanted(cursor, 99, "", 0, "");
  EXPECT_FALSE(cursor.Find(false, absent.data(), 0, false, 0, nullptr));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), standing);
  // Nearest still returns false on a miss. ID 99 lies past the last key, so the cursor ends on
  // record 6 with Eof set, which the next successful search clears.
  EXPECT_FALSE(cursor.Find(false, absent.data(), 0, true, 0, nullptr));
  EXPECT_TRUE(cursor.Eof);
  EXPECT_EQ(cursor.GetRecordNumber(), 6);
  const std::vector<uint8_t> third = Wanted(cursor, 3, "", 0, "");
  EXPECT_TRUE(cursor.Find(false, third.data(), 0, false, 0, nullptr));
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  EXPECT_FALSE(cursor.Eof);
  EXPECT_FALSE(cursor.Find(false, nullptr, 0, false, 0, nullptr));
}

TEST_F(CursorFindTest, RangesLimitTheCursorAndAnInvertedOneIsEmpty) {
  TDataCursor& cursor = OpenCursor("Pool");
  cursor.SetIndexName("ByTeamName");
  const std::vector<uint8_t> bears = Wanted(cursor, 0, "", 0, "Bears");
  const std::vector<uint8_t> owls = Wanted(cursor, 0, "", 0, "Owls");
  // One leading field at both ends selects every Bears row whatever its name: Smithers, Jones and
  // Smith.
  cursor.SetRange(false, bears.data(), 1, bears.data(), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  // A search below the range lands on its first record and finds nothing.
  const std::vector<uint8_t> adams = Wanted(cursor, 0, "Adams", 0, "Owls");
  const std::vector<uint8_t> early = Wanted(cursor, 0, "Zed", 0, "Apes");
  EXPECT_FALSE(cursor.Find(false, early.data(), 2, false, 0, nullptr));
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  // Owls sorts after Bears, so no key lies between start and end.
  cursor.SetRange(false, owls.data(), 1, bears.data(), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  cursor.SetRange(false, nullptr, 0, nullptr, 0);
  EXPECT_EQ(cursor.GetRecordCount(), 6);
  cursor.SetRange(false, bears.data(), 1, owls.data(), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 6);
  // A null end leaves that side open; Bears is the first team, so three rows remain.
  cursor.SetRange(false, nullptr, 0, bears.data(), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.ResetRange();
  EXPECT_FALSE(cursor.RangeActive);
  EXPECT_EQ(cursor.GetRecordCount(), 6);
  // Adams of the Owls lay outside the last range and is found again once it is reset.
  EXPECT_TRUE(cursor.Find(false, adams.data(), 2, false, 0, nullptr));
}
