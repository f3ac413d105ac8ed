/*
 * Checks how the parser turns expression text into a tree and what it reports when it cannot.
 * Tables of texts run through Parse, to compare the Prefix form, or through ParseMessage, to
 * compare the whole error text; other tests look at nodes directly for the typed wording, the data
 * type and the stored bytes. A TFakeStatement plays the SQL statement around an expression: it
 * supplies queries for sub-selects and receives the parameters, and the errors then speak of an
 * SQL statement instead of a filter expression. The last tests cover the depth limit and the Depth
 * counter, which must be back at zero in a finished tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expr_test_support.h"
#include "platform/base/date_time.h"

using expr_test::AllOptions;
using expr_test::FilterOptions;
using expr_test::Parse;
using expr_test::ParseMessage;
using expr_test::Prefix;
using expr_test::Raised;
using expr_test::TFakeStatement;
using expr_test::ValueOf;

// Operators of one level group to the left, so a - b - c is SUB(SUB(a, b), c), and NOT reaches
// over a whole comparison. Comparisons do not chain: a = b = c ends after EQ(a, b), and the rest
// stays unread without an error. In x NOT BETWEEN 1 AND 2 AND y the first AND belongs to the range
// and only the second joins conditions.
TEST(ExpressionGrammar, PrecedenceAndAssociativity) {
  const struct {
    const char* Text;
    // An empty string constant prints as NULL, so City = '' gives the same form of tree as City IS
    // NULL. A quoted path before the dot is cut down to the bare file name, Cust for
    // c:/data/Cust.dat.
    const char* Tree;
  } cases[] = {
      {"a OR b AND c", "OR(a, AND(b, c))"},
      {"a AND b OR c AND d", "OR(AND(a, b), AND(c, d))"},
      {"NOT a = 1", "NOT(EQ(a, 1))"},
      {"NOT NOT", "NOT(NOT)"},
      {"-2 * 3", "MUL(MINUS(2), 3)"},
      {"a - b - c", "SUB(SUB(a, b), c)"},
      {"a / b * c", "MUL(DIV(a, b), c)"},
      {"a + b * c", "ADD(a, MUL(b, c))"},
      {"(a + b) * c", "MUL(ADD(a, b), c)"},
      {"a = b = c", "EQ(a, b)"},
      {"a <> 1", "NE(a, 1)"},
      {"a < > 1", "NE(a, 1)"},
      {"a <= 1 OR a >= 2 OR a < 3 OR a > 4", "OR(OR(OR(LE(a, 1), GE(a, 2)), LT(a, 3)), GT(a, 4))"},
      {"Name || 'x' + y", "ADD(ADD(Name, 'x'), y)"},
      {"x LIKE 'a%'", "LIKE(x, 'a%')"},
      {"x NOT LIKE 'a%'", "NOTLIKE(x, 'a%')"},
      {"x BETWEEN a + 1 AND b", "BETWEEN(x, ADD(a, 1), b)"},
      {"x NOT BETWEEN 1 AND 2 AND y", "AND(NOTBETWEEN(x, 1, 2), y)"},
      {"x IN (1)", "IN(x, 1)"},
      {"x NOT IN (1, 'a', b + 1)", "NOTIN(x, 1, 'a', ADD(b, 1))"},
      {"x IS NULL", "EQ(x, NULL)"},
      {"x IS NOT NULL", "NE(x, NULL)"},
      {"City = ''", "EQ(City, NULL)"},
      {"a = 1 b", "EQ(a, 1)"},
      {"Customer.Name = [Order Date]", "EQ(Customer.Name, Order Date)"},
      {"'c:/data/Cust.dat'.Name", "Cust.Name"},
      {"\"Orders\".\"Total\"", "Orders.Total"},
      {"[Length] > 2", "GT(Length, 2)"},
      {"TRUE AND FALSE OR NULL", "OR(AND(TRUE, FALSE), NULL)"},
      {"#65", "'A'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Prefix(Parse(c.Text, FilterOptions()).get()), c.Tree) << c.Text;
  }
}

TEST(ExpressionGrammar, NodeTextsAndTypes) {
  auto tree = Parse("a < > 1 AND b IS  not   NULL or C not  like 'x' OR d || e = '' ", FilterOptions());
  // A borrowed pointer, valid as long as tree lives. The top node is the last OR of the text,
  // because OR groups to the left.
  const TExpToken* orNode = tree.get();
  EXPECT_EQ(orNode->Text, "OR");
  EXPECT_EQ(orNode->Left->Text, "or") << "keywords keep the case typed";
  // The way down leads from the last OR to the first one, then to the AND, and then to its left
  // side, a < > 1.
  const TExpToken* ne = orNode->Left->Left->Left;
  EXPECT_EQ(ne->Text, "< >");
  EXPECT_EQ(ne->DataType, dtBoolean);
  // The words of an operator are joined by single spaces however many were typed, but each keeps
  // its case.
  EXPECT_EQ(orNode->Left->Left->Right->Text, "IS not NULL");
  EXPECT_EQ(orNode->Left->Left->Right->Right->Text, "NULL");
  EXPECT_EQ(orNode->Left->Right->Text, "not like");
  EXPECT_EQ(orNode->Right->Left->Text, "||");
  // The constant '' counts as null and still has the string type.
  const TExpToken* empty = orNode->Right->Right;
  EXPECT_TRUE(empty->IsNull);
  EXPECT_EQ(empty->DataType, dtString);

  // The type travels up the left side: 2.5 gives dtFloat to the addition, which passes it on to
  // the subtraction. The untyped x on the right changes nothing.
  auto sum = Parse("2.5 + x - 1", FilterOptions());
  EXPECT_EQ(sum->DataType, dtFloat) << "copied from the left operand when made";
  auto minus = Parse("-x", FilterOptions());
  EXPECT_EQ(minus->DataType, dtUnknown);
}

// The limits are those of signed 32-bit and 64-bit integers: 2147483648 is one too many for four
// bytes and becomes dtLargeInt, and a whole number beyond 9223372036854775807 becomes a float. In
// the printed value, L marks a large integer and F a float.
TEST(ExpressionGrammar, NumberConstantsTakeTheSmallestType) {
  const struct {
    const char* Text;
    TDataType Type;
    int32_t Size;
    const char* Value;
  } cases[] = {
      {"2147483647", dtInteger, 4, "2147483647"},
      {"2147483648", dtLargeInt, 8, "2147483648L"},
      {"9223372036854775807", dtLargeInt, 8, "9223372036854775807L"},
      {"99999999999999999999", dtFloat, 8, "1E20F"},
      {"1.5", dtFloat, 8, "1.5F"},
      {"2e-3", dtFloat, 8, "0.002F"},
  };
  for (const auto& c : cases) {
    auto node = Parse(c.Text, FilterOptions());
    EXPECT_EQ(node->NodeClass, enCONST) << c.Text;
    EXPECT_EQ(node->DataType, c.Type) << c.Text;
    EXPECT_EQ(node->DataSize, c.Size) << c.Text;
    EXPECT_EQ(Prefix(node.get()), c.Value);
  }
  auto boolean = Parse("true", FilterOptions());
  EXPECT_EQ(boolean->DataSize, 2);
  EXPECT_EQ(ValueOf<uint16_t>(*boolean), 1);
  // Leading zeros are accepted and stay in Text; the size is 2 although the code stands for a
  // single character.
  auto character = Parse("#0065", FilterOptions());
  EXPECT_EQ(character->Text, "0065");
  EXPECT_EQ(character->DataSize, 2);
}

// A number or quoted text right before a comma or a closing parenthesis is read as a whole
// expression without the operator levels; what it builds must be what those levels build, which
// they do for the literal alone, or with a comment before the parenthesis.
TEST(ExpressionGrammar, ALiteralBeforeAParenthesisBuildsWhatTheFullGrammarBuilds) {
  // Ordinary literals stand beside extreme and incomplete ones such as 1e400 and 1e+, since the
  // short way must also fail with the message the full grammar gives.
  const char* const literals[] = {
      "0",        "7",          "2147483647", "2147483648", "-2147483648", "9223372036854775807",
      "9223372036854775808",    "99999999999999999999",    "1.5",        ".5",         "1.",
      "2e-3",     "1E+10",      "1e400",      "1e",         "00012",      "'text'",     "'it''s'",
      "''",       "'a, b)'",    "\"x\"",     "'  '",       "NULL",       "+3",         "1e+",
  };
  // Turns a text into one comparable string, either the error or the node's visible content, so a
  // single comparison covers both outcomes. The text is parsed a second time only once it is known
  // not to raise.
  const auto described = [](const std::string& text) -> std::string {
    std::string message = ParseMessage(text, FilterOptions());
    if (!message.empty()) return "error: " + message;
    auto node = Parse(text, FilterOptions());
    std::string bytes;
    if (node->DataSize > 0 && node->ValueBuffer) {
      // Copied by length, because the bytes of a number can contain zeros that would end a C
      // string.
      bytes.assign(reinterpret_cast<const char*>(node->ValueBuffer.get()), static_cast<std::size_t>(node->DataSize));
    }
    return Prefix(node.get()) + " class " + std::to_string(node->NodeClass) + " type " +
           std::to_string(node->DataType) + " size " + std::to_string(node->DataSize) + " null " +
           std::to_string(node->IsNull) + " text [" + node->Text + "] bytes [" + bytes + "]";
  };
  for (const char* literal : literals) {
    const std::string alone = described(literal);
    // The comment before the parenthesis keeps the literal off the short way, so this is the
    // reference for the two forms below.
    const std::string full = described(std::string("(") + literal + " /* */)");
    EXPECT_EQ(described(std::string("(") + literal + ")"), full) << literal;
    EXPECT_EQ(described(std::string("( ") + literal + " \n)"), full) << literal;
    // An error can name the token that follows, and that differs between the literal alone and the
    // one in parentheses, so only literals that parse alone are compared.
    if (alone.rfind("error: ", 0) != 0) {
      EXPECT_EQ(alone, full) << literal;
    }
  }
}

TEST(ExpressionGrammar, CurrentMomentsAreTakenAtParseTime) {
  // The node holds the clock's value as a constant, so it must lie between a moment read before
  // parsing and one read after. The time of day is checked only for type and size, since it falls
  // back to zero at midnight.
  const TTimeStamp before = DateTimeToTimeStamp(Now());
  auto date = Parse("CURRENT_DATE()", FilterOptions());
  auto time = Parse("current_time", FilterOptions());
  auto stamp = Parse("CURRENT_TIMESTAMP ( )", FilterOptions());
  const TTimeStamp after = DateTimeToTimeStamp(Now());
  EXPECT_EQ(date->DataType, dtDate);
  EXPECT_GE(ValueOf<int32_t>(*date), before.Date);
  EXPECT_LE(ValueOf<int32_t>(*date), after.Date);
  EXPECT_EQ(time->DataType, dtTime);
  EXPECT_EQ(time->DataSize, 4);
  EXPECT_EQ(stamp->DataType, dtTimeStamp);
  EXPECT_GE(ValueOf<double>(*stamp), TimeStampToMSecs(before));
  EXPECT_LE(ValueOf<double>(*stamp), TimeStampToMSecs(after));
}

TEST(ExpressionGrammar, SyntaxErrorsNameTheTokenAndReturnEveryNode) {
  const struct {
    const char* Text;
    // Compared in full, so wording and spacing have to match the parser to the letter, the two
    // spaces in "not a valid number  in" included. An empty pair of quotes means that the text
    // ended there.
    const char* Message;
  } cases[] = {
      {"Name | 'x'",
       "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'x' in filter "
       "expression"},
      {"Amount > ?", "Parameters are not allowed in filter expression"},
      {"x IN (SELECT a FROM t)", "Sub-select queries are not allowed in filter expression"},
      {"x IN ()", "Unknown or unexpected symbol ')' found in filter expression"},
      {"x IN 1", "Expected left parentheses for IN operator, instead found '1' in filter expression"},
      {"x NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1' in filter expression"},
      {"x IN (1, 2", "Expected right parentheses after IN operator, instead found '' in filter expression"},
      {"x NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2' in filter expression"},
      {"x BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression"},
      {"x NOT BETWEEN 1, 2", "Expected AND operator in NOT BETWEEN operator, instead found ',' in filter expression"},
      {"x NOT = 1", "Unknown or unexpected symbol '=' in filter expression"},
      {"x IS 1", "Unknown or unexpected symbol '1' found in filter expression"},
      {"x IS NOT 1", "Unknown or unexpected symbol '1' found in filter expression"},
      {"#256", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"# = 1", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"1e999", "Constant '1e999' is not a valid number  in filter expression"},
      {"1.2.3", "Constant '1.2.3' is not a valid number  in filter expression"},
      {"--1", "Unknown or unexpected symbol '-' found in filter expression"},
      {"(a = 1", "Right parentheses expected, instead found '' in filter expression"},
      {"SUM(x)", "Aggregate functions are not allowed in filter expression"},
      {"* = 1", "* (all columns) symbol is not allowed in filter expression"},
      {"t.* = 1", "* (all columns) symbol is not allowed in filter expression"},
      {"t.(1)", "Symbol or string expression expected after table correlation name separator '.', instead found '(' "
                "in filter expression"},
      {"Foo(1)", "Unknown or unexpected function 'Foo' found in filter expression"},
      {"CURRENT_DATE(1)",
       "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in filter "
       "expression"},
      {"a = 1 AND", "Unknown or unexpected symbol '' found in filter expression"},
      {"", "Unknown or unexpected symbol '' found in filter expression"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMessage(c.Text, FilterOptions()), c.Message) << c.Text;
  }
  // Empty options allow neither LIKE nor IS NULL, and both give the same message, which names the
  // whole group.
  EXPECT_EQ(ParseMessage("x LIKE 'a'", TParseOptions{}),
            "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression");
  EXPECT_EQ(ParseMessage("x IS NULL", TParseOptions{}),
            "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression");
}

TEST(ExpressionGrammar, StatementErrorsCarryTheSqlCodeAndAreCutTo255Characters) {
  TFakeStatement statement;
  // The parser quotes the unexpected token in its message, so 300 characters are enough to push
  // the message past 255.
  const std::string longName(300, 'n');
  const auto raised = Raised([&] { Parse("a = (1 " + longName, AllOptions(), &statement); });
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  EXPECT_EQ(raised.Table, "");
  EXPECT_EQ(raised.Message.size(), 255u);
  EXPECT_EQ(raised.Message.substr(0, 40), "Right parentheses expected, instead foun");
}

TEST(ExpressionGrammar, SubSelectIsParsedByANewQueryOfTheStatement) {
  TFakeStatement statement;
  auto tree = Parse("x NOT IN (SELECT a FROM t WHERE b IN (1, 2)) AND y = 1", AllOptions(), &statement);
  EXPECT_EQ(Prefix(tree.get()), "AND(NOTSUBIN(x, SELECT), EQ(y, 1))");
  ASSERT_EQ(statement.Queries.size(), 1u);
  auto& query = statement.Query(0);
  EXPECT_TRUE(query.SubSelect);
  EXPECT_TRUE(query.Nested);
  // The query's text is made of tokens joined by single spaces. It ends before the parenthesis
  // that closes the outer IN, so the inner pair around 1, 2 must not be taken for that end.
  EXPECT_EQ(query.Text, "SELECT a FROM t WHERE b IN ( 1 , 2 )");
  // Argument 0 is x, the value being tested. The sub-select becomes a tuple node that only points
  // to the statement's query, so the statement is declared first and outlives the tree.
  const TExpToken* tuple = tree->Left->Arguments[1];
  EXPECT_EQ(tuple->NodeClass, enTUPLE);
  EXPECT_EQ(tuple->Text, "SELECT");
  EXPECT_EQ(tuple->SubQuery, &query);

  TFakeStatement unclosed;
  EXPECT_EQ(ParseMessage("x IN (select a", AllOptions(), &unclosed),
            "Expected right parentheses for IN operator, instead found '' in SQL statement");
  TFakeStatement noOption;
  // Having a statement is not enough: without the option the sub-select is refused.
  EXPECT_EQ(ParseMessage("x IN (SELECT a)", FilterOptions(), &noOption),
            "Sub-select queries are not allowed in SQL statement");
}

TEST(ExpressionGrammar, ParametersReachTheStatementInTextOrderOnlyAfterSuccess) {
  TFakeStatement statement;
  auto tree = Parse("a = ? AND b IN (SELECT c FROM t WHERE d = ?) AND e BETWEEN ? AND ?", AllOptions(), &statement);
  ASSERT_EQ(statement.Parameters.size(), 4u);
  EXPECT_EQ(statement.Parameters[0], tree->Left->Left->Right);
  // The second question mark belongs to the sub-query and still keeps its place between the outer
  // ones, so the list follows the text from left to right.
  EXPECT_EQ(statement.Parameters[1], statement.Query(0).Parameters[0].get());
  EXPECT_EQ(statement.Parameters[2], tree->Right->Arguments[1]);
  EXPECT_EQ(statement.Parameters[3], tree->Right->Arguments[2]);
  for (const TExpToken* parameter : statement.Parameters) {
    EXPECT_TRUE(parameter->IsParameter);
    EXPECT_EQ(parameter->Text, "?");
  }

  TFakeStatement failed;
  // The error comes at the very end, after both parameters were read. Handing them over during
  // parsing would leave the statement with two pointers to released nodes.
  EXPECT_NE(ParseMessage("a = ? AND b = ? +", AllOptions(), &failed), "");
  EXPECT_TRUE(failed.Parameters.empty()) << "the statement never names a node that went back to the pool";
}

TEST(ExpressionGrammar, DeepTextsAreRefusedWithTheParseError) {
  const std::string nested = std::string(300, '(') + "a" + std::string(300, ')');
  EXPECT_EQ(ParseMessage(nested, FilterOptions()), "Expression is nested too deeply in filter expression");
  std::string sum = "a";
  // Each +1 adds a level on the left of the tree without any nested parentheses, so the limit has
  // to cover the depth of the tree as well as that of open parentheses.
  for (int i = 0; i < 100000; ++i) sum += "+1";
  EXPECT_EQ(ParseMessage(sum, FilterOptions()), "Expression is nested too deeply in filter expression");
  std::string functions;
  // The calls are never closed, so the depth error must come before the missing parentheses can be
  // reported.
  for (int i = 0; i < 300; ++i) functions += "UPPER(";
  EXPECT_EQ(ParseMessage(functions + "a", FilterOptions()), "Expression is nested too deeply in filter expression");
  EXPECT_EQ(ParseMessage(std::string(100000, '('), FilterOptions()),
            "Expression is nested too deeply in filter expression");

  // Joins MaxExpressionDepth operands. With a limit of 4 the text would be a OR a OR a OR a: three
  // ORs nested to the left and the operand below them make four levels, and one more OR makes
  // five.
  std::string deepest = "a";
  for (int i = 1; i < kestrova::MaxExpressionDepth; ++i) deepest += " OR a";
  EXPECT_EQ(ParseMessage(deepest, FilterOptions()), "") << "the deepest tree allowed still parses";
  EXPECT_EQ(ParseMessage(deepest + " OR a", FilterOptions()), "Expression is nested too deeply in filter expression");
}

namespace {

// The deepest Depth of any node of the tree: every walk over a parsed tree may take it as unset.
int32_t LargestDepth(const TExpToken* node) {
  if (node == nullptr) return 0;
  int32_t largest = std::max({node->Depth, LargestDepth(node->Left), LargestDepth(node->Right),
                              LargestDepth(node->Third)});
  for (const TExpToken* argument : node->Arguments) largest = std::max(largest, LargestDepth(argument));
  return largest;
}

}  // namespace

TEST(ExpressionGrammar, TheDepthCountedWhileParsingIsNotLeftInTheTree) {
  std::string deepest = "a";
  for (int i = 1; i < kestrova::MaxExpressionDepth; ++i) deepest += " OR a";
  // Between them the texts use parentheses, function arguments, IN lists, data type arguments and
  // a tree exactly at the limit, so a counter left behind in one of these forms shows up.
  for (const std::string& text : {std::string("a = 1 AND (b + 2) * -c > 3 OR NOT d LIKE 'x%'"),
                                  std::string("UPPER(SUBSTRING(a FROM 1 FOR (2 + 3))) IN (1, (2), 3 + 4)"),
                                  std::string("CAST(a + 1 AS DECIMAL((10), (2 * 1))) BETWEEN 1 AND 2"),
                                  std::string("COALESCE(a, IF(b = 1 THEN 2 ELSE 3), x)"), deepest}) {
    EXPECT_EQ(LargestDepth(Parse(text, FilterOptions()).get()), 0) << text;
  }
}

// The parser is entered at the data type, with no surrounding expression whose end could clear the
// counters, so the parenthesized arguments must come out with Depth zero by themselves.
TEST(ExpressionGrammar, ADataTypeReadOutsideAnExpressionLeavesNoDepthInItsArguments) {
  auto parser = expr_test::MakeParser();
  parser->SetExpression("DECIMAL((1 + (2)), 3)");
  parser->NextToken();
  kestrova::TExpTokenTree column = kestrova::NewExpToken();
  parser->ParseDataTypeExpression(*column, FilterOptions(), false);
  // Slot 0 and the two arguments make three. The assertion keeps the depth check below from
  // passing on a node that has no arguments.
  ASSERT_EQ(column->GetArgumentCount(), 3);
  EXPECT_EQ(LargestDepth(column.get()), 0);
}
