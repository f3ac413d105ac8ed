// The table's copy of its live records: what a cursor found walking the index of all slots,
// valid while the table's stamps, counts, free chain head and generation are the ones it was
// kept with. Every write of this process moves a stamp, so a change the copy did not follow
// never leaves it looking current; headers read again or reset move the generation.

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"

TDataTable::TLiveRecordsState TDataTable::GetLiveRecordsState() const {
  TLiveRecordsState state;
  state.Generation = LiveRecordsGeneration;
  if (!DataFile->IsOpen || !IndexFile->IsOpen) return state;
  state.DataStamp = DataFile->GetLastUpdateStamp();
  state.IndexStamp = IndexFile->GetLastUpdateStamp();
  state.ActualRecords = GetActualRecordCount();
  state.PhysicalRecords = DataFile->GetPhysicalRecordsUsed();
  state.NextFreeRecord = GetNextFreeRecordNumber();
  return state;
}

bool TDataTable::CopyKnownLiveRecords(TRecordsBitmap& bitmap) const {
  if (!KnownLiveRecords || !DataFile->IsOpen || !IndexFile->IsOpen) return false;
  if (KnownLiveState != GetLiveRecordsState() || KnownLiveRecords->NumOfBits() != bitmap.NumOfBits()) return false;
  bitmap.Assign(*KnownLiveRecords);
  return true;
}

void TDataTable::KeepLiveRecords(const TRecordsBitmap& bitmap) {
  if (!DataFile->IsOpen || !IndexFile->IsOpen) return;
  if (!KnownLiveRecords) KnownLiveRecords = std::make_unique<TRecordsBitmap>();
  KnownLiveRecords->Assign(bitmap);
  KnownLiveState = GetLiveRecordsState();
}

void TDataTable::FollowLiveRecordChange(const TLiveRecordsState& before, int32_t recordNumber, bool live) {
  if (!KnownLiveRecords) return;
  if (KnownLiveState != before || recordNumber < 1) {
    KnownLiveRecords.reset();
    return;
  }
  const int32_t used = DataFile->GetPhysicalRecordsUsed();
  if (recordNumber > used) {
    KnownLiveRecords.reset();
    return;
  }
  if (KnownLiveRecords->NumOfBits() != used) KnownLiveRecords->SetNumOfBits(used);
  if (live) {
    KnownLiveRecords->SetBit(recordNumber);
  } else {
    KnownLiveRecords->ClearBit(recordNumber);
  }
  KnownLiveState = GetLiveRecordsState();
}
