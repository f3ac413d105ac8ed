// The memory table's record buffers, cursor, field data and bookmarks: how the dataset
// framework's requests are answered from the store and the current index.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_blob_stream.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "platform/base/bcd.h"
#include "platform/data/bcd_field.h"
#include "platform/data/field.h"
#include "platform/data/sql_time_stamp_field.h"
#include "platform/base/text.h"
#include "platform/data/text_slot_state.h"
#include "platform/data/wide_string_field.h"

namespace {

// A bookmark: the row's unique id, then the store's data id. The table's bookmark slot in a
// record: the unique id, then the bookmark flag.
constexpr int32_t BookmarkBytes = 8;
constexpr int32_t BookmarkFlagOffset = 4;
// The unique id of no row.
constexpr int32_t NoRecord = -1;

PrvxRecord AsRecord(TRecordBuffer buffer) {
  return reinterpret_cast<PrvxRecord>(buffer);
}

TRecordBuffer AsBuffer(PrvxRecord record) {
  return reinterpret_cast<TRecordBuffer>(record);
}

int32_t LoadInt32(const void* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void StoreInt32(void* bytes, int32_t value) {
  std::memcpy(bytes, &value, sizeof value);
}

// A zeroed stored form of one value: on the stack up to StackBytes, so that writing a value of
// an in-line field allocates nothing.
class TValueBytes {
 public:
  explicit TValueBytes(std::size_t size) : FSize(size) {
    if (size > StackBytes) {
      FHeap.assign(size, 0);
      FData = FHeap.data();
    } else {
      std::memset(FStack, 0, size);
    }
  }
  TValueBytes(const TValueBytes&) = delete;
  TValueBytes& operator=(const TValueBytes&) = delete;
  uint8_t* data() { return FData; }
  std::size_t size() const { return FSize; }

 private:
  static constexpr std::size_t StackBytes = 256;
  uint8_t FStack[StackBytes];
  std::vector<uint8_t> FHeap;
  uint8_t* FData = FStack;
  std::size_t FSize;
};

template <class T>
void Put(TValueBytes& bytes, T value) {
  std::memcpy(bytes.data(), &value, std::min(sizeof value, bytes.size()));
}

// Booleans count here: they convert to an integer exactly.
bool IsIntegerVariant(TVarType type) {
  return kestrova::IsIntegerVarType(type) || type == varBoolean;
}

// A value for a date or time field: numbers and dates are date-times already, anything else
// is read as the text of one.
TDateTime DateTimeOf(const Variant& value) {
  const TVarType type = VarType(value);
  if (type == varInteger || type == varDouble || type == varDate) return value.AsDateTime();
  return Variant(value.AsString()).AsDateTime();
}

const char* const MsgNoCurrentRecord = "No current record.";

bool IsPlainText(TFieldType type) {
  return type == ftString || type == ftFixedChar;
}

// The state byte of a present zero-terminated text of at most `room` bytes: it gives the
// length where it can (text_slot_state.h).
uint8_t TextState(const char* text, std::size_t room) {
  return kestrova::TextSlotState(::strnlen(text, room), kestrova::rvxValuePresent);
}

// Writes a text into an in-line slot of valueSize bytes (the text's room and its terminator):
// cut to the room, zero-filled behind, its state byte giving its length. Out of line, so that
// the integers written beside it save no registers for its calls.
[[gnu::noinline]] void WriteText(uint8_t* slot, std::size_t valueSize, const std::string& text) {
  const std::size_t length = std::min(text.size(), valueSize - 1);
  std::memcpy(slot + 1, text.data(), length);
  std::memset(slot + 1 + length, 0, valueSize - length);
  // A zero byte within the text ends it, as every reader of the slot sees it.
  slot[0] = TextState(text.data(), length);
}

// A walk in an index's order reaches rows that lie scattered in memory, and a step does too much
// work for the processor to run ahead to the next row's loads by itself: the row this many
// steps ahead is asked for, so that its lines arrive while the rows before it are served.
constexpr int32_t PrefetchDistance = 6;
// The lines asked for of a row: its header and the start of its data, where most fields lie.
constexpr int32_t PrefetchBytes = 256;
constexpr int32_t CacheLineBytes = 64;

// Always inline: as a call of its own it would count as free of effects and be dropped.
[[gnu::always_inline]] inline void PrefetchRow(const TrvxIndex& index, int32_t position, int32_t recordBytes) {
  if (position < 0 || position >= index.Count()) return;
  // An index holds no empty entries; a prefetch would not fault on one anyway.
  const auto* row = reinterpret_cast<const uint8_t*>(index.Items(position));
  const int32_t bytes = std::min(recordBytes, PrefetchBytes);
  for (int32_t at = 0; at < bytes; at += CacheLineBytes) __builtin_prefetch(row + at);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records and slots

uint8_t* TrvxCustomMemTable::BookmarkSlot(PrvxRecord record) {
  return FCommon->GetBookmarkPointer(record, GetAttachIndex());
}

int32_t TrvxCustomMemTable::SlotRecordId(PrvxRecord record) {
  const uint8_t* slot = BookmarkSlot(record);
  return slot != nullptr ? LoadInt32(slot) : NoRecord;
}

PrvxRecord TrvxCustomMemTable::StoredRecordOf(PrvxRecord record) {
  if (record == nullptr || record->RecordID < 0) return nullptr;
  PrvxRecord stored = FCommon->GetRecord(record->RecordID);
  if (stored != nullptr && stored->UniqueRecordID == record->UniqueRecordID) return stored;
  // The slot was packed away or reused: the row, if it lives, is found by its unique id.
  return record->UniqueRecordID >= 0 ? FCommon->FindUniqueRecord(record->UniqueRecordID) : nullptr;
}

const TrvxCustomMemTable::TSlotLayout* TrvxCustomMemTable::KnownSlotLayout(const TField& field) const {
  if (field.FieldNo() < 1 || FSlotLayoutStamp != FCommon->LayoutStamp()) return nullptr;
  const auto index = static_cast<std::size_t>(field.FieldNo() - 1);
  if (index >= FSlotLayouts.size()) return nullptr;
  const TSlotLayout& layout = FSlotLayouts[index];
  if (layout.Field != &field || layout.DataType != field.DataType() || layout.Size != field.Size()) return nullptr;
  return &layout;
}

PrvxRecord TrvxCustomMemTable::BrowsedRecordOrActive() {
  if (State() == dsBrowse && GetOverrideRecord() == nullptr) return IsEmpty() ? nullptr : BufferRecord(ActiveBuffer());
  return GetActiveRecord();
}

TrvxCustomMemTable::TFieldSlot TrvxCustomMemTable::FieldSlot(PrvxRecord record, const TField& field) {
  TFieldSlot result;
  if (record == nullptr || record->Data == nullptr) return result;
  if (field.FieldNo() >= 1) {
    const TSlotLayout* known = KnownSlotLayout(field);
    const TSlotLayout& layout = known != nullptr ? *known : DataSlotLayout(field);
    if (layout.Offset < 0) return result;
    result = layout.Slot;
    result.Slot = record->Data + layout.Offset;
    return result;
  }
  const int32_t offset = FCommon->GetFieldDataOffset(field);
  if (offset < 0) return result;
  // A calculated or lookup field has the room the dataset gave it; the whole of it must lie
  // in the store's calculated area (a table on another table's store may lay it out larger).
  const int64_t storedSize = TrvxCommon::GetFieldSize(field.DataType(), field.Size());
  const int64_t end = int64_t{offset} + 1 + field.DataSize();
  if (end > int64_t{FCommon->StartCalculated()} + FCommon->CalcFieldsSize()) return result;
  result.ValueSize = static_cast<int32_t>(std::min<int64_t>(storedSize, field.DataSize()));
  result.ShortWide = field.DataType() == ftWideString;
  result.Slot = record->Data + offset;
  return result;
}

// Out of line: FieldSlot finds the layout it knows itself.
[[gnu::noinline]] const TrvxCustomMemTable::TSlotLayout& TrvxCustomMemTable::DataSlotLayout(const TField& field) {
  if (FSlotLayoutStamp != FCommon->LayoutStamp()) {
    FSlotLayouts.clear();
    FSlotLayoutStamp = FCommon->LayoutStamp();
  }
  const auto index = static_cast<std::size_t>(field.FieldNo() - 1);
  if (index >= FSlotLayouts.size()) FSlotLayouts.resize(index + 1);
  TSlotLayout& layout = FSlotLayouts[index];
  // Another field object, or this one retyped, may take the number between two layouts.
  if (layout.Field != &field || layout.DataType != field.DataType() || layout.Size != field.Size())
    layout = MakeDataSlotLayout(field);
  return layout;
}

TrvxCustomMemTable::TSlotLayout TrvxCustomMemTable::MakeDataSlotLayout(const TField& field) const {
  TSlotLayout layout;
  layout.Field = &field;
  layout.DataType = field.DataType();
  layout.Size = field.Size();
  const int32_t offset = FCommon->FieldOffset(field.FieldNo());
  if (offset < 0) return layout;
  const int64_t storedSize = TrvxCommon::GetFieldSize(field.DataType(), field.Size());
  const uint8_t flags = FCommon->GetFieldFlags(field.FieldNo());
  layout.Slot.VarLength = (flags & kestrova::rvxFieldVarLength) != 0;
  layout.Slot.Compressed = (flags & kestrova::rvxFieldCompressed) != 0;
  layout.Slot.ValueSize = static_cast<int32_t>(storedSize);
  const int64_t slotSize = layout.Slot.VarLength ? kestrova::rvxVarLengthSlotSize : 1 + storedSize;
  if (int64_t{offset} + slotSize > FCommon->DataRecordSize()) return layout;
  layout.Offset = offset;
  if (!layout.Slot.VarLength) {
    if (layout.DataType == ftInteger && storedSize == sizeof(int32_t)) {
      layout.Direct = dwInteger;
    } else if (IsPlainText(layout.DataType) && layout.Size >= 0 && storedSize == int64_t{layout.Size} + 1) {
      layout.Direct = dwText;
    }
  }
  return layout;
}

uint8_t* TrvxCustomMemTable::MakeVarLengthBlock(TField* field, const uint8_t* bytes, int32_t size,
                                                bool compressed) {
  if (!compressed) return kestrova::VarLengthCreateFrom(bytes, size);
  // The handler of the table that owns the store decides for every table on it.
  auto* owner = dynamic_cast<TrvxCustomMemTable*>(FCommon->Owner());
  if (owner != nullptr && owner->OnCompressField) {
    std::vector<uint8_t> data(bytes, bytes + size);
    owner->OnCompressField(*owner, field, data);
    return kestrova::VarLengthCreateFrom(data.data(), static_cast<int32_t>(data.size()));
  }
  int32_t compressedSize = size;
  const uint8_t* compressedBytes = FCommon->CompressFieldBuffer(*field, bytes, compressedSize);
  return kestrova::VarLengthCreateFrom(compressedBytes, compressedSize);
}

void TrvxCustomMemTable::StoreValue(const TFieldSlot& slot, TField* field, const uint8_t* bytes,
                                    int32_t size) {
  slot.Slot[0] = kestrova::rvxValuePresent;
  if (slot.VarLength) {
    kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot.Slot));
    kestrova::SetVarLengthBlock(slot.Slot, nullptr);
    kestrova::SetVarLengthBlock(slot.Slot, MakeVarLengthBlock(field, bytes, size, slot.Compressed));
  } else if (slot.ShortWide) {
    const int32_t room = slot.ValueSize - 2;
    int32_t count = size >= 4 ? LoadInt32(bytes) : 0;
    count = std::clamp(count, 0, std::min(size - 4, room)) & ~1;
    const auto shortCount = static_cast<uint16_t>(count);
    std::memcpy(slot.Slot + 1, &shortCount, sizeof shortCount);
    std::memcpy(slot.Slot + 3, bytes + 4, static_cast<std::size_t>(count));
  } else {
    std::memcpy(slot.Slot + 1, bytes, static_cast<std::size_t>(std::clamp(size, 0, slot.ValueSize)));
    if (IsPlainText(field->DataType())) {
      slot.Slot[0] =
          TextState(reinterpret_cast<const char*>(slot.Slot + 1), static_cast<std::size_t>(slot.ValueSize));
    }
  }
}

void TrvxCustomMemTable::LoadInlineValue(const TFieldSlot& slot, void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (!slot.ShortWide) {
    std::memcpy(bytes, slot.Slot + 1, static_cast<std::size_t>(slot.ValueSize));
    return;
  }
  uint16_t shortCount;
  std::memcpy(&shortCount, slot.Slot + 1, sizeof shortCount);
  const int32_t count = std::min<int32_t>(shortCount, slot.ValueSize - 2);
  StoreInt32(bytes, count);
  std::memcpy(bytes + 4, slot.Slot + 3, static_cast<std::size_t>(count));
}

PrvxRecord TrvxCustomMemTable::GetActiveRecord() {
  TrvxCommon::TLockGuard hold(*FCommon, FCursorOpen);
  if (PrvxRecord record = GetOverrideRecord()) return record;
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : BufferRecord(ActiveBuffer());
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
    case dsBlockRead:
      return BufferRecord(ActiveBuffer());
    case dsSetKey:
      return FCurKeyRecord;
    case dsCalcFields:
      return BufferRecord(CalcBuffer());
    case dsFilter:
      return FFilterRec;
    case dsOldValue: {
      PrvxRecord active = BufferRecord(ActiveBuffer());
      if (active == nullptr || active->RecordID < 0) return active;
      PrvxRecord stored = StoredRecordOf(active);
      if (stored == nullptr) return active;
      while (stored->PrevRecordVersion != nullptr) stored = stored->PrevRecordVersion;
      return stored;
    }
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Record buffers

TRecordBuffer TrvxCustomMemTable::AllocRecordBuffer() {
  PrvxRecord record = FCommon->_InternalAllocRecord();
  if (uint8_t* slot = BookmarkSlot(record)) StoreInt32(slot, NoRecord);
  return AsBuffer(record);
}

void TrvxCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  EndBlobStreams(AsRecord(buffer));
  WithdrawInPlaceRow();
  if (AsRecord(buffer) == FOwingBuffer) DropOwedRow();
  // A buffer's blocks are its own (a fetched copy holds none, an edited one those written to
  // it), so they go with it.
  FCommon->_InternalFreeRecord(AsRecord(buffer), true, false);
  buffer = nullptr;
}

void TrvxCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  PrvxRecord record = BufferRecord(buffer);
  FCommon->_InternalFreeRecordVarLengths(record);
  FCommon->_InternalClearRecord(record);
  if (uint8_t* slot = BookmarkSlot(record)) StoreInt32(slot, NoRecord);
}

void TrvxCustomMemTable::ClearCalcFields(TRecordBuffer buffer) {
  PrvxRecord record = BufferRecord(buffer);
  if (record == nullptr || record->Data == nullptr || FCommon->CalcFieldsSize() <= 0) return;
  std::memset(record->Data + FCommon->StartCalculated(), 0,
              static_cast<std::size_t>(FCommon->CalcFieldsSize()));
}

int TrvxCustomMemTable::GetRecordSize() {
  return FCommon->TotalRecordSize();
}

void TrvxCustomMemTable::FillBuffer(PrvxRecord buffer) {
  FillBufferFrom(buffer, GetCurIndex()->Items(GetCurRec()), GetCurRec());
}

void TrvxCustomMemTable::FillBufferFrom(PrvxRecord buffer, PrvxRecord stored, int32_t position) {
  // The buffer is filled whole: a copy it owed is no longer wanted.
  if (buffer == FOwingBuffer) DropOwedRow();
  // The move writes every header field but Flag and every byte of the data area but the blocks
  // of variable-length slots, which the freeing clears: no clearing beforehand.
  if (FCommon->VarLengthCount() > 0) FCommon->_InternalFreeRecordVarLengths(buffer);
  FCommon->_InternalMoveRecord(stored, buffer);
  buffer->Flag = 0;
  buffer->RecordNo = position;
  if (uint8_t* slot = BookmarkSlot(buffer)) {
    StoreInt32(slot, stored->UniqueRecordID);
    slot[BookmarkFlagOffset] = static_cast<uint8_t>(bfCurrent);
  }
  if (FRecalcOnFetch) GetCalcFields(AsBuffer(buffer));
  // Fields read the row straight from the buffer once it is the active one while browsing, as
  // GetFieldDataInPlace would answer: with no override record and no lock needed.
  if (GetOverrideRecord() == nullptr && FCommon->OpenTableNeedsNoLock()) {
    PublishInPlaceRow(AsBuffer(buffer), buffer->Data, FCommon->LayoutStamp());
  } else {
    WithdrawInPlaceRow();
  }
}

void TrvxCustomMemTable::OverrideRecordSet() {
  EndOverrideBlobStreams();
  if (GetOverrideRecord() == nullptr) return;
  SettleBrowsedRow();
  WithdrawInPlaceRow();
}

void TrvxCustomMemTable::SettleBeforeOwing(PrvxRecord buffer) {
  if (FOwingBuffer != nullptr && FOwingBuffer != buffer) SettleBrowsedRow();
  // The store tells one table only: another table on a stand-alone store settles first.
  TrvxStoreClient* reading = FCommon->TableReadingInPlace();
  if (reading != nullptr && reading != this) reading->SettleBrowsedRow();
}

void TrvxCustomMemTable::OweRow(PrvxRecord buffer, PrvxRecord stored, int32_t position) {
  // After the first step of a walk the store names this table and the buffer owes the row
  // before: nothing to settle.
  if (FCommon->TableReadingInPlace() != this || FOwingBuffer != buffer) SettleBeforeOwing(buffer);
  FOwedRow = stored;
  FOwingBuffer = buffer;
  FOwedPosition = position;
  FCommon->SetTableReadingInPlace(this);
  PublishInPlaceRow(AsBuffer(buffer), stored->Data, FCommon->LayoutStamp());
}

void TrvxCustomMemTable::DropOwedRow() {
  FOwedRow = nullptr;
  FOwingBuffer = nullptr;
  FOwedPosition = -1;
  if (FCommon != nullptr && FCommon->TableReadingInPlace() == this) FCommon->SetTableReadingInPlace(nullptr);
}

void TrvxCustomMemTable::SettleBrowsedRow() {
  if (FOwedRow == nullptr) return;
  PrvxRecord stored = FOwedRow;
  PrvxRecord buffer = FOwingBuffer;
  const int32_t position = FOwedPosition;
  DropOwedRow();
  FillBufferFrom(buffer, stored, position);
}

PrvxRecord TrvxCustomMemTable::BufferRecord(TRecordBuffer buffer) {
  PrvxRecord record = AsRecord(buffer);
  if (record != nullptr && record == FOwingBuffer) SettleBrowsedRow();
  return record;
}

TGetResult TrvxCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
  TrvxCommon::TLockGuard hold(*FCommon, FCursorOpen);
  TrvxIndex* index = GetCurIndex();
  TGetResult result = grOK;
  switch (mode) {
    case gmCurrent: {
      const int32_t position = GetCurRec();
      if (position >= index->Count()) {
        result = grEOF;
      } else if (position < 0) {
        result = grBOF;
      } else if (GetIsFiltered() && !FilterRecord(index->Items(position), false)) {
        result = grEOF;
      }
      break;
    }
    case gmNext:
      result = _InternalNext(false) ? grOK : grEOF;
      break;
    case gmPrior:
      result = _InternalPrior(false) ? grOK : grBOF;
      break;
  }
  if (result == grOK) {
    FillBuffer(AsRecord(buffer));
  } else if (mode == gmCurrent) {
    result = grError;
  }
  return result;
}

void TrvxCustomMemTable::SettlePlainWalk() {
  // A filter, range or master link tests rows; calculated fields run handlers that could meet
  // the half-filled active buffer.
  FPlainWalk = FCursorOpen && !GetIsFiltered() && !HasCalculatedFields();
}

bool TrvxCustomMemTable::RefillNextInPlace(TRecordBuffer activeBuffer) {
  // A shared store's rows are read only under its lock; whether it needs one is asked afresh
  // on each step, as the store's own guard does.
  if (!FPlainWalk || !FCommon->OpenTableNeedsNoLock()) return false;
  TrvxIndex* index = GetCurIndex();
  const int32_t position = GetCurRec();
  // A cursor placed out of range (rows removed by another table) and the end take the ring's
  // step, which clamps and answers the end: the next position must lie in 0 .. Count - 1.
  if (static_cast<uint32_t>(position + 1) >= static_cast<uint32_t>(index->Count())) return false;
  SetCurRec(position + 1);
  // The step leaves the row itself to the fields' reads, too little work for the processor to
  // run ahead to the next rows by itself even in row order.
  PrefetchRow(*index, position + 1 + PrefetchDistance, FCommon->TotalRecordSize());
  PrvxRecord stored = index->Items(position + 1);
  PrvxRecord buffer = AsRecord(activeBuffer);
  // Every step of a walk but its first: the buffer owes the row before and the store names
  // this table, so that only the row changes (as OweRow would leave it). A buffer owes a row
  // only while no override record is set (OverrideRecordSet settles it).
  if (FOwingBuffer != buffer || FCommon->TableReadingInPlace() != this) [[unlikely]] {
    return RefillFirstInPlace(buffer, stored, position + 1);
  }
  FOwedRow = stored;
  FOwedPosition = position + 1;
  PublishInPlaceRow(activeBuffer, stored->Data, FCommon->LayoutStamp());
  return true;
}

bool TrvxCustomMemTable::RefillFirstInPlace(PrvxRecord buffer, PrvxRecord stored, int32_t position) {
  if (GetOverrideRecord() != nullptr) {
    FillBufferFrom(buffer, stored, position);
  } else {
    OweRow(buffer, stored, position);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The cursor

void TrvxCustomMemTable::_InternalFirst() {
  SetCurRec(-1);
}

void TrvxCustomMemTable::_InternalLast() {
  SetCurRec(GetCurIndex()->Count());
}

bool TrvxCustomMemTable::_InternalNext(bool forceFilter) {
  TrvxIndex* index = GetCurIndex();
  const int32_t count = index->Count();
  // Another table on the store may have removed rows since the cursor was placed.
  int32_t position = std::clamp(GetCurRec(), -1, count);
  if (forceFilter || GetIsFiltered()) {
    while (position < count - 1) {
      SetCurRec(++position);
      if (FilterRecord(index->Items(position), forceFilter)) return true;
    }
    return false;
  }
  if (position >= count - 1) return false;
  SetCurRec(position + 1);
  // Rows in row order lie mostly in the order they were stored: the processor's own
  // prefetching serves them.
  if (!index->RowOrder()) PrefetchRow(*index, position + 1 + PrefetchDistance, FCommon->TotalRecordSize());
  return true;
}

bool TrvxCustomMemTable::_InternalPrior(bool forceFilter) {
  TrvxIndex* index = GetCurIndex();
  const int32_t count = index->Count();
  int32_t position = std::clamp(GetCurRec(), -1, count);
  if (forceFilter || GetIsFiltered()) {
    while (position > 0) {
      SetCurRec(--position);
      if (FilterRecord(index->Items(position), forceFilter)) return true;
    }
    return false;
  }
  if (position <= 0) return false;
  SetCurRec(position - 1);
  if (!index->RowOrder()) PrefetchRow(*index, position - 1 - PrefetchDistance, FCommon->TotalRecordSize());
  return true;
}

bool TrvxCustomMemTable::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  bool moved;
  if (goForward) {
    if (restart) _InternalFirst();
    moved = _InternalNext(true);
  } else {
    if (restart) _InternalLast();
    moved = _InternalPrior(true);
  }
  if (moved) {
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return moved;
}

int TrvxCustomMemTable::GetRecordCount() {
  CheckActive();
  TrvxCommon::TLockGuard hold(*FCommon);
  if (!GetIsFiltered()) return GetCurIndex()->Count();
  const TDataSetState savedState = SetTempState(dsBrowse);
  const int32_t savedCurRec = GetCurRec();
  TRecordBuffer scratch = nullptr;
  int count = 0;
  try {
    scratch = AllocRecordBuffer();
    _InternalFirst();
    while (GetRecord(scratch, gmNext, false) == grOK) ++count;
  } catch (...) {
    SetCurRec(savedCurRec);
    RestoreState(savedState);
    if (scratch != nullptr) FreeRecordBuffer(scratch);
    throw;
  }
  SetCurRec(savedCurRec);
  RestoreState(savedState);
  FreeRecordBuffer(scratch);
  return count;
}

int TrvxCustomMemTable::GetRecNo() {
  if (!Active() || ActiveBuffer() == nullptr || IsEmpty()) return -1;
  const int32_t recordNo = BufferRecord(ActiveBuffer())->RecordNo;
  return recordNo < 0 ? -1 : recordNo + 1;
}

void TrvxCustomMemTable::SetRecNo(int value) {
  CheckActive();
  // An edit is finished first, as every other move does: refilling the ring would drop it.
  CheckBrowseMode();
  if (value == RecNo() || value < 1 || value > GetCurIndex()->Count()) return;
  if (GetIsFiltered()) {
    MoveBy(value - RecNo());
  } else {
    DoBeforeScroll();
    SetCurRec(value - 1);
    Resync({});
    CursorPosChanged();
    // After the ring shows the new row, so that the handler sees it.
    DoAfterScroll();
    return;
  }
  CursorPosChanged();
}

bool TrvxCustomMemTable::IsSequenced() {
  return !Filtered();
}

void TrvxCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  if (buffer == nullptr) return;
  PrvxRecord record = BufferRecord(buffer);
  if (record->RecordNo == -1) {
    uint8_t bookmark[BookmarkBytes];
    StoreInt32(bookmark, SlotRecordId(record));
    StoreInt32(bookmark + 4, FCommon->DataID());
    InternalGotoBookmark(std::span<const uint8_t>(bookmark));
  } else {
    SetCurRec(record->RecordNo);
  }
}

void TrvxCustomMemTable::SetBlockReadSize(int value) {
  if (value == BlockReadSize()) return;
  if (value > 0 || value < -1) {
    TDataSet::SetBlockReadSize(value);
    BlockReadNext();
  } else {
    TDataSet::SetBlockReadSize(0);
    CursorPosChanged();
    if (Active()) Resync({});
  }
}

void TrvxCustomMemTable::RecalcRecord(PrvxRecord record) {
  FCommon->BeforeRowsChange();
  GetCalcFields(AsBuffer(record));
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

void TrvxCustomMemTable::GetBookmarkData(TRecordBuffer buffer, void* data) {
  auto* bytes = static_cast<uint8_t*>(data);
  StoreInt32(bytes, SlotRecordId(BufferRecord(buffer)));
  StoreInt32(bytes + 4, FCommon->DataID());
}

void TrvxCustomMemTable::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  if (uint8_t* slot = BookmarkSlot(BufferRecord(buffer))) StoreInt32(slot, LoadInt32(data));
}

TBookmarkFlag TrvxCustomMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
  const uint8_t* slot = BookmarkSlot(BufferRecord(buffer));
  if (slot == nullptr) return bfCurrent;
  const uint8_t flag = slot[BookmarkFlagOffset];
  return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TrvxCustomMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  if (uint8_t* slot = BookmarkSlot(BufferRecord(buffer))) slot[BookmarkFlagOffset] = static_cast<uint8_t>(flag);
}

PrvxRecord TrvxCustomMemTable::BookmarkRecord(const TBookmark& bookmark) {
  if (bookmark.size() != BookmarkBytes) return nullptr;
  const int32_t id = LoadInt32(bookmark.data());
  if (id == NoRecord || LoadInt32(bookmark.data() + 4) != FCommon->DataID()) return nullptr;
  return FCommon->FindUniqueRecord(id);
}

bool TrvxCustomMemTable::BookmarkValid(const TBookmark& bookmark) {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord record = BookmarkRecord(bookmark);
  return record != nullptr && record->Data != nullptr;
}

int TrvxCustomMemTable::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord a = BookmarkRecord(bookmark1);
  PrvxRecord b = BookmarkRecord(bookmark2);
  if (a == nullptr || b == nullptr) return 0;
  TrvxIndex* index = GetCurIndex();
  int64_t result;
  if (index->RowOrder()) {
    result = int64_t{a->RecordID} - b->RecordID;
  } else {
    result = index->CompareRecords(index->IndexFieldList(), a, b, false, false);
    if (result == 0) result = int64_t{a->RecordNo} - b->RecordNo;
    if (result == 0) result = int64_t{a->RecordID} - b->RecordID;
  }
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

void TrvxCustomMemTable::InternalGotoBookmark(std::span<const uint8_t> bookmark) {
  if (bookmark.empty()) throw EMemTableError("Bookmark " + IntToStr(-200) + " not found.");
  // A bookmark of another size (of another kind of dataset, or cut short) names no row here,
  // as one of another store does; its bytes are not read.
  if (bookmark.size() != BookmarkBytes) return;
  const uint8_t* bytes = bookmark.data();
  const int32_t id = LoadInt32(bytes);
  if (id == NoRecord) return;
  TrvxCommon::TLockGuard hold(*FCommon);
  // A bookmark of another store, or of an emptied one, names no row here.
  if (LoadInt32(bytes + 4) != FCommon->DataID()) return;
  PrvxRecord record = FCommon->FindUniqueRecord(id);
  if (record == nullptr) return;
  int32_t position = -1;
  GetCurIndex()->SearchRecord(record, position, false);
  if (position >= 0) SetCurRec(position);
}

// ---------------------------------------------------------------------------------------------
// Field data

bool TrvxCustomMemTable::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  // Straight to this table's read: no second dispatch for the native form every field asks.
  if (nativeFormat || buffer == nullptr) return TrvxCustomMemTable::GetFieldData(field, buffer);
  return TDataSet::GetFieldData(field, buffer, nativeFormat);
}

bool TrvxCustomMemTable::GetFieldData(TField* field, void* buffer) {
  if (!FCursorOpen || field == nullptr) return false;
  TrvxCommon::TLockGuard hold(*FCommon, FCursorOpen);
  PrvxRecord record = BrowsedRecordOrActive();
  // The common case of a walk: an in-line value of a data field whose slot is known.
  if (const TSlotLayout* layout = KnownSlotLayout(*field);
      layout != nullptr && layout->Offset >= 0 && !layout->Slot.VarLength && record != nullptr &&
      record->Data != nullptr) {
    const uint8_t* slot = record->Data + layout->Offset;
    if (slot[0] == 0) return false;
    if (buffer == nullptr) return true;
    // A 4-byte value, the most common, moves without a call.
    if (layout->Slot.ValueSize == 4) {
      std::memcpy(buffer, slot + 1, 4);
    } else {
      std::memcpy(buffer, slot + 1, static_cast<std::size_t>(layout->Slot.ValueSize));
    }
    return true;
  }
  const TFieldSlot slot = FieldSlot(record, *field);
  if (slot.Slot == nullptr || slot.Slot[0] == 0) return false;
  if (!slot.VarLength) {
    if (buffer != nullptr) LoadInlineValue(slot, buffer);
    return true;
  }
  const uint8_t* block = kestrova::GetVarLengthBlock(slot.Slot);
  if (block == nullptr) {
    // A working copy reads the value of the row it was filled from.
    PrvxRecord stored = StoredRecordOf(record);
    if (stored != nullptr && stored != record)
      block = kestrova::GetVarLengthBlock(FieldSlot(stored, *field).Slot);
    if (stored == nullptr && buffer != nullptr) throw EMemTableInvalidRecord("Invalid record ");
  }
  if (buffer == nullptr || block == nullptr || rvxBlobTypes.Contains(field->DataType())) return true;
  std::span<const uint8_t> value{kestrova::VarLengthData(block),
                                 static_cast<std::size_t>(std::max(kestrova::VarLengthSize(block), 0))};
  std::vector<uint8_t> expanded;
  if (slot.Compressed) {
    TrvxStoreClient* owner = FCommon->Owner();
    if (owner != nullptr && owner->DoDecompressField(field, value, expanded)) {
      value = expanded;
    } else {
      auto size = static_cast<int32_t>(value.size());
      const uint8_t* bytes = FCommon->DecompressFieldBuffer(*field, value.data(), size);
      value = {bytes, static_cast<std::size_t>(std::max(size, 0))};
    }
  }
  // The caller's buffer holds the field's stored size; a longer value is cut, never copied
  // past it.
  std::memcpy(buffer, value.data(), std::min(value.size(), static_cast<std::size_t>(slot.ValueSize)));
  return true;
}

bool TrvxCustomMemTable::GetFieldDataInPlace(TField* field, const uint8_t*& bytes, int& size) {
  // Other states read another record, and a shared store's rows only under its lock.
  if (State() != dsBrowse || IsEmpty() || GetOverrideRecord() != nullptr || !FCursorOpen ||
      !FCommon->OpenTableNeedsNoLock())
    return false;
  const TSlotLayout* layout = KnownSlotLayout(*field);
  if (layout == nullptr || layout->Offset < 0 || layout->Slot.VarLength) return false;
  const uint8_t* data = BufferRecord(ActiveBuffer())->Data;
  if (data == nullptr) return false;
  const uint8_t* slot = data + layout->Offset;
  bytes = slot[0] == 0 ? nullptr : slot + 1;
  size = layout->Slot.ValueSize;
  return true;
}

bool TrvxCustomMemTable::InPlaceSlot(const TField& field, int& offset, int& size) {
  if (field.FieldNo() < 1 || field.DataSet() != this) return false;
  const TSlotLayout& layout = DataSlotLayout(field);
  if (layout.Offset < 0 || layout.Slot.VarLength) return false;
  offset = layout.Offset;
  size = layout.Slot.ValueSize;
  return true;
}

void TrvxCustomMemTable::SetFieldData(TField* field, const void* buffer) {
  if (!FCursorOpen || field == nullptr) return;
  TrvxCommon::TLockGuard hold(*FCommon, FCursorOpen);
  const TDataSetState state = State();
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError("Dataset is not in edit mode.", this);
  }
  PrvxRecord record = GetActiveRecord();
  const TFieldSlot slot = FieldSlot(record, *field);
  if (slot.Slot == nullptr) return;
  if (!FIgnoreReadOnly && (FReadOnly || field->ReadOnly()) && state != dsSetKey) {
    DatabaseError("Field " + field->DisplayName() + " is read only");
  }
  const TFieldKind kind = field->FieldKind();
  // Validated before anything is written: a refused value leaves the field as it was.
  if (kind == fkData || kind == fkCalculated || kind == fkInternalCalc) field->Validate(buffer);
  if (buffer != nullptr) {
    // The buffer holds the stored form, which a calculated wide string keeps shorter.
    const int32_t size =
        slot.ShortWide ? TrvxCommon::GetFieldSize(field->DataType(), field->Size()) : slot.ValueSize;
    StoreValue(slot, field, static_cast<const uint8_t*>(buffer), size);
  } else {
    slot.Slot[0] = 0;
    if (slot.VarLength) {
      kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot.Slot));
      kestrova::SetVarLengthBlock(slot.Slot, nullptr);
    }
  }
  FCommon->_InternalMarkModified(field->FieldNo());
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, FieldEventInfo(field));
  }
}

void TrvxCustomMemTable::DataConvert(TField* field, const void* source, void* destination, bool toNative) {
  if (field->DataType() != ftWideString) {
    TDataSet::DataConvert(field, source, destination, toNative);
    return;
  }
  const auto characters = static_cast<std::size_t>(std::max(field->Size(), 0));
  if (toNative) {
    // The field's form: up to Size code units, zero-terminated.
    const auto* units = static_cast<const uint8_t*>(source);
    std::u16string text;
    for (std::size_t i = 0; i < characters; ++i) {
      char16_t unit;
      std::memcpy(&unit, units + 2 * i, sizeof unit);
      if (unit == u'\0') break;
      text.push_back(unit);
    }
    kestrova::WideStringToStored(text, static_cast<uint8_t*>(destination), static_cast<int32_t>(characters));
  } else {
    const std::u16string text = kestrova::StoredToWideString(
        static_cast<const uint8_t*>(source),
        static_cast<std::size_t>(TrvxCommon::GetFieldSize(ftWideString, static_cast<int32_t>(characters))));
    const std::size_t length = std::min(text.size(), characters);
    auto* units = static_cast<uint8_t*>(destination);
    std::memcpy(units, text.data(), 2 * length);
    const char16_t terminator = u'\0';
    std::memcpy(units + 2 * length, &terminator, sizeof terminator);
  }
}

// The most common values, an Integer into an integer field and a text into a string field whose
// slots are known, go straight in, as the general path below would write them.
bool TrvxCustomMemTable::WriteInKnownSlot(PrvxRecord record, TField& field, const Variant& value) {
  const TSlotLayout* known = KnownSlotLayout(field);
  if (known == nullptr || known->Direct == dwNone || record == nullptr || record->Data == nullptr)
    return false;
  uint8_t* slot = record->Data + known->Offset;
  if (known->Direct == dwInteger) {
    if (value.Type() != varInteger) return false;
    const int32_t number = value.AsInteger();
    std::memcpy(slot + 1, &number, sizeof number);
    slot[0] = kestrova::rvxValuePresent;
  } else {
    const std::string* text = value.StringValue();
    if (text == nullptr) return false;
    WriteText(slot, static_cast<std::size_t>(known->Slot.ValueSize), *text);
  }
  FCommon->_InternalMarkModified(field.FieldNo());
  return true;
}

void TrvxCustomMemTable::PopulateField(PrvxRecord record, TField* field, const Variant& value) {
  if (field == nullptr) return;
  TrvxCommon::TLockGuard hold(*FCommon, FCursorOpen);
  // The record may be a stored row that this table's fields read in place.
  FCommon->BeforeRowsChange();
  if (!WriteInKnownSlot(record, *field, value)) PopulateConverted(record, field, value);
}

// Out of line: the values written most often take WriteInKnownSlot alone.
[[gnu::noinline]] void TrvxCustomMemTable::PopulateConverted(PrvxRecord record, TField* field,
                                                             const Variant& value) {
  const TFieldSlot slot = FieldSlot(record, *field);
  if (slot.Slot == nullptr) return;
  if (VarIsNull(value) || VarIsEmpty(value)) {
    slot.Slot[0] = 0;
    if (slot.VarLength) {
      kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot.Slot));
      kestrova::SetVarLengthBlock(slot.Slot, nullptr);
    } else {
      std::memset(slot.Slot + 1, 0, static_cast<std::size_t>(slot.ValueSize));
    }
    return;
  }
  if (field->DataType() == ftInteger && !slot.VarLength && slot.ValueSize == sizeof(int32_t)) {
    // The most common value written straight into its slot, converted first as below.
    const int32_t number = value.AsInteger();
    slot.Slot[0] = kestrova::rvxValuePresent;
    std::memcpy(slot.Slot + 1, &number, sizeof number);
    FCommon->_InternalMarkModified(field->FieldNo());
    return;
  }
  const int32_t size = TrvxCommon::GetFieldSize(field->DataType(), field->Size());
  TValueBytes bytes(static_cast<std::size_t>(size));
  switch (field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      const std::string text = value.AsString();
      std::memcpy(bytes.data(), text.data(),
                  std::min(text.size(), static_cast<std::size_t>(std::max(field->Size(), 0))));
      break;
    }
    case ftSmallint:
      // Through the variant's conversion, which refuses what 16 bits cannot hold rather than
      // storing another number.
      Put(bytes, static_cast<int16_t>(VarAsType(value, varSmallint).AsInteger()));
      break;
    case ftWord:
      Put(bytes, static_cast<uint16_t>(VarAsType(value, varWord).AsInteger()));
      break;
    case ftInteger:
    case ftAutoInc:
      Put(bytes, value.AsInteger());
      break;
    case ftBoolean:
      Put(bytes, static_cast<int16_t>(value.AsBoolean() ? 1 : 0));
      break;
    case ftFloat:
    case ftCurrency:
      Put(bytes, value.AsDouble());
      break;
    case ftBCD: {
      const auto* bcdField = dynamic_cast<const TBCDField*>(field);
      const int precision = bcdField != nullptr && bcdField->Precision() > 0 ? bcdField->Precision() : 32;
      const Currency amount = value.AsCurrency();
      TBcd bcd;
      if (!CurrToBCD(amount, bcd, precision, field->Size())) {
        throw EConvertError("'" + CurrToStr(amount) + "' does not fit field '" + field->DisplayName() + "'");
      }
      Put(bytes, bcd);
      break;
    }
    case ftDate:
      Put(bytes, DateTimeToTimeStamp(DateTimeOf(value)).Date);
      break;
    case ftTime:
      Put(bytes, DateTimeToTimeStamp(DateTimeOf(value)).Time);
      break;
    case ftDateTime:
      Put(bytes, TimeStampToMSecs(DateTimeToTimeStamp(DateTimeOf(value))));
      break;
    case ftWideString:
      kestrova::WideStringToStored(kestrova::AnsiToUtf16(value.AsString()), bytes.data(), field->Size());
      break;
    case ftLargeint: {
      // Integers are taken whole: a trip through a double would lose the low digits of large
      // values. Other values are truncated.
      if (IsIntegerVariant(VarType(value))) {
        Put(bytes, value.AsInt64());
      } else {
        const double number = std::trunc(value.AsDouble());
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
          throw EVariantOverflowError();
        Put(bytes, static_cast<int64_t>(number));
      }
      break;
    }
    case ftTimeStamp:
      Put(bytes, DateTimeToSQLTimeStamp(value.AsDateTime()));
      break;
    default:
      slot.Slot[0] = kestrova::rvxValuePresent;
      return;
  }
  // Only a value that converted reaches the slot.
  StoreValue(slot, field, bytes.data(), size);
  FCommon->_InternalMarkModified(field->FieldNo());
}

void TrvxCustomMemTable::PopulateVarLength(PrvxRecord record, TField* field, const void* data, int32_t size) {
  if (field == nullptr) return;
  TrvxCommon::TLockGuard hold(*FCommon);
  const TFieldSlot slot = FieldSlot(record, *field);
  // An in-line slot has no room for a block reference.
  if (slot.Slot == nullptr || !slot.VarLength) return;
  kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot.Slot));
  kestrova::SetVarLengthBlock(slot.Slot, nullptr);
  if (size > 0) {
    kestrova::SetVarLengthBlock(slot.Slot, kestrova::VarLengthCreateFrom(data, size));
    slot.Slot[0] = kestrova::rvxValuePresent;
  } else {
    kestrova::SetVarLengthBlock(slot.Slot, kestrova::VarLengthCreate(0));
    slot.Slot[0] = 0;
  }
}

void TrvxCustomMemTable::PopulateRecord(PrvxRecord record, const std::string& fieldNames,
                                        const Variant& values) {
  TrvxFieldList list;
  BuildFieldList(list, fieldNames);
  const int dimensions = VarArrayDimCount(values);
  if (dimensions > 1) throw EMemTableError("Values variant array has invalid dimension count");
  if (dimensions == 0 && list.Count() > 1) throw EMemTableError("More fields than values");
  if (list.Count() == 0) throw EMemTableError("There must be at least one field");
  if (dimensions == 0) {
    PopulateField(record, list.Fields(0), values);
    return;
  }
  const int32_t low = VarArrayLowBound(values, 1);
  for (int32_t i = 0; i < list.Count(); ++i)
    PopulateField(record, list.Fields(i), VarArrayGet(values, {low + i}));
}

void TrvxCustomMemTable::CloseBlob(TField* field) {
  const int32_t position = GetCurRec();
  if (position >= 0 && position < GetCurIndex()->Count() && (!Active() || State() == dsEdit)) return;
  if (field == nullptr || !rvxBlobTypes.Contains(field->DataType())) return;
  TrvxCommon::TLockGuard hold(*FCommon);
  const TFieldSlot slot = FieldSlot(BufferRecord(ActiveBuffer()), *field);
  if (slot.Slot == nullptr || !slot.VarLength) return;
  // A block left in the buffer is the buffer's own (a post moves blocks out): free it rather
  // than lose it.
  kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot.Slot));
  kestrova::SetVarLengthBlock(slot.Slot, nullptr);
  slot.Slot[0] = 0;
}

std::unique_ptr<TStream> TrvxCustomMemTable::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  return std::make_unique<TrvxBlobStream>(field, mode);
}

int32_t TrvxCustomMemTable::GetRecordTag() {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord record = GetActiveRecord();
  if (record == nullptr) throw EMemTableError(MsgNoCurrentRecord);
  return record->Tag;
}

void TrvxCustomMemTable::SetRecordTag(int32_t value) {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord record = GetActiveRecord();
  PrvxRecord stored = StoredRecordOf(record);
  if (record == nullptr || stored == nullptr) throw EMemTableError(MsgNoCurrentRecord);
  stored->Tag = value;
  record->Tag = value;
}
