// TDataCursor: adding, deleting and rebuilding indexes of an existing table. An index is added
// whole or not at all: its keys are read from every live record and, for a unique index, checked
// for equal keys before the tree is touched; a fill that fails takes the index away again. A
// tree is freed only after a walk has found it sound, so a damaged one is never freed half-way.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "db/engine/cursor/page_holder.h"
#include "db/engine/cursor/progress_report.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "db/engine/index_keys.h"
#include "db/engine/page.h"
#include "db/engine/record.h"
#include "db/engine/request_codes.h"
#include "db/support/errors.h"
#include "platform/base/text.h"

using kestrova::TPageHolder;
using kestrova::TProgressReport;

namespace {

using TKey = std::array<uint8_t, kestrova::MaxKeySize>;

// Whether two of the keys (keySize bytes each, one after the other) are equal in the order of
// the cursor's current index. Sorting finds them whatever their distance in slot order.
bool HasEqualKeys(const TDataCursor& cursor, const std::vector<uint8_t>& keys, int32_t keySize) {
  const std::size_t count = keys.size() / static_cast<std::size_t>(keySize);
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto at = [&](uint32_t i) { return keys.data() + static_cast<std::size_t>(i) * keySize; };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return cursor.CompareKeys(at(a), at(b), keySize) < 0; });
  for (std::size_t i = 1; i < count; ++i) {
    if (cursor.CompareKeys(at(order[i - 1]), at(order[i]), keySize) == 0) return true;
  }
  return false;
}

// Puts a cursor back on its index position when it leaves a scope early; Release keeps the
// position the body chose.
class TPositionRestore {
 public:
  explicit TPositionRestore(TDataCursor& cursor) : FCursor(cursor), FPosition(cursor.IndexPosition) {}
  TPositionRestore(const TPositionRestore&) = delete;
  TPositionRestore& operator=(const TPositionRestore&) = delete;
  ~TPositionRestore() {
    if (!FActive) return;
    try {
      FCursor.InternalSetIndexPos(FPosition);
    } catch (...) {
      // The operation's own error is the one to report.
    }
  }
  uint8_t Position() const { return FPosition; }
  void Release() { FActive = false; }

 private:
  TDataCursor& FCursor;
  uint8_t FPosition;
  bool FActive = true;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Adding.

void TDataCursor::AddPrimaryIndex(TIndexDefinition& definition, bool reportProgress) {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  // A primary key is unique and so carries no record ID.
  definition.Unique = 1;
  definition.Temporary = 0;
  CompleteIndexDefinition(definition, "Primary", true);
  AddAndFillIndex(definition, true, "Primary", reportProgress);
}

void TDataCursor::AddSecondaryIndex(TIndexDefinition& definition, bool reportProgress) {
  // The query engine's temporary indexes serve shared and read-only cursors as well.
  if (definition.Temporary == 0) {
    CheckExclusive();
    CheckNotReadOnly();
    CheckNoRepairNeeded();
  }
  const std::string name = Trim(definition.Name.Get());
  CompleteIndexDefinition(definition, name, false);
  AddAndFillIndex(definition, false, name, reportProgress);
}

void TDataCursor::CompleteIndexDefinition(TIndexDefinition& definition, const std::string& contextName,
                                          bool mayBeEmpty) {
  int32_t keySize = 0;
  int32_t count = 0;
  for (; count < kestrova::MaxKeyFields; ++count) {
    const uint16_t fieldNo = definition.KeyFields[static_cast<std::size_t>(count)];
    if (fieldNo == 0) break;
    // A key of a field the table lacks could never be built; the index would only make the
    // table fail at its next open.
    TFieldDefinition field;
    if (!GetPhysicalFieldDefinitionByNumber(fieldNo, field))
      RaiseCursorError(QORVEX_INVALIDIDXDESC, IntToStr(fieldNo), contextName);
    keySize += GetIndexedSize(field) + 1;
  }
  if (keySize > kestrova::MaxKeyFieldsSize || (keySize == 0 && !mayBeEmpty))
    RaiseCursorError(QORVEX_INVALIDKEY, {}, contextName);
  if (definition.Unique == 0 && keySize > 0) keySize += 4;
  definition.KeyFieldCount = static_cast<uint8_t>(count);
  definition.KeySize = static_cast<uint16_t>(keySize);
}

void TDataCursor::AddAndFillIndex(TIndexDefinition& definition, bool primary, const std::string& contextName,
                                  bool reportProgress) {
  if (GetIsRemote()) {
    SendCursorRequest(primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX, [&] {
      PackPosition();
      Directory->Pack(&definition, sizeof(definition));
      const uint8_t report = reportProgress ? 1 : 0;
      Directory->Pack(&report, 1);
    });
    UnpackCursorInfo();
    return;
  }
  TDataTable& table = OpenTable();
  TIndexHeader before;
  table.GetIndexHeader(before);
  if (primary) {
    table.AddPrimaryIndex(definition);
  } else {
    table.AddSecondaryIndex(definition);
  }
  const uint8_t slot = primary ? static_cast<uint8_t>(kestrova::PrimaryIndexSlot) : GetIndexCount();
  const uint8_t position = IndexPosition;
  // A primary index without key fields only says that the table has none.
  if (primary && table.GetNoPrimaryIndex()) {
    ReselectIndex(position, false);
    return;
  }
  bool pagesTaken = false;
  bool equalKeys = false;
  // The slot's chain of freed pages (of an index it held before) waits while the fill takes new
  // pages only: a fill that fails then gives back exactly what it took.
  TIndexDefinition added;
  table.GetIndexDefinition(slot, added);
  const int32_t keptChain = added.NextFreePage;
  try {
    table.SetNextFreePageNumber(slot, 0);
    ReadOperation(false, [&] {
      // A shared cursor (a temporary index) keeps other programs from changing the records
      // while their keys are read and inserted.
      ReadLockTable();
      InternalSetIndexPos(slot);
      TProgressReport progress(*this, &TDataCursor::DoIndexProgress);
      std::vector<uint8_t> keys;
      std::vector<int32_t> recordNumbers;
      ReadIndexKeys(keys, recordNumbers, progress);
      if (Unique != 0 && HasEqualKeys(*this, keys, KeySize)) {
        equalKeys = true;
        return;
      }
      const int64_t slots = GetPhysicalRecordsUsed();
      const std::size_t count = recordNumbers.size();
      for (std::size_t i = 0; i < count; ++i) {
        pagesTaken = true;
        AddIndexKey(keys.data() + i * KeySize, recordNumbers[i]);
        progress.Update(slots + slots * static_cast<int64_t>(i + 1) / static_cast<int64_t>(count), 2 * slots);
      }
      progress.Finish();
    });
    if (!equalKeys) {
      // A fill only inserts, so it freed no page of its own.
      table.SetNextFreePageNumber(slot, keptChain);
      // Should a later step fail and take the index back, the chain goes unread again, as in
      // every table without a primary index.
      if (primary) ChainDeletedRecords();
      // A new permanent index reaches the file at once; a temporary one lives in its own file.
      if (definition.Temporary == 0) FlushBuffers(true, true, false, true, false);
      ReselectIndex(position, false);
    }
  } catch (...) {
    UndoAddIndex(slot, before, pagesTaken);
    try {
      InternalSetIndexPos(position);
    } catch (...) {
    }
    throw;
  }
  if (equalKeys) {
    UndoAddIndex(slot, before, false);
    InternalSetIndexPos(position);
    RaiseCursorError(QORVEX_KEYVIOL, {}, contextName);
  }
}

void TDataCursor::ReadIndexKeys(std::vector<uint8_t>& keys, std::vector<int32_t>& recordNumbers,
                                TProgressReport& progress) {
  TDataTable& table = OpenTable();
  const int32_t used = GetPhysicalRecordsUsed();
  // A buffer of the cursor's size holds every stored field the key may name.
  std::vector<uint8_t> buffer(std::max<std::size_t>(RecordBufferSize, table.GetRecordSize()), 0);
  TKey key{};
  for (int32_t number = 1; number <= used; ++number) {
    TRecord* record = nullptr;
    // The records are read in slot order, ahead in blocks, whatever the cursor's own order.
    if (!table.GetRecord(this, number, true, false, ForwardDirection, record))
      RaiseCursorError(QORVEX_LOCKTIMEOUT);
    const bool live = !record->GetIsDeleted();
    if (live) {
      std::memcpy(buffer.data(), record->GetRecordBufferPtr(),
                  std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(record->RecordBufferSize)));
    }
    PutRecord(record);
    if (live) {
      GetKeyValues(buffer.data(), key.data(), buffer.data());
      keys.insert(keys.end(), key.begin(), key.begin() + KeySize);
      recordNumbers.push_back(number);
    }
    progress.Update(number, 2 * static_cast<int64_t>(used));
  }
}

void TDataCursor::ChainDeletedRecords() {
  TDataTable& table = OpenTable();
  table.SetNextFreeRecordNumber(0);
  const int32_t used = GetPhysicalRecordsUsed();
  for (int32_t number = 1; number <= used; ++number) {
    TRecord* record = nullptr;
    if (!table.GetRecord(this, number, true, false, ForwardDirection, record))
      RaiseCursorError(QORVEX_LOCKTIMEOUT);
    if (record->GetIsDeleted()) table.SetNextFreeRecord(*record);
    PutRecord(record);
  }
}

void TDataCursor::UndoAddIndex(uint8_t slot, const TIndexHeader& before, bool pagesTaken) noexcept {
  try {
    TIndexFile& file = IndexFile();
    // A temporary index's pages lie in a file of their own, which the index file never sees.
    const bool fileTouched = pagesTaken && !file.GetIsTemporary(slot);
    // The fill takes new pages only, so what it took lies past the pages before it.
    if (fileTouched) {
      try {
        file.DiscardPagesFrom(slot, before.NextNewPage);
      } catch (...) {
        // A file that could not be cut keeps unused pages past its end; the header no longer
        // counts them.
      }
    }
    // Gives a temporary index's slot back to the index file, then the header returns byte for
    // byte; once pages may have been written, with a new stamp and to be written again.
    OpenTable().DeleteIndex(slot, true);
    const int32_t stamp = file.Header.LastUpdateStamp;
    file.Header = before;
    if (fileTouched) {
      file.Header.LastUpdateStamp = stamp;
      file.Header.HeaderModified = 1;
    }
  } catch (...) {
  }
}

void TDataCursor::ReselectIndex(uint8_t position, bool cancelRange) {
  ReadOperation(false, [&] {
    ReadLockTable();
    if (cancelRange) CancelRange();
    SelectIndexSlot(position);
    RefreshRangeAndFilters();
  });
  SetToBegin();
}

// ---------------------------------------------------------------------------------------------
// Deleting.

void TDataCursor::DeleteIndex(const std::string& name, bool removeSlot) {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  TDataTable& table = OpenTable();
  const int32_t count = table.GetIndexCount();
  int32_t slot = 0;
  for (; slot <= count; ++slot) {
    TIndexDefinition definition;
    table.GetIndexDefinition(slot, definition);
    if (SameText(Trim(definition.Name.Get()), Trim(name))) break;
  }
  if (slot > count) RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, name);
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_DELETEINDEX, [&] {
      PackPosition();
      Directory->Pack(name.data(), static_cast<int32_t>(name.size()));
      const uint8_t remove = removeSlot ? 1 : 0;
      Directory->Pack(&remove, 1);
    });
    UnpackDeletedIndexReply();
    return;
  }
  DeleteIndexByPos(static_cast<uint8_t>(slot), removeSlot);
  ReselectIndex(kestrova::PrimaryIndexSlot, true);
}

void TDataCursor::DeleteIndexByPos(uint8_t position, bool removeSlot) {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  TDataTable& table = OpenTable();
  // The system slots count too: a restructure frees the full-text index's tree.
  if (position > table.GetIndexCount() && position != DeletedIndexPosition && position != TextIndexPosition)
    RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, IntToStr(position));
  const uint8_t saved = IndexPosition;
  const int32_t root = table.GetRootPageNumber(position);
  if (root != 0) {
    // The pages belong to the slot; freeing them compares no key, so even a definition that
    // no longer fits the table can go. Errors name the index being deleted.
    const std::string savedName = IndexName;
    TIndexDefinition definition;
    table.GetIndexDefinition(position, definition);
    IndexPosition = position;
    IndexName = definition.Name.Get();
    try {
      DeleteNextIndexPage(root);
    } catch (...) {
      IndexPosition = saved;
      IndexName = savedName;
      throw;
    }
    IndexPosition = saved;
    IndexName = savedName;
    table.SetRootPageNumber(position, 0);
  }
  table.DeleteIndex(position, removeSlot);
  // The cursor keeps its index: one slot down when a slot before it went, the primary index (or
  // physical order) when its own went.
  uint8_t next = saved;
  const bool removed = removeSlot || position == kestrova::PrimaryIndexSlot;
  if (saved == position && removed) {
    next = kestrova::PrimaryIndexSlot;
  } else if (removeSlot && position != kestrova::PrimaryIndexSlot && saved > position &&
             saved <= kestrova::MaxSecondaryIndexSlot) {
    next = static_cast<uint8_t>(saved - 1);
  }
  // A cursor whose index neither moved nor went keeps its key information as it was.
  if (next != saved || saved == position) InternalSetIndexPos(next);
}

void TDataCursor::DeleteAllIndexes() {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_DELETEALLINDEXES, [&] { PackPosition(); });
    UnpackDeletedIndexReply();
    return;
  }
  for (int32_t position = GetIndexCount(); position >= kestrova::PrimaryIndexSlot; --position)
    DeleteIndexByPos(static_cast<uint8_t>(position), true);
  ReselectIndex(kestrova::PrimaryIndexSlot, true);
}

void TDataCursor::UnpackDeletedIndexReply() {
  uint8_t position = 0;
  if (Directory->Unpack(&position, 1) != 1) RaiseError(QORVEX_UNCOMPRESS);
  if (position > kestrova::MaxSecondaryIndexSlot && position != PhysicalOrderPosition)
    RaiseError(QORVEX_UNCOMPRESS);
  IndexPosition = position;
  UnpackCursorInfo();
  if (position != PhysicalOrderPosition) InternalUpdateKeyInformation();
}

void TDataCursor::DeleteNextIndexPage(int32_t pageNumber) {
  const int32_t root = IndexFile().GetRootPageNumber(IndexPosition);
  std::vector<int32_t> pages;
  std::unordered_set<int32_t> seen;
  CollectTreePages(pageNumber, pageNumber == root ? 1 : 2, pages, seen);
  for (int32_t number : pages) {
    TPageHolder holder(*this);
    if (!GetPage(number, false, holder.Page)) RaiseCursorIndexError(QORVEX_LOCKTIMEOUT, false);
    SetNextFreePage(*holder.Page);
  }
}

void TDataCursor::CollectTreePages(int32_t pageNumber, int32_t level, std::vector<int32_t>& pages,
                                   std::unordered_set<int32_t>& seen) {
  // A branch naming an ancestor, or a page twice, would free a page twice or never end.
  if (level > MaxIndexLevels || pageNumber < 1 ||
      pageNumber >= IndexFile().GetNextEndingPageNumber(IndexPosition) || !seen.insert(pageNumber).second) {
    RaiseCursorIndexError(QORVEX_INDEXCORRUPT, true);
  }
  std::vector<int32_t> children;
  {
    TPageHolder holder(*this);
    if (!GetPage(pageNumber, false, holder.Page)) RaiseCursorIndexError(QORVEX_LOCKTIMEOUT, false);
    const TPage& page = *holder.Page;
    if (!kestrova::IsTreePageAt(page, level)) RaiseCursorIndexError(QORVEX_INDEXCORRUPT, true);
    if (!page.GetIsLeaf()) {
      for (int32_t entry = 1; entry <= page.KeyCount; ++entry)
        children.push_back(page.GetRecordNumber(entry));
    }
  }
  for (int32_t child : children) CollectTreePages(child, level + 1, pages, seen);
  pages.push_back(pageNumber);
}

// ---------------------------------------------------------------------------------------------
// The index file made anew at the opening.

void TDataCursor::RebuildMissingIndex() {
  TDataTable& table = OpenTable();
  // The cursor has no position yet to bring up to date: the table's own lock serves.
  const bool locks = !Exclusive && !ReadOnlyAttribute;
  if (locks) table.WriteLockTable();
  TPositionRestore restore(*this);
  try {
    table.SetNoPrimaryIndex(true);
    InternalSetIndexPos(DeletedIndexPosition);
    const int32_t used = GetPhysicalRecordsUsed();
    TKey key{};
    for (int32_t number = 1; number <= used; ++number) {
      TRecord* record = nullptr;
      if (!table.GetRecord(this, number, true, false, ForwardDirection, record))
        RaiseCursorError(QORVEX_LOCKTIMEOUT);
      GetDeletedKeyValues(record->GetRecordBufferPtr(), key.data(), record->GetRecordBufferPtr());
      const bool live = !record->GetIsDeleted();
      PutRecord(record);
      if (live) table.IncActualRecordCount();
      AddIndexKey(key.data(), number);
    }
    FlushBuffers(true, true, false, true, false);
  } catch (...) {
    // Half an index of slots is worse than none: the file is emptied and goes at the table's
    // close, so that the next open makes it again.
    try {
      table.EmptyIndex();
      table.SetNoPrimaryIndex(true);
      table.DiscardIndexFile = true;
    } catch (...) {
    }
    if (locks) {
      try {
        table.WriteUnlockTable();
      } catch (...) {
      }
    }
    throw;
  }
  // Once rebuilt, the table's later cursors find the index whole.
  table.IndexMissing = false;
  table.DiscardIndexFile = false;
  if (locks) table.WriteUnlockTable();
}

// ---------------------------------------------------------------------------------------------
// Definitions, emptying and the index backup.

void TDataCursor::EmptyIndex() {
  CheckNotInTransaction();
  OpenTable().EmptyIndex();
}

void TDataCursor::SetIndexDefinition(uint8_t position, const TIndexDefinition& definition) {
  OpenTable().SetIndexDefinition(position, definition);
  if (position == IndexPosition) InternalUpdateKeyInformation();
}

void TDataCursor::UpdateIndexDefinition(uint8_t position, const TIndexDefinition& definition) {
  OpenTable().UpdateIndexDefinition(position, definition);
  if (position == IndexPosition) InternalUpdateKeyInformation();
}

bool TDataCursor::IndexExists(const std::string& name) {
  return OpenTable().IndexExists(name);
}

void TDataCursor::InternalBackupIndex() {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNotInTransaction();
  OpenTable().InternalBackupIndex();
}

void TDataCursor::InternalRestoreIndex(bool skipRestore, bool deleteBackup) {
  CheckExclusive();
  CheckNotInTransaction();
  OpenTable().InternalRestoreIndex(skipRestore, deleteBackup);
}
