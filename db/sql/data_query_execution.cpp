// A query's preparation and execution entry points, saving its result and relaying progress and
// passwords to the statement. The preparation and execution of each statement kind come with the
// SELECT, grouping, row-changing and table-defining parts of the engine.
#include "db/sql/data_query.h"

#include "db/engine/data_cursor.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"

namespace {

[[noreturn]] void RaiseNotAvailable(const std::string& what) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, what + " not available yet");
}

std::string KindText(uint8_t kind) { return InternalStatementTypeToString(kind) + " statements are"; }

// The copy's progress, relayed to the statement's save-progress callback; userData is the query.
bool CopyProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  reinterpret_cast<TDataQuery*>(userData)->SaveProgress(percent);
  return true;
}

}  // namespace

void TDataQuery::PrepareQuery() { RaiseNotAvailable("preparing " + KindText(StatementKind)); }

void TDataQuery::ExecuteQuery(TDataCursor*& resultCursor) {
  resultCursor = nullptr;
  RaiseNotAvailable("executing " + KindText(StatementKind));
}

void TDataQuery::ExecuteUnionMerge() { RaiseNotAvailable("UNION is"); }

void TDataQuery::ExecuteOrderBy() { RaiseNotAvailable("ORDER BY is"); }

bool TDataQuery::VerifySubSelectFieldData(TExpToken&) { RaiseNotAvailable("sub-selects are"); }

void TDataQuery::BuildSubSelectFilter(TExpToken&) { RaiseNotAvailable("sub-selects are"); }

void TDataQuery::SaveResultToTable(const std::string& databaseName, const std::string& tableName) {
  TSourceTable* master = GetMasterSourceTable();
  TDataCursor* cursor = LiveResult ? (master != nullptr ? master->GetCursor() : nullptr) : ResultCursor;
  if (cursor == nullptr) RaiseError(QORVEX_SQLPARSE, {}, {}, {}, tableName, {}, {}, "There is no result to save");
  cursor->SetCopyProgressCallback(reinterpret_cast<intptr_t>(this), CopyProgress);
  try {
    cursor->CopyTable(databaseName, tableName, false, false);
  } catch (...) {
    cursor->SetCopyProgressCallback(0, nullptr);
    throw;
  }
  cursor->SetCopyProgressCallback(0, nullptr);
}

void TDataQuery::DoQueryProgress(uint16_t percent, bool& abort) { Statement->DoQueryProgress(percent, abort); }

void TDataQuery::SaveProgress(uint16_t percent) {
  TSourceTable* master = GetMasterSourceTable();
  Statement->DoSaveProgress(LiveResult && master != nullptr ? master->GetCursor() : ResultCursor, percent);
}

bool TDataQuery::PasswordNeeded(intptr_t userData, TDataCursor* cursor) {
  return reinterpret_cast<TDataQuery*>(userData)->Statement->AskForPassword(cursor);
}
