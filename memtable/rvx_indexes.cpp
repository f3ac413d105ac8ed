/*
 * Owns a memory table's indexes and lets the store search, check and update them as a set. The
 * store client holds plain pointers to its current and sort index, so removing an index here also
 * resets those pointers. The first row-order index added survives deletion and clearing, and
 * becomes current when the current one is removed. A key search may run through another ordered
 * index, but its answer is a position in the current one. Row changes are passed to the indexes
 * one by one, and each decides how to follow them.
 */
#include "memtable/rvx_indexes.h"

#include <algorithm>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_field_list.h"
#include "memtable/rvx_store_client.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/data/index_def.h"
#include "platform/base/text.h"

namespace {

// The current index is searched through another ordered index only above this many rows.
constexpr int32_t IndexedSearchThreshold = 20;

}  // namespace

TrvxIndexes::TrvxIndexes(TrvxStoreClient* dataSet) : FDataSet(dataSet) {}

TrvxIndexes::~TrvxIndexes() = default;

TrvxIndex* TrvxIndexes::GetIndex(int32_t position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return FIndexes[static_cast<std::size_t>(position)].get();
}

TrvxIndex* TrvxIndexes::Get(const std::string& name) const {
  for (const auto& index : FIndexes) {
    if (SameText(index->Name(), name)) return index.get();
  }
  return nullptr;
}

// The names are matched as one text, so their order counts: "A;B" does not find an index on "B;A".
TrvxIndex* TrvxIndexes::GetByFieldNames(const std::string& fieldNames) const {
  for (const auto& index : FIndexes) {
    if (SameText(index->IndexFields(), fieldNames)) return index.get();
  }
  return nullptr;
}

TrvxIndex* TrvxIndexes::AddIndex(std::unique_ptr<TrvxIndex> index) {
  TrvxIndex* added = index.get();
  FIndexes.push_back(std::move(index));
  // Only the first row-order index takes this role; later ones are ordinary entries that can be
  // deleted.
  if (added->RowOrder() && FRowOrderIndex == nullptr) FRowOrderIndex = added;
  return added;
}

TrvxIndex* TrvxIndexes::Add(const TIndexDef& indexDef) {
  if (indexDef.Fields().empty()) throw EMemTableError("Missing Name or FieldNames in IndexDef!");
  return AddIndex(std::make_unique<TrvxIndex>(indexDef, FDataSet));
}

// Ownership passes to the caller, and dropping the result destroys the index. The row-order index,
// nullptr and an index not in the list are refused with nullptr.
std::unique_ptr<TrvxIndex> TrvxIndexes::DeleteIndex(TrvxIndex* index) {
  if (index == nullptr || index == FRowOrderIndex) return nullptr;
  const auto found =
      std::find_if(FIndexes.begin(), FIndexes.end(), [index](auto& each) { return each.get() == index; });
  if (found == FIndexes.end()) return nullptr;
  if (FDataSet->GetCurIndex() == index) FDataSet->SetCurIndex(FRowOrderIndex);
  // The caller frees the index: the table must not keep it as its sort index either.
  if (FDataSet->GetSortIndex() == index) FDataSet->SetSortIndex(nullptr);
  std::unique_ptr<TrvxIndex> removed = std::move(*found);
  FIndexes.erase(found);
  return removed;
}

std::unique_ptr<TrvxIndex> TrvxIndexes::Delete(const std::string& name) {
  return DeleteIndex(Get(name));
}

void TrvxIndexes::Clear() {
  // Walking down keeps the positions still to be visited valid when an entry is erased.
  for (std::size_t k = FIndexes.size(); k-- > 0;) {
    TrvxIndex* index = FIndexes[k].get();
    index->Clear();
    if (index == FRowOrderIndex) continue;
    if (FDataSet->GetCurIndex() == index) FDataSet->SetCurIndex(FRowOrderIndex);
    if (FDataSet->GetSortIndex() == index) FDataSet->SetSortIndex(nullptr);
    FIndexes.erase(FIndexes.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

void TrvxIndexes::Empty(const std::string& name) {
  if (TrvxIndex* index = Get(name)) index->Clear();
}

void TrvxIndexes::EmptyAll() {
  for (const auto& index : FIndexes) index->Clear();
}

void TrvxIndexes::ReBuild(const std::string& name) {
  if (!FDataSet->GetDataSet().Active()) return;
  if (TrvxIndex* index = Get(name)) index->Rebuild();
}

void TrvxIndexes::ReBuildAll() {
  for (const auto& index : FIndexes) index->Rebuild();
}

void TrvxIndexes::MarkAllDirty() {
  for (const auto& index : FIndexes) index->SetOrdered(false);
}

// The result is the sign of the last comparison, key against row, and can be 0 without a hit, for
// instance when there is no current index. Callers must go by found and index.
int32_t TrvxIndexes::Search(const TrvxFieldList& fieldList, PrvxRecord keyRecord, bool nearest,
                            bool respectFilter, bool autoAddIndex, int32_t& index, bool& found) {
  index = -1;
  found = false;
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  TrvxIndex* current = FDataSet->GetCurIndex();
  if (current == nullptr) return 0;
  TrvxIndex* through = nullptr;
  // With 20 rows or fewer, or a current index out of order, the scan below does the work and no
  // automatic index is added.
  if (current->Ordered() && current->Count() > IndexedSearchThreshold) {
    // The index added last wins among those that fit, and it may be the current one itself.
    for (std::size_t k = FIndexes.size(); k-- > 0;) {
      TrvxIndex* candidate = FIndexes[k].get();
      if (candidate->Ordered() && candidate->IndexFieldList().BeginsWith(fieldList)) {
        through = candidate;
        break;
      }
    }
    if (through == nullptr && autoAddIndex) {
      std::string names;
      for (int32_t i = 0; i < fieldList.Count(); ++i) {
        if (i > 0) names += ';';
        names += fieldList.Fields(i)->FieldName();
      }
      through = FDataSet->AddAutoIndex("__MT__AUTO_" + names, names, {ixCaseInsensitive});
    }
  }

  // Options are merged into a copy, so the caller's field list stays as it was.
  TrvxFieldList keyList;
  fieldList.AssignTo(keyList);
  if (through != nullptr) {
    through->IndexFieldList().MergeOptionsTo(keyList);
    int32_t position;
    bool exact;
    const int32_t result = through->Search(&keyList, keyRecord, nearest, respectFilter, position, exact);
    // A positive result means the key sorts after the row last compared, a negative one that it
    // sorts before it, which counts as a hit only with nearest.
    if (result > 0 || (result < 0 && !nearest) || position < 0 || position >= through->Count()) return result;
    if (through != current) {
      // The hit is a position in the other index, so the same record is looked up in the current
      // one. If it is not there, found stays false even when the result is 0.
      current->SearchRecord(through->Items(position), position, false);
      if (position < 0) return result;
    }
    index = position;
    found = true;
    return result;
  }

  current->IndexFieldList().MergeOptionsTo(keyList);
  int32_t result = 0;
  for (int32_t position = 0; position < current->Count(); ++position) {
    PrvxRecord row = current->Items(position);
    if (FDataSet->GetRecalcOnIndex()) FDataSet->RecalcRecord(row);
    result = current->CompareRecords(keyList, keyRecord, row, false, nearest);
    // For keys 10, 20, 30 in ascending order, a search for 15 with nearest stops at 20, where the
    // key first sorts before the row.
    if (result == 0 || (nearest && result < 0)) {
      if (respectFilter && FDataSet->GetIsFiltered() && !FDataSet->FilterRecord(row, false)) continue;
      index = position;
      found = true;
      break;
    }
  }
  return result;
}

// Throws when a row other than actualRecord has the key of keyRecord in an enabled, maintained
// unique index. The exemption is by pointer, so actualRecord must be the stored row itself, not a
// copy.
void TrvxIndexes::CheckRecordUniqueness(PrvxRecord keyRecord, PrvxRecord actualRecord) {
  if (!FDataSet->GetEnableIndexes()) return;
  for (const auto& each : FIndexes) {
    TrvxIndex& index = *each;
    const TrvxMemTableCompareOptions options = index.IndexOptions();
    if (!index.Enabled() || !options.Contains(mtcoUnique) || options.Contains(mtcoNonMaintained)) continue;
    int32_t position;
    bool found;
    const int32_t result = index.Search(nullptr, keyRecord, false, false, position, found);
    if (result != 0 || !found || position < 0) continue;
    // Every row with the key counts, not only the first: the row being edited may come first.
    const bool sorted = index.Ordered() && !index.RowOrder();
    for (; position < index.Count(); ++position) {
      PrvxRecord row = index.Items(position);
      const bool equal = index.CompareRecords(index.IndexFieldList(), keyRecord, row, false, false) == 0;
      if (equal && row != actualRecord) throw EMemTableDupKey("Duplicate index value. Operation aborted.");
      // In a sorted index equal keys lie together, so the first different row ends the check;
      // otherwise the rest of the rows must be read.
      if (!equal && sorted) break;
    }
  }
}

void TrvxIndexes::ReflectToIndexes(TrvxIndexUpdateHow how, PrvxRecord oldRecord, PrvxRecord newRecord,
                                   int32_t recordPos, bool dontVersion) {
  for (std::size_t k = 0; k < FIndexes.size(); ++k) {
    FIndexes[k]->ReflectChange(how, oldRecord, newRecord, recordPos, dontVersion);
  }
}
