// TDataQuery: one parsed SQL statement part (the statement's master query, a UNION member, the
// SELECT of an INSERT or a sub-select) with its clause records, source tables and expression
// trees, its parser (data_query_parse*.cpp) and, in later parts, its preparation and execution.
// Owned by its TQueryStatement; used by the statement's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sql/create_field.h"
#include "db/sql/create_index.h"
#include "db/sql/group_by_field.h"
#include "db/sql/join_expression.h"
#include "db/sql/order_by_field.h"
#include "db/sql/qorvexsq.h"
#include "db/sql/result_field.h"
#include "db/sql/source_table.h"
#include "db/sql/update_field.h"
#include "db/sql/update_value.h"
#include "db/support/expr/compiled_condition.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/working_nodes.h"
#include "db/support/qorvexcn.h"
#include "db/support/sql_services.h"

namespace kestrova {
struct TStoredField;
}

class TDataCursor;
class TDataDirectory;
class TFilter;
struct TFieldDefinition;
struct TIndexDefinition;
class TExpressionParser;
class TQueryStatement;

class TDataQuery : public TDataQueryBase {
 public:
  // A new query of the statement with every setting at its start value; the creator adds it to
  // the statement (TQueryStatement::AddDataQuery).
  explicit TDataQuery(TQueryStatement* statement);
  ~TDataQuery() override;

  // ---- The model (data_query.cpp) ----
  // Resets every clause setting before a parse; keeps RequestLive, MaxRowCount, the statement,
  // the result cursor and directory, the lists and the trees.
  void InitializeQuery();
  // Closes and frees a result cursor that is not live, and closes the result directory.
  void FreeResultTable();
  // The result cursor as the statement handed it out, for a caller who may hold it past the
  // statement's database: taken from the query (a live one from its source table), closed and
  // cut loose (TDataCursor::LeaveDirectory), with the result's temporary table and directory
  // given back. Null when the query has no result cursor.
  std::unique_ptr<TDataCursor> DetachResultCursor() noexcept;
  TSourceTable* GetMasterSourceTable() const;
  // Asks the session for the right the statement kind needs on the directory.
  void CheckResultRights(TDataDirectory* directory);
  // Empty name: the first source table; else the first whose correlation name matches
  // (ignoring case); nullptr when none.
  TSourceTable* FindSourceTable(const std::string& aliasName) const;
  // The source table that has the column (see the lookups' notes in data_query.cpp); fieldNumber
  // is set only when one is found.
  TSourceTable* FindSourceTableForField(const std::string& aliasName, const std::string& columnName,
                                        int32_t& fieldNumber) const;
  TResultField* FindResultField(bool includeAggregates, const std::string& columnName, const std::string& aliasName,
                                int16_t& columnNumber) const;
  TResultField* FindResultAggregateFieldForExpression(const TExpToken* tree) const;
  // Raises the duplicate correlation name error when another source table has the name.
  void CheckForDuplicateSourceTable(const std::string& aliasName, const TSourceTable* sourceTable) const;
  static int CompareOutputOrders(const TSourceTable& a, const TSourceTable& b);
  static int CompareJoinOrders(const TSourceTable& a, const TSourceTable& b);

  // ---- Execution (data_query_execution.cpp) ----
  void PrepareQuery();
  // Runs the query; a SELECT puts its result cursor into resultCursor.
  void ExecuteQuery(TDataCursor*& resultCursor);
  // Appends the rows of the UNION members to the result, and orders a union's result.
  void ExecuteUnionMerge();
  void ExecuteOrderBy();
  // Copies the result (the live table's cursor, or the result cursor) into the named table.
  void SaveResultToTable(const std::string& databaseName, const std::string& tableName);
  void DoQueryProgress(uint16_t percent, bool& abort);
  void SaveProgress(uint16_t percent);
  // The password callback given to a source table's cursor while it opens; userData is the query.
  static bool PasswordNeeded(intptr_t userData, TDataCursor* cursor);

  // ---- Source tables and the join tree (data_query_joins.cpp) ----
  void OpenSourceTables();
  void OpenExtraTables();
  void RefreshSourceTables();
  void RefreshExtraTables();
  void InitializeSourceRecordBuffers();
  void LockSourceTables();
  void UnlockSourceTables();
  void SetupDefaultJoins();
  void ReduceDefaultJoins();
  void SetupJoinExpressions();
  TSourceTable* GetJoinExpressionSourceTable(TExpToken& tree, const TSourceTable* joinedTable);
  void FlipRightOuterJoins();
  bool CanOptimizeJoins();
  void OptimizeJoins();
  void FlipJoins(TJoinType joinType, TSourceTable* table);
  void FlipJoin(TSourceTable* parent, TSourceTable* child, bool move);
  void SortJoinOrders();
  void SetJoinOrders();
  bool IsTargetOfJoin(const TJoin* exceptJoin, const TSourceTable* table) const;
  bool IsTargetOfInnerJoin(const TJoin* exceptJoin, const TSourceTable* table) const;
  bool IsTargetOfOuterJoin(TJoinType joinType, const TJoin* exceptJoin, const TSourceTable* table) const;
  TSourceTable* GetParentTable(TJoinType joinType, const TSourceTable* table) const;
  TSourceTable* GetInnerJoinDriverTable(TSourceTable* table) const;
  // Orders each table's joins so that a join reading rows of another's tables comes after it,
  // and gives every part of each join condition the place where all rows it reads are current
  // (data_query_join_placement.cpp). A tree in which a condition reads a row that is never current
  // where it is tested is refused.
  void PlaceJoinConditions();
  bool FirstRecordRead();
  bool NextRecordRead();
  bool RefreshRecordRead();

  // ---- WHERE reduction, filters and evaluation (data_query_where.cpp) ----
  bool ContainsMultipleDataSources(std::string& aliasName, TExpToken* tree);
  static bool EvaluateAliases(const std::string& a, const std::string& b, std::string& name);
  bool ContainsJoins(TExpToken* tree);
  void ReduceWhereExpression();
  bool ReduceNextWhereExpressionToken(TExpToken* node, TExpToken* parent);
  void ReverseJoin(TExpToken& comparison, TSourceTable*& table1, TSourceTable*& table2);
  bool ValidPathExists(const TSourceTable* from, const TSourceTable* to) const;
  void AddScanTokens(kestrova::TExpTokenTree tree);
  void AddTempScanTokens(kestrova::TExpTokenTree tree);
  void EvaluateWhereExpression(bool firstPass);
  void EvaluateNextWhereExpression(bool firstPass, TExpToken* node);
  bool BuildWhereFilter(bool firstPass, const TExpToken& condition, TSourceTable* table);
  // The table or one above it in the join tree is the target of a left outer join: a
  // combination may hold no row of it.
  bool CanStandWithoutRow(const TSourceTable* table) const;
  // appendFollows: the statement appends one row next, whose own table lock brings a cursor
  // without filters up to date.
  void ResetAllSourceFilters(bool appendFollows = false);
  void VerifyWhereExpression();
  void VerifyScanExpression();
  void VerifyJoinExpression(TExpToken& tree);
  void VerifyJoins();
  static bool VerifyExpressionFieldData(intptr_t userData, TExpToken& node);
  bool EvaluateScanExpression();
  bool EvaluateTempScanExpression();
  static bool EvaluateExpressionFieldData(intptr_t userData, uint8_t* record, TExpToken& node);
  // Its companion for conditions tested on every row: where a plain stored column of the source
  // table's current row lies (see pLocateFieldCallback).
  static bool LocateExpressionFieldData(intptr_t userData, uint8_t* record, const TExpToken& node,
                                        kestrova::TStoredField& field);
  static bool EvaluateResultFieldData(intptr_t userData, uint8_t* record, TExpToken& node);
  TExpToken* BuildNextSubSelectFilter(const TExpToken& tree);

  // ---- Result columns, result tables, live results (data_query_results.cpp) ----
  void VerifyResultFields();
  void AddAllResultFields(TSourceTable& sourceTable, std::size_t& position);
  std::string GetUniqueResultName(const std::string& baseName, const std::string& givenName,
                                  const TResultField* field, TResultCalculation calculation) const;
  static std::string AppendUniqueFieldID(const std::string& name, int32_t number);
  bool CanReturnSingleRowResult() const;
  bool CanReturnSimpleFunctionResult() const;
  bool CanReturnLiveResult() const;
  // Whether this query (a sub-select, the SELECT of an INSERT or a UNION member) reads the table
  // that its statement, an INSERT, UPDATE or DELETE, changes. Such a query's result is read
  // whole before the change starts, so that the change sees the table as it stood before it; a
  // live result would show the statement's own changes, row by row in whatever order it makes
  // them.
  bool ReadsTableTheStatementChanges() const;
  void CheckForLiveOrderBy();
  bool CompareIndexDefinitions(TSourceTable& table, const TIndexDefinition& wanted, bool prefixAllowed,
                               const TIndexDefinition& index);
  void SetupLiveMapping();
  void AssignResultTableParams();
  void CreateResultTable();
  // Whether an unnamed result kept in memory has grown past the limit after its appended rows.
  bool ResultOutgrewMemory(int32_t appended) const;
  // Puts the result's rows so far into a temporary table on disk, which takes the rest.
  void MoveResultToFile();
  // ---- A result table that a running transaction holds (data_query_result_staging.cpp) ----
  // The rows of an INTO table that a running transaction holds are made, grouped and sorted in
  // a temporary table of their own, which no transaction takes up, and then appended to the INTO
  // table in their final order: a sort in place rewrites the table's files, which hold none of
  // the transaction's changes and which a rollback could not give back. True when the result
  // is staged so; the result cursor is then the staged table's until UnstageResult.
  bool StageResultHeldByTransaction();
  // The staged rows appended to the INTO table, which becomes the result cursor again.
  void UnstageResult(TDataCursor*& resultCursor);
  // After a failure: the staged table goes, and the INTO table is the result cursor again.
  void DiscardStagedResult() noexcept;
  // The ORDER BY, GROUP BY and DISTINCT columns as result columns; the grouping part of the
  // engine resolves them.
  void VerifyOrderByFields();
  void VerifyGroupByFields(std::vector<std::unique_ptr<TGroupByField>>& fields);
  void VerifyDistinctFields();
  bool CheckGroupingFields();
  void ReduceHavingExpression();
  void VerifyHavingExpression();

  // ---- SELECT execution (data_query_execution.cpp) ----
  void ExecuteSelectQuery();
  void ExecuteSingleRowSelectQuery();
  void PopulateResultRecord(uint8_t* record);
  void EvaluateResultFields(uint8_t* record);
  uint16_t GetProgressPercent() const;
  // The row-changing and table-defining statements (their part of the engine).
  void ExecuteInsertQuery();
  void ExecuteSubSelectInsertQuery();
  void ExecuteUpdateQuery();
  void ExecuteDeleteQuery();
  void ExecuteCreateTableQuery();
  void ExecuteAlterTableQuery();
  void ExecuteDropTableQuery();
  void ExecuteCreateIndexQuery();
  void ExecuteDropIndexQuery();
  void ProcessSubSelectUpdateValues();
  void VerifyUpdateFields(bool inserting);
  void VerifyUpdateValues();

  // ---- INSERT, UPDATE and DELETE (data_query_dml.cpp) ----
  // One target column per field of the table that is not hidden, in field order, inserted at
  // position (which moves past them).
  void AddAllUpdateFields(TSourceTable& sourceTable, std::size_t& position);
  // Each the value in a working node of the calling thread, held while the row is stored (values
  // are evaluated row by row, so they take neither the shared pool's lock nor its nodes): a VALUES
  // value has no columns, an INSERT ... SELECT value reads the columns of one row of the SELECT's
  // result, an UPDATE value those of the current rows of every source table.
  kestrova::TWorkingNode EvaluateInsertValueExpression(const TExpToken& tree);
  kestrova::TWorkingNode EvaluateSubSelectInsertValueExpression(TDataQuery& selectQuery, uint8_t* row,
                                                                const TExpToken& tree);
  kestrova::TWorkingNode EvaluateUpdateValueExpression(const TExpToken& tree);

  // ---- Aggregates (data_query_grouping.cpp) ----
  static bool GroupRecords(intptr_t userData, bool first, uint8_t* sourceRow, uint8_t* groupRow);
  static bool AverageRecords(intptr_t userData, bool first, uint8_t* sourceRow, uint8_t* targetRow);
  static void ProcessCalculation(TResultCalculation calculation, uint8_t resultType, bool accumulatorNull,
                                 uint8_t* accumulator, const uint8_t* value, uint8_t scale);
  // The sorts of the result after the scan, each stopping after limit output rows (-1: all).
  void ExecuteDistinct(int32_t limit);
  void ExecuteGroupBy(int32_t limit);
  // The accumulator form of a value for its aggregate; value holds at least 34 bytes.
  static void MassageCalculatedField(TResultCalculation calculation, uint8_t sourceType, uint8_t* value);
  // HAVING: the sort's filter callback (false drops the group row), and the clause's tree typed
  // over the result columns and evaluated on a group row.
  static bool HavingRecords(intptr_t userData, bool first, uint8_t* row, uint8_t* sameRow);
  static bool VerifyHavingExpressionFieldData(intptr_t userData, TExpToken& node);
  void ReduceNextHavingExpressionToken(TExpToken* node, TExpToken* parent);
  bool EvaluateHavingExpression(uint8_t* row);
  // Removes duplicate rows of a merged UNION unless UNION ALL (data_query_union.cpp).
  void ExecuteUnionGrouping();

  // ---- What the expression engine asks of a query ----
  // Parses one statement from the parser's current token (data_query_parse.cpp).
  void ParseQuery(bool isSubSelect, bool isUnionMember, TDataQueryBase* priorQuery) override;
  void SetSubSelect(bool value) override;
  bool VerifySubSelectFieldData(TExpToken& node) override;
  void BuildSubSelectFilter(TExpToken& node) override;
  TDataCursor* GetResultCursor() const override { return ResultCursor; }
  uint16_t GetResultFieldCount() const override { return static_cast<uint16_t>(ResultFields.size()); }
  int32_t GetResultRecordCount() override;
  std::unique_ptr<TSourceTableBase> CreateSourceTable() override;
  // A table of LASTAUTOINC or IDENT_CURRENT: it goes to ExtraTables.
  void AddSourceTable(std::unique_ptr<TSourceTableBase> sourceTable) override;

  TQueryStatement* const Statement;
  TDataDirectory* ResultDirectory = nullptr;
  // The INTO table and its database while the rows are staged (StageResultHeldByTransaction).
  TDataCursor* StagedIntoCursor = nullptr;
  TDataDirectory* StagedIntoDirectory = nullptr;
  bool Executed = false;
  bool IsSubSelect = false;
  uint8_t StatementKind = skNone;
  bool Parenthesized = false;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  bool Distinct = false;
  bool HasAverages = false;
  int16_t AverageCountColumns = 0;
  bool HasExpressionColumns = false;
  bool HasBlobExpressionColumns = false;
  bool HasScanExpression = false;
  bool HasTempScanExpression = false;
  bool MultipleSourceTables = false;
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool LiveOrderByIndexFound = false;
  uint8_t LiveIndexPosition = 255;
  bool OrderByOnExpression = false;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  bool OrderByNoCase = false;
  bool Grouped = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  bool OrderBySatisfiedByGrouping = false;
  bool SingleRowResult = false;
  bool SimpleCountResult = false;
  bool HavingRequiresGroupBy = false;
  bool LiveResult = false;
  bool LiveResultPrepared = false;
  bool IntoMemory = false;
  // The result table lives in the in-memory database: asked for (IntoMemory), or an unnamed
  // result until it grows past kestrova::MemoryResultLimit().
  bool ResultInMemory = false;
  // The result table was created by the preparation and has not been executed into yet: it
  // holds no rows, and its first execution need not empty it.
  bool ResultTableFresh = false;
  bool InsertFromSelect = false;
  TDataQuery* InsertSelectQuery = nullptr;  // owned by the statement
  bool IsUnionMember = false;
  bool HasUnion = false;
  bool UnionAll = true;
  TDataQuery* UnionQuery = nullptr;  // owned by the statement
  TDataQuery* PriorQuery = nullptr;
  std::string TargetTableName;
  std::string TargetIndexName;
  TDataCursor* ResultCursor = nullptr;  // owned unless the result is live
  // The handles of the calculated columns' trees that a live result's field mapping refers to.
  std::vector<uint32_t> LiveExpressionHandles;
  bool HasBlobColumns = false;
  bool WithLocks = false;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> ExtraTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  kestrova::TExpTokenTree WhereExpression;
  kestrova::TExpTokenTree HavingExpression;
  kestrova::TExpTokenTree ScanExpression;
  kestrova::TExpTokenTree TempScanExpression;
  // The two trees compiled at the start of each scan, when they are complete and verified.
  kestrova::TCompiledCondition ScanCondition;
  kestrova::TCompiledCondition TempScanCondition;
  TFilter* WhereFilter = nullptr;
  TFilter* SubSelectFilter = nullptr;
  kestrova::TExpTokenTree SubSelectFilterExpression;  // the IN filter's expression, kept here
  bool Encrypted = false;
  std::string Password;
  uint16_t LanguageID = 0;
  int16_t SortID = 0;
  int16_t BlobBlockSize = 512;
  std::string Description;
  int16_t UserMajorVersion = 1;
  int16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;
  bool NoAutoInc = false;
  bool NoBackup = false;
  int32_t CommitInterval = 0;
  bool CommitFlush = false;
  bool EncryptionGiven = false;
  bool LanguageGiven = false;
  bool SortGiven = false;
  bool BlobBlockSizeGiven = false;
  bool DescriptionGiven = false;
  bool UserMajorVersionGiven = false;
  bool UserMinorVersionGiven = false;
  bool CommitIntervalGiven = false;
  int32_t TopCount = -1;
  bool IfExists = false;
  bool IfNotExists = false;
  bool GroupStart = false;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool SelectAllColumns = false;

 private:
  // Closes a result cursor that is not live, and deletes its table when it is a temporary one in
  // memory; what the close meets is dropped.
  void CloseResultTable(TDataCursor& cursor) noexcept;

  // ---- Shared rules (data_query_parse.cpp) ----
  TExpressionParser& Parser() const;
  bool Keyword(std::string_view word) const;
  bool AnyKeyword(std::initializer_list<std::string_view> words) const;
  void Next();
  // Raises 11949 with the detail text (cut to 255 characters).
  [[noreturn]] void RaiseSqlError(const std::string& detail) const;
  // Raises the lead-in, the current token's text and "'".
  [[noreturn]] void FailFound(std::string_view leadIn) const;
  void ExpectKeyword(std::string_view word, std::string_view leadIn);
  void ExpectToken(uint8_t kind, std::string_view leadIn);
  // An integer token whose value lies in [minimum, maximum]; else the lead-in.
  int64_t ParseInteger(std::string_view leadIn, int64_t minimum, int64_t maximum);
  // A symbol or string, optionally followed by "\" and a second one; the lead-in when either is
  // missing.
  std::string ParseTableName(std::string_view leadIn);
  // [MEMORY] name: into the source table.
  void ParseTableReference(TSourceTable& table, std::string_view leadIn);
  // AS name, or a bare symbol or string that is none of the stop words.
  void ParseCorrelationName(TSourceTable& table, std::initializer_list<std::string_view> stopWords);
  bool ParseOptionalCorrelationName(std::string& name, std::initializer_list<std::string_view> stopWords);
  TSourceTable& AddSourceTableOf();
  // FROM tables and their joins, as SELECT and DELETE have them.
  void ParseSourceTables(std::initializer_list<std::string_view> stopWords);
  void ParseSourceTable(std::initializer_list<std::string_view> stopWords);
  int32_t ParseJoinLeftParens();
  void ParseJoins(int32_t openParens);
  void ParseTerm();
  // IF NOT EXISTS / IF EXISTS.
  void ParseIfNotExists();
  void ParseIfExists();
  int16_t NextOutputOrder();
  // One embedded expression: the context named around it, its source text from the current
  // token, the tree from ParseExpression1, 5 or 8 (level); emptyText when nothing is parsed.
  kestrova::TExpTokenTree ParseEmbedded(std::string_view context, std::string_view emptyText, int level,
                                        TParseOptions options, std::string& text);

  // ---- SELECT (data_query_parse.cpp) ----
  void ParseSelectQuery();
  void ParseSelectItem();
  void ParseInto();
  void ParseUnion();
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseTop();
  void ParseWithLocks();
  void ParseLanguage();
  void ParseEncrypted();
  void ParseNoJoinOptimize();
  void ParseSelectExtensions();
  void ParseSelectColumnExpression(TResultField& field);
  kestrova::TExpTokenTree ParseJoinExpression();
  kestrova::TExpTokenTree ParseWhereExpression();
  kestrova::TExpTokenTree ParseHavingExpression();
  // One ORDER BY or GROUP BY item's column name, correlation name and number.
  void ParseSortItem(std::string& fieldName, std::string& tableAlias, int16_t& fieldNumber,
                     std::string_view leadIn);

  // ---- INSERT, UPDATE, DELETE (data_query_parse_rows.cpp) ----
  void ParseInsertQuery();
  void ParseUpdateQuery();
  void ParseDeleteQuery();
  void ParseUpdateFromClause();
  void ParseInsertColumnExpression(TUpdateField& field);
  void ParseUpdateColumnExpression(TUpdateField& field);
  void ParseTargetColumn(TUpdateField& field, kestrova::TExpTokenTree tree);
  void ParseInsertValueExpression(TUpdateValue& value);
  void ParseUpdateValueExpression(TUpdateValue& value);
  void ParseNoAutoInc();
  void ParseCommitInterval();
  void ParseInsertExtensions();
  void ParseUpdateExtensions();
  void ParseDeleteExtensions();

  // ---- CREATE, ALTER, DROP, transactions (data_query_parse_tables.cpp) ----
  void ParseCreateTableQuery();
  void ParseCreateIndexQuery();
  void ParseAlterTableQuery();
  void ParseDropTableQuery();
  void ParseDropIndexQuery();
  void ParseStartTransaction();
  void ParseRollbackTransaction();
  void ParseCommitTransaction();
  void ParseTargetTable(std::string_view leadIn);
  void ParseColumnItem(TCreateField& field, bool typeRequired, bool alter);
  void ParseColumnOptions(TCreateField& field, bool alter);
  void ParsePrimaryKeyItem(TCreateIndex& index);
  void ParseIndexAttributes(TCreateIndex& index);
  void ParseIndexFields(TCreateIndex& index, bool checkCorrelationNames, std::string_view leftLeadIn,
                        std::string_view rightLeadIn);
  void ParseIndexCompression(TCreateIndex& index);
  void ParseTextIndex();
  void ParseDescription();
  void ParseBlobBlockSize();
  void ParseUserVersion();
  void ParseLastAutoInc();
  void ParseNoBackup();
  void ParseTableOptions(bool alter);
  void ParseCreateTableExtensions();
  void ParseAlterTableExtensions();
  kestrova::TExpTokenTree ParseCreateColumnExpression(TCreateField& field, bool typeRequired);
  void ParseCreateIndexFieldExpression(TCreateIndex& index, bool checkCorrelationNames);
  void ParseCreateAutoIncExpression();
  std::string ParseCreateStopWordsExpression(const std::string& context, const std::string& emptyText);
  void ParseDropIndexExpression();

  bool ContainsMultipleDataSources(std::string& aliasName, TExpToken* tree, const TExpToken* parent, int32_t depth);
  // Gives the node the table, field number, correlation name and type of the named column of a
  // source table (its own correlation name choosing the table); false when none has it.
  bool ResolveColumn(TExpToken& node, const std::string& columnName) const;
  // Each WHERE condition's index rating, made once per execution, keyed by the condition's node.
  std::map<const TExpToken*, TOptimizeLevel> FWhereLevels;
  // ---- Execution steps (data_query_execution.cpp) ----
  void PrepareSelectQuery();
  // The join tree of a canned SELECT, UPDATE or DELETE, WHERE and HAVING reduced into it.
  void SetupJoinTree();
  void ClearTempScanExpression();
  // The checks and refreshes that start every SELECT, UPDATE and DELETE execution.
  void ResetForExecution();
  void ExecuteSelect(TDataCursor*& resultCursor);
  void ExecuteTransactionQuery();
  bool CombinationQualifies();
  void ReleaseSourceBlobs();
  // The rows of a single-table DELETE, read ahead of its deleting walk (at most limit of them) so
  // that they may be locked in runs; none where finding them does not promise to pay.
  std::vector<int32_t> FindRowsAhead(std::size_t limit, bool blobs);
  void CountNothing(uint8_t* record);
  // Reads the row combinations from the first on, builds each one that passes the scan
  // expressions into row and hands it to take (false stops the scan); drivingRowRead sees the
  // driving table's record number of each combination first and may ask to stop.
  void ScanResultRows(uint8_t* row, const std::function<void(int32_t, bool&)>& drivingRowRead,
                      const std::function<bool()>& take);
  void CopySourceBlob(const TResultField& column, uint8_t* record);
  void WriteResultBlob(const TResultField& column, uint8_t* record, const void* bytes, int32_t size);

  // ---- Row-changing steps (data_query_dml.cpp) ----
  // Fills one target column from the value's node into the target's record; updating empties
  // a BLOB before it is written.
  void StoreUpdateValue(const TUpdateField& field, const TUpdateValue& source, const TExpToken& value,
                        uint8_t* record, bool updating);
  void StoreBlobValue(const TUpdateField& field, const TExpToken& value, uint8_t* record, bool updating);
  // The WHERE passes and the join reordering before an UPDATE or DELETE walks its rows.
  void PrepareRowScan();
  // Changes the target's current row with the SET values evaluated on the rows as read.
  void UpdateCurrentRow();

  // The inner-joined table with fewer rows than the driving table that should drive instead.
  TSourceTable* FindNewDrivingTable();
  // Whether reading the tree with the table driving gives the rows it gives now
  // (data_query_join_turns.cpp).
  bool TurnKeepsRows(const TSourceTable& table) const;

  // ---- Grouping (data_query_grouping.cpp) ----
  // Sorts the result table in place on the keys (result column number, descending); grouping
  // merges each group with GroupRecords, AverageRecords and HavingRecords; limit -1 means none.
  void SortResultTable(const std::vector<std::pair<int16_t, bool>>& keys, bool caseInsensitive,
                       bool removeDuplicates, bool grouping, int32_t limit);
  std::vector<std::pair<int16_t, bool>> AllResultColumnKeys() const;
  // A UNION member's result rows appended to this query's result (data_query_union.cpp).
  void AppendUnionMemberRows(TDataQuery& member);
  void CopyUnionBlob(TDataQuery& member, const TResultField& from, uint8_t* sourceRow, const TResultField& to,
                     uint8_t* row);
  // The whole value of a BLOB column of a row of a result cursor into bytes; false for NULL. A
  // failure raises its code with this query's result table and database as context.
  bool ReadResultBlob(TDataCursor& cursor, int16_t field, uint8_t* row, const std::string& database,
                      std::vector<uint8_t>& bytes);
  // ---- BLOB columns in sorts (data_query_text_order.cpp) ----
  // The hidden columns that order the BLOB columns this query's ORDER BY or UNION sorts.
  void AddTextOrderFields(std::vector<TFieldDefinition>& fields);
  // The keys with each BLOB column that has an order column replaced by it, the order columns
  // written for the rows as they stand.
  std::vector<std::pair<int16_t, bool>> TextOrderKeys(const std::vector<std::pair<int16_t, bool>>& keys,
                                                      bool caseInsensitive);
  void WriteTextOrders(const std::vector<const TResultField*>& columns, bool caseInsensitive);
  // Starts the wide sums of a new group; closingGroup keeps the previous group's for its average.
  void StartGroupSums(bool closingGroup);
  // The sums of AVG over dates and times by result column index: of the group being merged, and
  // of the group just closed until its average is taken.
  std::vector<int64_t> FGroupSums;
  std::vector<int64_t> FClosedGroupSums;
  bool FGroupClosed = false;

  int16_t FOutputOrder = 0;
};

namespace kestrova {

// The size in bytes past which an unnamed result leaves the in-memory database for a file; a
// setting of the process, which tests lower to see a result move.
int64_t MemoryResultLimit();
void SetMemoryResultLimit(int64_t bytes);

}  // namespace kestrova
