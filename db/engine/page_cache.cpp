// The page caches of TIndexFile, one per index slot: every page the engine reads or writes
// passes through them.
#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"

using namespace kestrova;

namespace {

// The pages at the head of the recency list that a lookup tries before searching.
constexpr int32_t RecentLookups = 2;

// The page number is widened before the multiplication: page 524,288 starts at byte 2,147,483,648,
// one past what 32 bits can hold. Page 1 starts at byte 4,096.
int64_t PagePosition(int32_t pageNumber) {
  return int64_t{pageNumber} * TPage::PageSize;
}

}  // namespace

bool TIndexFile::GetPage(TDataCursor* cursor, int32_t pageNumber, bool blank, TPage*& page) {
  page = nullptr;
  if (cursor == nullptr) RaiseIndexError(QORVEX_INDEXCORRUPT);
  return GetSlotPage(cursor, cursor->IndexPosition, pageNumber, blank, page);
}

// Serves a page in one of three ways: a new page at the end of the slot, a cached page, or a read
// from the file. True lends the page with its use count raised, to be given back through PutPage;
// false leaves page null and means the read lock found the table changed. The cursor may be null,
// and then no read lock is asked for.
bool TIndexFile::GetSlotPage(TDataCursor* cursor, int32_t slot, int32_t pageNumber, bool blank,
                             TPage*& page) {
  page = nullptr;
  SlotAt(slot);
  TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
  if (pageNumber < 1) RaiseIndexError(QORVEX_INDEXCORRUPT);
  // Only a page about to be used is appended: a link read from a page that names the next
  // ending page is damage, found below once the header is current.
  if (blank && pageNumber == GetNextEndingPageNumber(slot)) {
    if (pageNumber > MaxPageNumber || PagePosition(pageNumber) + TPage::PageSize > MaxIndexFileEnd) {
      RaiseIndexError(QORVEX_TABLEFULL);
    }
    int32_t index = 0;
    // A number not yet handed out cannot be in the cache. The same call sets index to the place
    // that keeps the cache's numbers sorted.
    if (FindPageBuffer(cache, pageNumber, index)) RaiseIndexError(QORVEX_INDEXCORRUPT);
    // Taking the buffer may evict a page before the place and so move it.
    std::unique_ptr<TPage> buffer = GetNewPageBuffer(slot, pageNumber, index);
    TPage* appended = AddPageBuffer(cache, std::move(buffer), index);
    appended->IncUseCount();
    ++FCacheHits;
    // Moved on only after the page has joined the cache: if making room raises an error, the
    // number has not been used up.
    SetNextEndingPageNumber(slot, pageNumber + 1);
    page = appended;
    return true;
  }

  // Repeated lookups of the same page or its predecessor end here without the binary search.
  TPage* found = FindFirstPageBuffer(cache, pageNumber);
  if (found == nullptr) {
    int32_t index = 0;
    if (FindPageBuffer(cache, pageNumber, index)) found = cache.Pages[static_cast<std::size_t>(index)].get();
  }
  if (found != nullptr) {
    MoveToFirstPageBuffer(cache, found);
    ++FCacheHits;
    found->IncUseCount();
    page = found;
    return true;
  }

  // Reached on a cache miss only, so a cached page is lent without this lock. When the table has
  // changed the call ends before anything is read or evicted.
  if (cursor != nullptr && !Session().StrictChangeDetection && cursor->ReadLockTable()) return false;
  // With the read lock the header is current: every page of the slot lies below its next ending
  // page, and any other number is a damaged link.
  if (pageNumber >= GetNextEndingPageNumber(slot)) RaiseIndexError(QORVEX_INDEXCORRUPT);
  int32_t index = 0;
  // Only the insertion place is wanted; ReadPageBuffer corrects it if an eviction moves it.
  FindPageBuffer(cache, pageNumber, index);
  TPage* read = ReadPageBuffer(slot, pageNumber, blank, index);
  read->IncUseCount();
  page = read;
  return true;
}

// Ends a loan made by GetSlotPage. A page whose cache was emptied while it was lent lives on in
// FDetached, and the last PutPage hands it to the page stack; a page still cached just becomes
// evictable once it is unmodified.
void TIndexFile::PutPage(TPage* page) {
  if (page == nullptr) return;
  page->DecUseCount();
  if (page->UseCount != 0 || FDetached.empty()) return;
  auto detached = std::find_if(FDetached.begin(), FDetached.end(),
                               [page](const std::unique_ptr<TPage>& held) { return held.get() == page; });
  if (detached == FDetached.end()) return;
  // Ownership is taken out first, because erasing the element would otherwise destroy the page.
  std::unique_ptr<TPage> owned = std::move(*detached);
  FDetached.erase(detached);
  FPageStack.ReturnPageInstance(owned);
}

// Free pages form a chain through RightPage, with its head in the slot and 0 as its end. With head
// 7 and page 7's RightPage 12, page 7 is lent and 12 becomes the head. False means the table was
// found changed.
bool TIndexFile::GetNextFreePage(TDataCursor* cursor, TPage*& page) {
  page = nullptr;
  if (cursor == nullptr) RaiseIndexError(QORVEX_INDEXCORRUPT);
  const int32_t slot = cursor->IndexPosition;
  const int32_t pageNumber = GetNextFreePageNumber(slot);
  const bool fromChain = SlotAt(slot).NextFreePage != 0;
  TPage* taken = nullptr;
  if (!GetSlotPage(cursor, slot, pageNumber, true, taken)) return false;
  if (fromChain) {
    const int32_t next = taken->RightPage;
    // A chain that leads into a tree or back to itself would hand out a page twice.
    if ((taken->KeyCount != 0 && !taken->Freed) || next == pageNumber) {
      // The loan is ended before raising, or the page would stay in use and could not be evicted.
      PutPage(taken);
      RaiseIndexError(QORVEX_INDEXCORRUPT);
    }
    SetNextFreePageNumber(slot, next);
  }
  // Must follow the reading of RightPage, which this clears, and precede AssignIndex, which
  // requires a page without entries or with the same key size. The page comes out unmodified, so
  // the caller's changes must set the flag.
  taken->Initialize();
  taken->AssignIndex(slot, SlotAt(slot));
  page = taken;
  return true;
}

// Pushes the page onto the head of the slot's free chain, so the page freed last is reused first.
// With head 12, freeing page 7 gives it RightPage 12 and makes 7 the head.
void TIndexFile::SetNextFreePage(TDataCursor* cursor, TPage& page) {
  const int32_t slot = cursor != nullptr ? cursor->IndexPosition : page.Slot;
  if (slot != page.Slot) RaiseIndexError(QORVEX_INDEXCORRUPT);
  page.SetNumberOfKeyEntries(0);
  page.SetRightPageNumber(SlotAt(slot).NextFreePage);
  page.SetLeftPageNumber(0);
  // Freed lets the page be written without entries and lets GetNextFreePage accept it; Modified
  // gets its chain link to the file.
  page.Freed = true;
  page.Modified = true;
  SetNextFreePageNumber(slot, page.PageNumber);
}

// False means the slot has no root. True with changed set means the table was found changed and
// page is null, so callers must test changed before using the page.
bool TIndexFile::GetRootPage(TDataCursor* cursor, TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  if (cursor == nullptr) RaiseIndexError(QORVEX_INDEXCORRUPT);
  const int32_t root = GetRootPageNumber(cursor->IndexPosition);
  if (root == 0) return false;
  changed = !GetSlotPage(cursor, cursor->IndexPosition, root, false, page);
  return true;
}

bool TIndexFile::GetDataRootPage(TDataCursor* cursor, TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  if (cursor == nullptr) RaiseIndexError(QORVEX_INDEXCORRUPT);
  const int32_t root = GetDataRootPageNumber(cursor->IndexPosition);
  if (root == 0) return false;
  changed = !GetSlotPage(cursor, cursor->IndexPosition, root, false, page);
  return true;
}

// Looks for the same pages that FlushPageBuffers(false) would write, so temporary slots count only
// through their kept caches. Modified pages still lent are passed over in both.
bool TIndexFile::HasWritesWaiting(bool stamp) const {
  if (stamp || Header.HeaderModified != 0) return true;
  auto dirty = [](const TPageCache& cache) {
    for (const std::unique_ptr<TPage>& cached : cache.Pages) {
      if (cached->Modified && cached->UseCount == 0) return true;
    }
    return false;
  };
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    const auto at = static_cast<std::size_t>(slot);
    if ((!GetIsTemporary(slot) && dirty(FCaches[at])) || dirty(FKeptCaches[at])) return true;
  }
  return false;
}

// Writes the modified pages that nobody holds, joining neighbouring page numbers into one write.
// Pages 5, 6, 7 and 9 become a write of 12,288 bytes at 20,480 and one of 4,096 at 36,864. False
// means there was nothing to write.
bool TIndexFile::FlushPageBuffers(bool temporary) {
  std::vector<TPage*> dirty;
  auto collect = [&dirty](const TPageCache& cache) {
    for (const std::unique_ptr<TPage>& cached : cache.Pages) {
      if (cached->Modified && cached->UseCount == 0) dirty.push_back(cached.get());
    }
  };
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    if (GetIsTemporary(slot) == temporary) collect(FCaches[static_cast<std::size_t>(slot)]);
    if (!temporary) collect(FKeptCaches[static_cast<std::size_t>(slot)]);
  }
  if (dirty.empty()) return false;
  // The run search below compares neighbours in the list only, so it depends on ascending page
  // numbers.
  std::sort(dirty.begin(), dirty.end(),
            [](const TPage* a, const TPage* b) { return a->PageNumber < b->PageNumber; });
  TFileHandler& file = temporary ? FileOfSlot(dirty.front()->Slot) : *this;
  std::size_t first = 0;
  while (first < dirty.size()) {
    std::size_t last = first + 1;
    while (last < dirty.size() && last - first < static_cast<std::size_t>(MaxPagesPerWrite) &&
           dirty[last]->PageNumber == dirty[last - 1]->PageNumber + 1) {
      ++last;
    }
    const int32_t length = static_cast<int32_t>(last - first) * TPage::PageSize;
    // Each page's write fills its whole extent of the buffer.
    GrowBufferForOverwrite(length, IOBufferStep, FWriteBuffer, FWriteBufferSize);
    bool touched = false;
    try {
      for (std::size_t i = first; i < last; ++i) {
        // This clears the page's modified flag before the bytes reach the file, which is why the
        // handler below sets it again when encoding or writing fails.
        dirty[i]->Write(FWriteBuffer.get() + (i - first) * TPage::PageSize);
      }
      THandlerLock lock(file);
      // A run cut short is written whole once more: no tree reads a page part old and part new.
      bool rewritten = false;
      file.WriteWhole(PagePosition(dirty[first]->PageNumber), FWriteBuffer.get(), length, rewritten, touched);
    } catch (...) {
      if (touched && !temporary) NotePagesWritten(dirty[first]->PageNumber);
      // Changes that did not reach the file stay changes: the pages must not be evicted as if
      // they had been written.
      for (std::size_t i = first; i < dirty.size(); ++i) dirty[i]->Modified = true;
      throw;
    }
    // ReadPageBuffer consults this flag when it decides whether a page may lie beyond the end of
    // the file.
    if (Table != nullptr) Table->HeadersWritten = true;
    ++FPhysicalWrites;
    if (!temporary) NotePagesWritten(dirty[first]->PageNumber);
    first = last;
  }
  return true;
}

// Drops the pages without looking at their modified flags: changes that must survive have to be
// flushed first.
void TIndexFile::FreePageBuffers(bool temporary) {
  // Most slots cache nothing; an empty cache is passed over before its slot is looked up.
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    if (!IsEmpty(FCaches[static_cast<std::size_t>(slot)]) && GetIsTemporary(slot) == temporary) {
      FreeSlotPages(slot);
    }
    if (!temporary && !IsEmpty(FKeptCaches[static_cast<std::size_t>(slot)])) {
      FreeCachePages(FKeptCaches[static_cast<std::size_t>(slot)]);
    }
  }
}

void TIndexFile::FreeSlotPages(int32_t slot) {
  FreeCachePages(FCaches[static_cast<std::size_t>(slot)]);
}

// Forgets the slot's cached pages from firstPage on, changed or not, then cuts into the file where
// it reaches that far.
void TIndexFile::DiscardPagesFrom(int32_t slot, int32_t firstPage) {
  TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
  // Numbers and Pages run in parallel, so one offset serves both. With numbers 3, 5, 8, 9 and
  // firstPage 6 the offset is 2, and pages 8 and 9 go.
  const auto firstNumber = std::lower_bound(cache.Numbers.begin(), cache.Numbers.end(), firstPage);
  const auto first = cache.Pages.begin() + (firstNumber - cache.Numbers.begin());
  for (auto it = first; it != cache.Pages.end(); ++it) {
    // Unlinked while the element still owns the page; after either branch below the pointer may no
    // longer be there.
    DeletePageBuffer(cache, it->get());
    if ((*it)->UseCount > 0) {
      FDetached.push_back(std::move(*it));
    } else {
      FPageStack.ReturnPageInstance(*it);
    }
  }
  cache.Pages.erase(first, cache.Pages.end());
  cache.Numbers.erase(firstNumber, cache.Numbers.end());
  // For firstPage 10 the file is left alone when it is at most 40,960 bytes long.
  if (GetIsTemporary(slot) || GetSize() <= int64_t{firstPage} * TPage::PageSize) return;
  THandlerLock lock(*this);
  if (Seek(int64_t{firstPage} * TPage::PageSize, 0) != int64_t{firstPage} * TPage::PageSize)
    RaiseIndexError(QORVEX_WRITEERR);
  Write(nullptr, 0);
}

// Empties a whole cache. Since the complete recency list goes, links are simply cleared instead of
// being rejoined page by page. Lent pages move to FDetached so that their holders' pointers stay
// valid until PutPage.
void TIndexFile::FreeCachePages(TPageCache& cache) {
  for (std::unique_ptr<TPage>& cached : cache.Pages) {
    cached->Prev = nullptr;
    cached->Next = nullptr;
    if (cached->UseCount > 0) {
      FDetached.push_back(std::move(cached));
    } else {
      FPageStack.ReturnPageInstance(cached);
    }
  }
  cache.Pages.clear();
  cache.Numbers.clear();
  cache.MostRecent = nullptr;
  cache.LeastRecent = nullptr;
}

// Brings the caches to the configured capacity, as far as pages in use allow.
void TIndexFile::AdjustPageBuffers() {
  const int32_t target = ConfiguredCapacity();
  for (int32_t slot = 0; slot < IndexSlotCount; ++slot) {
    TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
    while (static_cast<int32_t>(cache.Pages.size()) > target && DeleteLastPageBuffer(slot)) {
    }
    // Capacity is not set below what is still cached. With a target of 50 and 80 pages, 60 of them
    // lent, 20 go and the capacity becomes 60; a later call can lower it further.
    cache.Capacity = std::max(static_cast<int32_t>(cache.Pages.size()), target);
    // Kept pages are never asked for again: once written they can go.
    TPageCache& kept = FKeptCaches[static_cast<std::size_t>(slot)];
    for (TPage* page = FindPageBufferToDelete(kept); page != nullptr; page = FindPageBufferToDelete(kept)) {
      int32_t index = 0;
      std::unique_ptr<TPage> owned = TakePageBuffer(kept, page, index);
      FPageStack.ReturnPageInstance(owned);
    }
  }
}

std::unique_ptr<TPage> TIndexFile::GetNewPageInstance() {
  return FPageStack.GetNewPageInstance();
}

void TIndexFile::ReturnPageInstance(std::unique_ptr<TPage>& page) {
  FPageStack.ReturnPageInstance(page);
}

int32_t TIndexFile::GetPageCacheCapacity(int32_t slot) const {
  SlotAt(slot);
  return FCaches[static_cast<std::size_t>(slot)].Capacity;
}

int32_t TIndexFile::GetCachedPageCount(int32_t slot) const {
  SlotAt(slot);
  return static_cast<int32_t>(FCaches[static_cast<std::size_t>(slot)].Pages.size());
}

// ---------------------------------------------------------------------------------------------
// The cache's steps.

TPage* TIndexFile::FindFirstPageBuffer(TPageCache& cache, int32_t pageNumber) const {
  TPage* page = cache.MostRecent;
  for (int32_t i = 0; i < RecentLookups && page != nullptr; ++i, page = page->Next) {
    if (page->PageNumber == pageNumber) return page;
  }
  return nullptr;
}

// Sets index whether or not the page is found. With numbers 3, 5, 8: page 5 gives 1 and true, page
// 6 gives 2 and false, page 9 gives 3, the end.
bool TIndexFile::FindPageBuffer(const TPageCache& cache, int32_t pageNumber, int32_t& index) const {
  const auto place = std::lower_bound(cache.Numbers.begin(), cache.Numbers.end(), pageNumber);
  index = static_cast<int32_t>(place - cache.Numbers.begin());
  return place != cache.Numbers.end() && *place == pageNumber;
}

std::unique_ptr<TPage> TIndexFile::CreateNewPageBuffer(int32_t slot, int32_t pageNumber) {
  std::unique_ptr<TPage> page = FPageStack.GetNewPageInstance();
  page->AssignIndex(slot, SlotAt(slot));
  page->PageNumber = pageNumber;
  return page;
}

// Requires a page that is not in the list. In an empty cache it becomes both the most and the
// least recent.
void TIndexFile::InsertAsFirstPageBuffer(TPageCache& cache, TPage* page) {
  page->Prev = nullptr;
  page->Next = cache.MostRecent;
  if (cache.MostRecent != nullptr) cache.MostRecent->Prev = page;
  cache.MostRecent = page;
  if (cache.LeastRecent == nullptr) cache.LeastRecent = page;
}

void TIndexFile::MoveToFirstPageBuffer(TPageCache& cache, TPage* page) {
  if (page == cache.MostRecent) return;
  DeletePageBuffer(cache, page);
  InsertAsFirstPageBuffer(cache, page);
}

// Takes the page out of the recency list only; Pages and Numbers keep it. The ends move only if
// they point at this page, so a page that is not linked leaves them alone.
void TIndexFile::DeletePageBuffer(TPageCache& cache, TPage* page) {
  if (page->Prev != nullptr) {
    page->Prev->Next = page->Next;
  } else if (cache.MostRecent == page) {
    cache.MostRecent = page->Next;
  }
  if (page->Next != nullptr) {
    page->Next->Prev = page->Prev;
  } else if (cache.LeastRecent == page) {
    cache.LeastRecent = page->Prev;
  }
  page->Prev = nullptr;
  page->Next = nullptr;
}

// Searches from the least recent end, passing over pages that are lent or hold unwritten changes.
// Null when no page qualifies.
TPage* TIndexFile::FindPageBufferToDelete(const TPageCache& cache) const {
  for (TPage* page = cache.LeastRecent; page != nullptr; page = page->Prev) {
    if (!page->Modified && page->UseCount == 0) return page;
  }
  return nullptr;
}

// Removes the page from the list, Pages and Numbers together and gives its ownership to the
// caller. The index passed in is a pending insertion place, kept right across the removal.
std::unique_ptr<TPage> TIndexFile::TakePageBuffer(TPageCache& cache, TPage* page, int32_t& index) {
  int32_t place = 0;
  if (!FindPageBuffer(cache, page->PageNumber, place) ||
      cache.Pages[static_cast<std::size_t>(place)].get() != page) {
    RaiseIndexError(QORVEX_INDEXCORRUPT);
  }
  // With numbers 3, 5, 8 and page 9 waiting for place 3, evicting page 5 moves that place to 2. A
  // removal at or after the place leaves it as it is.
  if (place < index) --index;
  DeletePageBuffer(cache, page);
  std::unique_ptr<TPage> owned = std::move(cache.Pages[static_cast<std::size_t>(place)]);
  cache.Pages.erase(cache.Pages.begin() + place);
  cache.Numbers.erase(cache.Numbers.begin() + place);
  return owned;
}

std::unique_ptr<TPage> TIndexFile::GetNewPageBuffer(int32_t slot, int32_t pageNumber, int32_t& index) {
  const TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
  if (static_cast<int32_t>(cache.Pages.size()) >= cache.Capacity)
    return ClearLastPageBuffer(slot, pageNumber, index);
  return CreateNewPageBuffer(slot, pageNumber);
}

// Reuses the least recent page that can go, flushing when there is none, and lets the cache grow
// when flushing does not help or a transaction forbids it.
std::unique_ptr<TPage> TIndexFile::ClearLastPageBuffer(int32_t slot, int32_t pageNumber, int32_t& index) {
  TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
  TPage* victim = FindPageBufferToDelete(cache);
  // Inside a transaction the changes must stay in the cache until it ends.
  const bool kept = Table != nullptr && Table->TransactionLocked;
  if (victim == nullptr && !kept) {
    // Writes the waiting pages of the whole group of slots, not just one, so evictions soon after
    // find unmodified pages. No page joins or leaves a cache, so index still holds.
    FlushPageBuffers(GetIsTemporary(slot));
    victim = FindPageBufferToDelete(cache);
  }
  if (victim == nullptr) {
    // A transaction's changed pages fill the cache as it grows: grown in proportion, the search
    // for a page to evict walks them once every many new pages instead of every few.
    const auto share = static_cast<int32_t>(cache.Pages.size() / 8);
    // With 4,000 pages cached in a transaction the share is 500, which is used unless CacheGrowth
    // is larger.
    cache.Capacity += kept ? std::max(CacheGrowth, share) : CacheGrowth;
    return CreateNewPageBuffer(slot, pageNumber);
  }
  std::unique_ptr<TPage> page = TakePageBuffer(cache, victim, index);
  page->Initialize();
  page->AssignIndex(slot, SlotAt(slot));
  page->PageNumber = pageNumber;
  return page;
}

// False when the cache is empty or its pages are all lent, which ends the loop in
// AdjustPageBuffers.
bool TIndexFile::DeleteLastPageBuffer(int32_t slot) {
  TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
  TPage* victim = FindPageBufferToDelete(cache);
  if (victim == nullptr) {
    FlushPageBuffers(GetIsTemporary(slot));
    victim = FindPageBufferToDelete(cache);
  }
  if (victim == nullptr) return false;
  int32_t index = 0;
  std::unique_ptr<TPage> page = TakePageBuffer(cache, victim, index);
  FPageStack.ReturnPageInstance(page);
  return true;
}

// The index must come from FindPageBuffer, corrected for an eviction since, or the numbers would
// no longer be sorted for its binary search. PageNumber must be set already.
TPage* TIndexFile::AddPageBuffer(TPageCache& cache, std::unique_ptr<TPage> page, int32_t index) {
  TPage* added = page.get();
  // Room in both first: the lists never differ, whatever fails.
  const auto room = [](auto& list) {
    // Growth goes 16, 32, 64 and happens before either insertion, so neither has to allocate
    // between the two lists changing.
    if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(16, list.capacity() * 2));
  };
  room(cache.Numbers);
  room(cache.Pages);
  cache.Numbers.insert(cache.Numbers.begin() + index, added->PageNumber);
  cache.Pages.insert(cache.Pages.begin() + index, std::move(page));
  InsertAsFirstPageBuffer(cache, added);
  return added;
}

TPage* TIndexFile::ReadPageBuffer(int32_t slot, int32_t pageNumber, bool blank, int32_t index) {
  ++FReadRequests;
  const bool temporary = GetIsTemporary(slot);
  TFileHandler& file = FileOfSlot(slot);
  ResizeBuffer(TPage::PageSize, IOBufferStep, FReadBuffer, FReadBufferSize);
  // Pages appended by this table alone may lie beyond the end of the file until they are
  // written; the temporary file is this table's own.
  const bool allowShort = temporary || (Table != nullptr && (Table->Exclusive || Table->TransactionLocked) &&
                                        Table->HeadersWritten);
  int32_t done = 0;
  {
    // Covers the seek and the read together, so the position cannot move between them, and is
    // released before GetNewPageBuffer, whose flush takes a handler lock itself.
    THandlerLock lock(file);
    const int64_t position = PagePosition(pageNumber);
    if (file.Seek(position, 0) != position) RaiseIndexError(QORVEX_READERR);
    done = file.Read(FReadBuffer.get(), TPage::PageSize, allowShort);
  }
  ++FPhysicalReads;
  // After a short read of 1,000 bytes the other 3,096 are zeroed; otherwise they would be left
  // over from an earlier read.
  if (done < TPage::PageSize)
    std::memset(FReadBuffer.get() + done, 0, static_cast<std::size_t>(TPage::PageSize - done));
  TPageCache& cache = FCaches[static_cast<std::size_t>(slot)];
  // May flush to make room, which uses FWriteBuffer and so leaves the bytes just read intact. It
  // also adjusts index for AddPageBuffer below.
  std::unique_ptr<TPage> fresh = GetNewPageBuffer(slot, pageNumber, index);
  try {
    // Decoded before it joins the cache: a page that cannot be read is never cached.
    fresh->Read(FReadBuffer.get(), blank);
  } catch (...) {
    FPageStack.ReturnPageInstance(fresh);
    throw;
  }
  return AddPageBuffer(cache, std::move(fresh), index);
}
