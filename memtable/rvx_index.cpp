#include "memtable/rvx_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_quick_sort.h"
#include "memtable/rvx_store_client.h"
#include "platform/data/data_set.h"
#include "platform/data/index_def.h"

namespace {

// Key searches bisect only above this many references, record searches above the second.
constexpr int32_t BisectKeyThreshold = 20;
constexpr int32_t BisectRecordThreshold = 5;

const char* const MsgDuplicateKey = "Duplicate index value. Operation aborted.";

// Runs a search, load or sort of the table under the store's lock with the table in `state`
// and progress 0 and 100 reported around it; the lock is released and the state restored also
// when the body raises.
template <class Body>
void RunLocked(TrvxStoreClient& dataSet, TrvxProgressCode code, TrvxState state, Body body) {
  const TrvxState saved = dataSet.GetTableState();
  dataSet.Progress(0, code);
  dataSet.SetTableState(state);
  try {
    TrvxCommon::TLockGuard hold(dataSet.GetCommon());
    body();
  } catch (...) {
    dataSet.SetTableState(saved);
    dataSet.Progress(100, code);
    throw;
  }
  dataSet.SetTableState(saved);
  dataSet.Progress(100, code);
}

int32_t Percent(int64_t done, int64_t total) {
  return total <= 0 ? 0 : static_cast<int32_t>(done * 100 / total);
}

}  // namespace

TrvxIndex::TrvxIndex(const std::string& name, TrvxStoreClient* dataSet, const std::string& fields,
                     TrvxMemTableCompareOptions options, TrvxIndexType indexType, bool internal)
    : FName(name),
      FDataSet(dataSet),
      FIndexFields(fields),
      FIndexOptions(options),
      FIndexType(indexType),
      FInternal(internal) {
  FOrdered = dataSet->GetCommon().RecordCount() == 0;
  dataSet->BuildFieldList(FIndexFieldList, fields);
  static constexpr std::pair<TrvxMemTableCompareOption, TrvxifoOption> PerField[] = {
      {mtcoDescending, mtifoDescending},
      {mtcoCaseInsensitive, mtifoCaseInsensitive},
      {mtcoPartialKey, mtifoPartial},
      {mtcoIgnoreNullKey, mtifoIgnoreNull},
      {mtcoIgnoreLocale, mtifoIgnoreLocale}};
  for (const auto& [indexOption, fieldOption] : PerField) {
    if (!options.Contains(indexOption)) continue;
    for (int32_t i = 0; i < FIndexFieldList.Count(); ++i) {
      FIndexFieldList.SetOptions(i, FIndexFieldList.Options(i) + TrvxifoOptions{fieldOption});
    }
  }
}

TrvxIndex::TrvxIndex(const TIndexDef& indexDef, TrvxStoreClient* dataSet)
    : TrvxIndex(indexDef.Name(), dataSet, indexDef.Fields(), IndexOptions2CompareOptions(indexDef.Options()),
                mtitSorted, false) {
  // A definition that names no descending or case-insensitive fields means all of them, as
  // the constructor above already set.
  if (FIndexOptions.Contains(mtcoDescending) && !indexDef.DescFields().empty()) {
    ApplyFieldOptions(mtifoDescending, indexDef.DescFields());
  }
  if (FIndexOptions.Contains(mtcoCaseInsensitive) && !indexDef.CaseInsFields().empty()) {
    ApplyFieldOptions(mtifoCaseInsensitive, indexDef.CaseInsFields());
  }
}

TrvxIndex::~TrvxIndex() = default;

void TrvxIndex::ApplyFieldOptions(TrvxifoOption option, const std::string& fieldNames) {
  TrvxFieldList named;
  FDataSet->BuildFieldList(named, fieldNames);
  for (int32_t i = 0; i < FIndexFieldList.Count(); ++i) {
    TrvxifoOptions options = FIndexFieldList.Options(i);
    if (named.IndexOf(FIndexFieldList.Fields(i)) >= 0) {
      options.Include(option);
    } else {
      options.Exclude(option);
    }
    FIndexFieldList.SetOptions(i, options);
  }
}

bool TrvxIndex::Filter(PrvxRecord record) {
  const bool handler = FDataSet->HasOnFilterIndex();
  if (!FIsFiltered && !FFilterFunc && !handler && !FFilterParser) return true;
  const PrvxRecord saved = FDataSet->GetOverrideRecord();
  FDataSet->SetOverrideRecord(record);
  bool accept = true;
  try {
    if (FFilterFunc) FFilterFunc(*FDataSet, *this, accept);
    if (accept && handler) FDataSet->DoFilterIndex(*this, accept);
    if (accept && FFilterParser) accept = FDataSet->FilterExpression(record, *FFilterParser);
  } catch (...) {
    FDataSet->SetOverrideRecord(saved);
    throw;
  }
  FDataSet->SetOverrideRecord(saved);
  return accept;
}

void TrvxIndex::SetEnabled(bool value) {
  FEnabled = value;
  if (value && !FOrdered) Rebuild();
}

namespace {

// Orders records whose keys compare equal: rows not yet placed by their RecordID, and before
// the placed ones; placed rows stay equal. Reversed when the first field is descending.
int32_t TieBreak(PrvxRecord keyRecord, PrvxRecord aRecord, bool firstDescending) {
  const bool keyPlaced = keyRecord->RecordNo >= 0;
  const bool otherPlaced = aRecord->RecordNo >= 0;
  int32_t result = 0;
  if (!keyPlaced && !otherPlaced) {
    result = keyRecord->RecordID < aRecord->RecordID ? -1 : (keyRecord->RecordID > aRecord->RecordID ? 1 : 0);
  } else if (!keyPlaced) {
    result = -1;
  } else if (!otherPlaced) {
    result = 1;
  }
  return firstDescending ? -result : result;
}

bool FirstDescending(const TrvxFieldList& fieldList) {
  return fieldList.Count() > 0 && fieldList.Options(0).Contains(mtifoDescending);
}

bool IsStringType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftGuid || type == ftWideString;
}

}  // namespace

int32_t TrvxIndex::CompareRecords(const TrvxFieldList& fieldList, PrvxRecord keyRecord, PrvxRecord aRecord,
                                  bool sortCompare, bool partial) {
  const int32_t result = FDataSet->GetCommon()._InternalCompareRecords(fieldList, 0, keyRecord, aRecord,
                                                                       false, partial, chBreakNE);
  if (result != 0 || !sortCompare || keyRecord == nullptr || aRecord == nullptr) return result;
  return TieBreak(keyRecord, aRecord, FirstDescending(fieldList));
}

int32_t TrvxIndex::SortCompare(TrvxCommon::TCompareRun& run, PrvxRecord a, PrvxRecord b) {
  const int32_t result = run.Compare(a, b, false);
  if (result != 0 || a == nullptr || b == nullptr) return result;
  return TieBreak(a, b, FirstDescending(FIndexFieldList));
}

bool TrvxIndex::IsCurrent() const {
  return FDataSet->GetCurIndex() == this;
}

// ---------------------------------------------------------------------------------------------
// Searching

int32_t TrvxIndex::Search(const TrvxFieldList* fieldList, PrvxRecord keyRecord, bool nearest,
                          bool respectFilter, int32_t& index, bool& found) {
  return SearchKey(fieldList != nullptr ? *fieldList : FIndexFieldList, keyRecord, nearest, nearest,
                   respectFilter, index, found);
}

int32_t TrvxIndex::SearchKey(const TrvxFieldList& fieldList, PrvxRecord keyRecord, bool nearest, bool partial,
                             bool respectFilter, int32_t& index, bool& found) {
  index = -1;
  found = false;
  int32_t result = 0;
  RunLocked(*FDataSet, mtpcSearch, mtstSearch, [&] {
    if (FReferences.Empty()) return;
    const int32_t last = Count() - 1;
    if (FOrdered && !FRowOrder && Count() > BisectKeyThreshold) {
      result = Bisect(fieldList, 0, last, keyRecord, nearest, partial, respectFilter, index, found);
    } else {
      result = Scan(fieldList, 0, last, keyRecord, nearest, partial, respectFilter, index, found);
    }
  });
  return result;
}

int32_t TrvxIndex::BinarySearch(const TrvxFieldList& fieldList, int32_t first, int32_t last,
                                PrvxRecord keyRecord, bool nearest, bool respectFilter, int32_t& index,
                                bool& found) {
  return Bisect(fieldList, first, last, keyRecord, nearest, nearest, respectFilter, index, found);
}

int32_t TrvxIndex::SequentialSearch(const TrvxFieldList& fieldList, int32_t first, int32_t last,
                                    PrvxRecord keyRecord, bool nearest, bool respectFilter, int32_t& index,
                                    bool& found) {
  return Scan(fieldList, first, last, keyRecord, nearest, nearest, respectFilter, index, found);
}

int32_t TrvxIndex::Bisect(const TrvxFieldList& fieldList, int32_t first, int32_t last, PrvxRecord keyRecord,
                          bool nearest, bool partial, bool respectFilter, int32_t& index, bool& found) {
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  const int32_t low = first;
  const int32_t high = last;
  int32_t result = 0;
  found = false;
  TrvxCommon::TCompareRun run(FDataSet->GetCommon(), fieldList);
  while (first <= last) {
    const int32_t middle = first + (last - first) / 2;
    PrefetchKey(run, first + (middle - 1 - first) / 2, middle - 1);
    PrefetchKey(run, middle + 1 + (last - middle - 1) / 2, last);
    result = run.Compare(keyRecord, Items(middle), false);
    if (result < 0) {
      last = middle - 1;
    } else if (result > 0) {
      first = middle + 1;
    } else {
      first = FirstOfEqualRun(run, fieldList, keyRecord, partial, low, first, middle);
      result = 0;
      found = true;
      break;
    }
  }
  if (FDataSet->GetIsFiltered() && respectFilter && first <= high &&
      !FDataSet->FilterRecord(Items(first), false)) {
    // The first candidate is hidden: the answer is the next visible row that still matches.
    found = false;
    int32_t position = first + 1;
    for (; position <= high; ++position) {
      result = run.Compare(keyRecord, Items(position), partial);
      const bool candidate = result == 0 || (nearest && result < 0);
      if (candidate && FDataSet->FilterRecord(Items(position), false)) break;
      if (!candidate && result < 0) position = high;  // past every row that could match
    }
    if (position <= high) {
      found = result == 0;
      first = position;
    } else {
      first = high + 1;
    }
  }
  index = first;
  return result;
}

void TrvxIndex::PrefetchKey(const TrvxCommon::TCompareRun& run, int32_t position, int32_t last) const {
  // A bisection's next row is one of two; asking for both while this one is compared overlaps
  // their loads from memory with the comparison.
  if (position < 0 || position > last || run.Plan().Entries.empty()) return;
  const int32_t offset = run.Plan().Entries.front().Offset;
  if (offset < 0) return;
  __builtin_prefetch(reinterpret_cast<const uint8_t*>(Items(position)) + sizeof(TrvxRecord) + offset);
}

int32_t TrvxIndex::FirstOfEqualRun(TrvxCommon::TCompareRun& run, const TrvxFieldList& fieldList,
                                   PrvxRecord keyRecord, bool partial, int32_t low, int32_t above,
                                   int32_t middle) {
  bool cutsStrings = false;
  if (EqualRunIsContiguous(run, fieldList, keyRecord, partial, cutsStrings)) {
    // Every row before the run sorts before the key and every row of it compares equal, so
    // the first row that the key does not sort after is where the walk down would stop. The
    // rows before `above` sort before the key whole; cut to its length, rows that begin with
    // the key (which come first in a descending order) may compare equal to it.
    int32_t lower = cutsStrings ? low : above;
    int32_t upper = middle;
    while (lower < upper) {
      const int32_t probe = lower + (upper - lower) / 2;
      PrefetchKey(run, lower + (probe - lower) / 2, probe);
      PrefetchKey(run, probe + 1 + (upper - probe - 1) / 2, upper);
      if (run.Compare(keyRecord, Items(probe), partial) > 0) {
        lower = probe + 1;
      } else {
        upper = probe;
      }
    }
    return lower;
  }
  int32_t equal = middle;
  while (equal > low && run.Compare(keyRecord, Items(equal - 1), partial) == 0) --equal;
  return equal;
}

bool TrvxIndex::EqualRunIsContiguous(const TrvxCommon::TCompareRun& run, const TrvxFieldList& fieldList,
                                     PrvxRecord keyRecord, bool partial, bool& cutsStrings) const {
  cutsStrings = false;
  // A handler of the table may order fields in any way; one that never declined is assumed.
  if (!run.HandlerAbsent() || !FOrdered || FRowOrder || FIndexType != mtitSorted) return false;
  if (keyRecord == nullptr || keyRecord->Data == nullptr) return false;
  const int32_t count = fieldList.Count();
  if (count > FIndexFieldList.Count()) return false;
  const kestrova::TrvxLocale& locale = FDataSet->GetCommon().Locale();
  for (int32_t i = 0; i < count; ++i) {
    // The key's fields must be the first fields of the index, compared as the index sorts them.
    if (fieldList.Fields(i) != FIndexFieldList.Fields(i) ||
        fieldList.Offsets(i) != FIndexFieldList.Offsets(i))
      return false;
    // Calculated values are computed again only by a scan, so the order may not hold for them.
    if (fieldList.FieldNos(i) < 1) return false;
    const TrvxifoOptions sorted = FIndexFieldList.Options(i);
    // Sorting with partial matching or skipped nulls gives no order that a key could follow.
    if (sorted.Contains(mtifoPartial) || sorted.Contains(mtifoIgnoreNull)) return false;
    TrvxifoOptions options = fieldList.Options(i);
    const bool partialHere = partial || options.Contains(mtifoPartial);
    options.Exclude(mtifoPartial);
    const TrvxComparePlanEntry& entry = run.Plan().Entries[static_cast<std::size_t>(i)];
    const bool isString = IsStringType(entry.DataType);
    const bool throughLocale = isString && !options.Contains(mtifoIgnoreLocale);
    if (options != sorted) {
      // A locale orders letters first and case only between equal letters, so the rows equal
      // to a key without regard to case still lie together in a case-sensitive order.
      TrvxifoOptions caseFree = sorted;
      caseFree.Include(mtifoCaseInsensitive);
      if (!throughLocale || locale.Collation == nullptr || options != caseFree) return false;
    }
    // A value cut to the key's length keeps its place only in an order of plain characters,
    // and only the last field may be cut: after a cut one the rest are not compared.
    if (isString && partialHere && (i != count - 1 || throughLocale)) return false;
    if (isString && partialHere) cutsStrings = true;
    // Values that compare equal to everything (a NaN, a BCD beyond the currency range) break
    // the order; the key must not be one.
    if (entry.DataType == ftBCD || entry.DataType == ftFMTBcd) return false;
    if (entry.Kind == ckDouble && entry.Offset >= 0 && keyRecord->Data[entry.Offset] != 0) {
      double value;
      std::memcpy(&value, keyRecord->Data + entry.Offset + 1, sizeof value);
      if (std::isnan(value)) return false;
    }
  }
  return true;
}

int32_t TrvxIndex::Scan(const TrvxFieldList& fieldList, int32_t first, int32_t last, PrvxRecord keyRecord,
                        bool nearest, bool partial, bool respectFilter, int32_t& index, bool& found) {
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  int32_t result = 0;
  found = false;
  TrvxCommon::TCompareRun run(FDataSet->GetCommon(), fieldList);
  for (int32_t position = first; position <= last; ++position) {
    if (position % 100 == 0) {
      FDataSet->Progress(Percent(position - first, int64_t{last} - first + 1), mtpcSearch);
    }
    if (FDataSet->GetRecalcOnIndex()) FDataSet->RecalcRecord(Items(position));
    result = run.Compare(keyRecord, Items(position), partial);
    if (result == 0 || (nearest && result < 0)) {
      if (respectFilter && FDataSet->GetIsFiltered() && !FDataSet->FilterRecord(Items(position), false))
        continue;
      index = position;
      found = true;
      return result;
    }
  }
  index = last + 1;
  return result;
}

void TrvxIndex::SearchRecord(PrvxRecord record, int32_t& index, bool respectFilter) {
  index = -1;
  FDataSet->Progress(0, mtpcSearch);
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  if (FReferences.Empty() || record == nullptr) return;
  int32_t start = 0;
  if (FOrdered && Count() > BisectRecordThreshold) {
    if (FRowOrder) {
      SearchRecordID(record->RecordID, index);
      if (index >= 0) return;
    } else {
      int32_t position;
      bool found;
      Bisect(FIndexFieldList, 0, Count() - 1, record, false, false, respectFilter, position, found);
      if (found) start = position;
    }
  }
  SequentialSearchRecordID(start, Count() - 1, record->RecordID, index);
}

void TrvxIndex::SearchRecordID(int32_t recordId, int32_t& index) {
  index = -1;
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  if (FReferences.Empty()) return;
  if (FOrdered && FRowOrder) {
    // Row order is slot order until freed slots are reused.
    BinarySearchRecordID(0, Count() - 1, recordId, false, index);
    if (index < 0) BinarySearchRecordID(0, Count() - 1, recordId, true, index);
  }
  if (index < 0) SequentialSearchRecordID(0, Count() - 1, recordId, index);
}

void TrvxIndex::BinarySearchRecordID(int32_t first, int32_t last, int32_t recordId, bool descending,
                                     int32_t& index) {
  index = -1;
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  while (first <= last) {
    const int32_t middle = first + (last - first + 1) / 2;
    const int32_t id = Items(middle)->RecordID;
    if (id == recordId) {
      index = middle;
      return;
    }
    if ((id < recordId) != descending) {
      first = middle + 1;
    } else {
      last = middle - 1;
    }
  }
}

void TrvxIndex::SequentialSearchRecordID(int32_t first, int32_t last, int32_t recordId, int32_t& index) {
  index = -1;
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  for (int32_t position = first; position <= last; ++position) {
    if (position % 100 == 0) {
      FDataSet->Progress(Percent(position - first, int64_t{last} - first + 1), mtpcSearch);
    }
    if (Items(position)->RecordID == recordId) {
      index = position;
      return;
    }
  }
}

int32_t TrvxIndex::FindRecordNumber(PrvxRecord record) const {
  return FReferences.IndexOf(record);
}

// ---------------------------------------------------------------------------------------------
// Loading and sorting

namespace {

// What a sort by a short list of fixed-size fields compares of a row, copied out of the record
// once: the fields' state bytes and value bytes, and what the tie-break reads. Sorting these in
// place of the references reads each record once instead of at every comparison.
constexpr std::size_t SortKeyFields = 2;

struct TSortKey {
  PrvxRecord Record;
  int32_t RecordNo;
  int32_t RecordID;
  uint8_t Present[SortKeyFields];
  uint8_t Value[SortKeyFields][8];
};

// A pass over many rows reads each at an address the processor cannot guess (the rows lie where
// the heap put them), so it waits for every row in turn; the row this many places ahead is asked
// for while the ones before it are read.
constexpr std::size_t RowsAhead = 8;

// Asks for the line at `offset` in the row RowsAhead places after `at`, where there is one.
[[gnu::always_inline]] inline void PrefetchAhead(const std::vector<PrvxRecord>& rows, std::size_t at,
                                                 std::size_t offset) {
  if (at + RowsAhead >= rows.size()) return;
  if (const PrvxRecord row = rows[at + RowsAhead])
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(row) + offset);
}

bool KeysCanBeCopied(const TrvxComparePlan& plan) {
  if (plan.Entries.empty() || plan.Entries.size() > SortKeyFields) return false;
  return std::all_of(plan.Entries.begin(), plan.Entries.end(), [](const TrvxComparePlanEntry& entry) {
    return entry.Kind < ckInline && entry.Offset >= 0;
  });
}

TSortKey CopyKey(const TrvxComparePlan& plan, PrvxRecord record) {
  TSortKey key{};
  key.Record = record;
  key.RecordNo = record->RecordNo;
  key.RecordID = record->RecordID;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(record) + sizeof(TrvxRecord);
  for (std::size_t i = 0; i < plan.Entries.size(); ++i) {
    const TrvxComparePlanEntry& entry = plan.Entries[i];
    const uint8_t* slot = data + entry.Offset;
    key.Present[i] = slot[0];
    std::memcpy(key.Value[i], slot + 1, std::min<std::size_t>(static_cast<std::size_t>(entry.Size), 8));
  }
  return key;
}

// Sorts references first .. last by one integer field when no row among them is placed yet and
// they stand in the order of their row ids, as a fresh load leaves them: the comparison then
// tells every two rows apart (by their distinct row ids, here by their positions), so the order
// is the one any sort finds, and a key packing value, null and position sorts as a plain number.
// The keys take half the memory of keys beside references, and each new page costs a fault.
// False, with nothing moved, when a row is placed, has no row id or stands out of id order.
bool SortByPackedInteger(std::vector<PrvxRecord>& references, int32_t first, int32_t last,
                         const TrvxComparePlanEntry& entry, bool descending, bool tieDescending) {
  constexpr uint64_t ValueLimit = (uint64_t{1} << 33) - 1;
  constexpr uint64_t PositionLimit = (uint64_t{1} << 31) - 1;
  std::vector<uint64_t> packed;
  packed.reserve(static_cast<std::size_t>(last - first + 1));
  int32_t previousId = -1;
  for (int32_t i = first; i <= last; ++i) {
    PrefetchAhead(references, static_cast<std::size_t>(i), sizeof(TrvxRecord) + entry.Offset);
    PrvxRecord record = references[static_cast<std::size_t>(i)];
    if (record->RecordNo >= 0 || record->RecordID <= previousId) return false;
    previousId = record->RecordID;
    const uint8_t* slot = reinterpret_cast<const uint8_t*>(record) + sizeof(TrvxRecord) + entry.Offset;
    int32_t value;
    std::memcpy(&value, slot + 1, sizeof value);
    // A null sorts before every value, as the comparison places it.
    uint64_t key = slot[0] == 0 ? 0 : uint64_t{static_cast<uint32_t>(value) ^ 0x80000000u} + 1;
    if (descending) key = ValueLimit - key;
    uint64_t position = static_cast<uint64_t>(i - first);
    if (tieDescending) position = PositionLimit - position;
    packed.push_back(key << 31 | position);
  }
  std::sort(packed.begin(), packed.end());
  // Each key gives way to its row in place: the references are all read before any is written.
  for (uint64_t& item : packed) {
    uint64_t position = item & PositionLimit;
    if (tieDescending) position = PositionLimit - position;
    item = reinterpret_cast<std::uintptr_t>(references[static_cast<std::size_t>(first) + position]);
  }
  for (int32_t i = first; i <= last; ++i)
    references[static_cast<std::size_t>(i)] =
        reinterpret_cast<PrvxRecord>(packed[static_cast<std::size_t>(i - first)]);
  return true;
}

}  // namespace

void TrvxIndex::FastQuickSort(int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  if (last > first) {
    // The sorts run over a flat copy: they read and swap at every position many times.
    std::vector<PrvxRecord> rows = FReferences.ToVector(first, last);
    SortRows(rows);
    FReferences.Replace(first, rows);
  }
  FOrdered = true;
}

void TrvxIndex::SortRows(std::vector<PrvxRecord>& rows) {
  const int32_t last = static_cast<int32_t>(rows.size()) - 1;
  TrvxCommon::TCompareRun run(FDataSet->GetCommon(), FIndexFieldList);
  const bool firstDescending = FirstDescending(FIndexFieldList);
  // One comparison tells whether the table's handler compares the fields itself.
  SortCompare(run, rows[0], rows[1]);
  const TrvxComparePlan& plan = run.Plan();
  if (!run.HandlerAbsent() || !KeysCanBeCopied(plan)) {
    kestrova::IndexQuickSort(rows, 0, last,
                             [&](PrvxRecord a, PrvxRecord b) { return SortCompare(run, a, b); });
    return;
  }
  if (plan.Entries.size() == 1 && plan.Entries[0].Kind == ckInt32 &&
      !plan.Entries[0].Options.Contains(mtifoIgnoreNull) &&
      SortByPackedInteger(rows, 0, last, plan.Entries[0], plan.Entries[0].Options.Contains(mtifoDescending),
                          firstDescending)) {
    return;
  }
  std::vector<TSortKey> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PrefetchAhead(rows, i, sizeof(TrvxRecord) + plan.Entries[0].Offset);
    keys.push_back(CopyKey(plan, rows[i]));
  }
  // The tie-break of rows with equal keys: rows not yet placed by their row id, before placed ones.
  auto tieBreak = [firstDescending](const TSortKey& a, const TSortKey& b) {
    int32_t result = 0;
    const bool keyPlaced = a.RecordNo >= 0;
    const bool otherPlaced = b.RecordNo >= 0;
    if (!keyPlaced && !otherPlaced) {
      result = a.RecordID < b.RecordID ? -1 : (a.RecordID > b.RecordID ? 1 : 0);
    } else if (!keyPlaced) {
      result = -1;
    } else if (!otherPlaced) {
      result = 1;
    }
    return firstDescending ? -result : result;
  };
  if (plan.Entries.size() == 1 && plan.Entries[0].Kind == ckInt32) {
    // The most common index, one integer field: the same comparison with the entry's options
    // read once.
    const bool ignoreNull = plan.Entries[0].Options.Contains(mtifoIgnoreNull);
    const bool descending = plan.Entries[0].Options.Contains(mtifoDescending);
    auto compareOne = [ignoreNull, descending, &tieBreak](const TSortKey& a, const TSortKey& b) {
      const bool keyNull = a.Present[0] == 0;
      const bool valueNull = b.Present[0] == 0;
      if (!keyNull || !ignoreNull) {
        int32_t result;
        if (!keyNull && !valueNull) {
          int32_t x;
          int32_t y;
          std::memcpy(&x, a.Value[0], sizeof x);
          std::memcpy(&y, b.Value[0], sizeof y);
          result = x < y ? -1 : (y < x ? 1 : 0);
        } else {
          result = keyNull ? (valueNull ? 0 : -1) : 1;
        }
        if (descending) result = -result;
        if (result != 0) return result;
      }
      return tieBreak(a, b);
    };
    kestrova::IndexQuickSort(keys, 0, last, compareOne);
  } else {
    // The comparison of the records (ComparePlanned with chBreakNE), then the tie-break, on the
    // copies.
    auto compare = [&plan, &tieBreak](const TSortKey& a, const TSortKey& b) {
      for (std::size_t i = 0; i < plan.Entries.size(); ++i) {
        const TrvxComparePlanEntry& entry = plan.Entries[i];
        const bool keyNull = a.Present[i] == 0;
        const bool valueNull = b.Present[i] == 0;
        if (keyNull && entry.Options.Contains(mtifoIgnoreNull)) continue;
        int32_t result;
        if (!keyNull && !valueNull) {
          result = CompareFixedInPlace(entry.Kind, a.Value[i], b.Value[i]);
        } else {
          result = keyNull ? (valueNull ? 0 : -1) : 1;
        }
        if (entry.Options.Contains(mtifoDescending)) result = -result;
        if (result != 0) return result;
      }
      return tieBreak(a, b);
    };
    kestrova::IndexQuickSort(keys, 0, last, compare);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keys[i].Record;
}

void TrvxIndex::Clear() {
  FReferences.Clear();
  FOrdered = false;
}

void TrvxIndex::LoadAll() {
  TrvxCommon& common = FDataSet->GetCommon();
  TrvxCommon::TLockGuard hold(common);
  FReferences.Clear();
  FOrdered = false;
  const bool versioning = common.GetEnableVersioning();
  // Asked once: no filter or handler comes or goes during the pass.
  const bool filtering = FIsFiltered || FFilterFunc || FFilterParser || FDataSet->HasOnFilterIndex();
  const std::vector<PrvxRecord>& records = common.Records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    PrefetchAhead(records, i, 0);
    PrvxRecord record = records[i];
    if (record == nullptr || !FUpdateStatusSet.Contains(record->UpdateStatus)) continue;
    if (record->UpdateStatus == usDeleted && !versioning) continue;
    if (!filtering || Filter(record)) FReferences.PushBack(record);
  }
}

void TrvxIndex::ReSort() {
  if (FIndexType != mtitSorted) {
    if (FRowOrder) FOrdered = true;
    return;
  }
  RunLocked(*FDataSet, mtpcSort, mtstSort, [this] {
    FastQuickSort(0, Count() - 1);
    if (!FIndexOptions.Contains(mtcoUnique)) return;
    for (int32_t i = 1; i < Count(); ++i) {
      if (CompareRecords(FIndexFieldList, Items(i - 1), Items(i), false, false) == 0) {
        throw EMemTableDupKey(MsgDuplicateKey);
      }
    }
  });
}

void TrvxIndex::Rebuild() {
  if (FDataSet->GetDataSet().Active()) {
    if (!FIsView) LoadAll();
    if (!FReferences.Empty()) ReSort();
  } else {
    FOrdered = true;
  }
  if (IsCurrent() && FDataSet->GetCurRec() > Count() - 1) FDataSet->SetCurRec(Count() - 1);
}

// ---------------------------------------------------------------------------------------------
// Following changes

void TrvxIndex::Place(PrvxRecord record, int32_t recordPos, bool current) {
  int32_t position = Count();
  if (FRowOrder) {
    if (current && recordPos >= 0) position = std::clamp(recordPos - 1, 0, Count());
  } else if (!FReferences.Empty()) {
    // The first row that does not sort before the record: a new row goes before the rows
    // that hold an equal key. Strings compare whole here, so that a value that begins with
    // another one still takes its own place.
    int32_t found;
    bool exact;
    SearchKey(FIndexFieldList, record, true, false, false, found, exact);
    position = std::clamp(found, 0, Count());
  }
  FReferences.Insert(position, record);
  if (current) {
    FDataSet->SetReposRec(position);
    record->RecordNo = position;
  }
}

void TrvxIndex::ReflectChange(TrvxIndexUpdateHow how, PrvxRecord oldRecord, PrvxRecord newRecord,
                              int32_t recordPos, bool dontVersion) {
  const bool current = IsCurrent();
  const bool maintained = !FIndexOptions.Contains(mtcoNonMaintained) &&
                          ((FDataSet->GetEnableIndexes() && FEnabled) || (how == mtiuhDelete && current));
  if (!maintained) {
    if (how != mtiuhEdit || !FRowOrder) FOrdered = false;
    if (how == mtiuhDelete && oldRecord != nullptr) {
      const int32_t position = FindRecordNumber(oldRecord);
      if (position >= 0) FReferences.Erase(position);
    }
    return;
  }
  FOrdered = true;
  switch (how) {
    case mtiuhInsert:
      if (newRecord == nullptr || !FUpdateStatusSet.Contains(usInserted)) return;
      if (FIsFiltered && !Filter(newRecord)) return;
      Place(newRecord, recordPos, current);
      return;
    case mtiuhEdit: {
      if (FRowOrder || oldRecord == nullptr || newRecord == nullptr) return;
      const bool keepsModified = FUpdateStatusSet.Contains(usModified);
      if (keepsModified && CompareRecords(FIndexFieldList, oldRecord, newRecord, false, false) == 0) {
        if (current) FDataSet->SetReposRec(newRecord->RecordNo);
        return;
      }
      int32_t position = -1;
      if (current && recordPos >= 0 && recordPos < Count() && Items(recordPos) == oldRecord) {
        position = recordPos;
      } else {
        SearchRecord(oldRecord, position, false);
      }
      if (position >= 0) FReferences.Erase(position);
      int32_t newPosition = -1;
      if (keepsModified && (!FIsFiltered || Filter(newRecord))) {
        int32_t found = -1;
        bool exact;
        if (!FReferences.Empty()) SearchKey(FIndexFieldList, newRecord, true, false, false, found, exact);
        newPosition = found < 0 ? Count() : std::min(found, Count());
        FReferences.Insert(newPosition, oldRecord);
      }
      if (current) {
        FDataSet->SetReposRec(newPosition);
        if (newPosition >= 0) oldRecord->RecordNo = newPosition;
      }
      return;
    }
    case mtiuhDelete: {
      if (oldRecord == nullptr) return;
      if (FUpdateStatusSet.Contains(usDeleted) && FDataSet->GetCommon().GetEnableVersioning() &&
          !dontVersion) {
        // The row stays visible as a deleted one.
        if (FUpdateStatusSet.Contains(oldRecord->UpdateStatus)) return;
        if (!FIsFiltered || Filter(oldRecord)) Place(oldRecord, recordPos, current);
        return;
      }
      if (FReferences.Empty()) return;
      int32_t position = -1;
      if (FRowOrder) {
        SearchRecordID(oldRecord->RecordID, position);
      } else {
        SearchRecord(oldRecord, position, false);
      }
      if (position >= 0) FReferences.Erase(position);
      if (current) FDataSet->SetReposRec(position);
      return;
    }
  }
}
