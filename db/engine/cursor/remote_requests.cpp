// TDataCursor: the remote branches of the cursor's operations. Each packs its request through
// the channel (cursor/remote_channel.cpp), raises the server's error and applies the reply; the
// server does the work on a cursor of its own.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/engine/remote_protocol.h"
#include "db/support/errors.h"
#include "db/support/language_char_maps_list.h"

namespace {

constexpr int64_t StaticInfoAtFirstUseVersion = 30500;
constexpr int64_t StaticInfoForResultSetsVersion = 30600;
constexpr int64_t CancelRecordVersion = 30900;
constexpr int64_t BlobsWithRecordsVersion = 31100;

int64_t ServerVersion(const TDataSession& session) {
  return session.RemoteEngineVersion.Scaled();
}

void PackByte(TDataSession& session, bool value) {
  const uint8_t byte = value ? 1 : 0;
  session.Pack(&byte, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening and freeing.

void TDataCursor::SendFreeRequest(uint16_t code) {
  // Over a connection that is gone the server has let go already; reconnecting for it would
  // cost a connection attempt per cursor.
  if (!RemoteSession().Connected) return;
  try {
    SendCursorRequest(code, [] {});
  } catch (...) {
    // Freeing goes on on the client whatever the server answered.
  }
}

void TDataCursor::RemoteOpen(bool alreadyOpenOnServer) {
  TDataSession& session = RemoteSession();
  TDataTable& table = OpenTable();
  if (!alreadyOpenOnServer) {
    SendCursorRequest(REQUEST_OPENCURSOR, [&] {
      session.Pack(TableName.data(), static_cast<int32_t>(TableName.size()));
      for (const bool flag : {Exclusive, ReadOnly, InMemory}) PackByte(session, flag);
    });
  }
  const int64_t version = ServerVersion(session);
  const bool firstUse = table.UseCount == 1;
  bool staticInfo = true;
  if (version >= StaticInfoForResultSetsVersion) {
    staticInfo = firstUse || IsResultSet != IsSourceTable;
  } else if (version >= StaticInfoAtFirstUseVersion) {
    staticInfo = firstUse;
  }
  if (staticInfo) table.UnpackStaticTableInfo();
  ReadOnly = ReadOnly || table.ReadOnly || table.ReadOnlyAttribute;
  ReadOnlyAttribute = table.ReadOnlyAttribute;
  LanguageID = table.GetLanguageID();
  SortID = table.GetSortID();
  GetLanguageCharMap(LanguageID, SortID, CollationMap);
  LogicalFieldCount = static_cast<uint16_t>(table.GetFieldCount());
  RecordBufferSize = static_cast<uint16_t>(table.GetRecordSize());
  GetPhysicalFields();
  if (!CurrentRecord) CurrentRecord = table.GetNewRecordInstance();
  FiltersActive = false;
  RangeActive = false;
  // The bookmark in the cursor information has the width of the server cursor's index: a new
  // server cursor stands on the index a local open would take, a clone on its original's.
  if (!alreadyOpenOnServer) IndexPosition = IsSourceTable ? PhysicalOrderPosition : kestrova::PrimaryIndexSlot;
  InternalSetIndexPos(IndexPosition);
  const int32_t bookmarkSize = GetBookmarkSize();
  UnpackCursorInfo();
  uint8_t position = 0;
  UnpackExact(&position, 1);
  if (position != PhysicalOrderPosition && position > table.GetIndexCount() &&
      position != kestrova::DeletedIndexSlot)
    RaiseError(QORVEX_UNCOMPRESS);
  InternalSetIndexPos(position);
  if (GetBookmarkSize() != bookmarkSize) RaiseError(QORVEX_UNCOMPRESS);
  if (GetIsPhysicalNavigation()) FiltersActive = true;
}

void TDataCursor::RemoteSetIndexName(const std::string& name) {
  TDataSession& session = RemoteSession();
  SendCursorRequest(REQUEST_SETINDEXNAME, [&] {
    PackPosition();
    session.Pack(name.data(), static_cast<int32_t>(name.size()));
  });
  uint8_t position = 0;
  UnpackExact(&position, 1);
  if (position != PhysicalOrderPosition && position > OpenTable().GetIndexCount()) RaiseError(QORVEX_UNCOMPRESS);
  RangeActive = false;
  InternalSetIndexPos(position);
  UnpackCursorInfo();
}

// ---------------------------------------------------------------------------------------------
// Reading.

TCursorStatus TDataCursor::RemoteReadRecord(uint16_t code, uint8_t* buffer, bool lockForEdit) {
  TDataSession& session = RemoteSession();
  SendCursorRequest(code, [&] {
    PackPosition();
    if (code != REQUEST_GETCURRECORD) return;
    std::vector<uint8_t> empty;
    if (buffer == nullptr) empty.assign(RecordBufferSize, 0);
    session.Pack(buffer != nullptr ? buffer : empty.data(), RecordBufferSize);
    PackByte(session, lockForEdit);
  });
  const TCursorStatus status = UnpackStatus(false);
  UnpackCursorInfo();
  if (buffer != nullptr || session.RemainingReplySize() > 0) UnpackRecordInto(buffer, false);
  if (status != 0) {
    if (buffer != nullptr) std::memset(buffer, 0, RecordBufferSize);
    return status;
  }
  // A copy is a new record, not the one the cursor stands on.
  if (buffer != nullptr && code != REQUEST_CLONECURRECORD)
    std::memcpy(CurrentRecord->GetRecordBufferPtr(), buffer, RecordBufferSize);
  // The server holds the edit lock; the client notes it for its own checks.
  if (lockForEdit && session.LockProtocol == TDataSession::PessimisticLocking)
    UserWriteLockRecord(PhysicalRecordNumber);
  return 0;
}

TCursorStatus TDataCursor::RemoteReadAhead(uint16_t code, uint8_t* buffer) {
  if (ReadMoreRecords(code)) {
    TDataSession& session = RemoteSession();
    ForgetReadAhead();
    session.CheckForConnection();
    session.SetRequestCode(code);
    session.BeginPack();
    session.Pack(&CursorHandle, sizeof(CursorHandle));
    PackPosition();
    session.Pack(&ReadAheadCount, sizeof(ReadAheadCount));
    session.EndPack();
    SendReceive();
    SaveReceiveBuffer();
    try {
      session.CheckForDataError();
    } catch (...) {
      // An error reply holds no records: the next read asks again.
      ForgetReadAhead();
      throw;
    }
  }
  try {
    const TCursorStatus status = UnpackStatus(true);
    LocalUnpackCursorInfo();
    UnpackRecordInto(status == 0 ? buffer : nullptr, true);
    if (status != 0) {
      if (buffer != nullptr) std::memset(buffer, 0, RecordBufferSize);
      return status;
    }
    if (buffer != nullptr) std::memcpy(CurrentRecord->GetRecordBufferPtr(), buffer, RecordBufferSize);
    return 0;
  } catch (...) {
    ForgetReadAhead();
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Editing.

void TDataCursor::RemotePostRecord(uint16_t code, const uint8_t* buffer, bool unlock, bool reposition) {
  TDataSession& session = RemoteSession();
  const bool blobsTravel = ServerVersion(session) >= BlobsWithRecordsVersion && code != REQUEST_DELETERECORD;
  // The server knows the record's open BLOBs by its own references.
  const std::vector<uint8_t> record =
      blobsTravel ? RecordForServer(buffer) : std::vector<uint8_t>(buffer, buffer + RecordBufferSize);
  SendCursorRequest(code, [&] {
    PackPosition();
    session.Pack(record.data(), RecordBufferSize);
    if (code == REQUEST_MODIFYRECORD) PackByte(session, unlock);
    PackByte(session, reposition);
    if (blobsTravel) FlushBlobBuffers();
  });
  UnpackCursorInfo();
  // The server stored the contents and let go of its auto-free buffers (of all, for a delete):
  // the client's copies follow.
  if (blobsTravel) {
    for (auto& open : BlobBuffers) open->Modified = false;
  }
  FreeAllBlobs(code == REQUEST_DELETERECORD, true);
  // The server released its edit lock with the post; the client's note of it goes too.
  if (EditLockRecord != 0 && (code != REQUEST_MODIFYRECORD || unlock)) UserWriteUnlockRecord(EditLockRecord, true);
}

// ---------------------------------------------------------------------------------------------
// Positioning, find and ranges.

bool TDataCursor::RemoteFlag(uint16_t code, const std::function<void()>& packItems) {
  SendCursorRequest(code, packItems);
  uint8_t flag = 0;
  UnpackExact(&flag, 1);
  return flag != 0;
}

TCursorStatus TDataCursor::RemoteStatusAndInfo(uint16_t code, const std::function<void()>& packItems) {
  SendCursorRequest(code, packItems);
  const TCursorStatus status = UnpackStatus(false);
  UnpackCursorInfo();
  return status;
}

bool TDataCursor::RemoteFind(const uint8_t* key, int32_t fieldCount, bool nearest, uint8_t partialLength,
                             uint8_t* resultRecord) {
  TDataSession& session = RemoteSession();
  SendCursorRequest(REQUEST_FIND, [&] {
    PackPosition();
    session.Pack(key, KeySize);
    session.Pack(&fieldCount, sizeof(fieldCount));
    PackByte(session, nearest);
    session.Pack(&partialLength, 1);
    PackByte(session, resultRecord != nullptr);
  });
  uint8_t found = 0;
  UnpackExact(&found, 1);
  UnpackCursorInfo();
  if (resultRecord != nullptr) UnpackRecordInto(resultRecord, false);
  return found != 0;
}

void TDataCursor::RemoteSetRange(const uint8_t* beginKey, int32_t beginFieldCount, const uint8_t* endKey,
                                 int32_t endFieldCount) {
  TDataSession& session = RemoteSession();
  SendCursorRequest(REQUEST_SETRANGE, [&] {
    PackPosition();
    session.Pack(beginKey, KeySize);
    session.Pack(&beginFieldCount, sizeof(beginFieldCount));
    session.Pack(endKey, KeySize);
    session.Pack(&endFieldCount, sizeof(endFieldCount));
  });
  UnpackCursorInfo();
  RangeActive = true;
}

// ---------------------------------------------------------------------------------------------
// BLOBs on a server that keeps them (before 3.11).

uint16_t TDataCursor::RemoteBlobRequest(uint16_t code, const std::function<void()>& packItems,
                                        const std::function<void()>& unpackItems) {
  SendCursorRequest(code, packItems);
  const TCursorStatus status = UnpackStatus(false);
  unpackItems();
  return status;
}

// ---------------------------------------------------------------------------------------------
// Record blocks.

TCursorStatus TDataCursor::RemoteReadBlock(uint16_t code, const std::function<void()>& packItems, int32_t& count,
                                           uint8_t* records, uint8_t* bookmarks) {
  SendCursorRequest(code, packItems);
  return UnpackRecordBlock(code != REQUEST_READRECORDBLOCK, count, records, bookmarks);
}

TCursorStatus TDataCursor::UnpackRecordBlock(bool withBookmarks, int32_t& count, uint8_t* records,
                                             uint8_t* bookmarks) {
  const int32_t asked = count;
  const TCursorStatus status = UnpackStatus(false);
  UnpackCursorInfo();
  int32_t done = 0;
  UnpackExact(&done, sizeof(done));
  // The caller's arrays hold what it asked for: a server that claims more is not believed.
  if (done < 0 || done > asked) RaiseError(QORVEX_UNCOMPRESS);
  for (int32_t i = 0; i < done; ++i) UnpackRecordInto(records + static_cast<std::size_t>(i) * RecordBufferSize, false);
  if (withBookmarks) {
    const int32_t size = GetBookmarkSize();
    std::array<uint8_t, kestrova::MaxKeySize> skipped{};
    for (int32_t i = 0; i < done; ++i)
      UnpackExact(bookmarks != nullptr ? bookmarks + static_cast<std::size_t>(i) * size : skipped.data(), size);
  }
  count = done;
  return status;
}

void TDataCursor::RemoteRefreshBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  TDataSession& session = RemoteSession();
  const int32_t size = GetBookmarkSize();
  SendCursorRequest(REQUEST_REFRESHRECORDBLOCK, [&] {
    session.Pack(&count, sizeof(count));
    for (int32_t i = 0; i < count; ++i) session.Pack(records + static_cast<std::size_t>(i) * RecordBufferSize, RecordBufferSize);
    for (int32_t i = 0; i < count; ++i) session.Pack(bookmarks + static_cast<std::size_t>(i) * size, size);
  });
  UnpackCursorInfo();
  for (int32_t i = 0; i < count; ++i) UnpackRecordInto(records + static_cast<std::size_t>(i) * RecordBufferSize, false);
  for (int32_t i = 0; i < count; ++i) UnpackExact(bookmarks + static_cast<std::size_t>(i) * size, size);
}

void TDataCursor::RemoteDeleteBlock(int32_t count, int32_t& deleted, uint8_t* records, const uint8_t* bookmarks) {
  TDataSession& session = RemoteSession();
  const int32_t size = GetBookmarkSize();
  SendCursorRequest(REQUEST_DELETERECORDBLOCK, [&] {
    session.Pack(&count, sizeof(count));
    for (int32_t i = 0; i < count; ++i) session.Pack(records + static_cast<std::size_t>(i) * RecordBufferSize, RecordBufferSize);
    for (int32_t i = 0; i < count; ++i) session.Pack(bookmarks + static_cast<std::size_t>(i) * size, size);
  });
  UnpackCursorInfo();
  int32_t done = 0;
  UnpackExact(&done, sizeof(done));
  if (done < 0 || done > count) RaiseError(QORVEX_UNCOMPRESS);
  for (int32_t i = 0; i < count; ++i) UnpackRecordInto(records + static_cast<std::size_t>(i) * RecordBufferSize, false);
  deleted = done;
}

int32_t TDataCursor::RemotePostBlock(uint16_t code, const uint8_t* fieldData, uint8_t* record,
                                     uint8_t* bookmark) {
  // The block goes in its wire form: each BLOB's pointer gives way to 4 zero bytes, and the
  // contents follow as items of their own. A length that cannot be read is refused before
  // anything is sent, as a local post refuses it.
  std::vector<uint8_t> block;
  std::vector<std::pair<const uint8_t*, int32_t>> contents;
  const uint8_t* entry = fieldData;
  for (int32_t position = 1; position <= LogicalFieldCount; ++position) {
    const TFieldDefinition& field = FieldDefinitions[static_cast<std::size_t>(position - 1)];
    if (field.DataType != dtBlob) {
      block.insert(block.end(), entry, entry + 1 + field.PhysicalSize);
      entry += 1 + field.PhysicalSize;
      continue;
    }
    int32_t length = 0;
    const uint8_t* bytes = nullptr;
    std::memcpy(&length, entry + 1, sizeof(length));
    std::memcpy(&bytes, entry + 1 + sizeof(length), sizeof(bytes));
    if (length < 0 || (length > 0 && bytes == nullptr)) {
      const int32_t refused = QORVEX_INVALIDBLOBLEN;
      record[0] = 2;
      std::memcpy(record + 1, &refused, sizeof(refused));
      return 0;
    }
    block.insert(block.end(), entry, entry + 1 + sizeof(length));
    block.insert(block.end(), kestrova::WireBlobPointerSize, 0);
    contents.emplace_back(bytes, length);
    entry += BlobFieldDataSize;
  }
  TDataSession& session = RemoteSession();
  const int32_t bookmarkSize = GetBookmarkSize();
  SendCursorRequest(code, [&] {
    session.Pack(record, RecordBufferSize);
    session.Pack(bookmark, bookmarkSize);
    session.Pack(block.data(), static_cast<int32_t>(block.size()));
    for (const auto& [bytes, length] : contents) session.Pack(bytes, length);
  });
  return UnpackPostedRecordBlock(record, bookmark);
}

int32_t TDataCursor::UnpackPostedRecordBlock(uint8_t* record, uint8_t* bookmark) {
  UnpackCursorInfo();
  int32_t done = 0;
  UnpackExact(&done, sizeof(done));
  // One record per request: a server that claims more is not believed.
  if (done < 0 || done > 1) RaiseError(QORVEX_UNCOMPRESS);
  UnpackRecordInto(record, false);
  UnpackExact(bookmark, GetBookmarkSize());
  return done;
}

void TDataCursor::RemoteCancelRecord() {
  if (ServerVersion(RemoteSession()) >= CancelRecordVersion) SendCursorRequest(REQUEST_CANCELRECORD, [] {});
  EditConflict = false;
  if (EditLockRecord != 0) UserWriteUnlockRecord(EditLockRecord, true);
}
