// TDataCursor: the BLOBs of a table on a server. A server before 3.11 keeps the buffers: each
// operation on one BLOB is a request of its own, answered with its status. A later server sends
// the content at the opening and takes the changed contents with the record; in between the
// client works on its own buffer (cursor/blob_access.cpp).
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"

namespace {

// The limit is in the form that RemoteEngineVersion.Scaled() returns; a server at exactly this
// value already counts as a later one.
constexpr int64_t BlobsWithRecordsVersion = 31100;

}  // namespace

bool TDataCursor::ServerKeepsBlobs() const {
  // The order of the two tests matters: RemoteSession raises when there is no session, and the
  // short circuit lets a local cursor ask without reaching it.
  return GetIsRemote() && RemoteSession().RemoteEngineVersion.Scaled() < BlobsWithRecordsVersion;
}

// The field number goes as two bytes, followed by the whole record buffer. Most of the requests
// here begin with this pair, so a change to its order or widths changes all of them on the wire.
void TDataCursor::PackBlobField(int32_t fieldNo, const uint8_t* record) {
  const auto field = static_cast<uint16_t>(fieldNo);
  TDataSession& session = RemoteSession();
  session.Pack(&field, sizeof(field));
  session.Pack(record, RecordBufferSize);
}

uint16_t TDataCursor::RemoteOpenBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode,
                                     bool physicalNumbering, bool autoFree, int32_t& size) {
  TDataSession& session = RemoteSession();
  const uint16_t status = RemoteBlobRequest(
      REQUEST_OPENBLOB,
      [&] {
        // The position goes ahead of the field here, and the reply returns cursor information
        // after the record; the other BLOB requests in this group carry neither.
        PackPosition();
        PackBlobField(fieldNo, record);
        session.Pack(&openMode, 1);
        // Each flag is sent as one byte of 0 or 1, first physicalNumbering and then autoFree,
        // which keeps the message independent of how bool is stored.
        for (const bool flag : {physicalNumbering, autoFree}) {
          const uint8_t byte = flag ? 1 : 0;
          session.Pack(&byte, 1);
        }
      },
      [&] {
        // Items can only be read in the order they were sent, so the record must be taken before
        // the cursor information.
        UnpackRecordInto(record, false);
        UnpackCursorInfo();
      });
  // The size costs a second request. A status returned from it can be nonzero although the opening
  // itself succeeded.
  if (status != 0) return status;
  // The reply carries no length: the server's buffer tells it.
  return RemoteGetBlobSize(fieldNo, record, size, physicalNumbering);
}

uint16_t TDataCursor::RemoteFreeBlob(int32_t fieldNo, uint8_t* record, bool physicalNumbering,
                                     bool autoFree) {
  TDataSession& session = RemoteSession();
  // The server's version of the record replaces the caller's buffer, since freeing a BLOB there
  // can change the record that was sent along.
  return RemoteBlobRequest(
      REQUEST_FREEBLOB,
      [&] {
        PackBlobField(fieldNo, record);
        for (const bool flag : {physicalNumbering, autoFree}) {
          const uint8_t byte = flag ? 1 : 0;
          session.Pack(&byte, 1);
        }
      },
      [&] { UnpackRecordInto(record, false); });
}

uint16_t TDataCursor::RemoteGetBlob(int32_t fieldNo, uint8_t* record, int32_t offset, void* destination,
                                    int32_t count, int32_t& countRead, bool physicalNumbering) {
  TDataSession& session = RemoteSession();
  // A negative count is refused here without a request.
  if (count < 0) return QORVEX_INVALIDBLOBLEN;
  return RemoteBlobRequest(
      REQUEST_GETBLOB,
      [&] {
        PackBlobField(fieldNo, record);
        session.Pack(&offset, sizeof(offset));
        session.Pack(&count, sizeof(count));
        const uint8_t physical = physicalNumbering ? 1 : 0;
        session.Pack(&physical, 1);
      },
      [&] {
        int32_t read = 0;
        UnpackExact(&read, sizeof(read));
        // The caller's buffer holds count bytes: a server that sends more is not believed.
        if (read < 0 || read > count) RaiseError(QORVEX_UNCOMPRESS);
        // Fewer bytes than asked for are a normal answer: for a count of 100 the server may send
        // 40, which fill the first 40 bytes of destination. countRead is set only after they have
        // arrived whole, so a bad reply leaves it unchanged.
        UnpackExact(destination, read);
        countRead = read;
      });
}

uint16_t TDataCursor::RemotePutBlob(int32_t fieldNo, uint8_t* record, int32_t offset, const void* source,
                                    int32_t count, bool physicalNumbering) {
  TDataSession& session = RemoteSession();
  // The check also guards the packing below, which reads count bytes from source.
  if (count < 0) return QORVEX_INVALIDBLOBLEN;
  return RemoteBlobRequest(
      REQUEST_PUTBLOB,
      [&] {
        PackBlobField(fieldNo, record);
        session.Pack(&offset, sizeof(offset));
        // The count is an item of its own ahead of the content, so the server knows the length
        // before it reads the bytes.
        session.Pack(&count, sizeof(count));
        session.Pack(source, count);
        const uint8_t physical = physicalNumbering ? 1 : 0;
        session.Pack(&physical, 1);
      },
      [&] { UnpackRecordInto(record, false); });
}

uint16_t TDataCursor::RemoteTruncateBlob(int32_t fieldNo, uint8_t* record, int32_t length,
                                         bool physicalNumbering) {
  TDataSession& session = RemoteSession();
  // Only the new length is sent; the cut happens in the server's buffer, and the record that comes
  // back takes the place of the caller's.
  return RemoteBlobRequest(
      REQUEST_TRUNCATEBLOB,
      [&] {
        PackBlobField(fieldNo, record);
        session.Pack(&length, sizeof(length));
        const uint8_t physical = physicalNumbering ? 1 : 0;
        session.Pack(&physical, 1);
      },
      [&] { UnpackRecordInto(record, false); });
}

uint16_t TDataCursor::RemoteGetBlobSize(int32_t fieldNo, const uint8_t* record, int32_t& size,
                                        bool physicalNumbering) {
  TDataSession& session = RemoteSession();
  return RemoteBlobRequest(
      REQUEST_GETBLOBSIZE,
      [&] {
        PackBlobField(fieldNo, record);
        const uint8_t physical = physicalNumbering ? 1 : 0;
        session.Pack(&physical, 1);
      },
      [&] {
        // The length is read into a local first, so size keeps its old value when the reply is
        // short or negative.
        int32_t length = 0;
        UnpackExact(&length, sizeof(length));
        if (length < 0) RaiseError(QORVEX_UNCOMPRESS);
        size = length;
      });
}

void TDataCursor::RemoteFreeAllBlobs(bool all) {
  const uint8_t flag = all ? 1 : 0;
  // No status is read from this reply: an error is reported by the data error check at the end of
  // SendCursorRequest.
  SendCursorRequest(REQUEST_FREEALLBLOBS, [&] { RemoteSession().Pack(&flag, 1); });
}

// ---------------------------------------------------------------------------------------------
// A server that sends the contents (from 3.11).

uint16_t TDataCursor::RemoteOpenClientBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode,
                                           bool physicalNumbering, bool autoFree) {
  TDataSession& session = RemoteSession();
  // The request code is that of RemoteOpenBlob, but no position is sent and no cursor information
  // is read back.
  SendCursorRequest(REQUEST_OPENBLOB, [&] {
    PackBlobField(fieldNo, record);
    session.Pack(&openMode, 1);
    for (const bool flag : {physicalNumbering, autoFree}) {
      const uint8_t byte = flag ? 1 : 0;
      session.Pack(&byte, 1);
    }
  });
  // Status and record are taken here and the rest of the reply is left in place. UnpackBlobContent
  // reads it from there, so it must run before another request replaces the reply.
  const TCursorStatus status = UnpackStatus(false);
  // On a refusal the caller's record buffer stays as it was.
  if (status != 0) return status;
  UnpackRecordInto(record, false);
  return 0;
}

void TDataCursor::UnpackBlobContent(TBlobBuffer& buffer) {
  int32_t size = 0;
  UnpackExact(&size, sizeof(size));
  // The size must be that of the item that follows: nothing is allocated for a size alone.
  if (size < 0 || size > RemoteSession().RemainingReplySize()) RaiseError(QORVEX_UNCOMPRESS);
  // SetSize has to come before the read, because the bytes go straight into the buffer's storage.
  // A size of 0 leaves an empty buffer.
  buffer.SetSize(size);
  UnpackExact(buffer.Buffer.data(), size);
  // The flag is cleared last: content just received equals the server's and must not count as a
  // change to send back.
  buffer.Modified = false;
}

uint16_t TDataCursor::RemoteFreeClientBlob(int32_t fieldNo, uint8_t* record, bool physicalNumbering,
                                           bool autoFree) {
  TDataSession& session = RemoteSession();
  // Only a status is read here. Unlike RemoteFreeBlob, this call leaves the caller's record buffer
  // untouched.
  SendCursorRequest(REQUEST_FREEBLOB, [&] {
    PackBlobField(fieldNo, record);
    for (const bool flag : {physicalNumbering, autoFree}) {
      const uint8_t byte = flag ? 1 : 0;
      session.Pack(&byte, 1);
    }
  });
  return UnpackStatus(false);
}
