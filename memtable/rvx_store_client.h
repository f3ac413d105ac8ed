// TrvxStoreClient: a memory table as its record store, its field comparison and its indexes
// see it: the cursor state they read and set, and the operations of the table they call. The
// memory-table dataset derives from it. Used by the thread that holds the store's lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "memtable/rvxmemtable.h"
#include "platform/data/index_def.h"

class TDataSet;
class TExprParser;
class TField;
class TFieldDef;
class TrvxCommon;
class TrvxFieldList;
class TrvxIndex;
class TrvxIndexes;

class TrvxStoreClient {
 public:
  TrvxStoreClient() = default;
  TrvxStoreClient(const TrvxStoreClient&) = delete;
  TrvxStoreClient& operator=(const TrvxStoreClient&) = delete;
  virtual ~TrvxStoreClient() = default;

  // The table as a dataset: its fields, field definitions and state (Active, State).
  virtual TDataSet& GetDataSet() = 0;
  // The store the table works on: its own or the one of the table it is attached to.
  virtual TrvxCommon& GetCommon() = 0;
  virtual TrvxIndexes& GetIndexes() = 0;

  // What the store asks of the table that owns it while laying out a record.
  // The size of the dataset's calculated-field area.
  virtual int32_t GetCalcFieldsSize() = 0;
  // OnSetupField: may change the flags of a variable-length field that is not a BLOB.
  virtual void DoSetupField(const TFieldDef& /*fieldDef*/, uint8_t& /*fieldFlags*/) {}

  // Handlers of the table that take the store's place when assigned (they answer true).
  // OnCompareFields replaces the comparison of one field of every record comparison.
  virtual bool DoCompareFields(TField* /*field*/, std::span<const uint8_t> /*keyField*/,
                               std::span<const uint8_t> /*aField*/, TFieldType /*fieldType*/,
                               TrvxifoOptions /*options*/, bool& /*fullCompare*/, int32_t& /*result*/) {
    return false;
  }
  // OnDecompressField: the value of a compressed variable-length field as it is compared.
  virtual bool DoDecompressField(TField* /*field*/, std::span<const uint8_t> /*data*/,
                                 std::vector<uint8_t>& /*result*/) {
    return false;
  }
  // OnFilterIndex: the table's test of the rows of its filtered indexes.
  virtual bool HasOnFilterIndex() const { return false; }
  virtual void DoFilterIndex(TrvxIndex& /*index*/, bool& /*accept*/) {}

  // What the store applies to every open table attached to it.
  virtual void CloseTable() = 0;
  // Requires: the table is in the browse state.
  virtual void RefreshTable() = 0;
  // The dataset's Resync with no options.
  virtual void ResyncTable() = 0;
  // Drops the cursor and the index contents before the store releases its rows.
  virtual void InternalEmptyTable() = 0;
  // Rebuilds the indexes that are out of order.
  virtual void UpdateIndexes() = 0;
  // The store is being destroyed: the table leaves it and continues on a fresh store of its
  // own (it was closed just before).
  virtual void DetachFromStore() = 0;
  // The store is about to write or free rows: a table whose fields read a stored row in place
  // (TrvxCommon::SetTableReadingInPlace) copies it into its record buffer now.
  virtual void SettleBrowsedRow() {}

  // What the indexes call.
  // Progress through OnProgress, for the codes in ProgressFlags.
  virtual void Progress(int32_t percent, TrvxProgressCode code) = 0;
  // Fills the list from field names separated by ";" (with ":" and option letters), and the
  // offsets and field numbers of its entries.
  virtual void BuildFieldList(TrvxFieldList& list, const std::string& fieldNames) = 0;
  // The table's per-record test (status filter, range, master link, Filter, OnFilterRecord).
  virtual bool FilterRecord(PrvxRecord record, bool force) = 0;
  // A parsed filter of a filtered index against the record.
  virtual bool FilterExpression(PrvxRecord record, TExprParser& parser) = 0;
  // Clears and computes the calculated fields of the record.
  virtual void RecalcRecord(PrvxRecord record) = 0;
  // Adds a lasting index on the fields for a search that no index serves (AddIndex).
  virtual TrvxIndex* AddAutoIndex(const std::string& name, const std::string& fieldNames,
                                  TIndexOptions options) = 0;

  // The table's cursor state that the store and the indexes read and set.
  int32_t GetAttachIndex() const { return FAttachIndex; }
  void SetAttachIndex(int32_t index) { FAttachIndex = index; }
  TrvxIndex* GetCurIndex() const { return FCurIndex; }
  void SetCurIndex(TrvxIndex* index) { FCurIndex = index; }
  TrvxIndex* GetSortIndex() const { return FSortIndex; }
  void SetSortIndex(TrvxIndex* index) { FSortIndex = index; }
  int32_t GetCurRec() const { return FCurRec; }
  void SetCurRec(int32_t position) { FCurRec = position; }
  int32_t GetReposRec() const { return FReposRec; }
  void SetReposRec(int32_t position) { FReposRec = position; }
  bool GetEnableIndexes() const { return FEnableIndexes; }
  void SetEnableIndexes(bool value) { FEnableIndexes = value; }
  bool GetIsFiltered() const { return FIsFiltered; }
  void SetIsFilteredValue(bool value) {
    FIsFiltered = value;
    FilteringSet();
  }
  bool GetRecalcOnIndex() const { return FRecalcOnIndex; }
  void SetRecalcOnIndex(bool value) { FRecalcOnIndex = value; }
  TrvxState GetTableState() const { return FTableState; }
  void SetTableState(TrvxState state) { FTableState = state; }
  PrvxRecord GetOverrideRecord() const { return FOverrideRecord; }
  void SetOverrideRecord(PrvxRecord record) {
    FOverrideRecord = record;
    OverrideRecordSet();
  }

 protected:
  // Fields now read the override record, when one is set.
  virtual void OverrideRecordSet() {}
  // GetIsFiltered may answer otherwise now.
  virtual void FilteringSet() {}

 private:
  int32_t FAttachIndex = -1;
  TrvxIndex* FCurIndex = nullptr;
  TrvxIndex* FSortIndex = nullptr;
  int32_t FCurRec = -1;
  int32_t FReposRec = -1;
  bool FEnableIndexes = true;
  bool FIsFiltered = false;
  bool FRecalcOnIndex = false;
  TrvxState FTableState = mtstBrowse;
  PrvxRecord FOverrideRecord = nullptr;
};
