/*
 * Checks the evaluation of binary filter data and the mask matcher behind LIKE. Filters reach the
 * evaluator by three routes: parsed from text, assembled node by node with a builder, or generated
 * at random and then parsed or damaged. Evaluation starts at a node offset, asks a field source
 * for values by name, and leaves a Variant that FilterDataAccepts reduces to yes or no. Expected
 * results come from fixed tables, or from simple models that compute the same answer in another
 * way.
 */
#include "memtable/rvx_filter_evaluator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "platform/base/bcd.h"
#include "platform/base/byte_order.h"
#include "platform/base/date_time.h"
#include "platform/data/expr_parser.h"
#include "platform/data/filter_data.h"
#include "platform/data/sql_time_stamp_field.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

// One record of the tests: values by field name, any case.
class TFakeRecord : public TrvxFilterFieldSource {
 public:
  // Keys must be stored in upper case, because a lookup converts the requested name but not the
  // keys. A value stored under "Qty" would not be found.
  std::map<std::string, Variant> Values;

  Variant FilterFieldValue(const std::string& fieldName) override {
    const auto found = Values.find(AnsiUpperCase(fieldName));
    // A missing name raises an error and does not read as null, so a test can tell an unknown
    // field from an empty one.
    if (found == Values.end()) DatabaseError("Field '" + fieldName + "' not found");
    return found->second;
  }
};

Variant DateValue(int year, int month, int day) {
  return Variant::FromDateTime(EncodeDate(year, month, day));
}

Variant Moment(int year, int month, int day, int hour, int minute, int second, int msec = 0) {
  // A moment is a day number plus a fraction of a day, so noon adds 0.5 and 18:00 adds 0.75.
  return Variant::FromDateTime(EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec));
}

Variant TimeValue(int hour, int minute, int second, int msec = 0) {
  return Variant::FromDateTime(EncodeTime(hour, minute, second, msec));
}

// The message of whatever the callable raises, "" when it raises nothing.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// A few rows of every type, with a null in every column somewhere.
class FilterEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    const Variant null = Null();
    // Names the parser accepts and the types it works with. GHOST is declared here but no row
    // holds it, so a filter on it parses and then fails during evaluation.
    Types = {{"ID", ftInteger},     {"NAME", ftString},   {"QTY", ftInteger},     {"PRICE", ftFloat},
             {"PAID", ftBoolean},   {"BORN", ftDate},     {"AT", ftTime},         {"STAMP", ftDateTime},
             {"AMOUNT", ftCurrency}, {"NOTES", ftMemo},   {"DATETEXT", ftString}, {"TIMETEXT", ftString},
             {"GHOST", ftInteger}};
    // Currency values are scaled by 10000, so 105000 is 10.5 and the -1 of the next row is
    // -0.0001. The leading blanks and the trailing tab in NOTES let the three trimming functions
    // give different results.
    AddRow({{"ID", 1}, {"NAME", "Alpha"}, {"QTY", 0}, {"PRICE", 1.5}, {"PAID", true},
            {"BORN", DateValue(2024, 2, 29)}, {"AT", TimeValue(10, 30, 0)}, {"STAMP", Moment(2024, 2, 29, 10, 30, 0)},
            {"AMOUNT", Currency::FromScaled(105000)}, {"NOTES", "  padded\t"}, {"DATETEXT", "29/02/2024"},
            {"TIMETEXT", "10:30"}});
    AddRow({{"ID", 2}, {"NAME", "beta"}, {"QTY", 5}, {"PRICE", 2.25}, {"PAID", false},
            {"BORN", DateValue(1999, 12, 31)}, {"AT", TimeValue(23, 59, 59, 999)},
            {"STAMP", Moment(2024, 2, 29, 0, 0, 0)}, {"AMOUNT", Currency::FromScaled(-1)}, {"NOTES", "100%"},
            {"DATETEXT", "31.12.1999"}, {"TIMETEXT", "11:59:59.999 pm"}});
    // The row with nulls in QTY, PAID, BORN and STAMP. Its NOTES value "[x" is harmless as a text
    // but an unclosed set when a filter uses the field as a LIKE mask.
    AddRow({{"ID", 3}, {"NAME", "Gamma"}, {"QTY", null}, {"PRICE", 0.1}, {"PAID", null}, {"BORN", null},
            {"AT", TimeValue(0, 0, 0)}, {"STAMP", null}, {"AMOUNT", null}, {"NOTES", "[x"}, {"DATETEXT", null},
            {"TIMETEXT", null}});
    AddRow({{"ID", 4}, {"NAME", null}, {"QTY", 10}, {"PRICE", null}, {"PAID", true},
            {"BORN", DateValue(2000, 1, 1)}, {"AT", null}, {"STAMP", Moment(1999, 12, 31, 23, 59, 59)},
            {"AMOUNT", Currency::FromScaled(0)}, {"NOTES", null}, {"DATETEXT", "1-1-00"}, {"TIMETEXT", "12:00 AM"}});
    // The name differs from "Alpha" in the case of its first letter, so prefix filters on "al"
    // show whether case counts: row 5 alone when it does, rows 1 and 5 when it does not.
    AddRow({{"ID", 5}, {"NAME", "alpine"}, {"QTY", -3}, {"PRICE", 100.0}, {"PAID", false},
            {"BORN", DateValue(2024, 3, 1)}, {"AT", TimeValue(12, 0, 0)}, {"STAMP", Moment(2024, 3, 1, 12, 0, 0, 500)},
            {"AMOUNT", Currency::FromScaled(999999)}, {"NOTES", "x"}, {"DATETEXT", "01/03/2024"},
            {"TIMETEXT", "12:00:00 PM"}});
  }

  void AddRow(std::map<std::string, Variant> values) {
    auto row = std::make_unique<TFakeRecord>();
    row->Values = std::move(values);
    Rows.push_back(std::move(row));
  }

  std::vector<uint8_t> Parse(const std::string& text, TFilterOptions options = {}) {
    // Returning false tells the parser that the name is no field. The spelling in the filter is
    // free, since the name is converted to the upper-case form of the keys.
    const TExprFieldLookup lookup = [this](const std::string& name, TFieldType& type) {
      const auto found = Types.find(AnsiUpperCase(name));
      if (found == Types.end()) return false;
      type = found->second;
      return true;
    };
    return TExprParser(text, lookup, options).FilterData();
  }

  // The ids of the rows the filter accepts, as "1,4"; or "error: " and the message.
  std::string Accepted(const std::string& text, TFilterOptions options = {}) {
    std::string ids;
    // Parsing and evaluation share one handler, so a failure at either stage gives the same kind
    // of text. An error on a later row also discards the ids collected so far.
    try {
      const std::vector<uint8_t> data = Parse(text, options);
      for (const auto& row : Rows) {
        // The data is parsed once and evaluated against each row in the order of insertion, so the
        // ids come out ascending.
        if (!FilterDataAccepts(data, *row)) continue;
        if (!ids.empty()) ids += ",";
        ids += row->Values["ID"].AsString();
      }
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
    return ids;
  }

  std::map<std::string, TFieldType> Types;
  std::vector<std::unique_ptr<TFakeRecord>> Rows;
};

// The fillers start at 1000 and cannot equal an id from 1 to 5, so only the planted value can
// match. For example, a count of 3 with the match 5 at position 1 gives "Id IN (1000, 5, 1002)".
std::string LongInList(const std::string& field, int count, int match, int matchAt) {
  std::string text = field + " IN (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(i == matchAt ? match : 1000 + i);
  }
  return text + ")";
}

}  // namespace

// Two rules about null look alike but differ. On row 3, "Qty = 0" is false, so NOT (Qty = 0)
// accepts the row. Paid on the same row is null, NOT of it stays null, and the row is rejected.
// Turning null into false too early, or too late, would change one of these two results.
TEST_F(FilterEvaluation, TextsAcceptTheirRows) {
  const TFilterOptions none;
  const TFilterOptions caseInsensitive{foCaseInsensitive};
  // The expected value is the id list or error text that Accepted returns, so cases that fail and
  // cases that succeed fit in one table.
  struct Case {
    std::string text;
    TFilterOptions options;
    std::string accepted;
  };
  // Some results worth tracing: "Qty + Price > 0" gives 1.5, 7.25 and 97 on rows 1, 2 and 5, and
  // null on rows 3 and 4, where one operand is missing. "Stamp - Born < 0" holds only on row 4,
  // whose stamp lies one second before its date. "Price IN (Qty, 100)" evaluates the list for each
  // row, so its first value changes with the record. DateText uses three different separators, yet
  // the single format 'dd/mm/yyyy' reads them, and "00" becomes the year 2000.
  const Case cases[] = {
      // A comparison with a null value is false, whatever the operator; IS NULL sees it.
      {"Qty = 0", none, "1"},
      {"Qty <> 0", none, "2,4,5"},
      {"Qty > 0", none, "2,4"},
      {"Qty <= 0", none, "1,5"},
      {"Qty >= -3 AND Qty < 10", none, "1,2,5"},
      {"Qty IS NULL", none, "3"},
      {"Qty IS NOT NULL", none, "1,2,4,5"},
      {"NOT (Qty = 0)", none, "2,3,4,5"},
      // OR of a true comparison and one with a null field accepts; OR with a null boolean is
      // false even when the other side is true; NOT of a null boolean rejects.
      {"Id = 3 OR Qty = 1", none, "3"},
      {"Id = 3 OR Paid", none, "1,4"},
      {"Id = 3 AND NOT Paid", none, ""},
      {"Paid", none, "1,4"},
      {"NOT Paid", none, "2,5"},
      {"Paid = False", none, "2,5"},
      {"Paid <> 'true'", none, "2,5"},
      {"TRUE", none, "1,2,3,4,5"},
      {"NOT FALSE AND Id = 2", none, "2"},
      // Arithmetic; a null operand gives null, and a comparison with it is false.
      {"Qty + 1 = 6", none, "2"},
      {"Qty * 2 > 5", none, "2,4"},
      {"Qty - Id = -8", none, "5"},
      {"Price / 2 = 0.75", none, "1"},
      {"Qty / 4 = 1.25", none, "2"},
      {"Qty MOD 3 = 1", none, "4"},
      {"-Qty = 3", none, "5"},
      {"Qty + Price > 0", none, "1,2,5"},
      {"Qty + 1 IS NULL", none, "3"},
      {"Amount > 10.5", none, "5"},
      {"Amount = 10.5", none, "1"},
      {"Amount < 0", none, "2"},
      {"Price = 0.1", none, "3"},
      {"Name + '!' = 'beta!'", none, "2"},
      // LIKE masks: "%" and "*", "_" and "?", sets and ranges, case ignored, whole value.
      {"Name LIKE 'al%'", none, "1,5"},
      {"Name LIKE 'AL*'", none, "1,5"},
      {"Name LIKE 'al'", none, ""},
      {"Name LIKE '_eta'", none, "2"},
      {"Name LIKE '?ETA'", none, "2"},
      {"Name LIKE '%a'", none, "1,2,3"},
      {"Name LIKE '[a-c]%'", none, "1,2,5"},
      {"Name LIKE '[!a-c]*'", none, "3"},
      {"Name LIKE '[AG]%'", none, "1,3,5"},
      {"Name NOT LIKE 'a%'", none, "2,3,4"},
      {"Notes LIKE '%[%]'", none, "2"},
      {"Notes LIKE '%%'", none, "1,2,3,5"},
      {"Notes LIKE '[[]%'", none, "3"},
      {"Name LIKE 'a%' AND Notes LIKE '%pad%'", none, "1"},
      // IN lists: a list of one is compared as a text, the last of several too.
      {"Qty IN (0, 10)", none, "1,4"},
      {"Qty IN (5)", none, "2"},
      {"Qty IN (0, 5, 10)", none, "1,2,4"},
      {"Qty NOT IN (0, 10)", none, "2,3,5"},
      {"Name IN ('beta', 'Gamma')", none, "2,3"},
      {"Name IN ('BETA')", none, ""},
      {"Price IN (2.25, 0.1)", none, "2,3"},
      {"Price IN (Qty, 100)", none, "5"},
      {"Born IN ('2024-02-29', '2000-01-01')", none, "1,4"},
      {"Stamp IN ('2024-02-29 10:30:00', '2024-03-01 12:00:00.5')", none, "1,5"},
      {"Paid IN (TRUE)", none, "1,4"},
      {"Qty IN (Qty)", none, "1,2,4,5"},
      // More values than the 51 a list once had room for: the match may be anywhere.
      {LongInList("Id", 60, 5, 59), none, "5"},
      {LongInList("Id", 60, 4, 52), none, "4"},
      {LongInList("Id", 200, 2, 100), none, "2"},
      {LongInList("Id", 52, 3, 0), none, "3"},
      {LongInList("Id", 51, 1, 50), none, "1"},
      // Texts: case-sensitive unless asked; a trailing "*" compares the leading characters.
      {"Name = 'ALPHA'", none, ""},
      {"Name = 'ALPHA'", caseInsensitive, "1"},
      {"Name <> 'ALPHA'", caseInsensitive, "2,3,5"},
      {"Name = 'al*'", none, "5"},
      {"Name = 'al*'", caseInsensitive, "1,5"},
      {"Name = 'ALP*'", caseInsensitive, "1,5"},
      {"Name <> 'al*'", caseInsensitive, "2,3"},
      {"Name < 'b'", none, "1,3,5"},
      {"Name < 'b'", caseInsensitive, "1,5"},
      {"Name >= 'BETA'", caseInsensitive, "2,3"},
      {"Name > 'Alpha'", none, "2,3,5"},
      // Functions.
      {"UPPER(Name) = 'BETA'", none, "2"},
      {"LOWER(Name) = 'gamma'", none, "3"},
      {"UPPER(Name) IS NULL", none, "4"},
      {"TRIM(Notes) = 'padded'", none, "1"},
      {"TRIMLEFT(Notes) = 'padded\t'", none, "1"},
      {"TRIMRIGHT(Notes) = '  padded'", none, "1"},
      {"SUBSTRING(Name, 2) = 'lpha'", none, "1"},
      {"SUBSTRING(Name, 2, 2) = 'lp'", none, "1,5"},
      {"SUBSTRING(Name, 0, 2) = 'al'", none, "5"},
      {"SUBSTRING(Name, 6) = ''", none, "1,2,3"},
      {"SUBSTRING(Name, 2, Qty) = 'eta'", none, "2"},
      {"SUBSTRING(Name, 1, 1) IS NULL", none, "4"},
      {"YEAR(Born) = 2024", none, "1,5"},
      {"MONTH(Born) = 2", none, "1"},
      {"DAY(Born) = 31", none, "2"},
      {"HOUR(At) = 10", none, "1"},
      {"MINUTE(Stamp) = 30", none, "1"},
      {"SECOND(At) = 59", none, "2"},
      {"YEAR(Stamp) IS NULL", none, "3"},
      {"YEAR('2024-05-01') = 2024", none, "1,2,3,4,5"},
      {"DATE(Stamp) = DATE(Born)", none, "1,5"},
      {"DATE(Stamp) = DATE('2024-02-29')", none, "1,2"},
      {"TIME(Stamp) = TIME(At)", none, "1"},
      {"TIME(Stamp) > 0.5", none, "4,5"},
      {"DATE(DateText, 'dd/mm/yyyy') = Born", none, "1,2,4,5"},
      {"DATE(DateText, 'd.m.y') = '2024-03-01'", none, "5"},
      {"DATE(DateText, 'dd/mm/yyyy') IS NULL", none, "3"},
      {"TIME(TimeText, 'hh:nn') = At", none, "1,2,5"},
      {"TIME(TimeText, 'hh:nn') = '00:00:00'", none, "4"},
      {"Stamp < GETDATE()", none, "1,2,4,5"},
      {"YEAR(GETDATE()) >= 2024", none, "1,2,3,4,5"},
      // Dates and times against constants in the fixed forms.
      {"Born > '2000-01-01'", none, "1,5"},
      {"Born >= '2000-01-01'", none, "1,4,5"},
      {"Born = '2024-02-29 00:00:00'", none, "1"},
      {"Stamp >= '2024-02-29'", none, "1,2,5"},
      {"Stamp < '2024-02-29 10:30:00'", none, "2,4"},
      {"Stamp = '2024-03-01 12:00:00.500'", none, "5"},
      {"At = '10:30:00'", none, "1"},
      {"At > '23:59:59.998'", none, "2"},
      {"At < '00:00:00.001'", none, "3"},
      {"Born + 1 = '2024-03-01'", none, "1"},
      {"Born - 1 = '1999-12-31'", none, "4"},
      {"Stamp - Born < 0", none, "4"},
      // Errors of the field source, of conversions and arithmetic, of masks and of date texts pass
      // through.
      {"Qty / 0 > 1", none, "error: Division by zero"},
      {"Name > 5", none, "error: Could not convert variant of type (String) into type (Double)"},
      {"Ghost = 1", none, "error: Field 'Ghost' not found"},
      {"Name LIKE Notes", none, "error: '[x' is an invalid mask: a '[' set is not closed at position 1"},
      {"DATE(DateText, 'mm/dd/yyyy') = Born", none, "error: '29/02/2024' is not a valid date"},
      {"DATE(DateText, 'dd/mm') = Born", none, "error: 'dd/mm' is not a valid date format"},
      {"TIME(Name, 'hh:nn') = At", none, "error: 'Alpha' is not a valid time"},
  };
  for (const Case& c : cases) {
    // The filter text is added to the message because many cases expect the same ids. An exception
    // does not end the loop, since Accepted turns it into a text that fails the comparison.
    EXPECT_EQ(Accepted(c.text, c.options), c.accepted) << c.text;
  }
}

TEST_F(FilterEvaluation, TheResultOfEachNodeIsAVariant) {
  TFakeRecord& row = *Rows[0];
  const auto value = [&](const std::string& text) {
    Variant result;
    // Offset 0 is the root. Calling the node evaluator directly shows the value before it is
    // reduced to accepted or rejected.
    EvaluateFilterNode(Parse(text), 0, result, row);
    return result;
  };
  // Only the root's value as a Boolean decides; these look at values on their way.
  EXPECT_EQ(VarType(value("Paid")), varBoolean);
  EXPECT_EQ(VarType(value("Qty = 0")), varBoolean);
  Variant in;
  // Qty is 0 in this row, so the list becomes 0, 1 and 7 and the first value matches. The values
  // are computed from the record, not taken as constants.
  EvaluateFilterNode(Parse("Qty IN (Qty, Qty + 1, 7)"), 0, in, row);
  EXPECT_TRUE(in.AsBoolean());
  // A NOT of a null field is Null, so the root converts to nothing and FilterDataAccepts
  // rejects it instead of raising.
  TFakeRecord& nullRow = *Rows[2];
  Variant notNull;
  EvaluateFilterNode(Parse("NOT Paid"), 0, notNull, nullRow);
  EXPECT_TRUE(VarIsNull(notNull));
  EXPECT_FALSE(FilterDataAccepts(Parse("NOT Paid"), nullRow));
}

namespace {

// Adds no terminating zero. A caller that needs a readable string constant appends one, and the
// damage test leaves it out on purpose.
std::vector<uint8_t> Text(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The argument's type decides how many bytes are written, so callers spell it out: int32_t{1}
// gives 01 00 00 00, while int16_t{1} gives 01 00. A double is stored as its 64-bit pattern, also
// with the low byte first.
template <class T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  if constexpr (std::is_same_v<T, double>) {
    PutLittleEndian(bytes.data(), std::bit_cast<uint64_t>(value));
  } else {
    PutLittleEndian(bytes.data(), value);
  }
  return bytes;
}

// Evaluates data with one row holding S = "abc", N = 7, E = Null and A = the array [1, 2, 3].
Variant EvaluateData(const std::vector<uint8_t>& data) {
  TFakeRecord row;
  row.Values = {{"S", "abc"}, {"N", 7}, {"E", Null()}, {"A", VarArrayOf({1, 2, 3})}};
  Variant result;
  // Evaluation begins with the node added first. Hand-built data must therefore add its root
  // before the operands and connect them afterwards with SetOperand.
  EvaluateFilterNode(data, 0, result, row);
  return result;
}

// Gives an empty text when the evaluation succeeds, so comparing with a message also proves that
// an error was raised.
std::string DataError(const std::vector<uint8_t>& data) {
  return ErrorOf([&] { EvaluateData(data); });
}

// A constant of the type with the literal bytes, alone.
std::vector<uint8_t> ConstantData(int type, const std::vector<uint8_t>& literal, int op = opConstant) {
  // The three operands are the field type, the byte length and the place of the literal. Nothing
  // here matches the length to the type, which lets a test store two bytes for a four-byte
  // integer.
  TFilterDataBuilder builder;
  const uint16_t value = builder.AddLiteral(literal);
  builder.AddNode(ncConstant, op, {static_cast<uint16_t>(type), static_cast<uint16_t>(literal.size()), value});
  return builder.Finish();
}

uint16_t AddConstantText(TFilterDataBuilder& builder, const std::string& text) {
  const uint16_t value = builder.AddText(text);
  // The length counts the terminating zero too, so "abc" is recorded as 4.
  return builder.AddNode(ncConstant, opConstant, {ftString, static_cast<uint16_t>(text.size() + 1), value});
}

uint16_t AddField(TFilterDataBuilder& builder, const std::string& name) {
  const uint16_t literal = builder.AddText(name);
  return builder.AddNode(ncField, opField, {0, literal});
}

// A call of the named function on a list of text constants (none: no argument; one: the
// value itself).
std::vector<uint8_t> FunctionData(const std::string& name, const std::vector<std::string>& arguments,
                                  int op = opFunction) {
  TFilterDataBuilder builder;
  const uint16_t literal = builder.AddText(name);
  // The call is added first because it is the root. An operand of 0 stands for no argument: offset
  // 0 is the call itself, so it cannot name an argument node.
  const uint16_t call = builder.AddNode(ncFunction, op, {literal, 0});
  if (arguments.size() == 1) {
    // A single argument hangs directly on the call, without a list element around it. The
    // evaluator has to tell both shapes apart.
    builder.SetOperand(call, 1, AddConstantText(builder, arguments[0]));
  } else if (!arguments.empty()) {
    uint16_t previous = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const uint16_t element = builder.AddNode(ncListElement, opListElement, {0, 0});
      // Links the chain through operand 1: the call points to the first element, and each element
      // points to the next. Operand 0 of an element holds its value. The last element keeps 0 in
      // operand 1, which ends the list.
      builder.SetOperand(i == 0 ? call : previous, 1, element);
      builder.SetOperand(element, 0, AddConstantText(builder, arguments[i]));
      previous = element;
    }
  }
  return builder.Finish();
}

// Checks the type before the value, so an integer 1 does not pass for a floating-point 1. Values
// of different types are not compared at all, and null or unassigned results are settled by their
// type alone.
void ExpectValue(const Variant& actual, const Variant& expected, const std::string& where) {
  EXPECT_EQ(VarType(actual), VarType(expected)) << where;
  if (VarType(actual) == VarType(expected) && !VarIsNull(expected) && !VarIsEmpty(expected)) {
    EXPECT_TRUE(VarSameValue(actual, expected)) << where << ": " << VarToStr(actual);
  }
}

}  // namespace

TEST(FilterData, ConstantsOfEveryType) {
  TBcd bcd;
  // Gives -12.3456. The bytes of the structure are then copied as they lie in memory, since that
  // is the form a BCD literal has in the data.
  ASSERT_TRUE(CurrToBCD(Currency::FromScaled(-123456), bcd));
  std::vector<uint8_t> bcdBytes(sizeof bcd);
  std::memcpy(bcdBytes.data(), &bcd, sizeof bcd);
  TBcd badBcd = bcd;
  // Neither half of 0xAA is a decimal digit, so the damaged copy must be refused when it is
  // converted.
  badBcd.Digits[0] = 0xAA;
  std::vector<uint8_t> badBcdBytes(sizeof badBcd);
  std::memcpy(badBcdBytes.data(), &badBcd, sizeof badBcd);
  std::vector<uint8_t> stamp;
  // Builds the 16 bytes of a time stamp: six 16-bit parts from year to second, then a 32-bit
  // fraction, which the expected value reads as 250 milliseconds. The braces keep each part at two
  // bytes, since a plain int would take four and shift what follows.
  for (const uint16_t part : {uint16_t{2024}, uint16_t{2}, uint16_t{29}, uint16_t{10}, uint16_t{30}, uint16_t{5}}) {
    const auto bytes = Bytes(part);
    stamp.insert(stamp.end(), bytes.begin(), bytes.end());
  }
  const auto fraction = Bytes(uint32_t{250});
  stamp.insert(stamp.end(), fraction.begin(), fraction.end());
  std::vector<uint8_t> text = Text("x'y");
  text.push_back(0);
  // A date-time literal is a count of milliseconds held in a double, not the day number with a
  // fraction that a Variant uses.
  const double msecs = TimeStampToMSecs(DateTimeToTimeStamp(Moment(2024, 2, 29, 0, 0, 1).AsDateTime()));
  struct Case {
    const char* name;
    int type;
    std::vector<uint8_t> literal;
    Variant expected;
  };
  // Each literal has its own encoding. A Word of 65535 must not turn into -1, a Boolean is true
  // for the nonzero value 2, and a time is milliseconds since midnight: 37800000 / 3600000 = 10.5
  // hours, so 10:30. Dates count from day 1 = January 1 of year 1, so DateDelta + 1 is the day
  // after December 30, 1899. A currency constant is read as a double and stays one.
  const Case cases[] = {
      {"smallint", ftSmallint, Bytes(int16_t{-2}), -2},
      {"word", ftWord, Bytes(uint16_t{65535}), 65535},
      {"integer", ftInteger, Bytes(int32_t{-70000}), -70000},
      {"autoinc", ftAutoInc, Bytes(int32_t{9}), 9},
      {"float", ftFloat, Bytes(0.25), 0.25},
      {"currency", ftCurrency, Bytes(1.5), 1.5},
      {"string", ftString, text, "x'y"},
      {"fixed char", ftFixedChar, text, "x'y"},
      {"wide string", ftWideString, text, "x'y"},
      {"guid", ftGuid, text, "x'y"},
      {"boolean", ftBoolean, Bytes(int16_t{2}), true},
      {"false", ftBoolean, Bytes(int16_t{0}), false},
      {"date", ftDate, Bytes(int32_t{DateDelta + 1}), DateValue(1899, 12, 31)},
      {"first day", ftDate, Bytes(int32_t{1}), DateValue(1, 1, 1)},
      {"time", ftTime, Bytes(int32_t{37800000}), TimeValue(10, 30, 0)},
      {"date-time", ftDateTime, Bytes(msecs), Moment(2024, 2, 29, 0, 0, 1)},
      {"time stamp", ftTimeStamp, stamp, Moment(2024, 2, 29, 10, 30, 5, 250)},
      {"bcd", ftBCD, bcdBytes, Currency::FromScaled(-123456)},
      {"fmt bcd", ftFMTBcd, bcdBytes, Currency::FromScaled(-123456)},
  };
  for (const Case& c : cases) {
    ExpectValue(EvaluateData(ConstantData(c.type, c.literal)), c.expected, c.name);
  }
  // A constant whose operator is not the constant's is left unassigned.
  EXPECT_TRUE(VarIsEmpty(EvaluateData(ConstantData(ftInteger, Bytes(int32_t{1}), opField))));
  // An unsupported type is reported by its number. The cases here separate three failures: a type
  // that is not known, a literal of the right size with bad content, and a literal too short for
  // its type.
  EXPECT_EQ(DataError(ConstantData(ftLargeint, Bytes(int64_t{1}))), "Unknown fieldtype (25)");
  EXPECT_EQ(DataError(ConstantData(ftBlob, {})), "Unknown fieldtype (15)");
  EXPECT_EQ(DataError(ConstantData(ftBCD, badBcdBytes)), "Invalid BCD value");
  EXPECT_EQ(DataError(ConstantData(ftInteger, Bytes(int16_t{1}))), "Filter data is damaged");
}

TEST(FilterData, NodesTheEvaluationDoesNotKnowRaiseTheirErrors) {
  // The operands name the added field by its offset, which depends on how many operands come
  // before it: a node takes 8 bytes plus 2 for each operand. One operand puts the field at 10, two
  // put it at 12 and four at 16. A call with the wrong number would test a bad reference and not
  // the intended operator.
  const auto single = [](int nodeClass, int op, std::initializer_list<uint16_t> operands) {
    TFilterDataBuilder builder;
    builder.AddNode(nodeClass, op, operands);
    AddField(builder, "N");  // at offset that the operands may name
    return builder.Finish();
  };
  // Field nodes with another operator.
  {
    TFilterDataBuilder builder;
    const uint16_t name = builder.AddText("N");
    // The name is valid and N exists in the row, so the operator is the only reason for the error.
    builder.AddNode(ncField, opConstant, {0, name});
    EXPECT_EQ(DataError(builder.Finish()), "Unknown operator (14)");
  }
  // Two-operand nodes: the node with operands 12 and 12 (offset of the field node).
  EXPECT_EQ(DataError(single(ncBinary, 12, {12, 12})), "Operator not supported (12).");
  // Operators that have a meaning on other node classes are refused here as well, so the class and
  // the operator are judged together.
  EXPECT_EQ(DataError(single(ncBinary, opNot, {12, 12})), "Operator not supported (9).");
  EXPECT_EQ(DataError(single(ncBinary, 25, {12, 12})), "Operator not supported (25).");
  EXPECT_EQ(DataError(single(ncCompare, opGreater, {0, 0, 16, 16})), "Operator not supported (5).");
  EXPECT_EQ(DataError(single(ncListElement, opFunction, {12, 0})), "Operator not supported (35).");
  EXPECT_EQ(DataError(single(ncFunction, opLower, {0, 12})), "Operator not supported (34).");
  EXPECT_EQ(DataError(single(7, 1, {})), "iClass Out of range (7)");
  EXPECT_EQ(DataError(single(0, 1, {})), "iClass Out of range (0)");
  // Only the low bytes of class and operator count.
  EXPECT_EQ(VarType(EvaluateData(single(0x100 | ncUnary, 0x300 | opIsBlank, {10}))), varBoolean);
  // A unary node with an operator it does not know leaves the result unassigned.
  EXPECT_TRUE(VarIsEmpty(EvaluateData(single(ncUnary, 40, {10}))));
  // A unary node evaluates its operand first, so the operand's fault wins.
  EXPECT_EQ(DataError(single(ncUnary, 40, {0})), "Filter expression is nested too deeply");
}

TEST(FilterData, FunctionsByName) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    Variant expected;
  };
  // A count can be part of the start text: "2,3" takes three characters from the second, but a
  // separate third argument wins, so "2,3" with "1" gives "b". A count of 0 reaches to the end,
  // and a start below 1 is moved to 1. UPPER and LOWER leave the bytes above ASCII alone. DATE
  // with one argument gives a plain day number, 45351 for 2024-02-29, and TIME gives a fraction,
  // 0.75 for 18:00; with a format both return a date value.
  const Case cases[] = {
      {"substring", {"abcdef", "2,3"}, "bcd"},
      {"SUBSTRING", {"abcdef", "2, 3 "}, "bcd"},
      {"SUBSTRING", {"abcdef", "2", "0"}, "bcdef"},
      {"SUBSTRING", {"abcdef", "2,3", "1"}, "b"},
      {"SUBSTRING", {"abcdef", "9"}, ""},
      {"SUBSTRING", {"abcdef", "-4", "2"}, "ab"},
      {"Upper", {"\xE4x"}, "\xE4X"},
      {"LOWER", {"\xC4X"}, "\xC4x"},
      {"TRIM", {"\x01 a \x1F"}, "a"},
      {"DATE", {"2024-02-29 18:00:00"}, 45351},
      {"TIME", {"2024-02-29 18:00:00"}, 0.75},
      {"DATE", {"2/29/24", "m/d/yy"}, DateValue(2024, 2, 29)},
      {"DATE", {"1999 12 31", "yyyy mm dd"}, DateValue(1999, 12, 31)},
      {"TIME", {"6:15 pm", "hh:nn AMPM"}, TimeValue(18, 15, 0)},
      {"TIME", {"12:00:01.5 AM", ""}, TimeValue(0, 0, 1, 500)},
      {"YEAR", {"0001-01-01"}, 1},
      {"SECOND", {"10:11:12"}, 12},
  };
  for (const Case& c : cases) {
    // Catches within the loop so that one failing function is reported by name and the remaining
    // cases still run.
    try {
      ExpectValue(EvaluateData(FunctionData(c.name, c.arguments)), c.expected, c.name);
    } catch (const Exception& e) {
      ADD_FAILURE() << c.name << ": " << e.Message();
    }
  }
  // Only the type can be checked, because the value changes with the clock.
  EXPECT_EQ(VarType(EvaluateData(FunctionData("GETDATE", {}))), varDate);
  // Names are converted to upper case before the lookup, and the message shows the converted form.
  EXPECT_EQ(DataError(FunctionData("Foo", {"x"})), "Invalid function name FOO");
  EXPECT_EQ(DataError(FunctionData("SUBSTRING", {"abc"})), "Invalid or missing parameter for function SUBSTRING");
  EXPECT_EQ(DataError(FunctionData("SUBSTRING", {"abc", "x"})),
            "Could not convert variant of type (String) into type (Integer)");
  // Differs from the message above because the text after the comma is split off and read as a
  // number by itself, while a text without a comma goes through a Variant conversion.
  EXPECT_EQ(DataError(FunctionData("SUBSTRING", {"abc", "1,x"})), "'x' is not a valid integer value");
  EXPECT_EQ(DataError(FunctionData("date", {"31/12/1999", ""})), "'' is not a valid date format");
  EXPECT_EQ(DataError(FunctionData("TIME", {"25:00", "hh:nn"})), "'25:00' is not a valid time");
  // Hours alone are not a time, even when the format asks for nothing more. The next case shows
  // that an hour of 13 cannot be combined with PM.
  EXPECT_EQ(DataError(FunctionData("TIME", {"10", "hh"})), "'10' is not a valid time");
  EXPECT_EQ(DataError(FunctionData("TIME", {"13:00 PM", "hh"})), "'13:00 PM' is not a valid time");
  EXPECT_EQ(DataError(FunctionData("YEAR", {"tomorrow"})),
            "Could not convert variant of type (String) into type (Date)");
  // A DATE of two whose format is null cannot be read; a null text is a null date.
  {
    // Built by hand because FunctionData makes only text constants, and this case needs a field
    // that is null as its second argument.
    TFilterDataBuilder builder;
    const uint16_t name = builder.AddText("DATE");
    const uint16_t call = builder.AddNode(ncFunction, opFunction, {name, 0});
    const uint16_t first = builder.AddNode(ncListElement, opListElement, {0, 0});
    builder.SetOperand(call, 1, first);
    builder.SetOperand(first, 0, AddConstantText(builder, "2024-01-01"));
    const uint16_t second = builder.AddNode(ncListElement, opListElement, {0, 0});
    builder.SetOperand(first, 1, second);
    builder.SetOperand(second, 0, AddField(builder, "E"));
    EXPECT_EQ(DataError(builder.Finish()), "Invalid or missing parameter for function DATE");
  }
}

TEST(FilterData, ListsSpreadArrayValuesAndGrowAsNeeded) {
  // "<field> IN (<field A>, <constant 5>)": A is [1, 2, 3]; the rest of the list (5, as a
  // text) takes position 1, so the list is [1, "5", 3].
  const auto inList = [](const std::string& left) {
    // The IN node is added first, so it is the root, and its two operands are filled in once the
    // left side and the list exist.
    TFilterDataBuilder builder;
    const uint16_t in = builder.AddNode(ncBinary, opIn, {0, 0});
    builder.SetOperand(in, 0, AddField(builder, left));
    const uint16_t first = builder.AddNode(ncListElement, opListElement, {0, 0});
    builder.SetOperand(in, 1, first);
    builder.SetOperand(first, 0, AddField(builder, "A"));
    const uint16_t second = builder.AddNode(ncListElement, opListElement, {0, 0});
    builder.SetOperand(first, 1, second);
    builder.SetOperand(second, 0, AddConstantText(builder, left == "N" ? "7" : "5"));
    return builder.Finish();
  };
  // N is the integer 7 and the last list value is the text "7", so the match needs a comparison
  // across types.
  EXPECT_TRUE(EvaluateData(inList("N")).AsBoolean());
  {
    TFakeRecord row;
    row.Values = {{"X", 3}, {"A", VarArrayOf({1, 2, 3})}};
    Variant result;
    EvaluateFilterNode(inList("X"), 0, result, row);
    EXPECT_TRUE(result.AsBoolean());
    // 2 was in the array, but the next list element took over its position. If the array pushed
    // later elements back, the list would be 1, 2, 3, "5" and this row would be accepted.
    row.Values["X"] = 2;
    EvaluateFilterNode(inList("X"), 0, result, row);
    EXPECT_FALSE(result.AsBoolean());
    row.Values["X"] = 5;
    EvaluateFilterNode(inList("X"), 0, result, row);
    EXPECT_TRUE(result.AsBoolean());
  }
  // The list itself: values in order, the last one as a text, as many as there are.
  TFilterDataBuilder builder;
  uint16_t previous = 0;
  for (int i = 0; i < 120; ++i) {
    const uint16_t element = builder.AddNode(ncListElement, opListElement, {0, 0});
    // The first element has no predecessor: it sits at offset 0 and is the root, so evaluating the
    // data returns the list itself and not a membership result.
    if (i > 0) builder.SetOperand(previous, 1, element);
    const uint16_t value = builder.AddLiteral(Bytes(int32_t{i}));
    builder.SetOperand(element, 0, builder.AddNode(ncConstant, opConstant, {ftInteger, 4, value}));
    previous = element;
  }
  const Variant list = EvaluateData(builder.Finish());
  ASSERT_TRUE(VarIsArray(list));
  EXPECT_EQ(VarArrayLowBound(list, 1), 0);
  // The 120 elements must give exactly the bounds 0 to 119, so spare room left over from growing
  // the array would show here.
  ASSERT_EQ(VarArrayHighBound(list, 1), 119);
  EXPECT_EQ(VarType(VarArrayGet(list, {0})), varInteger);
  // Position 0 keeps its integer type while the last value has become a string. AsInteger in the
  // loop below reads both kinds.
  EXPECT_EQ(VarType(VarArrayGet(list, {119})), varString);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(VarArrayGet(list, {i}).AsInteger(), i);
}

TEST(FilterData, DamagedDataFailsCleanly) {
  TFilterDataBuilder builder;
  const uint16_t in = builder.AddNode(ncBinary, opIn, {0, 0});
  builder.SetOperand(in, 0, AddField(builder, "N"));
  const uint16_t first = builder.AddNode(ncListElement, opListElement, {0, 0});
  builder.SetOperand(in, 1, first);
  builder.SetOperand(first, 0, AddField(builder, "N"));
  // The list's next element is itself: a cycle.
  builder.SetOperand(first, 1, first);
  EXPECT_EQ(DataError(builder.Finish()), "Filter data is damaged");
  // A node that names itself as its operand.
  TFilterDataBuilder loop;
  // The root has offset 0, so an operand of 0 leads back to it. Such recursion is stopped by the
  // depth limit and reports nesting, unlike the cycle of list elements above, which counts as
  // damage.
  loop.AddNode(ncUnary, opNot, {0});
  EXPECT_EQ(DataError(loop.Finish()), "Filter expression is nested too deeply");
  // References beyond the node area, names without their end, short buffers.
  TFilterDataBuilder far;
  far.AddNode(ncUnary, opNot, {500});
  EXPECT_EQ(DataError(far.Finish()), "Filter data is damaged");
  // The recorded length is 3 and covers just the letters, so no terminating zero lies within the
  // literal.
  std::vector<uint8_t> unterminated = ConstantData(ftString, Text("abc"));
  EXPECT_EQ(DataError(unterminated), "Filter data is damaged");
  EXPECT_EQ(DataError({}), "Filter data is damaged");
  EXPECT_EQ(DataError(std::vector<uint8_t>(10, 0)), "Filter data is damaged");
  std::vector<uint8_t> badStart = ConstantData(ftInteger, Bytes(int32_t{1}));
  // Overwrites the header entry that tells where the literals begin. It now points far behind the
  // end of the small buffer, though nodes and literals are intact.
  PutLittleEndian(badStart.data() + FilterLiteralStartOffset, uint16_t{0xFFFF});
  EXPECT_EQ(DataError(badStart), "Filter data is damaged");
}

// The result of each evaluation is ignored: damaged data may still give a value. The test fails
// only if something other than an Exception gets out or the process dies.
TEST(FilterData, RandomDamageNeverEscapesAsAnythingButAnError) {
  std::vector<std::vector<uint8_t>> seeds;
  const TExprFieldLookup lookup = [](const std::string& name, TFieldType& type) {
    type = name == "S" ? ftString : ftInteger;
    return name == "S" || name == "N" || name == "E";
  };
  // Together the texts bring lists, masks, arithmetic, null tests and functions with one to three
  // arguments into the seeds, so the damage can hit many kinds of nodes.
  for (const char* text : {"N IN (1, 2, N + 1) AND S LIKE 'a%'", "SUBSTRING(S, N, 2) = 'x' OR E IS NULL",
                           "NOT (N * 2 - 1 > 5) AND UPPER(S) = 'ABC*'", "DATE(S, 'dd/mm/yyyy') = DATE(N)"}) {
    seeds.push_back(TExprParser(text, lookup, {foCaseInsensitive}).FilterData());
  }
  // The fixed seed makes a failing sequence repeatable.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> data = seeds[random() % seeds.size()];
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
      const std::size_t at = random() % data.size();
      // A third of the new bytes lie between 0 and 39. Small numbers are more likely to be a
      // plausible class, operator or offset, so the evaluation gets further into the data before
      // it meets the damage.
      data[at] = static_cast<uint8_t>(random() % 3 == 0 ? random() % 40 : random());
    }
    // About one buffer in eight is also cut, possibly to nothing. This has to come after the
    // changes, which take a remainder by the size and need at least one byte.
    if (random() % 8 == 0) data.resize(random() % data.size());
    try {
      EvaluateData(data);
    } catch (const Exception&) {
    }
  }
}

namespace {

// A random filter over the integer fields A, B and C, printed with the parentheses that the
// precedence needs, and evaluated by a plain model of the rules: null operands make null
// numbers and false comparisons; IS NULL, NOT, AND, OR work on plain truth values.
struct TModel {
  // Held by reference, so filters made one after the other continue the same sequence and do not
  // repeat each other.
  std::mt19937& Random;

  using TNumber = std::optional<int64_t>;
  // The text and the function describe the same expression. One of the two functions is set and
  // the other is null: Number makes numeric expressions, Condition makes truth values.
  struct TExpr {
    std::string Text;
    int Precedence;  // 1 OR, 2 AND, 3 NOT, 4 predicate, 5 sum, 6 product, 7 unary, 8 primary
    std::function<TNumber(const std::vector<TNumber>&)> Number;
    std::function<bool(const std::vector<TNumber>&)> Condition;
  };

  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }

  // Adds parentheses only where the parser would otherwise group differently. A sum (5) inside a
  // product (6) becomes "(A + B) * C", while a product inside a sum stays as it is.
  static std::string At(const TExpr& e, int precedence) {
    return e.Precedence < precedence ? "(" + e.Text + ")" : e.Text;
  }

  TExpr Number(int depth) {
    // At depth 0 only a constant or a field can be picked, which ends the recursion.
    const int choice = depth <= 0 ? Pick(2) : Pick(5);
    if (choice == 0) {
      const int64_t value = Pick(9) - 4;
      // A negative constant is printed with a leading minus and so counts as unary (7), not
      // primary (8).
      return {std::to_string(value), value < 0 ? 7 : 8, [value](const auto&) { return TNumber(value); }, nullptr};
    }
    if (choice == 1) {
      const int field = Pick(3);
      return {std::string(1, static_cast<char>('A' + field)), 8, [field](const auto& row) { return row[field]; },
              nullptr};
    }
    if (choice == 2) {
      TExpr operand = Number(depth - 1);
      const std::string inner = At(operand, 7);
      // The blank keeps two minus signs apart: negating -4 gives "- -4" and not "--4".
      return {"-" + std::string(inner[0] == '-' ? " " : "") + inner, 7,
              [f = operand.Number](const auto& row) {
                const TNumber v = f(row);
                return v ? TNumber(-*v) : TNumber();
              },
              nullptr};
    }
    // Left and right are drawn in separate statements. As arguments of one call their order would
    // be up to the compiler, and the same seed could give different filters.
    TExpr left = Number(depth - 1);
    TExpr right = Number(depth - 1);
    const int op = Pick(3);
    const char* symbol = op == 0 ? " + " : op == 1 ? " - " : " * ";
    const int precedence = op == 2 ? 6 : 5;
    // The right side needs a higher precedence because operators of equal rank group to the left.
    // Without it, A - (B - C) would be printed as "A - B - C" and mean something else.
    return {At(left, precedence) + symbol + At(right, precedence + 1), precedence,
            [op, l = left.Number, r = right.Number](const auto& row) {
              const TNumber a = l(row);
              const TNumber b = r(row);
              if (!a || !b) return TNumber();
              return TNumber(op == 0 ? *a + *b : op == 1 ? *a - *b : *a * *b);
            },
            nullptr};
  }

  TExpr Condition(int depth) {
    // At depth 0 the three predicates are left, whose operands are numbers, so conditions stop
    // nesting.
    const int choice = depth <= 0 ? Pick(3) : Pick(7);
    if (choice == 0) {
      TExpr left = Number(2);
      TExpr right = Number(2);
      const int op = Pick(6);
      static const char* const symbols[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
      // Numeric expressions have a precedence of 5 or more, so neither side gets parentheses here.
      return {At(left, 5) + symbols[op] + At(right, 5), 4, nullptr,
              [op, l = left.Number, r = right.Number](const auto& row) {
                const TNumber a = l(row);
                const TNumber b = r(row);
                // Holds for "<>" as well: with a null on either side the two values do not count
                // as different.
                if (!a || !b) return false;
                switch (op) {
                  case 0:
                    return *a == *b;
                  case 1:
                    return *a != *b;
                  case 2:
                    return *a < *b;
                  case 3:
                    return *a > *b;
                  case 4:
                    return *a <= *b;
                  default:
                    return *a >= *b;
                }
              }};
    }
    if (choice == 1) {
      TExpr operand = Number(2);
      const bool negate = Pick(2) == 0;
      // For IS NOT NULL the flag is true and a present value gives true. For IS NULL it is false,
      // so a missing value gives true.
      return {At(operand, 5) + (negate ? " IS NOT NULL" : " IS NULL"), 4, nullptr,
              [negate, f = operand.Number](const auto& row) { return f(row).has_value() == negate; }};
    }
    if (choice == 2) {
      // Lists reach beyond 51 values now and then.
      TExpr left = Number(1);
      // A quarter of the lists have 52 to 81 values, the others 1 to 4.
      const int count = Pick(4) == 0 ? 52 + Pick(30) : 1 + Pick(4);
      std::vector<std::function<TNumber(const std::vector<TNumber>&)>> values;
      std::string text;
      for (int i = 0; i < count; ++i) {
        // Later values are mostly fillers from 105 up. The left side cannot reach them: with depth
        // 1 its largest result is -4 * -4 = 16. Matches therefore come from the computed values,
        // which also appear now and then deep in a long list.
        TExpr value = i < 5 || Pick(10) == 0 ? Number(1) : TExpr{std::to_string(100 + i), 8,
                                                                   [i](const auto&) { return TNumber(100 + i); },
                                                                   nullptr};
        text += (i > 0 ? ", " : "") + At(value, 5);
        values.push_back(value.Number);
      }
      const bool negate = Pick(3) == 0;
      return {At(left, 5) + (negate ? " NOT IN (" : " IN (") + text + ")", 4, nullptr,
              [negate, l = left.Number, values](const auto& row) {
                const TNumber a = l(row);
                bool found = false;
                // A null on the left finds nothing, so IN is false and NOT IN is true. Null values
                // in the list are passed over in the same way and do not spoil a later match.
                if (a) {
                  for (const auto& v : values) {
                    const TNumber b = v(row);
                    if (b && *b == *a) found = true;
                  }
                }
                return found != negate;
              }};
    }
    if (choice == 3) {
      TExpr operand = Condition(depth - 1);
      // NOT binds tighter than AND and OR, so those get parentheses as its operand, while a
      // predicate or another NOT does not.
      return {"NOT " + At(operand, 3), 3, nullptr,
              [f = operand.Condition](const auto& row) { return !f(row); }};
    }
    if (choice == 4) {
      const bool value = Pick(2) == 0;
      return {value ? "TRUE" : "FALSE", 8, nullptr, [value](const auto&) { return value; }};
    }
    TExpr left = Condition(depth - 1);
    TExpr right = Condition(depth - 1);
    const bool isAnd = choice == 5;
    const int precedence = isAnd ? 2 : 1;
    // AND ranks above OR, so an OR below an AND is put in parentheses. As with numbers, a right
    // operand of equal rank is enclosed too, which keeps the printed tree the same as the drawn
    // one.
    return {At(left, precedence) + (isAnd ? " AND " : " OR ") + At(right, precedence + 1), precedence, nullptr,
            [isAnd, l = left.Condition, r = right.Condition](const auto& row) {
              const bool a = l(row);
              const bool b = r(row);
              return isAnd ? a && b : a || b;
            }};
  }
};

}  // namespace

TEST(FilterData, RandomFiltersAgreeWithAPlainModel) {
  // The fields are integers only. A null Boolean field, whose NOT is null and not true, cannot
  // occur, so the two-valued conditions of the model are enough.
  const TExprFieldLookup lookup = [](const std::string& name, TFieldType& type) {
    type = ftInteger;
    return name == "A" || name == "B" || name == "C";
  };
  std::vector<std::vector<TModel::TNumber>> rows;
  // Five values in three fields give 125 rows, which cover each combination with null, negative,
  // zero and positive numbers.
  const TModel::TNumber values[] = {std::nullopt, -2, 0, 1, 3};
  for (const auto& a : values) {
    for (const auto& b : values) {
      for (const auto& c : values) rows.push_back({a, b, c});
    }
  }
  std::mt19937 random(20240601);
  TModel model{random};
  for (int i = 0; i < 400; ++i) {
    const TModel::TExpr filter = model.Condition(4);
    std::vector<uint8_t> data;
    // Generated text must parse, so an error here means that the generator and the parser disagree
    // about the grammar. FAIL leaves the test at once, with the text in the message.
    try {
      data = TExprParser(filter.Text, lookup, {}).FilterData();
    } catch (const Exception& e) {
      FAIL() << filter.Text << ": " << e.Message();
    }
    for (const auto& row : rows) {
      TFakeRecord record;
      for (int f = 0; f < 3; ++f) {
        record.Values[std::string(1, static_cast<char>('A' + f))] = row[f] ? Variant(*row[f]) : Null();
      }
      // Stops at the first difference, because one wrong rule would repeat for many of the 125
      // rows. The text alone is enough to rebuild the filter.
      ASSERT_EQ(FilterDataAccepts(data, record), filter.Condition(row)) << filter.Text;
    }
  }
}

TEST(MatchesMask, WildcardsSetsAndCase) {
  struct Case {
    const char* text;
    const char* mask;
    bool matches;
  };
  // A mask must cover the whole text, so "ab" does not match "abc". In "mississippi" the star
  // before "ppi" has to absorb "issi", the four letters after the first "iss". A dash at the end
  // of a set is an ordinary character, an empty set matches nothing, and a negated empty set
  // matches any character. Case is ignored beyond ASCII as well, also inside a set, in contrast to
  // the UPPER function of the filters.
  const Case cases[] = {
      {"", "", true},          {"", "*", true},          {"a", "", false},         {"", "?", false},
      {"abc", "abc", true},    {"ABC", "abc", true},     {"abc", "ab", false},     {"ab", "abc", false},
      {"abc", "a*", true},     {"abc", "*c", true},      {"abc", "*b*", true},     {"abc", "a*b*c*", true},
      {"abc", "?b?", true},    {"abc", "??", false},     {"abc", "***", true},     {"aXbXc", "a*c", true},
      {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*x", false},
      {"b", "[a-c]", true},    {"B", "[a-c]", true},     {"d", "[a-c]", false},    {"d", "[!a-c]", true},
      {"b", "[!a-c]", false},  {"-", "[a-]", true},      {"]", "]", true},         {"x", "[]", false},
      {"x", "[!]", true},      {"*", "[*]", true},       {"a", "[*]", false},      {"%", "%", true},
      {"\xE4", "\xC4", true},  {"\xE4", "[\xC4]", true}, {"\xFF", "\x9F", true},   {"a*", "a[*]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.text << " ~ " << c.mask;
  }
  // An unclosed set is an error even when there is no text to compare with it. In the next case
  // the star comes first and does not hide the error behind it.
  EXPECT_THROW(MatchesMask("", "[ab"), EMaskException);
  EXPECT_THROW(MatchesMask("a", "*[!"), EMaskException);
}

TEST(MatchesMask, AgreesWithAPlainMatcher) {
  // A naive recursive matcher over "*", "?" and literals, on small alphabets.
  std::function<bool(std::string_view, std::string_view)> naive = [&](std::string_view t, std::string_view m) {
    if (m.empty()) return t.empty();
    // A star either stands for nothing or takes one character and stays in place for the rest.
    // Trying both can be slow, but masks here have at most 6 characters and texts at most 8.
    if (m[0] == '*') return naive(t, m.substr(1)) || (!t.empty() && naive(t.substr(1), m));
    if (t.empty()) return false;
    if (m[0] != '?' && AnsiUpperChar(m[0]) != AnsiUpperChar(t[0])) return false;
    return naive(t.substr(1), m.substr(1));
  };
  std::mt19937 random(99);
  const std::string textAlphabet = "abAB";
  // Sets are left out because the simple matcher does not know them. The alphabets are small and
  // in mixed case, so that random pairs match often enough to test both answers.
  const std::string maskAlphabet = "abB*?";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    std::string mask;
    // The length is drawn once when the loop starts, and n then counts down. Zero is possible, so
    // empty texts and empty masks occur too.
    for (int n = static_cast<int>(random() % 9); n > 0; --n) text += textAlphabet[random() % textAlphabet.size()];
    for (int n = static_cast<int>(random() % 7); n > 0; --n) mask += maskAlphabet[random() % maskAlphabet.size()];
    ASSERT_EQ(MatchesMask(text, mask), naive(text, mask)) << text << " ~ " << mask;
  }
}

TEST_F(FilterEvaluation, TheDeepestFilterTheParserMakesEvaluates) {
  // Each of these trees is exactly as deep as the parser allows.
  std::string conditions = "Paid";
  // AND groups to the left, so each further term puts one more node on top. With a limit of 4 this
  // would be three AND nodes above a field, which makes four levels.
  for (int i = 1; i < MaxFilterDepth; ++i) conditions += " AND Paid";
  std::string negations;
  // The comparison and the field take two levels, so the loop adds two signs fewer than the limit.
  for (int i = 2; i < MaxFilterDepth; ++i) negations += "- ";
  std::string list = "Id IN (";
  // Here the IN node, the list element and the field take three levels, so there are three signs
  // fewer than the limit.
  for (int i = 3; i < MaxFilterDepth; ++i) list += "- ";
  list += "Id, 1)";
  EXPECT_EQ(Accepted(conditions), "1,4");
  // The number of signs is even when the limit is even, and then Qty itself is compared with -3.
  // Otherwise one sign remains and its negative is compared with 3. Row 5 holds -3 and matches
  // both ways.
  EXPECT_EQ(Accepted(negations + "Qty = " + (MaxFilterDepth % 2 == 0 ? "-3" : "3")), "5");
  // The parity is reversed here, with one sign fewer. For an even limit the list is -Id and 1,
  // which only id 1 satisfies. For an odd limit the signs cancel, Id is compared with itself, and
  // each row is accepted.
  EXPECT_EQ(Accepted(list), MaxFilterDepth % 2 == 0 ? "1" : "1,2,3,4,5");
  // One more term exceeds the limit. The first 45 characters hold "error: " (7) and the message
  // (38), so text that may follow it does not matter.
  EXPECT_EQ(Accepted(conditions + " AND Paid").substr(0, 45), "error: Filter expression is nested too deeply");
}
