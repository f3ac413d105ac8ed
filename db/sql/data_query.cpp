// The query object model: construction, reset, freeing and the lookups the other parts share.
#include "db/sql/data_query.h"

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_handles.h"
#include "db/support/expr/expression_verification.h"
#include "platform/base/text.h"

TDataQuery::TDataQuery(TQueryStatement* statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
  StopWords.clear();
  // The joins of every source table go before the tables themselves: a join drops its filter
  // from the joined table's cursor.
  for (const auto& table : SourceTables) table->FreeJoins();
  SourceTables.clear();
  // The live mapping's cursor is gone; its calculated columns' trees go with the columns.
  for (uint32_t handle : LiveExpressionHandles) kestrova::ReleaseExpressionTree(handle);
  LiveExpressionHandles.clear();
  ExtraTables.clear();
  JoinExpressions.clear();
  FreeResultTable();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  OrderByFields.clear();
  GroupByFields.clear();
  WhereExpression.reset();
  HavingExpression.reset();
  ScanExpression.reset();
  TempScanExpression.reset();
}

void TDataQuery::InitializeQuery() {
  Executed = false;
  IsSubSelect = false;
  StatementKind = skNone;
  Parenthesized = false;
  ExecutionTime = 0;
  RowsAffected = 0;
  Distinct = HasAverages = HasExpressionColumns = HasBlobExpressionColumns = false;
  AverageCountColumns = 0;
  HasScanExpression = HasTempScanExpression = MultipleSourceTables = NoJoinOptimize = false;
  HasWhere = HasHaving = HasOrderBy = LiveOrderByIndexFound = OrderByOnExpression = OrderByNoCase = false;
  LiveIndexPosition = 255;
  Grouped = OrderBySatisfiedByGrouping = SingleRowResult = SimpleCountResult = HavingRequiresGroupBy = false;
  LiveResult = LiveResultPrepared = IntoMemory = ResultInMemory = InsertFromSelect = false;
  InsertSelectQuery = nullptr;
  IsUnionMember = HasUnion = false;
  UnionAll = true;
  UnionQuery = PriorQuery = nullptr;
  TargetTableName.clear();
  TargetIndexName.clear();
  HasBlobColumns = WithLocks = false;
  Encrypted = false;
  Password.clear();
  LanguageID = 0;
  SortID = 0;
  BlobBlockSize = 512;
  Description.clear();
  UserMajorVersion = 1;
  UserMinorVersion = 0;
  LastAutoInc = -1;
  NoAutoInc = NoBackup = CommitFlush = false;
  CommitInterval = 0;
  EncryptionGiven = LanguageGiven = SortGiven = BlobBlockSizeGiven = DescriptionGiven = false;
  UserMajorVersionGiven = UserMinorVersionGiven = CommitIntervalGiven = false;
  TopCount = -1;
  IfExists = IfNotExists = GroupStart = false;
  StopWords.clear();
  StopWordsGiven = false;
  SpaceChars = TCharSet();
  IncludeChars = TCharSet();
  SelectAllColumns = false;
  FOutputOrder = 0;
}

void TDataQuery::FreeResultTable() {
  if (ResultCursor != nullptr && !LiveResult) {
    std::unique_ptr<TDataCursor> cursor(ResultCursor);
    CloseResultTable(*cursor);
  }
  ResultCursor = nullptr;
  ResultTableFresh = false;
  if (ResultDirectory != nullptr) {
    ResultDirectory->Session->CloseDataDirectory(ResultDirectory, false);
    ResultDirectory = nullptr;
  }
}

void TDataQuery::CloseResultTable(TDataCursor& cursor) noexcept {
  // A file in memory outlives its last handle: a temporary result there is deleted, as a
  // temporary file on disk deletes itself.
  const bool deleteFromMemory = cursor.InMemory && cursor.IsTemporary && ResultDirectory != nullptr;
  try {
    cursor.CloseCursor(true);
    if (deleteFromMemory) ResultDirectory->DeleteDataTable(cursor.TableName, true);
  } catch (...) {
    // Freeing goes on whatever closing met.
  }
}

std::unique_ptr<TDataCursor> TDataQuery::DetachResultCursor() noexcept {
  std::unique_ptr<TDataCursor> cursor;
  if (!LiveResult) {
    cursor.reset(ResultCursor);
    if (cursor != nullptr) CloseResultTable(*cursor);
  } else if (TSourceTable* table = GetMasterSourceTable(); table != nullptr && table->Cursor.get() == ResultCursor) {
    // A live result is the source table's cursor: the source table goes without it.
    cursor = std::move(table->Cursor);
  }
  ResultCursor = nullptr;
  if (cursor != nullptr) cursor->LeaveDirectory();
  FreeResultTable();
  return cursor;
}

TSourceTable* TDataQuery::GetMasterSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

void TDataQuery::CheckResultRights(TDataDirectory* directory) {
  const uint8_t right = StatementKindRight(StatementKind);
  if (right == kestrova::NoRight || directory == nullptr) return;
  directory->Session->DoCheckRights(directory, right);
}

TSourceTable* TDataQuery::FindSourceTable(const std::string& aliasName) const {
  if (aliasName.empty()) return GetMasterSourceTable();
  for (const auto& table : SourceTables) {
    if (SameText(table->AliasName, aliasName)) return table.get();
  }
  return nullptr;
}

// With a correlation name only the tables of that name are tried; without one every table in
// order. "*" or no column name answers the first table tried.
TSourceTable* TDataQuery::FindSourceTableForField(const std::string& aliasName, const std::string& columnName,
                                                  int32_t& fieldNumber) const {
  const bool anyColumn = columnName.empty() || columnName == "*";
  for (const auto& table : SourceTables) {
    if (!aliasName.empty() && !SameText(table->AliasName, aliasName)) continue;
    if (anyColumn) return table.get();
    const int32_t number = table->FindField(columnName);
    if (number != 0) {
      fieldNumber = number;
      return table.get();
    }
  }
  return nullptr;
}

TResultField* TDataQuery::FindResultField(bool includeAggregates, const std::string& columnName,
                                          const std::string& aliasName, int16_t& columnNumber) const {
  columnNumber = 0;
  for (const auto& field : ResultFields) {
    const bool eligible = includeAggregates || field->Calculation == rcNone;
    bool match;
    if (!aliasName.empty()) {
      match = eligible && SameText(field->SourceTableAlias, aliasName) && SameText(field->SourceFieldName, columnName);
    } else {
      match = (eligible && SameText(field->SourceFieldName, columnName)) || SameText(field->ResultName, columnName);
    }
    if (match) {
      columnNumber = field->ResultFieldNumber;
      return field.get();
    }
  }
  return nullptr;
}

TResultField* TDataQuery::FindResultAggregateFieldForExpression(const TExpToken* tree) const {
  for (const auto& field : ResultFields) {
    if (field->Calculation != rcNone && CompareExpressionTokens(field->Expression.get(), tree)) return field.get();
  }
  return nullptr;
}

void TDataQuery::CheckForDuplicateSourceTable(const std::string& aliasName, const TSourceTable* sourceTable) const {
  for (const auto& table : SourceTables) {
    if (table.get() != sourceTable && SameText(table->AliasName, aliasName)) {
      RaiseSqlError("Duplicate table correlation name '" + aliasName + "'" + " found in source tables");
    }
  }
}

int TDataQuery::CompareOutputOrders(const TSourceTable& a, const TSourceTable& b) {
  return a.OutputOrder < b.OutputOrder ? -1 : a.OutputOrder > b.OutputOrder ? 1 : 0;
}

int TDataQuery::CompareJoinOrders(const TSourceTable& a, const TSourceTable& b) {
  return a.JoinOrder < b.JoinOrder ? -1 : a.JoinOrder > b.JoinOrder ? 1 : 0;
}

std::unique_ptr<TSourceTableBase> TDataQuery::CreateSourceTable() { return std::make_unique<TSourceTable>(this); }

void TDataQuery::AddSourceTable(std::unique_ptr<TSourceTableBase> sourceTable) {
  if (!sourceTable) return;
  ExtraTables.emplace_back(static_cast<TSourceTable*>(sourceTable.release()));
  // A WHERE clause's types are worked out at execution, after the preparation opened the extra
  // tables: a table named there is opened as soon as it is met.
  const TSourceTable* master = GetMasterSourceTable();
  if (master != nullptr && master->Cursor && master->Cursor->IsOpen) ExtraTables.back()->Open(this, PasswordNeeded, false);
}

void TDataQuery::SetSubSelect(bool value) {
  IsSubSelect = value;
  // A sub-select's result is read where it lies.
  if (value) RequestLive = true;
}

int32_t TDataQuery::GetResultRecordCount() { return ResultCursor != nullptr ? ResultCursor->GetRecordCount() : 0; }
