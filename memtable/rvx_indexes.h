// TrvxIndexes: the indexes of one memory table (the row-order index among them), found by
// name or by field names, with the key search over the whole table, the uniqueness check and
// the fan-out of one row change to every index. Used by the thread that holds the store's lock
// for the changes; the searches take it themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memtable/rvx_index.h"
#include "memtable/rvxmemtable.h"

class TIndexDef;
class TrvxFieldList;
class TrvxStoreClient;

class TrvxIndexes {
 public:
  explicit TrvxIndexes(TrvxStoreClient* dataSet);
  TrvxIndexes(const TrvxIndexes&) = delete;
  TrvxIndexes& operator=(const TrvxIndexes&) = delete;
  virtual ~TrvxIndexes();

  // Indexes including the row-order index.
  int32_t Count() const { return static_cast<int32_t>(FIndexes.size()); }
  // nullptr outside 0 .. Count - 1.
  TrvxIndex* GetIndex(int32_t position) const;
  // The first index of that name, compared ignoring case; nullptr when none.
  TrvxIndex* Get(const std::string& name) const;
  // The first index whose field-names text equals the text ignoring case (whole texts, so
  // spacing counts); nullptr when none.
  TrvxIndex* GetByFieldNames(const std::string& fieldNames) const;
  // The index named "__MT__ROWORDER" that the table adds first; nullptr before.
  TrvxIndex* RowOrderIndex() const { return FRowOrderIndex; }

  // Takes the index into the collection, at the end; an index marked as row order becomes the
  // row-order index.
  TrvxIndex* AddIndex(std::unique_ptr<TrvxIndex> index);
  // A sorted index from the definition. Raises EMemTableError "Missing Name or FieldNames in
  // IndexDef!" for a definition without fields.
  TrvxIndex* Add(const TIndexDef& indexDef);
  // Takes the index out of the collection and hands it back (nullptr for the row-order index,
  // which stays, or an index that is not here). The table's current index falls back to row
  // order, and its sort index is forgotten.
  std::unique_ptr<TrvxIndex> DeleteIndex(TrvxIndex* index);
  std::unique_ptr<TrvxIndex> Delete(const std::string& name);
  // Empties every index and frees all but the row-order index.
  void Clear();
  void Empty(const std::string& name);
  void EmptyAll();
  // Rebuilds the index of that name while the table is open.
  void ReBuild(const std::string& name);
  void ReBuildAll();
  void MarkAllDirty();

  // Finds the key given over any field list and answers its position in the table's current
  // index, through an ordered index that begins with those fields when the current index is
  // large enough (with autoAddIndex, one made for it when none exists), else by scanning the
  // current index. index is -1 when the key is not found.
  int32_t Search(const TrvxFieldList& fieldList, PrvxRecord keyRecord, bool nearest, bool respectFilter,
                 bool autoAddIndex, int32_t& index, bool& found);
  // Raises EMemTableDupKey "Duplicate index value. Operation aborted." when an enabled,
  // maintained unique index holds the key in a row other than actualRecord (the stored row
  // being edited; nullptr for a new row).
  void CheckRecordUniqueness(PrvxRecord keyRecord, PrvxRecord actualRecord);
  // One change of a row on every index, in order. Insert: newRecord is the new stored record
  // and recordPos, on the current row-order index, the 1-based number at which the table
  // inserts it (-1: at the end). Edit: oldRecord is the stored record with its old values,
  // newRecord the edit buffer, recordPos the row's position in the current index. Delete:
  // oldRecord is the stored record.
  // Requires: the store's lock is held.
  void ReflectToIndexes(TrvxIndexUpdateHow how, PrvxRecord oldRecord, PrvxRecord newRecord, int32_t recordPos,
                        bool dontVersion);

 private:
  TrvxStoreClient* FDataSet;
  TrvxIndex* FRowOrderIndex = nullptr;
  std::vector<std::unique_ptr<TrvxIndex>> FIndexes;
};
