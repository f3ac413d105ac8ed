/*
 * Tests the locks a table takes on byte ranges of its data, index and BLOB files, and how they
 * keep users of the same table apart. The first group checks offsets, ranges, flags and release
 * within one process, mostly by looking at the lock list of each file object. The TablePeerTest
 * group then repeats each of its cases against another program and another session: the test holds
 * a lock, RunPeer runs a body on the peer's table, and the body's number comes back, 1 meaning
 * success and others naming the step that failed. The last tests cover a program limited to
 * reading and one killed while it holds locks.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "db/support/abstract_file.h"
#include "platform/io/file_system.h"
#include "table_lock_test_support.h"

namespace kestrova::engine_tests {
namespace {

bool Holds(const TFileHandler& file, int64_t offset, int64_t length) {
  return file.FileObject->Locks.Holds(offset, length);
}

using TableLockTest = TTableLockTest;

TEST_F(TableLockTest, LockBytesLieWhereTheFilesExpectThem) {
  // The expected offsets are written out as numbers and not taken from the constants, because
  // programs sharing a table must agree on these bytes: a changed constant has to fail here.
  struct TCase {
    const char* What;
    int64_t First, Length, Expected, ExpectedLength;
  } cases[] = {
      {"record 1", TDataFile::RecordLockOffset(1), 1, 4294967293LL, 1},
      {"record 200,000,000", TDataFile::RecordLockOffset(200000000), 1, 4094967294LL, 1},
      {"user table lock", TDataFile::TableLockOffset, TDataFile::TableLockLength, 4094967293LL, 200000001},
      {"semaphore 1", TDataFile::SemaphoreOffset(1), 1, 4094967291LL, 1},
      {"semaphore 1,024", TDataFile::SemaphoreOffset(1024), 1, 4094966268LL, 1},
      {"data write lock", TDataFile::WriteLockOffset, 1, 4294967295LL, 1},
      {"index write lock", TIndexFile::WriteLockOffset, TIndexFile::WriteLockLength, 4294901759LL, 65536},
      {"index read slot 1", TIndexFile::ReadLockBase - 1, 1, 4294967294LL, 1},
      {"index read slot 65,535", TIndexFile::ReadLockBase - 65535, 1, 4294901760LL, 1},
      {"BLOB write lock", TBlobFile::WriteLockOffset, TBlobFile::WriteLockLength, 4294901759LL, 65536},
      {"BLOB read slot 1", TBlobFile::ReadLockBase - 1, 1, 4294967294LL, 1},
  };
  for (const TCase& c : cases) {
    // Record n lies at 4294967294 - n, semaphore n at 4094967292 - n, and read slot n at
    // 4294967295 - n. The index write lock starts at 4294901759 and is 65,536 bytes long, so it
    // ends at 4294967294, which is slot 1, and covers the slots down to 65,535.
    EXPECT_EQ(c.First, c.Expected) << c.What;
    EXPECT_EQ(c.Length, c.ExpectedLength) << c.What;
  }
  // The table lock ends at record 1's byte; the semaphores and records never meet.
  EXPECT_EQ(TDataFile::TableLockOffset + TDataFile::TableLockLength - 1, TDataFile::RecordLockOffset(1));
  // Semaphores run from 4094966268 to 4094967291 and the table lock starts at 4094967293, so
  // locking the whole table leaves the semaphores free.
  EXPECT_LT(TDataFile::SemaphoreOffset(1), TDataFile::TableLockOffset);
  EXPECT_GE(TDataFile::SemaphoreOffset(1024), 4094966268LL);
}

TEST_F(TableLockTest, LocksTakeExactlyTheirBytes) {
  CreateOnDisk("Pool", 3, true);
  TDataTable& table = OpenShared("Pool");
  table.UserWriteLockRecord(1);
  // The record lock stands on its own: its byte stays held after the table's read lock is given
  // back.
  table.ReadUnlockTable();
  EXPECT_TRUE(Holds(*table.DataFile, 4294967293LL, 1));
  table.UserWriteUnlockRecord(1);
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());

  // Valid numbers run from 1 to 1,024. Others are answered with false and no error, and must not
  // touch a byte: number 0 would fall on 4094967292, just below the table lock.
  EXPECT_FALSE(table.UserLockSemaphore(0));
  EXPECT_FALSE(table.UserLockSemaphore(1025));
  EXPECT_FALSE(table.UserUnlockSemaphore(0));
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty()) << "an invalid semaphore touches nothing";
  EXPECT_TRUE(table.UserLockSemaphore(1));
  EXPECT_TRUE(table.UserLockSemaphore(1024));
  EXPECT_TRUE(Holds(*table.DataFile, 4094967291LL, 1));
  EXPECT_TRUE(Holds(*table.DataFile, 4094966268LL, 1));
  EXPECT_TRUE(table.UserUnlockSemaphore(1));
  EXPECT_TRUE(table.UserUnlockSemaphore(1024));

  // A write lock takes one byte in the data file but the whole range of read slots in the index
  // and BLOB files, so a single reader's slot is enough to hold it off.
  table.WriteLockTable();
  EXPECT_TRUE(Holds(*table.DataFile, 4294967295LL, 1));
  EXPECT_TRUE(Holds(*table.IndexFile, 4294901759LL, 65536));
  EXPECT_TRUE(Holds(*table.BlobFile, 4294901759LL, 65536));
  table.WriteUnlockTable();

  table.ReadLockTable();
  // The slot is picked when the lock is taken, so the expected byte is worked out from the table's
  // fields. The index and BLOB files have a slot each, and the two numbers need not be the same.
  EXPECT_TRUE(Holds(*table.IndexFile, TIndexFile::ReadLockBase - table.ReadLockSlot, 1));
  EXPECT_TRUE(Holds(*table.BlobFile, TBlobFile::ReadLockBase - table.BlobReadLockSlot, 1));
  EXPECT_GE(table.ReadLockSlot, 1);
  table.ReadUnlockTable();
  EXPECT_TRUE(table.IndexFile->FileObject->Locks.Empty());
  EXPECT_TRUE(table.BlobFile->FileObject->Locks.Empty());
}

TEST_F(TableLockTest, ExclusiveTableTakesNoLocksButSemaphores) {
  CreateOnDisk("Pool");
  TDataTable& table = OpenShared("Pool", true);
  // False is no proof by itself, since ReadLockTable also returns it for a lock that found no
  // changes. The flags and the lock lists below show that nothing was taken.
  EXPECT_FALSE(table.ReadLockTable());
  EXPECT_FALSE(table.WriteLockTable());
  EXPECT_FALSE(table.UserWriteLockTable());
  EXPECT_FALSE(table.UserWriteLockRecord(1));
  EXPECT_FALSE(table.UserReadLockTable());
  EXPECT_FALSE(table.ReadLocked || table.WriteLocked || table.UserWriteLocked || table.UserReadLocked);
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
  EXPECT_TRUE(table.IndexFile->FileObject->Locks.Empty());
  // Semaphores are locked even on an exclusive table. This comes after the check for empty lists
  // because a semaphore's byte lies in the data file.
  EXPECT_TRUE(table.UserLockSemaphore(7));
  EXPECT_FALSE(table.RecordIsLocked(1));
}

TEST_F(TableLockTest, RecordNumbersOutsideTheTableAreRefused) {
  CreateOnDisk("Pool");
  TDataTable& table = OpenShared("Pool");
  EXPECT_EQ(RaisedCode([&] { table.UserWriteLockRecord(0); }), QORVEX_RECLOCKFAILED);
  // One past the highest record number: its byte would be 4094967293, the first byte of the table
  // lock.
  EXPECT_EQ(RaisedCode([&] { table.UserWriteLockRecord(200000001); }), QORVEX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { table.UserWriteUnlockRecord(0); }), QORVEX_UNLOCKFAILED);
  // Record 1 is a valid number here, but giving back a lock that is not held raises the same error
  // as a number out of range.
  EXPECT_EQ(RaisedCode([&] { table.UserWriteUnlockRecord(1); }), QORVEX_UNLOCKFAILED) << "not held";
  EXPECT_FALSE(table.RecordIsLocked(0));
  EXPECT_FALSE(table.ReadLocked);
}

TEST_F(TableLockTest, UserReadLockOutlivesTheInternalReadLockItWasTakenUnder) {
  CreateOnDisk("Pool");
  TDataTable& table = OpenShared("Pool");
  // The user's read lock is taken while the internal one is held, so giving back the internal one
  // must not take the user's slot along.
  table.ReadLockTable();
  table.UserReadLockTable();
  EXPECT_TRUE(table.UserReadLocked);
  table.ReadUnlockTable();
  // The user's slot still keeps every writer out.
  TDataTable& writer = OpenShared("Pool");
  // The write range in the index file includes the user's slot, so the writer waits and then gives
  // up. It must also give back whatever it had already locked, such as the data file's top byte.
  EXPECT_EQ(RaisedCode([&] { writer.WriteLockTable(); }), QORVEX_LOCKTIMEOUT);
  EXPECT_FALSE(writer.WriteLocked);
  EXPECT_FALSE(writer.DataFile->FileObject->Locks.Count() > 0 && Holds(*writer.DataFile, 4294967295LL, 1))
      << "a failed write lock leaves none of its locks";
  table.UserReadUnlockTable();
  writer.WriteLockTable();
  EXPECT_TRUE(writer.WriteLocked);
  writer.WriteUnlockTable();
}

TEST_F(TableLockTest, TableUnlockWaitsForTheLastCursorRecordLock) {
  CreateOnDisk("Pool", 3);
  TDataTable& table = OpenShared("Pool");
  table.UserWriteLockTable();
  // With a cursor's lock on record 2 registered, the unlock below is just noted in
  // PendingTableUnlock and the table stays locked.
  table.AddCursorRecordWriteLock(2);
  table.UserWriteUnlockTable();
  EXPECT_TRUE(table.TableIsLocked());
  EXPECT_TRUE(table.PendingTableUnlock);
  table.RemoveCursorRecordWriteLock(2);
  // Dropping the cursor's entry and then unlocking its record removes the last reason to wait, and
  // the noted table unlock is carried out.
  table.UserWriteUnlockRecord(2);
  EXPECT_FALSE(table.TableIsLocked());
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
}

TEST_F(TableLockTest, ClosingReleasesEveryLockOfTheSharedFiles) {
  CreateOnDisk("Pool", 3);
  TDataTable& keeper = OpenShared("Pool");
  {
    TDataTable& table = OpenShared("Pool");
    table.UserWriteLockRecord(2);
    table.UserReadLockTable();
    // Closed with a record lock and a user read lock still held, so the close itself has to
    // release them.
    table.CloseTable(false);
  }
  // The file objects stay open for keeper; nothing of the closed table's locks stays on them.
  EXPECT_TRUE(keeper.DataFile->FileObject->Locks.Empty());
  EXPECT_TRUE(keeper.IndexFile->FileObject->Locks.Empty());
  // The table lock spans the bytes of the records, so a leftover lock on record 2 would stand in
  // its way.
  keeper.UserWriteLockTable();
  EXPECT_TRUE(keeper.TableIsLocked());
}

// ---------------------------------------------------------------------------------------------
// Two users of one table: another program, or another session of this process.

class TablePeerTest : public TTableLockTest, public ::testing::WithParamInterface<TPeer> {};

TEST_P(TablePeerTest, TableLockAndRecordLocksExcludeEachOther) {
  CreateOnDisk("Pool", 3);
  TDataTable& table = OpenShared("Pool");
  table.UserWriteLockTable();
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      // The table lock covers record 2's byte, so the peer finds the record locked
                      // without any lock on that record alone.
                      if (!peer.RecordIsLocked(2)) return 3;
                      const int result = Expect(QORVEX_RECLOCKFAILED, [&] { peer.UserWriteLockRecord(2); });
                      // A refused record lock must not leave the peer with the table's read lock;
                      // 4 reports that it did.
                      return peer.ReadLocked ? 4 : result;
                    }),
            1);
  table.UserWriteUnlockTable();

  table.UserWriteLockRecord(2);
  table.ReadUnlockTable();
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      if (!peer.RecordIsLocked(2) || peer.RecordIsLocked(3)) return 3;
                      // The probe must not have released the other user's lock.
                      if (!peer.RecordIsLocked(2)) return 4;
                      // One locked record is enough to refuse the table lock, because the ranges
                      // overlap at that record's byte.
                      const int result = Expect(QORVEX_LOCKED, [&] { peer.UserWriteLockTable(); });
                      if (result != 1) return result;
                      return Expect(QORVEX_RECLOCKFAILED, [&] { peer.UserWriteLockRecord(2); });
                    }),
            1);
  // The peer's probes and refused attempts must not have cost this table its own lock.
  EXPECT_TRUE(table.CheckForRecordWriteLock(2));
  table.UserWriteUnlockRecord(2);
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      peer.UserWriteLockTable();
                      return peer.TableIsLocked() ? 1 : 0;
                    }),
            1);
}

TEST_P(TablePeerTest, SemaphoresAreSharedByNumber) {
  CreateOnDisk("Pool");
  TDataTable& table = OpenShared("Pool");
  ASSERT_TRUE(table.UserLockSemaphore(5));
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      // A semaphore that is taken is reported by false and not by an error, and
                      // its neighbour 6 can still be locked and unlocked.
                      if (peer.UserLockSemaphore(5)) return 2;
                      if (!peer.UserLockSemaphore(6) || !peer.UserUnlockSemaphore(6)) return 3;
                      return 1;
                    }),
            1);
  ASSERT_TRUE(table.UserUnlockSemaphore(5));
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return peer.UserLockSemaphore(5) ? 1 : 0; }), 1);
}

TEST_P(TablePeerTest, ExclusiveOpeningKeepsOtherUsersOut) {
  CreateOnDisk("Pool");
  TDataTable& table = OpenShared("Pool", true);
  ASSERT_TRUE(table.IsOpen);
  // 97 comes from RunPeer and not from the body, which would have returned 1: the peer could not
  // open the table.
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable&) { return 1; }), 97);
  table.CloseTable(false);
  EXPECT_EQ(RunPeer(GetParam(), "Pool", [](TDataTable& peer) { return peer.IsOpen ? 1 : 0; }), 1);
}

TEST_P(TablePeerTest, HeaderStampsRevealAnotherUsersChanges) {
  CreateOnDisk("Pool", 2);
  TDataTable& table = OpenShared("Pool");
  TRecord* record = nullptr;
  ASSERT_TRUE(table.DataFile->GetRecord(nullptr, 1, false, false, 1, record));
  // The record is put back but stays cached, which gives the next locks something to keep or to
  // drop.
  table.DataFile->PutRecord(record);
  EXPECT_GT(table.DataFile->GetCachedRecordCount(), 0);
  // ReadLockTable returns true when another user has changed the table since the last look. False
  // here means that the cached record may stay.
  EXPECT_FALSE(table.ReadLockTable());
  table.ReadUnlockTable();

  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) {
                      peer.WriteLockTable();
                      AppendRecord(peer, 9);
                      // The peer flushes before it unlocks, so the next user to take a lock finds
                      // the new record and the changed stamp in the files.
                      peer.FlushBuffers(false, true, true, false, false);
                      peer.WriteUnlockTable();
                      return 1;
                    }),
            1);
  EXPECT_TRUE(table.ReadLockTable());
  // The cached record may be out of date after the peer's change, so it is dropped, and the header
  // read anew counts 2 + 1 = 3 records.
  EXPECT_EQ(table.DataFile->GetCachedRecordCount(), 0);
  EXPECT_EQ(table.DataFile->GetPhysicalRecordsUsed(), 3);
  table.ReadUnlockTable();
  EXPECT_FALSE(table.ReadLockTable()) << "nothing changed since";
  table.ReadUnlockTable();
}

TEST_P(TablePeerTest, ReaderSeesTheStateBeforeATransactionUntilItCommits) {
  CreateOnDisk("Pool", 2);
  TDataTable& table = OpenShared("Pool");
  table.StartTransaction();
  AppendRecord(table, 7);
  // Even a flush inside the transaction must not show the third record to others: the peer still
  // counts 2 until the commit.
  table.FlushBuffers(false, true, true, false, false);
  auto recordsSeen = [](TDataTable& peer) {
    // The count is read under a read lock, because taking the lock is what makes the peer look for
    // changes in the header.
    peer.ReadLockTable();
    const int32_t used = peer.DataFile->GetPhysicalRecordsUsed();
    peer.ReadUnlockTable();
    return used;
  };
  EXPECT_EQ(RunPeer(GetParam(), "Pool", recordsSeen), 2);
  // The transaction lock keeps every other writer out.
  EXPECT_EQ(RunPeer(GetParam(), "Pool",
                    [](TDataTable& peer) { return Expect(QORVEX_LOCKTIMEOUT, [&] { peer.WriteLockTable(); }); }),
            1);
  table.BeginCommitTransaction();
  table.CommitTransaction(true, false);
  table.EndCommitTransaction(true);
  EXPECT_FALSE(table.GetTransactionInProgress());
  EXPECT_EQ(RunPeer(GetParam(), "Pool", recordsSeen), 3);
  // The end of the commit must also release the transaction's own lock in the data file.
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
}

TEST_P(TablePeerTest, ALockWhoseChangeDetectionFailsLeavesNothingLocked) {
  // One case for each way of locking that looks for changes after taking its bytes. A failure at
  // that point has to undo the lock just taken.
  struct TCase {
    const char* What;
    std::function<void(TDataTable&)> Lock;
  };
  const TCase cases[] = {
      {"read lock", [](TDataTable& table) { table.ReadLockTable(); }},
      {"user read lock", [](TDataTable& table) { table.UserReadLockTable(); }},
      {"write lock", [](TDataTable& table) { table.WriteLockTable(); }},
      {"user write lock", [](TDataTable& table) { table.UserWriteLockTable(); }},
      {"transaction lock", [](TDataTable& table) { table.TransactionWriteLockTable(); }},
  };
  CreateOnDisk("Pool", 2, true);
  TDataTable& table = OpenShared("Pool");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The header read of change detection fails.
    FsInjectFault(TFsFaultOperation::Read, 1, EIO);
    EXPECT_NE(RaisedCode([&] { c.Lock(table); }), 0);
    // Cleared before the peer runs, so that its own reads do not fail.
    FsClearFaults();
    EXPECT_FALSE(table.ReadLocked || table.UserReadLocked || table.WriteLocked || table.UserWriteLocked ||
                 table.TransactionLocked);
    EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
    EXPECT_TRUE(table.IndexFile->FileObject->Locks.Empty());
    EXPECT_TRUE(table.BlobFile->FileObject->Locks.Empty());
    // The flags and lists show what this table believes it holds. The peer's write lock needs the
    // bytes in all three files to be really free.
    EXPECT_EQ(RunPeer(GetParam(), "Pool",
                      [](TDataTable& peer) {
                        peer.WriteLockTable();
                        const int result = peer.WriteLocked ? 1 : 2;
                        peer.WriteUnlockTable();
                        return result;
                      }),
              1);
  }
}

// Each test of the group runs twice, since locks between programs and locks between sessions of
// one process can fail in different ways.
INSTANTIATE_TEST_SUITE_P(Peers, TablePeerTest, ::testing::Values(TPeer::Program, TPeer::Session), PeerName);

// A program that may only read the table's files (another owner's) holds its descriptors for
// reading: its read locks are shared ones that other programs see, and the locks it cannot
// hold that way are refused, never granted in its own process alone.
TEST_F(TableLockTest, AProgramThatMayOnlyReadTakesOnlyLocksOthersSee) {
  CreateOnDisk("Pool", 2, true);
  TDataTable& table = OpenShared("Pool");
  const std::string indexPath = Temp.File("Pool.IDX");
  // Opens for writing are denied just while the table is opened. The result is true if ReadOnly
  // comes from the refused open and not from the file's attribute, which would be a different
  // case.
  auto openReadOnly = [](TDataTable& peer) {
    FsDenyWritingOpens(true);
    peer.OpenTable();
    FsDenyWritingOpens(false);
    return peer.ReadOnly && !peer.ReadOnlyAttribute;
  };
  table.WriteLockTable();
  // The last argument, false, leaves the opening to the body, which has to deny writing first.
  EXPECT_EQ(RunPeer(TPeer::Program, "Pool",
                    [&](TDataTable& peer) {
                      if (!openReadOnly(peer)) return 3;
                      return Expect(QORVEX_LOCKTIMEOUT, [&] { peer.ReadLockTable(); });
                    },
                    false),
            1);
  table.WriteUnlockTable();
  ASSERT_TRUE(table.UserLockSemaphore(5));

  EXPECT_EQ(RunPeer(TPeer::Program, "Pool",
                    [&](TDataTable& peer) {
                      if (!openReadOnly(peer)) return 3;
                      peer.ReadLockTable();
                      // Seen from another open file description, as another program sees it.
                      int fd = -1;
                      bool conflict = false;
                      // A new descriptor is needed because a file description's own locks do not
                      // conflict with its own test.
                      if (FsOpen(indexPath, FsOpenReadOnly, fd) != 0) return 4;
                      FsTestLock(fd, TIndexFile::ReadLockBase - peer.ReadLockSlot, 1, true, conflict);
                      FsClose(fd);
                      if (!conflict) return 5;
                      peer.ReadUnlockTable();
                      // Nobody else holds a table or record lock here. The refusal comes from the
                      // descriptor, which is open for reading and cannot carry an exclusive lock.
                      if (Expect(QORVEX_LOCKED, [&] { peer.UserWriteLockTable(); }) != 1) return 6;
                      // Semaphore 5 is held by the parent and 6 is free. Both must be refused, so
                      // a true for 6 would be a lock granted inside the reader's process alone.
                      if (peer.UserLockSemaphore(5) || peer.UserLockSemaphore(6)) return 7;
                      return 1;
                    },
                    false),
            1);
  // Nothing of the reader stays: the writer takes every lock at once.
  table.WriteLockTable();
  EXPECT_TRUE(table.WriteLocked);
  table.WriteUnlockTable();
  table.UserWriteLockTable();
  EXPECT_TRUE(table.TableIsLocked());
}

// Another program's assertions run in a child process, whose failures the parent's results never
// see: the child's exit status carries them, and differs from any result a peer's body gives.
TEST_F(TableLockTest, AFailedAssertionOfAnotherProgramReachesItsExitStatus) {
  CreateOnDisk("Pool", 1);
  // The control case: without a failed assertion the body's own number comes through.
  EXPECT_EQ(RunPeer(TPeer::Program, "Pool", [](TDataTable& peer) { return peer.IsOpen ? 1 : 2; }), 1);
  EXPECT_EQ(RunPeer(TPeer::Program, "Pool",
                    [](TDataTable& peer) {
                      // The failure's report would read as this test's own: the child keeps it.
                      (void)!std::freopen("/dev/null", "w", stdout);
                      // This assertion is meant to fail. The body then returns 1 all the same, and
                      // the exit status must report the failure instead of that 1.
                      EXPECT_FALSE(peer.IsOpen) << "planted";
                      return 1;
                    }),
            test_support::ChildAssertionFailed);
}

TEST_F(TableLockTest, AKilledProgramLeavesNoLockBehind) {
  CreateOnDisk("Pool", 2);
  // The pipe tells the parent when the child has taken its locks; without it the parent could try
  // the table too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Output still in the buffers would be copied by the fork and could be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // The child sets the support functions up anew and opens the table through its own session, so
    // that it does not go on with state copied from the parent.
    ExitSupportFunctions();
    InitializeSupportFunctions();
    TDataSession session(false);
    TDataDirectory directory(&session);
    directory.DirectoryPath = Directory.DirectoryPath;
    TDataTable table(&directory);
    table.TableName = "Pool";
    table.OpenTable();
    table.UserWriteLockTable();
    table.UserLockSemaphore(3);
    table.UserReadLockTable();
    const char go = 1;
    (void)!::write(ready[1], &go, 1);
    // Held until killed: nothing of this program ends normally.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char go = 0;
  // Waits until the child has its locks. The parent has closed its own writing end, so if the
  // child dies early the read returns 0 and the test stops instead of hanging.
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  ::close(ready[0]);
  TDataTable& table = OpenShared("Pool");
  EXPECT_EQ(RaisedCode([&] { table.UserWriteLockTable(); }), QORVEX_LOCKED);
  EXPECT_FALSE(table.UserLockSemaphore(3));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been waited for, so its descriptors are closed and the kernel has dropped their
  // locks. Its end by a signal shows that no unlocking code of its own ran.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(table.UserLockSemaphore(3));
  // Checks the child's read slots as well as its table lock, since a write lock needs the slot
  // ranges free.
  table.WriteLockTable();
  EXPECT_TRUE(table.WriteLocked);
  table.WriteUnlockTable();
  table.UserWriteLockTable();
  EXPECT_TRUE(table.TableIsLocked());
}

}  // namespace
}  // namespace kestrova::engine_tests
