// TrvxIndex: one order of a memory table's rows, a list of references to the store's records
// kept in key order (or row order): which rows it holds, its sort, the searches for a key and
// for a record, and how it follows each change. Searches, loads and sorts take the store's
// lock; the other operations expect the caller to hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memtable/rvx_common.h"
#include "memtable/rvx_field_list.h"
#include "memtable/rvx_reference_list.h"
#include "memtable/rvxmemtable.h"
#include "platform/data/update_status.h"

class TExprParser;
class TIndexDef;
class TrvxStoreClient;

class TrvxIndex {
 public:
  // A filter function of a filtered index: clears accept to leave the record out.
  using TFilterFunc = std::function<void(TrvxStoreClient& dataSet, TrvxIndex& index, bool& accept)>;

  // An index on the fields (names separated by ";"); each of the index's first five options
  // applies to every field. Ordered while the store holds no record slots.
  TrvxIndex(const std::string& name, TrvxStoreClient* dataSet, const std::string& fields,
            TrvxMemTableCompareOptions options, TrvxIndexType indexType, bool internal);
  // A sorted index from a definition. Descending and case-insensitive apply to the fields
  // that the definition names for them, or to every field when it names none.
  TrvxIndex(const TIndexDef& indexDef, TrvxStoreClient* dataSet);
  TrvxIndex(const TrvxIndex&) = delete;
  TrvxIndex& operator=(const TrvxIndex&) = delete;
  virtual ~TrvxIndex();

  // Whether the record belongs to the index by its filter function, the table's OnFilterIndex
  // and its parsed filter.
  bool Filter(PrvxRecord record);
  // Enabling an index that is out of order rebuilds it.
  void SetEnabled(bool value);
  // The record comparison with chBreakNE and no null skipping; with sortCompare, records of
  // equal keys are told apart by their RecordNo and RecordID (a strict weak order).
  int32_t CompareRecords(const TrvxFieldList& fieldList, PrvxRecord keyRecord, PrvxRecord aRecord,
                         bool sortCompare, bool partial);
  // Finds the key (fieldList nullptr: the index's own fields): the first of equal keys, or
  // with nearest the first row that the key does not sort after (strings compared over the
  // key's length). Answers the last comparison; index is -1 when the index is empty.
  int32_t Search(const TrvxFieldList* fieldList, PrvxRecord keyRecord, bool nearest, bool respectFilter,
                 int32_t& index, bool& found);
  // The position of the stored record that the record names (by RecordID); -1 when absent.
  void SearchRecord(PrvxRecord record, int32_t& index, bool respectFilter);
  void SearchRecordID(int32_t recordId, int32_t& index);
  int32_t BinarySearch(const TrvxFieldList& fieldList, int32_t first, int32_t last, PrvxRecord keyRecord,
                       bool nearest, bool respectFilter, int32_t& index, bool& found);
  int32_t SequentialSearch(const TrvxFieldList& fieldList, int32_t first, int32_t last, PrvxRecord keyRecord,
                           bool nearest, bool respectFilter, int32_t& index, bool& found);
  // Bisects positions first .. last by RecordID, ascending or descending; -1 when not met.
  void BinarySearchRecordID(int32_t first, int32_t last, int32_t recordId, bool descending, int32_t& index);
  void SequentialSearchRecordID(int32_t first, int32_t last, int32_t recordId, int32_t& index);
  // Sorts positions first .. last and marks the index ordered.
  void FastQuickSort(int32_t first, int32_t last);
  // Empties the references; not ordered.
  void Clear();
  // The position of that record pointer, or -1.
  int32_t FindRecordNumber(PrvxRecord record) const;
  // Loads every stored record the index holds, in slot order.
  void LoadAll();
  // Sorts a sorted index; raises EMemTableDupKey "Duplicate index value. Operation aborted."
  // when a unique index holds two equal keys.
  void ReSort();
  // Loads and sorts while the table is open.
  void Rebuild();
  // Follows one change of a row (see TrvxIndexes::ReflectToIndexes). A change the index does
  // not maintain leaves it out of order; a row deleted then still leaves it, as its record may
  // be freed.
  void ReflectChange(TrvxIndexUpdateHow how, PrvxRecord oldRecord, PrvxRecord newRecord, int32_t recordPos,
                     bool dontVersion);

  const std::string& Name() const { return FName; }
  // The rows in index order; managed from outside only for a view.
  kestrova::TrvxReferenceList& References() { return FReferences; }
  const kestrova::TrvxReferenceList& References() const { return FReferences; }
  int32_t Count() const { return FReferences.Count(); }
  // Requires: 0 <= position < Count.
  PrvxRecord Items(int32_t position) const { return FReferences[position]; }
  TrvxStoreClient* DataSet() const { return FDataSet; }
  const std::string& IndexFields() const { return FIndexFields; }
  TrvxFieldList& IndexFieldList() { return FIndexFieldList; }
  TrvxMemTableCompareOptions IndexOptions() const { return FIndexOptions; }
  bool Ordered() const { return FOrdered; }
  void SetOrdered(bool value) { FOrdered = value; }
  TrvxIndexType IndexType() const { return FIndexType; }
  bool RowOrder() const { return FRowOrder; }
  void SetRowOrder(bool value) { FRowOrder = value; }
  bool Internal() const { return FInternal; }
  bool IsView() const { return FIsView; }
  void SetIsView(bool value) { FIsView = value; }
  bool IsFiltered() const { return FIsFiltered; }
  void SetIsFiltered(bool value) { FIsFiltered = value; }
  bool Enabled() const { return FEnabled; }
  TUpdateStatusSet UpdateStatusSet() const { return FUpdateStatusSet; }
  void SetUpdateStatusSet(TUpdateStatusSet statuses) { FUpdateStatusSet = statuses; }
  // Shared so that the index may own a parser whose class it does not see.
  const std::shared_ptr<TExprParser>& FilterParser() const { return FFilterParser; }
  void SetFilterParser(std::shared_ptr<TExprParser> parser) { FFilterParser = std::move(parser); }
  const TFilterFunc& FilterFunc() const { return FFilterFunc; }
  void SetFilterFunc(TFilterFunc func) { FFilterFunc = std::move(func); }

 private:
  // The key search of Search; with partial false strings compare whole, which is how a
  // change finds the place of a row.
  int32_t SearchKey(const TrvxFieldList& fieldList, PrvxRecord keyRecord, bool nearest, bool partial,
                    bool respectFilter, int32_t& index, bool& found);
  int32_t Bisect(const TrvxFieldList& fieldList, int32_t first, int32_t last, PrvxRecord keyRecord,
                 bool nearest, bool partial, bool respectFilter, int32_t& index, bool& found);
  int32_t Scan(const TrvxFieldList& fieldList, int32_t first, int32_t last, PrvxRecord keyRecord,
               bool nearest, bool partial, bool respectFilter, int32_t& index, bool& found);
  // The first position of the rows equal to the key at `middle` (a bisection's hit), as a walk
  // down from it to `low` at most while rows compare equal (strings cut to the key with
  // partial) answers it; by a second bisection from `above` (the rows before it sort before
  // the key) where EqualRunIsContiguous allows.
  int32_t FirstOfEqualRun(TrvxCommon::TCompareRun& run, const TrvxFieldList& fieldList, PrvxRecord keyRecord,
                          bool partial, int32_t low, int32_t above, int32_t middle);
  // Whether the rows that compare equal to the key lie together, after every row that sorts
  // before it, so that the walk down stops where the key first does not sort after a row.
  // cutsStrings: a string value is compared cut to the key's length.
  bool EqualRunIsContiguous(const TrvxCommon::TCompareRun& run, const TrvxFieldList& fieldList,
                            PrvxRecord keyRecord, bool partial, bool& cutsStrings) const;
  // Asks the memory for the first key field of the row at the position (up to `last`).
  void PrefetchKey(const TrvxCommon::TCompareRun& run, int32_t position, int32_t last) const;
  int32_t SortCompare(TrvxCommon::TCompareRun& run, PrvxRecord a, PrvxRecord b);
  // Sorts the rows, a flat copy of some of the references, as FastQuickSort orders them.
  // Requires: at least two rows.
  void SortRows(std::vector<PrvxRecord>& rows);
  // Sets the option on exactly the fields that the names list.
  void ApplyFieldOptions(TrvxifoOption option, const std::string& fieldNames);
  // Puts the record where an inserted row goes and tells the table when the index is current.
  void Place(PrvxRecord record, int32_t recordPos, bool current);
  bool IsCurrent() const;

  std::string FName;
  kestrova::TrvxReferenceList FReferences;
  TrvxStoreClient* FDataSet;
  std::string FIndexFields;
  TrvxFieldList FIndexFieldList;
  TrvxMemTableCompareOptions FIndexOptions;
  bool FOrdered = false;
  TrvxIndexType FIndexType;
  bool FRowOrder = false;
  bool FInternal;
  bool FIsView = false;
  bool FIsFiltered = false;
  bool FEnabled = true;
  TUpdateStatusSet FUpdateStatusSet{usUnmodified, usModified, usInserted};
  std::shared_ptr<TExprParser> FFilterParser;
  TFilterFunc FFilterFunc;
};
