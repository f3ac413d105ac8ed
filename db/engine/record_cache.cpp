// The record cache of TDataFile: every record the engine reads or writes passes through it.
#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"

using namespace kestrova;

namespace {

// The records at the head of the recency list that a lookup tries before searching.
constexpr int32_t RecentLookups = 4;
// When nothing can be evicted, the cache grows by this many records instead of failing.
constexpr int32_t CapacityGrowth = 64;

}  // namespace

bool TDataFile::GetRecord(TDataCursor* cursor, int32_t recordNumber, bool readAhead, bool cursorReadAhead,
                          int32_t direction, TRecord*& record) {
  record = nullptr;
  if (recordNumber < 1) RaiseDataError(QORVEX_FILECORRUPT);
  if (recordNumber == Header.NextNewRecord) {
    if (Header.NextNewRecord > MaxPhysicalRecords ||
        RecordPosition(Header.NextNewRecord + 1) > MaxDataFileEnd) {
      RaiseDataError(QORVEX_TABLEFULL);
    }
    // Appends go to the end of the sorted list: a cached record at or past the new number would
    // break its order.
    if (!FRecords.empty() && FRecords.back()->RecordNumber >= recordNumber)
      RaiseDataError(QORVEX_FILECORRUPT);
    int32_t index = static_cast<int32_t>(FRecords.size());
    // Taking the buffer may evict a record before the end and so move the place of the new one.
    std::unique_ptr<TRecord> buffer = GetNewRecordBuffer(recordNumber, index);
    TRecord* appended = AddRecordBuffer(std::move(buffer), index);
    appended->IncUseCount();
    ++FCacheHits;
    ++Header.NextNewRecord;
    Header.HeaderModified = 1;
    record = appended;
    return true;
  }

  TRecord* found = FindFirstRecordBuffer(recordNumber);
  if (found == nullptr) {
    int32_t index = 0;
    if (FindRecordBuffer(recordNumber, index)) found = FRecords[static_cast<std::size_t>(index)].get();
  }
  if (found != nullptr) {
    MoveToFirstRecordBuffer(found);
    ++FCacheHits;
    found->IncUseCount();
    record = found;
    return true;
  }

  if (cursor != nullptr && !Session().StrictChangeDetection && cursor->ReadLockTable()) return false;
  // With the read lock the header is current: a number past the records names no record.
  if (recordNumber >= Header.NextNewRecord) RaiseDataError(QORVEX_FILECORRUPT);
  const bool forward = direction == 1;
  int32_t count = 1;
  if (readAhead) {
    count = cursorReadAhead && cursor != nullptr
                ? cursor->GetNumReadAheadRecords(ReadAheadRecords, direction)
                : std::min(ReadAheadRecords, Header.NextNewRecord - recordNumber);
  }
  // Never past either end of the table, whatever the count asked.
  const int32_t room = forward ? Header.NextNewRecord - recordNumber : recordNumber;
  count = std::clamp(count, 1, std::max(1, std::min(ReadAheadRecords, room)));
  TRecord* read = ReadRecordBuffers(recordNumber, count, direction);
  if (read == nullptr) RaiseDataError(QORVEX_FILECORRUPT);
  read->IncUseCount();
  record = read;
  return true;
}

void TDataFile::PutRecord(TRecord* record) {
  if (record == nullptr) return;
  record->DecUseCount();
  if (record->UseCount != 0 || FDetached.empty()) return;
  auto detached =
      std::find_if(FDetached.begin(), FDetached.end(),
                   [record](const std::unique_ptr<TRecord>& held) { return held.get() == record; });
  if (detached == FDetached.end()) return;
  std::unique_ptr<TRecord> owned = std::move(*detached);
  FDetached.erase(detached);
  FRecordStack.ReturnRecordInstance(owned);
}

bool TDataFile::FlushRecordBuffers() {
  std::vector<TRecord*> dirty;
  const int64_t windowEnd = FReadWindowPosition + FReadWindowLength;
  for (const std::unique_ptr<TRecord>& cached : FRecords) {
    if (!cached->Modified || cached->UseCount != 0) continue;
    const int64_t position = RecordPosition(cached->RecordNumber);
    if (FReadWindowLength > 0 && position >= FReadWindowPosition && position < windowEnd) continue;
    dirty.push_back(cached.get());
  }
  if (dirty.empty()) return false;
  const int32_t recordSize = Header.RecordSize;
  std::size_t first = 0;
  while (first < dirty.size()) {
    std::size_t last = first + 1;
    while (last < dirty.size() && dirty[last]->RecordNumber == dirty[last - 1]->RecordNumber + 1 &&
           static_cast<int64_t>(last - first + 1) * recordSize <= INT32_MAX) {
      ++last;
    }
    const int32_t length = static_cast<int32_t>(last - first) * recordSize;
    ResizeBuffer(length, IOBufferStep, FWriteBuffer, FWriteBufferSize);
    for (std::size_t i = first; i < last; ++i) dirty[i]->Write(FWriteBuffer.get() + (i - first) * recordSize);
    try {
      THandlerLock lock(*this);
      const int64_t position = RecordPosition(dirty[first]->RecordNumber);
      if (Seek(position, 0) != position) RaiseDataError(QORVEX_WRITEERR);
      Write(FWriteBuffer.get(), length);
    } catch (...) {
      // Changes that did not reach the file stay changes: the records must not be evicted as
      // if they had been written.
      for (std::size_t i = first; i < dirty.size(); ++i) dirty[i]->Modified = true;
      throw;
    }
    Table->HeadersWritten = true;
    ++FPhysicalWrites;
    first = last;
  }
  return true;
}

void TDataFile::FreeRecordBuffers() {
  for (std::unique_ptr<TRecord>& cached : FRecords) {
    cached->Prev = nullptr;
    cached->Next = nullptr;
    if (cached->UseCount > 0) {
      FDetached.push_back(std::move(cached));
    } else {
      FRecordStack.ReturnRecordInstance(cached);
    }
  }
  FRecords.clear();
  FMostRecent = nullptr;
  FLeastRecent = nullptr;
}

void TDataFile::AdjustRecordBuffers() {
  const int32_t target = ConfiguredCapacity();
  while (static_cast<int32_t>(FRecords.size()) > target && DeleteLastRecordBuffer()) {
  }
  FCapacity = std::max(static_cast<int32_t>(FRecords.size()), target);
}

std::unique_ptr<TRecord> TDataFile::GetNewRecordInstance() {
  return FRecordStack.GetNewRecordInstance();
}

void TDataFile::ReturnRecordInstance(std::unique_ptr<TRecord>& record) {
  FRecordStack.ReturnRecordInstance(record);
}

// ---------------------------------------------------------------------------------------------
// The cache's steps.

int32_t TDataFile::CompareRecordNumbers(const TRecord& record, int32_t recordNumber) {
  return record.RecordNumber < recordNumber ? -1 : (record.RecordNumber > recordNumber ? 1 : 0);
}

int32_t TDataFile::CompareRecordBuffers(const TRecord& a, const TRecord& b) {
  return CompareRecordNumbers(a, b.RecordNumber);
}

TRecord* TDataFile::FindFirstRecordBuffer(int32_t recordNumber) const {
  TRecord* record = FMostRecent;
  for (int32_t i = 0; i < RecentLookups && record != nullptr; ++i, record = record->Next) {
    if (record->RecordNumber == recordNumber) return record;
  }
  return nullptr;
}

bool TDataFile::FindRecordBuffer(int32_t recordNumber, int32_t& index) const {
  auto place = std::lower_bound(FRecords.begin(), FRecords.end(), recordNumber,
                                [](const std::unique_ptr<TRecord>& record, int32_t number) {
                                  return CompareRecordNumbers(*record, number) < 0;
                                });
  index = static_cast<int32_t>(place - FRecords.begin());
  return place != FRecords.end() && (*place)->RecordNumber == recordNumber;
}

std::unique_ptr<TRecord> TDataFile::CreateNewRecordBuffer(int32_t recordNumber) {
  std::unique_ptr<TRecord> record = FRecordStack.GetNewRecordInstance();
  record->SetRecordNumber(recordNumber);
  return record;
}

void TDataFile::InsertAsFirstRecordBuffer(TRecord* record) {
  record->Prev = nullptr;
  record->Next = FMostRecent;
  if (FMostRecent != nullptr) FMostRecent->Prev = record;
  FMostRecent = record;
  if (FLeastRecent == nullptr) FLeastRecent = record;
}

void TDataFile::MoveToFirstRecordBuffer(TRecord* record) {
  if (record == FMostRecent) return;
  DeleteRecordBuffer(record);
  InsertAsFirstRecordBuffer(record);
}

void TDataFile::DeleteRecordBuffer(TRecord* record) {
  if (record->Prev != nullptr) {
    record->Prev->Next = record->Next;
  } else if (FMostRecent == record) {
    FMostRecent = record->Next;
  }
  if (record->Next != nullptr) {
    record->Next->Prev = record->Prev;
  } else if (FLeastRecent == record) {
    FLeastRecent = record->Prev;
  }
  record->Prev = nullptr;
  record->Next = nullptr;
}

TRecord* TDataFile::FindRecordBufferToDelete() const {
  for (TRecord* record = FLeastRecent; record != nullptr; record = record->Prev) {
    if (!record->Modified && record->UseCount == 0) return record;
  }
  return nullptr;
}

std::unique_ptr<TRecord> TDataFile::TakeRecordBuffer(TRecord* record, int32_t& index) {
  int32_t place = 0;
  if (!FindRecordBuffer(record->RecordNumber, place) ||
      FRecords[static_cast<std::size_t>(place)].get() != record) {
    RaiseDataError(QORVEX_FILECORRUPT);
  }
  if (place < index) --index;
  DeleteRecordBuffer(record);
  std::unique_ptr<TRecord> owned = std::move(FRecords[static_cast<std::size_t>(place)]);
  FRecords.erase(FRecords.begin() + place);
  return owned;
}

std::unique_ptr<TRecord> TDataFile::GetNewRecordBuffer(int32_t recordNumber, int32_t& index) {
  if (static_cast<int32_t>(FRecords.size()) >= FCapacity) return ClearLastRecordBuffer(recordNumber, index);
  return CreateNewRecordBuffer(recordNumber);
}

std::unique_ptr<TRecord> TDataFile::ClearLastRecordBuffer(int32_t recordNumber, int32_t& index) {
  TRecord* victim = FindRecordBufferToDelete();
  // Inside a transaction the changes must stay in the cache until it ends.
  if (victim == nullptr && !Table->TransactionLocked) {
    FlushRecordBuffers();
    victim = FindRecordBufferToDelete();
  }
  if (victim == nullptr) {
    FCapacity += CapacityGrowth;
    return CreateNewRecordBuffer(recordNumber);
  }
  std::unique_ptr<TRecord> record = TakeRecordBuffer(victim, index);
  record->SetRecordNumber(recordNumber);
  record->Initialize(false);
  return record;
}

TRecord* TDataFile::AddRecordBuffer(std::unique_ptr<TRecord> record, int32_t index) {
  TRecord* added = record.get();
  FRecords.insert(FRecords.begin() + index, std::move(record));
  InsertAsFirstRecordBuffer(added);
  return added;
}

bool TDataFile::DeleteLastRecordBuffer() {
  TRecord* victim = FindRecordBufferToDelete();
  if (victim == nullptr) {
    FlushRecordBuffers();
    victim = FindRecordBufferToDelete();
  }
  if (victim == nullptr) return false;
  int32_t index = 0;
  std::unique_ptr<TRecord> record = TakeRecordBuffer(victim, index);
  FRecordStack.ReturnRecordInstance(record);
  return true;
}

TRecord* TDataFile::ReadRecordBuffers(int32_t recordNumber, int32_t count, int32_t direction) {
  ++FReadRequests;
  const int32_t recordSize = Header.RecordSize;
  const bool forward = direction == 1;
  const int32_t first = forward ? recordNumber : recordNumber - count + 1;
  const int32_t length = count * recordSize;
  const int64_t position = RecordPosition(first);
  struct TReadWindow {
    TDataFile& File;
    ~TReadWindow() {
      File.FReadWindowPosition = 0;
      File.FReadWindowLength = 0;
    }
  } window{*this};
  FReadWindowPosition = position;
  FReadWindowLength = length;
  ResizeBuffer(length, IOBufferStep, FReadBuffer, FReadBufferSize);
  // Records appended and written by this table only may lie beyond the end of the file as long
  // as the table alone writes it: a short read then counts the whole records it brought.
  const bool allowShort = (Table->Exclusive || Table->TransactionLocked) && Table->HeadersWritten;
  int32_t done = 0;
  {
    THandlerLock lock(*this);
    if (Seek(position, 0) != position) RaiseDataError(QORVEX_READERR);
    done = Read(FReadBuffer.get(), length, allowShort);
  }
  ++FPhysicalReads;
  const int32_t whole = done / recordSize;
  TRecord* result = nullptr;
  // From the far end of the run towards the record asked for, so that it is merged last and no
  // eviction of this run can take it.
  for (int32_t step = 0; step < whole; ++step) {
    const int32_t i = forward ? whole - 1 - step : step;
    const int32_t number = first + i;
    uint8_t* bytes = FReadBuffer.get() + static_cast<std::size_t>(i) * recordSize;
    int32_t index = 0;
    TRecord* merged;
    if (FindRecordBuffer(number, index)) {
      merged = FRecords[static_cast<std::size_t>(index)].get();
      // A changed record or one a caller holds keeps what it has.
      if (!merged->Modified && merged->UseCount == 0) merged->Read(bytes);
    } else {
      std::unique_ptr<TRecord> fresh = GetNewRecordBuffer(number, index);
      fresh->Read(bytes);
      merged = AddRecordBuffer(std::move(fresh), index);
    }
    if (number == recordNumber) result = merged;
  }
  return result;
}
