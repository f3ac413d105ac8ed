// The record cache of TDataFile: every record the engine reads or writes passes through it.
#include <algorithm>
#include <cstddef>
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

// The records at the head of the recency list that a lookup tries before searching: the one
// record a cursor reads again; a scan meets a new record every time, which the hash finds.
constexpr int32_t RecentLookups = 1;
// When nothing can be evicted, the cache grows by this many records instead of failing.
constexpr int32_t CapacityGrowth = 64;

// The most bytes of consecutive records one write of a flush takes.
constexpr int64_t MaxWriteRun = 1024 * 1024;

constexpr int32_t CacheLineBytes = 64;

// A walk in number order meets each cached record in memory far from the last one, and its
// copy then waits for the memory every row. The record two ahead is asked for now, through the
// link of the one after this, which the previous step asked for: its bytes arrive while this
// row and the next are worked on. Only a hint: reads nothing of the record it names.
void PrefetchAhead(const TRecord& found, int32_t recordSize) {
  const TRecord* next = found.HigherNumbered;
  if (next == nullptr || next->HigherNumbered == nullptr) return;
  const auto* ahead = reinterpret_cast<const char*>(next->HigherNumbered);
  // The record and the buffer that follows it in its block.
  const int32_t bytes = static_cast<int32_t>(sizeof(TRecord) + alignof(std::max_align_t)) + recordSize;
  for (int32_t at = 0; at < bytes; at += CacheLineBytes) __builtin_prefetch(ahead + at);
}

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
    // A cached record at or past the new number means the cache no longer matches the file.
    if (FRecords.Highest() >= recordNumber) RaiseDataError(QORVEX_FILECORRUPT);
    std::unique_ptr<TRecord> buffer = GetNewRecordBuffer(recordNumber);
    TRecord* appended = AddRecordBuffer(std::move(buffer));
    appended->IncUseCount();
    ++FCacheHits;
    ++Header.NextNewRecord;
    Header.HeaderModified = 1;
    record = appended;
    return true;
  }

  TRecord* found = FindFirstRecordBuffer(recordNumber);
  if (found == nullptr) found = FindRecordBuffer(recordNumber);
  if (found != nullptr) {
    PrefetchAhead(*found, Header.RecordSize);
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

void TDataFile::CacheRecords(TDataCursor* cursor, std::span<const int32_t> numbers) {
  const auto missing = [this](int32_t number) {
    return number >= 1 && number < Header.NextNewRecord && FindRecordBuffer(number) == nullptr;
  };
  bool locked = false;
  int32_t room = FCapacity / 2;
  std::size_t next = 0;
  while (next < numbers.size() && room > 0) {
    const int32_t first = numbers[next];
    if (!missing(first)) {
      ++next;
      continue;
    }
    if (!locked) {
      // The numbers came from the state before the lock: a changed table makes them stale.
      if (cursor != nullptr && !Session().StrictChangeDetection && cursor->ReadLockTable()) return;
      locked = true;
      if (!missing(first)) continue;
    }
    int32_t count = 1;
    while (count < std::min(ReadAheadRecords, room) && next + count < numbers.size() &&
           numbers[next + count] == first + count && missing(first + count)) {
      ++count;
    }
    // The run's block first; when that came up short the run alone, as without it.
    const int32_t block = ReadBlockAround(first, count, room);
    if (block == 0 || missing(first + count - 1)) {
      if (ReadRecordBuffers(first, count, 1) == nullptr) return;
    }
    next += static_cast<std::size_t>(count);
    room -= std::max(block, count);
  }
}

int32_t TDataFile::ReadBlockAround(int32_t first, int32_t count, int32_t room) {
  // A filter's records lie scattered over the file, one or a few to a block: reading each
  // record's whole block costs about what reading the record alone costs, and the next
  // statements over the same table find their records cached. Only while the cache has a free
  // place for every record of the block, so that it evicts nothing, not even records read
  // earlier in the same call.
  const int32_t start = first - (first - 1) % ReadAheadRecords;
  const int32_t end = std::min<int32_t>(start + ReadAheadRecords, Header.NextNewRecord);
  const int32_t length = end - start;
  if (length <= count || first + count > end || length > room || FRecords.Count() + length > FCapacity / 2) return 0;
  try {
    ReadRecordBuffers(start, length, 1, true);
  } catch (...) {
    // The neighbours are only a help: the run's own read reports what it meets.
    return 0;
  }
  return length;
}

void TDataFile::PutRecord(TRecord* record) {
  if (record == nullptr) return;
  record->DecUseCount();
  FRecords.Release(record, [this](std::unique_ptr<TRecord>& owned) { FRecordStack.ReturnRecordInstance(owned); });
}

bool TDataFile::FlushRecordBuffers() {
  // The records written may be evicted again.
  const auto returning = FRecords.ReturnUnchangedOnExit();
  bool passedOver = false;
  const std::vector<TRecord*> dirty =
      FRecords.Dirty([this](int32_t number) { return RecordPosition(number); }, FReadWindowPosition,
                     FReadWindowLength, &passedOver);
  if (dirty.empty()) {
    if (!passedOver) ++FCompleteFlushes;
    return false;
  }
  const int32_t recordSize = Header.RecordSize;
  std::size_t first = 0;
  while (first < dirty.size()) {
    std::size_t last = first + 1;
    // A run of consecutive records goes out in pieces of at most MaxWriteRun bytes: the write
    // buffer then stays small and warm however many records a commit writes.
    while (last < dirty.size() && dirty[last]->RecordNumber == dirty[last - 1]->RecordNumber + 1 &&
           static_cast<int64_t>(last - first + 1) * recordSize <= MaxWriteRun) {
      ++last;
    }
    const int32_t length = static_cast<int32_t>(last - first) * recordSize;
    ResizeBuffer(length, IOBufferStep, FWriteBuffer, FWriteBufferSize);
    for (std::size_t i = first; i < last; ++i) dirty[i]->Write(FWriteBuffer.get() + (i - first) * recordSize);
    bool rewritten = false;
    bool touched = false;
    try {
      THandlerLock lock(*this);
      // A run cut short is written whole once more: a record part old and part new is neither.
      WriteWhole(RecordPosition(dirty[first]->RecordNumber), FWriteBuffer.get(), length, rewritten, touched);
    } catch (...) {
      // Counted: the records are on disk (see TDataTable::FlushBuffers).
      if (rewritten) ++FPhysicalWrites;
      if (touched) NoteRecordsStored(dirty[first]->RecordNumber);
      // Changes that did not reach the file stay changes: the records must not be evicted as
      // if they had been written.
      for (std::size_t i = first; i < dirty.size(); ++i) dirty[i]->Modified = true;
      throw;
    }
    Table->HeadersWritten = true;
    ++FPhysicalWrites;
    NoteRecordsStored(dirty[first]->RecordNumber);
    first = last;
  }
  if (!passedOver) ++FCompleteFlushes;
  return true;
}

void TDataFile::FreeRecordBuffers() {
  FRecords.Clear([this](std::unique_ptr<TRecord>& owned) { FRecordStack.ReturnRecordInstance(owned); });
}

void TDataFile::FreeAllRecords() {
  const kestrova::TRecordArena& arena = *FRecordArena;
  const auto held = static_cast<std::size_t>(FRecords.Count()) + FRecords.DetachedCount() + FRecordStack.Count();
  if (arena.InUseFromHeap() == 0 && arena.InUse() == held) {
    // No caller holds a record made here: the records' memory goes back a chunk at a time,
    // without a visit to each record in the cache's hashed order.
    FRecords.LetGoOfAll();
    FRecordStack.LetGoOfAll();
    FRecordArena->ReleaseAll([](void* record) { static_cast<TRecord*>(record)->~TRecord(); });
    return;
  }
  FreeRecordBuffers();
  // Nobody may hold a record of a closed file.
  FRecords.ForgetDetached();
}

void TDataFile::AdjustRecordBuffers() {
  const int32_t target = ConfiguredCapacity();
  while (FRecords.Count() > target && DeleteLastRecordBuffer()) {
  }
  FCapacity = std::max(FRecords.Count(), target);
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
  return FRecords.FindRecent(recordNumber, RecentLookups);
}

TRecord* TDataFile::FindRecordBuffer(int32_t recordNumber) const {
  return FRecords.Find(recordNumber);
}

std::unique_ptr<TRecord> TDataFile::CreateNewRecordBuffer(int32_t recordNumber) {
  std::unique_ptr<TRecord> record = FRecordStack.GetNewRecordInstance();
  record->SetRecordNumber(recordNumber);
  return record;
}

void TDataFile::InsertAsFirstRecordBuffer(TRecord* record) {
  FRecords.InsertAsFirst(record);
}

void TDataFile::MoveToFirstRecordBuffer(TRecord* record) {
  FRecords.MoveToFirst(record);
}

void TDataFile::DeleteRecordBuffer(TRecord* record) {
  FRecords.Unlink(record);
}

TRecord* TDataFile::FindRecordBufferToDelete() const {
  return FRecords.FindToDelete();
}

std::unique_ptr<TRecord> TDataFile::TakeRecordBuffer(TRecord* record) {
  std::unique_ptr<TRecord> owned = FRecords.Take(record);
  if (!owned) RaiseDataError(QORVEX_FILECORRUPT);
  return owned;
}

std::unique_ptr<TRecord> TDataFile::GetNewRecordBuffer(int32_t recordNumber) {
  if (FRecords.Count() >= FCapacity) return ClearLastRecordBuffer(recordNumber);
  return CreateNewRecordBuffer(recordNumber);
}

std::unique_ptr<TRecord> TDataFile::ClearLastRecordBuffer(int32_t recordNumber) {
  TRecord* victim = FindRecordBufferToDelete();
  // Inside a transaction the changes must stay in the cache until it ends.
  if (victim == nullptr && !Table->TransactionLocked) {
    // The records may name new BLOB chains: those go first, as in every flush.
    Table->WriteNewBlobBlocks();
    FlushRecordBuffers();
    victim = FindRecordBufferToDelete();
  }
  if (victim == nullptr) {
    FCapacity += CapacityGrowth;
    return CreateNewRecordBuffer(recordNumber);
  }
  std::unique_ptr<TRecord> record = TakeRecordBuffer(victim);
  record->SetRecordNumber(recordNumber);
  record->Initialize(false);
  return record;
}

TRecord* TDataFile::AddRecordBuffer(std::unique_ptr<TRecord> record) {
  return FRecords.Add(std::move(record));
}

bool TDataFile::DeleteLastRecordBuffer() {
  TRecord* victim = FindRecordBufferToDelete();
  if (victim == nullptr) {
    Table->WriteNewBlobBlocks();
    FlushRecordBuffers();
    victim = FindRecordBufferToDelete();
  }
  if (victim == nullptr) return false;
  std::unique_ptr<TRecord> record = TakeRecordBuffer(victim);
  FRecordStack.ReturnRecordInstance(record);
  return true;
}

TRecord* TDataFile::ReadRecordBuffers(int32_t recordNumber, int32_t count, int32_t direction, bool mayComeUpShort) {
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
  const bool allowShort = mayComeUpShort || ((Table->Exclusive || Table->TransactionLocked) && Table->HeadersWritten);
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
    TRecord* merged = FindRecordBuffer(number);
    if (merged != nullptr) {
      // A changed record or one a caller holds keeps what it has.
      if (!merged->Modified && merged->UseCount == 0) merged->Read(bytes);
    } else {
      std::unique_ptr<TRecord> fresh = GetNewRecordBuffer(number);
      fresh->Read(bytes);
      merged = AddRecordBuffer(std::move(fresh));
    }
    if (number == recordNumber) result = merged;
  }
  return result;
}

void TDataFile::VisitCached(TRecord& record, TRecordVisit visit, void* context) {
  // Held while visited, so that nothing the visit does evicts it.
  record.IncUseCount();
  struct TPut {
    TDataFile& File;
    TRecord& Record;
    ~TPut() { File.PutRecord(&Record); }
  } put{*this, record};
  const int32_t number = record.RecordNumber;
  // A visit that emptied the cache leaves the record to its last user.
  if (visit(context, number, record.GetRecordBufferPtr()) && FindRecordBuffer(number) == &record) {
    MoveToFirstRecordBuffer(&record);
  }
}

int32_t TDataFile::VisitRecords(TDataCursor* cursor, int32_t recordNumber, TRecordVisit visit, void* context) {
  if (recordNumber < 1) RaiseDataError(QORVEX_FILECORRUPT);
  if (TRecord* cached = FindRecordBuffer(recordNumber); cached != nullptr) {
    ++FCacheHits;
    VisitCached(*cached, visit, context);
    return 1;
  }
  if (cursor != nullptr && !Session().StrictChangeDetection && cursor->ReadLockTable()) return 0;
  if (recordNumber >= Header.NextNewRecord) RaiseDataError(QORVEX_FILECORRUPT);
  const int32_t recordSize = Header.RecordSize;
  const int32_t count = std::clamp(ReadAheadRecords, 1, Header.NextNewRecord - recordNumber);
  // An uncached record is prepared in a cache record before it is visited; one that is not kept
  // serves the next, so that a run nobody keeps evicts nothing.
  std::unique_ptr<TRecord> spare;
  // The run's own buffer: a visit may read other records of the table through the cache.
  const std::size_t runBytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(recordSize);
  const std::unique_ptr<uint8_t[]> run(new uint8_t[runBytes]);
  const int64_t position = RecordPosition(recordNumber);
  const bool allowShort = (Table->Exclusive || Table->TransactionLocked) && Table->HeadersWritten;
  int32_t done = 0;
  {
    THandlerLock lock(*this);
    if (Seek(position, 0) != position) RaiseDataError(QORVEX_READERR);
    done = Read(run.get(), static_cast<int32_t>(runBytes), allowShort);
  }
  ++FReadRequests;
  ++FPhysicalReads;
  const int32_t whole = done / recordSize;
  if (whole < 1) RaiseDataError(QORVEX_FILECORRUPT);
  const int64_t writes = FPhysicalWrites;
  int32_t shown = 0;
  // A write since the read may have put a changed record there and let it leave the cache: the
  // bytes read are then no longer the record's, and the run ends.
  for (; shown < whole && (shown == 0 || FPhysicalWrites == writes); ++shown) {
    const int32_t number = recordNumber + shown;
    uint8_t* bytes = run.get() + static_cast<std::size_t>(shown) * recordSize;
    if (TRecord* cached = FindRecordBuffer(number); cached != nullptr) {
      VisitCached(*cached, visit, context);
      continue;
    }
    // Making room may write changed records: none of them is this one, which is not cached, and
    // the run ends after it.
    if (!spare) spare = GetNewRecordBuffer(number);
    spare->SetRecordNumber(number);
    spare->Read(bytes);
    if (!visit(context, number, spare->GetRecordBufferPtr())) continue;
    // The visit may have read this record into the cache itself (a filter whose sub-select reads
    // the same table through another cursor): a second entry of one number would leave the
    // neighbour links of the entries around it pointing at entries reused for other records.
    if (TRecord* cached = FindRecordBuffer(number); cached != nullptr) {
      MoveToFirstRecordBuffer(cached);
      continue;
    }
    AddRecordBuffer(std::move(spare));
  }
  if (spare) FRecordStack.ReturnRecordInstance(spare);
  return shown;
}
