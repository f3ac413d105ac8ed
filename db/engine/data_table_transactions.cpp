// The table's half of a database transaction: the changes stay in the file objects' caches
// until the commit writes them, under the transaction lock that keeps other writers out.

#include <exception>

#include "db/engine/blob_file.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"

void TDataTable::StartTransaction() {
  // A temporary table is one statement's own: a rollback has nothing of it to give back, and
  // outside the transaction its sorts may rewrite its files.
  if (ReadOnly || IsTemporary || TransactionInProgress) return;
  if (!GetIsRemote()) {
    // The caches then hold only what is on disk, which a rollback of an exclusive table (whose
    // every change otherwise waits in the caches) returns to.
    if (Exclusive) FlushBuffers(false, false, false, false, false);
    IndexFile->FlushPageBuffers(true);
  }
  TransactionInProgress = true;
  try {
    TransactionWriteLockTable();
  } catch (...) {
    // Without its lock there is no transaction: flushes must go on writing.
    TransactionInProgress = false;
    throw;
  }
}

void TDataTable::BeginCommitTransaction() {
  if (GetIsRemote() || ReadOnly || !TransactionInProgress) return;
  WriteLockTable();
}

void TDataTable::CommitTransaction(bool endTransaction, bool forceFlush) {
  if (GetIsRemote() || ReadOnly || !TransactionInProgress) return;
  // Cleared so that the flush writes instead of only counting stamps.
  TransactionInProgress = false;
  try {
    FlushBuffers(endTransaction, false, false, false, forceFlush);
    IndexFile->FlushPageBuffers(true);
  } catch (...) {
    // Failed before it wrote the records: the blocks of the transaction's new chains go back to
    // the free chain. Failed later, the records written name them.
    if (!GetIsRemote()) ReturnNewBlobBlocks();
    TransactionInProgress = true;
    CommitFailed = true;
    throw;
  }
  TransactionInProgress = true;
}

void TDataTable::EndCommitTransaction(bool endTransaction) {
  if (ReadOnly || !TransactionInProgress) return;
  const bool local = !GetIsRemote();
  std::exception_ptr failure;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (CommitFailed) {
    CommitFailed = false;
    // What the failed flush did not write must never reach the files later (at a close or the
    // next flush): it was not committed. Dropped while the write lock still keeps writers out.
    if (local) {
      // The chains the transaction replaced that no record on disk names any more (the flush
      // wrote every record) are freed still, from the cache that holds them as the records left
      // them; the others stay with the records that still name them.
      attempt([&] {
        try {
          FreeUnnamedBlobChains(true, false, ForcedFlushes());
        } catch (...) {
          // The chains, dropped with the caches below, stay out of use until the repair.
          MarkNeedingRepair();
          throw;
        }
      });
      attempt([&] {
        if (BlobFile->IsOpen) BlobFile->DropReleasedChains();
        FreeBuffers(true, true);
        IndexFile->FreePageBuffers(true);
      });
    }
  }
  if (endTransaction) {
    if (local) attempt([&] { WriteUnlockTable(); });
    attempt([&] { TransactionWriteUnlockTable(); });
    TransactionInProgress = false;
  } else {
    // The transaction goes on; the unlocks asked for so far take effect now that its changes
    // are written.
    TransactionInProgress = false;
    TransactionLocked = false;
    attempt([&] {
      if (!UserWriteLocked) {
        WriteUnlockAllRecords(true);
      } else if (!LockedBeforeTransaction) {
        UserWriteUnlockTable();
      }
    });
    TransactionInProgress = true;
    TransactionLocked = true;
    if (local) attempt([&] { WriteUnlockTable(); });
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::RollbackTransaction() {
  if (ReadOnly || !TransactionInProgress) return;
  TransactionInProgress = false;
  CommitFailed = false;
  std::exception_ptr failure;
  if (!GetIsRemote()) {
    try {
      if (BlobFile->IsOpen) BlobFile->DropReleasedChains();
      FreeBuffers(true, true);
      IndexFile->FreePageBuffers(true);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The locks go whatever the re-reading met.
  try {
    WriteUnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    TransactionWriteUnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}
