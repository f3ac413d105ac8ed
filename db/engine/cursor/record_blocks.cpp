// TDataCursor: reading and writing records in blocks, with a result per record. The reads fill
// arrays of record buffers and bookmarks; the writes mark each record's result in its own buffer
// instead of raising, so one refused record never stops the others.
#include <array>
#include <cstring>
#include <exception>
#include <span>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"

namespace {

// Results stored in byte 0 of a record buffer, the code in bytes 1 to 4.
constexpr uint8_t RecordDone = 0;
// An entry with this status has been zeroed by StoreResult when no record answered its bookmark,
// so the status and code are then all it holds.
constexpr uint8_t RecordNotFound = 1;
// With this status the bytes after the code keep what the buffer held before the failure.
constexpr uint8_t RecordFailed = 2;

// The first five bytes of the record carry the result, so RecordBufferSize must be at least 5 and
// the data that stood there is lost.
void StoreResult(uint8_t* record, int32_t recordSize, uint8_t status, int32_t code) {
  // The clearing comes first, because it would otherwise wipe the status and code written below.
  if (status == RecordNotFound) std::memset(record, 0, static_cast<std::size_t>(recordSize));
  record[0] = status;
  // The code is copied bytewise because record + 1 need not be aligned for an int32_t.
  std::memcpy(record + 1, &code, sizeof(code));
}

// The engine code of the error being handled; 11047 for any other failure.
int32_t CurrentErrorCode() {
  // The bare throw raises the exception being handled once more, so that its type can be told here
  // in one place. Call it only from inside a catch block: with no exception in flight, the throw
  // ends the program through std::terminate.
  try {
    throw;
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode;
  } catch (...) {
    return QORVEX_OSUNKNOWN;
  }
}

// Entry n (from 1) of a record block and of a bookmark block.
uint8_t* RecordBlockEntry(const TDataCursor& cursor, uint8_t* records, int32_t entry) {
  // The cast widens entry - 1 before the multiplication, so on a 64-bit platform a large block
  // does not overflow 32 bits. With a RecordBufferSize of 100, entry 1 lies at offset 0 and entry
  // 3 at offset 200.
  return records + static_cast<std::ptrdiff_t>(entry - 1) * cursor.RecordBufferSize;
}

uint8_t* BookmarkBlockEntry(const TDataCursor& cursor, uint8_t* bookmarks, int32_t entry) {
  return bookmarks + static_cast<std::ptrdiff_t>(entry - 1) * cursor.GetBookmarkSize();
}

// Entry n (from 1) of a bookmark block whose size was checked, as a bookmark of its own.
template <typename TByte>
std::span<TByte> BookmarkInBlock(const TDataCursor& cursor, std::span<TByte> bookmarks, int32_t entry) {
  const auto size = static_cast<std::size_t>(cursor.GetBookmarkSize());
  // subspan does not check its range, so CheckBookmarkSize must have accepted the whole block for
  // this number of entries first. With bookmarks of 20 bytes, entry 3 covers bytes 40 to 59.
  return bookmarks.subspan(static_cast<std::size_t>(entry - 1) * size, size);
}

// Both blocks get the same entry number, which is how a caller pairs a record with its bookmark.
// CurrentRecord must already have been refreshed for the present position, or the two would
// describe different records.
void CopyCurrentToBlock(TDataCursor& cursor, uint8_t* records, uint8_t* bookmarks, int32_t entry) {
  std::memcpy(RecordBlockEntry(cursor, records, entry), cursor.CurrentRecord->GetRecordBufferPtr(),
              cursor.RecordBufferSize);
  cursor.GetBookmark(BookmarkBlockEntry(cursor, bookmarks, entry));
}

// Only the entry at which the records ran out is cleared; entries further along keep whatever the
// caller had in them, so the returned count has to be respected.
void ClearBlockEntry(const TDataCursor& cursor, uint8_t* records, uint8_t* bookmarks, int32_t entry) {
  std::memset(RecordBlockEntry(cursor, records, entry), 0, cursor.RecordBufferSize);
  std::memset(BookmarkBlockEntry(cursor, bookmarks, entry), 0, static_cast<std::size_t>(cursor.GetBookmarkSize()));
}

// Fills entries start to count going forward; count becomes the last entry filled.
TCursorStatus PopulateRecordBlockForward(TDataCursor& cursor, int32_t start, int32_t& count, uint8_t* records,
                                         uint8_t* bookmarks) {
  // Nothing is asked for, so the cursor does not move. With start 1, a count of 0 or below comes
  // back as 0.
  if (count < start) {
    count = start - 1;
    return 0;
  }
  for (int32_t entry = start; entry <= count; ++entry) {
    // Each pass moves first and copies afterwards, so the first entry is the record after the
    // current one. A cursor at Bof has no current key to step from and goes to the first key
    // instead; one already at Eof stays there and ends the loop below.
    if (cursor.Bof) {
      cursor.GotoFirstIndexPosition();
    } else if (!cursor.Eof) {
      cursor.SkipIndexKeys(1);
    }
    // Asked for 10 entries with only 3 records left, the fourth pass clears entry 4, sets count to
    // 3 and returns QORVEX_EOF. The three filled entries are valid in spite of the status.
    if (cursor.Eof) {
      ClearBlockEntry(cursor, records, bookmarks, entry);
      count = entry - 1;
      return QORVEX_EOF;
    }
    cursor.RefreshCurrentRecord(TDataCursor::ForwardDirection);
    CopyCurrentToBlock(cursor, records, bookmarks, entry);
  }
  return 0;
}

// Fills entries count down to 1 going backward; count becomes the number filled, and with
// moveToStart the filled entries move to the start of both blocks.
TCursorStatus PopulateRecordBlockBackward(TDataCursor& cursor, bool moveToStart, int32_t& count, uint8_t* records,
                                          uint8_t* bookmarks) {
  // The wanted number is kept apart because count is overwritten with the filled number before the
  // move below needs both.
  const int32_t wanted = count;
  int32_t filled = 0;
  TCursorStatus status = 0;
  // Filling from the highest entry down keeps the records in index order within the block,
  // although they are read in reverse.
  for (int32_t entry = wanted; entry >= 1; --entry) {
    if (cursor.Eof) {
      cursor.GotoLastIndexPosition();
    } else if (!cursor.Bof) {
      cursor.SkipIndexKeys(-1);
    }
    // Running out of records is not an error: the status says QORVEX_BOF, and count tells how many
    // entries at the end of the block were filled before it.
    if (cursor.Bof) {
      ClearBlockEntry(cursor, records, bookmarks, entry);
      status = QORVEX_BOF;
      break;
    }
    cursor.RefreshCurrentRecord(TDataCursor::BackwardDirection);
    CopyCurrentToBlock(cursor, records, bookmarks, entry);
    ++filled;
  }
  count = filled;
  // With 10 wanted and 3 filled, the records stand in entries 8 to 10; first is 10 - 3 + 1 = 8,
  // and they move to entries 1 to 3. A full block already starts at entry 1, and an empty one has
  // nothing to move.
  if (moveToStart && filled < wanted && filled > 0) {
    const int32_t first = wanted - filled + 1;
    // The ranges can overlap, which memcpy does not allow: 7 filled of 10 move from entries 4 to
    // 10 onto entries 1 to 7.
    std::memmove(records, RecordBlockEntry(cursor, records, first),
                 static_cast<std::size_t>(filled) * cursor.RecordBufferSize);
    std::memmove(bookmarks, BookmarkBlockEntry(cursor, bookmarks, first),
                 static_cast<std::size_t>(filled) * static_cast<std::size_t>(cursor.GetBookmarkSize()));
  }
  return status;
}


// Fills the record from a field data block: per field an indicator byte and the value, for a
// BLOB an indicator, a length and a pointer to the bytes; a BLOB's bytes are stored whatever
// the indicator.
void PutFieldData(TDataCursor& cursor, const uint8_t* fieldData, uint8_t* record) {
  // The block carries neither field numbers nor a total length. Its layout must follow the field
  // definitions exactly, in logical order, or every field after a mismatch is read from the wrong
  // place.
  const uint8_t* entry = fieldData;
  for (int32_t position = 1; position <= cursor.LogicalFieldCount; ++position) {
    const TFieldDefinition& field = cursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
    const bool given = entry[0] != 0;
    if (field.DataType != dtBlob) {
      // A zero indicator passes a null pointer in place of the value, whatever bytes follow it in
      // the block.
      cursor.PutField(position, record, given ? entry + 1 : nullptr, false, false);
      // The value's bytes are present even when the indicator is 0, so the step is the same in
      // both cases: 5 bytes for a PhysicalSize of 4.
      entry += 1 + field.PhysicalSize;
      continue;
    }
    int32_t length;
    const uint8_t* bytes;
    // Length and pointer are copied out because neither need be aligned in the packed block. The
    // pointer is a native address, so such a block has meaning only inside the process that built
    // it.
    std::memcpy(&length, entry + 1, sizeof(length));
    std::memcpy(&bytes, entry + 1 + sizeof(length), sizeof(bytes));
    entry += TDataCursor::BlobFieldDataSize;
    // The caller's length is checked before its bytes are read.
    if (length < 0 || (length > 0 && bytes == nullptr)) cursor.CheckBlobStatus(QORVEX_INVALIDBLOBLEN, field.Name.Get());
    int32_t size = 0;
    cursor.CheckBlobStatus(cursor.OpenBlob(position, record, 2, false, true, size), field.Name.Get());
    // The old content is cut to nothing before the new is written; otherwise a shorter new value
    // would keep the tail of the old one. It also makes a length of 0 leave an empty BLOB, since
    // nothing is put then.
    cursor.CheckBlobStatus(cursor.TruncateBlob(position, record, 0, false), field.Name.Get());
    if (length > 0) cursor.CheckBlobStatus(cursor.PutBlob(position, record, 0, bytes, length, false), field.Name.Get());
  }
}


// Fills the record from the field data block and posts it; the result goes into the record, and
// a failure cancels the edit and releases the record's BLOBs.
template <typename TPost>
void PostFieldData(TDataCursor& cursor, const uint8_t* fieldData, uint8_t* record, uint8_t* bookmark,
                   int32_t& count, TPost post) {
  // One try covers filling and posting, so a bad field value and a refused post end up the same
  // way in the record. Errors do not reach the caller from here; it has to look at byte 0.
  try {
    PutFieldData(cursor, fieldData, record);
    post();
    // The result overwrites the first byte of the record, so it has to wait until post has
    // finished with the buffer.
    record[0] = RecordDone;
    // The bookmark is taken after the post, so that it describes the position the posted record
    // has left the cursor at.
    cursor.GetBookmark(bookmark);
    count = 1;
    cursor.CancelAllBlobs(record);
  } catch (...) {
    const int32_t code = CurrentErrorCode();
    try {
      cursor.CancelRecord();
      cursor.CancelAllBlobs(record);
    } catch (...) {
      // The record's own failure is the result to report.
    }
    // The result is stored after the cleanup, because CancelAllBlobs still works on the same
    // record buffer.
    StoreResult(record, cursor.RecordBufferSize, RecordFailed, code);
  }
}

}  // namespace

// This block has no bookmarks, hence the null pointer in the remote call and a loop of its own
// here. Unlike PopulateRecordBlockForward it does not clear the entry at which Eof is met. The
// remote request sends the client's position ahead of the count.
TCursorStatus TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* records) {
  if (GetIsRemote()) {
    return RemoteReadBlock(REQUEST_READRECORDBLOCK, [&] { PackPosition(); Directory->Pack(&count, sizeof(count)); }, count, records, nullptr);
  }
  return ReadOperation(true, [&]() -> TCursorStatus {
    for (int32_t entry = 1; entry <= count; ++entry) {
      if (Bof) {
        GotoFirstIndexPosition();
      } else if (!Eof) {
        SkipIndexKeys(1);
      }
      if (Eof) {
        count = entry - 1;
        return QORVEX_EOF;
      }
      RefreshCurrentRecord(ForwardDirection);
      std::memcpy(RecordBlockEntry(*this, records, entry), CurrentRecord->GetRecordBufferPtr(), RecordBufferSize);
    }
    return 0;
  });
}

TCursorStatus TDataCursor::ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (GetIsRemote()) return RemoteReadBlock(REQUEST_READFIRSTRECORDBLOCK, [&] { Directory->Pack(&count, sizeof(count)); }, count, records, bookmarks);
  return ReadOperation(true, [&] {
    // The fill steps before it copies. Going to the first key and one back puts the cursor ahead
    // of the first record, so that the step lands on it; without the step back the block would
    // begin with the second record.
    GotoFirstIndexPosition();
    SkipIndexKeys(-1);
    return PopulateRecordBlockForward(*this, 1, count, records, bookmarks);
  });
}

TCursorStatus TDataCursor::ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (GetIsRemote()) return RemoteReadBlock(REQUEST_READNEXTRECORDBLOCK, [&] { Directory->Pack(&count, sizeof(count)); }, count, records, bookmarks);
  // The fill leaves the local cursor on the last record it copied, so a following call goes on
  // with the record after it.
  return ReadOperation(true, [&] { return PopulateRecordBlockForward(*this, 1, count, records, bookmarks); });
}

TCursorStatus TDataCursor::ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (GetIsRemote()) return RemoteReadBlock(REQUEST_READPRIORRECORDBLOCK, [&] { Directory->Pack(&count, sizeof(count)); }, count, records, bookmarks);
  // The filled entries are left at the end of the blocks: if 3 of 10 are found, they are entries 8
  // to 10 and not 1 to 3.
  return ReadOperation(true, [&] { return PopulateRecordBlockBackward(*this, false, count, records, bookmarks); });
}

TCursorStatus TDataCursor::ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (GetIsRemote()) return RemoteReadBlock(REQUEST_READLASTRECORDBLOCK, [&] { Directory->Pack(&count, sizeof(count)); }, count, records, bookmarks);
  return ReadOperation(true, [&] {
    // This mirrors the first block: one step past the last key, so that the backward fill begins
    // with the last record. A short result is moved, so a table of 3 records asked for 10 gives
    // entries 1 to 3.
    GotoLastIndexPosition();
    SkipIndexKeys(1);
    return PopulateRecordBlockBackward(*this, true, count, records, bookmarks);
  });
}

TCursorStatus TDataCursor::ReadAbsoluteRecordBlock(int32_t number, int32_t& count, uint8_t* records,
                                                   uint8_t* bookmarks) {
  if (GetIsRemote()) {
    return RemoteReadBlock(
        REQUEST_READABSOLUTERECORDBLOCK,
        [&] {
          Directory->Pack(&number, sizeof(number));
          Directory->Pack(&count, sizeof(count));
        },
        count, records, bookmarks);
  }
  return ReadOperation(true, [&] {
    const int32_t total = GetRecordCount();
    // The walk starts from the nearer end, which limits the keys to skip to about half of them.
    // With a total of 100, number 80 skips -20 keys from the last, and number 30 skips 29 from the
    // first.
    if (number > total / 2) {
      GotoLastIndexPosition();
      SkipIndexKeys(number - total);
    } else {
      GotoFirstIndexPosition();
      SkipIndexKeys(number - 1);
    }
    return PopulateRecordBlockForward(*this, 1, count, records, bookmarks);
  });
}

TCursorStatus TDataCursor::ReadBookmarkRecordBlock(int32_t offset, std::span<const uint8_t> bookmark,
                                                   bool restorePosition, int32_t& count, uint8_t* records,
                                                   uint8_t* bookmarks) {
  // The check stands ahead of the remote branch because the request packs GetBookmarkSize() bytes
  // from the span, whatever its own size.
  CheckBookmarkSize(bookmark.size());
  if (GetIsRemote()) {
    return RemoteReadBlock(
        REQUEST_READBOOKMARKRECORDBLOCK,
        [&] {
          Directory->Pack(&offset, sizeof(offset));
          Directory->Pack(bookmark.data(), GetBookmarkSize());
          const uint8_t restore = restorePosition ? 1 : 0;
          Directory->Pack(&restore, 1);
          Directory->Pack(&count, sizeof(count));
        },
        count, records, bookmarks);
  }
  return ReadOperation(true, [&]() -> TCursorStatus {
    TCursorStatus status;
    try {
      if (!SetToBookmark(bookmark, false, true)) {
        // A bookmark that leads to no record is reported as an empty block at the end; neither
        // block is written.
        count = 0;
        status = QORVEX_EOF;
      } else {
        // The fill adds one step of its own, so one is taken off here. Offset 0 skips -1 and the
        // block begins with the bookmarked record itself; offset 1 skips nothing and it begins
        // with the next one.
        SkipIndexKeys(offset - 1);
        // With Eof cleared, the fill makes its own move and judges the end by that, instead of
        // stopping at once on a flag left from before.
        Eof = false;
        status = PopulateRecordBlockForward(*this, 1, count, records, bookmarks);
      }
    } catch (...) {
      // The cursor returns to the bookmark passed in, not to where it stood before the call. This
      // is done on failure as well, before the error goes on to the caller.
      if (restorePosition) SetToBookmark(bookmark, true, true);
      throw;
    }
    if (restorePosition) SetToBookmark(bookmark, true, true);
    return status;
  });
}

void TDataCursor::RefreshRecordBlock(int32_t count, uint8_t* records, std::span<uint8_t> bookmarks) {
  CheckBookmarkSize(bookmarks.size(), count);
  if (GetIsRemote()) {
    RemoteRefreshBlock(count, records, bookmarks.data());
    return;
  }
  const TDataSession* session = DirectorySession();
  // The refresh comes before the loop, once for the whole block, and is left out only for a
  // session with StrictChangeDetection.
  if (session == nullptr || !session->StrictChangeDetection) Refresh();
  ReadOperation(true, [&] {
    for (int32_t entry = 1; entry <= count; ++entry) {
      uint8_t* record = RecordBlockEntry(*this, records, entry);
      const std::span<uint8_t> bookmark = BookmarkInBlock(*this, bookmarks, entry);
      try {
        if (!SetToBookmark(bookmark, false, true)) {
          StoreResult(record, RecordBufferSize, RecordNotFound, QORVEX_KEYORRECDELETED);
          continue;
        }
        RefreshCurrentRecord(ForwardDirection);
        std::memcpy(record, CurrentRecord->GetRecordBufferPtr(), RecordBufferSize);
        // The copy brings the record's own first byte along, so the status can only be set after
        // it.
        record[0] = RecordDone;
        // The bookmark is written back over the one used for the search, so the caller's block
        // follows the record as it was just read.
        GetBookmark(bookmark.data());
      } catch (...) {
        StoreResult(record, RecordBufferSize, RecordFailed, CurrentErrorCode());
      }
    }
  });
}

void TDataCursor::AddRecordBlock(int32_t& count, const uint8_t* fieldData, uint8_t* record,
                                 std::span<uint8_t> bookmark) {
  // Count is reset before the size check, so that a check that raises still leaves 0. That check
  // stands outside the per-record handling: a wrong bookmark size is an error of the call, not of
  // the record.
  count = 0;
  CheckBookmarkSize(bookmark.size());
  if (GetIsRemote()) {
    count = RemotePostBlock(REQUEST_ADDRECORDBLOCK, fieldData, record, bookmark.data());
    return;
  }
  // The append is passed as a function so that it runs inside the try of PostFieldData, after the
  // fields have been filled in.
  PostFieldData(*this, fieldData, record, bookmark.data(), count, [&] { AppendRecord(record, true); });
}

void TDataCursor::UpdateRecordBlock(int32_t& count, const uint8_t* fieldData, uint8_t* record,
                                    std::span<uint8_t> bookmark) {
  count = 0;
  CheckBookmarkSize(bookmark.size());
  if (GetIsRemote()) {
    count = RemotePostBlock(REQUEST_UPDATERECORDBLOCK, fieldData, record, bookmark.data());
    return;
  }
  // Finding and loading have a try of their own, because a failure here comes before any field is
  // changed and needs no cancelling. The loaded record is the base that the field data is then
  // written over.
  try {
    if (!SetToBookmark(bookmark, false, true)) {
      StoreResult(record, RecordBufferSize, RecordNotFound, QORVEX_KEYORRECDELETED);
      return;
    }
    GetCurrentRecord(record, true);
  } catch (...) {
    StoreResult(record, RecordBufferSize, RecordFailed, CurrentErrorCode());
    return;
  }
  PostFieldData(*this, fieldData, record, bookmark.data(), count, [&] { ModifyRecord(record, true, true); });
}

void TDataCursor::DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records,
                                    std::span<const uint8_t> bookmarks) {
  CheckBookmarkSize(bookmarks.size(), count);
  if (GetIsRemote()) {
    RemoteDeleteBlock(count, deleted, records, bookmarks.data());
    return;
  }
  // The entries are handled one by one without a common rollback, so deletions already made stand
  // when a later entry fails.
  deleted = 0;
  for (int32_t entry = 1; entry <= count; ++entry) {
    uint8_t* record = RecordBlockEntry(*this, records, entry);
    const std::span<const uint8_t> bookmark = BookmarkInBlock(*this, bookmarks, entry);
    try {
      if (!SetToBookmark(bookmark, false, true)) {
        StoreResult(record, RecordBufferSize, RecordNotFound, QORVEX_KEYORRECDELETED);
        continue;
      }
      DeleteRecord(record, true);
      SkipIndexKeys(-1);
      record[0] = RecordNotFound;
      // Only records removed by this call are counted; an entry whose bookmark found nothing is
      // not.
      ++deleted;
    } catch (...) {
      StoreResult(record, RecordBufferSize, RecordFailed, CurrentErrorCode());
    }
  }
}
