// TQueryStatement: the handle through which everything outside the SQL engine runs SQL: one SQL
// text (one statement or a script of statements separated by ";") on an open database, prepared
// once and executed any number of times with parameter values, with its queries, parameters and
// callbacks. Used by one thread at a time; callbacks run on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/qorvexsq.h"
#include "db/support/qorvexcn.h"
#include "db/support/sql_services.h"

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TDataSession;
class TExpressionParser;
class TExpToken;
struct TFieldDefinition;

class TQueryStatement : public TQueryStatementBase {
 public:
  // Registers the statement with the database, counting a use of it, and creates its master
  // query and parser; on a database of a remote session the server creates the statement
  // instead (request 76). Raises 9499 when the database counts TDataDirectory::MaxUseCount uses.
  explicit TQueryStatement(TDataDirectory* directory);
  // Frees the queries, then deregisters from the database and gives back its use of it, which
  // frees the database when it was the last (TDataSession::CloseDataDirectory).
  ~TQueryStatement() override;

  // Parses and prepares the first statement of the text. Errors are raised; the caller frees the
  // statement when preparing fails.
  void PrepareStatement(const std::string& text);
  // The parse of PrepareStatement without the preparation: the parser takes the text and the
  // master query parses its first statement.
  void ParseStatement(const std::string& text);
  // Whether the parser stands at the end of the text (no further statement of a script).
  bool AtEndOfText() const;
  // Frees every query, creates a new master and parses the next statement of the script.
  void ParseNextStatement();

  // Executes; resultCursor receives the last statement's result (nullptr unless a SELECT). The
  // parameter block: count definitions, each giving a slot's type and offset in values.
  void ExecuteStatement(TDataCursor*& resultCursor, int32_t parameterCount, const TFieldDefinition* const* definitions,
                        const uint8_t* values, bool progress);
  // Assigns the parameter values to the markers in text order; markers without a value become
  // NULL.
  void SetStatementParameters(int32_t parameterCount, const TFieldDefinition* const* definitions,
                              const uint8_t* values);

  void SetMaxNumOfRows(int32_t count);
  void SetPasswordCallback(intptr_t userData, pPasswordCallback callback);
  void SetQueryProgressCallback(intptr_t userData, pQueryProgressCallback callback);
  void SetQueryStatementCallback(intptr_t userData, pQueryStatementCallback callback);
  void SetSaveProgressCallback(intptr_t userData, pProgressCallback callback);
  void CheckCallbacks(intptr_t userData) noexcept override;
  // The queries go, and a remote statement's result on the client; the server frees its
  // statement with the database or the connection, so nothing is sent.
  void LeaveDirectory() noexcept override;

  void SaveResultToTable(const std::string& databaseName, const std::string& tableName, bool progress);
  // Once the statement's database is gone, the result cursor it had handed out, closed for good.
  TDataCursor* GetResultTable() const;
  uint16_t GetProgressPercent() const;
  TDataSession* GetDataSession() const;

  // The statement owns every query of Queries; position 0 is the master.
  std::unique_ptr<TDataQueryBase> CreateDataQuery() override;
  int32_t AddDataQuery(std::unique_ptr<TDataQueryBase> query) override;
  void AddParameter(TExpToken* node) override;
  void MoveDataQuery(int32_t from, int32_t to);

  bool AskForPassword(TDataCursor* cursor);
  void DoQueryProgress(uint16_t percent, bool& abort);
  void DoQueryStatement();
  void DoSaveProgress(TDataCursor* cursor, uint16_t percent);

  // Null once the database was freed under the statement (LeaveDirectory).
  TDataDirectory* Directory;
  int32_t StatementHandle = 0;
  std::unique_ptr<TExpressionParser> Parser;
  TDataQuery* MasterQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> Queries;
  std::vector<TExpToken*> Parameters;  // the tokens belong to the queries' trees
  pPasswordCallback PasswordCallback = nullptr;
  intptr_t PasswordUserData = 0;
  intptr_t QueryProgressUserData = 0;
  pQueryProgressCallback QueryProgressCallback = nullptr;
  intptr_t StatementUserData = 0;
  pQueryStatementCallback StatementCallback = nullptr;
  intptr_t SaveProgressUserData = 0;
  pProgressCallback SaveProgressCallback = nullptr;
  uint8_t StatementKind = skNone;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
  bool LiveResult = false;
  bool LiveResultPrepared = false;
  bool SelectAllColumns = false;
  int32_t RowsAffected = 0;
  std::string RemoteDatabaseName;
  TDataDirectory* RemoteResultDirectory = nullptr;
  TDataCursor* RemoteResultCursor = nullptr;
  bool InScript = false;

 private:
  void CreateDataQueries();
  void FreeDataQueries();
  void PrepareDataQueries();
  void ExecuteDataQueries(TDataCursor*& resultCursor);
  // The master query parses the parser's next statement.
  void ParseMasterQuery();
  void CheckLocal() const;
  // Raises 10758 once the statement's database is gone.
  void CheckDirectory() const;
  // Gives back the use of the database counted at construction.
  void ReleaseDirectory() noexcept;

  // The remote branches (remote_statement.cpp): the requests, the server's callbacks while a
  // reply is awaited, and the client cursor on the server's result. A callback handler's
  // exception disconnects the session and is raised, never answered with a repeated request.
 public:
  void SendReceive();
  uint16_t Receive();
  void CreateRemoteResultTable();
  void FreeRemoteResultTable();
  // The parameter block of requests 78 and 79.
  void PackStatementParameters(int32_t count, const TFieldDefinition* const* definitions, const uint8_t* values);

 private:
  TDataSession& RemoteSession() const;
  int64_t RemoteVersion() const;
  void BeginRemoteRequest(uint16_t code);
  void CompleteRemoteRequest();
  void ServeCallbacks();
  void ServeCallback(uint16_t kind);
  void AnswerCallback(bool answer);
  void UnpackStatementInfo();
  void MirrorTransaction();
  void CreateRemoteStatement();
  void PrepareRemote(const std::string& text);
  void ExecuteRemote(TDataCursor*& resultCursor, int32_t parameterCount, const TFieldDefinition* const* definitions,
                     const uint8_t* values, bool progress);
  void SaveRemoteResult(const std::string& databaseName, const std::string& tableName, bool progress);
  void FreeRemoteStatement() noexcept;
  // The remote result cursor, closed on the client and cut loose, with its client database
  // closed; null when there is none.
  std::unique_ptr<TDataCursor> DetachRemoteResultCursor() noexcept;
  bool IsRemoteStatement() const;

  // True from the constructor's master until a parse, an execution or a save: the master is
  // still the one CreateDataQueries made.
  bool FMasterUntouched = false;
  // Whether the markers of the current statement have had their values set since its parse.
  bool FParametersSet = false;
  // The result cursor handed out before the database went (LeaveDirectory): the caller may still
  // hold it, so it lives, closed, as long as the statement.
  std::unique_ptr<TDataCursor> FResultLeft;
};
