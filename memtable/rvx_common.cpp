/*
 * Holds the rows shared by the attached memory tables: it lays out the record, allocates, copies
 * and frees records, compares them field by field and takes changes back. LayoutRecord must run
 * before records are allocated, because record memory, field access and comparison work from its
 * offsets and sizes. A record made by _InternalAllocRecord enters the slot list through
 * AppendRecord and is then found by slot (RecordID) or by unique id. Its earlier states hang from
 * it as a chain of versions, which Commit trims and Rollback and Undo bring back. Calls that
 * concern the tables walk the attachment list under the store's lock.
 */
#include "memtable/rvx_common.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <string>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_field_list.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_store_client.h"
#include "platform/base/text.h"
#include "platform/data/application.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"

namespace {

constexpr int32_t HeaderSize = static_cast<int32_t>(sizeof(TrvxRecord));
constexpr int32_t BookmarkSlotSize = TrvxCommon::BookmarkSlotBytes;
// A string kept in line up to this size in every performance mode.
constexpr int32_t MaxInlineStringSize = 12;
// The unique-id counter stops short of the largest id, as a bookmark needs room to spare.
constexpr int32_t UniqueRecordIDLimit = 2'147'483'600;

const char* const MsgTableMustBeClosed = "Table must be closed for this operation.";

// Stamps of layouts, unique across stores so that a plan never takes another store's layout
// for its own.
uint64_t NextLayoutStamp() {
  static std::atomic<uint64_t> last{0};
  // The increment comes before the return, so the first stamp is 1 and no layout carries stamp 0.
  return ++last;
}

// Records are one heap block each: the header, then the data area. These two functions are
// the only place where that memory is taken and given back.
PrvxRecord NewRecordMemory(int32_t dataSize) {
  // Header and data share one block, and ComparePlanned relies on it: it finds the data directly
  // behind the header without reading Data. The data bytes are still undefined here;
  // _InternalAllocRecord clears them.
  void* memory = ::operator new(sizeof(TrvxRecord) + static_cast<std::size_t>(dataSize));
  auto* record = new (memory) TrvxRecord{};
  record->Data = static_cast<uint8_t*>(memory) + sizeof(TrvxRecord);
  return record;
}

// Gives back the block alone. Variable-length blocks that the slots still point to must have been
// freed or handed over before, or they are lost.
void DeleteRecordMemory(PrvxRecord record) {
  ::operator delete(record);
}

int32_t DrawRandomId() {
  // The generator is shared by the stores of the process, and a store's own lock does not cover
  // another store, so drawing needs a mutex of its own.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> hold(mutex);
  return std::uniform_int_distribution<int32_t>(0, std::numeric_limits<int32_t>::max())(generator);
}

// A size of the layout, refused when it no longer fits the record's 32-bit sizes.
int32_t CheckedSize(int64_t size) {
  // Room for the header is held back, so that LayoutRecord can add HeaderSize to the largest
  // accepted data size and still fit 32 bits. Callers add up in 64 bits and check the sum here,
  // before it is narrowed.
  if (size > std::numeric_limits<int32_t>::max() - HeaderSize) throw EMemTableError("Record is too large.");
  return static_cast<int32_t>(size);
}

}  // namespace

TrvxCommon::TrvxCommon(TrvxStoreClient* owner) : FOwner(owner), FLayoutStamp(NextLayoutStamp()) {
  FFieldOffsets.fill(-1);
  FDataID = GetUniqueDataID();
  FLocale = kestrova::ResolveLocale(FLocaleID);
}

TrvxCommon::~TrvxCommon() {
  // Tables are closed from the last slot to the first. Each slot is emptied before its table is
  // called, so whatever the closing sets off no longer finds that table in the list.
  for (std::size_t k = FAttachedTables.size(); k-- > 0;) {
    TrvxStoreClient* table = FAttachedTables[k];
    if (table == nullptr) continue;
    FAttachedTables[k] = nullptr;
    try {
      table->CloseTable();
      table->DetachFromStore();
    } catch (...) {
      // An exception must not leave a destructor; it is reported and the next table still gets its
      // turn.
      kestrova::ReportException(std::current_exception());
    }
  }
  // Records go last, since a closing table may still reach its rows.
  FreeAllRecords();
}

// ---------------------------------------------------------------------------------------------
// Record memory

PrvxRecord TrvxCommon::_InternalAllocRecord() {
  // Memory is sized by the current FDataRecordSize, so a record from before a new LayoutRecord
  // does not fit the new layout.
  PrvxRecord record = NewRecordMemory(FDataRecordSize);
  _InternalClearRecord(record);
  return record;
}

void TrvxCommon::_InternalClearRecord(PrvxRecord record) {
  // Clearing overwrites block pointers without freeing them. A record that has been in use must go
  // through _InternalFreeRecordVarLengths first.
  BeforeRowsChange();
  record->RecordNo = -1;
  record->RecordID = -1;
  record->UniqueRecordID = -1;
  record->TransactionLevel = -1;
  record->Tag = 0;
  record->PrevRecordVersion = nullptr;
  record->Flag = 0;
  // Zeroed data makes each field null, since the first byte of a field's slot is its state and 0
  // means no value.
  record->UpdateStatus = usUnmodified;
  std::memset(record->Data, 0, static_cast<std::size_t>(FDataRecordSize));
}

// Frees a record and, if asked, the older versions behind it. freeVarLengths spares the blocks of
// the first record only, for the case that they now belong to another record; versions further
// down the chain lose theirs in any case. A null record is accepted and does nothing.
void TrvxCommon::_InternalFreeRecord(PrvxRecord record, bool freeVarLengths, bool freeVersions) {
  BeforeRowsChange();
  // A chain of versions can be long; walk it rather than recurse.
  while (record != nullptr) {
    PrvxRecord next = nullptr;
    // The chain is followed only from a record that carries the owned flag, which AppendRecord and
    // Promote set. A record without it may point to versions that belong to the stored row, and
    // those must survive.
    if (freeVersions && (record->Flag & kestrova::rvxRecordOwned) != 0) next = record->PrevRecordVersion;
    if (freeVarLengths) _InternalFreeRecordVarLengths(record);
    DeleteRecordMemory(record);
    record = next;
    freeVarLengths = true;
  }
}

void TrvxCommon::_InternalFreeRecordVarLengths(PrvxRecord record) {
  BeforeRowsChange();
  if (record == nullptr || record->Data == nullptr) return;
  for (int32_t i = 0; i < FVarLengthCount; ++i) {
    // A slot is a state byte followed by the block pointer. Pointer and state are both reset, so
    // freeing the same record's values a second time does no harm.
    uint8_t* slot = record->Data + FStartVarLength + i * kestrova::rvxVarLengthSlotSize;
    kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot));
    kestrova::SetVarLengthBlock(slot, nullptr);
    slot[0] = 0;
  }
}

void TrvxCommon::SettleRowReadInPlace() {
  TrvxStoreClient* table = FTableReadingInPlace;
  // Cleared before the call, so that a change of rows set off by the table while it settles does
  // not come back here for the same table. The pointer must not be null on entry.
  FTableReadingInPlace = nullptr;
  table->SettleBrowsedRow();
}

// Copies the state bytes and leaves the block pointers alone. A destination slot can then say
// "value present" without having a block; FieldValue reads such a value from the stored record
// with the same RecordID.
void TrvxCommon::MoveVarLengthStates(PrvxRecord source, PrvxRecord dest) {
  for (int32_t i = 0; i < FVarLengthCount; ++i) {
    const int32_t offset = FStartVarLength + i * kestrova::rvxVarLengthSlotSize;
    dest->Data[offset] = source->Data[offset];
  }
}

PrvxRecord TrvxCommon::_InternalCopyRecord(PrvxRecord source, bool copyVarLengths) {
  PrvxRecord copy = _InternalAllocRecord();
  _InternalMoveRecord(source, copy);
  // The new record was zeroed, so there are no old blocks in it to free. Without copyVarLengths
  // the source's blocks are not duplicated.
  if (copyVarLengths) _InternalCopyVarLengths(source, copy);
  return copy;
}

// Copies one field's value as a block of its own, so either record can later be freed alone.
// Source and dest must be different records: dest's block is freed before the source's is read.
void TrvxCommon::_InternalCopyVarLength(PrvxRecord source, PrvxRecord dest, const TField& field) {
  BeforeRowsChange();
  const int32_t fieldNo = field.FieldNo();
  // A field kept in line has no block; treating its bytes as a pointer would free arbitrary
  // memory.
  if ((GetFieldFlags(fieldNo) & kestrova::rvxFieldVarLength) == 0) return;
  const int32_t offset = FFieldOffsets[fieldNo - 1];
  uint8_t* destSlot = dest->Data + offset;
  const uint8_t* sourceSlot = source->Data + offset;
  kestrova::VarLengthFree(kestrova::GetVarLengthBlock(destSlot));
  kestrova::SetVarLengthBlock(destSlot, nullptr);
  destSlot[0] = 0;
  // The state follows the block and not the source's state byte: a source marked present but
  // without a block of its own leaves dest null.
  if (const uint8_t* block = kestrova::GetVarLengthBlock(sourceSlot)) {
    kestrova::SetVarLengthBlock(destSlot, kestrova::VarLengthDuplicate(block));
    destSlot[0] = kestrova::rvxValuePresent;
  }
}

// The same copy for all variable-length slots, again with source and dest required to be different
// records.
void TrvxCommon::_InternalCopyVarLengths(PrvxRecord source, PrvxRecord dest) {
  BeforeRowsChange();
  for (int32_t i = 0; i < FVarLengthCount; ++i) {
    const int32_t offset = FStartVarLength + i * kestrova::rvxVarLengthSlotSize;
    uint8_t* destSlot = dest->Data + offset;
    kestrova::VarLengthFree(kestrova::GetVarLengthBlock(destSlot));
    kestrova::SetVarLengthBlock(destSlot, nullptr);
    destSlot[0] = 0;
    if (const uint8_t* block = kestrova::GetVarLengthBlock(source->Data + offset)) {
      kestrova::SetVarLengthBlock(destSlot, kestrova::VarLengthDuplicate(block));
      destSlot[0] = kestrova::rvxValuePresent;
    }
  }
}

// Hands the contents of source over to dest, moving the blocks instead of duplicating them. Source
// and dest must be different records, as the source slot is emptied right after dest's is set.
// Afterwards source owns none of the moved blocks and can be freed without touching dest's values.
void TrvxCommon::_InternalTransferRecord(PrvxRecord source, PrvxRecord dest) {
  BeforeRowsChange();
  for (int32_t i = 0; i < FVarLengthCount; ++i) {
    const int32_t offset = FStartVarLength + i * kestrova::rvxVarLengthSlotSize;
    uint8_t* sourceSlot = source->Data + offset;
    uint8_t* destSlot = dest->Data + offset;
    uint8_t* sourceBlock = kestrova::GetVarLengthBlock(sourceSlot);
    uint8_t* destBlock = kestrova::GetVarLengthBlock(destSlot);
    if (sourceBlock != nullptr) {
      // If both slots already point to the same block, freeing dest's would destroy the value
      // being handed over.
      if (destBlock != sourceBlock) kestrova::VarLengthFree(destBlock);
      kestrova::SetVarLengthBlock(destSlot, sourceBlock);
      kestrova::SetVarLengthBlock(sourceSlot, nullptr);
    } else if (sourceSlot[0] == 0) {
      // No block and state 0 means that the value was set to null, so dest's old block goes. No
      // block with a state other than 0 means that the value was not rewritten, and dest keeps the
      // block it has.
      kestrova::VarLengthFree(destBlock);
      kestrova::SetVarLengthBlock(destSlot, nullptr);
    }
  }
  _InternalMoveRecord(source, dest);
}

void TrvxCommon::_InternalDeleteRecord(PrvxRecord record) {
  BeforeRowsChange();
  if (record == nullptr) return;
  // DeleteRecord needs RecordID and UniqueRecordID to find the entries to remove, so it has to run
  // before the memory is freed.
  DeleteRecord(record);
  _InternalFreeRecord(record, true, true);
}

void TrvxCommon::_InternalEmpty() {
  TLockGuard hold(*this);
  FreeAllRecords();
  // Both counters start again from 0 now that the list is empty, so new rows will repeat unique
  // ids given out earlier; the fresh FDataID tells the two sets of rows apart.
  FRecordIDCounter = 0;
  FUniqueRecordIDCounter = 0;
  FDataID = GetUniqueDataID();
}

// Leaves the counters as they are. Before new rows are appended FRecordIDCounter must be reset
// too, as _InternalEmpty does, because AppendRecord uses it as the index of the next slot. Slots
// of deleted records hold null, which _InternalFreeRecord passes over.
void TrvxCommon::FreeAllRecords() noexcept {
  BeforeRowsChange();
  for (PrvxRecord record : FRecords) _InternalFreeRecord(record, true, true);
  FRecords.clear();
  FDeletedRecords.clear();
  FUniqueSlots.clear();
}

// ---------------------------------------------------------------------------------------------
// Record list

void TrvxCommon::AppendRecord(PrvxRecord record) {
  TLockGuard hold(*this);
  // Refused before anything changes: the caller still owns the record and frees it, so a row
  // that the error reports as not stored is not left in the store either.
  if (FUniqueRecordIDCounter >= UniqueRecordIDLimit - 1) {
    throw EMemTableFatalError("Bookmark counter is out of range. Please close and reopen table.");
  }
  // The slot freed last is used first. If slots 2 and 5 were freed in that order, the next record
  // gets RecordID 5, and the list grows only when no freed slot is left.
  if (!FDeletedRecords.empty()) {
    const int32_t slot = FDeletedRecords.back();
    FDeletedRecords.pop_back();
    record->RecordID = slot;
    FRecords[static_cast<std::size_t>(slot)] = record;
  } else {
    record->RecordID = FRecordIDCounter++;
    FRecords.push_back(record);
  }
  // Unlike RecordID, the unique id is not reused when a row is deleted, so an old one cannot lead
  // to a newer row until _InternalEmpty starts the count again.
  record->UniqueRecordID = FUniqueRecordIDCounter++;
  record->Flag |= kestrova::rvxRecordOwned;
  FUniqueSlots[record->UniqueRecordID] = record->RecordID;
  if (FEnableVersioning) record->UpdateStatus = usInserted;
}

void TrvxCommon::DeleteRecord(PrvxRecord record) {
  BeforeRowsChange();
  TLockGuard hold(*this);
  // A record that is not in its slot (a copy, or one already deleted) must not free the slot
  // a second time: two later appends would share it.
  if (GetRecord(record->RecordID) != record) return;
  // The slot is emptied, not removed, so the RecordIDs of the other rows stay valid. The record's
  // memory remains the caller's to free; _InternalDeleteRecord does both.
  FRecords[static_cast<std::size_t>(record->RecordID)] = nullptr;
  FDeletedRecords.push_back(record->RecordID);
  FUniqueSlots.erase(record->UniqueRecordID);
}

void TrvxCommon::PackRecords() {
  BeforeRowsChange();
  TLockGuard hold(*this);
  // Closes the gaps: slots A, null, C become A and C, C's RecordID changes from 2 to 1, and the
  // next append gets 2. Unique ids stay as they were. A RecordID remembered from before, in a copy
  // for instance, may now name another row.
  std::erase(FRecords, nullptr);
  FUniqueSlots.clear();
  for (std::size_t i = 0; i < FRecords.size(); ++i) {
    FRecords[i]->RecordID = static_cast<int32_t>(i);
    FUniqueSlots[FRecords[i]->UniqueRecordID] = static_cast<int32_t>(i);
  }
  FDeletedRecords.clear();
  FRecordIDCounter = static_cast<int32_t>(FRecords.size());
}

int32_t TrvxCommon::RecordCount() {
  TLockGuard hold(*this);
  // Counts slots, with the empty ones of deleted records included. The number of live rows is this
  // less DeletedRecordCount, until PackRecords brings the two together.
  return static_cast<int32_t>(FRecords.size());
}

int32_t TrvxCommon::DeletedRecordCount() {
  TLockGuard hold(*this);
  return static_cast<int32_t>(FDeletedRecords.size());
}

PrvxRecord TrvxCommon::GetRecord(int32_t recordId) {
  TLockGuard hold(*this);
  if (recordId < 0 || static_cast<std::size_t>(recordId) >= FRecords.size()) return nullptr;
  // Null for a deleted row as well as for a number out of range, so callers test a single
  // condition.
  return FRecords[static_cast<std::size_t>(recordId)];
}

PrvxRecord TrvxCommon::FindUniqueRecord(int32_t uniqueRecordId) {
  TLockGuard hold(*this);
  const auto found = FUniqueSlots.find(uniqueRecordId);
  if (found == FUniqueSlots.end()) return nullptr;
  PrvxRecord record = GetRecord(found->second);
  // The map leads to a slot, and the slot's record must still carry the id asked for; otherwise
  // the row counts as not found.
  return record != nullptr && record->UniqueRecordID == uniqueRecordId ? record : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layout and field access

void TrvxCommon::LayoutRecord(int32_t fieldCount) {
  BeforeRowsChange();
  TFieldDefs& defs = FOwner->GetDataSet().FieldDefs();
  if (defs.Count() == 0) throw EMemTableError("There must be at least one field");
  // Offsets and flags are kept per field number in arrays of RVX_MAX_FIELDS.
  if (defs.Count() > RVX_MAX_FIELDS || fieldCount > RVX_MAX_FIELDS) {
    throw EMemTableError("Too many fielddefs. Please raise RVX_MAX_FIELDS value.");
  }
  // The data area is laid out in four parts: fields kept in line, calculated fields, bookmark
  // slots for FAttachMaxCount tables, and variable-length slots. The sums run in 64 bits, so an
  // oversized definition is refused by CheckedSize and does not wrap.
  const int64_t bookmarkArraySize = int64_t{BookmarkSlotSize} * FAttachMaxCount;
  int64_t fixedSize = 0;
  FFieldOffsets.fill(-1);
  FFieldFlags.fill(0);
  // Also when the layout fails half-way: what was worked out from the old one no longer holds.
  FLayoutStamp = NextLayoutStamp();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs[i];
    const TFieldType type = def.DataType();
    if (!rvxSupportedFieldTypes.Contains(type)) {
      throw EMemTableError("Fielddef " + def.Name() + " (" + def.DisplayName() + ")" + " Datatype " +
                           IntToStr(static_cast<int>(type)) + " not supported.");
    }
    uint8_t flags = 0;
    // The flags are tested again after DoSetupField, since the place of the field depends on how
    // they stand then. BLOB types are not offered to the owner there.
    if (GetFieldIsVarLength(type, def.Size())) {
      flags |= kestrova::rvxFieldVarLength;
      if (!rvxBlobTypes.Contains(type)) FOwner->DoSetupField(def, flags);
    }
    FFieldFlags[static_cast<std::size_t>(i)] = flags;
    if ((flags & kestrova::rvxFieldVarLength) == 0) {
      // Each field kept in line takes a state byte plus its value. For an integer, a BLOB and a
      // smallint, the integer is at 0 and takes 4 + 1 bytes, the smallint is at 5 and takes 2 + 1,
      // and the fixed part ends at 8; the BLOB gets its offset in the second loop.
      FFieldOffsets[static_cast<std::size_t>(i)] = CheckedSize(fixedSize);
      fixedSize += int64_t{GetFieldSize(type, def.Size())} + 1;
    }
  }
  const int64_t calcFieldsSize = std::max(FOwner->GetCalcFieldsSize(), 0);
  const int64_t startBookmarks = fixedSize + calcFieldsSize;
  const int64_t startVarLength = startBookmarks + bookmarkArraySize;
  int32_t varLengthCount = 0;
  // Variable-length slots need a second pass, because their start is known only once the fixed,
  // calculated and bookmark parts have been sized.
  for (int32_t i = 0; i < defs.Count(); ++i) {
    uint8_t& flags = FFieldFlags[static_cast<std::size_t>(i)];
    if ((flags & kestrova::rvxFieldVarLength) == 0) continue;
    if (FPerformance == mtpfSmall) flags |= kestrova::rvxFieldCompressed;
    FFieldOffsets[static_cast<std::size_t>(i)] =
        CheckedSize(startVarLength + int64_t{kestrova::rvxVarLengthSlotSize} * varLengthCount);
    ++varLengthCount;
  }
  const int64_t varLengthSize = int64_t{kestrova::rvxVarLengthSlotSize} * varLengthCount;
  const int32_t dataSize = CheckedSize(startVarLength + varLengthSize);

  FFieldCount = fieldCount;
  FDefinedCount = defs.Count();
  FBookmarkArraySize = CheckedSize(bookmarkArraySize);
  FStartCalculated = CheckedSize(fixedSize);
  FCalcFieldsSize = CheckedSize(calcFieldsSize);
  FStartBookmarks = CheckedSize(startBookmarks);
  FStartVarLength = CheckedSize(startVarLength);
  FVarLengthCount = varLengthCount;
  FVarLengthRecordSize = CheckedSize(varLengthSize);
  // Covers everything ahead of the variable-length slots, so the calculated area and the bookmarks
  // are part of it.
  FFixedRecordSize = FStartVarLength;
  FDataRecordSize = dataSize;
  FTotalRecordSize = dataSize + HeaderSize;
  FIsDataModified = false;
  ClearModifiedFlags();
  // A plan built during the layout, through one of the owner's callbacks, would carry the stamp
  // set at the start; a second stamp outdates it.
  FLayoutStamp = NextLayoutStamp();
}

int32_t TrvxCommon::GetFieldSize(TFieldType fieldType, int32_t size) {
  // Gives the bytes of a value without its state byte. A string of size 20 takes 21 with its
  // terminator, and a wide string of size 10 takes 24: a 4-byte length and two bytes per
  // character. A negative size counts as 0, and types not listed here give 0.
  const int64_t n = std::max(size, 0);
  int64_t result = 0;
  switch (fieldType) {
    case ftString:
    case ftFixedChar:
      result = n + 1;
      break;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      result = 2;
      break;
    case ftInteger:
    case ftAutoInc:
      result = 4;
      break;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      result = 8;
      break;
    case ftBCD:
    case ftFMTBcd:
      result = 34;
      break;
    case ftBytes:
      result = n;
      break;
    case ftVarBytes:
      result = n + 2;
      break;
    case ftWideString:
      result = 2 * n + 4;
      break;
    case ftGuid:
      result = 39;
      break;
    case ftTimeStamp:
      result = 16;
      break;
    default:
      break;
  }
  return CheckedSize(result);
}

bool TrvxCommon::GetFieldIsVarLength(TFieldType fieldType, int32_t size) const {
  // BLOBs are kept out of line in each performance mode. The other candidates are so only above 12
  // bytes and outside mtpfFast: a size of 12 stays in line, 13 does not. LayoutRecord applies
  // this, so a new performance mode takes effect with the next layout.
  if (rvxBlobTypes.Contains(fieldType)) return true;
  return rvxVarLengthNonBlobTypes.Contains(fieldType) && size > MaxInlineStringSize &&
         FPerformance != mtpfFast;
}

int32_t TrvxCommon::GetFieldDataOffset(const TField& field) const {
  if (field.FieldNo() < 1) {
    // Calculated and lookup fields live in the calculated area at their dataset offset.
    const int32_t offset = field.Offset();
    // An offset beyond the calculated area would run into the bookmarks, so such a field counts as
    // having no place and GetFieldPointer answers null.
    if (offset < 0 || offset >= FCalcFieldsSize) return -1;
    return FStartCalculated + offset;
  }
  return FieldOffset(field.FieldNo());
}

uint8_t* TrvxCommon::GetFieldPointer(PrvxRecord record, const TField& field) const {
  if (record == nullptr || record->Data == nullptr) return nullptr;
  const int32_t offset = GetFieldDataOffset(field);
  return offset < 0 ? nullptr : record->Data + offset;
}

const uint8_t* TrvxCommon::CompressFieldBuffer(const TField& field, const uint8_t* buffer,
                                               int32_t& size) const {
  // Copies nothing: the same buffer comes back and only size shrinks to the part in use.
  if (buffer == nullptr || size <= 0) return buffer;
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar: {
      const std::size_t length =
          ::strnlen(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
      // "abc" in a 21-byte string buffer gives size 4, terminator included. If no terminator is
      // found, the whole buffer counts.
      if (length < static_cast<std::size_t>(size)) size = static_cast<int32_t>(length) + 1;
      break;
    }
    case ftWideString:
      if (size >= 4) {
        int32_t bytes;
        std::memcpy(&bytes, buffer, sizeof bytes);
        // The first four bytes hold the length in bytes: a stored 6 in a 24-byte buffer gives size
        // 10. A negative length, or one that does not fit the buffer, leaves size unchanged.
        if (bytes >= 0 && bytes <= size - 4) size = bytes + 4;
      }
      break;
    default:
      break;
  }
  return buffer;
}

const uint8_t* TrvxCommon::DecompressFieldBuffer(const TField& /*field*/, const uint8_t* buffer,
                                                 int32_t& /*size*/) const {
  // Needs no work, because CompressFieldBuffer drops only what follows the terminator or the
  // stated length.
  return buffer;
}

void TrvxCommon::ClearModifiedFlags() {
  TLockGuard hold(*this);
  for (uint8_t& flags : FFieldFlags) flags &= static_cast<uint8_t>(~kestrova::rvxFieldModified);
}

void TrvxCommon::CheckFieldIndex(int32_t fieldIndex) const {
  // Indexes count from 0 while field numbers count from 1, so callers with a field number pass it
  // less one. LayoutRecord keeps FFieldCount within the flag array, which makes this test enough
  // to index it.
  if (fieldIndex < 0 || fieldIndex >= FFieldCount) {
    throw ERangeError("Out of range (" + IntToStr(fieldIndex) + ")");
  }
}

bool TrvxCommon::GetModifiedFlag(int32_t fieldIndex) {
  TLockGuard hold(*this);
  CheckFieldIndex(fieldIndex);
  return (FFieldFlags[static_cast<std::size_t>(fieldIndex)] & kestrova::rvxFieldModified) != 0;
}

void TrvxCommon::SetModifiedFlag(int32_t fieldIndex, bool value) {
  TLockGuard hold(*this);
  CheckFieldIndex(fieldIndex);
  uint8_t& flags = FFieldFlags[static_cast<std::size_t>(fieldIndex)];
  if (value) {
    flags |= kestrova::rvxFieldModified;
  } else {
    flags &= static_cast<uint8_t>(~kestrova::rvxFieldModified);
  }
}

// ---------------------------------------------------------------------------------------------
// Comparison

const TrvxComparePlan& TrvxCommon::PlanFor(const TrvxFieldList& fieldList) const {
  // The plan is kept in the field list itself and holds what a comparison needs per field. The
  // layout stamp is the only test of its validity, so repeated comparisons cost one number check
  // until the next LayoutRecord.
  TrvxComparePlan& plan = fieldList.Plan();
  if (plan.Stamp == FLayoutStamp) return plan;
  plan.Entries.resize(static_cast<std::size_t>(fieldList.Count()));
  for (int32_t i = 0; i < fieldList.Count(); ++i) {
    TrvxComparePlanEntry& entry = plan.Entries[static_cast<std::size_t>(i)];
    const int32_t offset = fieldList.Offsets(i);
    entry.Field = fieldList.Fields(i);
    entry.FieldNo = fieldList.FieldNos(i);
    entry.Options = fieldList.Options(i);
    entry.Flags = GetFieldFlags(entry.FieldNo);
    entry.DataType = entry.Field != nullptr ? entry.Field->DataType() : ftUnknown;
    // A field without a place in the record gets -1, and ComparePlanned then treats it as null in
    // both records.
    entry.Offset = offset >= 0 && offset < FDataRecordSize ? offset : -1;
    entry.Size = 0;
    entry.Kind = ckInline;
    if ((entry.Flags & kestrova::rvxFieldVarLength) != 0) {
      entry.Kind = ckVarLength;
      continue;
    }
    if (entry.Offset < 0 || entry.Field == nullptr) continue;
    // The size is cut where the data area ends, less the state byte, so that reading the slot
    // cannot run past the record.
    entry.Size = std::max(
        std::min(GetFieldSize(entry.DataType, entry.Field->Size()), FDataRecordSize - offset - 1), 0);
    // A value read in place must be whole in the slot; a cut one keeps the general path, which
    // reads the missing bytes as zeros.
    auto fits = [&](std::size_t bytes) { return static_cast<std::size_t>(entry.Size) >= bytes; };
    switch (entry.DataType) {
      case ftInteger:
      case ftAutoInc:
      case ftDate:
      case ftTime:
        if (fits(sizeof(int32_t))) entry.Kind = ckInt32;
        break;
      case ftSmallint:
        if (fits(sizeof(int16_t))) entry.Kind = ckInt16;
        break;
      case ftWord:
        if (fits(sizeof(uint16_t))) entry.Kind = ckUInt16;
        break;
      case ftBoolean:
        if (fits(sizeof(int16_t))) entry.Kind = ckBoolean;
        break;
      case ftLargeint:
        if (fits(sizeof(int64_t))) entry.Kind = ckInt64;
        break;
      case ftFloat:
      case ftCurrency:
      case ftDateTime:
        if (fits(sizeof(double))) entry.Kind = ckDouble;
        break;
      default:
        break;
    }
  }
  // Stamped last: if building the plan fails, it does not pass for current and the next call
  // builds it again.
  plan.Stamp = FLayoutStamp;
  return plan;
}

std::span<const uint8_t> TrvxCommon::FieldValue(PrvxRecord record, const uint8_t* slot,
                                                const TrvxComparePlanEntry& entry) {
  // The span points into the record or its block, so it holds only as long as that memory is
  // neither freed nor rewritten. The caller has already seen a state byte other than 0.
  if (entry.Kind != ckVarLength) return {slot + 1, static_cast<std::size_t>(entry.Size)};
  const uint8_t* block = kestrova::GetVarLengthBlock(slot);
  if (block == nullptr) {
    // An edit buffer that was not filled holds the value in the stored record it copies.
    PrvxRecord stored = GetRecord(record->RecordID);
    if (stored == nullptr) throw EMemTableInvalidRecord("Invalid record ");
    block = kestrova::GetVarLengthBlock(stored->Data +
                                        FFieldOffsets[static_cast<std::size_t>(entry.FieldNo - 1)]);
  }
  if (block == nullptr) return {};
  return {kestrova::VarLengthData(block),
          static_cast<std::size_t>(std::max(kestrova::VarLengthSize(block), 0))};
}

int32_t TrvxCommon::CompareEntryValues(const TrvxComparePlanEntry& entry, PrvxRecord keyRecord,
                                       const uint8_t* keySlot, PrvxRecord aRecord, const uint8_t* valueSlot,
                                       TrvxifoOptions options, bool& fullCompare, bool& handlerAbsent) {
  // These buffers must live until the comparison ends, because after decompression the spans point
  // into them.
  std::vector<uint8_t> keyExpanded;
  std::vector<uint8_t> valueExpanded;
  std::span<const uint8_t> keyValue = FieldValue(keyRecord, keySlot, entry);
  std::span<const uint8_t> value = FieldValue(aRecord, valueSlot, entry);
  if ((entry.Flags & kestrova::rvxFieldCompressed) != 0) {
    if (FOwner->DoDecompressField(entry.Field, keyValue, keyExpanded)) keyValue = keyExpanded;
    if (FOwner->DoDecompressField(entry.Field, value, valueExpanded)) value = valueExpanded;
  }
  if (!handlerAbsent) {
    int32_t handled = 0;
    // The owner is asked first. If it handles the field, its result stands unchanged, so it has to
    // honour the options, descending order among them, itself.
    if (FOwner->DoCompareFields(entry.Field, keyValue, value, entry.DataType, options, fullCompare,
                                handled)) {
      return handled;
    }
    // Remembered by the caller for the rest of this comparison: the owner is not asked again, and
    // ComparePlanned may compare the fixed-size fields that follow in place.
    handlerAbsent = true;
  }
  return kestrova::CompareFieldValues(keyValue, value, entry.DataType, FLocale, options, fullCompare);
}

// Compares key against row over the first count fields; the result is below 0 when the key is the
// smaller. how names the result that ends the walk early, and without it the result of the last
// field compared counts. With chBreakGTE, key (2, 9) against row (3, 1) passes the negative first
// field and returns the positive second one.
int32_t TrvxCommon::ComparePlanned(const TrvxComparePlan& plan, int32_t count, PrvxRecord keyRecord,
                                   PrvxRecord aRecord, bool ignoreNull, bool partial, TrvxCompareHow how,
                                   bool& handlerAbsent) {
  if (keyRecord == nullptr || aRecord == nullptr) return 0;
  // The data area follows the header in the record's one block (NewRecordMemory), so it is
  // found without reading Data, which would cost a second cache line per row.
  const uint8_t* keyData = reinterpret_cast<const uint8_t*>(keyRecord) + sizeof(TrvxRecord);
  const uint8_t* valueData = reinterpret_cast<const uint8_t*>(aRecord) + sizeof(TrvxRecord);
  int32_t result = 0;
  bool fullCompare = true;
  for (int32_t i = 0; i < count; ++i) {
    const TrvxComparePlanEntry& entry = plan.Entries[static_cast<std::size_t>(i)];
    TrvxifoOptions options = entry.Options;
    // Descending order matters only for placing a row (chBreakNE). The other ways test plain
    // smaller or greater, which a turned sign would reverse.
    if (how != chBreakNE) options.Exclude(mtifoDescending);
    if (partial) options.Include(mtifoPartial);
    const uint8_t* keySlot = entry.Offset >= 0 ? keyData + entry.Offset : nullptr;
    const uint8_t* valueSlot = entry.Offset >= 0 ? valueData + entry.Offset : nullptr;
    const bool keyNull = keySlot == nullptr || keySlot[0] == 0;
    const bool valueNull = valueSlot == nullptr || valueSlot[0] == 0;
    // A skipped field leaves result as the previous field set it; if all fields are skipped, the
    // records compare as equal.
    if (keyNull && (ignoreNull || options.Contains(mtifoIgnoreNull))) continue;
    if (!keyNull && !valueNull) {
      // The test on Kind needs the fixed-size kinds to stand before ckInline in the enumeration.
      // The owner's handler must have declined first, or a field it wants to compare would bypass
      // it.
      if (entry.Kind < ckInline && handlerAbsent) {
        result = CompareFixedInPlace(entry.Kind, keySlot + 1, valueSlot + 1);
        fullCompare = true;
        // The in-place comparison knows nothing of options, so the sign is turned here; on the
        // other path the options go along with the values.
        if (options.Contains(mtifoDescending)) result = -result;
      } else {
        result = CompareEntryValues(entry, keyRecord, keySlot, aRecord, valueSlot, options, fullCompare,
                                    handlerAbsent);
      }
    } else {
      // Null sorts before any value and equals another null; descending order puts it last.
      result = keyNull ? (valueNull ? 0 : -1) : 1;
      if (options.Contains(mtifoDescending)) result = -result;
    }
    switch (how) {
      case chBreakNE:
        // An incomplete comparison ends the walk even with result 0, so later fields do not decide
        // on top of a partial match.
        if (result != 0 || !fullCompare) return result;
        break;
      case chBreakLT:
        if (result < 0) return result;
        break;
      case chBreakGT:
        if (result > 0) return result;
        break;
      case chBreakLTE:
        if (result <= 0) return result;
        break;
      case chBreakGTE:
        if (result >= 0) return result;
        break;
    }
  }
  return result;
}

int32_t TrvxCommon::_InternalCompareRecords(const TrvxFieldList& fieldList, int32_t maxFields,
                                            PrvxRecord keyRecord, PrvxRecord aRecord, bool ignoreNull,
                                            bool partial, TrvxCompareHow how) {
  if (keyRecord == nullptr || aRecord == nullptr) return 0;
  int32_t count = fieldList.Count();
  // A maxFields of 0 or less, or one beyond the list, compares the whole list; 2 with a list of
  // three fields leaves the third out.
  if (maxFields > 0 && maxFields < count) count = maxFields;
  // Starts as false for each pair of records, so the owner's handler gets its chance at the first
  // field in which both have a value.
  bool handlerAbsent = false;
  return ComparePlanned(PlanFor(fieldList), count, keyRecord, aRecord, ignoreNull, partial, how,
                        handlerAbsent);
}

// ---------------------------------------------------------------------------------------------
// Versions and transactions

void TrvxCommon::IncTransactionLevel() {
  TLockGuard hold(*this);
  ++FTransactionLevel;
}

void TrvxCommon::DecTransactionLevel() {
  TLockGuard hold(*this);
  if (FTransactionLevel > 0) --FTransactionLevel;
}

int32_t TrvxCommon::GetTransactionLevel() {
  TLockGuard hold(*this);
  return FTransactionLevel;
}

void TrvxCommon::Commit() {
  // Must run before DecTransactionLevel, as rows are picked by the level still in force.
  BeforeRowsChange();
  for (PrvxRecord record : FRecords) {
    if (record == nullptr || record->TransactionLevel != FTransactionLevel) continue;
    if (FTransactionLevel > 1) {
      // Inside an enclosing transaction the record must still be able to return to its state
      // from before that transaction: only the versions written at this level go.
      PrvxRecord version = record->PrevRecordVersion;
      // At level 2, a row whose older versions have levels 2, 2 and 1 loses the first two and is
      // linked to the one of level 1, to which a rollback of the outer transaction can return.
      while (version != nullptr && version->TransactionLevel == FTransactionLevel) {
        PrvxRecord older = version->PrevRecordVersion;
        _InternalFreeRecord(version, true, false);
        version = older;
      }
      record->PrevRecordVersion = version;
    } else {
      _InternalFreeRecord(record->PrevRecordVersion, true, true);
      record->PrevRecordVersion = nullptr;
    }
    // The row now belongs to the enclosing level, whose own commit or rollback will then pick it
    // up.
    --record->TransactionLevel;
  }
}

void TrvxCommon::Promote(int32_t slot, PrvxRecord version) {
  BeforeRowsChange();
  // Puts an older version in the row's slot and marks it as owned, so that freeing it later
  // follows its own chain. The record it replaces is not freed here; the caller does that, without
  // its versions.
  version->Flag |= kestrova::rvxRecordOwned;
  FRecords[static_cast<std::size_t>(slot)] = version;
  FUniqueSlots[version->UniqueRecordID] = slot;
}

void TrvxCommon::Rollback() {
  BeforeRowsChange();
  // Worked out anew below: it becomes true again if a remaining row has a status other than
  // usUnmodified.
  FIsDataModified = false;
  for (std::size_t s = 0; s < FRecords.size(); ++s) {
    const auto slot = static_cast<int32_t>(s);
    PrvxRecord record = FRecords[s];
    // Goes back version by version while the level matches. A row inserted and then modified at
    // this level first returns to its inserted state, and the next round removes it and frees the
    // slot. A version from an outer level ends the walk and stays.
    while (record != nullptr && record->TransactionLevel == FTransactionLevel) {
      if (record->UpdateStatus == usUnmodified) break;
      if (record->UpdateStatus == usInserted) {
        FUniqueSlots.erase(record->UniqueRecordID);
        FRecords[s] = nullptr;
        FDeletedRecords.push_back(slot);
        _InternalFreeRecord(record, true, true);
        break;
      }
      PrvxRecord version = record->PrevRecordVersion;
      if (version == nullptr) break;
      Promote(slot, version);
      // Versions are left alone here, since the next one has just become the stored row.
      _InternalFreeRecord(record, true, false);
      record = version;
    }
    if (FRecords[s] != nullptr && FRecords[s]->UpdateStatus != usUnmodified) FIsDataModified = true;
  }
}

void TrvxCommon::Undo(PrvxRecord record) {
  BeforeRowsChange();
  TLockGuard hold(*this);
  if (record == nullptr || record->RecordID < 0) return;
  // The record passed in may be a copy; the stored one is looked up through its RecordID, and its
  // status decides what is undone.
  PrvxRecord stored = GetRecord(record->RecordID);
  if (stored == nullptr) return;
  switch (stored->UpdateStatus) {
    case usInserted:
      // The indexes let go of the row while its memory is still valid. With a null table, each
      // open table is given -1 as the position.
      ReflectToIndexes(nullptr, mtiuhDelete, stored, nullptr, stored->RecordNo, true);
      // Kept in the store, the row would come back with the next rebuild of the indexes.
      _InternalDeleteRecord(stored);
      break;
    case usModified:
    case usDeleted: {
      PrvxRecord version = stored->PrevRecordVersion;
      if (version == nullptr) break;
      // The old state leaves the indexes and the earlier one enters them before the stored record
      // is freed. This goes back a single version, so a row modified twice needs two calls where
      // each change left a version.
      ReflectToIndexes(nullptr, mtiuhDelete, stored, nullptr, -1, true);
      ReflectToIndexes(nullptr, mtiuhInsert, nullptr, version, version->RecordNo, true);
      Promote(stored->RecordID, version);
      _InternalFreeRecord(stored, true, false);
      break;
    }
    case usUnmodified:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Attached tables

void TrvxCommon::AttachTable(TrvxStoreClient* table) {
  TLockGuard hold(*this);
  const auto free = std::find(FAttachedTables.begin(), FAttachedTables.end(), nullptr);
  // An empty slot can be taken even while other tables are open, because the record already has
  // room for its bookmark.
  if (free != FAttachedTables.end()) {
    *free = table;
    table->SetAttachIndex(static_cast<int32_t>(free - FAttachedTables.begin()));
    return;
  }
  // A further slot raises FAttachMaxCount, from which LayoutRecord sizes the bookmark area. The
  // records of an open table have no room for it, so all tables must be closed.
  if (IsAnyTableActive()) throw EMemTableError(MsgTableMustBeClosed);
  FAttachedTables.push_back(table);
  FAttachSlots.store(FAttachedTables.size(), std::memory_order_release);
  table->SetAttachIndex(static_cast<int32_t>(FAttachedTables.size()) - 1);
  FAttachMaxCount = static_cast<int32_t>(FAttachedTables.size());
}

void TrvxCommon::DeAttachTable(TrvxStoreClient* table) {
  TLockGuard hold(*this);
  // Settled while the table is still listed, so that the store keeps no pointer to a table that
  // has left.
  if (FTableReadingInPlace == table) SettleRowReadInPlace();
  const auto found = std::find(FAttachedTables.begin(), FAttachedTables.end(), table);
  // The slot is emptied and not erased: the other tables keep their attach indexes, and the next
  // AttachTable can take the place.
  if (found != FAttachedTables.end()) *found = nullptr;
}

int32_t TrvxCommon::GetAttachCount() {
  TLockGuard hold(*this);
  return static_cast<int32_t>(
      std::count_if(FAttachedTables.begin(), FAttachedTables.end(), [](auto* t) { return t != nullptr; }));
}

int32_t TrvxCommon::GetAttachMaxCount() {
  TLockGuard hold(*this);
  return FAttachMaxCount;
}

void TrvxCommon::SetAttachMaxCount(int32_t count) {
  if (count == FAttachMaxCount) return;
  if (count <= 0) throw ERangeError("Invalid argument.");
  if (IsAnyTableActive()) throw EMemTableError(MsgTableMustBeClosed);
  TLockGuard hold(*this);
  // A table whose slot were cut away would stay attached to a store that no longer knows it.
  for (std::size_t k = static_cast<std::size_t>(count); k < FAttachedTables.size(); ++k) {
    if (FAttachedTables[k] != nullptr) throw ERangeError("Invalid argument.");
  }
  // Raising the count makes empty slots in advance. With one table attached and a count of 5, four
  // more can attach later without closing any.
  FAttachedTables.resize(static_cast<std::size_t>(count), nullptr);
  FAttachSlots.store(FAttachedTables.size(), std::memory_order_release);
  FAttachMaxCount = count;
}

bool TrvxCommon::IsAnyTableActive() {
  TLockGuard hold(*this);
  return std::any_of(FAttachedTables.begin(), FAttachedTables.end(),
                     [](TrvxStoreClient* t) { return t != nullptr && t->GetDataSet().Active(); });
}

namespace {

// Runs the action on every open table of the list in slot order. The list is read afresh at
// each step, as an action may change the attachments.
template <class Action>
void ForEachOpenTable(const std::vector<TrvxStoreClient*>& tables, Action action) {
  for (std::size_t k = 0; k < tables.size(); ++k) {
    TrvxStoreClient* table = tables[k];
    if (table != nullptr && table->GetDataSet().Active()) action(*table);
  }
}

}  // namespace

void TrvxCommon::CloseTables(TrvxStoreClient* except) {
  TLockGuard hold(*this);
  for (std::size_t k = FAttachedTables.size(); k-- > 0;) {
    // Closing a table may shorten the list, so the index is checked again before use.
    if (k >= FAttachedTables.size()) continue;
    TrvxStoreClient* table = FAttachedTables[k];
    if (table != nullptr && table != except) table->CloseTable();
  }
}

void TrvxCommon::RefreshTables(TrvxStoreClient* except) {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [except](TrvxStoreClient& table) {
    // Tables in any state but browsing are passed over, which leaves a row being edited
    // undisturbed.
    if (&table != except && table.GetDataSet().State() == dsBrowse) table.RefreshTable();
  });
}

void TrvxCommon::ResyncTables() {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [](TrvxStoreClient& table) { table.ResyncTable(); });
}

void TrvxCommon::EmptyTables() {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [](TrvxStoreClient& table) { table.InternalEmptyTable(); });
  // The tables are emptied first and the records freed after, so that the tables have let go of
  // the rows by then.
  _InternalEmpty();
}

void TrvxCommon::RebuildIndexes() {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [](TrvxStoreClient& table) { table.GetIndexes().ReBuildAll(); });
}

void TrvxCommon::MarkIndexesDirty() {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [](TrvxStoreClient& table) { table.GetIndexes().MarkAllDirty(); });
}

void TrvxCommon::ClearIndexes() {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [](TrvxStoreClient& table) { table.GetIndexes().EmptyAll(); });
}

void TrvxCommon::UpdateIndexes() {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [](TrvxStoreClient& table) { table.UpdateIndexes(); });
}

void TrvxCommon::ReflectToIndexes(TrvxStoreClient* table, TrvxIndexUpdateHow how, PrvxRecord oldRecord,
                                  PrvxRecord newRecord, int32_t recordPos, bool dontVersion) {
  TLockGuard hold(*this);
  ForEachOpenTable(FAttachedTables, [&](TrvxStoreClient& each) {
    // recordPos is a position in the calling table's order and means nothing in another table's
    // indexes, so the others are given -1.
    each.GetIndexes().ReflectToIndexes(how, oldRecord, newRecord, &each == table ? recordPos : -1,
                                       dontVersion);
  });
}

// ---------------------------------------------------------------------------------------------
// Settings

bool TrvxCommon::GetStandalone() {
  TLockGuard hold(*this);
  return FStandalone;
}

void TrvxCommon::SetStandalone(bool value) {
  TLockGuard hold(*this);
  if (FAttachedTables.size() > 1) throw EMemTableError("Children are attached to this table.");
  FStandalone = value;
}

void TrvxCommon::SetVersioningMode(TrvxVersioningMode value) {
  TLockGuard hold(*this);
  FVersioningMode = value;
}

void TrvxCommon::SetEnableVersioning(bool value) {
  TLockGuard hold(*this);
  FEnableVersioning = value;
}

void TrvxCommon::SetAutoIncMin(int32_t value) {
  TLockGuard hold(*this);
  FAutoIncMin = value;
  if (FAutoIncMax < value) FAutoIncMax = value - 1;
}

int32_t TrvxCommon::GetCapacity() {
  TLockGuard hold(*this);
  return static_cast<int32_t>(
      std::min<std::size_t>(FRecords.capacity(), std::numeric_limits<int32_t>::max()));
}

bool TrvxCommon::GetIsDataModified() {
  TLockGuard hold(*this);
  return FIsDataModified;
}

void TrvxCommon::SetIsDataModified(bool value) {
  TLockGuard hold(*this);
  FIsDataModified = value;
}

void TrvxCommon::SetLocaleID(int32_t value) {
  FLocaleID = value;
  const auto bits = static_cast<uint32_t>(value);
  // 0x10407 splits into sort 1, language 7 and sublanguage 1; CalcLocaleID puts the same three
  // parts together again.
  FSortID = static_cast<int32_t>((bits >> 16) & 0xF);
  FLanguageID = static_cast<int32_t>(bits & 0xFF);
  FSubLanguageID = static_cast<int32_t>((bits >> 10) & 0x3F);
  FLocale = kestrova::ResolveLocale(FLocaleID);
}

void TrvxCommon::SetLanguageID(int32_t value) {
  FLanguageID = value;
  CalcLocaleID();
}

void TrvxCommon::SetSubLanguageID(int32_t value) {
  FSubLanguageID = value;
  CalcLocaleID();
}

void TrvxCommon::SetSortID(int32_t value) {
  FSortID = value;
  CalcLocaleID();
}

void TrvxCommon::CalcLocaleID() {
  const auto language = static_cast<uint32_t>(FLanguageID);
  const auto subLanguage = static_cast<uint32_t>(FSubLanguageID);
  const auto sort = static_cast<uint32_t>(FSortID);
  // The mask keeps an oversized language or sublanguage from spilling into the sort bits, which
  // start at bit 16.
  FLocaleID = static_cast<int32_t>((((subLanguage << 10) | language) & 0xFFFF) | (sort << 16));
  FLocale = kestrova::ResolveLocale(FLocaleID);
}

void TrvxCommon::Lock() {
  // A standalone store takes no lock, so a single thread has to use it. Otherwise methods nest
  // their locks, as DeleteRecord does when it calls GetRecord, and the section must let the thread
  // that holds it enter again.
  if (!FStandalone) FLockSection.Enter();
}

void TrvxCommon::Unlock() {
  if (!FStandalone) FLockSection.Leave();
}

void TrvxCommon::BeginThreadProtect() {
  TLockGuard hold(*this);
  // Counted, so that protected stretches can nest: after two calls the store stays protected until
  // the second EndThreadProtect. An extra end does not take the count below 0.
  ++FThreadProtectCount;
}

void TrvxCommon::EndThreadProtect() {
  TLockGuard hold(*this);
  if (FThreadProtectCount > 0) --FThreadProtectCount;
}

bool TrvxCommon::ThreadProtected() {
  TLockGuard hold(*this);
  return FThreadProtectCount > 0;
}


int32_t TrvxCommon::GetUniqueDataID() {
  int32_t id;
  // Draws again if the number equals the current id, so the new id always differs from the one it
  // replaces. Against other stores it is only unlikely to be repeated.
  do {
    id = DrawRandomId();
  } while (id == FDataID);
  return id;
}
