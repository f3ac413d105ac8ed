// TDataCursor: moving within the current order. In index order the position is an entry of a
// leaf page, reached through the table's page cache; in physical order a slot, stepped on the
// bitmap of visible records. A page fetch that finds the table changed makes the move start
// again from the root, so that no move works on a mix of old and new pages.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/records_bitmap.h"

using kestrova::IsTreePageAt;
using kestrova::TPageHolder;

// ---------------------------------------------------------------------------------------------
// The position.

void TDataCursor::ResetIndexPosition() {
  // Both flags on together mean there is no record to stand on, as opposed to one flag, which
  // marks a position at an end. Record numbers of 0 say the same, and SkipPhysical tests for that.
  // CurrentPage may be null here, so only this method tests it before use.
  LogicalRecordNumber = 0;
  Bof = true;
  Eof = true;
  if (CurrentPage) {
    CurrentPage->Initialize();
    CurrentPage->PageNumber = 0;
  }
  CurrentEntry = 0;
  PhysicalRecordNumber = 0;
}

// Copies the page into the cursor's own buffer, so the position doesn't depend on the caller's
// page holder. The index moves call this last, once every fetch has succeeded; a try that has to
// start again therefore leaves the old position as it was. The entry must lie within 1 to KeyCount
// of the page.
void TDataCursor::SetIndexPositionFrom(const TPage& page, int32_t entry, int32_t logicalNumber, bool bof,
                                       bool eof) {
  Bof = bof;
  Eof = eof;
  CurrentPage->Copy(page);
  CurrentEntry = entry;
  LogicalRecordNumber = logicalNumber;
  PhysicalRecordNumber = page.GetRecordNumber(entry);
}

// The walks read entry 1 or entry KeyCount straight after this check, so a leaf without keys is
// refused as well.
void TDataCursor::CheckLeaf(const TPage& page) const {
  if (!page.GetIsLeaf() || page.KeyCount < 1 || page.Freed) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
}

// For leaf pages only: in an inner page the same number names a child page, as DescendTo uses it,
// and not a record.
bool TDataCursor::EntryVisible(const TPage& page, int32_t entry) const {
  return FilterBitmap->IsBitSet(page.GetRecordNumber(entry));
}

// Tests only the bound the walk is heading for, so the walk must start on the right side of the
// other one. Both bounds belong to the range: with an end key of 40, a forward walk still accepts
// 40 and stops at 41.
bool TDataCursor::EntryWithinRange(const TPage& page, int32_t entry, bool forward) const {
  const uint8_t* key = page.GetKeyEntryPtr(entry);
  return forward ? CompareKeys(key, RangeEndKey.data(), KeySize) <= 0
                 : CompareKeys(key, RangeBeginKey.data(), KeySize) >= 0;
}

bool TDataCursor::DescendTo(TPageHolder& page, int32_t entry, int32_t& level) {
  // The level is raised before the fetch, so child links that form a loop end in an error after
  // MaxIndexLevels pages. A result of false means the fetch failed and the caller has to begin
  // again at the root; the holder then still has the parent.
  if (++level > MaxIndexLevels) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
  TPage* child = nullptr;
  if (!GetPage(page.Page->GetRecordNumber(entry), false, child)) return false;
  page.Reset(child);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Steps and scans.

bool TDataCursor::GotoRightPage(TPageHolder& page, bool& retry, int32_t& entry) {
  return GotoSiblingPage(page, retry, entry, true);
}

bool TDataCursor::GotoLeftPage(TPageHolder& page, bool& retry, int32_t& entry) {
  return GotoSiblingPage(page, retry, entry, false);
}

// A result of false has two meanings, told apart by retry: set, the pages can no longer be relied
// on and the move must start again; clear, the walk has reached the end of the tree. In both cases
// entry keeps its value.
bool TDataCursor::GotoSiblingPage(TPageHolder& page, bool& retry, int32_t& entry, bool right) {
  const TPage& from = *page.Page;
  const int32_t number = right ? from.RightPage : from.LeftPage;
  if (number == 0) {
    // Only the tree's edge leaf ends the walk: a lost link elsewhere would hide the keys beyond.
    if (!IsEdgeLeaf(from, right, retry) && !retry) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    return false;
  }
  // A link to the page itself is damage: the walk would go round for ever.
  if (number == from.PageNumber) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
  // The number and the outermost key are copied now because the holder lets go of this page below,
  // after which the reference from must not be used.
  const int32_t fromNumber = from.PageNumber;
  std::array<uint8_t, kestrova::MaxKeySize> edge{};
  const int32_t edgeEntry = right ? from.KeyCount : 1;
  std::copy_n(from.GetKeyEntryPtr(edgeEntry), std::min<int32_t>(KeySize, kestrova::MaxKeySize), edge.begin());
  TPage* sibling = nullptr;
  if (!GetPage(number, false, sibling)) {
    retry = true;
    return false;
  }
  page.Reset(sibling);
  CheckLeaf(*sibling);
  // Neighbours link back to each other and carry the keys that follow in the walk's direction:
  // a link to any earlier page breaks one or the other, so no walk along the links comes back
  // to a page it has left.
  const int32_t back = right ? sibling->LeftPage : sibling->RightPage;
  // Equal keys pass. Going right from a leaf that ends with 40, a neighbour starting with 40 or 41
  // is accepted and one starting with 39 is an error.
  const uint8_t* next = sibling->GetKeyEntryPtr(right ? 1 : sibling->KeyCount);
  const int32_t order = CompareKeys(next, edge.data(), KeySize);
  if (back != fromNumber || (right ? order < 0 : order > 0)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
  entry = right ? 1 : sibling->KeyCount;
  return true;
}

// Moves by one index entry, visible or not, and changes logicalNumber by one with it, so that
// number counts all entries of the index. moved is only ever switched on here; the caller clears
// it and can tell afterwards whether any step of a whole scan succeeded.
bool TDataCursor::StepIndex(bool forward, TPageHolder& page, int32_t& logicalNumber, int32_t& entry, bool& retry,
                            bool& moved) {
  if (forward) {
    if (entry < page.Page->KeyCount) {
      ++entry;
    } else if (!GotoRightPage(page, retry, entry)) {
      return false;
    }
    ++logicalNumber;
  } else {
    if (entry > 1) {
      --entry;
    } else if (!GotoLeftPage(page, retry, entry)) {
      return false;
    }
    --logicalNumber;
  }
  moved = true;
  return true;
}

// Steps until an entry passes both range and filter. On failure the page, entry and number stay
// where the scan gave up, which may be a hidden entry or one outside the range; moved tells the
// caller that it has to go back.
bool TDataCursor::ScanIndex(bool forward, TPageHolder& page, int32_t& logicalNumber, int32_t& entry, bool& retry,
                            bool& moved) {
  for (;;) {
    if (!StepIndex(forward, page, logicalNumber, entry, retry, moved)) return false;
    // Beyond the range every entry is invisible too: the scan stops at the first one.
    if (RangeActive && !EntryWithinRange(*page.Page, entry, forward)) return false;
    if (!FiltersActive || EntryVisible(*page.Page, entry)) return true;
  }
}

// ---------------------------------------------------------------------------------------------
// First and last.

void TDataCursor::GotoFirstIndexPosition() {
  if (GetIsPhysicalNavigation()) {
    GotoEdgePhysicalPosition(true);
  } else {
    GotoEdgeIndexPosition(true);
  }
}

void TDataCursor::GotoLastIndexPosition() {
  if (GetIsPhysicalNavigation()) {
    GotoEdgePhysicalPosition(false);
  } else {
    GotoEdgeIndexPosition(false);
  }
}

void TDataCursor::GotoEdgePhysicalPosition(bool first) {
  if (VisibleCount() == 0) {
    ResetIndexPosition();
    return;
  }
  // Starting from slot 0 with a count of 0 lets the search find slot 1 too, and the first visible
  // record gets number 1.
  int32_t position = 0;
  int32_t counter = 0;
  bool found;
  if (first) {
    found = FilterBitmap->GetNextBitsSet(position, 1, counter);
  } else {
    // Counted down from the visible records: the last one's number is how many are visible,
    // which the records filters left undecided would make too many.
    DecideAllFilteredRecords(false);
    // The search begins one past the highest slot, so that the last slot is itself examined. The
    // counter begins one too high for the same reason: with 5 visible records it starts at 6 and
    // arrives at 5. VisibleCount is read after the filters are decided, since deciding them can
    // lower it.
    position = std::max(FilterBitmap->NumOfBits(), GetPhysicalRecordsUsed()) + 1;
    counter = VisibleCount() + 1;
    found = FilterBitmap->GetPreviousBitsSet(position, 1, counter);
  }
  if (!found) {
    ResetIndexPosition();
    return;
  }
  PhysicalRecordNumber = position;
  LogicalRecordNumber = counter;
  Bof = false;
  Eof = false;
}

void TDataCursor::GotoEdgeIndexPosition(bool first) {
  for (;;) {
    if (VisibleCount() == 0) {
      ResetIndexPosition();
      return;
    }
    // Each try works with a new holder and new counters, so nothing from an abandoned descent is
    // carried into the next one.
    TPageHolder page(*this);
    bool changed = false;
    if (!GetRootPage(page.Page, changed)) {
      ResetIndexPosition();
      return;
    }
    if (changed) continue;
    // logical and entry are handed by reference to the scan of every page on the way down, so the
    // number is built up level by level and belongs to the chosen leaf entry at the end.
    int32_t logical = 1;
    int32_t entry = 1;
    int32_t level = 1;
    bool retry = false;
    for (;;) {
      const TPage& current = *page.Page;
      if (!IsTreePageAt(current, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
      if (RangeActive) {
        if (first) {
          current.FirstRangeScan(*this, logical, RangeBeginKey.data(), entry);
        } else {
          current.LastRangeScan(*this, logical, RangeEndKey.data(), entry);
        }
      } else if (first) {
        current.FirstScan(logical, entry);
      } else {
        current.LastScan(logical, entry);
      }
      if (current.GetIsLeaf()) break;
      if (!DescendTo(page, entry, level)) {
        retry = true;
        break;
      }
    }
    if (retry) continue;
    // A refusal without retry is taken to mean that no key lies within the range, and the cursor
    // is left without a position.
    if (RangeActive && !CheckWithinRangeBounds(page, logical, retry, entry)) {
      if (retry) continue;
      ResetIndexPosition();
      return;
    }
    if (FiltersActive && !EntryVisible(*page.Page, entry)) {
      bool moved = false;
      // The scan runs inward from the edge: forward from the first entry, backward from the last.
      // If it finds nothing there is no visible entry at all, so there is no place to step back
      // to.
      if (!ScanIndex(first, page, logical, entry, retry, moved)) {
        if (retry) continue;
        ResetIndexPosition();
        return;
      }
    }
    SetIndexPositionFrom(*page.Page, entry, logical, false, false);
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Skipping.

void TDataCursor::SkipIndexKeys(int32_t count) {
  if (count == 0) return;
  if (GetIsPhysicalNavigation()) {
    SkipPhysical(count);
    return;
  }
  const bool forward = count > 0;
  // Widened before the sign is dropped, because the positive value of INT32_MIN does not fit in 32
  // bits.
  const int64_t steps = std::llabs(int64_t{count});
  bool refound = false;
  for (;;) {
    if (VisibleCount() == 0) {
      ResetIndexPosition();
      return;
    }
    if (GetKeyEntryPtr() == nullptr) {
      // No position yet: the first step goes to the edge of the order.
      GotoEdgeIndexPosition(forward);
      // Reaching the edge uses up one step. A count of 3 goes to the first entry and then skips 2;
      // a count of -3 goes to the last and then skips -2. The nested call finds a position, so it
      // does not come through here again.
      if (GetKeyEntryPtr() != nullptr && steps > 1) SkipIndexKeys(forward ? count - 1 : count + 1);
      return;
    }
    TPageHolder page(*this);
    // CurrentPage is only a copy, so the page is fetched again by number before its links and
    // entries are used.
    if (!GetPage(CurrentPage->PageNumber, false, page.Page)) continue;
    if (!page.Page->GetIsLeaf() || page.Page->KeyCount < 1 || page.Page->Freed) {
      // The page no longer is a leaf of this index: the tree changed under the copy. Its key
      // finds the place again, once.
      page.Reset(nullptr);
      // The flag is set before the search, so a second unusable page ends in an error instead of
      // searching for ever.
      if (refound) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
      refound = true;
      std::array<uint8_t, kestrova::MaxKeySize> key{};
      GetBookmark(key.data());
      FindIndexKey(key.data(), true, false);
      continue;
    }
    bool bof = Bof;
    bool eof = Eof;
    int32_t logical = LogicalRecordNumber;
    // The page may have lost entries since it was copied: a position at entry 12 on a page that
    // now has 9 becomes entry 9.
    int32_t entry = std::clamp(CurrentEntry, 1, page.Page->KeyCount);
    bool retry = false;
    bool empty = false;
    // Each round moves over one visible entry, however many hidden ones lie between. The first
    // failure ends the loop, so a huge count costs no more than the walk to the edge.
    for (int64_t i = 0; i < steps; ++i) {
      bool moved = false;
      if (ScanIndex(forward, page, logical, entry, retry, moved)) {
        bof = false;
        eof = false;
        continue;
      }
      if (retry) break;
      // Back to the last valid entry when the failed scan left it.
      const bool stepBack = FiltersActive ? moved || !EntryVisible(*page.Page, entry) : moved;
      // Say entry 7 is visible and 8 and 9, the last ones, are hidden. Skipping forward from 7
      // fails at 9 with moved set, and the scan back returns to 7, its logical number lowered by
      // the same two steps. With filters on, the starting entry may itself have become hidden, so
      // it is tested even when nothing moved.
      if (stepBack) {
        bool movedBack = false;
        if (!ScanIndex(!forward, page, logical, entry, retry, movedBack)) {
          if (retry) break;
          // No visible entry in either direction.
          empty = true;
        }
      }
      // The cursor stays on the last valid entry, and the flag alone tells that the move ran past
      // it.
      bof = !forward;
      eof = forward;
      break;
    }
    if (retry) continue;
    if (empty) {
      ResetIndexPosition();
      return;
    }
    SetIndexPositionFrom(*page.Page, entry, logical, bof, eof);
    return;
  }
}

void TDataCursor::SkipPhysical(int32_t count) {
  if (VisibleCount() == 0) {
    ResetIndexPosition();
    return;
  }
  // The search works on copies, so a failed one does not disturb the stored position.
  int32_t position = PhysicalRecordNumber;
  int32_t counter = LogicalRecordNumber;
  if (count > 0) {
    if (FilterBitmap->GetNextBitsSet(position, count, counter)) {
      PhysicalRecordNumber = position;
      LogicalRecordNumber = counter;
      Bof = false;
      Eof = false;
      return;
    }
    GotoEdgePhysicalPosition(false);
    // A slot of 0 means the edge move found nothing and reset the position; its two flags must
    // then stay on.
    if (PhysicalRecordNumber != 0) {
      Bof = false;
      Eof = true;
    }
    return;
  }
  // Negating INT32_MIN would overflow, so the largest count stands in for it.
  const int32_t back = count == INT32_MIN ? INT32_MAX : -count;
  if (FilterBitmap->GetPreviousBitsSet(position, back, counter)) {
    PhysicalRecordNumber = position;
    LogicalRecordNumber = counter;
    Bof = false;
    Eof = false;
    return;
  }
  GotoEdgePhysicalPosition(true);
  if (PhysicalRecordNumber != 0) {
    Bof = true;
    Eof = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers.

void TDataCursor::GotoLogicalRecordNumber(int32_t number) {
  if (GetIsPhysicalNavigation()) {
    if (VisibleCount() == 0) {
      ResetIndexPosition();
      return;
    }
    if (number < 1) {
      GotoEdgePhysicalPosition(true);
      Bof = true;
      return;
    }
    int32_t position = 0;
    int32_t counter = 0;
    // Counts visible slots from the start: with slots 2, 5 and 9 visible, number 2 leads to slot
    // 5. A number beyond the last visible record fails and ends on that record with Eof on.
    if (FilterBitmap->GetNextBitsSet(position, number, counter)) {
      PhysicalRecordNumber = position;
      LogicalRecordNumber = counter;
      Bof = false;
      Eof = false;
    } else {
      GotoEdgePhysicalPosition(false);
      Eof = true;
    }
    return;
  }
  for (;;) {
    if (VisibleCount() == 0) {
      ResetIndexPosition();
      return;
    }
    GotoEdgeIndexPosition(true);
    if (GetKeyEntryPtr() == nullptr) return;
    // Within a range, numbers count from its first entry. If RangeFirstNumber is 101 and the first
    // position has logical number 101, that position is number 1, and 0 or less stops here with
    // Bof. The sums are done in 64 bits so that extreme numbers cannot overflow.
    if (int64_t{number} < int64_t{LogicalRecordNumber} - RangeFirstNumber + 1) {
      Bof = true;
      Eof = false;
      return;
    }
    GotoEdgeIndexPosition(false);
    if (GetKeyEntryPtr() == nullptr) return;
    if (int64_t{LogicalRecordNumber} - RangeFirstNumber + 1 < number) {
      Bof = false;
      Eof = true;
      return;
    }
    // The target lies between the first and the last position: the lower-key counts lead to it.
    const int64_t target = int64_t{number} + RangeFirstNumber - 1;
    TPageHolder page(*this);
    bool changed = false;
    if (!GetRootPage(page.Page, changed)) {
      ResetIndexPosition();
      return;
    }
    if (changed) continue;
    // before is the logical number of the first entry below the current page. For target 25 and a
    // root whose children hold 10, 12 and 9 entries, it goes from 1 to 11 to 23 and the third
    // child is taken; in that leaf, entry 25 - 23 + 1 = 3 is the target.
    int64_t before = 1;
    int32_t entry = 1;
    int32_t level = 1;
    bool retry = false;
    for (;;) {
      const TPage& current = *page.Page;
      if (!IsTreePageAt(current, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
      if (current.GetIsLeaf()) {
        entry = static_cast<int32_t>(std::clamp<int64_t>(target - before + 1, 1, current.KeyCount));
        before += entry - 1;
        break;
      }
      entry = 1;
      // The last child is never counted, only entered, so the loop cannot run past the page's
      // entries.
      while (entry < current.KeyCount && before + current.GetLowerKeyEntryCount(entry) <= target) {
        before += current.GetLowerKeyEntryCount(entry);
        ++entry;
      }
      if (!DescendTo(page, entry, level)) {
        retry = true;
        break;
      }
    }
    if (retry) continue;
    int32_t logical = static_cast<int32_t>(before);
    bool eof = false;
    // Numbers count hidden entries too, so the target can be one. The next visible entry then
    // takes its place, or, if none follows, the last visible one before it with Eof on.
    if (FiltersActive && !EntryVisible(*page.Page, entry)) {
      bool moved = false;
      if (!ScanIndex(true, page, logical, entry, retry, moved)) {
        if (retry) continue;
        bool movedBack = false;
        if (!ScanIndex(false, page, logical, entry, retry, movedBack)) {
          if (retry) continue;
          ResetIndexPosition();
          return;
        }
        eof = true;
      }
    }
    SetIndexPositionFrom(*page.Page, entry, logical, false, eof);
    return;
  }
}

void TDataCursor::GotoPhysicalRecordNumber(int32_t number) {
  if (!GetIsPhysicalNavigation() || number == 0) return;
  Bof = false;
  Eof = false;
  // A number past the slots in use (a stale bookmark, say) stands for the last slot.
  const int32_t used = GetPhysicalRecordsUsed();
  // With 20 slots in use, 50 becomes 20, and a negative number becomes 1.
  PhysicalRecordNumber = std::min(std::max(number, 1), used);
  // This may move to another slot, so the logical number is worked out only afterwards. With slots
  // 2, 5 and 9 visible, slot 9 has two before it and gets number 3. After a reset the slot is 0
  // and the number stays 0.
  VerifyRawRecordPosition();
  if (PhysicalRecordNumber > 0)
    LogicalRecordNumber = FilterBitmap->GetPreviousTotalBitsSet(PhysicalRecordNumber) + 1;
}

void TDataCursor::VerifyRawRecordPosition() {
  if (VisibleCount() == 0 || FilterBitmap->NumOfBits() == 0) {
    ResetIndexPosition();
    return;
  }
  const int32_t start = std::clamp(PhysicalRecordNumber, 1, FilterBitmap->NumOfBits());
  // One slot back, so that the search looks at the starting slot first. From slot 7, if hidden,
  // with 5 and 9 visible it settles on 9; only when nothing follows does the search below go down
  // to 5.
  int32_t position = start - 1;
  int32_t counter = 0;
  if (FilterBitmap->GetNextBitsSet(position, 1, counter)) {
    PhysicalRecordNumber = position;
    return;
  }
  position = start;
  if (FilterBitmap->GetPreviousBitsSet(position, 1, counter)) {
    PhysicalRecordNumber = position;
    return;
  }
  ResetIndexPosition();
}

// ---------------------------------------------------------------------------------------------
// The public moves.

TCursorStatus TDataCursor::SetToBegin() {
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_SETTOBEGIN, [] {});
    UnpackCursorInfo();
    return 0;
  }
  // The skip back from the first record cannot succeed, and that is its purpose: it stays on the
  // record and switches Bof on. The order matters, as a skip from elsewhere would merely move.
  // SetToEnd does the same at the other end.
  ReadOperation(true, [&] {
    GotoFirstIndexPosition();
    SkipIndexKeys(-1);
    RefreshCurrentRecord(ForwardDirection);
  });
  return 0;
}

TCursorStatus TDataCursor::SetToEnd() {
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_SETTOEND, [] {});
    UnpackCursorInfo();
    return 0;
  }
  ReadOperation(true, [&] {
    GotoLastIndexPosition();
    SkipIndexKeys(1);
    RefreshCurrentRecord(BackwardDirection);
  });
  return 0;
}

bool TDataCursor::SetToRecordNumber(int32_t number) {
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_SETTORECNO, [&] { Directory->Pack(&number, sizeof(number)); });
    UnpackCursorInfo();
    return true;
  }
  return ReadOperation(true, [&] {
    GotoLogicalRecordNumber(number);
    RefreshCurrentRecord(ForwardDirection);
    // Succeeds only on an exact hit: if the move ended at either edge or went on from a hidden
    // entry to another number, the caller gets false although the cursor has moved.
    return !Bof && !Eof ? GetRecordNumber() == number : false;
  });
}

// ---------------------------------------------------------------------------------------------
// Read-ahead.

int32_t TDataCursor::GetNumReadAheadRecords(int32_t count, int32_t direction) {
  if (GetIsPhysicalNavigation()) return CountSequentialRawRecords(count, direction);
  // Without an index position, or with no useful count, the answer is the current record alone.
  if (GetKeyEntryPtr() == nullptr || count < 1) return 1;
  int32_t last = 0;
  return CurrentPage->CountSequentialRecords(count, direction, CurrentEntry, last);
}

int32_t TDataCursor::CountSequentialRawRecords(int32_t count, int32_t direction) {
  // Asked in the middle of a record read: the bits as they stand, since deciding one would read.
  int32_t result = 1;
  // The count includes the current record. Asked for 4 at slot 10, with 11 and 12 visible and 13
  // not, the result is 3: a gap ends the run.
  if (direction == 1) {
    for (int32_t slot = PhysicalRecordNumber + 1;
         result < count && slot <= FilterBitmap->NumOfBits() && FilterBitmap->HasBit(slot); ++slot) {
      ++result;
    }
  } else {
    for (int32_t slot = PhysicalRecordNumber - 1; result < count && slot >= 1 && FilterBitmap->HasBit(slot);
         --slot) {
      ++result;
    }
  }
  return result;
}

int32_t TDataCursor::GetNumReadAheadBlocks(int32_t bytes) {
  const int32_t blockBytes = GetBlobBlockBufferSize();
  if (bytes <= 0 || blockBytes <= 0) return 0;
  // Rounds up to whole blocks: 1000 bytes in blocks of 512 give 1511 / 512 = 2. The sum is done in
  // 64 bits because it could exceed 32 for large sizes.
  return static_cast<int32_t>((int64_t{bytes} + blockBytes - 1) / blockBytes);
}
