// A cursor whose table another program or another session changes while it reads: it finds
// the change through the header stamps, starts its walk again and keeps its record.
#include <gtest/gtest.h>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/table_lock_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

// Fills a table through one cursor, starts a walk with another, lets a peer append rows in the
// middle of it, and checks what the walk gives next. The peer is the test parameter, so the same
// expectations must hold whichever kind of user made the change. The filling cursor is exclusive
// and is closed before the walking one opens.
class CursorChangeTest : public TTableLockTest, public ::testing::WithParamInterface<TPeer> {
 protected:
  void Fill(int32_t count) {
    CreatePoolTable(Directory, "Pool");
    TDataCursor writer(&Directory);
    writer.SetTableName("Pool");
    writer.SetExclusive(true);
    writer.OpenCursor();
    TPoolWriter pool(writer);
    for (int32_t i = 1; i <= count; ++i) pool.Append({"P" + std::to_string(i), 10 * i, "T"});
    writer.CloseCursor();
  }

  // Appends the rows as another user of the table: under its write lock, then flushed.
  int AppendAsPeer(const std::vector<TPoolRow>& rows) {
    return RunPeer(
        GetParam(), "Pool",
        [&](TDataTable& table) {
          TDataCursor writer(table.Directory);
          writer.SetTableName("Pool");
          writer.OpenCursor();
          writer.WriteLockTable();
          TPoolWriter pool(writer);
          for (const TPoolRow& row : rows) pool.Append(row);
          // The rows are flushed while the write lock is still held, so that whoever reads after
          // the unlock finds them in the files.
          writer.FlushBuffers(false, false, true, true, false);
          writer.WriteUnlockTable();
          writer.CloseCursor();
          return 0;
        },
        false);
  }

  static int32_t PointsOf(const TDataCursor& cursor, const uint8_t* record) {
    int32_t points;
    // The value starts one byte into the field, and is copied out because it need not be aligned
    // there.
    std::memcpy(&points, record + cursor.FieldDefinitions[2].Offset + 1, sizeof(points));
    return points;
  }
};

// ByPoints runs downwards: ten rows give 100, 90, 80, so the third read stands on 80. The peer's
// 95 sorts ahead of it and its 75 just behind, which moves the record from position 3 to 4 and
// makes 75 the next one.
TEST_P(CursorChangeTest, UnderStrictDetectionTheCursorKeepsItsRecordAndItsNewNumber) {
  Fill(10);
  Session.StrictChangeDetection = true;
  TDataCursor cursor(&Directory);
  cursor.SetTableName("Pool");
  cursor.OpenCursor();
  cursor.SetIndexName("ByPoints");
  cursor.SetToBegin();
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(PointsOf(cursor, buffer.data()), 80);
  // The physical number does not depend on the order, so it identifies the record after its
  // position has changed.
  const int32_t standing = cursor.GetPhysicalRecordNumber();
  ASSERT_EQ(AppendAsPeer({{"Early", 95, "T"}, {"Late", 75, "T"}}), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), standing);
  EXPECT_EQ(cursor.GetRecordNumber(), 4);
  EXPECT_EQ(cursor.GetRecordCount(), 12);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(PointsOf(cursor, buffer.data()), 75);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(PointsOf(cursor, buffer.data()), 70);
}

TEST_P(CursorChangeTest, AWalkThatMeetsTheChangeOnAPageReadGoesOnFromItsRecord) {
  // More pages than the cache holds: the walk reads pages, and a read finds the change.
  constexpr int32_t Count = 1500;
  Fill(Count);
  TDataCursor cursor(&Directory);
  cursor.SetTableName("Pool");
  cursor.OpenCursor();
  cursor.SetToBegin();
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < Count / 2; ++i) {
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    ids.push_back(TDataCursor::GetRecordID(buffer.data()));
  }
  // With 1500 rows the walk stops after 750, and these ten take the record IDs 1501 to 1510.
  std::vector<TPoolRow> late;
  for (int32_t i = 0; i < 10; ++i) late.push_back({"Late" + std::to_string(i), 5, "T"});
  ASSERT_EQ(AppendAsPeer(late), 0);
  while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(TDataCursor::GetRecordID(buffer.data()));
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(Count + 10));
  // An unbroken run from 1 to 1510 shows that restarting the walk neither skipped a record nor
  // gave one twice.
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1));
  EXPECT_EQ(cursor.GetRecordCount(), Count + 10);
}

INSTANTIATE_TEST_SUITE_P(Peers, CursorChangeTest, ::testing::Values(TPeer::Program, TPeer::Session), PeerName);
