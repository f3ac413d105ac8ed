// TDataCursor: initialising, checking, appending, changing, cancelling and deleting records.
// Each change checks every key before it touches anything, and a change that fails part-way
// undoes the steps it has taken, so indexes, deleted-record chain, record count, record and
// BLOBs stay as they were.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "db/engine/blob_buffer.h"
#include "db/engine/blob_file.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/qorvexen.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/value_texts.h"
#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"
#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

namespace {

using TKey = std::array<uint8_t, kestrova::MaxKeySize>;

// A field's value as GetPhysicalField gives it: at most 251 bytes, zeroes after the value.
using TValueBuffer = std::array<uint8_t, 251>;

constexpr double MillisecondsPerDay = 86400000.0;

// The steps an edit has taken, undone in reverse order when a later step fails. An undo step
// that fails itself is passed over: the remaining ones still run, and the edit's own error is
// the one reported.
class TEditUndo {
 public:
  void Add(std::function<void()> step) { FSteps.push_back(std::move(step)); }
  void Run() noexcept {
    for (auto it = FSteps.rbegin(); it != FSteps.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
      }
    }
    FSteps.clear();
  }
  void Clear() { FSteps.clear(); }

 private:
  std::vector<std::function<void()>> FSteps;
};

template <typename T>
T ValueAs(const uint8_t* value) {
  T result;
  std::memcpy(&result, value, sizeof(result));
  return result;
}

template <typename T>
void StoreValue(TValueBuffer& buffer, T value) {
  std::memcpy(buffer.data(), &value, sizeof(value));
}

template <typename T>
bool WithinLimit(T value, T limit, TFieldExpressionType kind) {
  return kind == feMinimum ? !(value < limit) : !(limit < value);
}

bool IsCurrent(const std::string& text, const char* word) {
  return AnsiUpperCase(text) == word;
}

int32_t DayNumberOf(TDateTime dateTime) {
  return static_cast<int32_t>(static_cast<int64_t>(dateTime) + DateDelta);
}

int32_t MillisecondsOfDay(TDateTime dateTime) {
  const double fraction = dateTime - static_cast<double>(static_cast<int64_t>(dateTime));
  return static_cast<int32_t>(fraction * MillisecondsPerDay + 0.5);
}

double TimeStampOf(TDateTime dateTime) {
  return (static_cast<double>(DayNumberOf(dateTime)) * MillisecondsPerDay) + MillisecondsOfDay(dateTime);
}

// The default text of a field as the value PutPhysicalField stores.
void DefaultValueOf(const TFieldDefinition& field, const std::string& text, TValueBuffer& value) {
  switch (field.DataType) {
    case dtString:
      std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
      break;
    case dtDate:
      StoreValue(value, DayNumberOf(IsCurrent(text, "CURRENT_DATE") ? Date() : StrToAnsiDate(text)));
      break;
    case dtTime:
      StoreValue(value, MillisecondsOfDay(IsCurrent(text, "CURRENT_TIME") ? Time() : StrToAnsiTime(text)));
      break;
    case dtTimeStamp: {
      double stamp;
      if (IsCurrent(text, "CURRENT_TIMESTAMP")) {
        stamp = TimeStampOf(Now());
      } else if (IsCurrent(text, "CURRENT_DATE")) {
        stamp = TimeStampOf(Date());
      } else if (IsCurrent(text, "CURRENT_TIME")) {
        // The time of day on day 0 of the date-time scale.
        stamp = static_cast<double>(MillisecondsOfDay(Time()));
      } else {
        stamp = TimeStampOf(StrToAnsiDateTime(text));
      }
      StoreValue(value, stamp);
      break;
    }
    case dtBoolean:
      StoreValue(value, static_cast<uint16_t>(StrToAnsiBoolean(text) ? 1 : 0));
      break;
    case dtSmallInt:
      StoreValue(value, static_cast<int16_t>(StrToInt(text)));
      break;
    case dtInteger:
      StoreValue(value, StrToInt(text));
      break;
    case dtWord:
      StoreValue(value, static_cast<uint16_t>(StrToInt(text)));
      break;
    case dtLargeInt:
      StoreValue(value, StrToInt64(text));
      break;
    case dtFloat:
      StoreValue(value, StrToAnsiFloat(text));
      break;
    case dtBCD:
      StoreValue(value, CurrToTBCD(StrToAnsiCurr(text), field.PhysicalDecimals));
      break;
    default:
      break;
  }
}

// The index slots a change keeps keys in: the primary index when the table has one, then the
// secondary indexes; a change may add the index of all slots. Held in place, without allocating.
class TKeySlots {
 public:
  explicit TKeySlots(TDataCursor& cursor) {
    if (!cursor.GetNoPrimaryIndex()) push_back(0);
    const uint8_t count = std::min<uint8_t>(cursor.GetIndexCount(), kestrova::MaxSecondaryIndexSlot);
    for (uint8_t slot = 1; slot <= count; ++slot) push_back(slot);
  }
  void push_back(uint8_t slot) { FSlots[FCount++] = slot; }
  const uint8_t* begin() const { return FSlots.data(); }
  const uint8_t* end() const { return FSlots.data() + FCount; }

 private:
  std::array<uint8_t, kestrova::IndexSlotCount> FSlots{};
  std::size_t FCount = 0;
};

// A copy of a record's bytes in a buffer that the edits of this thread hand on to each other, so
// an edit allocates nothing for its copies once the buffers have the size of the table's records.
class TRecordCopy {
 public:
  TRecordCopy() {
    std::vector<std::vector<uint8_t>>& pool = Pool();
    if (pool.empty()) return;
    FBytes = std::move(pool.back());
    pool.pop_back();
  }
  explicit TRecordCopy(const TRecord& record) : TRecordCopy() { Assign(record); }
  TRecordCopy(const TRecordCopy&) = delete;
  TRecordCopy& operator=(const TRecordCopy&) = delete;
  ~TRecordCopy() {
    std::vector<std::vector<uint8_t>>& pool = Pool();
    // The pool's own room is made once; a buffer it has no room for is simply freed.
    if (pool.size() < pool.capacity()) pool.push_back(std::move(FBytes));
  }

  void Assign(const TRecord& record) { Assign(record.GetRecordBufferPtr(), record.RecordBufferSize); }
  void Assign(const uint8_t* bytes, std::size_t size) { FBytes.assign(bytes, bytes + size); }
  const uint8_t* data() const { return FBytes.data(); }
  std::size_t size() const { return FBytes.size(); }

 private:
  static std::vector<std::vector<uint8_t>>& Pool() {
    thread_local std::vector<std::vector<uint8_t>> pool = [] {
      std::vector<std::vector<uint8_t>> buffers;
      buffers.reserve(8);
      return buffers;
    }();
    return pool;
  }

  std::vector<uint8_t> FBytes;
};

// While a record edit changes the index of all slots, the table's kept live records follow the
// edit instead of being forgotten; an edit that does not finish forgets them.
class TLiveRecordsFollow {
 public:
  explicit TLiveRecordsFollow(TDataTable& table) : FTable(table), FBefore(table.GetLiveRecordsState()) {
    FTable.FollowingLiveChange = true;
  }
  TLiveRecordsFollow(const TLiveRecordsFollow&) = delete;
  TLiveRecordsFollow& operator=(const TLiveRecordsFollow&) = delete;
  ~TLiveRecordsFollow() {
    FTable.FollowingLiveChange = false;
    if (!FDone) FTable.ForgetLiveRecords();
  }
  void Done(int32_t recordNumber, bool live) {
    FTable.FollowingLiveChange = false;
    FDone = true;
    FTable.FollowLiveRecordChange(FBefore, recordNumber, live);
  }

 private:
  TDataTable& FTable;
  TDataTable::TLiveRecordsState FBefore;
  bool FDone = false;
};

// The locks and the index position of one change. Finish gives them back on success; a change
// that fails leaves them to the destructor, which gives them back without raising, so the
// change's own error is the one reported. The record lock taken for the change is released and
// the cursor's edit lock of before (a pessimistic edit in progress) is kept.
class TEditScope {
 public:
  explicit TEditScope(TDataCursor& cursor)
      : FCursor(cursor), FIndexPosition(cursor.IndexPosition), FEditLock(cursor.EditLockRecord) {}
  TEditScope(const TEditScope&) = delete;
  TEditScope& operator=(const TEditScope&) = delete;
  ~TEditScope() {
    try {
      Finish();
    } catch (...) {
    }
  }

  void LockTable() {
    if (WritesWaitForCommit()) {
      // The transaction's lock on the data file keeps every other writer out, and the edit
      // reaches only this program's caches, which the commit writes under the full write lock:
      // the files' write locks would keep readers from nothing. Whether another cursor of this
      // program changed the table is still asked, as the write lock asks it; under the
      // transaction the read lock takes no lock of its own for that.
      FCursor.ReadLockTable();
      return;
    }
    FCursor.WriteLockTable();
    FTableLocked = true;
  }
  void LockRecord(int32_t recordNumber) {
    FCursor.UserWriteLockRecord(recordNumber);
    FLockedRecord = recordNumber;
  }
  void RestoreIndexPosition() {
    if (FCursor.IndexPosition != FIndexPosition) FCursor.InternalSetIndexPos(FIndexPosition);
  }
  // Whether the table is under this program's transaction lock, whose writes stay in the caches
  // until the commit (a cache never gives up a changed page, record or block then).
  bool WritesWaitForCommit() const {
    const TDataTable* table = FCursor.Table;
    return table != nullptr && !FCursor.Exclusive && !FCursor.ReadOnlyAttribute && !FCursor.GetIsRemote() &&
           table->TransactionLocked && table->GetTransactionInProgress() && !table->WriteLocked;
  }
  void Finish() {
    RestoreIndexPosition();
    if (FLockedRecord != 0) {
      const int32_t recordNumber = FLockedRecord;
      FLockedRecord = 0;
      FCursor.UserWriteUnlockRecord(recordNumber, false);
      FCursor.EditLockRecord = FEditLock;
    }
    if (FTableLocked) {
      FTableLocked = false;
      FCursor.WriteUnlockTable();
    }
  }

 private:
  TDataCursor& FCursor;
  uint8_t FIndexPosition;
  int32_t FEditLock;
  bool FTableLocked = false;
  int32_t FLockedRecord = 0;
};

template <typename TBytes>
void PutBytes(TRecord& record, const TBytes& bytes) {
  std::memcpy(record.GetRecordBufferPtr(), bytes.data(),
              std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(record.RecordBufferSize)));
}

// After the undo of a failed change: the restored state reaches the files (a write that failed
// half-way may have stored part of the change), the current record is as before and, when it
// had one, the cursor stands on it again. Nothing raises here.
template <typename TUndo, typename TBytes>
void RecoverFromFailedEdit(TDataCursor& cursor, TUndo& undo, bool changed, TRecord& current,
                           const TBytes& currentBytes, int32_t currentNumber) {
  undo.Run();
  try {
    current.RecordNumber = currentNumber;
    PutBytes(current, currentBytes);
    if (changed) {
      cursor.FlushBuffers(false, false, true, true, true);
      // The table was in step before the change (it takes none otherwise), and everything the
      // failed flush wrote of it is written back: a failure part-way through that flush leaves
      // nothing for a repair.
      cursor.Table->NoteBackInStep();
    }
  } catch (...) {
  }
}

// Whether a live or a deleted record holds the buffer's record ID. A deleted record keeps its
// ID in the index of all slots; taking it again would give that index two equal keys once the
// new record is deleted too. Leaves the cursor on that index.
bool RecordIDInUse(TDataCursor& cursor, uint8_t* buffer) {
  cursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
  TKey key{};
  const uint8_t status = TDataCursor::GetRecordStatus(buffer);
  bool used = false;
  for (uint8_t probe : {kestrova::RecordLive, kestrova::RecordDeleted}) {
    TDataCursor::PutRecordStatus(buffer, probe);
    cursor.GetDeletedKeyValues(buffer, key.data(), buffer);
    if (cursor.CheckForKeyViolation(key.data())) used = true;
  }
  TDataCursor::PutRecordStatus(buffer, status);
  return used;
}

// Whether a key of these fields holds the record ID, which is the auto-increment field's value.
bool KeyHoldsRecordID(std::span<const TFieldDefinition> fields) {
  return std::any_of(fields.begin(), fields.end(), kestrova::IsAutoIncField);
}

bool IsOptimistic(const TDataCursor& cursor) {
  const TDataSession* session = cursor.Directory != nullptr ? cursor.Directory->Session : nullptr;
  return session != nullptr && session->LockProtocol == TDataSession::OptimisticLocking;
}

// The full-text index's field list ends at its first 0.
bool HasTextIndex(const TDataCursor& cursor) {
  TIndexDefinition text;
  cursor.GetIndexDefinition(TDataCursor::TextIndexPosition, text);
  return text.KeyFields[0] != 0;
}

// The keys of slot 32 that a text-index change just made are taken back by the undo.
void UndoTextKeysLater(TDataCursor& cursor, TEditUndo& undo) {
  if (cursor.TextKeySteps.empty()) return;
  undo.Add([&cursor, steps = cursor.TextKeySteps] { cursor.UndoTextKeySteps(steps); });
}

// The full-text keys of a record being appended at recordNumber, which its buffer does not
// carry yet.
void AddRecordTextKeys(TDataCursor& cursor, const uint8_t* buffer, int32_t recordNumber, TEditUndo& undo) {
  if (!HasTextIndex(cursor)) return;
  std::vector<uint8_t> record(buffer, buffer + cursor.RecordBufferSize);
  TDataCursor::PutRecordNo(record.data(), recordNumber);
  cursor.AddTextIndexes(record.data());
  UndoTextKeysLater(cursor, undo);
}

// Whether the change of the record's words changed a key of slot 32.
bool ModifyRecordTextKeys(TDataCursor& cursor, const uint8_t* buffer, const uint8_t* old, TEditUndo& undo) {
  if (!HasTextIndex(cursor)) return false;
  const bool changed = cursor.ModifyTextIndexes(buffer, old);
  UndoTextKeysLater(cursor, undo);
  return changed;
}

void RemoveRecordTextKeys(TDataCursor& cursor, const uint8_t* record, TEditUndo& undo) {
  if (!HasTextIndex(cursor)) return;
  cursor.RemoveTextIndexes(record);
  UndoTextKeysLater(cursor, undo);
}

// The BLOB steps of a post on the record buffer about to be stored; whether BLOB data was
// written. The steps are undone by discarding the chains written. The buffers opened to be freed
// with the post stay open until the record is stored (the poster frees them then): a post that
// fails keeps their contents for the caller to post again.
bool PostBlobs(TDataCursor& cursor, uint8_t* record, bool physicalNumbering, TEditUndo& undo) {
  undo.Add([&cursor] { cursor.DiscardWrittenBlobs(); });
  // A changed BLOB that the record does not name (open for another record, or named no more)
  // is not this post's: written with it, it would take the record's signature and free the
  // chain its own record still names. It sits the post out, still changed.
  std::vector<TBlobBuffer*> others;
  for (auto& buffer : cursor.BlobBuffers) {
    if (!buffer->Modified || cursor.RecordNamesBlob(record, *buffer, physicalNumbering)) continue;
    buffer->Modified = false;
    others.push_back(buffer.get());
  }
  auto putBack = [&] {
    for (TBlobBuffer* buffer : others) buffer->Modified = true;
  };
  bool written = false;
  try {
    cursor.UpdateBlobSignatures(record, physicalNumbering);
    written = cursor.FlushBlobBuffers();
    cursor.UpdateBlobBlocks(record, physicalNumbering);
  } catch (...) {
    putBack();
    throw;
  }
  putBack();
  return written;
}

// The handles of the BLOBs open in a record buffer that is about to be appended. The append
// stores their block references in that buffer, so afterwards no record buffer names them: the
// append frees them once its record is stored, whether or not they were opened to be freed with
// the post; otherwise every appended row would keep one open until the cursor closes.
std::vector<int32_t> OpenBlobHandles(TDataCursor& cursor, const uint8_t* record) {
  std::vector<int32_t> handles;
  if (cursor.GetBlobFieldCount() == 0) return handles;
  for (int32_t position = 1; position <= cursor.LogicalFieldCount; ++position) {
    if (!cursor.ValidBlobHandle(position, record, false)) continue;
    const TFieldDefinition& field = cursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
    // The reference after the null byte is the negated handle of an open BLOB.
    handles.push_back(-kestrova::GetLittleEndian<int32_t>(record + field.Offset + kestrova::BlobReferenceOffset));
  }
  return handles;
}

void FreeBlobBuffers(TDataCursor& cursor, const std::vector<int32_t>& handles) {
  if (handles.empty()) return;
  std::erase_if(cursor.BlobBuffers, [&](const auto& buffer) {
    return std::find(handles.begin(), handles.end(), buffer->Handle) != handles.end();
  });
}

// Once the record naming the new chains is stored in the cache: the chains they replace are
// released, and the flush that follows frees them after it has written the record (a failure or
// crash before then leaves the record on disk with the chain it names). A post that fails
// afterwards takes the releases back: the record it restores names those chains again, and the
// discard step of PostBlobs releases the new chains instead. Whether a chain was released.
bool ReleaseReplacedChains(TDataCursor& cursor, TEditUndo& undo) {
  const auto replaced = [](const TBlobChainChange& change) {
    return change.OldFirstBlock != 0 && change.OldFirstBlock != change.NewFirstBlock;
  };
  // With nothing replaced (an append's new chains) there is nothing to take back: the changes
  // stay for the discard step until FinishBlobPost.
  if (std::none_of(cursor.BlobChainChanges.begin(), cursor.BlobChainChanges.end(), replaced)) return false;
  undo.Add([&cursor, changes = cursor.BlobChainChanges] { cursor.TakeBackReleasedBlobs(changes); });
  cursor.ReleaseReplacedBlobs();
  return true;
}

// Once the post's flush has written it: the post's chain changes are done, and the buffers
// opened to be freed with the post go.
void FinishBlobPost(TDataCursor& cursor) {
  if (cursor.GetBlobFieldCount() == 0) return;
  cursor.BlobChainChanges.clear();
  cursor.Table->BlobFile->ReleasesStand();
  cursor.FreeAllBlobs(false, false);
}

// One step of taking an append or delete back; a step that fails itself is passed over, so that
// the remaining ones still run.
template <typename TStep>
void Step(TStep step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// What an append has changed so far, taken back in reverse order when a later step fails: the
// text and BLOB steps first, then the live-record count, the record ID, the key in the index of
// all slots, the index keys and the slot. Kept in place, so an append allocates nothing for its
// undo. A step that fails itself is passed over, as in TEditUndo.
class TAppendUndo {
 public:
  explicit TAppendUndo(TDataCursor& cursor) : FCursor(cursor) {}
  TAppendUndo(const TAppendUndo&) = delete;
  TAppendUndo& operator=(const TAppendUndo&) = delete;

  // The slot was taken: a new one at the end, or the head of the deleted-record chain, whose
  // bytes go back to it.
  void SlotTaken(int32_t recordNumber, bool newSlot, int32_t chainHead, int32_t id, const TRecord& original) {
    FRecordNumber = recordNumber;
    FNewSlot = newSlot;
    FChainHead = chainHead;
    FId = id;
    if (!newSlot) FOriginal.Assign(original);
    FSlotTaken = true;
  }
  // The key buffer for the next slot's key; KeyAdded once the index holds it.
  TKey& NextKey(uint8_t slot) {
    FSlots[FKeyCount] = slot;
    return FKeys[FKeyCount];
  }
  void KeyAdded() { ++FKeyCount; }
  const uint8_t* Original() const { return FOriginal.data(); }
  // The record's key in the index of all slots went in as live: added, or replacing the
  // deleted record's key.
  void LiveKeySet(const TKey& liveKey, const TKey* deletedKey) {
    FLiveKey = liveKey;
    FReplacedDeleted = deletedKey != nullptr;
    if (FReplacedDeleted) FDeletedKey = *deletedKey;
    FLiveKeySet = true;
  }
  void IdDrawn(int32_t lastId) {
    FLastId = lastId;
    FIdDrawn = true;
  }
  void Counted() { FCounted = true; }
  TEditUndo& Later() { return FLater; }

  void Run() noexcept {
    FLater.Run();
    if (FCounted) Step([&] { FCursor.DecActualRecordCount(); });
    if (FIdDrawn) Step([&] { FCursor.SetNextFreeRecordID(FLastId); });
    if (FLiveKeySet) Step([&] { TakeBackLiveKey(); });
    while (FKeyCount > 0) {
      --FKeyCount;
      Step([&] {
        FCursor.InternalSetIndexPos(FSlots[FKeyCount]);
        FCursor.RemoveIndexKey(FKeys[FKeyCount].data());
      });
    }
    if (FSlotTaken) Step([&] { GiveBackSlot(); });
    Clear();
  }
  void Clear() {
    FLater.Clear();
    FSlotTaken = FLiveKeySet = FIdDrawn = FCounted = false;
    FKeyCount = 0;
  }

 private:

  void TakeBackLiveKey() {
    FCursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
    if (FReplacedDeleted) {
      FCursor.UpdateIndexKey(FLiveKey.data(), FDeletedKey.data(), FRecordNumber);
    } else {
      FCursor.RemoveIndexKey(FLiveKey.data());
    }
  }

  void GiveBackSlot() {
    TRecord* record = nullptr;
    if (!FCursor.GetRecord(FRecordNumber, false, TDataCursor::ForwardDirection, record)) return;
    if (FNewSlot) {
      // A slot added at the end stays, as a deleted record on the chain with its own key. It
      // names no BLOB: the chains the append wrote are freed with its undo.
      uint8_t* bytes = record->GetRecordBufferPtr();
      std::memset(bytes + kestrova::FirstFieldOffset, 0,
                  static_cast<std::size_t>(std::max(record->RecordBufferSize - kestrova::FirstFieldOffset, 0)));
      record->SetRecordID(FId);
      FCursor.SetNextFreeRecord(*record);
      record->Modified = true;
      TKey deletedKey{};
      FCursor.GetDeletedKeyValues(record->GetRecordBufferPtr(), deletedKey.data(), record->GetRecordBufferPtr());
      FCursor.PutRecord(record);
      FCursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
      FCursor.AddIndexKey(deletedKey.data(), FRecordNumber);
    } else {
      PutBytes(*record, FOriginal);
      record->Modified = true;
      FCursor.PutRecord(record);
      FCursor.SetNextFreeRecordNumber(FChainHead);
    }
  }

  TDataCursor& FCursor;
  int32_t FRecordNumber = 0;
  TEditUndo FLater;
  bool FSlotTaken = false;
  bool FNewSlot = false;
  int32_t FChainHead = 0;
  int32_t FId = 0;
  TRecordCopy FOriginal;
  // Left unset until used: an append fills only the keys of its slots.
  std::array<uint8_t, kestrova::IndexSlotCount> FSlots;
  std::array<TKey, kestrova::IndexSlotCount> FKeys;
  std::size_t FKeyCount = 0;
  bool FLiveKeySet = false;
  bool FReplacedDeleted = false;
  TKey FLiveKey;
  TKey FDeletedKey;
  bool FIdDrawn = false;
  int32_t FLastId = 0;
  bool FCounted = false;
};


// What a delete has changed so far, taken back in reverse order when a later step fails: the
// stored record and the deleted-record chain's head, the text and BLOB steps, the live-record
// count, the record's key in the index of all slots and the index keys. Kept in place, so a
// delete allocates nothing for its undo. A step that fails itself is passed over, as in TEditUndo.
class TDeleteUndo {
 public:
  TDeleteUndo(TDataCursor& cursor, int32_t recordNumber) : FCursor(cursor), FRecordNumber(recordNumber) {}
  TDeleteUndo(const TDeleteUndo&) = delete;
  TDeleteUndo& operator=(const TDeleteUndo&) = delete;

  // The key buffer for the next slot's key; KeyRemoved once the index no longer holds it.
  TKey& NextKey(uint8_t slot) {
    FSlots[FKeyCount] = slot;
    return FKeys[FKeyCount];
  }
  void KeyRemoved() { ++FKeyCount; }
  // The record's key in the index of all slots went from live to deleted.
  void LiveKeyDeleted(const TKey& liveKey, const TKey& deletedKey) {
    FLiveKey = liveKey;
    FDeletedKey = deletedKey;
    FLiveKeyDeleted = true;
  }
  void Counted() { FCounted = true; }
  TEditUndo& Later() { return FLater; }
  // The stored record's bytes as they were, taken before it changes.
  TRecordCopy& StoredBytes() { return FStoredBytes; }
  // The stored record now lies on the deleted-record chain, whose head the header held before.
  void StoredChanged(int32_t chainHead) {
    FChainHead = chainHead;
    FStoredChanged = true;
  }

  void Run() noexcept {
    if (FStoredChanged) Step([&] { GiveBackStored(); });
    FLater.Run();
    if (FCounted) Step([&] { FCursor.IncActualRecordCount(); });
    if (FLiveKeyDeleted) {
      Step([&] {
        FCursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
        FCursor.UpdateIndexKey(FDeletedKey.data(), FLiveKey.data(), FRecordNumber);
      });
    }
    while (FKeyCount > 0) {
      --FKeyCount;
      Step([&] {
        FCursor.InternalSetIndexPos(FSlots[FKeyCount]);
        FCursor.AddIndexKey(FKeys[FKeyCount].data(), FRecordNumber);
      });
    }
    Clear();
  }
  void Clear() {
    FLater.Clear();
    FStoredChanged = FLiveKeyDeleted = FCounted = false;
    FKeyCount = 0;
  }

 private:

  void GiveBackStored() {
    FCursor.SetNextFreeRecordNumber(FChainHead);
    TRecord* record = nullptr;
    if (!FCursor.GetRecord(FRecordNumber, false, TDataCursor::ForwardDirection, record)) return;
    PutBytes(*record, FStoredBytes);
    record->Modified = true;
    FCursor.PutRecord(record);
  }

  TDataCursor& FCursor;
  const int32_t FRecordNumber;
  TEditUndo FLater;
  TRecordCopy FStoredBytes;
  bool FStoredChanged = false;
  int32_t FChainHead = 0;
  // Left unset until used: a delete fills only the keys of its slots.
  std::array<uint8_t, kestrova::IndexSlotCount> FSlots;
  std::array<TKey, kestrova::IndexSlotCount> FKeys;
  std::size_t FKeyCount = 0;
  bool FLiveKeyDeleted = false;
  TKey FLiveKey;
  TKey FDeletedKey;
  bool FCounted = false;
};

}  // namespace

void TDataCursor::ClearRecord(uint8_t* buffer) const {
  std::memset(buffer, 0, RecordBufferSize);
}

void TDataCursor::InitRecord(uint8_t* buffer) {
  ClearRecord(buffer);
  if (!HasDefaults) return;
  const int32_t count = GetPhysicalFieldCount();
  for (int32_t position = 1; position <= count; ++position) {
    TFieldDefinition field;
    if (!GetPhysicalFieldDefinitionByPos(position, field)) continue;
    const std::string text = field.DefaultValue.Get();
    if (text.empty() || !kestrova::IsStoredField(field) || field.DataType == dtBlob) continue;
    TValueBuffer value{};
    try {
      DefaultValueOf(field, text, value);
    } catch (const EOverflow&) {
      // A DECIMAL default that its decimals round past the largest DECIMAL, in a table made
      // before defaults were checked against them, is never stored.
      RaiseCursorError(QORVEX_INVALIDVCHKSTRUCT, field.Name.Get());
    }
    InternalPutField(field, buffer, value.data(), false, false);
  }
}

void TDataCursor::CheckRecordValidity(const uint8_t* buffer) {
  if (!HasValidityChecks) return;
  const int32_t count = GetPhysicalFieldCount();
  for (int32_t position = 1; position <= count; ++position) {
    TFieldDefinition field;
    if (!GetPhysicalFieldDefinitionByPos(position, field)) continue;
    const std::string minimum = field.MinValue.Get();
    const std::string maximum = field.MaxValue.Get();
    if (field.Required == 0 && minimum.empty() && maximum.empty()) continue;
    if (field.DataType == dtBlob || !kestrova::IsStoredField(field)) {
      // A BLOB's value lies in the BLOB file; only its indicator tells whether there is one.
      if (field.Required != 0 && field.DataType == dtBlob) {
        CheckFieldPlace(field);
        if (buffer[field.Offset] == 0) RaiseCursorError(QORVEX_REQDERR, field.Name.Get());
      }
      continue;
    }
    TValueBuffer value{};
    bool isNull = true;
    InternalGetField(field, buffer, value.data(), isNull);
    if (field.Required != 0 && isNull) RaiseCursorError(QORVEX_REQDERR, field.Name.Get());
    if (!minimum.empty() && !CheckField(minimum, feMinimum, field, value.data()))
      RaiseCursorError(QORVEX_MINVALERR, field.Name.Get());
    if (!maximum.empty() && !CheckField(maximum, feMaximum, field, value.data()))
      RaiseCursorError(QORVEX_MAXVALERR, field.Name.Get());
  }
}

bool TDataCursor::CheckField(const std::string& limit, TFieldExpressionType kind,
                             const TFieldDefinition& definition, const uint8_t* value) {
  switch (definition.DataType) {
    case dtString: {
      const std::size_t length = strnlen(reinterpret_cast<const char*>(value), definition.PhysicalSize);
      const int32_t order =
          OSCompareStrings(LanguageID, SortID, std::string_view(reinterpret_cast<const char*>(value), length),
                           limit, 0, false);
      return kind == feMinimum ? order >= 0 : order <= 0;
    }
    case dtDate:
      return WithinLimit<double>(ValueAs<int32_t>(value) - static_cast<double>(DateDelta),
                                 StrToAnsiDate(limit), kind);
    case dtTime:
      return WithinLimit<double>(ValueAs<int32_t>(value) / MillisecondsPerDay, StrToAnsiTime(limit), kind);
    case dtTimeStamp:
      return WithinLimit<double>(ValueAs<double>(value) / MillisecondsPerDay - DateDelta,
                                 StrToAnsiDateTime(limit), kind);
    case dtSmallInt:
      return WithinLimit<int64_t>(ValueAs<int16_t>(value), StrToInt64(limit), kind);
    case dtInteger:
      return WithinLimit<int64_t>(ValueAs<int32_t>(value), StrToInt64(limit), kind);
    case dtWord:
      return WithinLimit<int64_t>(ValueAs<uint16_t>(value), StrToInt64(limit), kind);
    case dtLargeInt:
      return WithinLimit<int64_t>(ValueAs<int64_t>(value), StrToInt64(limit), kind);
    case dtFloat:
      return WithinLimit<double>(ValueAs<double>(value), StrToAnsiFloat(limit), kind);
    case dtBCD: {
      // A null value reads as zero bytes, which are no packed decimal: it counts as zero.
      const TBcd bcd = ValueAs<TBcd>(value);
      const Currency amount = bcd.Precision == 0 ? Currency() : TBCDToCurr(bcd);
      return WithinLimit<Currency>(amount, StrToAnsiCurr(limit), kind);
    }
    default:
      return true;
  }
}

void TDataCursor::AppendRecord(uint8_t* buffer, bool reposition) {
  LastAppendStored = false;
  CheckNotReadOnly();
  if (GetIsRemote()) {
    RemotePostRecord(REQUEST_APPENDRECORD, buffer, false, reposition);
    LastAppendStored = true;
    return;
  }
  CheckRecordValidity(buffer);
  CheckBlobHandlesHeld(buffer);
  TEditScope scope(*this);
  scope.LockTable();
  CheckNoRepairNeeded();
  TLiveRecordsFollow live(OpenTable());
  const TRecordCopy currentBytes(*CurrentRecord);
  const int32_t currentNumber = CurrentRecord->RecordNumber;
  const int32_t currentPhysical = PhysicalRecordNumber;
  TAppendUndo undo(*this);
  // The caller's record as the BLOB steps found it, naming its open BLOBs: they write block
  // references into it, which a failed append takes back, so the record can be posted again.
  TRecordCopy namingBlobs;
  bool blobStepsTaken = false;
  bool changed = false;
  // Once the record is stored its BLOBs' buffers are freed, and the caller's record names the
  // stored chains: a later failure leaves it so, never naming the freed buffers.
  bool stored = false;
  try {
    const int32_t recordNumber = GetNextFreeRecordNumber();
    scope.LockRecord(recordNumber);
    const int32_t lastId = GetLastRecordID();
    if (!SuppressAutoIncValues) {
      // The data file hands out no ID past the largest; refused here, before anything changes.
      if (lastId >= kestrova::MaxRecordID) RaiseCursorError(QORVEX_FLDLIMIT);
      PutRecordID(buffer, lastId + 1);
    }
    PutRecordStatus(buffer, kestrova::RecordLive);
    const TKeySlots slots(*this);
    // Whether the slot selected now had its key information read by this append.
    bool selectedHere = false;
    if (!IsResultSet || IsSourceTable) {
      TKey key;
      for (uint8_t slot : slots) {
        // A key of an index that is not unique ends with the record ID and never collides: the
        // index is not selected for it.
        TIndexDefinition definition;
        GetIndexDefinition(slot, definition);
        if (definition.Unique == 0) continue;
        InternalSetIndexPos(slot);
        selectedHere = true;
        // A key holding the ID drawn above is new: no record holds an ID past the file's last
        // one (an import past it raises it, the repair mends a file whose records do), so the
        // index is not searched for it.
        if (!SuppressAutoIncValues && KeyHoldsRecordID({KeyFieldDefinitions, KeyFieldCount})) continue;
        GetKeyValues(buffer, key.data(), buffer);
        if (CheckForKeyViolation(key.data())) RaiseKeyViolationError();
      }
      if (SuppressAutoIncValues && RecordIDInUse(*this, buffer)) RaiseKeyViolationError();
    }
    changed = true;
    // The slot first: a read that fails here has changed nothing yet.
    const bool newSlot = recordNumber == GetPhysicalRecordsUsed() + 1;
    TRecord* record = nullptr;
    if (!GetNextFreeRecord(record)) RaiseCursorError(QORVEX_LOCKTIMEOUT);
    undo.SlotTaken(recordNumber, newSlot, recordNumber, GetRecordID(buffer), *record);
    PutRecord(record);
    const int32_t id = GetRecordID(buffer);
    // The keys go in from the last slot to the first, so the first addition finds the slot the
    // checks ended on still selected.
    for (const uint8_t* place = slots.end(); place != slots.begin();) {
      const uint8_t slot = *--place;
      if (!selectedHere || IndexPosition != slot) InternalSetIndexPos(slot);
      TKey& key = undo.NextKey(slot);
      GetKeyValues(buffer, key.data(), buffer);
      AddIndexKey(key.data(), recordNumber);
      undo.KeyAdded();
    }
    InternalSetIndexPos(DeletedIndexPosition);
    TKey liveKey;
    GetDeletedKeyValues(buffer, liveKey.data(), buffer);
    if (newSlot) {
      AddIndexKey(liveKey.data(), recordNumber);
      undo.LiveKeySet(liveKey, nullptr);
    } else {
      TKey deletedKey;
      GetDeletedKeyValues(undo.Original(), deletedKey.data(), undo.Original());
      UpdateIndexKey(deletedKey.data(), liveKey.data(), recordNumber);
      undo.LiveKeySet(liveKey, &deletedKey);
    }
    undo.IdDrawn(lastId);
    if (!SuppressAutoIncValues) {
      GetNextFreeRecordID();
    } else if (id > lastId) {
      SetNextFreeRecordID(id);
    }
    IncActualRecordCount();
    undo.Counted();
    AddRecordTextKeys(*this, buffer, recordNumber, undo.Later());
    const std::vector<int32_t> openBlobs = OpenBlobHandles(*this, buffer);
    bool blobsWritten = false;
    if (GetBlobFieldCount() > 0) {
      namingBlobs.Assign(buffer, static_cast<std::size_t>(RecordBufferSize));
      blobStepsTaken = true;
      blobsWritten = PostBlobs(*this, buffer, false, undo.Later());
    }
    if (!GetRecord(recordNumber, false, ForwardDirection, record)) RaiseCursorError(QORVEX_LOCKTIMEOUT);
    record->Initialize(false);
    record->SetRecordNumber(recordNumber);
    record->CopyRecordBuffer(buffer);
    record->SetRecordID(id);
    record->Modified = true;
    CurrentRecord->Copy(*record);
    CurrentRecord->Modified = false;
    PutRecord(record);
    PutRecordNo(buffer, recordNumber);
    if (newSlot) PhysicalRecordNumber = recordNumber;
    const bool released = blobStepsTaken && ReleaseReplacedChains(*this, undo.Later());
    FlushBuffers(false, false, true, true, blobsWritten || released);
    undo.Clear();
    stored = true;
    LastAppendStored = true;
    FinishBlobPost(*this);
    FreeBlobBuffers(*this, openBlobs);
    scope.RestoreIndexPosition();
    live.Done(recordNumber, true);
    // The flush took the change for seen, so the range and filters follow it now, moved to or not.
    RefreshRangeAndFilterUpdate(recordNumber, CurrentRecord->GetRecordBufferPtr());
    if (reposition) RepositionCurrentRecord();
  } catch (...) {
    RecoverFromFailedEdit(*this, undo, changed, *CurrentRecord, currentBytes, currentNumber);
    PhysicalRecordNumber = currentPhysical;
    if (blobStepsTaken && !stored) std::memcpy(buffer, namingBlobs.data(), namingBlobs.size());
    throw;
  }
  scope.Finish();
}

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool reposition) {
  CheckNotReadOnly();
  if (GetIsRemote()) {
    RemotePostRecord(REQUEST_MODIFYRECORD, buffer, unlock, reposition);
    return;
  }
  // A closed cursor has no current record to change.
  OpenTable();
  CheckRecordValidity(buffer);
  CheckBlobHandlesHeld(buffer);
  const bool optimistic = IsOptimistic(*this);
  const TRecordCopy readBytes(*CurrentRecord);
  TEditScope scope(*this);
  scope.LockTable();
  CheckNoRepairNeeded();
  // A cursor without a current record has nothing to change (an exclusive one would otherwise
  // work on a zeroed record).
  if (Bof || Eof || CurrentRecord->RecordNumber < 1 || CurrentRecord->GetIsDeleted())
    RaiseCursorError(QORVEX_NOCURRREC);
  TLiveRecordsFollow live(OpenTable());
  const int32_t recordNumber = CurrentRecord->RecordNumber;
  const bool editLocked = EditLockRecord == recordNumber;
  if (optimistic && !Exclusive) {
    if (EditConflict ||
        std::memcmp(readBytes.data(), CurrentRecord->GetRecordBufferPtr(), readBytes.size()) != 0) {
      EditConflict = true;
      RaiseCursorError(QORVEX_KEYORRECDELETED);
    }
    scope.LockRecord(recordNumber);
  } else if (!optimistic && !editLocked) {
    // An edit that never locked the record takes the lock for the write: a record another
    // cursor or program holds for editing is refused with 10258, never overwritten.
    scope.LockRecord(recordNumber);
  }
  const TRecordCopy currentBytes(*CurrentRecord);
  if (GetBlobFieldCount() > 0) TakeStoredBlobChains(CurrentRecord->GetRecordBufferPtr());
  // Outside the try: the undo's step that gives the stored record back reads it after a failure.
  TRecordCopy storedBytes;
  TEditUndo undo;
  bool changed = false;
  try {
    const int32_t lastId = GetLastRecordID();
    if (!SuppressAutoIncValues) PutRecordID(buffer, CurrentRecord->GetRecordID());
    PutRecordStatus(buffer, kestrova::RecordLive);
    TKeySlots slots(*this);
    if (SuppressAutoIncValues) slots.push_back(DeletedIndexPosition);
    const uint8_t* old = CurrentRecord->GetRecordBufferPtr();
    struct TKeyChange {
      uint8_t Slot;
      TKey Old;
      TKey New;
    };
    std::vector<TKeyChange> keyChanges;
    for (uint8_t slot : slots) {
      InternalSetIndexPos(slot);
      TKeyChange change{slot, {}, {}};
      if (slot == DeletedIndexPosition) {
        GetDeletedKeyValues(old, change.Old.data(), old);
        GetDeletedKeyValues(buffer, change.New.data(), buffer);
      } else {
        GetKeyValues(old, change.Old.data(), old);
        GetKeyValues(buffer, change.New.data(), buffer);
      }
      if (CompareKeys(change.Old.data(), change.New.data(), KeySize) == 0) continue;
      if (!IsResultSet || IsSourceTable) {
        const bool used = slot == DeletedIndexPosition ? RecordIDInUse(*this, buffer)
                                                       : CheckForKeyViolation(change.New.data());
        if (used) RaiseKeyViolationError();
      }
      keyChanges.push_back(change);
    }
    changed = true;
    for (const TKeyChange& change : keyChanges) {
      InternalSetIndexPos(change.Slot);
      UpdateIndexKey(change.Old.data(), change.New.data(), recordNumber);
      undo.Add([this, change, recordNumber] {
        InternalSetIndexPos(change.Slot);
        UpdateIndexKey(change.New.data(), change.Old.data(), recordNumber);
      });
    }
    const bool textKeysChanged = ModifyRecordTextKeys(*this, buffer, old, undo);
    if (SuppressAutoIncValues && GetRecordID(buffer) > lastId) {
      SetNextFreeRecordID(GetRecordID(buffer));
      undo.Add([this, lastId] { SetNextFreeRecordID(lastId); });
    }
    CurrentRecord->CopyRecordBuffer(buffer);
    CurrentRecord->SetRecordID(GetRecordID(buffer));
    const bool blobsWritten =
        GetBlobFieldCount() > 0 && PostBlobs(*this, CurrentRecord->GetRecordBufferPtr(), false, undo);
    TRecord* stored = nullptr;
    if (!GetRecord(recordNumber, false, ForwardDirection, stored)) RaiseCursorError(QORVEX_LOCKTIMEOUT);
    storedBytes.Assign(*stored);
    stored->Copy(*CurrentRecord);
    stored->Modified = true;
    PutRecord(stored);
    undo.Add([this, recordNumber, &storedBytes] {
      TRecord* record = nullptr;
      if (!GetRecord(recordNumber, false, ForwardDirection, record)) return;
      PutBytes(*record, storedBytes);
      record->Modified = true;
      PutRecord(record);
    });
    const bool released = GetBlobFieldCount() > 0 && ReleaseReplacedChains(*this, undo);
    FlushBuffers(false, false, true, !keyChanges.empty() || textKeysChanged, blobsWritten || released);
    undo.Clear();
    FinishBlobPost(*this);
    if (unlock && !optimistic && editLocked) UserWriteUnlockRecord(recordNumber, false);
    scope.RestoreIndexPosition();
    live.Done(recordNumber, true);
    // The flush took the change for seen, so the range and filters follow it now, moved to or not.
    RefreshRangeAndFilterUpdate(recordNumber, CurrentRecord->GetRecordBufferPtr());
    if (reposition) RepositionCurrentRecord();
  } catch (...) {
    RecoverFromFailedEdit(*this, undo, changed, *CurrentRecord, currentBytes, recordNumber);
    throw;
  }
  scope.Finish();
}

void TDataCursor::CancelRecord() {
  if (GetIsRemote()) {
    RemoteCancelRecord();
    return;
  }
  if (IsOptimistic(*this)) {
    EditConflict = false;
  } else if (EditLockRecord != 0) {
    UserWriteUnlockRecord(EditLockRecord, false);
  }
}

void TDataCursor::DeleteRecord(const uint8_t* buffer, bool reposition) {
  CheckNotReadOnly();
  if (GetIsRemote()) {
    RemotePostRecord(REQUEST_DELETERECORD, buffer, false, reposition);
    return;
  }
  // A closed cursor has no current record to delete.
  OpenTable();
  TEditScope scope(*this);
  scope.LockTable();
  CheckNoRepairNeeded();
  if (Bof || Eof || CurrentRecord->RecordNumber < 1 || CurrentRecord->GetIsDeleted())
    RaiseCursorError(QORVEX_NOCURRREC);
  TLiveRecordsFollow live(OpenTable());
  const int32_t recordNumber = CurrentRecord->RecordNumber;
  const bool editLocked =
      !Exclusive && !ReadOnlyAttribute && Table->CheckForCursorRecordWriteLock(recordNumber);
  if (editLocked) {
    if (EditLockRecord != recordNumber) RaiseCursorError(QORVEX_RECLOCKFAILED);
    if (GetBlobFieldCount() > 0) FreeAllBlobs(true, false);
  } else {
    if (!Exclusive && !MatchesCurrentRecord(buffer)) RaiseCursorError(QORVEX_KEYORRECDELETED);
    scope.LockRecord(recordNumber);
  }
  const TRecordCopy currentBytes(*CurrentRecord);
  // Outside the try: its steps run after a failure.
  TDeleteUndo undo(*this, recordNumber);
  bool changed = false;
  try {
    changed = true;
    uint8_t* current = CurrentRecord->GetRecordBufferPtr();
    for (uint8_t slot : TKeySlots(*this)) {
      InternalSetIndexPos(slot);
      TKey& key = undo.NextKey(slot);
      GetKeyValues(current, key.data(), current);
      RemoveIndexKey(key.data());
      undo.KeyRemoved();
    }
    InternalSetIndexPos(DeletedIndexPosition);
    TKey liveKey{};
    TKey deletedKey{};
    GetDeletedKeyValues(current, liveKey.data(), current);
    PutRecordStatus(current, kestrova::RecordDeleted);
    GetDeletedKeyValues(current, deletedKey.data(), current);
    PutRecordStatus(current, kestrova::RecordLive);
    UpdateIndexKey(liveKey.data(), deletedKey.data(), recordNumber);
    undo.LiveKeyDeleted(liveKey, deletedKey);
    DecActualRecordCount();
    undo.Counted();
    bool blobsWritten = false;
    if (GetBlobFieldCount() > 0) {
      // The buffers opened here to empty the BLOBs go with a delete that fails too.
      undo.Later().Add([this] { FreeAllBlobs(false, false); });
      // Emptied memos keep their text as it was opened: the words whose keys go.
      DeleteAllBlobs(current);
      RemoveRecordTextKeys(*this, current, undo.Later());
      blobsWritten = PostBlobs(*this, current, true, undo.Later());
    } else {
      RemoveRecordTextKeys(*this, current, undo.Later());
    }
    // The chain's head as the header holds it: the undo puts back exactly that.
    TDataHeader header;
    Table->GetDataHeader(header);
    const int32_t chainHead = header.NextFreeRecord;
    TRecord* stored = nullptr;
    if (!GetRecord(recordNumber, false, ForwardDirection, stored)) RaiseCursorError(QORVEX_LOCKTIMEOUT);
    undo.StoredBytes().Assign(*stored);
    SetNextFreeRecord(*CurrentRecord);
    stored->Copy(*CurrentRecord);
    stored->Modified = true;
    PutRecord(stored);
    undo.StoredChanged(chainHead);
    const bool released = GetBlobFieldCount() > 0 && ReleaseReplacedChains(*this, undo.Later());
    FlushBuffers(false, false, true, true, blobsWritten || released);
    undo.Clear();
    FinishBlobPost(*this);
    // No buffer may go on naming a chain of the deleted record.
    if (GetBlobFieldCount() > 0) FreeAllBlobs(true, false);
    if (editLocked) UserWriteUnlockRecord(recordNumber, false);
    live.Done(recordNumber, false);
    scope.RestoreIndexPosition();
    RefreshRangeAndFilterDelete(recordNumber);
    if (reposition) RepositionCurrentRecord();
  } catch (...) {
    RecoverFromFailedEdit(*this, undo, changed, *CurrentRecord, currentBytes, recordNumber);
    throw;
  }
  scope.Finish();
}
