// TQORVEXQuery, the dataset component that runs SQL text against a database: the SQL lines and
// their parameters, one prepared statement, execution with a parameter block, and the
// statement's result shown as a dataset. One thread at a time (the user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/components/qorvex_db_data_set.h"
#include "platform/data/params.h"

class TDataSource;
class TFiler;
class TQORVEXQueryDataLink;
class TQueryStatement;
class TQueryStatementBase;
class TStringList;
class TStrings;

enum TSQLStatementType {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateTable,
  stCreateIndex,
  stAlterTable,
  stDropIndex,
  stDropTable,
  stStartTransaction,
  stRollbackTransaction,
  stCommitTransaction
};

using TQueryProgressEvent = std::function<void(TDataSet& sender, uint16_t percentDone, bool& abortQuery)>;

class TQORVEXQuery : public TQORVEXDBDataSet {
 public:
  // The flag a query prepared through Prepare holds.
  static constexpr int PreparedFlag = 1;

  explicit TQORVEXQuery(TComponent* owner);
  // Closes and unprepares; a failure is reported, not raised (Disconnect raises it).
  ~TQORVEXQuery() override;

  std::string EngineVersion() const { return QORVEXEngineVersion; }
  void SetEngineVersion(const std::string&) {}
  TStrings& SQL();
  // Disconnects only when the text differs.
  void SetSQL(const TStrings& value);
  TParams& Params() { return *FParams; }
  void SetParams(const TParams& value) { FParams->AssignValues(value); }
  int ParamCount() const { return FParams->Count(); }
  TParam& ParamByName(const std::string& name) { return FParams->ParamByName(name); }
  void SetDataSource(TDataSource* value);
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  int32_t MaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  // The text that is prepared: the SQL with its parameter markers made positional.
  const std::string& ParsedText() const { return FParsedText; }

  bool Prepared() const { return FPrepared; }
  void SetPrepare(bool value);
  void Prepare();
  void UnPrepare();
  // Runs the statement: a SELECT opens the dataset on its result, anything else leaves it closed
  // with RowsAffected set.
  void ExecSQL();
  TSQLStatementType StatementType() const;
  bool ResultIsLive() const;
  // The prepared statement, or none.
  TQueryStatement* StatementHandle() const { return FStatement.get(); }
  void SaveToTable(const std::string& databaseName, const std::string& tableName);
  void ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                   const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator);
  void ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                   const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator);
  void RefreshParams();

  // Besides the published properties, "Data" (the binary data, when there is any) and
  // "ParamData" (the parameters, when they differ from the ancestor query's; without one, when
  // there are any).
  void DefineProperties(TFiler& filer) override;
  // The bytes of the stored property "Data"; none until it is read, and none again once the SQL
  // text changes.
  const std::optional<std::string>& BinaryData() const { return FBinaryData; }

  void Disconnect() override;
  void SetDBFlag(int flag, bool value) override;
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

  TQueryProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;

 protected:
  bool GetCanModify() const override;
  TDataSource* GetDataSource() override;
  TDataCursor* CreateHandle() override;

 private:
  void QueryChanged();
  void SetPrepared(bool value);
  void PrepareSQL(const std::string& text);
  void FreeStatement();
  TDataCursor* CreateCursor();
  TDataCursor* GetQueryCursor();
  void SetParamsFromCursor();
  static bool QueryProgress(intptr_t userData, TQueryStatementBase* statement, uint16_t percent, bool& abort);
  static bool SaveProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);
  bool ParamDataNeeded(const TFiler& filer) const;

  std::unique_ptr<TQueryStatement> FStatement;
  std::unique_ptr<TStringList> FSQL;
  bool FPrepared = false;
  std::unique_ptr<TParams> FParams;
  std::string FParsedText;
  std::unique_ptr<TQORVEXQueryDataLink> FDataLink;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  std::optional<std::string> FBinaryData;
  bool FParamCheck = true;
  bool FReadOnly = false;
  bool FExecuting = false;
  TDataCursor* FExecutedCursor = nullptr;
};
