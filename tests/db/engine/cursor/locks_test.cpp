// The locks a cursor takes: none for an exclusive cursor, one editor per record within the
// process, and the edit lock of reading a record for a change.
#include <gtest/gtest.h>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_session.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

// Checks which locks cursors take on a small table written afresh for each test. The tests
// position a cursor on a record, ask for a lock or a locking read, and read the outcome from
// EditLockRecord, which is 0 while the cursor holds no record for editing.
class CursorLocksTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    // One retry and a wait of 1 keep the expected refusal of a lock short.
    Session.LockRetries = 1;
    Session.LockWait = 1;
    CreatePool("Pool");
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    for (int32_t i = 1; i <= 3; ++i) pool.Append({"P" + std::to_string(i), i, "T"});
    writer.CloseCursor();
    Cursors.pop_back();
  }
};

TEST_F(CursorLocksTest, AnExclusiveCursorTakesNoLock) {
  TDataCursor& cursor = OpenCursor("Pool", true);
  ASSERT_TRUE(cursor.SetToRecordNumber(1));
  // The call succeeds without raising, yet no record is noted as locked.
  cursor.UserWriteLockRecord(0);
  EXPECT_EQ(cursor.EditLockRecord, 0);
  cursor.UserWriteLockTable();
  EXPECT_FALSE(cursor.TableIsLocked());
  EXPECT_FALSE(cursor.ReadLockTable());
  // Semaphores are shared all the same.
  EXPECT_TRUE(cursor.UserLockSemaphore(7));
  EXPECT_TRUE(cursor.UserUnlockSemaphore(7));
}

TEST_F(CursorLocksTest, ASecondCursorOfTheProcessCannotEditTheSameRecord) {
  TDataCursor& first = OpenCursor("Pool");
  TDataCursor& second = OpenCursor("Pool");
  ASSERT_TRUE(first.SetToRecordNumber(2));
  ASSERT_TRUE(second.SetToRecordNumber(2));
  first.UserWriteLockRecord(0);
  EXPECT_EQ(first.EditLockRecord, first.GetPhysicalRecordNumber());
  EXPECT_TRUE(first.RecordIsLocked());
  EXPECT_EQ(RaisedCode([&] { second.UserWriteLockRecord(0); }), QORVEX_RECLOCKFAILED);
  EXPECT_EQ(second.EditLockRecord, 0);
  first.UserWriteUnlockRecord(0, false);
  EXPECT_EQ(first.EditLockRecord, 0);
  EXPECT_FALSE(first.RecordIsLocked());
  // The same request now succeeds, so the earlier refusal came from the first cursor's lock alone.
  second.UserWriteLockRecord(0);
  second.UserWriteUnlockRecord(0, false);
}

TEST_F(CursorLocksTest, ReadingForAnEditLocksOnlyAnUnchangedRecord) {
  TDataCursor& cursor = OpenCursor("Pool");
  ASSERT_TRUE(cursor.SetToRecordNumber(1));
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data()), 0);
  // The buffer must still hold what the plain read above put there, as the locking read checks it
  // against the record.
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
  EXPECT_EQ(cursor.EditLockRecord, cursor.GetPhysicalRecordNumber());
  // Released first, so that the zero expected below shows that the refused read took no lock.
  cursor.UserWriteUnlockRecord(0, false);
  // Flips one bit in the buffer only; the stored record stays as it was, but the two no longer
  // match.
  record[FieldAt(cursor, 3).Offset + 1] ^= 1;
  EXPECT_EQ(RaisedCode([&] { cursor.GetCurrentRecord(record.data(), true); }), QORVEX_KEYORRECDELETED);
  EXPECT_EQ(cursor.EditLockRecord, 0);
  EXPECT_FALSE(cursor.RecordIsLocked());
  // Without a current record there is nothing to lock.
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetCurrentRecord(record.data(), true), QORVEX_BOF);
  EXPECT_EQ(cursor.EditLockRecord, 0);
}
