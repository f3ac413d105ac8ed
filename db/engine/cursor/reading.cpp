// TDataCursor: reading the current, next and prior records and a copy of the current one into
// a caller's buffer. Beginning, end and no current record are statuses, never errors.
#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/records_bitmap.h"

namespace {

// A status for the caller: a buffer given with it is zeroed.
TCursorStatus Refused(TCursorStatus status, uint8_t* buffer, int32_t size) {
  if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<std::size_t>(size));
  return status;
}

}  // namespace

TCursorStatus TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lockForEdit) {
  if (GetIsRemote()) return RemoteReadRecord(REQUEST_GETCURRECORD, buffer, lockForEdit);
  // A closed cursor has no record: it says so as every read does.
  OpenTable();
  return ReadOperation(true, [&]() -> TCursorStatus {
    // The position first: a cursor without a current record has nothing to lock.
    if (Bof && Eof) return Refused(QORVEX_NOCURRREC, buffer, RecordBufferSize);
    if (Bof) return Refused(QORVEX_BOF, buffer, RecordBufferSize);
    if (Eof) return Refused(QORVEX_EOF, buffer, RecordBufferSize);
    if (lockForEdit && buffer != nullptr) {
      const TDataSession* session = DirectorySession();
      if (session == nullptr || session->LockProtocol == TDataSession::PessimisticLocking) {
        UserWriteLockRecord(0);
        RefreshCurrentRecord(ForwardDirection);
        if (!Exclusive && !MatchesCurrentRecord(buffer)) {
          UserWriteUnlockRecord(0, false);
          RaiseCursorError(QORVEX_KEYORRECDELETED);
        }
      } else {
        RefreshCurrentRecord(ForwardDirection);
        if (!MatchesCurrentRecord(buffer)) RaiseCursorError(QORVEX_KEYORRECDELETED);
      }
    }
    RefreshCurrentRecord(ForwardDirection);
    if (buffer != nullptr) std::memcpy(buffer, CurrentRecord->GetRecordBufferPtr(), RecordBufferSize);
    return 0;
  });
}

void TDataCursor::CacheFilterRecords(int32_t limit) {
  if (GetIsRemote() || Table == nullptr || !IsOpen) return;
  ReadOperation(true, [&] {
    if (!FilterBitmapInStep() || FilterBitmap->HasDecision()) return;
    const int32_t count = FilterBitmap->GetTotalBitsSet();
    if (count < 2 || count > limit) return;
    OpenTable().DataFile->CacheRecords(this, kestrova::SetRecordNumbers(*FilterBitmap));
  });
}

TCursorStatus TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (GetIsRemote()) return RemoteReadAhead(REQUEST_GETNEXTRECORD, buffer);
  return ReadOperation(true, [&]() -> TCursorStatus {
    if (Bof) {
      GotoFirstIndexPosition();
    } else {
      SkipIndexKeys(1);
    }
    if (Eof) return Refused(QORVEX_EOF, buffer, RecordBufferSize);
    RefreshCurrentRecord(ForwardDirection);
    if (buffer != nullptr) std::memcpy(buffer, CurrentRecord->GetRecordBufferPtr(), RecordBufferSize);
    return 0;
  });
}

TCursorStatus TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (GetIsRemote()) return RemoteReadAhead(REQUEST_GETPRIORRECORD, buffer);
  return ReadOperation(true, [&]() -> TCursorStatus {
    if (Eof) {
      GotoLastIndexPosition();
    } else {
      SkipIndexKeys(-1);
    }
    if (Bof) return Refused(QORVEX_BOF, buffer, RecordBufferSize);
    RefreshCurrentRecord(BackwardDirection);
    if (buffer != nullptr) std::memcpy(buffer, CurrentRecord->GetRecordBufferPtr(), RecordBufferSize);
    return 0;
  });
}

TCursorStatus TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  if (GetIsRemote()) {
    const TCursorStatus status = RemoteReadRecord(REQUEST_CLONECURRECORD, buffer, false);
    // A server that sends BLOB contents sends those of the copy's BLOBs after the record.
    if (status == 0 && buffer != nullptr && !ServerKeepsBlobs()) OpenClonedBlobs(buffer);
    return status;
  }
  // A closed cursor has no record: it says so as every read does.
  OpenTable();
  return ReadOperation(true, [&]() -> TCursorStatus {
    if (Bof && Eof) return Refused(QORVEX_NOCURRREC, buffer, RecordBufferSize);
    RefreshCurrentRecord(ForwardDirection);
    if (buffer == nullptr) return 0;
    std::memset(buffer, 0, RecordBufferSize);
    const uint8_t* source = CurrentRecord->GetRecordBufferPtr();
    for (const TFieldDefinition& field : FieldDefinitions) {
      // The copy starts a new record: it gets its own record ID, unless the caller keeps IDs.
      if (kestrova::IsAutoIncField(field)) continue;
      const int32_t offset = field.Offset;
      const int32_t length = field.PhysicalSize + 1;
      if (offset < kestrova::FirstFieldOffset || offset + length > RecordBufferSize) continue;
      if (field.DataType == dtBlob) {
        // A BLOB is copied as a new BLOB of the copy, never as a second reference to the chain.
        if (source[offset] != 0) {
          CopyBlobValue(static_cast<int32_t>(&field - FieldDefinitions.data()) + 1, CurrentRecord->GetRecordBufferPtr(),
                        buffer);
        }
        continue;
      }
      std::memcpy(buffer + offset, source + offset, static_cast<std::size_t>(length));
    }
    if (SuppressAutoIncValues) PutRecordID(buffer, GetRecordID(source));
    return 0;
  });
}
