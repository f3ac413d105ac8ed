// TDataCursor: the bitmaps of the records a cursor may show (its range, the live records, and
// each active filter's, and-ed together), kept while the cursor filters or reads in physical
// order, and the walk over an index range that fills them.
#include <algorithm>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/records_bitmap.h"

using kestrova::IsTreePageAt;
using kestrova::TPageHolder;
using kestrova::TUpdateGuard;

void TDataCursor::CheckForActiveFilters() {
  FiltersActive = GetIsPhysicalNavigation() ||
                  std::any_of(FilterList.begin(), FilterList.end(), [](const auto& filter) { return filter->Active; });
  if (FiltersActive || GetIsRemote()) return;
  for (auto* bitmap : {&FilterBitmap, &RangeBitmap, &DeletedBitmap}) {
    if (*bitmap) (*bitmap)->SetNumOfBits(0);
  }
}

bool TDataCursor::SizeFilterBitmap() {
  const int32_t used = GetPhysicalRecordsUsed();
  FilterBitmap->SetNumOfBits(used);
  if (used > 0) return true;
  RangeBitmap->SetNumOfBits(0);
  DeletedBitmap->SetNumOfBits(0);
  return false;
}

void TDataCursor::UpdateAllFilters() {
  if (FiltersUpdating || RangeUpdating || !FiltersActive) return;
  TUpdateGuard guard(FiltersUpdating, FResyncBlocked);
  for (;;) {
    bool restart = false;
    if (!SizeFilterBitmap()) return;
    UpdateRangeBitmap(restart);
    if (restart) continue;
    UpdateDeletedBitmap(restart);
    if (restart) continue;
    for (std::size_t i = 0; i < FilterList.size() && !restart; ++i) {
      TFilter& filter = *FilterList[i];
      if (!filter.Active) continue;
      filter.Bitmap->Assign(*DeletedBitmap);
      if (RangeActive) filter.Bitmap->AndBits(*RangeBitmap);
      // A filter evaluated last only looks at the records the filters before it let pass.
      if (filter.EvaluateLast && filter.OptimizeLevel != olFull) {
        for (std::size_t j = 0; j < i; ++j) {
          if (FilterList[j]->Active) filter.Bitmap->AndBits(*FilterList[j]->Bitmap);
        }
      }
      filter.Update(restart);
    }
    if (!restart) return;
  }
}

void TDataCursor::UpdateFilter(TFilter& filter) {
  if (!filter.Active) return;
  if (FilterBitmap->NumOfBits() == 0) {
    UpdateAllFilters();
    return;
  }
  if (FiltersUpdating || RangeUpdating) return;
  TUpdateGuard guard(FiltersUpdating, FResyncBlocked);
  for (;;) {
    bool restart = false;
    filter.Bitmap->Assign(*DeletedBitmap);
    if (RangeActive) filter.Bitmap->AndBits(*RangeBitmap);
    filter.Update(restart);
    if (!restart) return;
  }
}

void TDataCursor::UpdateRangeBitmap(bool& restart) {
  if (!RangeActive) {
    RangeBitmap->SetNumOfBits(0);
    return;
  }
  RangeBitmap->SetNumOfBits(FilterBitmap->NumOfBits());
  NavigateIndexedRecords(RangeBeginKey.data(), RangeEndKey.data(), *RangeBitmap, restart);
}

void TDataCursor::UpdateDeletedBitmap(bool& restart) {
  DeletedBitmap->SetNumOfBits(FilterBitmap->NumOfBits());
  if (OpenTable().GetActualRecordCount() == GetPhysicalRecordsUsed()) {
    DeletedBitmap->SetBits();
    return;
  }
  // The deleted slots are the keys of status 1 in the index of all slots, whatever their IDs.
  std::array<uint8_t, kestrova::MaxKeySize> low{};
  std::array<uint8_t, kestrova::MaxKeySize> high{};
  low.fill(0x00);
  high.fill(0xFF);
  low[0] = kestrova::RecordDeleted;
  high[0] = kestrova::RecordDeleted;
  const uint8_t position = IndexPosition;
  InternalSetIndexPos(DeletedIndexPosition);
  try {
    NavigateIndexedRecords(low.data(), high.data(), *DeletedBitmap, restart);
  } catch (...) {
    InternalSetIndexPos(position);
    throw;
  }
  InternalSetIndexPos(position);
  if (!restart) DeletedBitmap->NotBits();
}

void TDataCursor::RebuildFilterBitmap() {
  if (FiltersUpdating || RangeUpdating || !FiltersActive) return;
  if (FilterBitmap->NumOfBits() == 0) {
    FilterRecordCount = 0;
    return;
  }
  FilterBitmap->Assign(*DeletedBitmap);
  if (RangeActive) {
    FilterBitmap->AndBits(*RangeBitmap);
  } else if (FilterList.empty()) {
    FilterRecordCount = OpenTable().GetActualRecordCount();
    return;
  }
  for (const auto& filter : FilterList) {
    if (filter->Active) FilterBitmap->AndBits(*filter->Bitmap);
  }
  FilterRecordCount = FilterBitmap->GetTotalBitsSet();
}

void TDataCursor::UpdateRecordInBitmap(int32_t recordNumber, const uint8_t* record) {
  if (!FiltersActive || !SizeFilterBitmap()) return;
  const int32_t used = FilterBitmap->NumOfBits();
  if (RangeActive) {
    RangeBitmap->SetNumOfBits(used);
    std::array<uint8_t, kestrova::MaxKeySize> key{};
    GetKeyValues(record, key.data(), record);
    if (CompareKeys(RangeBeginKey.data(), key.data(), KeySize) <= 0 &&
        CompareKeys(key.data(), RangeEndKey.data(), KeySize) <= 0) {
      RangeBitmap->SetBit(recordNumber);
    } else {
      RangeBitmap->ClearBit(recordNumber);
    }
  } else {
    RangeBitmap->SetNumOfBits(0);
  }
  DeletedBitmap->SetNumOfBits(used);
  DeletedBitmap->SetBit(recordNumber);
  for (const auto& filter : FilterList) {
    if (!filter->Active) continue;
    if (filter->Bitmap->NumOfBits() < recordNumber) filter->Bitmap->SetNumOfBits(recordNumber);
    filter->UpdateRecord(recordNumber, record);
  }
}

void TDataCursor::DeleteRecordInBitmap(int32_t recordNumber) {
  if (DeletedBitmap->NumOfBits() == 0) return;
  if (RangeActive) RangeBitmap->ClearBit(recordNumber);
  DeletedBitmap->ClearBit(recordNumber);
  for (const auto& filter : FilterList) {
    if (filter->Active) filter->DeleteRecord(recordNumber);
  }
}

void TDataCursor::DropAllFilters() {
  FilterList.clear();
}

void TDataCursor::ActivateAllFilters() {
  for (const auto& filter : FilterList) filter->Activate();
}

void TDataCursor::DeactivateAllFilters() {
  for (const auto& filter : FilterList) filter->Deactivate();
}

void TDataCursor::AddFilter(intptr_t, const char*, void*, bool, pFilterFunction, bool, bool, bool, bool, bool,
                            TFilter*& handle) {
  handle = nullptr;
  RaiseNotAvailable("filters are");
}

void TDataCursor::DropFilter(TFilter*) {
  RaiseNotAvailable("filters are");
}

void TDataCursor::ActivateFilter(TFilter*) {
  RaiseNotAvailable("filters are");
}

void TDataCursor::DeactivateFilter(TFilter*) {
  RaiseNotAvailable("filters are");
}

void TDataCursor::NavigateIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, TRecordsBitmap& bitmap,
                                         bool& restart) {
  bitmap.ClearBits();
  if (CompareKeys(lowKey, highKey, KeySize) > 0) return;
  TPageHolder page(*this);
  bool changed = false;
  if (!GetRootPage(page.Page, changed)) return;
  if (changed) {
    restart = true;
    return;
  }
  int32_t count = 1;
  int32_t entry = 1;
  int32_t level = 1;
  for (;;) {
    const TPage& current = *page.Page;
    if (!IsTreePageAt(current, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    current.FirstRangeScan(*this, count, lowKey, entry);
    if (current.GetIsLeaf()) break;
    if (!DescendTo(page, entry, level)) {
      restart = true;
      return;
    }
  }
  bool retry = false;
  if (CompareKeys(page.Page->GetKeyEntryPtr(entry), lowKey, KeySize) < 0 && !GotoRightPage(page, retry, entry)) {
    restart = retry;
    return;
  }
  if (CompareKeys(page.Page->GetKeyEntryPtr(entry), highKey, KeySize) > 0) return;
  while (page.Page->FilterSetIndexedBits(*this, highKey, entry, bitmap)) {
    if (!GotoRightPage(page, retry, entry)) {
      restart = retry;
      return;
    }
  }
}

void TDataCursor::ResetFilter(void*, TFilter*) {
  RaiseNotAvailable("filters are");
}

TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() {
  RaiseNotAvailable("filters are");
}
