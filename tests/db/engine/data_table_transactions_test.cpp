/*
 * Checks what a table's transactions do to the files, the headers and the record locks. A
 * transaction starts on an open table, changes stay in memory while flushes only move the stamps,
 * and the commit steps or a rollback then settle them. The result is read through a second table
 * object, which sees the disk and the locks as another user would. Record unlocks requested during
 * a transaction are held back until a commit.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/io/file_system.h"
#include "table_lock_test_support.h"

namespace kestrova::engine_tests {
namespace {

class TableTransactionTest : public TTableLockTest {
 protected:
  // Opens a table object of its own, so the count comes from the file and not from the buffers of
  // the table under test. It opens for shared use, so an exclusive table has to be closed first.
  int32_t RecordsOnDisk(const std::string& name) {
    TDataTable& reader = OpenShared(name);
    const int32_t used = reader.DataFile->GetPhysicalRecordsUsed();
    reader.CloseTable(false);
    return used;
  }

  // The three steps belong together in this order. With end false the changes and the waiting
  // unlocks are carried out, but the transaction goes on.
  static void Commit(TDataTable& table, bool end = true) {
    table.BeginCommitTransaction();
    table.CommitTransaction(end, false);
    table.EndCommitTransaction(end);
  }
};

TEST_F(TableTransactionTest, FlushDuringATransactionOnlyCountsTheStamps) {
  CreateOnDisk("Pool", 1);
  TDataTable& table = OpenShared("Pool");
  table.StartTransaction();
  EXPECT_TRUE(table.GetTransactionInProgress());
  EXPECT_TRUE(table.TransactionLocked);
  const std::string before = DiskBytes(table);
  const int32_t stamp = table.DataFile->GetLastUpdateStamp();
  AppendRecord(table, 5);
  // The stamp rises by one in memory while the bytes on disk stay as they were. The appended
  // record reaches the file with the commit, giving 1 + 1 = 2 records.
  table.FlushBuffers(true, true, true, false, true);
  EXPECT_EQ(DiskBytes(table), before);
  EXPECT_EQ(table.DataFile->GetLastUpdateStamp(), stamp + 1);
  Commit(table);
  EXPECT_FALSE(table.GetTransactionInProgress());
  EXPECT_FALSE(table.TransactionLocked || table.WriteLocked);
  EXPECT_EQ(RecordsOnDisk("Pool"), 2);
}

TEST_F(TableTransactionTest, HeadersStaySoundWhileAppendsWaitForTheCommit) {
  CreateOnDisk("Pool", 2);
  TDataTable& table = OpenShared("Pool");
  table.StartTransaction();
  AppendRecord(table, 3);
  AppendRecord(table, 4);
  // From here the header in memory counts four records while the file holds two, a difference the
  // header check must accept until the commit.
  table.FlushBuffers(true, true, true, false, true);
  // The file still ends after the second record; a cursor opened now checks the headers.
  EXPECT_NO_THROW(table.CheckHeaders());
  Commit(table);
  EXPECT_NO_THROW(table.CheckHeaders());
  EXPECT_EQ(RecordsOnDisk("Pool"), 4);
}

TEST_F(TableTransactionTest, RollbackDropsTheChangesOfSharedAndExclusiveTables) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    CreateOnDisk("Pool", 1);
    TDataTable& table = OpenShared("Pool", exclusive);
    // Changes before the transaction stay: an exclusive table writes them at the start.
    AppendRecord(table, 2);
    // A shared table has to write its second record itself before the transaction starts; the
    // exclusive one leaves that to StartTransaction. Either way two records are safe from the
    // rollback, and records 3 and 4 are dropped.
    if (!exclusive) table.FlushBuffers(false, true, true, false, false);
    table.StartTransaction();
    AppendRecord(table, 3);
    AppendRecord(table, 4);
    table.FlushBuffers(false, true, true, false, false);
    table.RollbackTransaction();
    EXPECT_FALSE(table.GetTransactionInProgress());
    EXPECT_EQ(table.DataFile->GetPhysicalRecordsUsed(), 2);
    table.CloseTable(false);
    EXPECT_EQ(RecordsOnDisk("Pool"), 2);
    Opened.clear();
  }
}

TEST_F(TableTransactionTest, RecordUnlocksWaitForTheEndOfTheTransaction) {
  CreateOnDisk("Pool", 3);
  TDataTable& table = OpenShared("Pool");
  TDataTable& other = OpenShared("Pool");
  table.StartTransaction();
  table.UserWriteLockRecord(2);
  table.ReadUnlockTable();
  // The unlock is only noted. Both the table itself and the second table object still find record
  // 2 locked, so no other user can change it before the commit.
  table.UserWriteUnlockRecord(2);
  EXPECT_TRUE(table.CheckForRecordWriteLock(2));
  EXPECT_TRUE(other.RecordIsLocked(2));
  // A commit that lets the transaction go on carries the unlock out.
  Commit(table, false);
  EXPECT_TRUE(table.GetTransactionInProgress());
  EXPECT_FALSE(other.RecordIsLocked(2));

  table.UserWriteLockRecord(3);
  table.ReadUnlockTable();
  table.UserWriteUnlockRecord(3);
  EXPECT_TRUE(other.RecordIsLocked(3));
  Commit(table);
  EXPECT_FALSE(other.RecordIsLocked(3));
  EXPECT_FALSE(table.CheckForRecordWriteLock(3));
}

TEST_F(TableTransactionTest, RelockingARecordDuringTheTransactionCancelsItsDeferredUnlock) {
  CreateOnDisk("Pool", 3);
  TDataTable& table = OpenShared("Pool");
  TDataTable& other = OpenShared("Pool");
  table.StartTransaction();
  table.UserWriteLockRecord(2);
  table.ReadUnlockTable();
  table.UserWriteUnlockRecord(2);
  // Locking the record again withdraws the unlock noted just above. If it stayed on the list, the
  // commit would release a lock that is in use again.
  table.UserWriteLockRecord(2);
  table.ReadUnlockTable();
  Commit(table);
  EXPECT_TRUE(other.RecordIsLocked(2)) << "the record was locked again, and stays locked";
  // No transaction is running any more, so this unlock takes effect at once.
  table.UserWriteUnlockRecord(2);
  EXPECT_FALSE(other.RecordIsLocked(2));
}

TEST_F(TableTransactionTest, FailedCommitIsReportedAndItsChangesAreNeverWrittenLater) {
  CreateOnDisk("Pool", 1);
  TDataTable& table = OpenShared("Pool");
  table.StartTransaction();
  AppendRecord(table, 6);
  table.FlushBuffers(false, true, true, false, false);
  table.BeginCommitTransaction();
  // The fault is set after BeginCommitTransaction, so that it strikes the first write made by
  // CommitTransaction.
  FsInjectFault(TFsFaultOperation::Write, 1, EIO);
  EXPECT_EQ(RaisedCode([&] { table.CommitTransaction(true, false); }), QORVEX_WRITEERR);
  // Writing works again from here on, so a late write of the dropped record would succeed and show
  // up as a second record on disk.
  FsClearFaults();
  EXPECT_TRUE(table.GetTransactionInProgress()) << "the database still ends the commit";
  // A failed commit does not end the transaction by itself. This call is still needed to do so,
  // and the file's locks are gone afterwards.
  table.EndCommitTransaction(true);
  EXPECT_FALSE(table.GetTransactionInProgress());
  EXPECT_TRUE(table.DataFile->FileObject->Locks.Empty());
  // Neither a later flush nor the close writes what was never committed.
  table.FlushBuffers(true, false, false, false, false);
  table.CloseTable(false);
  EXPECT_EQ(RecordsOnDisk("Pool"), 1);
}

TEST_F(TableTransactionTest, ReadOnlyTableIgnoresTransactions) {
  CreateOnDisk("Pool", 1);
  TDataTable& table = OpenShared("Pool");
  table.ReadOnly = true;
  // Has no effect on a read-only table: no transaction begins and no lock is taken. The rollback
  // that follows must cope with there being nothing to roll back.
  table.StartTransaction();
  EXPECT_FALSE(table.GetTransactionInProgress());
  EXPECT_FALSE(table.TransactionLocked);
  table.RollbackTransaction();
  table.ReadOnly = false;
}

}  // namespace
}  // namespace kestrova::engine_tests
