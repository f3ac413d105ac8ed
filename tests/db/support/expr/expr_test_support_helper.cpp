/*
 * Supplies the shared helpers for the expression tests: it parses a text, prints a tree, captures
 * an engine error and stands in for queries and table columns. Parse sets up a parser for each
 * text and gives the fake statement access to it, so that a nested sub-select is read from the
 * same token stream. Column data takes two steps: DescribeColumn sets number, type and size, and
 * LoadStoredBytes then uses that number to find the bytes. Linking this code also adds a listener
 * that checks each test for nodes left in use.
 */
#include "db/support/expr/expr_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/stored_values.h"
#include "db/support/string_functions.h"
#include "platform/base/number_format.h"

namespace expr_test {

namespace {

// The operator's numeric value is the index, so the names must stay in the order of TExpOperator.
// An operator added without a name leaves a null entry at the end of the table, and building a
// string from that is undefined.
const char* OperatorName(TExpOperator op) {
  static const char* const Names[ExpOperatorCount] = {
      "?",       "ISBLANK", "NOTBLANK", "EQ",       "NE",       "GT",        "LT",        "GE",
      "LE",      "NOT",     "AND",      "OR",       "TUPLE",    "FIELD",     "CONST",     "MINUS",
      "PLUS",    "ADD",     "SUB",      "MUL",      "DIV",      "MOD",       "REM",       "SUM",
      "RUNSUM",  "COUNT",   "MIN",      "MAX",      "AVG",      "CONT",      "UDF",       "CONTINUE",
      "LIKE",    "IN",      "SUBIN",    "LIST",     "UPPER",    "LOWER",     "FUNC",      "LISTELEM",
      "ASSIGN",  "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN",   "NOTSUBIN",  "SUBSTRING", "REPLACE",
      "POS",     "OCCURS",  "TRIMLEADING", "TRIMTRAILING", "TRIMBOTH", "LENGTH", "CAST", "YEAR",
      "MONTH",   "WEEK",    "DAY",      "DAYOFWEEK", "DAYOFYEAR", "HOUR",     "MINUTE",    "SECOND",
      "IF",      "COALESCE", "IFNULL",  "ABS",      "ROUND",    "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC",
      "IDENTCURRENT"};
  return Names[op];
}

// The parameter flag is tested first, so a parameter that is also null still prints as "?". The
// suffixes keep types apart: 12 is an integer, 12L a large integer and 12F a float.
std::string ConstantText(const TExpToken& node) {
  if (node.IsParameter) return "?";
  if (node.IsNull) return "NULL";
  switch (node.DataType) {
    case dtInteger:
      return std::to_string(ValueOf<int32_t>(node));
    case dtLargeInt:
      return std::to_string(ValueOf<int64_t>(node)) + "L";
    case dtFloat:
      return FloatToStr(ValueOf<double>(node)) + "F";
    case dtBoolean:
      return ValueOf<uint16_t>(node) != 0 ? "TRUE" : "FALSE";
    case dtString:
      // Reads up to the first zero byte, so the buffer must hold a terminated text; anything after
      // an embedded zero is not printed.
      return "'" + std::string(reinterpret_cast<const char*>(node.ValueBuffer.get())) + "'";
    default:
      return node.Text;
  }
}

// Fails the test that leaves a node outside the pool.
class TNodeLeakListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { FAtStart = kestrova::ExpTokensInUse(); }
  // Compares with the count at the start of the same test, so a leak is charged to the test that
  // caused it and not to the ones after it.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const int64_t now = kestrova::ExpTokensInUse();
    if (now != FAtStart) {
      ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " leaves " << now - FAtStart
                    << " expression nodes in use";
    }
  }
  int64_t FAtStart = 0;
};

// The initializer runs before main, so the listener is in place before the first test. The
// listener list takes ownership of the object, hence no delete.
const bool LeakListenerInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TNodeLeakListener);
  return true;
}();

}  // namespace

// Works from the top down and calls itself for each operand, so x IN (1, 2) becomes "IN(x, 1, 2)".
// Columns, constants and sub-selects end the descent, and the operands of such nodes are not
// printed.
std::string Prefix(const TExpToken* node) {
  if (node == nullptr) return "nil";
  switch (node->NodeClass) {
    case enFIELD:
      return node->TableName.empty() ? node->ColumnName : node->TableName + "." + node->ColumnName;
    case enCONST:
      return ConstantText(*node);
    case enTUPLE:
      return "SELECT";
    default:
      break;
  }
  std::string text = std::string(OperatorName(node->Operator)) + "(";
  bool first = true;
  auto add = [&](const TExpToken* operand) {
    if (!first) text += ", ";
    text += Prefix(operand);
    first = false;
  };
  // Empty links are left out, so the text does not tell which of the three an operand came from;
  // tests that care check the link itself.
  for (const TExpToken* link : {node->Left, node->Right, node->Third}) {
    if (link != nullptr) add(link);
  }
  // Unlike the links above, a null argument is printed as "nil", because its place in the list
  // matters.
  for (const TExpToken* argument : node->Arguments) add(argument);
  return text + ")";
}

// Catches engine errors only; any other exception passes through and fails the test. A call that
// raises nothing gives code 0 and empty texts.
TRaised Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const EQORVEXEngineError& error) {
    return {error.ErrorCode, error.ErrorMessage, error.ErrorTable};
  }
  return {};
}

TParseOptions FilterOptions() { return TParseOptions{pmAllowExtPredicates}; }

TParseOptions AllOptions() {
  return TParseOptions{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowParameters,
                       pmAllowSubSelects};
}

std::unique_ptr<TExpressionParser> MakeParser(TQueryStatementBase* statement) {
  auto parser = std::make_unique<TExpressionParser>(statement);
  if (statement == nullptr) {
    parser->ErrorCode = QORVEX_INVALIDFILTER;
    parser->ErrorTableName = "Orders";
    parser->ContextName = "filter expression";
  } else {
    parser->ErrorCode = QORVEX_SQLPARSE;
    parser->ContextName = "SQL statement";
  }
  return parser;
}

kestrova::TExpTokenTree Parse(const std::string& text, TParseOptions options, TQueryStatementBase* statement) {
  auto parser = MakeParser(statement);
  // A sub-select is read through this pointer while the parse runs. The parser is destroyed when
  // Parse returns, so the pointer must not be used after that.
  if (auto* fake = dynamic_cast<TFakeStatement*>(statement)) fake->Parser = parser.get();
  parser->SetExpression(text);
  // Loads the first token, because the parse functions start from the current token and do not
  // fetch one themselves.
  parser->NextToken();
  return kestrova::TExpTokenTree(parser->ParseExpression1(options));
}

std::string ParseMessage(const std::string& text, TParseOptions options, TQueryStatementBase* statement) {
  return Raised([&] { Parse(text, options, statement); }).Message;
}

void TFakeQuery::ParseQuery(bool nested, bool, TDataQueryBase*) {
  Nested = nested;
  TExpressionParser& parser = *FStatement.Parser;
  int depth = 0;
  while (!parser.CheckToken(TExpressionParser::tkEndOfText)) {
    if (parser.CheckToken('(')) ++depth;
    // At depth 0 this is the parenthesis that closes the sub-select, and it stays the current
    // token for the caller. In "SELECT ABS(z) FROM t)" the first one only brings depth from 1 back
    // to 0, and the second one ends the loop.
    if (parser.CheckToken(')') && depth-- == 0) return;
    if (parser.CheckToken('?')) {
      // A parameter inside the sub-select goes through the same grammar as any other.
      kestrova::TExpTokenTree parameter(parser.ParseExpression8(TParseOptions{pmAllowParameters}));
      Text += Text.empty() ? "?" : " ?";
      Parameters.push_back(std::move(parameter));
      // Parsing the parameter has already moved past the "?", so the NextToken below must not run
      // as well or a token would be lost.
      continue;
    }
    Text += (Text.empty() ? "" : " ") + parser.TokenAsString();
    parser.NextToken();
  }
}

// Numbers start at 1, which leaves 0 free for "not found". If a name occurs twice, the first
// column wins.
int ColumnNumber(std::span<const TColumn> columns, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (SameText(name, columns[i].Name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool DescribeColumn(std::span<const TColumn> columns, TExpToken& node) {
  const int number = ColumnNumber(columns, node.ColumnName);
  // Nothing has been written yet, so a node with an unknown column name stays as it was.
  if (number == 0) return false;
  const TColumn& column = columns[static_cast<std::size_t>(number) - 1];
  node.FieldNumber = static_cast<uint16_t>(number);
  node.DataType = column.Type;
  node.SubType = column.SubType;
  node.SetDataSize(column.Size);
  node.Scale = column.Scale;
  return true;
}

void LoadStoredBytes(const std::map<int, std::vector<uint8_t>>& values, TExpToken& node) {
  const auto found = values.find(node.FieldNumber);
  node.IsNull = found == values.end();
  // Comes before the null check, so a column without stored bytes is cleared too and does not keep
  // the value of the record loaded before.
  kestrova::ClearStoredValue(node);
  if (node.IsNull) return;
  const std::vector<uint8_t>& bytes = found->second;
  if (node.DataType == dtString || node.DataType == dtBlob || node.DataType == dtBytes) {
    // For these types the size follows the record: three stored bytes give a size of 3. Other
    // types keep the size that was set from the column.
    node.SetDataSize(static_cast<int32_t>(bytes.size()));
  }
  node.ResizeValueBuffer(static_cast<int32_t>(bytes.size()));
  std::memcpy(node.ValueBuffer.get(), bytes.data(), bytes.size());
}

}  // namespace expr_test
