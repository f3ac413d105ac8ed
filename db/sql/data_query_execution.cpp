// A query's preparation and execution: the steps of each statement kind, the SELECT loops that
// read the join tree's row combinations into a canned result (with progress, abort, MaxRowCount
// and TOP), the single-row aggregate SELECT, the transaction statements, saving a result, and
// relaying progress and passwords to the statement. The row-changing statements run in
// data_query_dml.cpp, the table-defining ones in data_query_ddl.cpp.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/sql/scan_progress.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/stored_values.h"
#include "db/support/string_functions.h"

using kestrova::TExpTokenTree;
using kestrova::TScanProgress;

namespace {

// The copy's progress, relayed to the statement's save-progress callback; userData is the query.
bool CopyProgress(intptr_t userData, TDataCursor*, uint16_t percent) {
  reinterpret_cast<TDataQuery*>(userData)->SaveProgress(percent);
  return true;
}

// The largest value an expression column holds: 250 characters and the terminating zero.
constexpr std::size_t ExpressionValueSize = 251;
// A source value read for a result column: the largest stored value, a 34-byte BCD record, with
// room for the accumulator forms.
constexpr std::size_t SourceValueSize = 256;
// BLOBs are opened in the plain mode, for reading and writing alike.
constexpr uint8_t BlobOpenMode = 0;
// The most driving rows an index answered that a scan reads into the cache before it starts.
constexpr int32_t CachedDrivingRows = 1024;

// The user read locks of WITH LOCKS, given back on every path, in the order taken.
class TSourceLocks {
 public:
  explicit TSourceLocks(const std::vector<std::unique_ptr<TSourceTable>>& tables) {
    for (const auto& table : tables) {
      table->Cursor->UserReadLockTable();
      FLocked.push_back(table->Cursor.get());
    }
  }
  TSourceLocks(const TSourceLocks&) = delete;
  TSourceLocks& operator=(const TSourceLocks&) = delete;
  ~TSourceLocks() {
    for (TDataCursor* cursor : FLocked) {
      try {
        cursor->UserReadUnlockTable();
      } catch (...) {
        // The others are given back whatever this one met.
      }
    }
  }

 private:
  std::vector<TDataCursor*> FLocked;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Preparation.

void TDataQuery::PrepareQuery() {
  switch (StatementKind) {
    case skSelect:
      PrepareSelectQuery();
      return;
    case skInsert:
      OpenSourceTables();
      InitializeSourceRecordBuffers();
      CheckResultRights(GetMasterSourceTable()->Directory);
      if (InsertFromSelect) ProcessSubSelectUpdateValues();
      VerifyUpdateFields(true);
      VerifyUpdateValues();
      OpenExtraTables();
      return;
    case skUpdate:
    case skDelete:
      OpenSourceTables();
      OpenExtraTables();
      SetupJoinTree();
      CheckResultRights(GetMasterSourceTable()->Directory);
      ReduceDefaultJoins();
      // A tree that cannot be read is refused now, whatever the tables will hold.
      PlaceJoinConditions();
      if (StatementKind == skUpdate) {
        VerifyUpdateFields(false);
        VerifyUpdateValues();
      }
      return;
    case skCreateTable:
    case skAlterTable:
    case skDropTable:
    case skCreateIndex:
    case skDropIndex:
      AssignResultTableParams();
      return;
    default:
      return;
  }
}

void TDataQuery::SetupJoinTree() {
  InitializeSourceRecordBuffers();
  SetupDefaultJoins();
  SetupJoinExpressions();
  FlipRightOuterJoins();
  if (HasWhere) ReduceWhereExpression();
  if (HasHaving) {
    VerifyHavingExpression();
    ReduceHavingExpression();
  }
  SortJoinOrders();
}

void TDataQuery::PrepareSelectQuery() {
  if (Distinct && Grouped) Distinct = false;
  OpenSourceTables();
  VerifyResultFields();
  OpenExtraTables();
  if (!Grouped) {
    if (HavingRequiresGroupBy) RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
    SingleRowResult = CanReturnSingleRowResult();
    if (SingleRowResult) Grouped = true;
    SimpleCountResult = CanReturnSimpleFunctionResult();
  }
  if (RequestLive) CheckForLiveOrderBy();
  if (CanReturnLiveResult()) {
    LiveResultPrepared = LiveResult = true;
    if (HasWhere) ReduceWhereExpression();
    SortJoinOrders();
    TDataCursor& cursor = *GetMasterSourceTable()->Cursor;
    if (!IsSubSelect && !IsUnionMember) {
      cursor.SetIsResultSet(true);
      cursor.Table->IncClientUseCount();
    }
    SetupLiveMapping();
    ResultCursor = &cursor;
    cursor.SetIndexPos(LiveIndexPosition);
    return;
  }
  LiveResult = LiveResultPrepared = false;
  SetupJoinTree();
  ReduceDefaultJoins();
  // A tree that cannot be read is refused now, whatever the tables will hold.
  PlaceJoinConditions();
  if (HasOrderBy) VerifyOrderByFields();
  if (Grouped && !SingleRowResult) {
    VerifyGroupByFields(GroupByFields);
  } else if (Distinct) {
    VerifyDistinctFields();
  }
  AssignResultTableParams();
  try {
    CreateResultTable();
  } catch (...) {
    // The name reserved on disk for a table that was not made, or went with its failed opening.
    if (TargetTableName.empty() && !ResultInMemory) {
      ResultDirectory->ReleaseTempDataTableName(ResultCursor->TableName);
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Execution.

void TDataQuery::ExecuteQuery(TDataCursor*& resultCursor) {
  resultCursor = nullptr;
  const auto start = std::chrono::steady_clock::now();
  switch (StatementKind) {
    case skSelect:
      ExecuteSelect(resultCursor);
      break;
    case skInsert:
      ResetAllSourceFilters(!InsertFromSelect);
      ClearTempScanExpression();
      if (InsertFromSelect) {
        RefreshSourceTables();
        RefreshExtraTables();
        ExecuteSubSelectInsertQuery();
      } else {
        ExecuteInsertQuery();
      }
      break;
    case skUpdate:
    case skDelete:
      ResetForExecution();
      if (StatementKind == skUpdate) {
        ExecuteUpdateQuery();
      } else {
        ExecuteDeleteQuery();
      }
      break;
    case skCreateTable:
      ExecuteCreateTableQuery();
      break;
    case skAlterTable:
      ExecuteAlterTableQuery();
      break;
    case skDropTable:
      ExecuteDropTableQuery();
      break;
    case skCreateIndex:
      ExecuteCreateIndexQuery();
      break;
    case skDropIndex:
      ExecuteDropIndexQuery();
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      ExecuteTransactionQuery();
      break;
    default:
      break;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  ExecutionTime = milliseconds > 0 ? static_cast<double>(milliseconds) / 1000 : 0;
}

void TDataQuery::ClearTempScanExpression() {
  HasTempScanExpression = false;
  TempScanExpression.reset();
}

void TDataQuery::ResetForExecution() {
  ResetAllSourceFilters();
  ClearTempScanExpression();
  // Parameter values may have changed the types since the last execution.
  if (HasWhere) VerifyWhereExpression();
  if (HasScanExpression) VerifyScanExpression();
  if (MultipleSourceTables) VerifyJoins();
  RefreshSourceTables();
  RefreshExtraTables();
}

void TDataQuery::ExecuteSelect(TDataCursor*& resultCursor) {
  ResetForExecution();
  if (LiveResult) {
    if (HasWhere) EvaluateWhereExpression(false);
  } else {
    std::unique_ptr<TSourceLocks> locks;
    if (WithLocks) locks = std::make_unique<TSourceLocks>(SourceTables);
    ResultCursor->DropFilter(nullptr);
    SubSelectFilter = nullptr;
    if (!ResultTableFresh) ResultCursor->EmptyTable();
    ResultTableFresh = false;
    if (HasWhere) EvaluateWhereExpression(true);
    if (MultipleSourceTables && CanOptimizeJoins()) OptimizeJoins();
    if (HasWhere) EvaluateWhereExpression(false);
    if (Grouped && SingleRowResult) {
      ExecuteSingleRowSelectQuery();
    } else {
      ExecuteSelectQuery();
    }
    ResultCursor->Refresh();
    ResultCursor->SetToBegin();
  }
  RowsAffected = ResultCursor->GetRecordCount();
  resultCursor = ResultCursor;
  Executed = true;
}

bool TDataQuery::CombinationQualifies() {
  if (HasScanExpression && !EvaluateScanExpression()) return false;
  return !HasTempScanExpression || EvaluateTempScanExpression();
}

void TDataQuery::ReleaseSourceBlobs() {
  for (const auto& table : SourceTables) {
    uint8_t* record = table->GetRecordBufferPtr();
    if (record != nullptr) table->Cursor->UpdateBlobBlocks(record, false);
    table->Cursor->FreeAllBlobs(false, false);
  }
}

void TDataQuery::ScanResultRows(uint8_t* row, const std::function<void(int32_t, bool&)>& drivingRowRead,
                                const std::function<bool()>& take) {
  TDataCursor& driving = *GetMasterSourceTable()->Cursor;
  bool abort = false;
  // Every driving row is read unless TOP or the row limit ends the scan early: the rows the
  // filters left are read at once, under one read lock instead of one for each row.
  if (TopCount == -1 && MaxRowCount < 0) driving.CacheFilterRecords(CachedDrivingRows);
  if (!FirstRecordRead()) return;
  while (!abort) {
    drivingRowRead(driving.GetPhysicalRecordNumber(), abort);
    if (CombinationQualifies()) {
      // The result may move to a file between rows: it is asked for each time.
      ResultCursor->InitRecord(row);
      PopulateResultRecord(row);
      if (HasExpressionColumns) EvaluateResultFields(row);
      if (!take()) break;
    }
    if (HasBlobColumns) ReleaseSourceBlobs();
    if (!NextRecordRead()) break;
  }
  if (HasBlobColumns) ReleaseSourceBlobs();
}

void TDataQuery::ExecuteSelectQuery() {
  std::vector<uint8_t> row(ResultCursor->RecordBufferSize, 0);
  int32_t appended = 0;
  TScanProgress progress(*this, GetMasterSourceTable()->Cursor->GetRecordCount());
  // TOP stops the scan only when no sort of the result follows.
  const bool topStopsScan = TopCount != -1 && !HasOrderBy && !Grouped && !Distinct;
  ScanResultRows(
      row.data(), [&](int32_t recordNumber, bool& abort) { progress.DrivingRowRead(recordNumber, abort); },
      [&] {
        if ((MaxRowCount >= 0 && appended == MaxRowCount) || (topStopsScan && appended == TopCount)) return false;
        ResultCursor->AppendRecord(row.data(), false);
        // The row's BLOBs are stored: left open, the next row's append would name them too.
        if (HasBlobColumns) ResultCursor->FreeAllBlobs();
        ++appended;
        if (ResultOutgrewMemory(appended)) MoveResultToFile();
        return true;
      });
  const int32_t limit = HasOrderBy && !OrderBySatisfiedByGrouping ? -1 : TopCount;
  if (Distinct) {
    ExecuteDistinct(limit);
  } else if (Grouped && !SingleRowResult) {
    GroupStart = true;
    ExecuteGroupBy(limit);
  }
  if (!HasUnion && !IsUnionMember) ExecuteOrderBy();
  bool abort = false;
  progress.Finish(abort);
}

void TDataQuery::ExecuteSingleRowSelectQuery() {
  TDataCursor& result = *ResultCursor;
  std::vector<uint8_t> row(result.RecordBufferSize, 0);
  std::vector<uint8_t> group(result.RecordBufferSize, 0);
  const int32_t total = GetMasterSourceTable()->Cursor->GetRecordCount();
  TScanProgress progress(*this, total);
  if (SimpleCountResult) {
    // COUNT(*) alone: the rows that pass the table's filters, none read.
    int32_t count = total;
    result.PutField(ResultFields.front()->ResultFieldNumber, group.data(), &count, false, false);
  } else {
    GroupStart = true;
    bool first = true;
    ScanResultRows(
        row.data(), [&](int32_t recordNumber, bool& abort) { progress.DrivingRowRead(recordNumber, abort); },
        [&] {
          GroupRecords(reinterpret_cast<intptr_t>(this), first, row.data(), first ? row.data() : group.data());
          if (first) group = row;
          first = false;
          return true;
        });
    if (first) CountNothing(group.data());
  }
  if (HasAverages) AverageRecords(reinterpret_cast<intptr_t>(this), false, group.data(), group.data());
  result.AppendRecord(group.data(), true);
  bool abort = false;
  progress.Finish(abort);
}

void TDataQuery::CountNothing(uint8_t* record) {
  // A count over no rows is 0, not null.
  for (const auto& column : ResultFields) {
    if (column->Calculation != rcCount) continue;
    const int32_t zero = 0;
    ResultCursor->PutField(column->ResultFieldNumber, record, &zero, false, false);
  }
}

void TDataQuery::PopulateResultRecord(uint8_t* record) {
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    if (column->IsExpression) continue;
    TSourceTable& table = *column->SourceTable;
    TDataCursor& source = *table.Cursor;
    uint8_t* sourceRecord = table.GetRecordBufferPtr();
    const int16_t number = column->ResultFieldNumber;
    if (column->HoldsBlob()) {
      CopySourceBlob(*column, record);
      continue;
    }
    uint8_t value[SourceValueSize] = {};
    bool isNull = true;
    source.GetPhysicalField(column->SourceFieldNumber, sourceRecord, value, isNull);
    if (column->CountStar) isNull = false;
    if (column->SourceDataType == dtInteger && column->SourceDataSubType == sbAutoInc && table.AtEnd) isNull = true;
    if (isNull) {
      result.PutField(number, record, nullptr, false, false);
      continue;
    }
    MassageCalculatedField(column->Calculation, column->SourceDataType, value);
    result.PutField(number, record, value, false, false);
  }
}

void TDataQuery::CopySourceBlob(const TResultField& column, uint8_t* record) {
  TSourceTable& table = *column.SourceTable;
  TDataCursor& source = *table.Cursor;
  uint8_t* sourceRecord = table.GetRecordBufferPtr();
  bool isNull = true;
  source.GetPhysicalField(column.SourceFieldNumber, sourceRecord, nullptr, isNull);
  if (isNull) return;
  const auto checked = [&](uint16_t status, const std::string& tableName) {
    if (status != 0) RaiseError(status, {}, {}, {}, tableName);
  };
  int32_t size = 0;
  checked(source.OpenBlob(column.SourceFieldNumber, sourceRecord, BlobOpenMode, true, false, size), table.TableName);
  std::vector<uint8_t> bytes;
  try {
    if (!source.ValidBlobHandle(column.SourceFieldNumber, sourceRecord, true)) {
      RaiseError(QORVEX_MEMOCORRUPT, {}, {}, {}, table.TableName);
    }
    if (size < 0) RaiseError(QORVEX_MEMOCORRUPT, {}, {}, {}, table.TableName);
    bytes.resize(static_cast<std::size_t>(size));
    int32_t read = 0;
    if (size > 0) {
      checked(source.GetBlob(column.SourceFieldNumber, sourceRecord, 0, bytes.data(), size, read, true),
              table.TableName);
    }
  } catch (...) {
    source.FreeBlob(column.SourceFieldNumber, sourceRecord, true, false);
    throw;
  }
  source.FreeBlob(column.SourceFieldNumber, sourceRecord, true, false);
  WriteResultBlob(column, record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TDataQuery::WriteResultBlob(const TResultField& column, uint8_t* record, const void* bytes, int32_t size) {
  TDataCursor& result = *ResultCursor;
  const std::string& name = result.TableName;
  int32_t opened = 0;
  uint16_t status = result.OpenBlob(column.ResultFieldNumber, record, BlobOpenMode, false, false, opened);
  if (status == 0 && size > 0) status = result.PutBlob(column.ResultFieldNumber, record, 0, bytes, size, false);
  if (status != 0) RaiseError(status, {}, {}, {}, name);
}

void TDataQuery::EvaluateResultFields(uint8_t* record) {
  TDataCursor& result = *ResultCursor;
  for (const auto& column : ResultFields) {
    if (!column->IsExpression || !column->Expression) continue;
    const TExpTokenTree value(EvaluateExpressionToken(*column->Expression, nullptr, reinterpret_cast<intptr_t>(this),
                                                      EvaluateExpressionFieldData, LanguageID,
                                                      static_cast<uint16_t>(SortID)));
    const int16_t number = column->ResultFieldNumber;
    if (column->HoldsBlob()) {
      if (value->IsNull) continue;
      int32_t size = std::clamp(value->DataSize, 0, value->ValueBufferSize);
      if (kestrova::IsTextValue(*value)) size = static_cast<int32_t>(kestrova::StoredText(*value).size());
      WriteResultBlob(*column, record, value->ValueBuffer.get(), size);
      continue;
    }
    if (value->IsNull) {
      result.PutField(number, record, nullptr, false, false);
      continue;
    }
    uint8_t buffer[ExpressionValueSize] = {};
    const std::size_t size = static_cast<std::size_t>(std::clamp<int32_t>(
        std::min(value->DataSize > 0 ? value->DataSize : value->ValueBufferSize, value->ValueBufferSize), 0, 250));
    if (value->ValueBuffer) std::memcpy(buffer, value->ValueBuffer.get(), size);
    MassageCalculatedField(column->Calculation, column->SourceDataType, buffer);
    result.PutField(number, record, buffer, false, false);
  }
}

uint16_t TDataQuery::GetProgressPercent() const { return Statement->GetProgressPercent(); }

// ---------------------------------------------------------------------------------------------
// Transactions.

void TDataQuery::ExecuteTransactionQuery() {
  TDataDirectory& directory = *Statement->Directory;
  const std::string name = directory.GetProperDataDirectoryName();
  const auto fail = [&](const std::string& lead) {
    RaiseError(QORVEX_SQLPARSE, {}, {}, {}, name, {}, {}, lead + " for database '" + name + "'");
  };
  if (StatementKind == skStartTransaction) {
    if (directory.InTransaction) fail("Transaction already in progress");
    directory.StartTransaction(false);
    return;
  }
  if (!directory.InTransaction) fail("Transaction not in progress");
  if (StatementKind == skRollback) {
    directory.RollbackTransaction(false);
  } else {
    directory.CommitTransaction(true, CommitFlush, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Saving, progress and passwords.

void TDataQuery::SaveResultToTable(const std::string& databaseName, const std::string& tableName) {
  TSourceTable* master = GetMasterSourceTable();
  TDataCursor* cursor = LiveResult ? (master != nullptr ? master->GetCursor() : nullptr) : ResultCursor;
  if (cursor == nullptr) RaiseError(QORVEX_SQLPARSE, {}, {}, {}, tableName, {}, {}, "There is no result to save");
  // Without a database name the copy goes beside the result; for an unnamed result kept in
  // memory that is where its file would be, the session's private directory.
  TDataSession& session = *Statement->Directory->Session;
  std::string database = databaseName;
  if (!LiveResult && ResultInMemory && !IntoMemory && !session.ServerSession && Trim(database).empty()) {
    database = session.GetPrivateDirectory();
  }
  cursor->SetCopyProgressCallback(reinterpret_cast<intptr_t>(this), CopyProgress);
  try {
    cursor->CopyTable(database, tableName, false, false);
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
