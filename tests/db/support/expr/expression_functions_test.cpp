/*
 * Feeds function calls and SQL data types to the parser as text and checks what comes back: the
 * tree's shape, the types on its nodes, or the exact error message. No columns are described to
 * the parser, so a type that hangs on a column is still dtUnknown at this stage. Parse hands back
 * an owned tree, Prefix prints it as operator and arguments, and ParseMessage gives the error
 * text, which is empty on success. The options passed in decide which constructs are allowed. Data
 * types are also read on their own, by driving the parser object directly through DataTypeShape.
 */
#include "db/support/expr/expression_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "db/support/expr/expr_test_support.h"

using expr_test::AllOptions;
using expr_test::FilterOptions;
using expr_test::MakeParser;
using expr_test::Parse;
using expr_test::ParseMessage;
using expr_test::Prefix;
using expr_test::Raised;

// Spellings that mean the same must give the same tree: IF accepts commas as well as THEN and
// ELSE, and both print as IF(GT(Amount, 100), 'big', 'small').
TEST(ExpressionFunctions, NodeShapes) {
  const struct {
    const char* Text;
    // Operands appear in the order of the text. A keyword that selects a variant becomes the
    // operator itself, so EXTRACT(DAYOFWEEK FROM d) prints as DAYOFWEEK(d).
    const char* Tree;
    // LENGTH is dtInteger whatever it is given, whereas ROUND copies the type of its value:
    // dtFloat for 2.5, dtUnknown for the column Price.
    TDataType Type;
  } cases[] = {
      {"lower(Name)", "LOWER(Name)", dtString},
      {"UPPER(a || 'x')", "UPPER(ADD(a, 'x'))", dtString},
      {"LENGTH(Name)", "LENGTH(Name)", dtInteger},
      {"SUBSTRING(Name FROM 2)", "SUBSTRING(Name, 2)", dtString},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name, 2, 3)", dtString},
      {"REPLACE('a' WITH 'b' IN Name)", "REPLACE('a', 'b', Name)", dtString},
      {"POS('a' IN Name)", "POS('a', Name)", dtInteger},
      {"OCCURS('a' IN Name)", "OCCURS('a', Name)", dtInteger},
      {"TRIM(BOTH ' ' FROM Name)", "TRIMBOTH(' ', Name)", dtString},
      {"TRIM(leading 'x' FROM Name)", "TRIMLEADING('x', Name)", dtString},
      {"TRIM(TRAILING '0' FROM Name)", "TRIMTRAILING('0', Name)", dtString},
      {"EXTRACT(DAYOFWEEK FROM d)", "DAYOFWEEK(d)", dtInteger},
      {"EXTRACT(year FROM d + 1)", "YEAR(ADD(d, 1))", dtInteger},
      {"ABS(x - 1)", "ABS(SUB(x, 1))", dtUnknown},
      {"ROUND(Price TO 2)", "ROUND(Price, 2)", dtUnknown},
      {"ROUND(2.5)", "ROUND(2.5F)", dtFloat},
      {"IF(Amount > 100 THEN 'big' ELSE 'small')", "IF(GT(Amount, 100), 'big', 'small')", dtUnknown},
      {"IF(Amount > 100, 'big', 'small')", "IF(GT(Amount, 100), 'big', 'small')", dtUnknown},
      {"IF(Name LIKE 'a%', 1, 2)", "IF(LIKE(Name, 'a%'), 1, 2)", dtUnknown},
      {"IFNULL(a THEN 0 ELSE a)", "IFNULL(a, 0, a)", dtUnknown},
      {"COALESCE(a)", "COALESCE(a)", dtUnknown},
      {"COALESCE(a, b + 1, 'x')", "COALESCE(a, ADD(b, 1), 'x')", dtUnknown},
      {"TEXTSEARCH('red blue' IN Notes)", "TEXTSEARCH('red blue', Notes)", dtBoolean},
      {"TEXTOCCURS('red' IN Notes)", "TEXTOCCURS('red', Notes)", dtWord},
      {"LASTAUTOINC('Orders')", "LASTAUTOINC('Orders')", dtInteger},
      {"IDENT_CURRENT('Orders')", "IDENTCURRENT('Orders')", dtInteger},
      {"CAST(x AS VARCHAR(20))", "CAST(x, 20)", dtString},
      {"CAST(x AS DECIMAL(10, 2))", "CAST(x, 10, 2)", dtBCD},
      {"CAST(x AS INTEGER)", "CAST(x)", dtInteger},
  };
  for (const auto& c : cases) {
    auto tree = Parse(c.Text, FilterOptions());
    EXPECT_EQ(Prefix(tree.get()), c.Tree) << c.Text;
    EXPECT_EQ(tree->NodeClass, enFUNC) << c.Text;
    EXPECT_EQ(tree->DataType, c.Type) << c.Text;
  }
  // Text keeps the word as typed, although Prefix prints the operator in capitals.
  EXPECT_EQ(Parse("lower(Name)", FilterOptions())->Text, "lower");
  EXPECT_EQ(Parse("IF(a IN (1) , 1, 2)", TParseOptions{})->Arguments.size(), 3u)
      << "the condition of IF allows predicates even where the caller does not";
  // The first argument of IFNULL gets no such exception, so the same predicate is refused there
  // when the options do not allow it.
  EXPECT_NE(ParseMessage("IFNULL(a IN (1), 1, 2)", TParseOptions{}), "");
}

// Type and size come from the first argument, here the 4-byte integer 12; the number of decimals
// is kept as a second argument and has no influence on them.
TEST(ExpressionFunctions, RoundCopiesTheValuesTypeAsParsed) {
  auto round = Parse("ROUND(12 TO 1)", FilterOptions());
  EXPECT_EQ(round->DataType, dtInteger);
  EXPECT_EQ(round->DataSize, 4);
  EXPECT_EQ(round->Arguments.size(), 2u);
}

TEST(ExpressionFunctions, AggregatesNeedTheirOption) {
  auto count = Parse("COUNT(*) + sum(x)", AllOptions());
  EXPECT_EQ(Prefix(count.get()), "ADD(COUNT(*), SUM(x))");
  EXPECT_EQ(count->Right->Text, "sum");
  // COUNT gets no type from the parser, unlike LENGTH, which is an integer from the start.
  EXPECT_EQ(count->Left->DataType, dtUnknown);
  // Aggregate messages repeat the name as typed, Avg here, while a function such as lower is
  // reported in capitals.
  EXPECT_EQ(ParseMessage("Avg(x", AllOptions()),
            "Right parentheses expected after aggregate Avg function argument, instead found '' in filter expression");
  EXPECT_EQ(ParseMessage("Max x", AllOptions()),
            "Left parentheses expected after aggregate function 'Max', instead found 'x' in filter expression");
  // Permission for aggregates does not include the star, which AllOptions lets through in the
  // first case.
  EXPECT_EQ(ParseMessage("COUNT(*)", TParseOptions{pmAllowAggregates}),
            "* (all columns) symbol is not allowed in filter expression");
  // The lookup ignores case, and eoNOTDEFINED is the answer for a name that is a function but no
  // aggregate.
  EXPECT_EQ(GetOperatorForAggregate("runsum"), eoRUNSUM);
  EXPECT_EQ(GetOperatorForAggregate("Length"), eoNOTDEFINED);
}

TEST(ExpressionFunctions, Messages) {
  const struct {
    const char* Text;
    // Held without the ending " in filter expression", which the loop adds. The quoted token after
    // "instead found" is where the parser stopped, and it is empty at the end of the text. In
    // TRIM(BOTH FROM x) that token is x, because FROM was already taken as the characters to trim.
    const char* Message;
  } cases[] = {
      {"lower Name", "Left parentheses expected after LOWER keyword, instead found 'Name'"},
      {"Length > 2", "Left parentheses expected after LENGTH keyword, instead found '>'"},
      {"UPPER(a b)", "Right parentheses expected after UPPER function argument, instead found 'b'"},
      {"TEXTSEARCH('a' IN b c)", "Right parentheses expected after TEXTSEARCH function argument, instead found 'c'"},
      {"LASTAUTOINC('a' 'b')", "Right parentheses expected after LASTAUTOINC function argument, instead found 'b'"},
      {"SUBSTRING(a FROM 1 TO 2)", "Right parentheses expected after SUBSTRING function arguments, instead found 'TO'"},
      {"SUBSTRING(a, 1)", "FROM keyword expected after first SUBSTRING function argument, instead found ','"},
      {"REPLACE(a IN b)", "WITH keyword expected after first REPLACE function argument, instead found 'IN'"},
      {"REPLACE(a WITH b FROM c)", "IN keyword expected after second REPLACE function argument, instead found 'FROM'"},
      {"POS(a, b)", "IN keyword expected after first POS function argument, instead found ','"},
      {"OCCURS(a b)", "IN keyword expected after first OCCURS function argument, instead found 'b'"},
      {"CAST(x TO INTEGER)", "AS keyword expected after first CAST function argument, instead found 'TO'"},
      {"CAST(x AS CHAR)", "Left parentheses expected after CHAR data type, instead found ')'"},
      {"CAST(x AS TEXT)", "SQL data type keyword expected, instead found 'TEXT'"},
      {"CAST(x AS INT 1)", "Right parentheses expected after CAST function arguments, instead found '1'"},
      {"TRIM(' ' FROM x)", "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found ' '"},
      {"TRIM(BOTH FROM x)", "FROM keyword expected after second TRIM function argument, instead found 'x'"},
      {"EXTRACT(CENTURY FROM d)",
       "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT keyword, "
       "instead found 'CENTURY'"},
      {"EXTRACT(DAY d)", "FROM keyword expected after second EXTRACT function argument, instead found 'd'"},
      {"IF(a; 1, 2)", "THEN keyword or comma expected after first IF function argument, instead found ';'"},
      {"IF(a, 1; 2)", "ELSE keyword or comma expected after second IF function argument, instead found ';'"},
      {"IFNULL(a 1, 2)", "THEN keyword or comma expected after first IFNULL function argument, instead found '1'"},
      {"IFNULL(a, 1 2)", "ELSE keyword or comma expected after second IFNULL function argument, instead found '2'"},
      {"IFNULL(a, 1, 2", "Right parentheses expected after IFNULL function arguments, instead found ''"},
      {"COALESCE(a; b)", "Expected right parentheses after COALESCE expression arguments, instead found ';'"},
      {"COALESCE()", "Unknown or unexpected symbol ')' found"},
      {"TEXTOCCURS(a, b)", "IN keyword expected after first TEXTOCCURS function argument, instead found ','"},
      {"ROUND(a TO 1, 2)", "Right parentheses expected after ROUND function arguments, instead found ','"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMessage(c.Text, FilterOptions()), std::string(c.Message) + " in filter expression") << c.Text;
  }
}

// IsCaseInsensitiveField wants UPPER or LOWER directly around a column: a constant or a
// concatenation inside makes it false. IsCaseInsensitiveToken answers a different question, true
// for UPPER('x') and false for LOWER(Name), so the two cannot be exchanged.
TEST(ExpressionFunctions, PredicatesOnFunctionNodes) {
  auto upper = Parse("UPPER(Name)", FilterOptions());
  auto lower = Parse("LOWER(Name)", FilterOptions());
  auto upperConstant = Parse("UPPER('x')", FilterOptions());
  auto upperSum = Parse("UPPER(Name || 'x')", FilterOptions());
  auto search = Parse("TEXTSEARCH('a' IN b)", FilterOptions());
  EXPECT_TRUE(IsCaseInsensitiveField(upper.get()));
  EXPECT_TRUE(IsCaseInsensitiveField(lower.get()));
  EXPECT_FALSE(IsCaseInsensitiveField(upperConstant.get()));
  EXPECT_FALSE(IsCaseInsensitiveField(upperSum.get()));
  EXPECT_TRUE(IsCaseInsensitiveToken(upperConstant.get()));
  EXPECT_FALSE(IsCaseInsensitiveToken(lower.get()));
  EXPECT_TRUE(IsTextSearchFunc(search.get()));
  EXPECT_FALSE(IsTextSearchFunc(upper.get()));
  // A null node is accepted here and means no.
  EXPECT_FALSE(IsTextSearchFunc(nullptr));
}

namespace {

// The data type read from text into a fresh node: its type, subtype and argument shape.
std::string DataTypeShape(const std::string& text, bool optional = false) {
  auto parser = MakeParser();
  parser->SetExpression(text);
  // ParseDataTypeExpression starts from the current token, so the first one has to be read
  // beforehand.
  parser->NextToken();
  kestrova::TExpTokenTree node = kestrova::NewExpToken();
  node->SubType = sbFixedChar;  // "unchanged" must keep it
  parser->ParseDataTypeExpression(*node, TParseOptions{}, optional);
  std::string shape = std::to_string(node->DataType) + "/" + std::to_string(node->SubType);
  // Slot 0 is skipped: the data type's own arguments start at index 1, as in CAST, where the value
  // to convert comes first. NUMERIC(10, 2) therefore adds " 10 2".
  for (int i = 1; i < node->GetArgumentCount(); ++i) shape += " " + Prefix(node->Arguments[i]);
  // A token left unread is added to the shape, which shows how far the data type reached: DECIMAL
  // NOT NULL stops at NOT.
  if (!parser->CheckToken(TExpressionParser::tkEndOfText)) shape += " next " + parser->TokenAsString();
  return shape;
}

}  // namespace

TEST(ExpressionDataTypes, KeywordsAndArguments) {
  const struct {
    const char* Text;
    // Type and subtype as numbers. 31 is the sbFixedChar that DataTypeShape sets beforehand, so a
    // keyword showing it left the subtype alone, while MONEY, AUTOINC and the blob keywords set
    // their own.
    const char* Shape;
  } cases[] = {
      {"SMALLINT", "5/31"},
      {"word", "12/31"},
      {"Int", "6/31"},
      {"INTEGER", "6/31"},
      {"LARGEINT", "18/31"},
      {"AUTOINC", "6/29"},
      {"DECIMAL", "8/31"},
      {"DECIMAL(10)", "8/31 10"},
      {"NUMERIC(10, 2)", "8/31 10 2"},
      {"FLOAT(8,2)", "7/31 8 2"},
      {"MONEY", "7/21"},
      {"VARCHAR(20)", "1/31 20"},
      {"CHARACTER(1)", "1/31 1"},
      {"VARBINARY(16)", "9/31 16"},
      {"DATE", "2/31"},
      {"TIME", "10/31"},
      {"TIMESTAMP", "11/31"},
      {"BIT", "4/31"},
      {"BOOL", "4/31"},
      {"BLOB", "3/23"},
      {"BLOB(512, 1)", "3/0 512 1"},
      {"LONGVARBINARY", "3/23"},
      {"LONGVARCHAR", "3/22"},
      {"MEMO", "3/22"},
      {"GRAPHIC", "3/26"},
      {"DECIMAL NOT NULL", "8/31 next NOT"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataTypeShape(c.Text), c.Shape) << c.Text;
  // With optional set, a word that is no data type raises nothing and is not consumed; without it,
  // such a word gives the error expected for STRING below.
  EXPECT_EQ(DataTypeShape("NAME CHAR(10)", true), "0/31 next NAME") << "optional: nothing changes";
}

// The number of arguments depends on the keyword: BLOB stands alone or takes exactly two, CHAR
// takes exactly one, and FLOAT no more than two. A quoted 'INT' is text and does not count as a
// keyword.
TEST(ExpressionDataTypes, Messages) {
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"DECIMAL(10;2)", "Comma expected after first DECIMAL argument, instead found ';'"},
      {"NUMERIC(10,2", "Right parentheses expected after NUMERIC data type arguments, instead found ''"},
      {"FLOAT(1 2)", "Comma expected after first FLOAT argument, instead found '2'"},
      {"FLOAT(1,2,3)", "Right parentheses expected after FLOAT data type arguments, instead found ','"},
      {"VARBINARY 4", "Left parentheses expected after VARBINARY data type, instead found '4'"},
      {"CHAR(10, 2)", "Right parentheses expected after CHAR data type arguments, instead found ','"},
      {"BLOB(512)", "Comma expected after first BLOB argument, instead found ')'"},
      {"BLOB(512, 1, 2)", "Right parentheses expected after BLOB data type arguments, instead found ','"},
      {"STRING", "SQL data type keyword expected, instead found 'STRING'"},
      {"'INT'", "SQL data type keyword expected, instead found 'INT'"},
  };
  for (const auto& c : cases) {
    // The returned shape is dropped because only the raise matters; a text that parsed would fail
    // the comparison of messages.
    const auto raised = Raised([&] { DataTypeShape(c.Text); });
    EXPECT_EQ(raised.Message, std::string(c.Message) + " in filter expression") << c.Text;
  }
}
