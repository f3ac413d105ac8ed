// Shared helpers of the expression-engine tests: trees printed in prefix form, parsing a text
// with a filter's or a statement's error context, catching the engine error a call raises, and
// a fake query statement whose sub-selects read up to their closing parenthesis, and the columns
// and stored bytes of a fake table that evaluation reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/sql_services.h"

namespace expr_test {

// The tree in prefix form: columns by name (table.column), constants by value ('text', 12, NULL,
// ?), operators as NAME(operands...), with Left, Right, Third and then the arguments.
std::string Prefix(const TExpToken* node);

// The code and extra message text of the engine error that call raises; code 0 when none.
struct TRaised {
  uint16_t Code = 0;
  std::string Message;
  std::string Table;
};
TRaised Raised(const std::function<void()>& call);

// A column of a fake table that the tests' expressions name, numbered from 1 in its list.
struct TColumn {
  const char* Name;
  TDataType Type;
  TDataSubType SubType;
  int32_t Size;
  uint8_t Scale;
};

// The number of the named column in the list (any letter case), 0 when there is none.
int ColumnNumber(std::span<const TColumn> columns, const std::string& name);
// Gives the node its column's number, type, size and scale, as a verification lookup does;
// false when the list has no such column.
bool DescribeColumn(std::span<const TColumn> columns, TExpToken& node);
// Puts a record's stored bytes of the node's column into the node, NULL when the record has none;
// texts, BLOBs and bytes take the stored length as their size.
void LoadStoredBytes(const std::map<int, std::vector<uint8_t>>& values, TExpToken& node);

// The options of a table filter and of the SQL clauses.
TParseOptions FilterOptions();
TParseOptions AllOptions();

// A parser set up as a table cursor's (10051, table "Orders", "filter expression") or, with a
// statement, as the statement's (11949, "SQL statement").
std::unique_ptr<TExpressionParser> MakeParser(TQueryStatementBase* statement = nullptr);

// Parses text with ParseExpression1 and returns the tree; raises what the parser raises.
kestrova::TExpTokenTree Parse(const std::string& text, TParseOptions options,
                              TQueryStatementBase* statement = nullptr);
// The message the parse raises, or "" when it parses.
std::string ParseMessage(const std::string& text, TParseOptions options, TQueryStatementBase* statement = nullptr);

template <class T>
T ValueOf(const TExpToken& node) {
  T value;
  std::memcpy(&value, node.ValueBuffer.get(), sizeof(T));
  return value;
}

class TFakeStatement;

// A sub-select query: ParseQuery reads tokens up to the parenthesis that closes the sub-select.
class TFakeQuery : public TDataQueryBase {
 public:
  explicit TFakeQuery(TFakeStatement& statement) : FStatement(statement) {}
  void ParseQuery(bool nested, bool flag, TDataQueryBase* outer) override;
  void SetSubSelect(bool value) override { SubSelect = value; }
  bool VerifySubSelectFieldData(TExpToken&) override { return true; }
  void BuildSubSelectFilter(TExpToken&) override {}
  TDataCursor* GetResultCursor() const override { return nullptr; }
  uint16_t GetResultFieldCount() const override { return 1; }
  int32_t GetResultRecordCount() override { return 0; }
  std::unique_ptr<TSourceTableBase> CreateSourceTable() override { return nullptr; }
  void AddSourceTable(std::unique_ptr<TSourceTableBase>) override {}

  bool SubSelect = false;
  bool Nested = false;
  std::string Text;  // the tokens read, joined by blanks
  std::vector<kestrova::TExpTokenTree> Parameters;  // the "?" nodes of the sub-select

 private:
  TFakeStatement& FStatement;
};

class TFakeStatement : public TQueryStatementBase {
 public:
  std::unique_ptr<TDataQueryBase> CreateDataQuery() override { return std::make_unique<TFakeQuery>(*this); }
  int32_t AddDataQuery(std::unique_ptr<TDataQueryBase> query) override {
    Queries.push_back(std::move(query));
    return static_cast<int32_t>(Queries.size()) - 1;
  }
  void AddParameter(TExpToken* node) override { Parameters.push_back(node); }
  void CheckCallbacks(intptr_t) noexcept override {}
  void LeaveDirectory() noexcept override {}

  TFakeQuery& Query(std::size_t index) { return static_cast<TFakeQuery&>(*Queries.at(index)); }

  TExpressionParser* Parser = nullptr;
  std::vector<std::unique_ptr<TDataQueryBase>> Queries;
  std::vector<TExpToken*> Parameters;
};

}  // namespace expr_test
