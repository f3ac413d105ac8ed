// TQueryStatement on a database of a remote session: the server parses and runs the statement;
// the client sends the requests, answers the server's callbacks while it waits, and opens a
// client cursor on the server's result. Every reply item is read with exactly its width.
#include <cstring>
#include <memory>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/engine/request_codes.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"

namespace {

// The server's callback kinds while a statement runs.
constexpr uint16_t cbStatementPassword = 11;
constexpr uint16_t cbQueryProgress = 12;
constexpr uint16_t cbStatementInfo = 13;
constexpr uint16_t cbSaveProgress = 14;

constexpr int64_t SelectAllColumnsVersion = 30600;
constexpr int64_t PreparedResultVersion = 30900;

constexpr char RemoteQueryDatabase[] = "Remote_Query";

template <typename T>
T UnpackExact(TDataSession& session) {
  return session.UnpackValue<T>();
}

void PackByte(TDataSession& session, bool value) {
  const uint8_t byte = value ? 1 : 0;
  session.Pack(&byte, 1);
}

}  // namespace

TDataSession& TQueryStatement::RemoteSession() const {
  if (Directory == nullptr || Directory->Session == nullptr) RaiseError(QORVEX_NOTINITIALIZED);
  return *Directory->Session;
}

int64_t TQueryStatement::RemoteVersion() const {
  return RemoteSession().RemoteEngineVersion.Scaled();
}

void TQueryStatement::BeginRemoteRequest(uint16_t code) {
  TDataSession& session = RemoteSession();
  session.CheckForConnection();
  session.SetRequestCode(code);
  session.BeginPack();
}

void TQueryStatement::CompleteRemoteRequest() {
  TDataSession& session = RemoteSession();
  session.EndPack();
  SendReceive();
  session.CheckForDataError();
}

void TQueryStatement::SendReceive() {
  // The session sends, reconnects and repeats what may be repeated; the callbacks come after.
  RemoteSession().SendReceive();
  ServeCallbacks();
}

uint16_t TQueryStatement::Receive() {
  RemoteSession().Receive();
  ServeCallbacks();
  return RemoteSession().ResultCode;
}

void TQueryStatement::ServeCallbacks() {
  TDataSession& session = RemoteSession();
  while (session.ResultCode == QORVEX_REMOTECALLBACK) {
    try {
      ServeCallback(UnpackExact<uint16_t>(session));
    } catch (...) {
      // The server still waits for the answer: a request sent now would be taken for it. The
      // connection goes, the error stays.
      session.Disconnect();
      throw;
    }
    session.Receive();
  }
}

void TQueryStatement::AnswerCallback(bool answer) {
  TDataSession& session = RemoteSession();
  session.SetRequestCode(REQUEST_CALLBACKRESPONSE);
  session.BeginPack();
  PackByte(session, answer);
  session.EndPack();
  session.Send();
}

void TQueryStatement::ServeCallback(uint16_t kind) {
  TDataSession& session = RemoteSession();
  switch (kind) {
    case cbStatementPassword:
      AnswerCallback(AskForPassword(nullptr));
      return;
    case cbQueryProgress: {
      const auto percent = UnpackExact<uint16_t>(session);
      bool abort = UnpackExact<uint8_t>(session) != 0;
      DoQueryProgress(percent, abort);
      AnswerCallback(abort);
      return;
    }
    case cbStatementInfo:
      UnpackStatementInfo();
      MirrorTransaction();
      return;
    case cbSaveProgress:
      DoSaveProgress(nullptr, UnpackExact<uint16_t>(session));
      return;
    default:
      return;
  }
}

void TQueryStatement::UnpackStatementInfo() {
  TDataSession& session = RemoteSession();
  StatementKind = UnpackExact<uint8_t>(session);
  LiveResult = UnpackExact<uint8_t>(session) != 0;
  LiveResultPrepared = UnpackExact<uint8_t>(session) != 0;
  SelectAllColumns = RemoteVersion() >= SelectAllColumnsVersion && UnpackExact<uint8_t>(session) != 0;
  if (RemoteVersion() >= PreparedResultVersion && StatementKind == skSelect) {
    FreeRemoteResultTable();
    CreateRemoteResultTable();
  }
}

void TQueryStatement::MirrorTransaction() {
  // The server ran the transaction statement; the client's copy of the database follows it
  // without a request of its own.
  switch (StatementKind) {
    case skStartTransaction:
      if (!Directory->InTransaction) Directory->StartTransaction(true);
      return;
    case skRollback:
      if (Directory->InTransaction) Directory->RollbackTransaction(true);
      return;
    case skCommit:
      if (Directory->InTransaction) Directory->CommitTransaction(true, false, true);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// The statement's requests.

void TQueryStatement::CreateRemoteStatement() {
  BeginRemoteRequest(REQUEST_CREATESTMT);
  RemoteSession().Pack(&Directory->RemoteHandle, sizeof(Directory->RemoteHandle));
  CompleteRemoteRequest();
  StatementHandle = UnpackExact<int32_t>(RemoteSession());
}

void TQueryStatement::PrepareRemote(const std::string& text) {
  TDataSession& session = RemoteSession();
  BeginRemoteRequest(REQUEST_PREPARESTMT);
  session.Pack(&StatementHandle, sizeof(StatementHandle));
  // The text up to its terminating zero.
  const std::string sent(text.c_str());
  const auto length = static_cast<int32_t>(sent.size());
  session.Pack(&length, sizeof(length));
  session.Pack(sent.data(), length);
  PackByte(session, RequestLive);
  session.Pack(&MaxRowCount, sizeof(MaxRowCount));
  CompleteRemoteRequest();
  UnpackStatementInfo();
}

void TQueryStatement::PackStatementParameters(int32_t count, const TFieldDefinition* const* definitions,
                                              const uint8_t* values) {
  TDataSession& session = RemoteSession();
  if (definitions == nullptr || values == nullptr || count < 0) count = 0;
  if (count > UINT16_MAX) RaiseError(QORVEX_INTERNALLIMIT);
  const auto wireCount = static_cast<uint16_t>(count);
  session.Pack(&wireCount, sizeof(wireCount));
  for (int32_t i = 0; i < count; ++i) session.Pack(definitions[i], kestrova::FieldDefinitionSize);
  for (int32_t i = 0; i < count; ++i) {
    const TFieldDefinition& definition = *definitions[i];
    const uint8_t* slot = values + static_cast<uint16_t>(definition.Offset);
    session.Pack(slot, definition.PhysicalSize + 1);
    if (definition.DataType != dtBlob) continue;
    // The slot holds the BLOB's length and where its bytes are; the bytes follow as an item.
    int32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (slot[0] != 0) {
      std::memcpy(&length, slot + 1, sizeof(length));
      std::memcpy(&bytes, slot + 1 + sizeof(length), sizeof(bytes));
    }
    if (length < 0 || (length > 0 && bytes == nullptr)) {
      RaiseError(QORVEX_INVALIDBLOBLEN, {}, {}, {}, {}, {}, {}, "parameter BLOB");
    }
    session.Pack(bytes, length);
  }
}

void TQueryStatement::ExecuteRemote(TDataCursor*& resultCursor, int32_t parameterCount,
                                    const TFieldDefinition* const* definitions, const uint8_t* values, bool progress) {
  TDataSession& session = RemoteSession();
  resultCursor = nullptr;
  const bool prepared = RemoteVersion() >= PreparedResultVersion;
  if (!prepared) {
    BeginRemoteRequest(REQUEST_SETSTMTPARAMS);
    session.Pack(&StatementHandle, sizeof(StatementHandle));
    PackStatementParameters(parameterCount, definitions, values);
    CompleteRemoteRequest();
  }
  BeginRemoteRequest(REQUEST_EXECUTESTMT);
  session.Pack(&StatementHandle, sizeof(StatementHandle));
  if (prepared) PackStatementParameters(parameterCount, definitions, values);
  PackByte(session, progress);
  CompleteRemoteRequest();
  ExecutionTime = UnpackExact<double>(session);
  RowsAffected = UnpackExact<int32_t>(session);
  if (StatementKind == skSelect) {
    if (prepared) {
      if (RemoteResultCursor == nullptr) RaiseError(QORVEX_UNCOMPRESS);
      RemoteResultCursor->UnpackCursorInfo();
    } else {
      FreeRemoteResultTable();
      CreateRemoteResultTable();
    }
    resultCursor = RemoteResultCursor;
  }
  MirrorTransaction();
}

void TQueryStatement::SaveRemoteResult(const std::string& databaseName, const std::string& tableName, bool progress) {
  TDataSession& session = RemoteSession();
  BeginRemoteRequest(REQUEST_SAVERESULT);
  session.Pack(&StatementHandle, sizeof(StatementHandle));
  session.Pack(databaseName.data(), static_cast<int32_t>(databaseName.size()));
  session.Pack(tableName.data(), static_cast<int32_t>(tableName.size()));
  PackByte(session, progress);
  CompleteRemoteRequest();
}

void TQueryStatement::FreeRemoteStatement() noexcept {
  try {
    // Over a connection that is gone the server has freed the statement already.
    if (RemoteSession().Connected && StatementHandle != 0) {
      BeginRemoteRequest(REQUEST_FREESTMT);
      RemoteSession().Pack(&StatementHandle, sizeof(StatementHandle));
      CompleteRemoteRequest();
    }
  } catch (...) {
    // The client's statement goes whatever the server answered.
  }
  FreeRemoteResultTable();
}

// ---------------------------------------------------------------------------------------------
// The result table.

void TQueryStatement::CreateRemoteResultTable() {
  TDataSession& session = RemoteSession();
  const bool current = RemoteVersion() >= SelectAllColumnsVersion;
  RemoteDatabaseName = current && LiveResult ? session.UnpackText() : std::string(RemoteQueryDatabase);
  RemoteResultDirectory = session.OpenDataDirectory(RemoteDatabaseName, "", true);
  auto cursor = std::make_unique<TDataCursor>(RemoteResultDirectory, true);
  cursor->UnpackResultSetInfo();
  cursor->OpenCursor(true);
  if (LiveResult && current && SelectAllColumns) {
    cursor->SetDefaultFieldMapping();
  } else if (LiveResult) {
    cursor->UnpackResultSetFields();
  }
  RemoteResultCursor = cursor.release();
}

void TQueryStatement::FreeRemoteResultTable() {
  DetachRemoteResultCursor();
}

std::unique_ptr<TDataCursor> TQueryStatement::DetachRemoteResultCursor() noexcept {
  std::unique_ptr<TDataCursor> cursor(RemoteResultCursor);
  RemoteResultCursor = nullptr;
  TDataDirectory* directory = RemoteResultDirectory;
  RemoteResultDirectory = nullptr;
  // A result set's close sends nothing: the server frees its result with the statement. The
  // client database goes on the client only.
  if (cursor != nullptr) cursor->LeaveDirectory();
  try {
    if (directory != nullptr) directory->Session->CloseDataDirectory(directory, true);
  } catch (...) {
    // Nothing of a database closed on the client only can fail; the result is gone either way.
  }
  return cursor;
}
