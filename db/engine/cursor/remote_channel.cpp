// TDataCursor: the channel of a cursor of a remote session. A request goes out through the
// session; callbacks the server sends while it works are served here; the reply's common items
// (cursor information, result-set information and fields, static table information) are read
// with exactly their widths; a read-ahead reply is kept in the cursor's own copy.
#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/remote_protocol.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/qorvex_engine_error.h"

namespace {

// The server's callback kinds.
enum TServerCallback : uint8_t {
  // The values are written out because they arrive as a byte from the server and cannot be
  // renumbered on one side alone. The numbers 11 to 14 have no entry and fall to the default case
  // of ServeCallback.
  cbPassword = 0,
  cbFilter = 1,
  cbRepairProgress = 2,
  cbRepairLog = 3,
  cbIndexProgress = 4,
  cbCopyProgress = 5,
  cbOptimizeProgress = 6,
  cbRestructureProgress = 7,
  cbDataLost = 8,
  cbUpgradeProgress = 9,
  cbUpgradeLog = 10,
  cbImportProgress = 15,
  cbExportProgress = 16,
};

// The local copy grows and shrinks in these steps.
constexpr int32_t LocalReplyStep = 32768;

// From this version on, the result-set fields are followed by expression trees;
// UnpackResultSetFields must know this, or it would read the next item wrongly.
constexpr int64_t CalculatedFieldsServerVersion = 30800;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sending and receiving.

TDataSession& TDataCursor::RemoteSession() const {
  // Both pointers are tested before the reference is formed, so callers can use the result without
  // a test of their own.
  if (Directory == nullptr || Directory->Session == nullptr) RaiseError(QORVEX_NOTINITIALIZED);
  return *Directory->Session;
}

// Every cursor request takes this path, and the order is fixed: the code is set before packing
// begins, the handle leads the items unless withHandle is false, and EndPack closes the message
// before it is sent. When the call returns, the reply is ready to be unpacked from its first item.
void TDataCursor::SendCursorRequest(uint16_t code, const std::function<void()>& packItems, bool withHandle) {
  TDataSession& session = RemoteSession();
  session.CheckForConnection();
  session.SetRequestCode(code);
  session.BeginPack();
  if (withHandle) session.Pack(&CursorHandle, sizeof(CursorHandle));
  packItems();
  session.EndPack();
  SendReceive();
  // The callbacks have been served by now, so this check sees the result of the final reply and
  // not that of a callback.
  session.CheckForDataError();
}

// Bookmark, Bof and Eof go in the same order in which UnpackCursorInfoWith reads them back.
void TDataCursor::PackPosition() {
  TDataSession& session = RemoteSession();
  session.Pack(Bookmark.data(), GetBookmarkSize());
  const uint8_t bof = Bof ? 1 : 0;
  const uint8_t eof = Eof ? 1 : 0;
  session.Pack(&bof, 1);
  session.Pack(&eof, 1);
}

// The kept header tells which request the read-ahead reply belongs to. Requests named by
// RequestKeepsCursorHeader leave it alone, so they can come between two reads without making that
// reply look foreign.
void TDataCursor::KeepRequestHeader() {
  const TRequestHeader& header = RemoteSession().SendHeader;
  if (kestrova::RequestKeepsCursorHeader(header.Code)) return;
  std::memcpy(LastRequestHeader.data(), &header, LastRequestHeader.size());
}

uint16_t TDataCursor::GetLastRequestCode() const {
  uint16_t code = 0;
  // The code is read from byte 4 of the stored header, so this offset must follow any change to
  // the layout of TRequestHeader.
  std::memcpy(&code, LastRequestHeader.data() + 4, sizeof(code));
  return code;
}

void TDataCursor::Send() {
  RemoteSession().Send();
  // The header is kept only after the session has sent the message; if sending raises, the
  // previous one stays.
  KeepRequestHeader();
}

void TDataCursor::SendReceive() {
  // The session sends, reconnects and repeats what may be repeated; the callbacks come after.
  TDataSession& session = RemoteSession();
  session.SendReceive();
  // This must come before the callbacks: answering one sets another request code in the session's
  // header, and the original request's code would be lost.
  KeepRequestHeader();
  ServeCallbacks();
}

// This is the counterpart of Send for a reply fetched separately. The code returned is never
// QORVEX_REMOTECALLBACK, because the loop in ServeCallbacks ends only on another result.
uint16_t TDataCursor::Receive() {
  RemoteSession().Receive();
  ServeCallbacks();
  return RemoteSession().ResultCode;
}

void TDataCursor::ServeCallbacks() {
  TDataSession& session = RemoteSession();
  // One request can bring several callbacks. Each pass serves one and receives the next message,
  // which is either a further callback or the reply proper.
  while (session.ResultCode == QORVEX_REMOTECALLBACK) {
    try {
      ServeCallback(session.UnpackValue<uint8_t>());
    } catch (...) {
      // The server still waits for the answer: a request sent now would be taken for it, and
      // every later reply would answer the wrong request. The connection goes, the error stays.
      session.Disconnect();
      throw;
    }
    session.Receive();
  }
}

void TDataCursor::AnswerCallback(const std::vector<uint8_t>& answer) {
  TDataSession& session = RemoteSession();
  session.SetRequestCode(REQUEST_CALLBACKRESPONSE);
  session.BeginPack();
  // Each byte becomes an item of its own, so an answer of two flags arrives as two items.
  for (const uint8_t& item : answer) session.Pack(&item, 1);
  session.EndPack();
  // Send is used without a receive, because ServeCallbacks fetches the next message itself;
  // receiving here would take that message away from its loop.
  Send();
}

void TDataCursor::ServeCallback(uint8_t kind) {
  TDataSession& session = RemoteSession();
  switch (kind) {
    case cbPassword: {
      // Without a password function the answer is 0, the same as when the function declines.
      const bool given = PasswordCallback.Function != nullptr &&
                         PasswordCallback.Function(PasswordCallback.UserData, this);
      AnswerCallback({static_cast<uint8_t>(given ? 1 : 0)});
      return;
    }
    case cbFilter: {
      std::vector<uint8_t> record(RecordBufferSize);
      // An item of another width raises, which makes ServeCallbacks drop the connection before the
      // error goes on.
      if (session.Unpack(record.data(), RecordBufferSize) != RecordBufferSize) RaiseError(QORVEX_UNCOMPRESS);
      const int32_t number = session.UnpackValue<int32_t>();
      // Only the first filter that has a callback is asked, and later ones are passed over. If
      // there is none, the answer is 0 and the record is refused.
      const auto first = std::find_if(FilterList.begin(), FilterList.end(),
                                      [](const auto& filter) { return filter->Callback != nullptr; });
      const bool passes = first != FilterList.end() &&
                          (*first)->Callback((*first)->UserData, this, record.data(), number);
      AnswerCallback({static_cast<uint8_t>(passes ? 1 : 0)});
      return;
    }
    case cbRepairProgress: {
      // The text is stored before the call because C++ does not fix the order in which arguments
      // are evaluated; two unpacking calls in one argument list could read the items the wrong way
      // round.
      const std::string step = session.UnpackText();
      DoRepairProgress(step, session.UnpackValue<uint16_t>());
      return;
    }
    case cbRepairLog:
      DoRepairLog(session.UnpackText());
      return;
    case cbIndexProgress:
      DoIndexProgress(session.UnpackValue<uint16_t>());
      return;
    case cbCopyProgress:
      DoCopyProgress(session.UnpackValue<uint16_t>());
      return;
    case cbOptimizeProgress:
      DoOptimizeProgress(session.UnpackValue<uint16_t>());
      return;
    case cbRestructureProgress:
      DoRestructureProgress(session.UnpackValue<uint16_t>());
      return;
    case cbDataLost: {
      const auto cause = session.UnpackValue<uint8_t>();
      const std::string context = session.UnpackText();
      // The server's own values for both flags are the starting point, and the same variables are
      // packed as the answer after DoDataLost has run.
      bool continueRestructure = session.UnpackValue<uint8_t>() != 0;
      bool stopAsking = session.UnpackValue<uint8_t>() != 0;
      DoDataLost(cause, context, continueRestructure, stopAsking);
      AnswerCallback({static_cast<uint8_t>(continueRestructure ? 1 : 0), static_cast<uint8_t>(stopAsking ? 1 : 0)});
      return;
    }
    case cbUpgradeProgress: {
      const std::string step = session.UnpackText();
      DoUpgradeProgress(step, session.UnpackValue<uint16_t>());
      return;
    }
    case cbUpgradeLog:
      DoUpgradeLog(session.UnpackText());
      return;
    case cbImportProgress:
      DoImportProgress(session.UnpackValue<uint16_t>());
      return;
    case cbExportProgress:
      DoExportProgress(session.UnpackValue<uint16_t>());
      return;
    default:
      // Kinds this client does not know ask nothing of it.
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading the reply: exact widths.

void TDataCursor::UnpackExact(void* destination, int32_t width) {
  // An item that is longer or shorter than expected means the two sides disagree about the
  // message, so nothing after it could be read reliably either.
  if (RemoteSession().Unpack(destination, width) != width) RaiseError(QORVEX_UNCOMPRESS);
}

void TDataCursor::LocalUnpackExact(void* destination, int32_t width) {
  if (LocalUnpack(destination, width) != width) RaiseError(QORVEX_UNCOMPRESS);
}

// The status takes two bytes in either source. It must be read exactly once and before the items
// behind it, since reading moves the position.
TCursorStatus TDataCursor::UnpackStatus(bool local) {
  uint16_t status = 0;
  if (local) {
    LocalUnpackExact(&status, sizeof(status));
  } else {
    UnpackExact(&status, sizeof(status));
  }
  return status;
}

void TDataCursor::UnpackRecordInto(uint8_t* buffer, bool local) {
  std::vector<uint8_t> scratch;
  // A caller that does not want the record passes null. The item is still read, into a scratch
  // buffer, so that the next read starts at the item after it.
  if (buffer == nullptr) {
    scratch.resize(RecordBufferSize);
    buffer = scratch.data();
  }
  if (local) {
    LocalUnpackExact(buffer, RecordBufferSize);
  } else {
    UnpackExact(buffer, RecordBufferSize);
  }
}

// ---------------------------------------------------------------------------------------------
// The local copy of a reply.

void TDataCursor::SaveReceiveBuffer() {
  TDataSession& session = RemoteSession();
  const auto total = static_cast<int32_t>(session.ReceiveBuffer.size());
  // The capacity is settled first, so that the assignment below finds room and does not choose a
  // size of its own.
  ResizeLocalReceiveBuffer(total);
  LocalReplyBuffer.assign(session.ReceiveBuffer.begin(), session.ReceiveBuffer.end());
  // The copy includes the message header, so reading starts behind it at the first item.
  LocalReplyPosition = kestrova::MessageHeaderSize;
}

int32_t TDataCursor::SkipLocalUnpack() {
  // The sums are made in 64 bits so that a huge length cannot overflow the comparison.
  const int64_t total = static_cast<int64_t>(LocalReplyBuffer.size());
  if (LocalReplyPosition < 0 || total - LocalReplyPosition < 4) RaiseError(QORVEX_UNCOMPRESS);
  int32_t length = 0;
  std::memcpy(&length, LocalReplyBuffer.data() + LocalReplyPosition, sizeof(length));
  // In a copy of 100 bytes at position 90, a length of 6 just fits, as 90 + 4 + 6 = 100, while 7
  // raises. The position moves only after both checks, so a failure leaves it on the same item.
  if (length < 0 || total - LocalReplyPosition - 4 < length) RaiseError(QORVEX_UNCOMPRESS);
  LocalReplyPosition += 4 + length;
  return length;
}

int32_t TDataCursor::RemainingLocalReplySize() const {
  return static_cast<int32_t>(LocalReplyBuffer.size()) - LocalReplyPosition;
}

void TDataCursor::ResizeLocalReceiveBuffer(int32_t size) {
  // A size of 0 or less gives the memory back, while ForgetReadAhead only empties the buffer.
  if (size <= 0) {
    LocalReplyBuffer.clear();
    LocalReplyBuffer.shrink_to_fit();
    LocalReplyPosition = 0;
    return;
  }
  // The size is rounded up to whole steps: 32768 stays one step, and 32769 becomes 65536.
  const auto capacity = static_cast<std::size_t>((size + LocalReplyStep - 1) / LocalReplyStep) * LocalReplyStep;
  // reserve never lowers a capacity, so an oversized buffer has to be shrunk first for the copy to
  // get smaller.
  if (LocalReplyBuffer.capacity() > capacity) LocalReplyBuffer.shrink_to_fit();
  LocalReplyBuffer.reserve(capacity);
}

bool TDataCursor::ReadMoreRecords(uint16_t code) const {
  // The kept reply can serve a read only while it has bytes left and the last kept request had the
  // same code; records fetched by another kind of read must not be handed out.
  return RemainingLocalReplySize() <= 0 || GetLastRequestCode() != code;
}

void TDataCursor::ForgetReadAhead() {
  // An empty buffer with position 0 leaves nothing remaining, so ReadMoreRecords returns true for
  // whichever code is asked next.
  LocalReplyBuffer.clear();
  LocalReplyPosition = 0;
}

// ---------------------------------------------------------------------------------------------
// Cursor information.

template <typename TUnpack>
void TDataCursor::UnpackCursorInfoWith(TUnpack unpackExact, bool local) {
  // The items have a fixed order: three numbers, the table information, the bookmark and two
  // flags. They are read into locals, so a bad item cannot leave the cursor with a new record
  // number and an old bookmark.
  int32_t logical = 0;
  int32_t physical = 0;
  int32_t count = 0;
  unpackExact(&logical, 4);
  unpackExact(&physical, 4);
  unpackExact(&count, 4);
  // Numbers a server sends index the client's lock bitmaps and counts: out of range is a bad reply.
  const auto inRange = [](int32_t value) { return value >= 0 && value <= kestrova::MaxPhysicalRecords; };
  if (!inRange(logical) || !inRange(physical) || !inRange(count)) RaiseError(QORVEX_UNCOMPRESS);
  // The table must read from the same source as unpackExact; taking this part from the other
  // buffer would put both out of step.
  if (local) {
    OpenTable().LocalUnpackVariableTableInfo(*this);
  } else {
    OpenTable().UnpackVariableTableInfo();
  }
  const int32_t bookmarkSize = GetBookmarkSize();
  // The bookmark goes into an array of fixed size, so its width is checked before the read.
  if (bookmarkSize < 0 || bookmarkSize > static_cast<int32_t>(Bookmark.size())) RaiseError(QORVEX_UNCOMPRESS);
  std::array<uint8_t, kestrova::MaxKeySize> bookmark{};
  unpackExact(bookmark.data(), bookmarkSize);
  uint8_t bof = 0;
  uint8_t eof = 0;
  unpackExact(&bof, 1);
  unpackExact(&eof, 1);
  LogicalRecordNumber = logical;
  PhysicalRecordNumber = physical;
  RemoteRecordCount = count;
  // The local array started out as zeros, so replacing the whole of it also removes the tail of a
  // longer earlier bookmark.
  Bookmark = bookmark;
  Bof = bof != 0;
  Eof = eof != 0;
}

void TDataCursor::UnpackCursorInfo() {
  UnpackCursorInfoWith([this](void* destination, int32_t width) { UnpackExact(destination, width); }, false);
}

void TDataCursor::LocalUnpackCursorInfo() {
  // The reading function and the flag belong together: true sends the table information to the
  // local copy as well.
  UnpackCursorInfoWith([this](void* destination, int32_t width) { LocalUnpackExact(destination, width); }, true);
}

void TDataCursor::UnpackStaticTableInfo() {
  OpenTable().UnpackStaticTableInfo();
}

void TDataCursor::UnpackVariableTableInfo() {
  OpenTable().UnpackVariableTableInfo();
}

// ---------------------------------------------------------------------------------------------
// Result sets of a server's statement.

void TDataCursor::UnpackResultSetInfo() {
  TDataSession& session = RemoteSession();
  int32_t handle = 0;
  UnpackExact(&handle, 4);
  const std::string name = session.UnpackText();
  uint8_t flags[5] = {};
  // The five flags are separate one-byte items, and their order decides which member gets which.
  // The members are set only after all of them have been read, so a bad reply leaves the cursor's
  // identity as it was.
  for (uint8_t& flag : flags) UnpackExact(&flag, 1);
  // This handle goes out with later requests through SendCursorRequest, so it ties the cursor to
  // the server's result set.
  CursorHandle = handle;
  TableName = name;
  Exclusive = flags[0] != 0;
  InMemory = flags[1] != 0;
  IsTemporary = flags[2] != 0;
  IsResultSet = flags[3] != 0;
  IsSourceTable = flags[4] != 0;
}

void TDataCursor::UnpackResultSetFields() {
  TDataSession& session = RemoteSession();
  int16_t count = 0;
  UnpackExact(&count, sizeof(count));
  // The count is checked before it sizes the vector below.
  if (count < 0 || count > MaxLogicalFields) RaiseError(QORVEX_UNCOMPRESS);
  const bool withTrees = session.RemoteEngineVersion.Scaled() >= CalculatedFieldsServerVersion;
  std::vector<TFieldDefinition> fields(static_cast<std::size_t>(count));
  std::vector<kestrova::TExpTokenTree> trees;
  for (TFieldDefinition& field : fields) {
    UnpackExact(&field, kestrova::FieldDefinitionSize);
    // The number that came with the definition has no meaning on this side. It is replaced by 0
    // for no expression, or further down by the place of the tree in this cursor's own list.
    field.Expression = 0;
    // An older server sends no tree even for a calculated field, so nothing more may be read for
    // it.
    if (field.Calculated == 0 || !withTrees) continue;
    int32_t size = 0;
    UnpackExact(&size, sizeof(size));
    // The size comes from the peer: it must be the tree item that follows, whole.
    if (size <= 0 || size > session.RemainingReplySize() - 4) RaiseError(QORVEX_UNCOMPRESS);
    std::vector<uint8_t> packed(static_cast<std::size_t>(size));
    UnpackExact(packed.data(), size);
    TExpToken* root = nullptr;
    if (UnpackExpressionTokens(packed.data(), size, root) != size || root == nullptr) {
      // A failed unpacking may still have built part of a tree. The local owner takes it over, so
      // it is released when the raise leaves this scope.
      kestrova::TExpTokenTree discard(root);
      RaiseError(QORVEX_UNCOMPRESS);
    }
    trees.emplace_back(root);
    // The number counts from 1, so the first tree gets 1 and 0 stays free for none.
    field.Expression = static_cast<uint32_t>(trees.size());
  }
  // The cursor's mapping and expressions are replaced only after all fields have been read and
  // checked.
  CheckResultSetFields(fields);
  SetFieldMapping(static_cast<uint16_t>(count), fields.data());
  RemoteFieldExpressions = std::move(trees);
}

void TDataCursor::CheckResultSetFields(const std::vector<TFieldDefinition>& fields) const {
  // A stored field's place must lie inside the table's record: the definitions index the
  // record buffers. Calculated fields get their places after it from SetFieldMapping.
  const int32_t recordSize = Table != nullptr ? Table->GetRecordSize() : 0;
  for (const TFieldDefinition& field : fields) {
    if (field.Calculated != 0) continue;
    // The size is worked out anew on a copy and compared with the one received, so a definition
    // whose PhysicalSize does not fit its type is refused.
    TFieldDefinition sized = field;
    UpdateFieldSize(sized);
    const bool autoInc = kestrova::IsAutoIncField(field);
    const int32_t begin = field.Offset;
    // An ordinary field has one byte ahead of its value: at offset 30 with a PhysicalSize of 4 it
    // ends at 35. An auto-increment field has four bytes and no such byte, so it would end at 34.
    const int32_t end = autoInc ? begin + 4 : begin + 1 + field.PhysicalSize;
    // Only an auto-increment field may begin ahead of FirstFieldOffset, in the area from
    // RecordIDOffset on.
    const bool sound = sized.PhysicalSize == field.PhysicalSize && begin >= kestrova::RecordIDOffset &&
                       (autoInc || begin >= kestrova::FirstFieldOffset) && end <= recordSize;
    if (!sound) RaiseError(QORVEX_UNCOMPRESS);
  }
}

void TDataCursor::UnpackResultSetCursorInfo() {
  UnpackCursorInfo();
  uint8_t position = 0;
  UnpackExact(&position, 1);
  // The index position is an extra byte behind the common cursor information, and it is applied
  // only after that has been taken over in full.
  InternalSetIndexPos(position);
}
