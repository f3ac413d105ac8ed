// TDataCursor: the descent path of index navigation and the pages of the current index.
#include <algorithm>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/support/errors.h"

// Keeps the cursor's way down the index tree and passes page work to the table's index file. Key
// counters and parent page numbers are arrays indexed by the shared IndexLevel, so their getters
// and setters act on whichever level the cursor stands at, and the level must be moved before they
// are used. Page and root calls go through IndexFile(), most with the cursor or its IndexPosition
// to say which index is meant.
int32_t TDataCursor::GetIndexKeyCounter() const {
  return KeyCounters[IndexLevel];
}

void TDataCursor::SetIndexKeyCounter(int32_t counter) {
  KeyCounters[IndexLevel] = counter;
}

void TDataCursor::ClearIndexKeyCounters() {
  KeyCounters.fill(0);
}

int32_t TDataCursor::GetParentPageNumber() const {
  return ParentPageNumbers[IndexLevel];
}

void TDataCursor::SetParentPageNumber(int32_t pageNumber) {
  ParentPageNumbers[IndexLevel] = pageNumber;
}

void TDataCursor::ClearParentPageNumbers() {
  ParentPageNumbers.fill(0);
}

// Refusing to pass MaxIndexLevels stops a descent through a damaged tree that never reaches a
// leaf.
void TDataCursor::IncCurIndexLevel() {
  if (IndexLevel >= MaxIndexLevels) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
  ++IndexLevel;
}

// Level 1 is the root, so a step up from there leaves the level unchanged.
void TDataCursor::DecCurIndexLevel() {
  if (IndexLevel > 1) --IndexLevel;
}

// Each level's entry names the page above it, so the page at a level is read from the entry one
// deeper: level 2 comes from entry 3. The root has its number in the index file instead.
int32_t TDataCursor::PathPageNumber(int32_t level) const {
  return level <= 1 ? IndexFile().GetRootPageNumber(IndexPosition)
                    : ParentPageNumbers[static_cast<std::size_t>(level + 1)];
}

void TDataCursor::SetRootPageNumber(int32_t pageNumber) {
  IndexFile().SetRootPageNumber(IndexPosition, pageNumber);
}

void TDataCursor::SetDataRootPageNumber(int32_t pageNumber) {
  IndexFile().SetDataRootPageNumber(IndexPosition, pageNumber);
}

bool TDataCursor::GetNextFreePage(TPage*& page) {
  return IndexFile().GetNextFreePage(this, page);
}

void TDataCursor::SetNextFreePage(TPage& page) {
  IndexFile().SetNextFreePage(this, page);
}

bool TDataCursor::GetRootPage(TPage*& page, bool& changed) {
  return IndexFile().GetRootPage(this, page, changed);
}

// A root reported as changed makes the lookup start over; false comes back only when the index
// file could not supply the page.
bool TDataCursor::GetDataRootPage(TPage*& page) {
  for (;;) {
    bool changed = false;
    if (!IndexFile().GetDataRootPage(this, page, changed)) return false;
    if (!changed) return true;
  }
}

bool TDataCursor::GetPage(int32_t pageNumber, bool blank, TPage*& page) {
  return IndexFile().GetPage(this, pageNumber, blank, page);
}

void TDataCursor::PutPage(TPage* page) {
  if (page == nullptr) return;
  if (page->IndexFile != nullptr) {
    page->IndexFile->PutPage(page);
  } else {
    // A page that belongs to no index file has only its use count to give back.
    page->DecUseCount();
  }
}

std::unique_ptr<TPage> TDataCursor::GetNewPageInstance() {
  return IndexFile().GetNewPageInstance();
}

void TDataCursor::ReturnPageInstance(std::unique_ptr<TPage>& page) {
  IndexFile().ReturnPageInstance(page);
}

TIndexFile& TDataCursor::IndexFile() const {
  if (Table == nullptr || !Table->IndexFile) RaiseError(QORVEX_NOTINITIALIZED);
  return *Table->IndexFile;
}

// Tolerates a cursor without a table, leaving the database and table names empty.
void TDataCursor::RaiseCursorIndexError(uint16_t code, bool withIndexName) const {
  const std::string database = Table != nullptr ? Table->GetProperDataDirectoryName() : std::string();
  const std::string table = Table != nullptr ? Table->TableName : std::string();
  RaiseError(code, {}, {}, database, table, {}, withIndexName ? IndexName : std::string());
}

TPage* TDataCursor::FetchTreePage(int32_t pageNumber) {
  TPage* page = nullptr;
  if (!GetPage(pageNumber, false, page)) RaiseCursorIndexError(QORVEX_LOCKTIMEOUT, false);
  return page;
}

// Walks from the root along the last entries (right) or the first ones and compares the leaf
// reached by page number. When retry is set, the false result is no answer; retry is never cleared
// here, so the caller must do that beforehand.
bool TDataCursor::IsEdgeLeaf(const TPage& leaf, bool right, bool& retry) {
  kestrova::TPageHolder page(*this);
  bool changed = false;
  if (!GetRootPage(page.Page, changed)) return false;
  if (changed) {
    retry = true;
    return false;
  }
  for (int32_t level = 1;; ++level) {
    const TPage& current = *page.Page;
    // The level limit also ends a walk through branches that lead back to themselves.
    if (level > MaxIndexLevels || !kestrova::IsTreePageAt(current, level))
      RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    if (current.GetIsLeaf()) return current.PageNumber == leaf.PageNumber;
    TPage* child = nullptr;
    if (!GetPage(current.GetRecordNumber(right ? current.KeyCount : 1), false, child)) {
      retry = true;
      return false;
    }
    // The child is fetched while its parent is still held; current refers to the parent and must
    // not be used after this.
    page.Reset(child);
  }
}
