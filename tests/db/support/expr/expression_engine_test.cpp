// Verification and evaluation over a fake table of every type, with the binary operators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/binary_operators.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/expr/expression_cursor.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "platform/base/date_time.h"
#include "platform/base/number_format.h"

using expr_test::AllOptions;
using expr_test::FilterOptions;
using expr_test::Parse;
using expr_test::Prefix;
using expr_test::Raised;
using expr_test::TColumn;
using kestrova::TExpTokenTree;

namespace {

// The fake table's columns, numbered from 1.
const TColumn Columns[] = {
    {"Name", dtString, sbNone, 21, 0},     {"Qty", dtInteger, sbNone, 4, 0},      {"Qty2", dtInteger, sbNone, 4, 0},
    {"Small", dtSmallInt, sbNone, 2, 0},   {"Big", dtLargeInt, sbNone, 8, 0},     {"Price", dtBCD, sbNone, 34, 2},
    {"Rate", dtFloat, sbNone, 8, 0},       {"Cash", dtFloat, sbMoney, 8, 0},      {"Active", dtBoolean, sbNone, 2, 0},
    {"Born", dtDate, sbNone, 4, 0},        {"At", dtTime, sbNone, 4, 0},          {"Stamp", dtTimeStamp, sbNone, 8, 0},
    {"Notes", dtBlob, sbMemo, 8, 0},       {"Pic", dtBlob, sbGraphic, 8, 0},      {"Id", dtInteger, sbAutoInc, 4, 0},
    {"Code", dtBytes, sbNone, 4, 0},       {"Code2", dtBytes, sbNone, 2, 0},      {"Closed", dtString, sbNone, 11, 0},
    {"Flag", dtBoolean, sbNone, 2, 0},     {"Word", dtWord, sbNone, 2, 0},
};

// Column callback handed to VerifyExpressionToken. The user data goes unused because the one fixed
// Columns table answers every lookup.
bool LookUp(intptr_t, TExpToken& node) { return expr_test::DescribeColumn(Columns, node); }

// One record: the stored bytes of each non-NULL column by number.
struct TRecord {
  // A column is NULL when its number has no entry here, so a freshly made record has NULL in every
  // column.
  std::map<int, std::vector<uint8_t>> Values;
  // Counts calls of Load, NULL columns included, so a test can tell which operands an evaluation
  // fetched.
  int Reads = 0;

  template <class T>
  TRecord& Set(const char* name, T value) {
    // Stores the raw bytes of T, so T must have the width of the column. Callers therefore name
    // the type: Set<uint16_t>("Active", 1) stores two bytes, while a plain 1 would be deduced as
    // int and store four.
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    Values[Number(name)] = bytes;
    return *this;
  }
  TRecord& SetText(const char* name, const std::string& text) {
    Values[Number(name)] = std::vector<uint8_t>(text.begin(), text.end());
    // Texts are stored with a closing zero byte: "Smith" takes six bytes.
    Values[Number(name)].push_back(0);
    return *this;
  }
  TRecord& SetBytes(const char* name, std::vector<uint8_t> bytes) {
    // Takes the bytes as they are, with no closing zero and no padding, so Code and Code2 can hold
    // the same letters at different lengths.
    Values[Number(name)] = std::move(bytes);
    return *this;
  }
  static int Number(const char* name) { return expr_test::ColumnNumber(Columns, name); }
};

// Column callback for the evaluation. userData carries the address of a TRecord, so that record
// must outlive the evaluation. A NULL column also counts as a successful read: the result is true
// either way, and the buffer argument is ignored.
bool Load(intptr_t userData, uint8_t*, TExpToken& node) {
  TRecord& record = *reinterpret_cast<TRecord*>(userData);
  ++record.Reads;
  expr_test::LoadStoredBytes(record.Values, node);
  return true;
}

// Parses the text and verifies the tree in place, so what comes back carries types, sizes and any
// rewritten nodes. An error raised by either step passes through to the caller. With transform
// off, a root such as 'Closed' stays the constant it was written as.
TExpTokenTree Verified(const std::string& text, TParseOptions options = FilterOptions(), bool transform = true,
                       bool resolve = true, TQueryStatementBase* statement = nullptr) {
  TExpTokenTree tree = Parse(text, options, statement);
  VerifyExpressionToken(QORVEX_INVALIDFILTER, "", "Orders", "filter expression", *tree, nullptr, 0, LookUp, transform,
                        resolve);
  return tree;
}

// Parsing runs inside the guarded call as well, so the message may come from the parser or from
// the verification. The tree itself is thrown away.
std::string VerifyMessage(const std::string& text, TParseOptions options = FilterOptions()) {
  return Raised([&] { Verified(text, options); }).Message;
}

// The value as text: NULL, TRUE/FALSE, numbers, 'texts', dates as yyyy-mm-dd and times in ms.
std::string Shown(const TExpToken& value) {
  using kestrova::StoredValue;
  // NULL is tested before the type, so the stored bytes of a NULL value are not read.
  if (value.IsNull) return "NULL";
  switch (value.DataType) {
    case dtBoolean:
      // Any nonzero pattern counts as true, so a column holding 0xFFFF shows the same as one
      // holding 1.
      return StoredValue<uint16_t>(value) != 0 ? "TRUE" : "FALSE";
    case dtSmallInt:
      return std::to_string(StoredValue<int16_t>(value));
    case dtWord:
      return std::to_string(StoredValue<uint16_t>(value));
    case dtInteger:
    case dtTime:
      return std::to_string(StoredValue<int32_t>(value));
    case dtDate:
      // The "day " prefix tells a date from a plain number. Born + 1 shows as "day 733111", while
      // the difference of two dates shows as a bare "29".
      return "day " + std::to_string(StoredValue<int32_t>(value));
    case dtLargeInt:
      return std::to_string(StoredValue<int64_t>(value));
    case dtFloat:
    case dtTimeStamp:
      return FloatToStr(StoredValue<double>(value));
    case dtBCD:
      // The part after the slash is the scale, not a divisor: "2.5025/4" is 2.5025 with four
      // decimal places, and "3/2" is the value 3 at scale 2.
      return CurrToStr(TBCDToCurr(StoredValue<TBcd>(value))) + "/" + std::to_string(value.Scale);
    case dtString:
    case dtBlob:
      return "'" + std::string(kestrova::StoredText(value)) + "'";
    default:
      return "?";
  }
}

// Runs the whole path of parse, verify and evaluate for one record. The evaluation returns a
// separate token that the caller owns, so it is wrapped at once and goes away independently of the
// tree.
std::string Evaluated(const std::string& text, TRecord& record, TParseOptions options = FilterOptions()) {
  TExpTokenTree tree = Verified(text, options);
  TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0));
  return Shown(*value);
}

// The record most evaluation tests read. Closed, Cash and Pic are left out and so are NULL; many
// cases rely on Closed being NULL. Small and Word hold the largest values of their types, so
// adding 1 shows whether the result was widened.
TRecord SampleRecord() {
  TRecord r;
  r.SetText("Name", "Smith").Set<int32_t>("Qty", 7).Set<int32_t>("Qty2", 2).Set<int16_t>("Small", 32767);
  // Currency counts in ten-thousandths, so 25000 is 2.5, stored here as a DECIMAL of scale 2.
  r.Set<int64_t>("Big", 5).Set("Price", CurrToTBCD(Currency::FromScaled(25000), 2)).Set("Rate", 2.5);
  // Born is a day number, 733110 being 2008-03-09. At is in milliseconds since midnight: 23:59 is
  // 1439 minutes, or 86340000.
  r.Set<uint16_t>("Active", 1).Set<int32_t>("Born", 733110).Set<int32_t>("At", (23 * 60 + 59) * 60000);
  r.Set("Stamp", TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(2006, 1, 1) + EncodeTime(23, 0, 0, 0))));
  // Code is Code2 followed by two zero bytes; the comparison tests expect the two to be equal in
  // either order.
  r.SetText("Notes", "long text").Set<int32_t>("Id", 12).SetBytes("Code", {'a', 'b', 0, 0});
  r.SetBytes("Code2", {'a', 'b'}).Set<uint16_t>("Flag", 0xFFFF).Set<uint16_t>("Word", 65535);
  return r;
}

}  // namespace

TEST(ExpressionVerification, TypesSizesAndTransforms) {
  const struct {
    const char* Text;
    const char* Tree;
    TDataType Type;
    int32_t Size;
  } cases[] = {
      {"Active AND Qty > 1", "AND(EQ(Active, TRUE), GT(Qty, 1))", dtBoolean, 2},
      {"NOT Active", "NOT(EQ(Active, TRUE))", dtBoolean, 2},
      {"Active", "EQ(Active, TRUE)", dtBoolean, 2},
      {"IF(Active, 1, 2) = 1", "EQ(IF(Active, 1, 2), 1)", dtBoolean, 2},
      {"'Qty' = 3", "EQ(Qty, 3)", dtBoolean, 2},
      {"'Name' = Closed", "EQ('Name', Closed)", dtBoolean, 2},
      {"Name = '*'", "EQ(Name, '*')", dtBoolean, 2},
      {"Name = 'Nobody'", "EQ(Name, 'Nobody')", dtBoolean, 2},
      {"Name || 'x'", "ADD(Name, 'x')", dtString, 22},
      {"Notes || Name", "ADD(Notes, Name)", dtBlob, 28},
      {"SUM(Small)", "SUM(Small)", dtInteger, 4},
      {"SUM(Qty)", "SUM(Qty)", dtLargeInt, 8},
      {"AVG(Qty)", "AVG(Qty)", dtFloat, 8},
      {"MAX(Id)", "MAX(Id)", dtInteger, 4},
      {"COALESCE(Closed, Name, 'x')", "COALESCE(Closed, Name, 'x')", dtString, 21},
      // A memo among the results makes a memo, which no text's size cuts.
      {"IF(Active, Name, Notes)", "IF(Active, Name, Notes)", dtBlob, 8},
      {"COALESCE(Name, 'x', Notes)", "COALESCE(Name, 'x', Notes)", dtBlob, 8},
      {"IFNULL(Qty, Notes, 'x')", "IFNULL(Qty, Notes, 'x')", dtBlob, 8},
      // Numbers take the type that holds every result (the tree is not checked: "?").
      {"IF(Active, Small, Qty)", "?", dtInteger, 4},
      {"IF(Active, Small, Word)", "?", dtInteger, 4},
      {"COALESCE(Small, Rate)", "?", dtFloat, 8},
      {"COALESCE(Small, Price)", "?", dtBCD, 34},
      {"IFNULL(Rate, Qty, Big)", "?", dtLargeInt, 8},
      {"COALESCE(Big, Price)", "?", dtFloat, 8},
      {"COALESCE(Price, Rate)", "?", dtFloat, 8},
      {"COALESCE(Qty, Cash, Price)", "?", dtFloat, 8},
      {"COALESCE(Big, Big)", "?", dtLargeInt, 8},
      {"COALESCE(Qty, NULL)", "?", dtInteger, 4},
      {"IF(Active, Born, Stamp)", "?", dtTimeStamp, 8},
      {"COALESCE(Code2, Code)", "?", dtBytes, 4},
      {"CAST(Qty AS VARCHAR(5))", "CAST(Qty, 5)", dtString, 6},
      {"CAST(Qty AS CHAR(10))", "CAST(Qty, 10)", dtString, 11},
      {"CAST(Qty AS DECIMAL(10, 4))", "CAST(Qty, 10, 4)", dtBCD, 34},
      {"CAST(Qty AS BYTES(3))", "CAST(Qty, 3)", dtBytes, 3},
      {"ROUND(Rate TO 32)", "ROUND(Rate, 32)", dtFloat, 8},
      {"UPPER(Notes)", "UPPER(Notes)", dtBlob, 8},
      {"EXTRACT(YEAR FROM '2008-03-09')", "YEAR(?)", dtInteger, 4},
      {"Price + CAST(1 AS DECIMAL(10, 4))", "ADD(Price, CAST(1, 10, 4))", dtBCD, 34},
  };
  // A tree is compared only if its expected text has no question mark, so YEAR(?) skips the check
  // just as a lone "?" does. Type and size are checked for every case. The size of a text includes
  // its closing zero: VARCHAR(5) gives 6, and Name of 21 joined with one letter gives 22.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TExpTokenTree tree = Verified(c.Text, AllOptions());
    if (std::string(c.Tree).find('?') == std::string::npos) {
      EXPECT_EQ(Prefix(tree.get()), c.Tree);
    }
    EXPECT_EQ(tree->DataType, c.Type);
    EXPECT_EQ(tree->DataSize, c.Size);
  }
  // Id is an auto-increment column, but its maximum is a plain integer, so the subtype must not be
  // carried over.
  TExpTokenTree max = Verified("MAX(Id)", AllOptions());
  EXPECT_EQ(max->SubType, sbNone);
  TExpTokenTree memo = Verified("IF(Active, Name, Notes)", AllOptions());
  EXPECT_EQ(memo->SubType, sbMemo);
  // A DECIMAL keeps its scale among whole numbers; money stays money unless a plain FLOAT joins it.
  EXPECT_EQ(Verified("COALESCE(Small, Price)")->Scale, 2);
  EXPECT_EQ(Verified("COALESCE(Qty, Cash, Price)")->SubType, sbMoney);
  EXPECT_EQ(Verified("COALESCE(Cash, Rate)")->SubType, sbNone);
  // The operands have scales 2 and 4, and the sum takes the larger so that no decimals are lost.
  TExpTokenTree sum = Verified("Price + CAST(1 AS DECIMAL(10, 4))");
  EXPECT_EQ(sum->Scale, 4);
  TExpTokenTree quoted = Verified("'Qty' = 3");
  // The quoted 'Qty' was parsed as a text and became a column because it is compared with a
  // number. The rewritten node must still point back to its parent.
  EXPECT_TRUE(quoted->Left->QuotedColumn);
  EXPECT_EQ(quoted->Left->Parent, quoted.get());
}

TEST(ExpressionVerification, LoneTextsNeverBecomeColumns) {
  // An update value and the branches of IF stay the texts written, though columns Closed and Name
  // exist.
  TExpTokenTree value = Verified("'Closed'", TParseOptions{}, false, true);
  // The text matches a column name, yet stays a constant because nothing is compared with it and
  // transform is off.
  EXPECT_EQ(value->NodeClass, enCONST);
  EXPECT_EQ(value->DataType, dtString);
  TExpTokenTree branch = Verified("IF(Active, 'Name', 'b')", AllOptions(), false, true);
  EXPECT_EQ(Prefix(branch.get()), "IF(Active, 'Name', 'b')");
  TRecord record = SampleRecord();
  // Here transform is on. Active is true, so the branch 'Name' is chosen. Had just one of the two
  // texts turned into the column, 'Name' would be compared with 'Smith' and the result would be
  // FALSE.
  EXPECT_EQ(Evaluated("IF(Active, 'Name', 'b') = 'Name'", record), "TRUE");
}

TEST(ExpressionVerification, DateLiteralsAreConvertedOnce) {
  // The conversion happens during verification: the constant in the tree already holds a day
  // number, so evaluating the tree for many records need not parse the text again.
  TExpTokenTree tree = Verified("Born = '2005-01-31'");
  EXPECT_EQ(tree->Right->DataType, dtDate);
  EXPECT_EQ(kestrova::StoredValue<int32_t>(*tree->Right), DateTimeToTimeStamp(EncodeDate(2005, 1, 31)).Date);
  TExpTokenTree list = Verified("Stamp IN ('2006-01-01 23:00', '2006-01-02')");
  // Index 1 is the first item of the list, as index 0 holds the value being tested. The items take
  // the type of the column they are compared with.
  EXPECT_EQ(list->Arguments[1]->DataType, dtTimeStamp);
  // A text that cannot be read as a date is refused during verification, before any record is
  // seen.
  EXPECT_EQ(VerifyMessage("Born = 'soon'"),
            "Date, time, or timestamp expression expected, instead found 'soon' in filter expression");
}

TEST(ExpressionVerification, Messages) {
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"Qty = 'a'", "Type mismatch between column 'Qty' and constant 'a' in filter expression"},
      {"Nope = 1", "Invalid column name 'Nope' or table correlation name '' specified in filter expression"},
      {"t.Nope = 1", "Invalid column name 'Nope' or table correlation name 't' specified in filter expression"},
      {"NOT Qty", "Type mismatch between 'NOT' operator and 'Qty' in filter expression"},
      {"NULL = Qty", "Type mismatch between constant 'NULL' and column 'Qty' in filter expression"},
      {"Pic = 'x'", "Type mismatch between column 'Pic' and constant 'x' in filter expression"},
      {"COALESCE(NULL, NULL) = 1", "At least one of the COALESCE expression arguments in filter expression must be a "
                                   "non-NULL value"},
      {"COALESCE(NULL, Name) = 'a'", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"SUM(Name) > 1", "SUM aggregate function must contain a numeric expression in filter expression"},
      {"min(Active) = 1",
       "MIN aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"ROUND(Rate TO 33) = 1",
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in filter expression"},
      {"ROUND(Qty) = 1", "Expression argument of ROUND function must be a floating-point or BCD type in filter "
                         "expression"},
      {"ROUND(Rate TO Qty) = 1",
       "Decimal places argument of ROUND function must be an integer constant in filter expression"},
      {"CAST(Qty AS CHAR(0)) = ''",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(Qty AS CHAR(251)) = ''",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(Qty AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data "
       "type filter expression"},
      {"CAST(Name AS BLOB(1, 4)) = 'a'",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter expression"},
      {"CAST(Born AS INTEGER) = 1", "Type mismatch between column 'Born' and AS argument in filter expression"},
      {"CAST(Rate AS BOOLEAN)", "Type mismatch between column 'Rate' and AS argument in filter expression"},
      {"UPPER(Qty) = 'A'", "Type mismatch between UPPER function and function argument in filter expression"},
      {"SUBSTRING(Name FROM 'a') = 'b'", "FROM argument of SUBSTRING function must be an integer value in filter "
                                         "expression"},
      {"TRIM(BOTH 'ab' FROM Name) = 'x'",
       "Trim character argument of TRIM function must be a single character constant in filter expression"},
      {"EXTRACT(YEAR FROM Qty) = 1", "FROM argument of EXTRACT function must be a date, time, or timestamp in filter "
                                     "expression"},
      {"IF(Qty, 1, 2) = 1", "First expression argument of IF function must be a boolean type in filter expression"},
      {"Name LIKE 3", "Type mismatch between LIKE operator and expression '3' in filter expression"},
      {"Qty NOT IN (1, 'x')", "Type mismatch between NOT IN operator and expression 'x' in filter expression"},
      {"TEXTSEARCH('a' IN Qty)",
       "Type mismatch between TEXTSEARCH function and column function argument in filter expression"},
      {"POS(1 IN Name) = 1", "Type mismatch between POS function and search string argument in filter expression"},
      {"REPLACE('a' WITH 1 IN Name) = 'x'",
       "Type mismatch between REPLACE function and replacement string argument in filter expression"},
  };
  // Messages are compared in full, so wording and spacing count. AllOptions lets aggregates and
  // the other functions past the parser, so their arguments reach the verification. Several cases
  // sit just past a limit: 33 decimal places where 32 is accepted, a length of 251 where 250 is
  // the maximum, and a scale of 5 where 4 is.
  for (const auto& c : cases) EXPECT_EQ(VerifyMessage(c.Text, AllOptions()), c.Message) << c.Text;
}

TEST(ExpressionVerification, DataTypesOfColumnDefinitions) {
  auto parser = expr_test::MakeParser();
  parser->SetExpression("CHAR BYTES(4) DECIMAL(10, 2) BLOB(512, 5) MEMO");
  // Loads the first token. Each pass of the loop must leave the parser on the start of the next
  // type, because all five are read from one text.
  parser->NextToken();
  std::vector<std::pair<int32_t, int32_t>> shapes;
  for (int i = 0; i < 5; ++i) {
    TExpTokenTree node = kestrova::NewExpToken();
    if (i == 0) {
      node->DataType = dtString;  // CHAR without a length: no argument, so no parse either
      parser->NextToken();
    } else {
      parser->ParseDataTypeExpression(*node, TParseOptions{}, false);
    }
    VerifyDataTypeToken(QORVEX_SQLPARSE, "", "", *node, "table column");
    // For the BLOB at index 3 the second number is the subtype; for the others it is the scale.
    shapes.push_back({node->DataSize, i == 3 ? int32_t{node->SubType} : int32_t{node->Scale}});
  }
  // CHAR without a length gets 10. DECIMAL(10, 2) has the fixed size 34 whatever its precision,
  // and BLOB types have size 0 here, so the 512 does not show up as a size.
  const std::vector<std::pair<int32_t, int32_t>> expected{{10, 0}, {4, 0}, {34, 2}, {0, sbGraphic}, {0, 0}};
  EXPECT_EQ(shapes, expected);

  // A CAST to CHAR built without a length takes the size of its value.
  TExpTokenTree cast = kestrova::NewExpToken();
  cast->NodeClass = enFUNC;
  cast->Operator = eoCAST;
  cast->DataType = dtString;
  // release gives the node to the cast. Otherwise the temporary tree would dispose of it at the
  // end of this statement and leave a dangling argument.
  cast->Arguments.push_back(Verified("Name").release());
  VerifyDataTypeToken(QORVEX_SQLPARSE, "", "", *cast, "select column");
  EXPECT_EQ(cast->DataSize, 21);
}

TEST(ExpressionVerification, SubSelectOfTwoColumnsIsRefusedBeforeItsColumnIsLookedUp) {
  struct TTwoColumns : expr_test::TFakeStatement {};
  TTwoColumns statement;
  TExpTokenTree tree = Parse("Qty IN (SELECT a, b FROM t)", AllOptions(), &statement);
  struct TQuery : expr_test::TFakeQuery {
    using TFakeQuery::TFakeQuery;
  };
  auto& query = statement.Query(0);
  (void)query;
  // The fake reports one column; a query of two is checked through a query that reports two.
  class TWide : public expr_test::TFakeQuery {
   public:
    using TFakeQuery::TFakeQuery;
    // Two columns are enough to make the sub-select invalid on the right of IN.
    uint16_t GetResultFieldCount() const override { return 2; }
    bool VerifySubSelectFieldData(TExpToken&) override {
      ++Lookups;
      return true;
    }
    int Lookups = 0;
  };
  TWide wide(statement);
  // Replaces the query attached by the parser, so the verification sees two columns.
  tree->Arguments[1]->SubQuery = &wide;
  EXPECT_EQ(Raised([&] {
              VerifyExpressionToken(QORVEX_SQLPARSE, "", "", "WHERE clause", *tree, nullptr, 0, LookUp, true, true);
            }).Message,
            "More than 1 column for sub-select  specified in WHERE clause");
  // The column count has to be checked first: with two columns there is no single column whose
  // type could be compared with Qty.
  EXPECT_EQ(wide.Lookups, 0);
}

// Whole-number results wrap instead of failing: 7 * 306783379 is 2147483653, which less 2^32 is
// -2147483643. Division gives a float, and dividing by zero gives NULL. A DECIMAL times a whole
// number stays DECIMAL and turns NULL when too large, while times 0.5 it becomes a float. Times of
// day wrap at midnight: 86340000 + 120000 passes 86400000 and leaves 60000. A timestamp less a
// date counts whole days, 732312 - 733110 = -798, ignoring the 23:00.
TEST(ExpressionEvaluation, ValuesOfOneRecord) {
  TRecord record = SampleRecord();
  const struct {
    const char* Text;
    const char* Value;
  } cases[] = {
      {"SUBSTRING('abcdef' FROM 3)", "'cdef'"},
      {"SUBSTRING('abc' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM 4)", "NULL"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
      {"POS('a' IN Closed)", "0"},
      {"POS('i' IN Name)", "3"},
      {"OCCURS('t' IN 'tatt')", "3"},
      {"REPLACE('m' WITH 'MM' IN Name)", "'SMMith'"},
      {"LENGTH(Name)", "5"},
      {"LENGTH(Closed)", "NULL"},
      {"UPPER(Name) || LOWER('AB')", "'SMITHab'"},
      {"EXTRACT(HOUR FROM Born)", "0"},
      {"EXTRACT(DAYOFWEEK FROM At)", "6"},
      {"EXTRACT(YEAR FROM Stamp)", "2006"},
      {"EXTRACT(MINUTE FROM At)", "59"},
      {"CAST('abc' AS INTEGER)", "NULL"},
      {"CAST(12345 AS CHAR(2))", "'12'"},
      {"CAST('70000' AS SMALLINT)", "NULL"},
      {"CAST(Notes AS BYTES(4))", "?"},
      {"IF(Closed IS NULL, 1, 2)", "1"},
      {"IFNULL(Closed, 'none', Closed)", "'none'"},
      {"COALESCE(Closed, Name)", "'Smith'"},
      {"ABS(-Qty)", "7"},
      {"ABS(-2147483647 - 1)", "-2147483648"},
      {"ROUND(2.345 TO 2)", "2.35"},
      {"ROUND(Price TO 0)", "3/2"},
      {"Small + 1", "32768"},
      {"Qty * 306783379", "-2147483643"},
      {"2147483647 + 1", "-2147483648"},
      {"Big + 9223372036854775807", "-9223372036854775804"},
      {"7 / 2", "3.5"},
      {"7 / 0", "NULL"},
      {"7.5 / 0.0", "NULL"},
      {"Born + 1", "day 733111"},
      {"Born - CAST('2008-02-09' AS DATE)", "29"},
      {"At + 120000", "60000"},
      {"At - 86400000", "86340000"},
      {"EXTRACT(DAY FROM Stamp + 1)", "2"},
      {"Stamp - Born", "-798"},
      {"Price + CAST(0.0025 AS DECIMAL(10, 4))", "2.5025/4"},
      {"Price * Price", "6.25/2"},
      {"Price / 4", "0.63/2"},
      {"CAST(900000000000000 AS DECIMAL(18, 0)) * 100", "NULL"},
      {"CAST(900000000000000 AS DECIMAL(18, 0)) * 0.5", "450000000000000"},
      {"-Rate", "-2.5"},
      {"Word + 1", "65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Shown has no text form for BYTES, so this case checks the size instead: the nine letters of
    // Notes are cut to four bytes.
    if (std::string(c.Value) == "?") {
      TExpTokenTree tree = Verified(c.Text, AllOptions());
      TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0));
      EXPECT_EQ(value->DataSize, 4) << "a BLOB is cut to the bytes destination's size";
      continue;
    }
    EXPECT_EQ(Evaluated(c.Text, record, AllOptions()), c.Value);
  }
}

// Comparisons give TRUE or FALSE, not NULL. A NULL column equals NULL and sorts below any text, so
// Closed < 'a' holds, yet ordering against a literal NULL is FALSE. LIKE on a NULL value fails
// even for '%', and NOT LIKE simply reverses that. Booleans compare by truth and not by bits: Flag
// holds 0xFFFF and still equals TRUE.
TEST(ExpressionEvaluation, ComparisonsAndNulls) {
  TRecord record = SampleRecord();
  const struct {
    const char* Text;
    const char* Value;
  } cases[] = {
      {"Closed = NULL", "TRUE"},
      {"Name = NULL", "FALSE"},
      {"Name <> NULL", "TRUE"},
      {"Closed IS NULL", "TRUE"},
      {"Closed > 'a'", "FALSE"},
      {"Closed < 'a'", "TRUE"},
      {"Name > NULL", "FALSE"},
      {"Qty > NULL", "FALSE"},
      {"'abc' < 'abd'", "TRUE"},
      {"'ABC' = 'abc'", "FALSE"},
      {"Flag = TRUE", "TRUE"},
      {"Code = Code2", "TRUE"},
      {"Code2 = Code", "TRUE"},
      {"Born = Stamp", "FALSE"},
      {"Born > Stamp", "TRUE"},
      {"Price = 2.5", "TRUE"},
      {"Price > Qty2", "TRUE"},
      {"Rate = Price", "TRUE"},
      {"Qty IN (1, 7)", "TRUE"},
      {"Qty IN (1, NULL)", "FALSE"},
      {"Qty NOT IN (1, NULL)", "TRUE"},
      {"Qty BETWEEN 7 AND 8", "TRUE"},
      {"Qty NOT BETWEEN 1 AND 6", "TRUE"},
      {"Name LIKE 'Sm%'", "TRUE"},
      {"Closed LIKE '%'", "FALSE"},
      {"Closed NOT LIKE 'a%'", "TRUE"},
      {"NOT (Qty = 7)", "FALSE"},
      {"Active AND NOT Active OR Qty = 7", "TRUE"},
  };
  for (const auto& c : cases) EXPECT_EQ(Evaluated(c.Text, record), c.Value) << c.Text;
}

TEST(ExpressionEvaluation, NullColumnsOfEveryKind) {
  // Arithmetic on NULL gives NULL, but joining texts treats it as empty, and a NULL condition
  // makes IF take its last branch.
  TRecord empty;  // every column NULL
  EXPECT_EQ(Evaluated("Qty = Qty2", empty), "TRUE") << "two NULL integers are equal";
  EXPECT_EQ(Evaluated("Qty >= Qty2 AND Qty <= Qty2", empty), "TRUE");
  EXPECT_EQ(Evaluated("Qty > Qty2", empty), "FALSE");
  EXPECT_EQ(Evaluated("Qty + 1", empty), "NULL");
  EXPECT_EQ(Evaluated("Name || 'x'", empty), "'x'");
  EXPECT_EQ(Evaluated("-Qty", empty), "NULL");
  EXPECT_EQ(Evaluated("IF(Active, 1, 2)", empty, AllOptions()), "2");
  EXPECT_EQ(Evaluated("COALESCE(Qty, Qty2, Small)", empty), "NULL");
  EXPECT_EQ(Evaluated("Qty IN (1, NULL)", empty), "TRUE") << "a NULL value is in a list that holds NULL";
  EXPECT_EQ(Evaluated("EXTRACT(YEAR FROM Born)", empty), "NULL");
}

// The number of column reads reveals the order. Name = 'x' is false and settles the AND after one
// read; starting on the left, Qty = 7 would be true and Name would have to be read too. For OR, a
// true right side settles it in the same way. When the right side decides nothing, both columns
// are read.
TEST(ExpressionEvaluation, AndAndOrReadTheRightOperandFirst) {
  TRecord record = SampleRecord();
  record.Reads = 0;
  EXPECT_EQ(Evaluated("Qty = 7 AND Name = 'x'", record), "FALSE");
  EXPECT_EQ(record.Reads, 1) << "a false right operand decides AND";
  record.Reads = 0;
  EXPECT_EQ(Evaluated("Qty = 1 OR Name = 'Smith'", record), "TRUE");
  EXPECT_EQ(record.Reads, 1);
  record.Reads = 0;
  EXPECT_EQ(Evaluated("Qty = 7 AND Name = 'Smith'", record), "TRUE");
  EXPECT_EQ(record.Reads, 2);
}

TEST(ExpressionEvaluation, ColumnsNeedACallback) {
  // Verification succeeds because it uses LookUp; the missing callback matters only once a
  // column's value is needed.
  TExpTokenTree tree = Verified("Qty = 1");
  const auto raised = Raised([&] { TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, 0, nullptr, 0, 0)); });
  EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
  EXPECT_EQ(raised.Message, "Internal error: Column 'Qty' specified illegally");
}

namespace {

// A table cursor as the evaluation sees it.
class TFakeCursor : public TExpressionCursor {
 public:
  bool TextSearch(uint16_t field, std::string_view words, std::string_view text) override {
    // Logs field number, words and text, so the test can check that the function passed the
    // column's number and its loaded value.
    Calls.push_back(std::to_string(field) + " " + std::string(words) + " " + std::string(text));
    return text.find(words) != std::string_view::npos;
  }
  // Fixed answers, 4 here and 41 below, which can be told from the 0 given when there is no source
  // table.
  int32_t TextOccurs(uint16_t, std::string_view, std::string_view) override { return 4; }
  int32_t GetLastRecordID() override { return 41; }
  std::vector<std::string> Calls;
};

// At namespace scope because LoadFromCursor is a plain function, and its user data already carries
// the record.
TFakeCursor Cursor;

// The cursor's callback names the cursor as the source of the columns it loads.
bool LoadFromCursor(intptr_t userData, uint8_t* buffer, TExpToken& node) {
  Load(userData, buffer, node);
  // Set after the value is loaded, and only if the node has no source yet. The table functions
  // find the cursor through the column node they are given.
  if (node.SourceTable == nullptr) node.SourceTable = &Cursor;
  return true;
}

}  // namespace

TEST(ExpressionEvaluation, TableFunctionsAskTheCursor) {
  TRecord record = SampleRecord();
  // Only whether source is null matters; the node it points to is not read. A non-null source
  // attaches Cursor to the root, which LASTAUTOINC and IDENT_CURRENT need as they have no column
  // argument to bring one. Transform is off so that the root stays the function call itself.
  auto evaluate = [&](const char* text, TExpToken* source = nullptr) {
    TExpTokenTree tree = Verified(text, AllOptions(), false);
    if (source != nullptr) tree->SourceTable = &Cursor;
    TExpTokenTree value(
        EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), LoadFromCursor, 0, 0));
    // A boolean is stored in two bytes and the other results here in four, so each is read at its
    // own width. Being unsigned, a true of all bits set comes back as 65535 and not -1.
    return value->DataType == dtBoolean ? kestrova::StoredValue<uint16_t>(*value) : kestrova::StoredValue<int32_t>(*value);
  };
  EXPECT_EQ(evaluate("TEXTSEARCH('mit' IN Name)"), 0xFFFF) << "true with all bits set";
  EXPECT_EQ(Cursor.Calls, (std::vector<std::string>{"1 mit Smith"}));
  EXPECT_EQ(evaluate("TEXTOCCURS('mit' IN Name)"), 4);
  EXPECT_EQ(evaluate("LASTAUTOINC('Orders')"), 0) << "no source table: 0";
  TExpToken marker;
  EXPECT_EQ(evaluate("IDENT_CURRENT('Orders')", &marker), 41);
  TExpTokenTree equal = Verified("TEXTSEARCH('mit' IN Name) = TRUE", AllOptions(), false);
  TExpTokenTree value(
      EvaluateExpressionToken(*equal, nullptr, reinterpret_cast<intptr_t>(&record), LoadFromCursor, 0, 0));
  EXPECT_EQ(Shown(*value), "TRUE") << "a boolean of all bits set equals TRUE";
}

TEST(ExpressionEvaluation, SubSelectsFilterTheirResultByTheValue) {
  class TCounting : public expr_test::TFakeQuery {
   public:
    using TFakeQuery::TFakeQuery;
    // Records the filter's left operand and operator. The operand must already be the value of the
    // current record, 7, and not the column Qty.
    void BuildSubSelectFilter(TExpToken& node) override {
      Filters.push_back(Prefix(node.Left) + " " + std::to_string(node.Operator));
    }
    // Answers one row after an odd number of filters and none after an even number. The filter
    // must be built before the rows are counted: asked first, the count would be 0 and the first
    // evaluation would give FALSE.
    int32_t GetResultRecordCount() override { return Filters.size() % 2 == 1 ? 1 : 0; }
    std::vector<std::string> Filters;
  };
  expr_test::TFakeStatement statement;
  TExpTokenTree tree = Parse("Qty IN (SELECT a FROM t)", AllOptions(), &statement);
  TCounting query(statement);
  tree->Arguments[1]->SubQuery = &query;
  VerifyExpressionToken(QORVEX_SQLPARSE, "", "", "WHERE clause", *tree, nullptr, 0, LookUp, true, true);
  TRecord record = SampleRecord();
  // Evaluates one tree twice, which shows that an evaluation leaves the tree reusable and applies
  // the filter afresh each time instead of keeping the first answer.
  for (const char* expected : {"TRUE", "FALSE"}) {
    TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0));
    EXPECT_EQ(Shown(*value), expected);
    EXPECT_EQ(value->NodeClass, enCONST);
    // The result is a bare constant without operands, so it does not keep hold of nodes of the
    // tree.
    EXPECT_EQ(value->Left, nullptr);
  }
  EXPECT_EQ(query.Filters, (std::vector<std::string>{"7 3", "7 3"}));
}

TEST(ExpressionEvaluation, AWarmPoolTakesNoNewNodes) {
  InitializeSupportFunctions();
  {
    // The block ends the lives of the tree and the values before ExitSupportFunctions runs, so
    // their nodes are back in the pool by then.
    TRecord record = SampleRecord();
    TExpTokenTree tree = Verified("Qty > 1 AND UPPER(Name) LIKE 'S%' OR Price * 2 > 3");
    TExpTokenTree first(EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0));
    // The first evaluation fills the pool with as many nodes as one run needs. They must be
    // returned before the idle count is taken, or the count would be too low to compare with.
    first.reset();
    const std::size_t idle = kestrova::IdleExpTokenCount();
    for (int i = 0; i < 100; ++i) {
      TExpTokenTree value(EvaluateExpressionToken(*tree, nullptr, reinterpret_cast<intptr_t>(&record), Load, 0, 0));
      EXPECT_EQ(Shown(*value), "TRUE");
    }
    // A node kept back by an evaluation would lower the count, and one newly created and then
    // returned would raise it.
    EXPECT_EQ(kestrova::IdleExpTokenCount(), idle) << "every node came from and went back to the pool";
  }
  ExitSupportFunctions();
}

TEST(BinaryOperators, IntegerArithmeticWrapsWithoutUndefinedBehaviour) {
  TExpToken left, right, result;
  left.DataType = right.DataType = dtLargeInt;
  kestrova::SetStoredValue<int64_t>(left, INT64_MAX);
  kestrova::SetStoredValue<int64_t>(right, INT64_MAX);
  result.DataType = dtLargeInt;
  // The product is 2^126 - 2^64 + 1, whose low 64 bits are 1.
  EvaluateBinary(eoMUL, left, right, result, 0, 0);
  EXPECT_EQ(kestrova::StoredValue<int64_t>(result), 1);
  EvaluateBinary(eoSUB, left, right, result, 0, 0);
  EXPECT_EQ(kestrova::StoredValue<int64_t>(result), 0);
  // The subtraction above left zero in result, and that is what the last check relies on:
  // comparing bytes with eoGT writes nothing, so the boolean still reads 0.
  left.DataType = right.DataType = dtBytes;
  result.DataType = dtBoolean;
  EvaluateBinary(eoGT, left, right, result, 0, 0);
  EXPECT_EQ(kestrova::StoredValue<uint16_t>(result), 0) << "bytes have no order: the result stays as it was";
}
