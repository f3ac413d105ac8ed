// The write sign of a table's files. The engine writes the data, index and BLOB files in turn,
// with no journal: a writer killed between two of those writes leaves files that disagree (an
// index naming records the data file lacks, a header counting records it does not hold, BLOB
// blocks claimed twice), and nothing in them said so. The sign in the data header says so: set
// before the first write of a change, cleared by its last. A later open, and every other program
// at its next lock, then knows that the table must be repaired before it is read or changed,
// instead of reading rows out of step or building on the damage.

#include "db/engine/blob_file.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/support/errors.h"

namespace {

// The sign's byte set or cleared on disk, made durable at once where the flush makes its writes
// durable at all: a set sign must reach the disk before any write of the change.
void WriteSignByte(TDataFile& file, bool set, bool durable) {
  file.WriteSign(set);
  if (durable) file.Flush();
}

}  // namespace

bool TDataTable::DurableSign() const { return SyncingFlush || ForcedFlushes(); }

void TDataTable::SyncWrittenFiles() {
  // A power cut keeps of each file what its last sync made durable and any part of its later
  // writes: a sign cleared that reached the disk before the writes it follows would hide a change
  // half on disk.
  TFileHandler* files[] = {BlobFile.get(), IndexFile.get(), DataFile.get()};
  for (TFileHandler* file : files) {
    if (file->IsOpen && file->WrittenSinceFlush()) file->Flush();
  }
}

bool TDataTable::SignsWrites() const {
  return !InMemory && !IsTemporary && !ReadOnly && !CreatingFiles && !GetIsRemote() && DataFile->IsOpen;
}

void TDataTable::SetWriteSign() {
  WritingSign = true;
  try {
    WriteSignByte(*DataFile, true, DurableSign());
  } catch (...) {
    // The byte may have reached the disk all the same (a short write, a failed sync): it is
    // cleared as if set, at the next flush, unlock or close.
    WritingSign = false;
    WriteSignSet = true;
    throw;
  }
  WritingSign = false;
  WriteSignSet = true;
}

void TDataTable::BeforeFilesWrite() {
  // An exclusive table's writes between its flushes (a full cache making room, a sort in place)
  // set the sign too, once: it stays until the flush or close that brings the files in step
  // again, so that a writer killed at any moment is known at the next open.
  if (WriteSignSet || WritingSign || EndingFilesWrite || !SignsWrites()) return;
  SetWriteSign();
}

bool TDataTable::KeepsWriteSign() const {
  if (!WriteSignSet) return false;
  return !EndingFilesWrite || StillNeedsRepair();
}

bool TDataTable::StillNeedsRepair() const {
  // A repair's own writes end it: its marks go once it completes.
  return !OpenedForRepair && NeedsRepair();
}

bool TDataTable::EndFilesWrite(bool dataStamp, bool last) {
  if (!DataFile->IsOpen) return false;
  const bool clearing = last && WriteSignSet && !StillNeedsRepair();
  EndingFilesWrite = last;
  bool written = false;
  try {
    if (clearing && DurableSign()) SyncWrittenFiles();
    // A creation's first flush writes the header that makes the new files a table. A header
    // that does not change is not written for the sign alone: its stamp would tell the cursors
    // that the records changed.
    const bool header = dataStamp || CreatingFiles || DataFile->Header.HeaderModified != 0;
    written = DataFile->WriteHeader(header);
    if (clearing && !written) {
      WriteSignByte(*DataFile, false, DurableSign());
    }
  } catch (...) {
    EndingFilesWrite = false;
    throw;
  }
  EndingFilesWrite = false;
  CreatingFiles = false;
  if (clearing) WriteSignSet = false;
  return written;
}

void TDataTable::ClearWriteSign() {
  if (!WriteSignSet || StillNeedsRepair() || !DataFile->IsOpen) return;
  EndingFilesWrite = true;
  try {
    if (DurableSign()) SyncWrittenFiles();
    WriteSignByte(*DataFile, false, DurableSign());
  } catch (...) {
    EndingFilesWrite = false;
    throw;
  }
  EndingFilesWrite = false;
  WriteSignSet = false;
}

void TDataTable::ClearWriteSignAfterFailure() noexcept {
  try {
    ClearWriteSign();
  } catch (...) {
    // The sign stays: the next open has the table repaired, which finds it in step.
  }
}

void TDataTable::TakeOverWriteSign() {
  if (DataFile->IsOpen && DataFile->StoredWriteSign()) WriteSignSet = true;
}

bool TDataTable::WriteSignLeftByOther() const {
  return DataFile->IsOpen && DataFile->StoredWriteSign() && !WriteSignSet && !WritingSign;
}

void TDataTable::RefuseIfCutOff() const {
  // Judged by the files alone, not remembered: every open and every read that finds the sign is
  // refused, and none once a repair (in any program) has cleared it. A table this program itself
  // left needing a repair is marked: reading it goes on, and the mark refuses every change.
  if (WriteSignLeftByOther() && !NeedsRepair()) RaiseTableError(QORVEX_NEEDREPAIR);
}

void TDataTable::CheckWriteSignAtOpen() {
  // A table this program marked after its own failed write opens for reading (see RefuseIfCutOff).
  if (!DataFile->StoredWriteSign() || WriteSignSet || NeedsRepair()) return;
  // The read lock waits for a flush under way in another program; its end clears the sign, and
  // the change detection under the lock refuses the open when it still reads it.
  const bool lockTaken = !ReadLocked && !Exclusive && !ReadOnlyAttribute;
  if (lockTaken) {
    ReadLockTable();
  } else if (!Exclusive && !ReadOnlyAttribute) {
    PerformChangeDetection();
  } else {
    // Held by this open alone: the header read at the open is the one on disk.
  }
  const bool left = DataFile->StoredWriteSign();
  if (lockTaken) ReadUnlockTable();
  if (left) RaiseTableError(QORVEX_NEEDREPAIR);
}
