// TDataCursor: searching, adding and removing keys of the current index. The walks down the
// tree record the descent path that the page operations use to reach the parents.
#include <algorithm>

#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/engine/cursor/page_holder.h"
#include "db/support/errors.h"

using kestrova::TPageHolder;

using kestrova::IsTreePageAt;

template <typename TLeafResult>
bool TDataCursor::DescendToKey(const uint8_t* key, TLeafResult leafResult) {
  for (;;) {
    TPageHolder holder(*this);
    bool changed = false;
    if (!GetRootPage(holder.Page, changed)) return false;
    if (changed) continue;
    int32_t level = 1;
    bool restart = false;
    for (;;) {
      TPage& page = *holder.Page;
      if (!IsTreePageAt(page, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
      int32_t pos = 0;
      const bool found = page.SearchScan(*this, key, pos);
      if (page.GetIsLeaf()) return leafResult(page, pos, found);
      if (++level > MaxIndexLevels) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
      TPage* child = nullptr;
      if (!GetPage(page.GetRecordNumber(pos), false, child)) {
        restart = true;
        break;
      }
      holder.Reset(child);
    }
    if (!restart) return false;
  }
}

bool TDataCursor::SearchIndexKeys(const uint8_t* key) {
  return DescendToKey(key, [](TPage&, int32_t, bool found) { return found; });
}

bool TDataCursor::VerifyIndexKey(const uint8_t* key, int32_t recordNumber) {
  return DescendToKey(key, [recordNumber](TPage& leaf, int32_t pos, bool found) {
    return found && leaf.GetRecordNumber(pos) == recordNumber;
  });
}

bool TDataCursor::CheckForKeyViolation(const uint8_t* key) {
  // A non-unique key ends with its record ID and can never collide.
  if (Unique == 0 && IndexPosition != DeletedIndexPosition && IndexPosition != TextIndexPosition)
    return false;
  return SearchIndexKeys(key);
}

void TDataCursor::RaiseKeyViolationError() const {
  RaiseCursorIndexError(QORVEX_KEYVIOL, true);
}

void TDataCursor::AddIndexKey(const uint8_t* key, int32_t recordNumber) {
  if (IndexPosition == DeletedIndexPosition && Table != nullptr) Table->NoteLiveRecordsIndexChange();
  BeginIndexKeyInsert(key, recordNumber);
}

void TDataCursor::BeginIndexKeyInsert(const uint8_t* key, int32_t recordNumber) {
  TPageHolder holder(*this);
  bool changed = false;
  if (!GetRootPage(holder.Page, changed)) {
    TPage* root = nullptr;
    if (!GetNextFreePage(root)) RaiseCursorIndexError(QORVEX_LOCKTIMEOUT, false);
    holder.Reset(root);
    root->SetPageType(TPage::RootLeafPageType);
    int32_t pos = 0;
    root->InsertKeyEntry(key, pos);
    root->SetRecordNumber(pos, recordNumber);
    root->CalculateCompressedSize();
    SetRootPageNumber(root->PageNumber);
    return;
  }
  if (changed) RaiseCursorIndexError(QORVEX_LOCKTIMEOUT, false);
  IndexLevel = 1;
  ClearIndexKeyCounters();
  ClearParentPageNumbers();
  SetIndexKeyCounter(1);
  for (;;) {
    TPage& page = *holder.Page;
    if (!IsTreePageAt(page, IndexLevel)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    int32_t pos = 0;
    page.InsertScan(*this, key, pos);
    if (page.GetIsLeaf()) {
      SetIndexKeyCounter(pos);
      break;
    }
    // A key below every entry goes down the first child, whose first key it becomes.
    pos = std::max(pos, 1);
    SetIndexKeyCounter(pos);
    page.SetLowerKeyEntryCount(pos, TPage::AddCounts(page.GetLowerKeyEntryCount(pos), 1));
    const int32_t parent = page.PageNumber;
    holder.Reset(FetchTreePage(page.GetRecordNumber(pos)));
    IncCurIndexLevel();
    SetParentPageNumber(parent);
    SetIndexKeyCounter(1);
  }
  holder.Page->InsertIndexKey(*this, key, 1, recordNumber);
}

void TDataCursor::UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  if (IndexPosition == DeletedIndexPosition && Table != nullptr) Table->NoteLiveRecordsIndexChange();
  // The delete finds a missing key itself and then leaves the tree as it was: no search first.
  BeginIndexKeyDelete(oldKey);
  BeginIndexKeyInsert(newKey, recordNumber);
}

void TDataCursor::RemoveIndexKey(const uint8_t* key) {
  if (IndexPosition == DeletedIndexPosition && Table != nullptr) Table->NoteLiveRecordsIndexChange();
  BeginIndexKeyDelete(key);
}

void TDataCursor::BeginIndexKeyDelete(const uint8_t* key) {
  TPageHolder holder(*this);
  // A root read that found the table changed has brought this program up to date: the
  // descent starts from the root as it now is, as a search does.
  for (bool changed = true; changed;) {
    if (!GetRootPage(holder.Page, changed)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, true);
  }
  IndexLevel = 1;
  ClearIndexKeyCounters();
  ClearParentPageNumbers();
  SetIndexKeyCounter(1);
  for (;;) {
    TPage& page = *holder.Page;
    if (!IsTreePageAt(page, IndexLevel)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    int32_t pos = 0;
    const bool found = page.DeleteScan(*this, key, pos);
    SetIndexKeyCounter(pos);
    if (page.GetIsLeaf()) {
      if (found) break;
      // The counts lowered on the way down go back up before the error: the tree stays whole.
      const int32_t leafLevel = IndexLevel;
      holder.Reset(nullptr);
      for (int32_t level = 1; level < leafLevel; ++level) {
        TPageHolder upper(*this);
        upper.Page = FetchTreePage(PathPageNumber(level));
        const int32_t entry = KeyCounters[static_cast<std::size_t>(level)];
        upper.Page->SetLowerKeyEntryCount(entry,
                                          TPage::AddCounts(upper.Page->GetLowerKeyEntryCount(entry), 1));
      }
      RaiseCursorIndexError(QORVEX_INDEXCORRUPT, true);
    }
    page.SetLowerKeyEntryCount(pos, TPage::AddCounts(page.GetLowerKeyEntryCount(pos), -1));
    const int32_t parent = page.PageNumber;
    holder.Reset(FetchTreePage(page.GetRecordNumber(pos)));
    IncCurIndexLevel();
    SetParentPageNumber(parent);
    SetIndexKeyCounter(1);
  }
  holder.Page->DeleteIndexKey(*this);
}
