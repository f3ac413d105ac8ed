// What the expression engine and the databases need of the SQL engine: a query statement, its
// data queries (one SELECT or other part each) and their source tables, as abstract classes that
// the SQL engine's TQueryStatement, TDataQuery and TSourceTable derive from. Used by the thread
// that uses the statement's session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/support/expr/expression_cursor.h"

class TDataCursor;
class TExpToken;

// A source table of a data query: the table that a column or a table function of the query
// reads. It opens nothing by itself. As an expression source it hands its cursor to TEXTSEARCH,
// TEXTOCCURS and LASTAUTOINC.
class TSourceTableBase : public TExpressionSource {
 public:
  TSourceTableBase() = default;

  // Sets the table the source table stands for from a table name: a name with a directory part
  // also sets the database directory (otherwise the statement's database is used), and the name
  // without path and extension becomes the alias when there is none. Nothing once the source
  // table's cursor is open.
  virtual void SetTableName(const std::string& name) = 0;
  // The source table's open cursor, or nullptr while it is not open.
  virtual TDataCursor* GetCursor() const = 0;
};

// One query of a statement: a SELECT (a sub-select among them) or another statement part.
class TDataQueryBase {
 public:
  TDataQueryBase() = default;
  TDataQueryBase(const TDataQueryBase&) = delete;
  TDataQueryBase& operator=(const TDataQueryBase&) = delete;
  virtual ~TDataQueryBase() = default;

  // Parses one query from the statement's expression parser, from its current token (SELECT, or
  // an opening parenthesis before SELECT), and leaves the parser on the first token that does
  // not belong to the query. A sub-select passes nested = true, flag = false and no outer query.
  // Syntax errors raise 11949 with the message as extra text; errors of the expressions come
  // through the parser's own error path. Any error ends the whole parse.
  virtual void ParseQuery(bool nested, bool flag, TDataQueryBase* outer) = 0;
  // The sub-select mark, set before ParseQuery for a sub-select.
  virtual void SetSubSelect(bool value) = 0;
  // Types the sub-select node of an IN (SELECT ...) predicate from the first result column: its
  // FieldNumber, TableName, DataType, SubType, DataSize and Scale, and its SourceTable when the
  // column is read directly from a source table. False only when that source table cannot be
  // found.
  virtual bool VerifySubSelectFieldData(TExpToken& node) = 0;
  // Given a binary eoEQ node whose Left holds a value and whose Right is the evaluated sub-select
  // node, installs (the first time) or replaces a filter on the result cursor that shows only
  // the rows whose column equals the value. Engine errors of the filter pass through.
  virtual void BuildSubSelectFilter(TExpToken& node) = 0;
  // The result cursor of a sub-select, or nullptr before the query ran; its number of columns
  // and its record count (0 without a result cursor).
  virtual TDataCursor* GetResultCursor() const = 0;
  virtual uint16_t GetResultFieldCount() const = 0;
  virtual int32_t GetResultRecordCount() = 0;
  // A new source table of this query (TSourceTable(query)), not yet in its list.
  virtual std::unique_ptr<TSourceTableBase> CreateSourceTable() = 0;
  // Appends the source table to the query's list, which owns it from then on.
  virtual void AddSourceTable(std::unique_ptr<TSourceTableBase> sourceTable) = 0;
};

// A prepared SQL text: its data queries, its parameters and its callbacks. Its construction
// registers it with its database (TDataDirectory::AddQueryStatement) and counts a use of it; its
// destruction deregisters it and then gives that use back, so that a database freeing its
// statements one by one from the front of its list sees the list shrink with each one, and no
// database goes while a statement on it ends.
class TQueryStatementBase {
 public:
  TQueryStatementBase() = default;
  TQueryStatementBase(const TQueryStatementBase&) = delete;
  TQueryStatementBase& operator=(const TQueryStatementBase&) = delete;
  virtual ~TQueryStatementBase() = default;

  // A new, empty data query of this statement (TDataQuery(statement)), every setting cleared,
  // not yet in its list.
  virtual std::unique_ptr<TDataQueryBase> CreateDataQuery() = 0;
  // Appends the query to the statement's list, which owns it from then on; its index there.
  virtual int32_t AddDataQuery(std::unique_ptr<TDataQueryBase> query) = 0;
  // Appends a "?" parameter node to the statement's parameter list, in the order of the text.
  // The node stays owned by the expression tree that holds it.
  virtual void AddParameter(TExpToken* node) = 0;
  // Gives each of the statement's installed callbacks the new user value; the others stay
  // uninstalled. Never fails.
  virtual void CheckCallbacks(intptr_t userData) noexcept = 0;
  // Called by the statement's database as it is freed while the statement lives on (kept by its
  // caller past the end of the session, say), once the database took it off its list: the
  // statement lets go of every table, cursor and database it holds while they all still live,
  // keeps the result cursor it handed out as a cursor closed for good, and forgets the database.
  // From then on its use raises 10758, and its destruction touches no database.
  virtual void LeaveDirectory() noexcept = 0;
};
