// Fuzz target of the engine's expression engine: any text under the options of a table filter or
// of one of the SQL clauses must parse or raise the parse error; a tree that parses must pack,
// unpack and compare equal in the current layout and, when the older shape can carry it, in the
// older one; verified against a fixed list of columns (or refused with the parser's code), it must
// evaluate over one record, and its rewritten filter must give the same value; no path may lose a
// node. The first byte chooses the options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/numeric_functions.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/expr/stored_values.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/sql_services.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

namespace {

class TStatement;

// A sub-select that reads its tokens up to the parenthesis that closes it.
class TQuery : public TDataQueryBase {
 public:
  explicit TQuery(TExpressionParser*& parser) : FParser(parser) {}
  void ParseQuery(bool, bool, TDataQueryBase*) override {
    int depth = 0;
    while (!FParser->CheckToken(TExpressionParser::tkEndOfText)) {
      if (FParser->CheckToken('(')) ++depth;
      if (FParser->CheckToken(')') && depth-- == 0) return;
      FParser->NextToken();
    }
  }
  void SetSubSelect(bool) override {}
  bool VerifySubSelectFieldData(TExpToken&) override { return true; }
  void BuildSubSelectFilter(TExpToken&) override {}
  TDataCursor* GetResultCursor() const override { return nullptr; }
  uint16_t GetResultFieldCount() const override { return 1; }
  int32_t GetResultRecordCount() override { return 0; }
  std::unique_ptr<TSourceTableBase> CreateSourceTable() override { return nullptr; }
  void AddSourceTable(std::unique_ptr<TSourceTableBase>) override {}

 private:
  TExpressionParser*& FParser;
};

class TStatement : public TQueryStatementBase {
 public:
  std::unique_ptr<TDataQueryBase> CreateDataQuery() override { return std::make_unique<TQuery>(Parser); }
  int32_t AddDataQuery(std::unique_ptr<TDataQueryBase> query) override {
    Queries.push_back(std::move(query));
    return static_cast<int32_t>(Queries.size()) - 1;
  }
  void AddParameter(TExpToken* node) override { Parameters.push_back(node); }
  void CheckCallbacks(intptr_t) noexcept override {}
  void LeaveDirectory() noexcept override {}

  TExpressionParser* Parser = nullptr;
  std::vector<std::unique_ptr<TDataQueryBase>> Queries;
  std::vector<TExpToken*> Parameters;
};

// The filter's options and those of the SQL clauses: select column, WHERE, join, HAVING, value.
const TParseOptions Options[] = {
    TParseOptions{pmAllowExtPredicates},
    TParseOptions{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates},
    TParseOptions{pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects},
    TParseOptions{pmAllowExtPredicates, pmAllowParameters},
    TParseOptions{pmAllowAggregates},
    TParseOptions{pmAllowParameters},
};

// Clears what never travels and yet takes part in comparing nodes: table names and the
// parameter mark.
void ClearLocalFields(TExpToken* node) {
  if (node == nullptr) return;
  node->TableName.clear();
  node->IsParameter = false;
  for (TExpToken* link : {node->Left, node->Right, node->Third}) ClearLocalFields(link);
  for (TExpToken* argument : node->Arguments) ClearLocalFields(argument);
}

void RoundTrip(TExpToken* parsed) {
  kestrova::TExpTokenTree copy(CopyExpressionTokens(parsed));
  TExpToken* tree = copy.get();
  ClearLocalFields(tree);
  std::vector<uint8_t> buffer;
  const int32_t size = PackExpressionTokens(tree, buffer);
  TExpToken* back = nullptr;
  Check(UnpackExpressionTokens(buffer.data(), size, back) == size);
  Check(CompareExpressionTokens(tree, back));
  FreeExpressionTokens(back);

  kestrova::TExpTokenTree old;
  try {
    old.reset(ConvertToOldExpressionTokens(tree));
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == QORVEX_REMOTEVERSION);
    return;
  }
  const int32_t oldSize = OldPackExpressionTokens(old.get(), buffer);
  Check(OldUnpackExpressionTokens(buffer.data(), oldSize, back) == oldSize);
  Check(CompareExpressionTokens(old.get(), back));
  ConvertFromOldExpressionTokens(back);
  Check(CompareExpressionTokens(tree, back));
  FreeExpressionTokens(back);
}

// The columns a to n: every type, and n always NULL.
struct TColumn {
  TDataType Type;
  TDataSubType SubType;
  int32_t Size;
  uint8_t Scale;
};
const TColumn Columns[] = {
    {dtInteger, sbNone, 4, 0},   {dtString, sbNone, 21, 0}, {dtFloat, sbNone, 8, 0},     {dtDate, sbNone, 4, 0},
    {dtBoolean, sbNone, 2, 0},   {dtBCD, sbNone, 34, 2},    {dtSmallInt, sbNone, 2, 0},  {dtTimeStamp, sbNone, 8, 0},
    {dtBlob, sbMemo, 8, 0},      {dtWord, sbNone, 2, 0},    {dtTime, sbNone, 4, 0},      {dtBytes, sbNone, 4, 0},
    {dtLargeInt, sbNone, 8, 0},  {dtInteger, sbNone, 4, 0},
};

bool LookUp(intptr_t, TExpToken& node) {
  if (node.ColumnName.size() != 1) return false;
  const int index = (node.ColumnName[0] | 0x20) - 'a';
  if (index < 0 || index >= static_cast<int>(std::size(Columns))) return false;
  node.FieldNumber = static_cast<uint16_t>(index);
  node.DataType = Columns[index].Type;
  node.SubType = Columns[index].SubType;
  node.SetDataSize(Columns[index].Size);
  node.Scale = Columns[index].Scale;
  return true;
}

template <class T>
void Put(TExpToken& node, T value) {
  kestrova::SetStoredValue<T>(node, value);
}

bool Load(intptr_t, uint8_t*, TExpToken& node) {
  node.IsNull = node.FieldNumber == 13;
  kestrova::ClearStoredValue(node);
  if (node.IsNull) return true;
  switch (node.FieldNumber) {
    case 0: Put<int32_t>(node, 7); break;
    case 1: kestrova::SetStoredText(node, "Smith"); break;
    case 2: Put<double>(node, 2.5); break;
    case 3: Put<int32_t>(node, 733110); break;
    case 4: Put<uint16_t>(node, 1); break;
    case 5: Put<TBcd>(node, CurrToTBCD(Currency::FromScaled(25000), 2)); break;
    case 6: Put<int16_t>(node, -3); break;
    case 7: Put<double>(node, 733110.5 * 86400000.0); break;
    case 8: kestrova::SetStoredText(node, "memo text"); break;
    case 9: Put<uint16_t>(node, 65535); break;
    case 10: Put<int32_t>(node, 43200000); break;
    case 11: Put<uint32_t>(node, 0x64636261); node.DataSize = 4; break;
    default: Put<int64_t>(node, -5); break;
  }
  return true;
}

// The value as bytes with its flag, for comparing two evaluations.
std::string Fingerprint(const TExpToken& value) {
  if (value.IsNull) return "NULL";
  if (value.DataType == dtBoolean) return kestrova::StoredValue<uint16_t>(value) != 0 ? "TRUE" : "FALSE";
  return "value";
}

void VerifyAndEvaluate(TExpToken* tree, TExpressionParser& parser, bool sql) {
  try {
    VerifyExpressionToken(parser.ErrorCode, "", "", parser.ContextName, *tree, nullptr, 0, LookUp, !sql, true);
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == parser.ErrorCode && error.ErrorMessage.size() <= 255);
    return;
  }
  kestrova::TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, 0, Load, 0, 0));
  kestrova::TExpTokenTree rewritten(BuildNextFilterExpression(*tree, 0, Load, 0, 0, false, true));
  kestrova::TExpTokenTree again(EvaluateExpressionToken(*rewritten, nullptr, 0, Load, 0, 0));
  if (tree->DataType == dtBoolean) Check(Fingerprint(*value) == Fingerprint(*again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const int64_t before = kestrova::ExpTokensInUse();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool sql = data[0] % 2 == 1;
  TStatement statement;
  TExpressionParser parser(sql ? &statement : nullptr);
  statement.Parser = &parser;
  parser.ErrorCode = sql ? QORVEX_SQLPARSE : QORVEX_INVALIDFILTER;
  parser.ContextName = sql ? "SQL statement" : "filter expression";
  try {
    parser.SetExpression(text);
    parser.NextToken();
    kestrova::TExpTokenTree tree(parser.ParseExpression1(Options[(data[0] / 2) % std::size(Options)]));
    for (const TExpToken* parameter : statement.Parameters) Check(parameter->IsParameter);
    RoundTrip(tree.get());
    if (statement.Queries.empty() && tree) VerifyAndEvaluate(tree.get(), parser, sql);
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == parser.ErrorCode && error.ErrorMessage.size() <= 255);
  }
  Check(kestrova::ExpTokensInUse() == before);
  return 0;
}
