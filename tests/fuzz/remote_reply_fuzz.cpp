// Feeds arbitrary bytes to a remote session as a server's reply, the way the transport hands a
// received message over: the frame check and the expansion, then the server's error or one of
// the session's reply readers. The first byte chooses the mode (bit 0: compressed, bit 1: the
// connect exchange, bits 2-3: the server's version), the second the reader; the rest is the
// message. Readers 8 to 15 first open a cursor of a server's statement from the reply (static
// table information, cursor information, index position) and then read on: cursor information,
// the result-set information and fields, a read-ahead copy, a record block, the callbacks the
// reply holds, the answer to a record-block add or update, a BLOB's content, or a cloned record
// with the contents of its BLOBs. Every outcome other than success or an EQORVEXEngineError (a
// crash, a sanitizer report, an allocation beyond the bytes given or the cap) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/blob_buffer.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/currency.h"

namespace {

// Small enough that an expansion the cap allows stays quick.
constexpr int32_t ReplyCap = 1 << 20;
constexpr int64_t Versions[] = {30300, 30700, 30800, 32700};

// A cursor of a statement's result opened from the reply, then one of the cursor's readers.
void ReadCursorReply(TDataSession& session, uint8_t reader) {
  TDataDirectory* database = session.OpenDataDirectory("Fuzz", "", true);
  {
    TDataCursor cursor(database, true);
    cursor.SetTableName("Fuzz");
    cursor.SetIsResultSet(true);
    cursor.OpenCursor(true);
    switch (reader) {
      case 0:
        while (session.RemainingReplySize() > 0) cursor.UnpackCursorInfo();
        break;
      case 1:
        cursor.UnpackResultSetInfo();
        cursor.UnpackResultSetFields();
        break;
      case 2: {
        // A read-ahead copy: status, cursor information and record, again and again.
        cursor.SaveReceiveBuffer();
        std::vector<uint8_t> record(cursor.RecordBufferSize);
        while (cursor.RemainingLocalReplySize() > 0) {
          uint16_t status = 0;
          if (cursor.LocalUnpack(&status, sizeof(status)) != sizeof(status)) break;
          cursor.LocalUnpackCursorInfo();
          cursor.LocalUnpack(record.data(), cursor.RecordBufferSize);
        }
        break;
      }
      case 3: {
        int32_t count = 4;
        std::vector<uint8_t> records(4 * static_cast<std::size_t>(cursor.RecordBufferSize));
        std::vector<uint8_t> bookmarks(4 * static_cast<std::size_t>(cursor.GetBookmarkSize()));
        cursor.UnpackRecordBlock(true, count, records.data(), bookmarks.data());
        if (count < 0 || count > 4) __builtin_trap();
        break;
      }
      case 4:
        // A callback's answer cannot be sent without a connection: that ends the serving.
        session.ResultCode = QORVEX_REMOTECALLBACK;
        cursor.ServeCallbacks();
        break;
      case 5: {
        std::vector<uint8_t> record(cursor.RecordBufferSize);
        std::vector<uint8_t> bookmark(static_cast<std::size_t>(cursor.GetBookmarkSize()));
        const int32_t done = cursor.UnpackPostedRecordBlock(record.data(), bookmark.data());
        if (done < 0 || done > 1) __builtin_trap();
        break;
      }
      case 6: {
        // A BLOB's content is never larger than the reply that carried it.
        TBlobBuffer buffer(&cursor);
        const int32_t before = session.RemainingReplySize();
        cursor.UnpackBlobContent(buffer);
        if (buffer.Size < 0 || buffer.Size > before) __builtin_trap();
        break;
      }
      default: {
        // A cloned record, then the contents of its BLOBs, each opened on the client.
        std::vector<uint8_t> record(cursor.RecordBufferSize);
        session.Unpack(record.data(), cursor.RecordBufferSize);
        cursor.OpenClonedBlobs(record.data());
        for (const auto& buffer : cursor.BlobBuffers) {
          if (buffer->Size < 0 || buffer->Size > ReplyCap) __builtin_trap();
        }
        break;
      }
    }
  }
  session.CloseDataDirectory(database, true);
}

void ReadReply(TDataSession& session, uint8_t reader) {
  if (reader % 16 >= 8) {
    ReadCursorReply(session, static_cast<uint8_t>(reader % 16 - 8));
    return;
  }
  switch (reader % 8) {
    case 0:
      session.CheckForDataError();
      while (session.RemainingReplySize() > 0) session.SkipUnpack();
      break;
    case 1:
      session.UnpackConnectionReply();
      break;
    case 2:
      session.UnpackTextList();
      break;
    case 3:
      session.UnpackRemoteLog();
      break;
    case 4:
      session.UnpackRemoteConfig();
      break;
    case 5: {
      kestrova::TRemoteSessionInfo info;
      session.UnpackRemoteSessionInfo(info);
      break;
    }
    case 6: {
      uint8_t small[16];
      while (session.RemainingReplySize() > 0) {
        session.Unpack(small, sizeof(small));
        session.UnpackText();
      }
      break;
    }
    default:
      session.UnpackValue<int32_t>();
      session.UnpackValue<double>();
      session.UnpackFlag();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TDataSession session(false);
  session.IsRemote = true;
  session.IsLAN = (data[0] & 1) == 0;
  session.IsConnecting = (data[0] & 2) != 0;
  session.RemoteEngineVersion = Currency::FromScaled(Versions[(data[0] >> 2) & 3]);
  session.MaxRemoteReplySize = ReplyCap;
  session.ReceiveBuffer.assign(data + 2, data + size);
  try {
    session.BeginUnpack();
    ReadReply(session, data[1]);
  } catch (const EQORVEXEngineError&) {
  }
  // Whatever came, the buffer never holds more than the cap.
  if (session.ReceiveBuffer.size() > static_cast<std::size_t>(ReplyCap)) __builtin_trap();
  return 0;
}
