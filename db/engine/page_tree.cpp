// The B-tree operations of TPage: the in-page searches, insertion with page splits and root
// growth, deletion with balancing and merging, and the upkeep of separator keys and lower-key
// counts. Every branch entry holds the first key of its child and the number of keys below it;
// pages of one level are linked both ways.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "db/support/records_bitmap.h"

using namespace kestrova;

namespace {

// A page lent by the cursor's index file, given back when it goes out of scope.
class THeldPage {
 public:
  explicit THeldPage(TDataCursor& cursor, TPage* page = nullptr) : FCursor(cursor), FPage(page) {}
  THeldPage(const THeldPage&) = delete;
  THeldPage& operator=(const THeldPage&) = delete;
  ~THeldPage() { FCursor.PutPage(FPage); }

  TPage* Get() const { return FPage; }
  TPage* operator->() const { return FPage; }
  TPage& operator*() const { return *FPage; }
  // Gives back the page held so far and holds this one.
  void Reset(TPage* page) {
    TPage* previous = FPage;
    FPage = page;
    FCursor.PutPage(previous);
  }
  // Hands the page over to the caller, who gives it back.
  TPage* Release() {
    TPage* page = FPage;
    FPage = nullptr;
    return page;
  }

 private:
  TDataCursor& FCursor;
  TPage* FPage;
};

// The tree operations walk the cursor's descent path up and down; the caller's level stays.
class TLevelGuard {
 public:
  explicit TLevelGuard(TDataCursor& cursor) : FCursor(cursor), FLevel(cursor.IndexLevel) {}
  TLevelGuard(const TLevelGuard&) = delete;
  TLevelGuard& operator=(const TLevelGuard&) = delete;
  ~TLevelGuard() { FCursor.IndexLevel = FLevel; }

 private:
  TDataCursor& FCursor;
  uint8_t FLevel;
};

using TKeyCopy = std::array<uint8_t, MaxKeySize>;

// The largest of entries 1 to count that the order puts at or below the key sought (0 when
// none), by halving; order(i) is entry i's order against that key.
template <typename TOrder>
int32_t LastOrderedAtOrBelow(int32_t count, bool& equal, TOrder order) {
  int32_t low = 1;
  int32_t high = count;
  int32_t below = 0;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t result = order(mid);
    if (result == 0) {
      equal = true;
      return mid;
    }
    if (result < 0) {
      below = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return below;
}

// Every entry holds more than eight bytes (its key, then its counts), so the first eight load
// from any entry whatever its key's size.
static_assert(1 + TPage::EntryOverhead >= 8);

// The eight bytes at p as a number that orders as they do: the first byte the highest. Read as
// one little-endian word and its bytes reversed, which compilers make one instruction.
uint64_t LeadingWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  word = (word & 0x00000000FFFFFFFFull) << 32 | (word & 0xFFFFFFFF00000000ull) >> 32;
  word = (word & 0x0000FFFF0000FFFFull) << 16 | (word & 0xFFFF0000FFFF0000ull) >> 16;
  return (word & 0x00FF00FF00FF00FFull) << 8 | (word & 0xFF00FF00FF00FF00ull) >> 8;
}

// A key sought among entries whose keys order as bytes. Its first bytes (up to eight) are held
// as one number: most entries a search passes differ from it there, and cost one comparison of
// numbers instead of a byte comparison; only entries equal there compare the rest.
class TByteOrderedKey {
 public:
  TByteOrderedKey(const uint8_t* key, int32_t size, bool descending)
      : FKey(key), FSize(size), FDescending(descending) {
    const int32_t lead = std::min(size, 8);
    for (int32_t i = 0; i < 8; ++i) FLead = FLead << 8 | (i < lead ? key[i] : 0);
    FMask = lead == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * lead));
  }

  // The entry's key against this one: -1, 0 or 1, reversed for a descending index.
  int32_t OrderOf(const uint8_t* entry) const {
    const uint64_t lead = LeadingWord(entry) & FMask;
    if (lead != FLead) return (lead < FLead) != FDescending ? -1 : 1;
    if (FSize <= 8) return 0;
    return CompareBytes(entry + 8, FKey + 8, FSize - 8, FDescending);
  }

 private:
  const uint8_t* FKey;
  int32_t FSize;
  bool FDescending;
  uint64_t FLead = 0;
  uint64_t FMask = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// In-page searches.

int32_t TPage::LastAtOrBelow(const TDataCursor& cursor, const uint8_t* key, bool& equal, bool pastLastFirst) const {
  if (KeyCount < 1) RaiseCorrupt();
  equal = false;
  const auto search = [&](auto order) {
    return pastLastFirst && order(KeyCount) < 0 ? KeyCount : LastOrderedAtOrBelow(KeyCount, equal, order);
  };
  bool descending = false;
  // Most indexes order their keys as bytes: compared here, a search spends no call per entry
  // it passes on the way.
  if (KeySize > 0 && key != nullptr && cursor.KeysCompareAsBytes(descending)) {
    const TByteOrderedKey sought(key, KeySize, descending);
    return search([&](int32_t i) { return sought.OrderOf(Entry(i)); });
  }
  return search([&](int32_t i) { return cursor.CompareKeys(Entry(i), key, KeySize); });
}

bool TPage::SearchScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos) const {
  bool equal = false;
  const int32_t below = LastAtOrBelow(cursor, key, equal);
  pos = std::max(below, 1);
  return equal && GetIsLeaf();
}

void TPage::InsertScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos) const {
  // Appends insert ascending keys (record IDs, live-record keys), each past every key of the
  // pages it passes: one comparison with the last entry settles those. Any other key costs
  // that comparison beside the search.
  bool equal = false;
  pos = LastAtOrBelow(cursor, key, equal, true);
}

bool TPage::DeleteScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos) const {
  bool equal = false;
  const int32_t below = LastAtOrBelow(cursor, key, equal);
  pos = std::max(below, 1);
  return equal;
}

bool TPage::FindScan(const TDataCursor& cursor, const uint8_t* key, int32_t& pos, int32_t& count,
                     bool nearest) const {
  bool equal = false;
  const int32_t below = LastAtOrBelow(cursor, key, equal);
  if (GetHasChildPages() || equal) {
    pos = std::max(below, 1);
  } else if (nearest && below < KeyCount) {
    pos = below + 1;
  } else {
    pos = std::max(below, 1);
  }
  count = AddCounts(count, GetPageKeyCount(pos));
  return equal;
}

void TPage::FirstRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key,
                           int32_t& pos) const {
  bool equal = false;
  const int32_t below = LastAtOrBelow(cursor, key, equal);
  if (GetIsLeaf() && !equal) {
    pos = std::min(below + 1, KeyCount);
  } else {
    pos = std::max(below, 1);
  }
  count = AddCounts(count, GetPageKeyCount(pos));
}

void TPage::BeginRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key,
                           int32_t& pos) const {
  FirstRangeScan(cursor, count, key, pos);
}

void TPage::LastRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key, int32_t& pos) const {
  bool equal = false;
  pos = std::max(LastAtOrBelow(cursor, key, equal), 1);
  count = AddCounts(count, GetPageKeyCount(pos));
}

void TPage::EndRangeScan(const TDataCursor& cursor, int32_t& count, const uint8_t* key, int32_t& pos) const {
  LastRangeScan(cursor, count, key, pos);
}

void TPage::FirstScan(int32_t& count, int32_t& pos) const {
  if (KeyCount < 1) RaiseCorrupt();
  pos = 1;
  count = 1;
}

void TPage::LastScan(int32_t& count, int32_t& pos) const {
  if (KeyCount < 1) RaiseCorrupt();
  pos = KeyCount;
  count = AddCounts(count, GetPageKeyCount(KeyCount));
}

bool TPage::FindRangeScan(const TDataCursor& cursor, const uint8_t* lowKey, bool strict, int32_t& pos,
                          int32_t& count, const uint8_t* highKey) const {
  if (KeyCount < 1) RaiseCorrupt();
  const bool leaf = GetIsLeaf();
  pos = 1;
  while (pos <= KeyCount && cursor.CompareKeys(Entry(pos), highKey, KeySize) <= 0) {
    const int32_t order = cursor.CompareKeys(Entry(pos), lowKey, KeySize);
    if (order == 0) return leaf;
    if (order > 0) {
      if (leaf && strict) return false;
      break;
    }
    if (pos == KeyCount) return false;
    count = AddCounts(count, GetLowerKeyEntryCount(pos));
    ++pos;
  }
  // Stopped above the low key or the high key: the entry before leads there.
  if (pos > 1) {
    --pos;
    count = AddCounts(count, -int64_t{GetLowerKeyEntryCount(pos)});
  }
  return false;
}

int32_t TPage::CountSequentialRecords(int32_t limit, int32_t direction, int32_t pos,
                                      int32_t& lastRecordNumber) const {
  CheckEntry(pos);
  const int32_t step = direction == 1 ? 1 : -1;
  int32_t count = 1;
  int64_t last = GetRecordNumber(pos);
  for (int32_t i = pos + step; count < limit && i >= 1 && i <= KeyCount; i += step) {
    const int64_t next = GetRecordNumber(i);
    if (next != last + step) break;
    last = next;
    ++count;
  }
  lastRecordNumber = static_cast<int32_t>(last);
  return count;
}

bool TPage::FilterSetIndexedBits(const TDataCursor& cursor, const uint8_t* highKey, int32_t& pos,
                                 TRecordsBitmap& bitmap) const {
  if (KeyCount < 1) RaiseCorrupt();
  pos = std::max(pos, 1);
  if (cursor.CompareKeys(Entry(KeyCount), highKey, KeySize) > 0) {
    for (; pos <= KeyCount; ++pos) {
      if (cursor.CompareKeys(Entry(pos), highKey, KeySize) > 0) return false;
      bitmap.SetBit(GetRecordNumber(pos));
    }
    return true;
  }
  for (; pos <= KeyCount; ++pos) bitmap.SetBit(GetRecordNumber(pos));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Insertion.

void TPage::InsertIndexKey(TDataCursor& cursor, const uint8_t* key, int32_t lowerCount, int32_t reference) {
  if (KeySize < 1 || KeySize > MaxKeySize) RaiseCorrupt();
  TLevelGuard levelGuard(cursor);
  // The key to insert next: the caller's, then the first key of each page a split made.
  TKeyCopy pending;
  std::memcpy(pending.data(), key, KeySize);
  TPage* page = this;
  // The page in hand once the walk has gone up from the caller's page.
  THeldPage held(cursor);
  for (;;) {
    int32_t pos = cursor.GetIndexKeyCounter();
    page->InsertKeyEntry(pending.data(), pos);
    cursor.SetIndexKeyCounter(pos);
    page->SetRecordNumber(pos, reference);
    page->SetLowerKeyEntryCount(pos, lowerCount);
    if (pos == 1) page->UpdateUpperIndexKeys(cursor, pending.data());
    if (!page->PageDataOverflowed()) return;

    const bool wasRoot = page->GetIsRoot();
    THeldPage fresh(cursor, TakeFreePage(cursor));
    page->SplitIntoPage(cursor, *fresh);
    if (wasRoot) {
      // The cursor's path must begin at the root it splits.
      if (cursor.IndexLevel != 1) RaisePageError(QORVEX_TABLEFULL);
      THeldPage root(cursor, TakeFreePage(cursor));
      root->SetPageType(RootPageType);
      int32_t at = 0;
      root->InsertKeyEntry(page->Entry(1), at);
      root->SetRecordNumber(at, page->PageNumber);
      root->SetLowerKeyEntryCount(at, page->GetTotalLowerKeyEntryCount());
      root->InsertKeyEntry(fresh->Entry(1), at);
      root->SetRecordNumber(at, fresh->PageNumber);
      root->SetLowerKeyEntryCount(at, fresh->GetTotalLowerKeyEntryCount());
      cursor.SetRootPageNumber(root->PageNumber);
      cursor.SetIndexKeyCounter(2);
      return;
    }
    const int32_t parentNumber = cursor.GetParentPageNumber();
    if (parentNumber == 0 || cursor.IndexLevel <= 1) RaiseCorrupt();
    cursor.DecCurIndexLevel();
    THeldPage parent(cursor, FetchPage(cursor, parentNumber));
    const int32_t p = std::max(cursor.GetIndexKeyCounter(), 1);
    if (p > parent->KeyCount || !parent->GetHasChildPages() ||
        parent->GetRecordNumber(p) != page->PageNumber) {
      RaiseCorrupt();
    }
    parent->SetLowerKeyEntryCount(p, page->GetTotalLowerKeyEntryCount());
    cursor.SetIndexKeyCounter(p);
    std::memcpy(pending.data(), fresh->Entry(1), KeySize);
    lowerCount = fresh->GetTotalLowerKeyEntryCount();
    reference = fresh->PageNumber;
    page = parent.Release();
    held.Reset(page);
  }
}

void TPage::UpdateUpperIndexKeys(TDataCursor& cursor, const uint8_t* key) {
  TLevelGuard levelGuard(cursor);
  int32_t pos = cursor.GetIndexKeyCounter();
  int32_t child = PageNumber;
  while (pos <= 1 && cursor.IndexLevel > 1) {
    const int32_t parentNumber = cursor.GetParentPageNumber();
    if (parentNumber == 0) RaiseCorrupt();
    cursor.DecCurIndexLevel();
    THeldPage parent(cursor, FetchPage(cursor, parentNumber));
    const int32_t p = std::max(cursor.GetIndexKeyCounter(), 1);
    if (p > parent->KeyCount || parent->GetRecordNumber(p) != child) RaiseCorrupt();
    parent->UpdateKeyEntry(key, p);
    pos = p;
    child = parentNumber;
  }
}

void TPage::SplitIntoPage(TDataCursor& cursor, TPage& newPage) {
  const int32_t oldRight = RightPage;
  THeldPage right(cursor);
  if (oldRight != 0) {
    right.Reset(FetchPage(cursor, oldRight));
    if (right->LeftPage != PageNumber) RaiseCorrupt();
  }
  const int32_t moved = KeyCount / 2;
  const int32_t kept = KeyCount - moved;
  const uint8_t pageType = GetHasChildPages() ? InnerPageType : LeafPageType;
  SetPageType(pageType);
  newPage.SetPageType(pageType);
  newPage.CopyEntriesFrom(*this, kept + 1, moved, 0);
  RemoveEntries(kept + 1, moved);
  newPage.SetLeftPageNumber(PageNumber);
  newPage.SetRightPageNumber(oldRight);
  SetRightPageNumber(newPage.PageNumber);
  if (right.Get() != nullptr) right->SetLeftPageNumber(newPage.PageNumber);
  if (!GetIsCompressedLeaf()) return;
  // Halves by count need not fit by bytes: entries move over one by one until both do.
  while (UsedBytes > DataSize && KeyCount > 1) {
    newPage.CopyEntriesFrom(*this, KeyCount, 1, 0);
    RemoveEntries(KeyCount, 1);
  }
  while (newPage.UsedBytes > DataSize && newPage.KeyCount > 1) {
    CopyEntriesFrom(newPage, 1, 1, KeyCount);
    newPage.RemoveEntries(1, 1);
  }
  if (UsedBytes > DataSize || newPage.UsedBytes > DataSize) RaiseCorrupt();
}

// ---------------------------------------------------------------------------------------------
// Deletion.

void TPage::DeleteIndexKey(TDataCursor& cursor) {
  if (KeySize < 1 || KeySize > MaxKeySize) RaiseCorrupt();
  TLevelGuard levelGuard(cursor);
  TKeyCopy first;
  TPage* page = this;
  THeldPage held(cursor);
  for (;;) {
    int32_t pos = cursor.GetIndexKeyCounter();
    page->DeleteKeyEntry(pos);
    cursor.SetIndexKeyCounter(pos);
    if (page->KeyCount > 0) {
      std::memcpy(first.data(), page->Entry(pos), KeySize);
      page->UpdateUpperIndexKeys(cursor, first.data());
    }
    const int32_t parentNumber = cursor.IndexLevel > 1 ? cursor.GetParentPageNumber() : 0;

    if (page->GetIsCompressedLeaf()) {
      // Compressed leaves are never balanced: only an empty one leaves the tree.
      if (page->KeyCount > 0) return;
      if (parentNumber == 0) {
        cursor.SetNextFreePage(*page);
        cursor.SetRootPageNumber(0);
        return;
      }
      THeldPage left(cursor);
      THeldPage right(cursor);
      if (page->LeftPage != 0) {
        left.Reset(FetchPage(cursor, page->LeftPage));
        if (left->RightPage != page->PageNumber) RaiseCorrupt();
      }
      if (page->RightPage != 0) {
        right.Reset(FetchPage(cursor, page->RightPage));
        if (right->LeftPage != page->PageNumber) RaiseCorrupt();
      }
      if (left.Get() != nullptr) left->SetRightPageNumber(page->RightPage);
      if (right.Get() != nullptr) right->SetLeftPageNumber(page->LeftPage);
      cursor.DecCurIndexLevel();
      THeldPage parent(cursor, FetchPage(cursor, parentNumber));
      const int32_t p = std::max(cursor.GetIndexKeyCounter(), 1);
      if (p > parent->KeyCount || parent->GetRecordNumber(p) != page->PageNumber) RaiseCorrupt();
      cursor.SetNextFreePage(*page);
      cursor.SetIndexKeyCounter(p);
      page = parent.Release();
      held.Reset(page);
      continue;
    }

    const int32_t capacity = page->GetMaximumKeyEntries();
    if (page->KeyCount >= capacity / 2) return;
    if (parentNumber == 0) {
      if (page->KeyCount == 0) {
        cursor.SetNextFreePage(*page);
        cursor.SetRootPageNumber(0);
      } else if (page->PageType == RootPageType && page->KeyCount == 1) {
        // A root with a single child gives way to that child.
        THeldPage child(cursor, FetchPage(cursor, page->GetRecordNumber(1)));
        child->SetPageType(child->GetIsLeaf() ? RootLeafPageType : RootPageType);
        child->SetLeftPageNumber(0);
        child->SetRightPageNumber(0);
        cursor.SetRootPageNumber(child->PageNumber);
        cursor.SetNextFreePage(*page);
      }
      return;
    }

    cursor.DecCurIndexLevel();
    THeldPage parent(cursor, FetchPage(cursor, parentNumber));
    const int32_t p = std::max(cursor.GetIndexKeyCounter(), 1);
    if (p > parent->KeyCount || parent->GetRecordNumber(p) != page->PageNumber) RaiseCorrupt();
    if (p > 1) {
      const int32_t leftNumber = parent->GetRecordNumber(p - 1);
      if (page->LeftPage != leftNumber) RaiseCorrupt();
      THeldPage left(cursor, FetchPage(cursor, leftNumber));
      if (left->RightPage != page->PageNumber) RaiseCorrupt();
      if (page->KeyCount + left->KeyCount < capacity) {
        page->MergeWithLeftPage(cursor, *left);
        parent->SetLowerKeyEntryCount(p - 1, left->GetTotalLowerKeyEntryCount());
        cursor.SetIndexKeyCounter(p);
        page = parent.Release();
        held.Reset(page);
        continue;
      }
      page->BalanceWithLeftPage(*left);
      parent->UpdateKeyEntry(page->Entry(1), p);
      parent->SetLowerKeyEntryCount(p, page->GetTotalLowerKeyEntryCount());
      parent->SetLowerKeyEntryCount(p - 1, left->GetTotalLowerKeyEntryCount());
      return;
    }
    // The first child borrows from or merges into the next one; a parent with no other child
    // leaves the page as it is.
    if (parent->KeyCount < 2) return;
    const int32_t rightNumber = parent->GetRecordNumber(2);
    if (page->RightPage != rightNumber) RaiseCorrupt();
    THeldPage right(cursor, FetchPage(cursor, rightNumber));
    if (right->LeftPage != page->PageNumber) RaiseCorrupt();
    if (page->KeyCount + right->KeyCount < capacity) {
      page->MergeWithRightPage(cursor, *right);
      parent->UpdateKeyEntry(right->Entry(1), 2);
      parent->SetLowerKeyEntryCount(2, right->GetTotalLowerKeyEntryCount());
      cursor.SetIndexKeyCounter(1);
      page = parent.Release();
      held.Reset(page);
      continue;
    }
    page->BalanceWithRightPage(*right);
    parent->SetLowerKeyEntryCount(1, page->GetTotalLowerKeyEntryCount());
    parent->UpdateKeyEntry(right->Entry(1), 2);
    parent->SetLowerKeyEntryCount(2, right->GetTotalLowerKeyEntryCount());
    if (std::memcmp(parent->Entry(1), page->Entry(1), KeySize) != 0) {
      // Only a page that had been emptied changes its first key by borrowing.
      std::memcpy(first.data(), page->Entry(1), KeySize);
      parent->UpdateKeyEntry(first.data(), 1);
      cursor.SetIndexKeyCounter(1);
      parent->UpdateUpperIndexKeys(cursor, first.data());
    }
    return;
  }
}

void TPage::MergeWithLeftPage(TDataCursor& cursor, TPage& left) {
  const int32_t farRight = RightPage;
  THeldPage far(cursor);
  if (farRight != 0) {
    far.Reset(FetchPage(cursor, farRight));
    if (far->LeftPage != PageNumber) RaiseCorrupt();
  }
  left.CopyEntriesFrom(*this, 1, KeyCount, left.KeyCount);
  left.SetRightPageNumber(farRight);
  // The far neighbour's back link must skip the freed page, or a backward scan walks into it.
  if (far.Get() != nullptr) far->SetLeftPageNumber(left.PageNumber);
  cursor.SetNextFreePage(*this);
}

void TPage::MergeWithRightPage(TDataCursor& cursor, TPage& right) {
  const int32_t farLeft = LeftPage;
  THeldPage far(cursor);
  if (farLeft != 0) {
    far.Reset(FetchPage(cursor, farLeft));
    if (far->RightPage != PageNumber) RaiseCorrupt();
  }
  right.CopyEntriesFrom(*this, 1, KeyCount, 0);
  right.SetLeftPageNumber(farLeft);
  if (far.Get() != nullptr) far->SetRightPageNumber(right.PageNumber);
  cursor.SetNextFreePage(*this);
}

void TPage::BalanceWithLeftPage(TPage& left) {
  const int32_t total = left.KeyCount + KeyCount;
  const int32_t leftKeeps = total - total / 2;
  if (left.KeyCount > leftKeeps) {
    const int32_t moved = left.KeyCount - leftKeeps;
    CopyEntriesFrom(left, leftKeeps + 1, moved, 0);
    left.RemoveEntries(leftKeeps + 1, moved);
  } else if (left.KeyCount < leftKeeps) {
    const int32_t moved = leftKeeps - left.KeyCount;
    left.CopyEntriesFrom(*this, 1, moved, left.KeyCount);
    RemoveEntries(1, moved);
  }
}

void TPage::BalanceWithRightPage(TPage& right) {
  const int32_t total = KeyCount + right.KeyCount;
  const int32_t keeps = total / 2;
  if (KeyCount < keeps) {
    const int32_t moved = keeps - KeyCount;
    CopyEntriesFrom(right, 1, moved, KeyCount);
    right.RemoveEntries(1, moved);
  } else if (KeyCount > keeps) {
    const int32_t moved = KeyCount - keeps;
    right.CopyEntriesFrom(*this, keeps + 1, moved, 0);
    RemoveEntries(keeps + 1, moved);
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers.

TPage* TPage::TakeFreePage(TDataCursor& cursor) const {
  TPage* page = nullptr;
  if (!cursor.GetNextFreePage(page)) RaisePageError(QORVEX_LOCKTIMEOUT);
  return page;
}

TPage* TPage::FetchPage(TDataCursor& cursor, int32_t pageNumber) const {
  TPage* page = nullptr;
  if (!cursor.GetPage(pageNumber, false, page)) RaisePageError(QORVEX_LOCKTIMEOUT);
  return page;
}
