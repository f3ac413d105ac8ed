/*
 * Checks that BuildNextFilterExpression turns a verified filter into a new tree that admits the
 * same records, with constants and text comparisons reshaped to suit the columns. Verified parses
 * a text and resolves its columns through LookUp, Rewritten builds the new tree, and Rows
 * evaluates a tree on records in memory, reading them through Load. LookUp stores a column's index
 * in the node and Load uses it to pick the bytes, so Columns and the slots of a record must keep
 * the same order. Other tests look at the shape of the new tree, printed by Prefix or read from
 * its fields.
 */
#include "db/support/expr/filter_rewriting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/expr/expr_test_support.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/numeric_functions.h"
#include "platform/base/date_time.h"

using expr_test::FilterOptions;
using expr_test::Parse;
using expr_test::Prefix;
using kestrova::TExpTokenTree;

namespace {

struct TColumn {
  // The name a filter uses for the column; its index in the table below, not this name, finds the
  // data in a record.
  const char* Name;
  TDataType Type;
  int32_t Size;
  uint8_t Scale;
};

// The index of a column is its field number and its slot in a record. Records fills the slots by
// number, so a column put in the middle would shift all those after it.
const TColumn Columns[] = {{"Qty", dtInteger, 4, 0},  {"Small", dtSmallInt, 2, 0}, {"Name", dtString, 21, 0},
                           {"Born", dtDate, 4, 0},    {"Price", dtBCD, 34, 2},      {"Rate", dtFloat, 8, 0},
                           {"Big", dtLargeInt, 8, 0}, {"Stamp", dtTimeStamp, 8, 0}};

// Callback for the verification. It gives the node the type, size and scale of its column, on
// which the type checks and the rewriting of constants depend, and returns false for a name that
// is not in the table.
bool LookUp(intptr_t, TExpToken& node) {
  for (std::size_t i = 0; i < std::size(Columns); ++i) {
    if (!SameText(node.ColumnName, Columns[i].Name)) continue;
    node.FieldNumber = static_cast<uint16_t>(i);
    node.DataType = Columns[i].Type;
    node.SetDataSize(Columns[i].Size);
    node.Scale = Columns[i].Scale;
    return true;
  }
  return false;
}

// A record: each column's stored bytes, or none for NULL.
using TRecord = std::vector<std::vector<uint8_t>>;

// Copies the value as it lies in memory, so T must be a type that may be copied byte by byte.
template <class T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The terminating zero makes an empty string one byte long. Without it an empty string would be an
// empty vector, which means NULL here.
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

bool Load(intptr_t, uint8_t* buffer, TExpToken& node) {
  // The buffer is no raw record: Rows passes the address of a TRecord through the evaluator's byte
  // pointer, and it is cast back here.
  const TRecord& record = *reinterpret_cast<const TRecord*>(buffer);
  const std::vector<uint8_t>& bytes = record.at(node.FieldNumber);
  node.IsNull = bytes.empty();
  kestrova::ClearStoredValue(node);
  // A string's size follows the record and not the column: 'Smith' gives 6. NULL has no bytes, and
  // the size is then held at 1.
  if (node.DataType == dtString) node.SetDataSize(static_cast<int32_t>(std::max<std::size_t>(bytes.size(), 1)));
  node.ResizeValueBuffer(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(node.ValueBuffer.get(), bytes.data(), bytes.size());
  return true;
}

// A timestamp column holds milliseconds as a double, which matches the 8 bytes given in Columns.
double Stamp(int y, int m, int d, int h) {
  return TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(y, m, d) + EncodeTime(h, 0, 0, 0)));
}

// A date column holds just the day number, as a 4-byte integer.
int32_t Day(int y, int m, int d) { return DateTimeToTimeStamp(EncodeDate(y, m, d)).Date; }

// A dozen records of every column type, with NULLs.
std::vector<TRecord> Records() {
  // Currency counts ten-thousandths, so cents are multiplied by 100: 250 becomes 25000, which is
  // 2.50.
  auto price = [](int64_t cents) { return Bytes(CurrToTBCD(Currency::FromScaled(cents * 100), 2)); };
  std::vector<TRecord> records;
  const int32_t quantities[] = {1, 2, 3, -2, -3, 0, 2, 3, 7, 100, 2, 0};
  // 4464 is what is left of 70000 in 16 bits (70000 - 65536). If the rewriting cut the constant to
  // the column's type, "Small = 70000" would wrongly admit records 0 and 5.
  const int16_t smalls[] = {4464, 100, -1, 32767, 0, 4464, 5, 6, 7, 8, 9, 10};
  const char* names[] = {"Smith", "smith", "Smithers", "Sm", "Jones", "", "SMITH", "Sm*", "a*b", "a*bc", "x", "Smi"};
  for (int i = 0; i < 12; ++i) {
    TRecord r(std::size(Columns));
    // Each column is NULL in one record, and no record has more than one NULL, so a wrong row
    // points to a single column.
    if (i != 11) r[0] = Bytes(quantities[i]);
    if (i != 10) r[1] = Bytes(smalls[i]);
    if (i != 5) r[2] = Text(names[i]);
    if (i != 9) r[3] = Bytes(Day(2006, 5, 3 + i % 3));
    if (i != 8) r[4] = price(250 + i);
    if (i != 7) r[5] = Bytes(1.5 + i);
    if (i != 6) r[6] = Bytes(int64_t{i} - 5);
    // Record 0 falls exactly on midnight of 4 May, the edge for comparing the timestamp with a
    // date.
    if (i != 4) r[7] = Bytes(Stamp(2006, 5, 4, i));
    records.push_back(r);
  }
  return records;
}

TExpTokenTree Verified(const std::string& text) {
  TExpTokenTree tree = Parse(text, FilterOptions());
  // Works on the tree in place: the columns are looked up and the types set here, which both the
  // evaluation and the rewriting need.
  VerifyExpressionToken(QORVEX_INVALIDFILTER, "", "Orders", "filter expression", *tree, nullptr, 0, LookUp, true, true);
  return tree;
}

TExpTokenTree Rewritten(const TExpToken& tree, bool caseInsensitive, bool noPartialCompare) {
  // The new tree comes back as a raw pointer and is owned by the returned TExpTokenTree. The
  // source tree is only read.
  return TExpTokenTree(BuildNextFilterExpression(tree, 0, Load, 0, 0, caseInsensitive, noPartialCompare));
}

// The numbers of the records the tree admits.
std::vector<int> Rows(const TExpToken& tree, std::vector<TRecord>& records) {
  std::vector<int> rows;
  for (std::size_t i = 0; i < records.size(); ++i) {
    TExpTokenTree value(
        EvaluateExpressionToken(tree, reinterpret_cast<uint8_t*>(&records[i]), 0, Load, 0, 0));
    // A NULL result does not admit the record. Any other result is read as the two-byte truth
    // value, so the tree must be a condition.
    if (!value->IsNull && kestrova::StoredValue<uint16_t>(*value) != 0) rows.push_back(static_cast<int>(i));
  }
  return rows;
}

}  // namespace

TEST(FilterRewriting, TheRewrittenFilterAdmitsTheSameRecords) {
  std::vector<TRecord> records = Records();
  // A NULL column makes a comparison false, except for <>, which it makes true. Record 11 has no
  // Qty, so it is missing from "Qty < 2.5" but present in "Qty <> 2.5".
  const struct {
    const char* Text;
    std::vector<int> Rows;  // when given, what both must admit
  } cases[] = {
      {"Qty >= 2.5", {2, 7, 8, 9}},
      {"Qty = 2.5", {}},
      {"Qty < 2.5", {0, 1, 3, 4, 5, 6, 10}},
      {"Qty > -2.5", {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}},
      {"Qty <= -2.5", {4}},
      {"Qty <> 2.5", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"Small = 70000", {}},
      {"Small < 70000", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
      {"Small = 4464", {0, 5}},
      {"Qty BETWEEN 1.5 AND 3.5", {1, 2, 6, 7, 10}},
      {"Qty IN (2.5, 3, 7.0)", {2, 7, 8}},
      {"Born = CAST('2006-05-04 12:00' AS TIMESTAMP)", {}},
      {"Born >= CAST('2006-05-04 12:00' AS TIMESTAMP)", {2, 5, 8, 11}},
      {"Born < CAST('2006-05-04 00:00' AS TIMESTAMP)", {0, 3, 6}},
      {"Stamp >= CAST('2006-05-04' AS DATE)", {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11}},
      {"Price >= 2.555", {6, 7, 9, 10, 11}},
      {"Price = 2.5", {0}},
      // A float equals the BCD value it rounds to at ten-thousandths, though not exact in binary.
      {"Price = 2.53", {3}},
      {"Price IN (2.51, 2.57, 2.59, 2.61)", {1, 7, 9, 11}},
      {"Price <= 2.53", {0, 1, 2, 3}},
      {"Price > 2.57", {9, 10, 11}},
      {"Price = 2.531", {}},
      {"Price < 2.5301", {0, 1, 2, 3}},
      {"Rate > 2", {1, 2, 3, 4, 5, 6, 8, 9, 10, 11}},
      {"Big = 2.0", {7}},
      {"Big > 1e30", {}},
      {"Name = 'Smith'", {0}},
      {"Name LIKE 'Sm%'", {0, 2, 3, 7, 11}},
      {"Name NOT LIKE 'Sm%'", {1, 4, 5, 6, 8, 9, 10}},
      {"Qty = Small - 4462", {}},
      {"NOT (Qty >= 2.5) AND Name <> 'x'", {0, 1, 3, 4, 5, 6, 11}},  // NULLs: false >= and true <>
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TExpTokenTree verified = Verified(c.Text);
    // Taken before the rewriting, to show afterwards that the source tree was left as it was.
    TExpTokenTree copy(CopyExpressionTokens(verified.get()));
    TExpTokenTree rewritten = Rewritten(*verified, false, true);
    EXPECT_TRUE(CompareExpressionTokens(verified.get(), copy.get())) << "the source tree is unchanged";
    const std::vector<int> expected = Rows(*verified, records);
    EXPECT_EQ(Rows(*rewritten, records), expected) << Prefix(rewritten.get());
    // Comparing the two trees with each other would miss an error they share, so the rows are also
    // pinned by hand.
    EXPECT_EQ(expected, c.Rows);
  }
}

TEST(FilterRewriting, ConstantsTakeTheColumnsTypeWhereTheMeaningAllows) {
  TExpTokenTree ge = Rewritten(*Verified("Qty >= 2.5"), false, true);
  EXPECT_EQ(Prefix(ge.get()), "GE(Qty, 3)") << "the nearest whole number that keeps the meaning";
  // The rounding depends on the operator. Above 2.5 and above 2 are the same for whole numbers, so
  // > rounds down, while >= has to round up to 3.
  TExpTokenTree gt = Rewritten(*Verified("Qty > 2.5"), false, true);
  EXPECT_EQ(Prefix(gt.get()), "GT(Qty, 2)");
  TExpTokenTree eq = Rewritten(*Verified("Qty = 2.5"), false, true);
  EXPECT_EQ(Prefix(eq.get()), "EQ(Qty, 2.5F)") << "kept in its own type, not served by an index";
  // 70000 does not fit in a SMALLINT, so the constant stays an INTEGER.
  TExpTokenTree small = Rewritten(*Verified("Small = 70000"), false, true);
  EXPECT_EQ(small->Right->DataType, dtInteger);
  TExpTokenTree cents = Rewritten(*Verified("Price = 19.99"), false, true);
  EXPECT_EQ(cents->Right->DataType, dtBCD) << "a float the column's scale holds, served by an index";
  TExpTokenTree places = Rewritten(*Verified("Price = 19.991"), false, true);
  EXPECT_EQ(places->Right->DataType, dtFloat) << "more places than the column holds: kept";
  TExpTokenTree real = Rewritten(*Verified("Rate = 3"), false, true);
  EXPECT_EQ(Prefix(real.get()), "EQ(Rate, 3F)");
  TExpTokenTree money = Rewritten(*Verified("Rate = CAST(2.5 AS DECIMAL(8,2))"), false, true);
  // Kept, and the floats of its amount bound for the column's index.
  EXPECT_EQ(Prefix(money.get()), "AND(BETWEEN(Rate, 2.49995F, 2.50005F), EQ(Rate, CAST))");
  // Stops the test if there is no right side, since the next line reads through it.
  ASSERT_NE(money->Right, nullptr);
  EXPECT_EQ(money->Right->Right->DataType, dtBCD) << "a float and a BCD value compare as money: kept";
  // This is 2^63 - 1, which needs more than the 53 bits of precision a double has. The constant in
  // the next case is 2^53, which a double holds exactly.
  TExpTokenTree largest = Rewritten(*Verified("Rate < 9223372036854775807"), false, true);
  EXPECT_EQ(largest->Right->DataType, dtLargeInt) << "no double holds it: kept";
  TExpTokenTree holds = Rewritten(*Verified("Rate < 9007199254740992"), false, true);
  EXPECT_EQ(holds->Right->DataType, dtFloat);
  TExpTokenTree sum = Rewritten(*Verified("Qty = Big + 1"), false, true);
  EXPECT_EQ(Prefix(sum.get()), "EQ(Qty, ADD(Big, 1))") << "a side with a column stays an expression";
}

// A FLOAT column against a DECIMAL value, by each operator: the FLOAT bounds the rewriting adds
// admit, alone, exactly the floats the comparison admits. The floats lie around the edges of the
// amounts, where the rounding to ten-thousandths decides, near zero, at fractions binary floats
// miss, and where a float's ten-thousandths are coarser than one.
TEST(FilterRewriting, TheBoundsOfAFloatAgainstADecimalAdmitWhatTheComparisonAdmits) {
  // The amounts run up to the limits of a signed 64-bit count of ten-thousandths; the last one is
  // exactly the lowest such value, -2^63 / 10000.
  const char* const amounts[] = {"0.01", "-0.01", "0", "19.99", "-2.5", "1234567.89", "92233720368.5477",
                                 "922337203685477.58", "-922337203685477.5808"};
  const char* const operators[] = {"=", "<", "<=", ">", ">="};
  std::vector<TRecord> records;
  for (const char* amount : amounts) {
    const long double value = std::strtold(amount, nullptr);
    // Half a ten-thousandth to either side of an amount is where rounding changes from one amount
    // to the next, so those are the floats that can be wrongly admitted or refused.
    for (const long double edge : {value - 0.00005L, value, value + 0.00005L}) {
      double at = static_cast<double>(edge);
      // Goes three floats down from the edge, then the next loop takes seven going up, so the edge
      // lies in the middle with three neighbours on each side.
      for (int step = 0; step < 3; ++step) at = std::nextafter(at, -HUGE_VAL);
      for (int step = 0; step < 7; ++step, at = std::nextafter(at, HUGE_VAL)) {
        TRecord r(std::size(Columns));
        r[5] = Bytes(at);
        records.push_back(r);
      }
    }
  }
  records.emplace_back(std::size(Columns));  // a NULL
  for (const char* amount : amounts) {
    for (const char* op : operators) {
      const std::string text = std::string("Rate ") + op + " CAST('" + amount + "' AS DECIMAL(20,4))";
      SCOPED_TRACE(text);
      const TExpTokenTree verified = Verified(text);
      const TExpTokenTree rewritten = Rewritten(*verified, false, true);
      // The root must be the AND that joins the bounds to the comparison, because the check below
      // evaluates its left side by itself.
      ASSERT_EQ(rewritten->Operator, eoAND) << Prefix(rewritten.get());
      const std::vector<int> admitted = Rows(*verified, records);
      EXPECT_EQ(Rows(*rewritten, records), admitted);
      // The bounds alone must give the same rows. In the whole tree the comparison would filter
      // out what too wide a range lets in, and the error would not show.
      EXPECT_EQ(Rows(*rewritten->Left, records), admitted) << Prefix(rewritten.get());
    }
  }
  // Unequal floats are no range: only the comparison.
  EXPECT_EQ(Prefix(Rewritten(*Verified("Rate <> CAST(2.5 AS DECIMAL(8,2))"), false, true).get()), "NE(Rate, CAST)");
}

TEST(FilterRewriting, TextComparisonsBecomeCompareNodes) {
  const struct {
    const char* Text;
    // The two options of the rewriting. With NoPartial set, a star at the end is an ordinary
    // character: 'Sm*' keeps it and is compared whole.
    bool CaseInsensitive, NoPartial;
    bool Compare;
    const char* Value;
    // The number of leading characters to compare, or 0 for the whole text. 'Sm*' gives 'Sm' with
    // 2, and 'a*b*' loses only its last star, which gives 3.
    int32_t Length;
    // Whether the node ignores case. UPPER on both sides sets it even without the option, and
    // LOWER does not.
    bool Flag;
  } cases[] = {
      {"Name = 'Sm*'", false, false, true, "'Sm'", 2, false},
      {"Name = 'Sm*'", false, true, true, "'Sm*'", 0, false},
      {"Name = 'Sm**'", false, false, true, "'Sm'", 2, false},
      {"Name = '*mith'", false, false, false, "'*mith'", 0, false},
      {"Name = '*mith'", true, false, true, "'*mith'", 0, true},
      {"Name = 'smith'", true, false, true, "'smith'", 0, true},
      {"Name = 'a*b*'", true, false, true, "'a*b'", 3, true},
      {"Name <> 'Sm*'", false, false, true, "'Sm'", 2, false},
      {"Name > 'Sm*'", false, false, false, "'Sm*'", 0, false},
      {"Name LIKE 'abc%'", false, true, true, "'abc'", 3, false},
      {"Name NOT LIKE 'abc%%'", false, true, true, "'abc'", 3, false},
      {"Name LIKE 'a_c%'", false, true, false, "", 0, false},
      {"Name LIKE '%abc'", false, true, false, "", 0, false},
      {"UPPER(Name) = UPPER('abc')", false, true, false, "'ABC'", 0, true},
      {"LOWER(Name) = LOWER('abc')", false, true, false, "'abc'", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TExpTokenTree tree = Rewritten(*Verified(c.Text), c.CaseInsensitive, c.NoPartial);
    EXPECT_EQ(tree->NodeClass == enCOMPARE, c.Compare);
    // A LIKE whose pattern is no plain prefix, such as 'a_c%', may have no right operand, and then
    // the row's Value is not compared.
    if (tree->Right != nullptr) {
      EXPECT_EQ(Prefix(tree->Right), c.Value);
    }
    EXPECT_EQ(tree->CompareLength, c.Length);
    EXPECT_EQ(tree->CaseInsensitive, c.Flag);
  }
  TExpTokenTree notLike = Rewritten(*Verified("Name NOT LIKE 'abc%'"), false, true);
  // NOT LIKE with a plain prefix turns into a "not equal" on that prefix, and the node has no
  // arguments left.
  EXPECT_EQ(notLike->Operator, eoNE);
  EXPECT_TRUE(notLike->Arguments.empty());

  std::vector<TRecord> records = Records();
  TExpTokenTree prefix = Rewritten(*Verified("Name = 'Sm*'"), false, false);
  // Without the option the prefix is matched by case: Smith, Smithers, Sm, Sm* and Smi are
  // admitted, but neither smith nor SMITH.
  EXPECT_EQ(Rows(*prefix, records), (std::vector<int>{0, 2, 3, 7, 11}));
  TExpTokenTree whole = Rewritten(*Verified("Name = 'smith'"), true, false);
  EXPECT_EQ(Rows(*whole, records), (std::vector<int>{0, 1, 6})) << "'smith' never matches Smithers";
}

TEST(FilterRewriting, WildcardsAndReshaping) {
  // True only when the wildcards form one run at the very end. An earlier one rules the text out,
  // so "a*b*" fails although it ends with a star.
  EXPECT_TRUE(EndsWithWildCard("abc*", "*"));
  EXPECT_TRUE(EndsWithWildCard("abc**", "*"));
  EXPECT_FALSE(EndsWithWildCard("*abc", "*"));
  EXPECT_FALSE(EndsWithWildCard("ab*c", "*"));
  EXPECT_FALSE(EndsWithWildCard("a*b*", "*"));
  EXPECT_FALSE(EndsWithWildCard("", "*"));
  EXPECT_FALSE(EndsWithWildCard("abc", "*"));

  TExpTokenTree tree = Verified("5 < Qty AND Small = 1");
  // A reference into the tree, so the changes below are made in place and show when the whole tree
  // is printed.
  TExpToken& less = *tree->Left;
  // Swaps the operands and mirrors the operator, which keeps the meaning: 5 < Qty becomes Qty > 5.
  // It does not negate the comparison.
  ReverseBinaryTokenOperator(less);
  EXPECT_EQ(Prefix(&less), "GT(Qty, 5)");
  // Exchanges two constants that hang under different comparisons, so 5 and 1 change places.
  SwitchTokens(*less.Right, *tree->Right->Right);
  EXPECT_EQ(Prefix(tree.get()), "AND(GT(Qty, 1), EQ(Small, 5))");
  // What now stands to the right of the first comparison must also name that comparison as its
  // parent, or the links up and down the tree would disagree.
  EXPECT_EQ(tree->Left->Right->Parent, tree->Left);
}
