/*
 * Checks TExprParser by a round trip: Parse runs a filter text through the parser, and TDecoder
 * turns the resulting bytes back into a prefix-notation string that is compared with the expected
 * tree. While it decodes, TDecoder also checks header, offsets, sizes and node count, so a layout
 * mistake fails a test even when the tree reads right. Refused texts go through ParseError, which
 * yields the exception's message with its position for an exact comparison. Field types come from
 * one fixed table through LookupTestField, except in the last test, which supplies its own lookup.
 * A TDecoder serves for one Decode call, because its node count starts at zero and is not reset.
 */
#include "platform/data/expr_parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"
#include "platform/data/filter_data.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

// Keys must be upper case, because LookupTestField converts the name before searching. Some names
// are awkward on purpose: OR is also a keyword and FIRST NAME holds a blank, so both need brackets
// in a text, while DATE is also a function and is told apart by the parenthesis that follows.
const std::map<std::string, TFieldType> TestFields = {
    {"NAME", ftString},     {"QTY", ftInteger},   {"PRICE", ftFloat},    {"AMOUNT", ftCurrency},
    {"BORN", ftDate},       {"AT", ftTime},       {"STAMP", ftDateTime}, {"PAID", ftBoolean},
    {"NOTES", ftMemo},      {"FIRST NAME", ftString}, {"DATA", ftBytes}, {"DATE", ftDate},
    {"BIG", ftLargeint},    {"OR", ftInteger},    {"CODE", ftFixedChar}, {"WHEN", ftTimeStamp},
};

// Leaves type untouched when the name is unknown. The case folding stays inside the lookup, so a
// decoded tree shows the field as the text spelled it: "qty<>-5" gives "(<> qty int:-5)".
bool LookupTestField(const std::string& name, TFieldType& type) {
  const auto found = TestFields.find(AnsiUpperCase(name));
  if (found == TestFields.end()) return false;
  type = found->second;
  return true;
}

// Reads filter data back into a readable form, checking the layout on the way: every
// reference inside the buffer, names terminated, and the header's node count met.
class TDecoder {
 public:
  explicit TDecoder(const std::vector<uint8_t>& data) : FData(data) {}

  // The EXPECT checks record a failure and carry on, so the readers below have to cope with a bad
  // buffer themselves. The header is read as 16-bit words: version at 0, total size at 2, node
  // count at 4 and start of the node area at 6.
  std::string Decode() {
    EXPECT_GE(FData.size(), FilterNodeAreaStart);
    EXPECT_EQ(Word(0), FilterDataVersion);
    EXPECT_EQ(Word(2), FData.size());
    EXPECT_EQ(Word(6), FilterNodeAreaStart);
    // Must be set before Node or Literal runs: the first uses it as the end of the node area, the
    // second as the base of literal offsets.
    FLiteralStart = Word(FilterLiteralStartOffset);
    EXPECT_LE(FLiteralStart, FData.size());
    // The root of the tree sits at offset 0 of the node area.
    const std::string text = Node(0);
    // Compared only after the walk, when FNodes is complete. A node that the tree doesn't reach,
    // or one reached twice, makes the two numbers differ.
    EXPECT_EQ(FNodes, Word(4)) << "node count";
    return text;
  }

 private:
  // Outside the buffer this records a failure and returns 0, so decoding can go on and the test
  // reports the fault instead of crashing.
  uint16_t Word(std::size_t offset) {
    if (offset + 2 > FData.size()) {
      ADD_FAILURE() << "read beyond the buffer at " << offset;
      return 0;
    }
    return GetLittleEndian<uint16_t>(FData.data() + offset);
  }
  int32_t Long(std::size_t offset) {
    if (offset + 4 > FData.size()) {
      ADD_FAILURE() << "read beyond the buffer at " << offset;
      return 0;
    }
    return GetLittleEndian<int32_t>(FData.data() + offset);
  }
  // Turns an offset within the literal area into an index into the whole buffer. The index is
  // returned even when the check fails, so callers must keep their own bounds: Name stops at the
  // end of the data and Constant tests the range again.
  std::size_t Literal(uint16_t offset, std::size_t size) {
    const std::size_t at = FLiteralStart + offset;
    EXPECT_LE(at + size, FData.size()) << "literal beyond the buffer";
    return at;
  }
  // Names carry no length and end at a zero byte, hence the minimum size of 1 asked of Literal.
  std::string Name(uint16_t offset) {
    const std::size_t at = Literal(offset, 1);
    std::string name;
    for (std::size_t i = at; i < FData.size(); ++i) {
      if (FData[i] == 0) return name;
      name += static_cast<char>(FData[i]);
    }
    ADD_FAILURE() << "unterminated name";
    return name;
  }
  // A node starts with two 32-bit values, class and operator, and its 16-bit operands follow.
  // Operand 1 of the node at offset 0 is therefore read 10 bytes into the node area.
  uint16_t Operand(std::size_t node, int index) { return Word(FilterNodeAreaStart + node + 8 + 2 * index); }

  // Decodes the node at an offset relative to the node area and recurses into its operands. What
  // an operand means depends on the class: another node's offset, a literal offset, a size or a
  // flag.
  std::string Node(std::size_t node) {
    const std::size_t at = FilterNodeAreaStart + node;
    // Only the 8 fixed bytes are tested here, since the number of operands isn't known until the
    // class has been read.
    if (at + 8 > FLiteralStart) {
      ADD_FAILURE() << "node outside the node area at " << node;
      return "?";
    }
    ++FNodes;
    const int32_t nodeClass = Long(at);
    const int32_t op = Long(at + 4);
    EXPECT_LE(at + 8 + 2 * FilterOperandCount(nodeClass), FLiteralStart) << "operands outside the node area";
    switch (nodeClass) {
      case ncField:
        EXPECT_EQ(op, opField);
        return Name(Operand(node, 1));
      case ncConstant:
        EXPECT_EQ(op, opConstant);
        // The operands are type, size and literal offset, in that order.
        return Constant(Operand(node, 0), Operand(node, 1), Operand(node, 2));
      case ncUnary:
        return "(" + OperatorName(op) + " " + Node(Operand(node, 0)) + ")";
      case ncBinary:
        return "(" + OperatorName(op) + " " + Node(Operand(node, 0)) + " " + Node(Operand(node, 1)) + ")";
      case ncCompare:
        // Operand 0 is the case-insensitive flag, operand 1 the length of a partial comparison (0
        // for a whole one), and the two sides come after them. With flag 1 and length 2 an
        // equality prints as "=/i/2".
        return "(" + OperatorName(op) + (Operand(node, 0) == 1 ? "/i" : "") +
               (Operand(node, 1) != 0 ? "/" + std::to_string(Operand(node, 1)) : "") + " " +
               Node(Operand(node, 2)) + " " + Node(Operand(node, 3)) + ")";
      case ncFunction: {
        EXPECT_EQ(op, opFunction);
        const std::string name = Name(Operand(node, 0));
        // GETDATE takes no argument, so its operand 1 must not be followed as a node. For other
        // functions it leads to the single argument, or to a list when there are several, as in
        // "(SUBSTRING {Name, int:2})".
        if (name == "GETDATE") return "(GETDATE)";
        return "(" + name + " " + Node(Operand(node, 1)) + ")";
      }
      case ncListElement: {
        std::string list = "{";
        std::size_t element = node;
        // Follows the chain in a loop, so a list of thousands of values uses no extra stack per
        // element. Operand 0 is the value and operand 1 the next element.
        for (;;) {
          EXPECT_EQ(Long(FilterNodeAreaStart + element + 4), opListElement);
          list += Node(Operand(element, 0));
          const uint16_t next = Operand(element, 1);
          // Zero can mark the end because offset 0 belongs to the root, which is never a later
          // list element.
          if (next == 0) break;
          EXPECT_EQ(Long(FilterNodeAreaStart + next), ncListElement);
          // The call of Node that led here counted only the first element, and the values count
          // themselves, so each further element is added by hand.
          ++FNodes;
          list += ", ";
          element = next;
        }
        return list + "}";
      }
      default:
        ADD_FAILURE() << "node class " << nodeClass;
        return "?";
    }
  }

  static std::string OperatorName(int32_t op) {
    static const std::map<int32_t, std::string> names = {
        {opIsBlank, "isnull"}, {opNotBlank, "notnull"}, {opEqual, "="},   {opNotEqual, "<>"},
        {opGreater, ">"},      {opLess, "<"},           {opGreaterOrEqual, ">="}, {opLessOrEqual, "<="},
        {opNot, "not"},        {opAnd, "and"},          {opOr, "or"},     {opNegate, "neg"},
        {opAdd, "+"},          {opSubtract, "-"},       {opMultiply, "*"}, {opDivide, "/"},
        {opModulus, "mod"},    {opLike, "like"},        {opIn, "in"},     {opUpper, "upper"},
        {opLower, "lower"},
    };
    const auto found = names.find(op);
    // An unknown operator becomes text such as "op99", so it shows up as a readable mismatch in
    // the tree instead of an exception.
    return found == names.end() ? "op" + std::to_string(op) : found->second;
  }

  std::string Constant(uint16_t type, uint16_t size, uint16_t offset) {
    const std::size_t at = Literal(offset, size);
    // Literal only records the failure, so this return keeps the code below from reading past the
    // end.
    if (at + size > FData.size()) return "?";
    const uint8_t* value = FData.data() + at;
    char buffer[64];
    switch (type) {
      case ftInteger:
        EXPECT_EQ(size, 4);
        return "int:" + std::to_string(GetLittleEndian<int32_t>(value));
      case ftFloat:
        EXPECT_EQ(size, 8);
        // Seventeen digits identify a double exactly but would print 0.1 as 0.10000000000000001.
        // The expected trees therefore use values that binary holds exactly, such as 0.5 and -1.5.
        std::snprintf(buffer, sizeof buffer, "float:%.17g", std::bit_cast<double>(GetLittleEndian<uint64_t>(value)));
        return buffer;
      case ftBoolean:
        EXPECT_EQ(size, 2);
        return GetLittleEndian<int16_t>(value) != 0 ? "true" : "false";
      // The stored size includes the terminating zero, so an empty text has size 1 and 'Ab' has
      // size 3.
      case ftString: {
        EXPECT_GE(size, 1);
        EXPECT_EQ(value[size - 1], 0);
        return "'" + std::string(reinterpret_cast<const char*>(value), size - 1) + "'";
      }
      case ftDate: {
        EXPECT_EQ(size, 4);
        int year = 0, month = 0, day = 0;
        // The stored day number is DateDelta higher than the one DecodeDate takes. The datetime
        // case below corrects its day in the same way.
        DecodeDate(GetLittleEndian<int32_t>(value) - DateDelta, year, month, day);
        std::snprintf(buffer, sizeof buffer, "date:%04d-%02d-%02d", year, month, day);
        return buffer;
      }
      case ftTime:
        EXPECT_EQ(size, 4);
        // Milliseconds since midnight: 10:30:00 is 10.5 * 3600 * 1000 = 37800000.
        return "time:" + std::to_string(GetLittleEndian<int32_t>(value)) + "ms";
      case ftDateTime: {
        EXPECT_EQ(size, 8);
        // Date and time are one count of milliseconds held in a double. MSecsToTimeStamp splits it
        // into a day and the milliseconds within it, so noon on 2024-02-29 prints as
        // "datetime:2024-02-29+43200000ms".
        const double msecs = std::bit_cast<double>(GetLittleEndian<uint64_t>(value));
        const TTimeStamp stamp = MSecsToTimeStamp(msecs);
        int year = 0, month = 0, day = 0;
        DecodeDate(stamp.Date - DateDelta, year, month, day);
        std::snprintf(buffer, sizeof buffer, "datetime:%04d-%02d-%02d+%dms", year, month, day, stamp.Time);
        return buffer;
      }
      default:
        ADD_FAILURE() << "constant type " << type;
        return "?";
    }
  }

  // Not a copy, so the bytes must outlive the decoder. The tests construct it and call Decode in a
  // single expression, which would keep even a temporary alive long enough.
  const std::vector<uint8_t>& FData;
  std::size_t FLiteralStart = 0;
  uint16_t FNodes = 0;
};

// Lets parser exceptions through; callers either catch them or let the test fail.
std::string Parse(const std::string& text, TFilterOptions options = {}) {
  const TExprParser parser(text, LookupTestField, options);
  return TDecoder(parser.FilterData()).Decode();
}

// Catches only the parser's own error type, so any other exception still fails the test. The text
// returned when nothing is thrown equals none of the expected messages.
std::string ParseError(const std::string& text, TFilterOptions options = {}) {
  try {
    Parse(text, options);
  } catch (const EExprParserError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

TEST(ExprParser, TextsBecomeTheirTrees) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // Some rows pin down boundaries. 2147483648 no longer fits 32 bits and becomes a float, yet
  // -2147483648 stays an integer because the sign joins the number; in "- - 3" only the inner
  // minus does. A quoted text takes its type from the other side, but its form decides between
  // date and datetime. In "Name = 'Ab**'" just the last star is dropped, leaving 'Ab*' with length
  // 3, while ">" keeps the star as text. Inside a LIKE set "%" and "_" stay unchanged.
  const Case cases[] = {
      // Comparisons, constants and fields.
      {"Qty = 5", "(= Qty int:5)"},
      {"qty<>-5", "(<> qty int:-5)"},
      {"Qty > 2147483647", "(> Qty int:2147483647)"},
      {"Qty > 2147483648", "(> Qty float:2147483648)"},
      {"Qty >= -2147483648", "(>= Qty int:-2147483648)"},
      {"Price <= 0.5", "(<= Price float:0.5)"},
      {"Price < 1E3", "(< Price float:1000)"},
      {"Price < .25", "(< Price float:0.25)"},
      {"Qty = 007", "(= Qty int:7)"},
      {"Name = 'O''Brien'", "(= Name 'O'Brien')"},
      {"Name = ''", "(= Name '')"},
      {"[First Name] = 'Al'", "(= First Name 'Al')"},
      {"[Or] = 1", "(= Or int:1)"},
      {"Paid", "Paid"},
      {"Paid = TRUE", "(= Paid true)"},
      {"Paid = false", "(= Paid false)"},
      {"Paid = 'true'", "(= Paid true)"},
      {"TRUE", "true"},
      // Logic and its precedence: NOT over AND over OR.
      {"Qty = 1 OR Qty = 2 AND Paid", "(or (= Qty int:1) (and (= Qty int:2) Paid))"},
      {"(Qty = 1 OR Qty = 2) AND Paid", "(and (or (= Qty int:1) (= Qty int:2)) Paid)"},
      {"NOT Paid AND Qty = 1", "(and (not Paid) (= Qty int:1))"},
      {"NOT NOT Paid", "(not (not Paid))"},
      {"not Qty = 1", "(not (= Qty int:1))"},
      {"Qty = 1 and Qty = 2 and Qty = 3", "(and (and (= Qty int:1) (= Qty int:2)) (= Qty int:3))"},
      // Arithmetic, left to right, products first.
      {"Qty + 1 * 2 = 7", "(= (+ Qty (* int:1 int:2)) int:7)"},
      {"Qty - 1 - 2 = 7", "(= (- (- Qty int:1) int:2) int:7)"},
      {"(Qty + 1) * 2 = 8", "(= (* (+ Qty int:1) int:2) int:8)"},
      {"Qty / 2 > Qty mod 3", "(> (/ Qty int:2) (mod Qty int:3))"},
      {"-Qty = +3", "(= (neg Qty) int:3)"},
      {"- - 3 = Qty", "(= (neg int:-3) Qty)"},
      {"Name + 'x' = 'ax'", "(= (+ Name 'x') 'ax')"},
      // Null tests.
      {"Qty IS NULL", "(isnull Qty)"},
      {"Qty is not null", "(notnull Qty)"},
      {"Qty + 1 IS NULL OR Paid", "(or (isnull (+ Qty int:1)) Paid)"},
      // LIKE: "%" and "_" become "*" and "?", sets stay as written.
      {"Name LIKE 'Ab%'", "(like Name 'Ab*')"},
      {"Name like 'A_c*?'", "(like Name 'A?c*?')"},
      {"Name LIKE '[%_]x[!a-c]%'", "(like Name '[%_]x[!a-c]*')"},
      {"Name NOT LIKE 'A%'", "(not (like Name 'A*'))"},
      {"Name LIKE Notes", "(like Name Notes)"},
      // IN lists; texts take the type of the left side.
      {"Qty IN (1, 2, 3)", "(in Qty {int:1, int:2, int:3})"},
      {"Qty IN (1)", "(in Qty {int:1})"},
      {"Qty NOT IN (1, '2')", "(not (in Qty {int:1, int:2}))"},
      {"Name IN ('a', Notes)", "(in Name {'a', Notes})"},
      {"Born IN ('2024-01-31', '2024-02-29 12:00:00')",
       "(in Born {date:2024-01-31, datetime:2024-02-29+43200000ms})"},
      {"Qty IN (Qty + 1, -2)", "(in Qty {(+ Qty int:1), int:-2})"},
      // Texts against dates, times, numbers and booleans, in the fixed forms.
      {"Born = '2024-02-29'", "(= Born date:2024-02-29)"},
      {"'2024-02-29' < Born", "(< date:2024-02-29 Born)"},
      {"Born > '0001-01-01'", "(> Born date:0001-01-01)"},
      {"Stamp >= '2024-02-29 23:59:59.999'", "(>= Stamp datetime:2024-02-29+86399999ms)"},
      {"Stamp >= '2024-02-29 23:59:59.5'", "(>= Stamp datetime:2024-02-29+86399500ms)"},
      {"Stamp < '2024-03-01'", "(< Stamp date:2024-03-01)"},
      {"When = '2024-03-01 00:00:01'", "(= When datetime:2024-03-01+1000ms)"},
      {"At = '10:30:00'", "(= At time:37800000ms)"},
      {"At < '23:59:59.99'", "(< At time:86399990ms)"},
      {"Qty = '12'", "(= Qty int:12)"},
      {"Price = ' -1.5 '", "(= Price float:-1.5)"},
      {"Amount > '3000000000'", "(> Amount float:3000000000)"},
      {"Born - 1 < '2024-01-01 12:00:00'", "(< (- Born int:1) datetime:2024-01-01+43200000ms)"},
      {"Name = '2024-01-01'", "(= Name '2024-01-01')"},
      {"Data = 'x'", "(= Data 'x')"},
      // Partial comparison with a trailing "*", and case-insensitive texts.
      {"Name = 'Ab*'", "(=/2 Name 'Ab')"},
      {"'Ab*' <> Name", "(<>/2 'Ab' Name)"},
      {"Name > 'Ab*'", "(> Name 'Ab*')"},
      {"Name = 'Ab**'", "(=/3 Name 'Ab*')"},
      {"Name = Notes", "(= Name Notes)"},
      // Functions.
      {"UPPER(Name) = 'AB'", "(= (upper Name) 'AB')"},
      {"lower(Name) = 'ab'", "(= (lower Name) 'ab')"},
      {"TRIM(Name) = 'a'", "(= (TRIM Name) 'a')"},
      {"TrimLeft(Name) = TRIMRIGHT(Notes)", "(= (TRIMLEFT Name) (TRIMRIGHT Notes))"},
      {"SUBSTRING(Name, 2) = 'b'", "(= (SUBSTRING {Name, int:2}) 'b')"},
      {"SUBSTRING(Name, '2', 3) = 'b'", "(= (SUBSTRING {Name, int:2, int:3}) 'b')"},
      {"YEAR(Born) = 2024", "(= (YEAR Born) int:2024)"},
      {"MONTH('2024-02-29') = 2", "(= (MONTH date:2024-02-29) int:2)"},
      {"HOUR('10:00:00') = 10", "(= (HOUR time:36000000ms) int:10)"},
      {"Day(Stamp) = 1 AND minute(At) = 2 AND SECOND(At) = 3",
       "(and (and (= (DAY Stamp) int:1) (= (MINUTE At) int:2)) (= (SECOND At) int:3))"},
      {"Stamp < GETDATE()", "(< Stamp (GETDATE))"},
      {"DATE(Stamp) = DATE('2024-02-29')", "(= (DATE Stamp) (DATE date:2024-02-29))"},
      {"DATE(Name, 'dd/mm/yyyy') = Born", "(= (DATE {Name, 'dd/mm/yyyy'}) Born)"},
      {"DATE(Name, 'dd/mm/yyyy') = '2024-02-29'", "(= (DATE {Name, 'dd/mm/yyyy'}) date:2024-02-29)"},
      {"TIME(Stamp) < 0.5", "(< (TIME Stamp) float:0.5)"},
      {"TIME(Name, 'hh:nn') = '10:30:00'", "(= (TIME {Name, 'hh:nn'}) time:37800000ms)"},
      {"Date = '2024-01-01'", "(= Date date:2024-01-01)"},
      {"[Date] = Date('2024-01-01')", "(= Date (DATE date:2024-01-01))"},
      // Blanks of every kind between tokens; accented names.
      {"\tQty\r\n=\n1 ", "(= Qty int:1)"},
  };
  for (const Case& c : cases) {
    // Caught per row, so that one refused text is reported by name and the remaining rows still
    // run.
    try {
      EXPECT_EQ(Parse(c.text), c.tree) << c.text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(ExprParser, OptionsShapeTextComparisons) {
  const TFilterOptions caseInsensitive{foCaseInsensitive};
  const TFilterOptions noPartial{foNoPartialCompare};
  const TFilterOptions both{foCaseInsensitive, foNoPartialCompare};
  struct Case {
    const char* text;
    TFilterOptions options;
    const char* tree;
  };
  // Case insensitivity sets the flag on "=" and "<>", but "<" gets both sides wrapped in upper
  // instead. LIKE, numbers and dates come out unchanged. Without partial comparison the star
  // remains part of the text, so 'ab*' keeps its three characters and no length is printed.
  const Case cases[] = {
      {"Name = 'ab'", caseInsensitive, "(=/i Name 'ab')"},
      {"Name <> Notes", caseInsensitive, "(<>/i Name Notes)"},
      {"Name = 'ab*'", caseInsensitive, "(=/i/2 Name 'ab')"},
      {"Name = 'ab*'", noPartial, "(= Name 'ab*')"},
      {"Name = 'ab*'", both, "(=/i Name 'ab*')"},
      {"Name < 'b'", caseInsensitive, "(< (upper Name) (upper 'b'))"},
      {"Name LIKE 'b%'", caseInsensitive, "(like Name 'b*')"},
      {"Qty = 1", caseInsensitive, "(= Qty int:1)"},
      {"Born = '2024-01-01'", caseInsensitive, "(= Born date:2024-01-01)"},
      {"UPPER(Name) = 'AB'", caseInsensitive, "(=/i (upper Name) 'AB')"},
      {"Code = 'x*'", {}, "(=/1 Code 'x')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text, c.options), c.tree) << c.text;
  }
}

TEST(ExprParser, BadTextsAreRefusedWithTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Positions count from 1, and an error at the end of the text points one past it: "Qty =" has 5
  // characters and reports 6. A badly typed constant is reported at its opening quote, a wrong
  // number of arguments at the function name, and a missing condition at the start of the operand
  // that isn't one.
  const Case cases[] = {
      {"", "Filter expression is empty"},
      {"   ", "Filter expression is empty"},
      {"Qty = 'abc", "Unterminated text constant at position 7"},
      {"[First Name = 'x'", "Unterminated field name at position 1"},
      {"[] = 1", "Empty field name at position 1"},
      {"Missing = 1", "Field 'Missing' not found at position 1"},
      {"Qty = Other", "Field 'Other' not found at position 7"},
      {"Qty =", "Operand expected at position 6"},
      {"Qty = AND 1", "Operand expected instead of 'AND' at position 7"},
      {"= 1", "Operand expected instead of '=' at position 1"},
      {"Qty = 1 AND", "Operand expected at position 12"},
      {"Qty = 1 Qty = 2", "Unexpected 'Qty' at position 9"},
      {"Qty = 1 = 2", "Unexpected '=' at position 9"},
      {"(Qty = 1", "')' expected instead of end of text at position 9"},
      {"Qty = 1)", "Unexpected ')' at position 8"},
      {"Qty = 1 # 2", "Unexpected character '#' at position 9"},
      {"Qty != 1", "Unexpected character '!' at position 5"},
      {"Qty = 12abc", "Invalid number '12abc' at position 7"},
      {"Qty = 1.2.3", "Invalid number '1.2.3' at position 7"},
      {"Price = 1e999", "Number out of range at position 9"},
      {"Price = -1e999", "Number out of range at position 10"},
      {"Qty = NULL", "NULL may only be tested with IS NULL or IS NOT NULL at position 7"},
      {"Qty IS 1", "NULL expected instead of '1' at position 8"},
      {"Qty IS NOT", "NULL expected instead of end of text at position 11"},
      {"Qty NOT 1", "LIKE or IN expected after NOT at position 9"},
      {"Qty IN 1", "'(' expected after IN instead of '1' at position 8"},
      {"Qty IN ()", "An IN list needs at least one value at position 8"},
      {"Qty IN (1,", "Operand expected at position 11"},
      {"Qty IN (1 2)", "')' expected instead of '2' at position 11"},
      {"Qty IN (1, 'x')", "'x' is not a valid number at position 12"},
      {"Name LIKE 'a[bc'", "'a[bc' is an invalid mask: a '[' set is not closed at position 11"},
      {"Qty = 'x'", "'x' is not a valid number at position 7"},
      {"Paid = 'yes'", "'yes' is not a valid boolean (True or False) at position 8"},
      {"Born = '2024-02-30'", "'2024-02-30' is not a valid date (yyyy-mm-dd) at position 8"},
      {"Born = '24-01-01'", "'24-01-01' is not a valid date (yyyy-mm-dd) at position 8"},
      {"Born = '2024-1-1'", "'2024-1-1' is not a valid date (yyyy-mm-dd) at position 8"},
      {"Born = '10:00:00'", "'10:00:00' is not a valid date (yyyy-mm-dd) at position 8"},
      {"At = '24:00:00'", "'24:00:00' is not a valid time (hh:mm:ss) at position 6"},
      {"At = '10:00'", "'10:00' is not a valid time (hh:mm:ss) at position 6"},
      {"At = '10:00:00.1234'", "'10:00:00.1234' is not a valid time (hh:mm:ss) at position 6"},
      {"Stamp = '2024-01-01T10:00:00'",
       "'2024-01-01T10:00:00' is not a valid date and time (yyyy-mm-dd hh:mm:ss) at position 9"},
      {"YEAR('tomorrow') = 1", "'tomorrow' is not a valid date or time at position 6"},
      {"SUBSTRING(Name, 'x') = 'a'", "'x' is not a valid number at position 17"},
      {"DATE(Stamp) = '2024-01-01'", "'2024-01-01' is not a valid number at position 15"},
      {"Name = '*'", "A partial comparison needs text before the '*' at position 8"},
      {"Nothing(Qty) = 1", "Unknown function 'Nothing' at position 1"},
      {"UPPER(Name, 1) = 'a'", "Function UPPER takes 1 argument at position 1"},
      {"SUBSTRING(Name) = 'a'", "Function SUBSTRING takes 2 or 3 arguments at position 1"},
      {"GETDATE(1) = 1", "Function GETDATE takes 0 arguments at position 1"},
      {"DATE() = 1", "Function DATE takes 1 or 2 arguments at position 1"},
      {"Name", "Condition expected at position 1"},
      {"Qty + 1", "Condition expected at position 1"},
      {"Qty AND Paid", "Condition expected at position 1"},
      {"Paid OR 'x'", "Condition expected at position 9"},
      {"NOT Qty", "Condition expected at position 5"},
      {"Qty = '1*'", "'1*' is not a valid number at position 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseError(c.text), c.message) << c.text;
  }
  // The explicit length is needed because a string built from a plain literal would stop at the
  // zero byte. The position is that of the zero itself, 9, not of the quote at 7.
  EXPECT_EQ(ParseError(std::string("Qty = 'a\0b'", 11)), "A text constant cannot hold a zero byte at position 9");
  EXPECT_EQ(ParseError(std::string("Qty = 1\0", 8)), "Unexpected character (code 0) at position 8");
}

// Two things are limited to MaxFilterDepth: how deep the parser descends into the text, and how
// high the finished tree grows. The reported position shows which limit was met.
TEST(ExprParser, NestingIsLimitedBeforeTheStackIs) {
  const auto repeat = [](const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
  };
  // Parentheses make no nodes but deepen the descent.
  const int depth = MaxFilterDepth;
  EXPECT_EQ(Parse(repeat("(", depth) + "Paid" + repeat(")", depth)), "Paid");
  // The first parenthesis beyond the limit is the one reported.
  EXPECT_EQ(ParseError(repeat("(", depth + 1) + "Paid" + repeat(")", depth + 1)),
            "Filter expression is nested too deeply at position " + std::to_string(depth + 1));
  // Prefix operators.
  EXPECT_NO_THROW(Parse(repeat("NOT ", depth - 1) + "Paid"));
  // The descent just fits, but that many NOT nodes plus the field make a tree one level too high.
  // This shows only when the outermost NOT is built, hence position 1.
  EXPECT_EQ(ParseError(repeat("NOT ", depth) + "Paid"),
            "Filter expression is nested too deeply at position 1");
  // Here the descent itself stops at NOT number depth + 1, long before the end of the text. Each
  // "NOT " takes 4 characters, so that one starts at 4 * depth + 1.
  EXPECT_EQ(ParseError(repeat("NOT ", 100000) + "Paid"),
            "Filter expression is nested too deeply at position " + std::to_string(4 * depth + 1));
  EXPECT_EQ(ParseError("Qty = " + repeat("-", 100000) + "1"),
            "Filter expression is nested too deeply at position " + std::to_string(6 + depth + 1));
  // Each "UPPER(" takes 6 characters, and the place reported is the parenthesis of call number
  // depth + 1.
  EXPECT_EQ(ParseError(repeat("UPPER(", 100000)), "Filter expression is nested too deeply at position " +
                                                      std::to_string(6 * depth + 6));
  // A chain of operations grows the tree without nesting the text.
  EXPECT_NO_THROW(Parse("Paid" + repeat(" AND Paid", depth - 1)));
  // Left-to-right grouping adds one level per AND, so the AND numbered depth is the first too
  // many. The k-th AND starts at 9 * k - 3: the first is at 6, right after "Paid ".
  EXPECT_EQ(ParseError("Paid" + repeat(" AND Paid", depth)),
            "Filter expression is nested too deeply at position " + std::to_string(9 * depth - 3));
  // The same growth through arithmetic: the k-th plus stands at 4 * k + 5, the first at 9.
  EXPECT_EQ(ParseError("Qty = 1" + repeat(" + 1", 10000)),
            "Filter expression is nested too deeply at position " + std::to_string(4 * depth + 5));
}

TEST(ExprParser, LongListsAreChainsAndTheBufferHasALimit) {
  // A list is a chain, not a nesting: two thousand values fit.
  std::string text = "Qty IN (0";
  // Built alongside the text, with value 0 already in place so that the loop can put a comma
  // before each further value.
  std::string tree = "(in Qty {int:0";
  for (int i = 1; i < 2000; ++i) {
    text += "," + std::to_string(i);
    tree += ", int:" + std::to_string(i);
  }
  EXPECT_EQ(Parse(text + ")"), tree + "})");
  // By the layout decoded above, a value needs about 30 bytes: 12 for its list element, 14 for the
  // constant node and 4 for the number. So 2000 values take about 60000 bytes and 2300 about
  // 69000, on either side of the 65535 that the header's 16-bit size can express.
  for (int i = 2000; i < 2300; ++i) text += "," + std::to_string(i);
  EXPECT_EQ(ParseError(text + ")"), "Filter expression is too long");
  // A single long literal meets the same limit with hardly any nodes. This message carries no
  // position.
  EXPECT_EQ(ParseError("Name = '" + std::string(70000, 'x') + "'"), "Filter expression is too long");
}

TEST(ExprParser, LookupSeesNamesAsWritten) {
  std::vector<std::string> asked;
  // Accepts any name and calls it an integer, so both comparisons have matching types and only the
  // names passed in matter.
  const TExprFieldLookup lookup = [&](const std::string& name, TFieldType& type) {
    asked.push_back(name);
    type = ftInteger;
    return true;
  };
  const TExprParser parser("[a b] = x AND [and] = Y2", lookup, {});
  // Checked before FilterData is called, so the lookups must happen during construction. Names
  // arrive once each, in text order, without brackets and with their case kept; the brackets are
  // what make "and" a field here.
  EXPECT_EQ(asked, (std::vector<std::string>{"a b", "x", "and", "Y2"}));
  EXPECT_EQ(TDecoder(parser.FilterData()).Decode(), "(and (= a b x) (= and Y2))");
  EXPECT_EQ(parser.DataSize(), static_cast<int>(parser.FilterData().size()));
}
