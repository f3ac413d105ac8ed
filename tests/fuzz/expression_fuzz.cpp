// Fuzz target of the engine's expression parser: any text under the options of a table filter
// or of one of the SQL clauses must parse or raise the parse error, and a tree that parses must
// pack, unpack and compare equal in the current layout and, when the older shape can carry it,
// in the older one; no path may lose a node. The first byte chooses the options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_packing.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_parser.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/sql_services.h"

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

void Check(bool condition) {
  if (!condition) std::abort();
}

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
  } catch (const EQORVEXEngineError& error) {
    Check(error.ErrorCode == parser.ErrorCode && error.ErrorMessage.size() <= 255);
  }
  Check(kestrova::ExpTokensInUse() == before);
  return 0;
}
