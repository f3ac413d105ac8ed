// IF, IFNULL and COALESCE give a result that holds whichever argument they choose: for every pair
// of numeric types (SMALLINT, WORD, INTEGER, LARGEINT, FLOAT, MONEY, DECIMALs of two scales) and of
// a short and a long text, with each type's least and greatest values, every form gives the value
// the same column gives selected alone, in a result column of the type that holds both.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/sql/select_test_support.h"
#include "platform/base/bcd.h"

namespace kestrova::sql_tests {
namespace {

// A column of table V: its name, its declared type, and its least and greatest values as SQL
// literals.
struct TValueColumn {
  const char* Name;
  const char* Type;
  std::string Least;
  std::string Greatest;
};

const std::string LongText(250, 'z');

const std::vector<TValueColumn>& ValueColumns() {
  static const std::vector<TValueColumn> columns{
      {"s", "SMALLINT", "-32768", "32767"},
      {"w", "WORD", "0", "65535"},
      {"i", "INTEGER", "-2147483648", "2147483647"},
      {"l", "LARGEINT", "-9223372036854775807", "9223372036854775807"},
      {"f", "FLOAT", "-1.7976931348623157E308", "1.7976931348623157E308"},
      {"m", "MONEY", "-1.7976931348623157E308", "1.7976931348623157E308"},
      {"d", "DECIMAL(6,2)", "-9999.99", "9999.99"},
      // A decimal literal is read as a FLOAT; a text gives the DECIMAL every digit.
      {"e", "DECIMAL(18,4)", "CAST('-922337203685477.5808' AS DECIMAL(18,4))",
       "CAST('922337203685477.5807' AS DECIMAL(18,4))"},
      {"t", "VARCHAR(1)", "''", "'a'"},
      {"u", "VARCHAR(250)", "''", "'" + LongText + "'"},
  };
  return columns;
}

// The type a choice between two columns gives: data type, subtype, and for a DECIMAL its scale,
// for a text its length.
struct TResultType {
  TDataType DataType;
  TDataSubType SubType = sbNone;
  int32_t SizeOrScale = 0;
};

TResultType Common(char a, char b) {
  if (a > b) std::swap(a, b);
  if (a == b) {
    static const std::map<char, TResultType> same{
        {'s', {dtSmallInt}}, {'w', {dtWord}},           {'i', {dtInteger}}, {'l', {dtLargeInt}}, {'f', {dtFloat}},
        {'m', {dtFloat, sbMoney}}, {'d', {dtBCD, sbNone, 2}}, {'e', {dtBCD, sbNone, 4}}, {'t', {dtString, sbNone, 1}},
        {'u', {dtString, sbNone, 250}}};
    return same.at(a);
  }
  // Each unordered pair once, its letters in order.
  static const std::map<std::string, TResultType> pairs{
      {"sw", {dtInteger}},        {"is", {dtInteger}},       {"ls", {dtLargeInt}},    {"fs", {dtFloat}},
      {"ms", {dtFloat, sbMoney}}, {"ds", {dtBCD, sbNone, 2}}, {"es", {dtBCD, sbNone, 4}}, {"iw", {dtInteger}},
      {"lw", {dtLargeInt}},       {"fw", {dtFloat}},         {"mw", {dtFloat, sbMoney}}, {"dw", {dtBCD, sbNone, 2}},
      {"ew", {dtBCD, sbNone, 4}}, {"il", {dtLargeInt}},      {"fi", {dtFloat}},       {"im", {dtFloat, sbMoney}},
      {"di", {dtBCD, sbNone, 2}}, {"ei", {dtBCD, sbNone, 4}}, {"fl", {dtFloat}},       {"lm", {dtFloat, sbMoney}},
      // A LARGEINT with a DECIMAL: a DECIMAL holds no more than fifteen whole digits, a LARGEINT
      // no fraction; a FLOAT keeps both.
      {"dl", {dtFloat}},          {"el", {dtFloat}},         {"fm", {dtFloat}},       {"df", {dtFloat}},
      {"ef", {dtFloat}},          {"dm", {dtFloat, sbMoney}}, {"em", {dtFloat, sbMoney}}, {"de", {dtBCD, sbNone, 4}},
      {"tu", {dtString, sbNone, 250}}};
  return pairs.at(std::string{a, b});
}

// One cell read back: its field's type and its value as text (numbers exact, FLOATs to 17
// digits, "NULL" for none).
struct TCell {
  TFieldDefinition Field{};
  std::string Value;
};

class TChoiceResultTypesTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    std::string columns = "id INTEGER, k INTEGER";
    std::string names = "id, k";
    std::string least = "1, 1";
    std::string greatest = "2, 1";
    for (const TValueColumn& column : ValueColumns()) {
      columns += std::string(", ") + column.Name + " " + column.Type;
      names += std::string(", ") + column.Name;
      least += ", " + column.Least;
      greatest += ", " + column.Greatest;
    }
    // V holds each type's least value in row 1 and its greatest in row 2; N is one row of NULLs.
    ExecStatement("CREATE TABLE V (" + columns + ")");
    ExecStatement("CREATE TABLE N (" + columns + ")");
    ExecStatement("INSERT INTO V (" + names + ") VALUES (" + least + ")");
    ExecStatement("INSERT INTO V (" + names + ") VALUES (" + greatest + ")");
    ExecStatement("INSERT INTO N (id) VALUES (3)");
  }

  static std::string Real(double value) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
  }

  static TCell Cell(TDataCursor& cursor, int32_t field, const uint8_t* record) {
    TCell cell;
    cursor.GetFieldDefinition(field, cell.Field);
    uint8_t value[300] = {};
    bool isNull = true;
    cursor.GetField(field, record, value, isNull);
    if (isNull) {
      cell.Value = "NULL";
      return cell;
    }
    const auto as = [&](auto zero) {
      std::memcpy(&zero, value, sizeof(zero));
      return zero;
    };
    switch (cell.Field.DataType) {
      case dtSmallInt:
        cell.Value = std::to_string(as(int16_t{}));
        break;
      case dtWord:
        cell.Value = std::to_string(as(uint16_t{}));
        break;
      case dtInteger:
        cell.Value = std::to_string(as(int32_t{}));
        break;
      case dtLargeInt:
        cell.Value = std::to_string(as(int64_t{}));
        break;
      case dtFloat:
        cell.Value = Real(as(double{}));
        break;
      case dtBCD:
        cell.Value = BcdToStr(as(TBcd{}));
        break;
      case dtString:
        cell.Value = reinterpret_cast<const char*>(value);
        break;
      default:
        cell.Value = "?";
        break;
    }
    return cell;
  }

  // The rows of the statement's result, as cells.
  std::vector<std::vector<TCell>> Cells(const std::string& text) {
    std::vector<std::vector<TCell>> rows;
    const TRaised raised = Raised([&] {
      TDataCursor& cursor = *Execute(Prepare(text));
      std::vector<uint8_t> record(cursor.RecordBufferSize);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        rows.emplace_back();
        for (int32_t i = 1; i <= cursor.LogicalFieldCount; ++i) rows.back().push_back(Cell(cursor, i, record.data()));
      }
    });
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    Statements.clear();
    return rows;
  }

  // The chosen value holds the value selected alone: the same number or text, or, where a FLOAT
  // holds another type's value, that value to the FLOAT's precision.
  static void ExpectHolds(const TCell& chosen, const TCell& alone, const TResultType& type) {
    EXPECT_EQ(chosen.Field.DataType, type.DataType);
    EXPECT_EQ(chosen.Field.SubType, type.SubType);
    if (type.DataType == dtBCD) {
      EXPECT_EQ(chosen.Field.Decimals, type.SizeOrScale);
    }
    if (type.DataType == dtString) {
      EXPECT_EQ(chosen.Field.Size, type.SizeOrScale);
    }
    if (chosen.Field.DataType == dtString || alone.Field.DataType == dtString) {
      EXPECT_EQ(chosen.Value, alone.Value);
      return;
    }
    const long double got = std::strtold(chosen.Value.c_str(), nullptr);
    const long double wanted = std::strtold(alone.Value.c_str(), nullptr);
    if (chosen.Field.DataType == dtFloat && alone.Field.DataType != dtFloat) {
      EXPECT_LE(std::fabs(got - wanted), std::fabs(wanted) * std::ldexp(1.0L, -52))
          << chosen.Value << " for " << alone.Value;
    } else {
      EXPECT_EQ(got, wanted) << chosen.Value << " for " << alone.Value;
    }
  }
};

TEST_F(TChoiceResultTypesTest, EveryFormGivesTheChosenValueWhole) {
  for (const TValueColumn& x : ValueColumns()) {
    // One statement per first argument: each form with every second argument of its kind, and the
    // cell each form must give (the first or the second argument alone).
    const std::string X = std::string("V.") + x.Name;
    const bool xText = std::string(x.Type).find("CHAR") != std::string::npos;
    std::string text = "SELECT V.id";
    std::vector<std::string> forms;
    std::vector<std::size_t> alone;
    std::vector<TResultType> types;
    for (const TValueColumn& y : ValueColumns()) {
      if (xText != (std::string(y.Type).find("CHAR") != std::string::npos)) continue;
      const std::string Y = std::string("V.") + y.Name;
      text += ", " + X + ", " + Y;
      const std::size_t first = forms.size() + 1;
      // Each form, and whether it chooses X (else Y).
      const std::vector<std::pair<std::string, bool>> chosen{
          {"IF(V.k > 0, " + X + ", " + Y + ")", true},
          {"IF(V.k < 0, " + X + ", " + Y + ")", false},
          {"IFNULL(N.k, " + X + ", " + Y + ")", true},
          {"IFNULL(V.k, " + X + ", " + Y + ")", false},
          {"COALESCE(" + X + ", " + Y + ")", true},
          {"COALESCE(N." + std::string(x.Name) + ", " + Y + ")", false},
      };
      forms.insert(forms.end(), {X, Y});
      alone.insert(alone.end(), {0, 0});
      types.insert(types.end(), 2, TResultType{});
      for (const auto& [form, choosesX] : chosen) {
        text += ", " + form;
        forms.push_back(form);
        alone.push_back(choosesX ? first : first + 1);
        types.push_back(Common(x.Name[0], y.Name[0]));
      }
    }
    text += " FROM V, N ORDER BY V.id";
    SCOPED_TRACE(text);
    const std::vector<std::vector<TCell>> rows = Cells(text);
    ASSERT_EQ(rows.size(), 2u);
    for (const std::vector<TCell>& row : rows) {
      ASSERT_EQ(row.size(), 1 + forms.size());
      for (std::size_t i = 0; i < forms.size(); ++i) {
        if (alone[i] == 0) continue;
        SCOPED_TRACE(forms[i] + " giving " + row[alone[i]].Value);
        ExpectHolds(row[1 + i], row[alone[i]], types[i]);
      }
    }
  }
}

// The values that a choice cut to its first argument's type lost, each as selected alone.
TEST_F(TChoiceResultTypesTest, ALaterArgumentKeepsItsValue) {
  ExecStatement(
      "CREATE TABLE T (id INTEGER NOT NULL, n2 SMALLINT, f1 FLOAT, d DECIMAL(6,2), g LARGEINT, dt DATE, ts TIMESTAMP, "
      "PRIMARY KEY (id))");
  ExecStatement(
      "INSERT INTO T (id, n2, f1, d, g, dt, ts) VALUES (100851, 8, -25.5, 1234.56, 9000000000, '2021-03-04', "
      "'2021-03-05 10:20:30')");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"IF(f1 IS NULL, n2, id)", "id"},
      {"IF(f1 IS NULL, n2, f1)", "f1"},
      {"IF(f1 IS NULL, n2, d)", "d"},
      {"IF(f1 IS NULL, id, g)", "g"},
      {"COALESCE(CAST(NULL AS SMALLINT), id)", "id"},
      {"IFNULL(f1, n2, d)", "d"},
      {"IF(f1 IS NULL, d, f1)", "f1"},
      {"COALESCE(CAST(NULL AS DECIMAL(6,2)), g)", "g"},
      // A DATE with a TIMESTAMP keeps the time of day.
      {"IF(f1 IS NULL, dt, ts)", "ts"},
      {"COALESCE(dt, ts)", "CAST(dt AS TIMESTAMP)"},
  };
  for (const auto& [choice, alone] : cases) {
    SCOPED_TRACE(choice);
    const std::vector<std::vector<std::string>> chosen = SelectSorted("SELECT CAST(" + choice + " AS VARCHAR(40)) FROM T");
    const std::vector<std::vector<std::string>> expected = SelectSorted("SELECT CAST(" + alone + " AS VARCHAR(40)) FROM T");
    EXPECT_EQ(chosen, expected);
    EXPECT_NE(expected, (std::vector<std::vector<std::string>>{{"NULL"}}));
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
