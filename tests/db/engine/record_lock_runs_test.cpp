// Record locks taken and released as runs of consecutive record numbers: another user meets a
// lock on every record of a run and on no record beside or outside it, a record released from
// a run is free alone, and a transaction's deferred record locks all go at its commit.
#include <gtest/gtest.h>

#include <vector>

#include "db/support/abstract_file.h"
#include "table_lock_test_support.h"

namespace kestrova::engine_tests {
namespace {

using TableLockTest = TTableLockTest;

// The records of 1 .. last that the peer finds locked, each probed and, when free, locked and
// released again by the peer itself.
std::vector<int32_t> LockedAsSeenBy(TDataTable& peer, int32_t last) {
  std::vector<int32_t> locked;
  for (int32_t record = 1; record <= last; ++record) {
    if (peer.RecordIsLocked(record)) {
      locked.push_back(record);
      continue;
    }
    peer.UserWriteLockRecord(record);
    peer.ReadUnlockTable();
    peer.UserWriteUnlockRecord(record);
  }
  return locked;
}

// The peer's verdict as an exit status: 1 when it sees exactly the expected records locked.
int SeesLocked(TDataTable& peer, int32_t last, const std::vector<int32_t>& expected) {
  const std::vector<int32_t> seen = LockedAsSeenBy(peer, last);
  if (seen != expected) return 2;
  // A record inside a run is refused to the peer's own lock as well.
  if (!expected.empty() &&
      RaisedCode([&] { peer.UserWriteLockRecord(expected[expected.size() / 2]); }) != QORVEX_RECLOCKFAILED) {
    return 3;
  }
  return 1;
}

class RecordRunPeerTest : public TTableLockTest, public ::testing::WithParamInterface<TPeer> {};

TEST_P(RecordRunPeerTest, ARunIsLockedOnEveryRecordAndOnNoOther) {
  CreateOnDisk("Pool", 20);
  TDataTable& table = OpenShared("Pool");
  table.UserWriteLockRecords(6, 5);
  for (int32_t record = 6; record <= 10; ++record) EXPECT_TRUE(table.CheckForRecordWriteLock(record));
  // Inside (6 to 10), beside (5 and 11) and outside (1 and 20) the run.
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {6, 7, 8, 9, 10}); }),
            1);
  // A record released from the run is free alone; its neighbours stay locked.
  table.UserWriteUnlockRecord(8);
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {6, 7, 9, 10}); }), 1);
  // The rest go together.
  table.WriteUnlockAllRecords(false);
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {}); }), 1);
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
}

TEST_P(RecordRunPeerTest, ARunMeetingAnotherUsersLockIsNotTaken) {
  CreateOnDisk("Pool", 20);
  TDataTable& table = OpenShared("Pool");
  table.UserWriteLockRecord(12);
  table.ReadUnlockTable();
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      const int result = Expect(QORVEX_RECLOCKFAILED, [&] { peer.UserWriteLockRecords(10, 5); });
                      if (result != 1) return result;
                      // None of the run was taken: the records beside the other user's lock are free.
                      if (peer.CheckForRecordWriteLock(10) || peer.CheckForRecordWriteLock(14)) return 3;
                      return LockedAsSeenBy(peer, 20) == std::vector<int32_t>{12} ? 1 : 4;
                    }),
            1);
}

TEST_P(RecordRunPeerTest, ATransactionsRecordLocksStayUntilItsCommitAndThenAllGo) {
  CreateOnDisk("Pool", 20);
  TDataTable& table = OpenShared("Pool");
  table.StartTransaction();
  // Runs of one, two and four records, locked one by one as edits take them.
  const std::vector<int32_t> records = {2, 4, 5, 9, 10, 11, 12, 17};
  for (const int32_t record : records) {
    table.UserWriteLockRecord(record);
    table.UserWriteUnlockRecord(record);
  }
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [&](TDataTable& peer) { return LockedAsSeenBy(peer, 20) == records ? 1 : 2; }),
            1);
  table.BeginCommitTransaction();
  table.CommitTransaction(true, false);
  table.EndCommitTransaction(true);
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {}); }), 1);
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
  for (const int32_t record : records) EXPECT_FALSE(table.CheckForRecordWriteLock(record));
}

TEST_P(RecordRunPeerTest, ACommitsScatteredRunsGoTogetherAndTheLocksBetweenThemOfAnotherTableObjectStay) {
  CreateOnDisk("Pool", 20);
  TDataTable& table = OpenShared("Pool");
  // Another table object of this process holds a record between two runs and one right beside
  // two others.
  TDataTable& neighbour = OpenShared("Pool");
  for (const int32_t record : {7, 13}) {
    neighbour.UserWriteLockRecord(record);
    neighbour.ReadUnlockTable();
  }
  table.StartTransaction();
  const std::vector<int32_t> records = {2, 4, 5, 9, 10, 11, 12, 14, 17, 18, 20};
  for (const int32_t record : records) {
    table.UserWriteLockRecord(record);
    table.UserWriteUnlockRecord(record);
  }
  const std::vector<int32_t> both = {2, 4, 5, 7, 9, 10, 11, 12, 13, 14, 17, 18, 20};
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [&](TDataTable& peer) { return LockedAsSeenBy(peer, 20) == both ? 1 : 2; }),
            1);
  table.BeginCommitTransaction();
  table.CommitTransaction(true, false);
  table.EndCommitTransaction(true);
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {7, 13}); }), 1);
  for (const int32_t record : records) EXPECT_FALSE(table.CheckForRecordWriteLock(record));
  EXPECT_EQ(table.DataFile->FileObject->Locks.Count(), 2u);
  neighbour.UserWriteUnlockRecord(7);
  neighbour.UserWriteUnlockRecord(13);
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {}); }), 1);
}

TEST_P(RecordRunPeerTest, ClosingReleasesEveryRun) {
  CreateOnDisk("Pool", 20);
  {
    TDataTable& table = OpenShared("Pool");
    table.UserWriteLockRecords(3, 4);
    table.UserWriteLockRecord(15);
    table.ReadUnlockTable();
    table.CloseTable(false);
  }
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {}); }), 1);
}

TEST_P(RecordRunPeerTest, RowsLockedAheadAreLockedOnEveryRecordAndTheUnchangedOnesGoAtOnce) {
  CreateOnDisk("Pool", 20);
  TDataTable& table = OpenShared("Pool");
  // Outside a transaction nothing is locked ahead: each change takes its own lock.
  EXPECT_TRUE(table.LockRecordsAhead({2, 3, 4}).empty());
  table.StartTransaction();
  // Record 8 is this table's already and stays so; a run meets it and goes around it.
  table.UserWriteLockRecord(8);
  table.ReadUnlockTable();
  const std::vector<int32_t> taken = table.LockRecordsAhead({2, 3, 4, 7, 8, 9, 12});
  EXPECT_EQ(taken, (std::vector<int32_t>{2, 3, 4, 7, 9, 12}));
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) { return SeesLocked(peer, 20, {2, 3, 4, 7, 8, 9, 12}); }),
            1);
  // Rows 3 and 12 were kept after all: free at once; a changed row's unlock waits for the commit.
  table.UserWriteLockRecord(4);
  table.UserWriteUnlockRecord(4);
  table.ReleaseRecordsAhead({3, 12});
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {2, 4, 7, 8, 9}); }),
            1);
  table.BeginCommitTransaction();
  table.CommitTransaction(true, false);
  table.EndCommitTransaction(true);
  // Record 8 was locked before the rows and is not given up by the commit.
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return SeesLocked(peer, 20, {8}); }), 1);
  table.UserWriteUnlockRecord(8);
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
}

TEST_P(RecordRunPeerTest, ARunAheadThatMeetsAnotherUsersLockIsLeftToTheChange) {
  CreateOnDisk("Pool", 20);
  TDataTable& table = OpenShared("Pool");
  table.UserWriteLockRecord(5);
  table.ReadUnlockTable();
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      peer.StartTransaction();
                      const std::vector<int32_t> taken = peer.LockRecordsAhead({3, 4, 5, 6, 10, 11});
                      // The refused run took nothing: its other records are still free.
                      const bool seen = LockedAsSeenBy(peer, 9) == std::vector<int32_t>{5};
                      peer.RollbackTransaction();
                      if (taken != std::vector<int32_t>{10, 11}) return 2;
                      return seen ? 1 : 3;
                    }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Peers, RecordRunPeerTest, ::testing::Values(TPeer::Program, TPeer::Session), PeerName);

TEST_F(TableLockTest, RecordNumbersOfARunOutsideTheTableAreRefused) {
  CreateOnDisk("Pool", 3);
  TDataTable& table = OpenShared("Pool");
  for (const auto& [first, count] : std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {-3, 5}, {INT32_MAX - 1, 5}}) {
    EXPECT_EQ(RaisedCode([&, first = first, count = count] { table.UserWriteLockRecords(first, count); }),
              QORVEX_RECLOCKFAILED)
        << first;
  }
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
}

// A file object with its lock list and no file behind it.
class TListedFile : public TAbstractFile {
 public:
  bool IsInMemory() const override { return true; }
};

// The file object's own list: a run is all or none, and a run's bytes are single ranges.
TEST(LockBytesTest, RunsAreAllOrNoneAndReleaseOnlyWhatTheyHold) {
  TListedFile file;
  ASSERT_TRUE(file.Lock(105, 1));
  EXPECT_FALSE(file.LockBytes(100, 10)) << "overlaps a held byte";
  EXPECT_EQ(file.Locks.Count(), 1u);
  EXPECT_TRUE(file.LockBytes(90, 10));
  EXPECT_EQ(file.Locks.Count(), 11u);
  EXPECT_FALSE(file.UnlockBytes(95, 11)) << "byte 100 is not held";
  EXPECT_FALSE(file.UnlockBytes(100, 6)) << "bytes 100 to 104 are not held";
  EXPECT_EQ(file.Locks.Count(), 11u);
  EXPECT_TRUE(file.Unlock(94, 1));
  EXPECT_FALSE(file.UnlockBytes(90, 10)) << "byte 94 was released alone";
  EXPECT_TRUE(file.UnlockBytes(95, 5));
  EXPECT_TRUE(file.UnlockBytes(90, 4));
  EXPECT_TRUE(file.Unlock(105, 1));
  EXPECT_TRUE(file.Locks.Empty());
  EXPECT_FALSE(file.LockBytes(-1, 2));
  EXPECT_FALSE(file.UnlockBytes(0, 0));
}

// Runs released together: in their order, up to the first one not held.
TEST(LockBytesTest, RunsReleasedTogetherGoInOrderUpToOneNotHeld) {
  TListedFile file;
  ASSERT_TRUE(file.LockBytes(10, 3));
  ASSERT_TRUE(file.LockBytes(20, 1));
  ASSERT_TRUE(file.LockBytes(30, 2));
  ASSERT_TRUE(file.Lock(40, 5));
  EXPECT_EQ(file.UnlockByteRuns({{10, 3}, {20, 1}, {40, 1}, {30, 2}}), 2u);
  EXPECT_EQ(file.Locks.Count(), 3u);
  EXPECT_FALSE(file.UnlockBytes(20, 1)) << "released with the first run";
  EXPECT_EQ(file.UnlockByteRuns({{30, 2}}), 1u);
  EXPECT_EQ(file.UnlockByteRuns({}), 0u);
  EXPECT_TRUE(file.Unlock(40, 5));
  EXPECT_TRUE(file.Locks.Empty());
}

}  // namespace
}  // namespace kestrova::engine_tests
