// TrvxCommon, the record store behind one or more memory tables: rows of one laid-out size with
// their variable-length values, record ids and recycled slots, versions and transaction levels,
// attached tables and table-wide settings. Shared state changes only under the store's re-entrant
// lock (none when stand-alone), so the tables on one store may be used from several threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

#include "memtable/rvx_compare_plan.h"
#include "memtable/rvxmemtable.h"
#include "platform/base/critical_section.h"

class TField;
class TrvxFieldList;
class TrvxStoreClient;

class TrvxCommon {
 public:
  // Holds the store's lock for a scope. The lock is taken only when the store is not
  // stand-alone at the start, and exactly what was taken is released at the end.
  class TLockGuard {
   public:
    // Inline, as every field read and every step of a walk takes one.
    explicit TLockGuard(TrvxCommon& common) : FSection(common.FStandalone ? nullptr : &common.FLockSection) {
      if (FSection != nullptr) FSection->Enter();
    }
    // For the work of an open table on its own rows, buffers and the values it writes: no
    // lock either while the store has room for that one table only, since no other table can
    // join it while one is open and a table is used from one thread at a time.
    TLockGuard(TrvxCommon& common, bool openTableRead)
        : FSection(common.FStandalone || (openTableRead && common.SingleAttachSlot()) ? nullptr
                                                                                      : &common.FLockSection) {
      if (FSection != nullptr) FSection->Enter();
    }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;
    ~TLockGuard() {
      if (FSection != nullptr) FSection->Leave();
    }

   private:
    TCriticalSection* FSection;
  };

  // Whether an open table works on its own rows and buffers without the lock (see TLockGuard).
  bool OpenTableNeedsNoLock() const { return SingleAttachSlot() || FStandalone; }

  // A table whose fields read a stored row itself, not yet copied into its record buffer
  // (TrvxStoreClient::SettleBrowsedRow). Only a table that needs no lock for its own rows does
  // so, hence one at a time; it names itself here while it does, and clears it once settled.
  void SetTableReadingInPlace(TrvxStoreClient* table) { FTableReadingInPlace = table; }
  TrvxStoreClient* TableReadingInPlace() const { return FTableReadingInPlace; }
  // Called before any row, stored or not, is written or freed: the table reading a stored row
  // in place copies it first, so that it keeps showing the row as it was when it stepped onto
  // it and never reads freed memory. Inline: asked by every change of a record.
  void BeforeRowsChange() {
    if (FTableReadingInPlace != nullptr) SettleRowReadInPlace();
  }

  // A store owned by the table `owner`; the owner attaches itself afterwards.
  explicit TrvxCommon(TrvxStoreClient* owner);
  TrvxCommon(const TrvxCommon&) = delete;
  TrvxCommon& operator=(const TrvxCommon&) = delete;
  // Closes every table still attached and lets it go on with a store of its own, then frees
  // the rows that remain.
  virtual ~TrvxCommon();

  // Record memory. These take no lock: the callers hold it where the record is shared.
  // Requires for all of them: the records were allocated under the current layout.
  // A cleared record of TotalRecordSize bytes.
  PrvxRecord _InternalAllocRecord();
  void _InternalClearRecord(PrvxRecord record);
  // nullptr is ignored. Versions are freed only when the record owns them (rvxRecordOwned).
  void _InternalFreeRecord(PrvxRecord record, bool freeVarLengths, bool freeVersions);
  void _InternalFreeRecordVarLengths(PrvxRecord record);
  // Copies the header (not Flag, not Data), the fixed part of the data area and the state
  // bytes of the variable-length slots; blocks stay with the source.
  // Inline, as every step of a walk moves a row into the ring.
  void _InternalMoveRecord(PrvxRecord source, PrvxRecord dest) {
    BeforeRowsChange();
    dest->RecordNo = source->RecordNo;
    dest->RecordID = source->RecordID;
    dest->UniqueRecordID = source->UniqueRecordID;
    dest->UpdateStatus = source->UpdateStatus;
    dest->PrevRecordVersion = source->PrevRecordVersion;
    dest->TransactionLevel = source->TransactionLevel;
    dest->Tag = source->Tag;
    std::memcpy(dest->Data, source->Data, static_cast<std::size_t>(FFixedRecordSize));
    if (FVarLengthCount > 0) MoveVarLengthStates(source, dest);
  }
  PrvxRecord _InternalCopyRecord(PrvxRecord source, bool copyVarLengths);
  void _InternalCopyVarLength(PrvxRecord source, PrvxRecord dest, const TField& field);
  void _InternalCopyVarLengths(PrvxRecord source, PrvxRecord dest);
  // Moves an edit buffer into a stored record: blocks of the buffer move over, a null value
  // frees the stored block, an untouched value keeps it; then _InternalMoveRecord.
  void _InternalTransferRecord(PrvxRecord source, PrvxRecord dest);
  void _InternalAppendRecord(PrvxRecord record) { AppendRecord(record); }
  // Takes the record out of its slot and frees it with its blocks and versions.
  void _InternalDeleteRecord(PrvxRecord record);
  void _InternalPackRecords() { PackRecords(); }
  // Frees every stored record, empties the record list and draws a new DataID.
  void _InternalEmpty();

  // The record list.
  // Gives the record a slot (the last freed one first), its RecordID and UniqueRecordID.
  // Raises EMemTableFatalError "Bookmark counter is out of range. Please close and reopen
  // table." when the unique counter is exhausted; the record is then not stored.
  void AppendRecord(PrvxRecord record);
  // Frees the record's slot for reuse; the record itself is not freed. A record that is not
  // the one in its slot is left alone.
  void DeleteRecord(PrvxRecord record);
  // Removes the free slots (order kept) and renumbers the RecordIDs.
  void PackRecords();
  // Slots, free ones included.
  int32_t RecordCount();
  int32_t DeletedRecordCount();
  int32_t GetDeletedRecordsCount() { return DeletedRecordCount(); }
  // The record in the slot; nullptr when the id lies outside the list or its row is gone.
  PrvxRecord GetRecord(int32_t recordId);
  // The stored record with that UniqueRecordID; nullptr when its row is gone. Together with
  // DataID this names a row for as long as it lives, whatever packing does to its slot.
  PrvxRecord FindUniqueRecord(int32_t uniqueRecordId);
  // Requires: the lock is held while the list is read.
  const std::vector<PrvxRecord>& Records() const { return FRecords; }

  // Layout and field access.
  // Lays out the owner's field definitions. Raises EMemTableError for no definitions, more
  // than RVX_MAX_FIELDS, an unsupported type or a record beyond 2^31 - 1 bytes.
  // Requires: the store holds no records and no buffers of an older layout are in use.
  void LayoutRecord(int32_t fieldCount);
  // The bytes of a field value of the type (after its state byte); 0 for BLOB kinds.
  static int32_t GetFieldSize(TFieldType fieldType, int32_t size);
  bool GetFieldIsVarLength(TFieldType fieldType, int32_t size) const;
  // The field's slot (its state byte) in the record; nullptr without a record, data area or
  // slot.
  uint8_t* GetFieldPointer(PrvxRecord record, const TField& field) const;
  // The slot's offset in the data area; -1 when the field has no slot.
  int32_t GetFieldDataOffset(const TField& field) const;
  // The flags of a field number (1 .. FieldCount); 0 outside. Inline: every field read asks.
  uint8_t GetFieldFlags(int32_t fieldNo) const {
    if (fieldNo < 1 || fieldNo > FDefinedCount) return 0;
    return FFieldFlags[static_cast<std::size_t>(fieldNo - 1)];
  }
  // The table's bookmark slot in the record; nullptr when the layout has no slot for it. Inline:
  // every step of a walk writes one.
  uint8_t* GetBookmarkPointer(PrvxRecord record, int32_t attachIndex) const {
    if (record == nullptr || record->Data == nullptr || attachIndex < 0) return nullptr;
    if (int64_t{attachIndex} * BookmarkSlotBytes >= FBookmarkArraySize) return nullptr;
    return record->Data + FStartBookmarks + attachIndex * BookmarkSlotBytes;
  }
  static constexpr int32_t BookmarkSlotBytes = 8;
  // What the store keeps of a variable-length value: the used part of a string.
  const uint8_t* CompressFieldBuffer(const TField& field, const uint8_t* buffer, int32_t& size) const;
  const uint8_t* DecompressFieldBuffer(const TField& field, const uint8_t* buffer, int32_t& size) const;
  void ClearModifiedFlags();
  // Raise ERangeError "Out of range (%d)" for an index outside 0 .. FieldCount - 1.
  bool GetModifiedFlag(int32_t fieldIndex);
  void SetModifiedFlag(int32_t fieldIndex, bool value);
  // Marks a field number (1 .. FieldCount) modified; nothing outside. Takes no lock: for a
  // table writing a value under its own guard (see TLockGuard).
  void _InternalMarkModified(int32_t fieldNo) {
    if (fieldNo >= 1 && fieldNo <= FFieldCount && fieldNo <= RVX_MAX_FIELDS)
      FFieldFlags[static_cast<std::size_t>(fieldNo - 1)] |= kestrova::rvxFieldModified;
  }

  // Compares two records over the list: negative when the key sorts first. Entries beyond
  // maxFields (when above 0) are not compared; a null key value is skipped with ignoreNull or
  // mtifoIgnoreNull; nulls sort first (last when descending). Raises EMemTableInvalidRecord
  // "Invalid record " when a variable-length value must come from a stored record that the
  // record does not name.
  int32_t _InternalCompareRecords(const TrvxFieldList& fieldList, int32_t maxFields, PrvxRecord keyRecord,
                                  PrvxRecord aRecord, bool ignoreNull, bool partial, TrvxCompareHow how);
  // The list's comparison plan under this store's layout; remade when the list or the layout
  // changed since it was made. The reference holds until the list changes.
  const TrvxComparePlan& PlanFor(const TrvxFieldList& fieldList) const;
  // Changes with every layout of every store, so that a plan names the layout it was made for.
  uint64_t LayoutStamp() const { return FLayoutStamp; }
  // The comparison rules of LocaleID.
  const kestrova::TrvxLocale& Locale() const { return FLocale; }

  // The comparisons of one sort or one search over one field list: the plan is looked up once,
  // and the owner's OnCompareFields handler is asked only until it first declines, since it
  // cannot come or go in the middle of a sort or a search.
  class TCompareRun {
   public:
    TCompareRun(TrvxCommon& common, const TrvxFieldList& fieldList)
        : FCommon(common),
          FPlan(common.PlanFor(fieldList)),
          FSingleFixed(FPlan.Entries.size() == 1 && FPlan.Entries[0].Kind < ckInline &&
                       FPlan.Entries[0].Offset >= 0) {}
    // _InternalCompareRecords with chBreakNE, every field and no null skipping.
    int32_t Compare(PrvxRecord keyRecord, PrvxRecord aRecord, bool partial) {
      if (FSingleFixed && FHandlerAbsent && keyRecord != nullptr && aRecord != nullptr)
        return CompareSingleFixed(keyRecord, aRecord);
      return FCommon.ComparePlanned(FPlan, static_cast<int32_t>(FPlan.Entries.size()), keyRecord, aRecord,
                                    false, partial, chBreakNE, FHandlerAbsent);
    }
    const TrvxComparePlan& Plan() const { return FPlan; }
    // A field comparison of this run found no OnCompareFields handler.
    bool HandlerAbsent() const { return FHandlerAbsent; }

   private:
    // The comparison of a list of one fixed-size field, as ComparePlanned makes it.
    int32_t CompareSingleFixed(PrvxRecord keyRecord, PrvxRecord aRecord) const {
      const TrvxComparePlanEntry& entry = FPlan.Entries[0];
      const uint8_t* keySlot =
          reinterpret_cast<const uint8_t*>(keyRecord) + sizeof(TrvxRecord) + entry.Offset;
      const uint8_t* valueSlot =
          reinterpret_cast<const uint8_t*>(aRecord) + sizeof(TrvxRecord) + entry.Offset;
      const bool keyNull = keySlot[0] == 0;
      const bool valueNull = valueSlot[0] == 0;
      if (keyNull && entry.Options.Contains(mtifoIgnoreNull)) return 0;
      int32_t result;
      if (!keyNull && !valueNull) {
        result = CompareFixedInPlace(entry.Kind, keySlot + 1, valueSlot + 1);
      } else {
        result = keyNull ? (valueNull ? 0 : -1) : 1;
      }
      return entry.Options.Contains(mtifoDescending) ? -result : result;
    }

    TrvxCommon& FCommon;
    const TrvxComparePlan& FPlan;
    const bool FSingleFixed;
    bool FHandlerAbsent = false;
  };

  // Versions and transactions.
  void IncTransactionLevel();
  void DecTransactionLevel();
  int32_t GetTransactionLevel();
  // Requires: the lock is held. The records written at the current level keep only the
  // versions that an enclosing transaction may return to, and move down one level.
  void Commit();
  // Requires: the lock is held. The records written at the current level return to their
  // versions from before it; records inserted at it are freed.
  void Rollback();
  // The stored row of the record returns to its previous version; an inserted row leaves
  // every index and the store.
  void Undo(PrvxRecord record);

  // Attached tables.
  void AttachTable(TrvxStoreClient* table);
  void DeAttachTable(TrvxStoreClient* table);
  int32_t GetAttachCount();
  int32_t GetAttachMaxCount();
  // Raises ERangeError "Invalid argument." for a count of 0 or less or one that would drop
  // an attached table, EMemTableError "Table must be closed for this operation." while a
  // table is open.
  void SetAttachMaxCount(int32_t count);
  bool IsAnyTableActive();
  const std::vector<TrvxStoreClient*>& AttachedTables() const { return FAttachedTables; }
  void CloseTables(TrvxStoreClient* except);
  void RefreshTables(TrvxStoreClient* except);
  void ResyncTables();
  void EmptyTables();
  void RebuildIndexes();
  void MarkIndexesDirty();
  void ClearIndexes();
  void UpdateIndexes();
  // The change on the indexes of every open table; recordPos goes to `table` only.
  void ReflectToIndexes(TrvxStoreClient* table, TrvxIndexUpdateHow how, PrvxRecord oldRecord,
                        PrvxRecord newRecord, int32_t recordPos, bool dontVersion);

  // Settings.
  bool GetStandalone();
  // Raises EMemTableError "Children are attached to this table." with more than one slot.
  void SetStandalone(bool value);
  TrvxPerformance GetPerformance() const { return FPerformance; }
  void SetPerformance(TrvxPerformance value) { FPerformance = value; }
  TrvxVersioningMode GetVersioningMode() const { return FVersioningMode; }
  void SetVersioningMode(TrvxVersioningMode value);
  bool GetEnableVersioning() const { return FEnableVersioning; }
  void SetEnableVersioning(bool value);
  int32_t GetAutoIncMin() const { return FAutoIncMin; }
  void SetAutoIncMin(int32_t value);
  int32_t GetAutoIncMax() const { return FAutoIncMax; }
  void SetAutoIncMax(int32_t value) { FAutoIncMax = value; }
  int32_t GetCapacity();
  void SetCapacity(int32_t /*value*/) {}
  bool GetIsDataModified();
  void SetIsDataModified(bool value);
  int32_t GetLocaleID() const { return FLocaleID; }
  void SetLocaleID(int32_t value);
  int32_t GetLanguageID() const { return FLanguageID; }
  void SetLanguageID(int32_t value);
  int32_t GetSubLanguageID() const { return FSubLanguageID; }
  void SetSubLanguageID(int32_t value);
  int32_t GetSortID() const { return FSortID; }
  void SetSortID(int32_t value);
  int32_t GetDeletedCount() const { return FDeletedCount; }
  void SetDeletedCount(int32_t value) { FDeletedCount = value; }

  void Lock();
  void Unlock();
  // Held by a table's Lock (nested holds count): while any is held, the tables on the store
  // tell no data source of their changes.
  void BeginThreadProtect();
  void EndThreadProtect();
  bool ThreadProtected();
  // As ThreadProtected, asked by an open table of itself: without the lock while the store has
  // room for that one table only (see TLockGuard).
  bool ThreadProtected(bool openTableRead) {
    TLockGuard hold(*this, openTableRead);
    return FThreadProtectCount > 0;
  }
  // A pseudo-random id from 0 to 2^31 - 1 other than the current DataID.
  int32_t GetUniqueDataID();

  // The layout and identity, as the tables read them.
  TrvxStoreClient* Owner() const { return FOwner; }
  int32_t DataID() const { return FDataID; }
  int32_t FieldCount() const { return FFieldCount; }
  int32_t BookmarkArraySize() const { return FBookmarkArraySize; }
  int32_t FixedRecordSize() const { return FFixedRecordSize; }
  int32_t TotalRecordSize() const { return FTotalRecordSize; }
  int32_t DataRecordSize() const { return FDataRecordSize; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  int32_t VarLengthRecordSize() const { return FVarLengthRecordSize; }
  int32_t StartCalculated() const { return FStartCalculated; }
  int32_t StartBookmarks() const { return FStartBookmarks; }
  int32_t StartVarLength() const { return FStartVarLength; }
  int32_t VarLengthCount() const { return FVarLengthCount; }
  // The offset of a field number's slot (1 .. the laid-out definitions); -1 outside.
  int32_t FieldOffset(int32_t fieldNo) const {
    if (fieldNo < 1 || fieldNo > FDefinedCount) return -1;
    return FFieldOffsets[static_cast<std::size_t>(fieldNo - 1)];
  }

 private:
  // The state bytes of the variable-length slots, for _InternalMoveRecord.
  void MoveVarLengthStates(PrvxRecord source, PrvxRecord dest);
  // Out of line for BeforeRowsChange.
  void SettleRowReadInPlace();
  bool SingleAttachSlot() const { return FAttachSlots.load(std::memory_order_acquire) <= 1; }
  // The record comparison over the first `count` entries of a plan. handlerAbsent: true once
  // the owner declined to compare a field itself; it is then not asked again.
  int32_t ComparePlanned(const TrvxComparePlan& plan, int32_t count, PrvxRecord keyRecord, PrvxRecord aRecord,
                         bool ignoreNull, bool partial, TrvxCompareHow how, bool& handlerAbsent);
  // One entry whose values are both present, through the owner's handler or CompareFieldValues.
  int32_t CompareEntryValues(const TrvxComparePlanEntry& entry, PrvxRecord keyRecord, const uint8_t* keySlot,
                             PrvxRecord aRecord, const uint8_t* valueSlot, TrvxifoOptions options,
                             bool& fullCompare, bool& handlerAbsent);
  // The stored value of an entry in a record: the bytes behind the state byte, or the block of
  // a variable-length value (the stored record's when the record has none of its own).
  std::span<const uint8_t> FieldValue(PrvxRecord record, const uint8_t* slot,
                                      const TrvxComparePlanEntry& entry);
  // Puts a version into the slot in place of the record there.
  void Promote(int32_t slot, PrvxRecord version);
  void CheckFieldIndex(int32_t fieldIndex) const;
  // LocaleID from its parts.
  void CalcLocaleID();
  void FreeAllRecords() noexcept;

  TCriticalSection FLockSection;
  bool FStandalone = false;
  std::vector<PrvxRecord> FRecords;
  TrvxStoreClient* FOwner;
  int32_t FFieldCount = 0;
  std::array<int32_t, RVX_MAX_FIELDS> FFieldOffsets{};
  std::array<uint8_t, RVX_MAX_FIELDS> FFieldFlags{};
  int32_t FLanguageID = 0;
  int32_t FSubLanguageID = 1;
  int32_t FSortID = 0;
  int32_t FDataID = 0;
  int32_t FLocaleID = 1024;
  int32_t FBookmarkArraySize = 0;
  int32_t FFixedRecordSize = 0;
  int32_t FTotalRecordSize = static_cast<int32_t>(sizeof(TrvxRecord));
  int32_t FDataRecordSize = 0;
  int32_t FCalcFieldsSize = 0;
  int32_t FVarLengthRecordSize = 0;
  int32_t FStartCalculated = 0;
  int32_t FStartBookmarks = 0;
  int32_t FStartVarLength = 0;
  int32_t FVarLengthCount = 0;
  bool FIsDataModified = false;
  int32_t FAutoIncMin = 0;
  int32_t FAutoIncMax = 0;
  int32_t FDeletedCount = 0;
  int32_t FUniqueRecordIDCounter = 0;
  int32_t FRecordIDCounter = 0;
  TrvxPerformance FPerformance = mtpfFast;
  int32_t FAttachMaxCount = 1;
  std::vector<TrvxStoreClient*> FAttachedTables;
  // The slots of FAttachedTables, readable without the lock; they grow only while every table
  // on the store is closed.
  std::atomic<std::size_t> FAttachSlots{0};
  std::vector<int32_t> FDeletedRecords;
  TrvxVersioningMode FVersioningMode = mtvm1SinceCheckPoint;
  bool FEnableVersioning = false;
  int32_t FTransactionLevel = 0;
  // Definitions laid out (the slots that field numbers may name).
  int32_t FDefinedCount = 0;
  // The comparison rules of LocaleID.
  kestrova::TrvxLocale FLocale;
  // See LayoutStamp; every store starts with a stamp of its own.
  uint64_t FLayoutStamp;
  // UniqueRecordID -> slot of every stored row.
  std::unordered_map<int32_t, int32_t> FUniqueSlots;
  int32_t FThreadProtectCount = 0;
  TrvxStoreClient* FTableReadingInPlace = nullptr;
};
