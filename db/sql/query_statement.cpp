// The query statement: its queries, preparing, the script loop, parameters and callbacks.
#include "db/sql/query_statement.h"

#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/sql/data_query.h"
#include "db/sql/script_totals.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_parser.h"

namespace {

constexpr char StatementContext[] = "SQL statement";

// A statement of a remote database is parsed and run by its server, never on the client.
[[noreturn]] void RaiseRemoteParse(const TDataDirectory* directory) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, directory != nullptr ? directory->GetProperDataDirectoryName() : "", {}, {},
             {}, "a statement of a remote database is parsed by its server");
}

// The parameter's BLOB slot after its null byte: a 32-bit length and a pointer to the bytes.
struct TBlobSlot {
  int32_t Length = 0;
  const uint8_t* Bytes = nullptr;
};

TBlobSlot ReadBlobSlot(const uint8_t* slot) {
  TBlobSlot blob;
  std::memcpy(&blob.Length, slot + 1, sizeof(blob.Length));
  std::memcpy(&blob.Bytes, slot + 1 + sizeof(blob.Length), sizeof(blob.Bytes));
  if (blob.Length < 0 || (blob.Length > 0 && blob.Bytes == nullptr)) {
    RaiseError(QORVEX_INVALIDBLOBLEN, {}, {}, {}, {}, {}, {}, "parameter BLOB");
  }
  return blob;
}

void AssignParameter(TExpToken& token, const TFieldDefinition& definition, const uint8_t* values) {
  const uint8_t* slot = values + static_cast<uint16_t>(definition.Offset);
  token.DataType = definition.DataType;
  token.SubType = definition.SubType;
  token.IsNull = slot[0] == 0;
  if (definition.DataType != dtBlob) {
    token.SetDataSize(definition.PhysicalSize);
    token.Scale = definition.Decimals;
    std::memcpy(token.ValueBuffer.get(), slot + 1, definition.PhysicalSize);
    return;
  }
  const TBlobSlot blob = token.IsNull ? TBlobSlot{} : ReadBlobSlot(slot);
  const bool memo = definition.SubType == sbMemo;
  token.Scale = 0;
  token.SetDataSize(blob.Length + (memo ? 1 : 0));
  token.ResizeValueBuffer(std::max(token.DataSize, 1));
  if (blob.Length > 0) std::memcpy(token.ValueBuffer.get(), blob.Bytes, static_cast<std::size_t>(blob.Length));
  if (memo) token.ValueBuffer[blob.Length] = 0;
}

// A marker without a value in this execution: NULL, never a value left from an earlier one.
void ClearParameter(TExpToken& token) {
  token.IsNull = true;
  if (token.ValueBuffer && token.ValueBufferSize > 0) {
    std::memset(token.ValueBuffer.get(), 0, static_cast<std::size_t>(token.ValueBufferSize));
  }
}

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory* directory) : Directory(directory) {
  // The statement's own use keeps the database as long as the statement: its source tables give
  // back their uses as its queries go (at a new parse, in a script, at its end), and the last one
  // would otherwise free the database under the statement that it still lists. It is counted
  // first, so that a database that can count no more uses refuses the statement before a server
  // has made one for it.
  if (Directory != nullptr) Directory->IncUseCount();
  try {
    if (IsRemoteStatement()) {
      CreateRemoteStatement();
    } else {
      CreateDataQueries();
      FMasterUntouched = true;
      Parser = std::make_unique<TExpressionParser>(this);
    }
  } catch (...) {
    if (Directory != nullptr) Directory->DecUseCount();
    throw;
  }
  if (Directory != nullptr) Directory->AddQueryStatement(this);
}

TQueryStatement::~TQueryStatement() {
  if (IsRemoteStatement()) FreeRemoteStatement();
  FreeDataQueries();
  Parser.reset();
  if (Directory == nullptr) return;
  Directory->RemoveQueryStatement(this);
  ReleaseDirectory();
}

void TQueryStatement::ReleaseDirectory() noexcept {
  TDataDirectory* directory = Directory;
  Directory = nullptr;
  if (directory->Session == nullptr) {
    directory->DecUseCount();
    return;
  }
  try {
    directory->Session->CloseDataDirectory(directory, false);
  } catch (...) {
    // The session frees the database whatever its server answers.
  }
}

void TQueryStatement::LeaveDirectory() noexcept {
  if (Directory == nullptr) return;
  // The databases the queries read all still live: each query lets go of its tables and
  // databases as it does at the statement's end. Only the cursor handed out stays, closed.
  std::unique_ptr<TDataCursor> result;
  if (IsRemoteStatement()) {
    // The server frees its statement with its database or with the connection.
    StatementHandle = 0;
    result = DetachRemoteResultCursor();
  } else if (MasterQuery != nullptr) {
    result = MasterQuery->DetachResultCursor();
  }
  if (result != nullptr) FResultLeft = std::move(result);
  FreeDataQueries();
  Directory = nullptr;
}

void TQueryStatement::CheckDirectory() const {
  if (Directory == nullptr) RaiseError(QORVEX_NOTINITIALIZED);
}

void TQueryStatement::CheckLocal() const {
  CheckDirectory();
  if (IsRemoteStatement()) RaiseRemoteParse(Directory);
}

bool TQueryStatement::IsRemoteStatement() const {
  return Directory != nullptr && Directory->GetIsRemote();
}

void TQueryStatement::CreateDataQueries() {
  auto master = std::make_unique<TDataQuery>(this);
  master->MaxRowCount = MaxRowCount;
  MasterQuery = master.get();
  Queries.push_back(std::move(master));
}

void TQueryStatement::FreeDataQueries() {
  Parameters.clear();
  MasterQuery = nullptr;
  // The last first: later queries are sub-selects and members that earlier ones point to.
  while (!Queries.empty()) Queries.pop_back();
}

std::unique_ptr<TDataQueryBase> TQueryStatement::CreateDataQuery() { return std::make_unique<TDataQuery>(this); }

int32_t TQueryStatement::AddDataQuery(std::unique_ptr<TDataQueryBase> query) {
  Queries.emplace_back(static_cast<TDataQuery*>(query.release()));
  if (MasterQuery == nullptr) MasterQuery = Queries.front().get();
  return static_cast<int32_t>(Queries.size()) - 1;
}

void TQueryStatement::AddParameter(TExpToken* node) {
  if (node != nullptr) Parameters.push_back(node);
}

void TQueryStatement::MoveDataQuery(int32_t from, int32_t to) {
  const auto count = static_cast<int32_t>(Queries.size());
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
  std::unique_ptr<TDataQuery> moved = std::move(Queries[static_cast<std::size_t>(from)]);
  Queries.erase(Queries.begin() + from);
  Queries.insert(Queries.begin() + to, std::move(moved));
  MasterQuery = Queries.front().get();
}

// ---------------------------------------------------------------------------------------------
// Preparing

void TQueryStatement::ParseStatement(const std::string& text) {
  CheckLocal();
  // The master the constructor made serves the first parse as it stands; a new one would be
  // the same query made again.
  if (!FMasterUntouched) {
    FreeDataQueries();
    CreateDataQueries();
  }
  FMasterUntouched = false;
  StatementKind = skNone;
  Parser->ErrorCode = QORVEX_SQLPARSE;
  Parser->ContextName = StatementContext;
  Parser->ErrorDatabaseName.clear();
  Parser->ErrorTableName.clear();
  Parser->SetExpression(text);
  Parser->NextToken();
  ParseMasterQuery();
}

void TQueryStatement::ParseMasterQuery() {
  Parameters.clear();
  FParametersSet = false;
  MasterQuery->ParseQuery(false, false, nullptr);
}

bool TQueryStatement::AtEndOfText() const { return Parser->CheckToken(TExpressionParser::tkEndOfText); }

void TQueryStatement::ParseNextStatement() {
  CheckLocal();
  FreeDataQueries();
  CreateDataQueries();
  ParseMasterQuery();
}

void TQueryStatement::PrepareStatement(const std::string& text) {
  CheckDirectory();
  if (IsRemoteStatement()) {
    PrepareRemote(text);
    return;
  }
  ParseStatement(text);
  PrepareDataQueries();
}

void TQueryStatement::PrepareDataQueries() {
  StatementKind = MasterQuery->StatementKind;
  if (StatementKind == skSelect) {
    MasterQuery->RequestLive = RequestLive;
    MasterQuery->MaxRowCount = MaxRowCount;
  } else {
    MasterQuery->RequestLive = true;
    MasterQuery->MaxRowCount = -1;
  }
  // The last first: sub-selects, UNION members and an INSERT's SELECT are ready before the query
  // that uses them.
  for (auto query = Queries.rbegin(); query != Queries.rend(); ++query) (*query)->PrepareQuery();
  LiveResult = MasterQuery->LiveResult;
  LiveResultPrepared = MasterQuery->LiveResultPrepared;
  SelectAllColumns = MasterQuery->SelectAllColumns;
  DoQueryStatement();
}

// ---------------------------------------------------------------------------------------------
// Executing

void TQueryStatement::ExecuteStatement(TDataCursor*& resultCursor, int32_t parameterCount,
                                       const TFieldDefinition* const* definitions, const uint8_t* values,
                                       bool progress) {
  CheckDirectory();
  if (IsRemoteStatement()) {
    ExecuteRemote(resultCursor, parameterCount, definitions, values, progress);
    return;
  }
  FMasterUntouched = false;
  resultCursor = nullptr;
  InScript = false;
  // Without a parameter block the values of the last execution stand; markers that never had a
  // value are NULL.
  if (parameterCount > 0 || !FParametersSet) SetStatementParameters(parameterCount, definitions, values);
  ExecuteDataQueries(resultCursor);
  kestrova::TScriptTotals totals(RowsAffected, ExecutionTime);
  while (!AtEndOfText()) {
    InScript = true;
    resultCursor = nullptr;
    ParseNextStatement();
    // Values reach only the first statement of a script: later markers are NULL.
    SetStatementParameters(0, nullptr, nullptr);
    PrepareDataQueries();
    ExecuteDataQueries(resultCursor);
    totals.Add(MasterQuery->StatementKind, RowsAffected, ExecutionTime);
    ExecutionTime = totals.Time;
    RowsAffected = totals.Rows;
  }
}

void TQueryStatement::SetStatementParameters(int32_t parameterCount, const TFieldDefinition* const* definitions,
                                             const uint8_t* values) {
  FParametersSet = true;
  const bool given = definitions != nullptr && values != nullptr;
  for (std::size_t i = 0; i < Parameters.size(); ++i) {
    TExpToken& token = *Parameters[i];
    const TFieldDefinition* definition =
        given && static_cast<int64_t>(i) < parameterCount ? definitions[i] : nullptr;
    if (definition != nullptr) {
      AssignParameter(token, *definition, values);
    } else {
      ClearParameter(token);
    }
  }
}

void TQueryStatement::ExecuteDataQueries(TDataCursor*& resultCursor) {
  const bool unions = std::any_of(Queries.begin(), Queries.end(), [](const std::unique_ptr<TDataQuery>& query) {
    return query->HasUnion || query->IsUnionMember;
  });
  double time = 0;
  int32_t rows = 0;
  for (std::size_t i = Queries.size(); i-- > 1;) {
    TDataQuery& query = *Queries[i];
    TDataCursor* unused = nullptr;
    query.ExecuteQuery(unused);
    if (unions && query.HasUnion && !query.IsUnionMember) {
      query.ExecuteUnionMerge();
      query.ExecuteOrderBy();
    }
    time += query.ExecutionTime;
    rows += query.RowsAffected;
  }
  TDataQuery& master = *MasterQuery;
  const bool staged = master.StageResultHeldByTransaction();
  try {
    master.ExecuteQuery(resultCursor);
    time += master.ExecutionTime;
    RowsAffected = master.RowsAffected;
    if (unions && master.StatementKind == skSelect && master.HasUnion) {
      master.ExecuteUnionMerge();
      master.ExecuteOrderBy();
      RowsAffected = rows + master.RowsAffected;
    }
    if (staged) master.UnstageResult(resultCursor);
  } catch (...) {
    // The staged table goes: no caller may read it.
    if (staged) resultCursor = nullptr;
    master.DiscardStagedResult();
    throw;
  }
  ExecutionTime = time;
}

// ---------------------------------------------------------------------------------------------
// Settings, callbacks, results

void TQueryStatement::SetMaxNumOfRows(int32_t count) {
  if (count == MaxRowCount) return;
  MaxRowCount = count;
  if (MasterQuery != nullptr) MasterQuery->MaxRowCount = count;
}

void TQueryStatement::SetPasswordCallback(intptr_t userData, pPasswordCallback callback) {
  PasswordUserData = userData;
  PasswordCallback = callback;
}

void TQueryStatement::SetQueryProgressCallback(intptr_t userData, pQueryProgressCallback callback) {
  QueryProgressUserData = userData;
  QueryProgressCallback = callback;
}

void TQueryStatement::SetQueryStatementCallback(intptr_t userData, pQueryStatementCallback callback) {
  StatementUserData = userData;
  StatementCallback = callback;
}

void TQueryStatement::SetSaveProgressCallback(intptr_t userData, pProgressCallback callback) {
  SaveProgressUserData = userData;
  SaveProgressCallback = callback;
}

void TQueryStatement::CheckCallbacks(intptr_t userData) noexcept {
  if (PasswordCallback != nullptr) PasswordUserData = userData;
  if (QueryProgressCallback != nullptr) QueryProgressUserData = userData;
  if (StatementCallback != nullptr) StatementUserData = userData;
  if (SaveProgressCallback != nullptr) SaveProgressUserData = userData;
}

bool TQueryStatement::AskForPassword(TDataCursor* cursor) {
  return PasswordCallback != nullptr && PasswordCallback(PasswordUserData, cursor);
}

void TQueryStatement::DoQueryProgress(uint16_t percent, bool& abort) {
  if (QueryProgressCallback != nullptr) QueryProgressCallback(QueryProgressUserData, this, percent, abort);
}

void TQueryStatement::DoQueryStatement() {
  if (StatementCallback != nullptr) {
    StatementCallback(StatementUserData, this, StatementKind, LiveResult, LiveResultPrepared, SelectAllColumns);
  }
}

void TQueryStatement::DoSaveProgress(TDataCursor* cursor, uint16_t percent) {
  if (SaveProgressCallback != nullptr) SaveProgressCallback(SaveProgressUserData, cursor, percent);
}

void TQueryStatement::SaveResultToTable(const std::string& databaseName, const std::string& tableName,
                                        bool progress) {
  CheckDirectory();
  if (IsRemoteStatement()) {
    SaveRemoteResult(databaseName, tableName, progress);
    return;
  }
  FMasterUntouched = false;
  if (MasterQuery != nullptr) MasterQuery->SaveResultToTable(databaseName, tableName);
}

TDataCursor* TQueryStatement::GetResultTable() const {
  if (FResultLeft != nullptr) return FResultLeft.get();
  if (RemoteResultCursor != nullptr) return RemoteResultCursor;
  return MasterQuery != nullptr ? MasterQuery->ResultCursor : nullptr;
}

uint16_t TQueryStatement::GetProgressPercent() const {
  const TDataSession* session = GetDataSession();
  return session != nullptr ? session->GetProgressPercent() : 100;
}

TDataSession* TQueryStatement::GetDataSession() const { return Directory != nullptr ? Directory->Session : nullptr; }
