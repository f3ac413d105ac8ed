// TDataCursor: searching a key in the current index, the range of keys the cursor is limited to
// and its logical numbers, and reloading the current record.
#include <algorithm>
#include <cstring>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/page.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/records_bitmap.h"

using kestrova::IsTreePageAt;
using kestrova::TPageHolder;

using kestrova::TUpdateGuard;

// ---------------------------------------------------------------------------------------------
// The range.

void TDataCursor::SetBeginIndexRange(const uint8_t* key) {
  if (GetIsPhysicalNavigation()) return;
  // Clearing first leaves zeros in the bytes past KeySize, and the minimum keeps the copy inside
  // the fixed array. The caller's key must supply the bytes that are copied.
  RangeBeginKey.fill(0);
  std::memcpy(RangeBeginKey.data(), key, std::min<std::size_t>(KeySize, RangeBeginKey.size()));
}

void TDataCursor::SetEndIndexRange(const uint8_t* key) {
  if (GetIsPhysicalNavigation()) return;
  RangeEndKey.fill(0);
  std::memcpy(RangeEndKey.data(), key, std::min<std::size_t>(KeySize, RangeEndKey.size()));
}

// Only sets the flag. RangeFirstNumber and RangeLastNumber keep their old values until UpdateRange
// works them out from the bound keys, so the bounds must be set and a refresh must follow.
void TDataCursor::ActivateRange() {
  if (GetIsPhysicalNavigation()) return;
  RangeActive = true;
}

// Opens the bounds as wide as bytes allow and numbers the range 1 to the record count. Without a
// table the last number is 0, which makes the range 1..0, an empty one.
void TDataCursor::CancelRange() {
  RangeBeginKey.fill(0x00);
  RangeEndKey.fill(0xFF);
  RangeFirstNumber = 1;
  RangeLastNumber = Table != nullptr ? Table->GetActualRecordCount() : 0;
  RangeActive = false;
}

// Turns the two bound keys into logical numbers by searching the index once for each end. A call
// made while ranges or filters are already being updated returns at once and changes nothing.
void TDataCursor::UpdateRange() {
  if (RangeUpdating || FiltersUpdating) return;
  TUpdateGuard guard(RangeUpdating, FResyncBlocked);
  if (GetIsPhysicalNavigation() || !RangeActive) {
    RangeFirstNumber = 1;
    RangeLastNumber = OpenTable().GetActualRecordCount();
    return;
  }
  // Bounds in the wrong order hold no key, so both numbers become 0 and the tree is not searched.
  if (CompareKeys(RangeBeginKey.data(), RangeEndKey.data(), KeySize) > 0) {
    RangeFirstNumber = 0;
    RangeLastNumber = 0;
    return;
  }
  // Both numbers must come from the same state of the index. If the second search asks for a
  // retry, the first number is thrown away too and both ends are searched again.
  for (;;) {
    bool retry = false;
    const int32_t firstNumber = GetIndexEdgeNumber(RangeBeginKey.data(), true, retry);
    if (retry) continue;
    const int32_t lastNumber = GetIndexEdgeNumber(RangeEndKey.data(), false, retry);
    if (retry) continue;
    RangeFirstNumber = firstNumber;
    RangeLastNumber = lastNumber;
    return;
  }
}

// Walks from the root to a leaf while the page scans carry the logical number along, then checks
// the entry reached against the bound. Returns 0 when no key lies on the wanted side of the bound,
// and also when retry is set, so callers must look at retry first.
int32_t TDataCursor::GetIndexEdgeNumber(const uint8_t* bound, bool first, bool& retry) {
  TPageHolder page(*this);
  bool changed = false;
  if (!GetRootPage(page.Page, changed)) return 0;
  if (changed) {
    retry = true;
    return 0;
  }
  int32_t number = 1;
  int32_t entry = 1;
  int32_t level = 1;
  for (;;) {
    const TPage& current = *page.Page;
    if (!IsTreePageAt(current, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    if (first) {
      current.BeginRangeScan(*this, number, bound, entry);
    } else {
      current.EndRangeScan(*this, number, bound, entry);
    }
    if (current.GetIsLeaf()) break;
    if (!DescendTo(page, entry, level)) {
      retry = true;
      return 0;
    }
  }
  // Example for the first edge: the bound is 50 and the scan ends on key 48, number 7, the last in
  // its leaf. If the right leaf starts with 52, the result is 8; if there is no right leaf, it is
  // 0.
  const int32_t order = CompareKeys(page.Page->GetKeyEntryPtr(entry), bound, KeySize);
  if (first ? order >= 0 : order <= 0) return number;
  // The key lies just outside: the sibling's nearest entry is the edge when it lies inside.
  const bool moved = first ? GotoRightPage(page, retry, entry) : GotoLeftPage(page, retry, entry);
  if (!moved) return 0;
  const int32_t sibling = CompareKeys(page.Page->GetKeyEntryPtr(entry), bound, KeySize);
  if (first ? sibling < 0 : sibling > 0) return 0;
  return first ? number + 1 : number - 1;
}

// Accepts the entry if it is inside the range, otherwise tries the adjoining entry in the
// neighbour leaf. The entry passed in must be the last of its leaf when it is below the range and
// the first when above, or the step of one in logicalNumber would be wrong.
bool TDataCursor::CheckWithinRangeBounds(TPageHolder& page, int32_t& logicalNumber, bool& retry, int32_t& entry) {
  const uint8_t* begin = RangeBeginKey.data();
  const uint8_t* end = RangeEndKey.data();
  const uint8_t* key = page.Page->GetKeyEntryPtr(entry);
  const bool below = CompareKeys(key, begin, KeySize) < 0;
  const bool above = !below && CompareKeys(key, end, KeySize) > 0;
  if (!below && !above) return true;
  const int32_t sibling = below ? page.Page->RightPage : page.Page->LeftPage;
  if (sibling == 0) {
    // Only the tree's edge leaf has no neighbour: a lost link elsewhere would empty the range.
    if (!IsEdgeLeaf(*page.Page, below, retry) && !retry) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
    return false;
  }
  TPage* next = nullptr;
  if (!GetPage(sibling, false, next)) {
    retry = true;
    return false;
  }
  // The holder owns the neighbour from here on, so the early return and an error from CheckLeaf
  // both release it. On success the page passes to the caller's holder and this one is emptied,
  // which leaves a single owner.
  TPageHolder held(*this);
  held.Page = next;
  CheckLeaf(*next);
  const int32_t nextEntry = below ? 1 : next->KeyCount;
  const uint8_t* nextKey = next->GetKeyEntryPtr(nextEntry);
  if (below ? CompareKeys(nextKey, begin, KeySize) < 0 : CompareKeys(nextKey, end, KeySize) > 0) return false;
  logicalNumber += below ? 1 : -1;
  page.Reset(held.Page);
  held.Page = nullptr;
  entry = nextEntry;
  // The neighbour may jump right over the range. With bounds 22 and 25 and leaves ending in 20 and
  // starting with 30, the result is false, yet page, entry and logicalNumber have already moved to
  // 30.
  return below ? CompareKeys(nextKey, end, KeySize) <= 0 : CompareKeys(nextKey, begin, KeySize) >= 0;
}

// ---------------------------------------------------------------------------------------------
// Searching.

bool TDataCursor::FindIndexKey(const uint8_t* key, bool nearest, bool keepEdgeFlags) {
  // True means the exact key was found and the filters show it. With nearest the cursor may be
  // placed on another record and the result is still false; without it, a miss inside the range
  // leaves the position alone.
  if (GetIsPhysicalNavigation()) return false;
  const bool bofBefore = Bof;
  const bool eofBefore = Eof;
  bool result = false;
  for (;;) {
    // Tested on every pass, since a retry means the index changed and the counts may have changed
    // with it.
    if (VisibleCount() == 0) {
      ResetIndexPosition();
      return false;
    }
    if (RangeActive && CompareKeys(key, RangeBeginKey.data(), KeySize) < 0) {
      GotoEdgeIndexPosition(true);
      return false;
    }
    if (RangeActive && CompareKeys(key, RangeEndKey.data(), KeySize) > 0) {
      GotoEdgeIndexPosition(false);
      return false;
    }
    TPageHolder page(*this);
    bool changed = false;
    if (!GetRootPage(page.Page, changed)) {
      ResetIndexPosition();
      return false;
    }
    if (changed) continue;
    int32_t logical = 1;
    int32_t entry = 1;
    int32_t level = 1;
    bool found = false;
    bool retry = false;
    for (;;) {
      const TPage& current = *page.Page;
      if (!IsTreePageAt(current, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, false);
      found = current.FindScan(*this, key, entry, logical, nearest);
      if (current.GetIsLeaf()) break;
      if (!DescendTo(page, entry, level)) {
        retry = true;
        break;
      }
    }
    if (retry) continue;
    const bool visible = !FiltersActive || EntryVisible(*page.Page, entry);
    bool eof = false;
    if (found && visible) {
      result = true;
    } else if (!nearest) {
      return false;
    } else {
      // The nearest key: the next one the cursor may show, or the last one before the end.
      bool stepBack = RangeActive && !EntryWithinRange(*page.Page, entry, true);
      // The scan can stop on an entry smaller than the key, or on one the filters hide; either way
      // the search moves forward.
      const bool stepForward =
          !stepBack && (!visible || CompareKeys(page.Page->GetKeyEntryPtr(entry), key, KeySize) < 0);
      if (stepForward) {
        bool moved = false;
        if (!ScanIndex(true, page, logical, entry, retry, moved)) {
          if (retry) continue;
          // If the walk never moved and the entry is visible, that entry is the last one and is
          // kept. With keys 10 and 20, a search for 25 that stops on 20 stays there with eof set.
          stepBack = moved || (FiltersActive && !EntryVisible(*page.Page, entry));
          eof = true;
        }
      }
      if (stepBack) {
        bool movedBack = false;
        if (!ScanIndex(false, page, logical, entry, retry, movedBack)) {
          if (retry) continue;
          // Nothing can be shown in either direction, so the cursor ends up with no position.
          ResetIndexPosition();
          return false;
        }
        eof = true;
      }
    }
    SetIndexPositionFrom(*page.Page, entry, logical, false, eof);
    break;
  }
  if (keepEdgeFlags) {
    // The edge flags stay set exactly when the record found is the first (the last).
    if (bofBefore) {
      // Steps one key back to test for the start: if Bof comes on, the record was the first and
      // the flag stays, otherwise the step is undone.
      SkipIndexKeys(-1);
      if (!Bof) SkipIndexKeys(1);
    }
    if (eofBefore) {
      SkipIndexKeys(1);
      if (!Eof) SkipIndexKeys(-1);
    }
  }
  return result;
}

bool TDataCursor::Find(bool keyIsRaw, const uint8_t* data, int32_t fieldCount, bool nearest, uint8_t partialLength,
                       uint8_t* resultRecord) {
  if (GetIsPhysicalNavigation() || data == nullptr) return false;
  std::array<uint8_t, kestrova::MaxKeySize> key{};
  if (keyIsRaw) {
    std::memcpy(key.data(), data, KeySize);
  } else {
    GetKeyValues(data, key.data(), data);
  }
  if (GetIsRemote()) return RemoteFind(key.data(), fieldCount, nearest, partialLength, resultRecord);
  return ReadOperation(true, [&] {
    bool found;
    // In an index that is not unique even a full key is searched as a prefix, with fieldCount 0
    // taken as all key fields.
    const bool prefix = (fieldCount >= 1 && fieldCount < KeyFieldCount) || Unique == 0 ||
                        (fieldCount == 0 && partialLength != 0);
    if (prefix) {
      if (Unique == 0 && fieldCount == 0 && partialLength == 0) fieldCount = KeyFieldCount;
      // The search compares the leading fields (and characters) only, never past the key.
      const int32_t length = PrefixLength(fieldCount, partialLength);
      // The bytes after the prefix get the value that sorts first in index order, low when
      // ascending and high when descending, so the search arrives at the start of the matching
      // keys.
      SetBoundBytes(key.data(), length, Descending != 0);
      // The result is ignored because the padded key itself need not exist; the comparison of the
      // leading bytes below decides.
      FindIndexKey(key.data(), true, false);
      const uint8_t* entry = GetKeyEntryPtr();
      found = VisibleCount() > 0 && !Eof && entry != nullptr && CompareKeys(entry, key.data(), length) == 0;
    } else {
      found = FindIndexKey(key.data(), nearest, false);
    }
    if (Eof) {
      // Past the last key: the last record, still marked as the end.
      GotoLastIndexPosition();
      if (GetKeyEntryPtr() != nullptr) Eof = true;
    }
    // Done for a miss as well, so resultRecord receives whatever record the cursor now stands on.
    // It must have room for RecordBufferSize bytes.
    RefreshCurrentRecord(ForwardDirection);
    if (resultRecord != nullptr) std::memcpy(resultRecord, GetCurrentRecordBuffer(), RecordBufferSize);
    return found;
  });
}

void TDataCursor::SetRange(bool keyIsRaw, const uint8_t* beginData, int32_t beginFieldCount, const uint8_t* endData,
                           int32_t endFieldCount) {
  if (GetIsPhysicalNavigation()) return;
  const bool descending = Descending != 0;
  // One end of the range: without data the end of the whole index; a prefix leaves the rest
  // of the key at its lowest (begin) or highest (end) in index order.
  auto boundKey = [&](const uint8_t* data, int32_t fieldCount, bool isEnd, uint8_t* key) {
    // Ascending, the begin is filled low and the end high; descending, the two swap.
    const bool high = isEnd != descending;
    if (data == nullptr) {
      SetBoundBytes(key, 0, high);
      return;
    }
    if (keyIsRaw) {
      std::memcpy(key, data, KeySize);
    } else {
      GetKeyValues(data, key, data);
    }
    // Padding a full key in a non-unique index lets a range with equal begin and end data take in
    // all entries with those field values.
    if ((fieldCount >= 1 && fieldCount < KeyFieldCount) || Unique == 0) {
      SetBoundBytes(key, PrefixLength(fieldCount == 0 ? KeyFieldCount : fieldCount, 0), high);
    }
  };
  std::array<uint8_t, kestrova::MaxKeySize> begin{};
  std::array<uint8_t, kestrova::MaxKeySize> end{};
  boundKey(beginData, beginFieldCount, false, begin.data());
  boundKey(endData, endFieldCount, true, end.data());
  if (GetIsRemote()) {
    RemoteSetRange(begin.data(), beginFieldCount, end.data(), endFieldCount);
    return;
  }
  ReadOperation(true, [&] {
    SetBeginIndexRange(begin.data());
    SetEndIndexRange(end.data());
    // Must come before the refresh, because UpdateRange ignores the bound keys while RangeActive
    // is false.
    ActivateRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  });
}

void TDataCursor::ResetRange() {
  if (GetIsPhysicalNavigation()) return;
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_RESETRANGE, [&] { PackPosition(); });
    UnpackCursorInfo();
    RangeActive = false;
    return;
  }
  ReadOperation(true, [&] {
    CancelRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  });
}

// ---------------------------------------------------------------------------------------------
// The current record.

void TDataCursor::RefreshCurrentRecord(uint8_t direction) {
  if (!CurrentRecord) return;
  CurrentRecord->SetRecordSize(RecordBufferSize);
  uint8_t* buffer = CurrentRecord->GetRecordBufferPtr();
  // Stays 0 unless a fetch succeeds, so a failed refresh never leaves the number of an earlier
  // record.
  CurrentRecord->RecordNumber = 0;
  // Only the bytes no record was copied over are zeroed: a walk copies a whole record per row.
  std::size_t copied = 0;
  try {
    // A fetch that finds the table changed has re-synchronised the cursor: the next fetch is
    // for the record it stands on now, under the read lock that fetch took.
    for (int32_t attempt = 0; PhysicalRecordNumber != 0; ++attempt) {
      // Read again on each attempt, since a failed fetch may have moved the cursor. The third
      // failure raises the lock timeout.
      const int32_t recordNumber = PhysicalRecordNumber;
      TRecord* record = nullptr;
      // The record cache itself, not through the cursor's and the table's forwarding calls: a
      // walk takes and gives back a record per row.
      TDataFile& file = *OpenTable().DataFile;
      if (file.GetRecord(this, recordNumber, true, true, direction, record)) {
        copied = std::min<std::size_t>(record->RecordSize, RecordBufferSize);
        std::memcpy(buffer, record->GetRecordBufferPtr(), copied);
        // The record goes back to the cache only after its bytes are copied, as the pointer
        // belongs to it.
        file.PutRecord(record);
        CurrentRecord->RecordNumber = recordNumber;
        break;
      }
      if (attempt >= 2) RaiseCursorError(QORVEX_LOCKTIMEOUT);
    }
  } catch (...) {
    std::memset(buffer, 0, RecordBufferSize);
    throw;
  }
  // With a record of 100 bytes and a buffer of 120, the last 20 are cleared. With no current
  // record nothing was copied, so the whole buffer is.
  if (copied < RecordBufferSize) std::memset(buffer + copied, 0, RecordBufferSize - copied);
  // Comes last because the copy and the clearing would overwrite computed values.
  CalculateExpressionFields(buffer);
}
