/*
 * Checks the arithmetic and logical operators of Variant, for the value they give, the type of
 * that value and the exception they raise. The table tests run each row through Attempt, which
 * turns an exception into a TOutcome, so one loop handles results and failures alike; ExpectSame
 * then compares the results of rows that succeed. The last test draws random integer operands and
 * compares sums, differences and products with __int128 arithmetic, including the point where an
 * Integer result widens to Int64 and where Int64 overflows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "platform/base/exceptions.h"
#include "platform/data/variant.h"

namespace {

// Amounts are given in ten-thousandths, so Money(15000) is 1.5.
Currency Money(int64_t scaled) {
  return Currency::FromScaled(scaled);
}

Variant DateValue(int year, int month, int day) {
  return Variant::FromDateTime(EncodeDate(year, month, day));
}

// Overflow is the Variant's own error for results beyond Int64, while FloatOverflow is the
// EOverflow raised when a Double result grows too large.
enum TOutcome { Ok, Cast, Overflow, ZeroDivide, FloatOverflow, InvalidOp };

using TBinary = std::function<Variant(const Variant&, const Variant&)>;

// Runs the operation and reports which exception ended it. The result is assigned only on success
// and otherwise keeps what it held. An exception not listed here passes through and fails the
// test.
TOutcome Attempt(const std::function<Variant()>& operation, Variant& result) {
  try {
    result = operation();
    return Ok;
  } catch (const EVariantTypeCastError&) {
    return Cast;
  } catch (const EVariantOverflowError&) {
    return Overflow;
  } catch (const EZeroDivide&) {
    return ZeroDivide;
  } catch (const EOverflow&) {
    return FloatOverflow;
  } catch (const EVariantInvalidOpError&) {
    return InvalidOp;
  }
}

// Text for failure messages. VarToStr can raise, for an array for example, so the exception's text
// takes the place of the value and the message still gets built.
std::string Describe(const Variant& value) {
  try {
    return VarTypeAsText(VarType(value)) + " " + VarToStr(value);
  } catch (const std::exception& e) {
    return VarTypeAsText(VarType(value)) + " <" + e.what() + ">";
  }
}

// Type and value: 1 must not pass for 1.0.
void ExpectSame(const Variant& actual, const Variant& expected, const std::string& where) {
  EXPECT_EQ(VarType(actual), VarType(expected)) << where << ": got " << Describe(actual);
  // Null and unassigned have no value beyond their type, so equal types are enough for them. After
  // a type mismatch the value is not compared, as the failure is already recorded.
  if (VarType(actual) == VarType(expected) && !VarIsNull(expected) && !VarIsEmpty(expected)) {
    EXPECT_TRUE(VarSameValue(actual, expected)) << where << ": got " << Describe(actual) << ", expected "
                                                << Describe(expected);
  }
}

// The operators are wrapped as function objects so that a table row can carry its operation as a
// plain field.
const TBinary Add = [](const Variant& a, const Variant& b) { return a + b; };
const TBinary Sub = [](const Variant& a, const Variant& b) { return a - b; };
const TBinary Mul = [](const Variant& a, const Variant& b) { return a * b; };
const TBinary Div = [](const Variant& a, const Variant& b) { return a / b; };
const TBinary Rem = [](const Variant& a, const Variant& b) { return a % b; };
const TBinary And = [](const Variant& a, const Variant& b) { return a & b; };
const TBinary Or = [](const Variant& a, const Variant& b) { return a | b; };

}  // namespace

TEST(VariantArithmetic, BinaryOperatorTable) {
  const int64_t maxInt64 = std::numeric_limits<int64_t>::max();
  const int64_t minInt64 = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    TBinary operation;
    Variant a;
    Variant b;
    TOutcome outcome;
    // Left as {} in rows that expect an exception, where the loop does not read it.
    Variant expected;
  };
  // Some rows by their numbers: true+1 is -1 + 1 = 0; 1.5 * 2.0 in Currency is 3.0, scaled 30000;
  // 7.6 % 3 first rounds 7.6 to 8 and leaves 2. 1899-12-31 is day 1, so date*2 is the Double 2.0.
  // The smallest Int64 % -1 needs care because the plain C++ expression is undefined; the result
  // has to be 0. An array is refused even beside Null.
  const Case cases[] = {
      // Null wins over everything, also over texts that would not convert.
      {"null+int", Add, Null(), 1, Ok, Null()},
      {"int-null", Sub, 1, Null(), Ok, Null()},
      {"null*text", Mul, Null(), "abc", Ok, Null()},
      {"null/zero", Div, Null(), 0, Ok, Null()},
      {"null%zero", Rem, 5, Null(), Ok, Null()},
      {"null and true", And, Null(), true, Ok, Null()},
      {"false or null", Or, false, Null(), Ok, Null()},
      // Unassigned is 0, or the empty text beside a text.
      {"empty+int", Add, Variant(), 7, Ok, 7},
      {"empty+text", Add, Variant(), "ab", Ok, "ab"},
      {"empty+empty", Add, Variant(), Variant(), Ok, 0},
      {"empty*double", Mul, Variant(), 2.5, Ok, 0.0},
      // Integers stay Integer while they fit, then widen; Int64 overflows.
      {"int+int", Add, 2, 3, Ok, 5},
      {"small+byte", Add, int16_t{2}, uint8_t{3}, Ok, 5},
      {"int grows", Add, 2147483647, 1, Ok, int64_t{2147483648}},
      {"int falls", Sub, -2147483647 - 1, 1, Ok, int64_t{-2147483649LL}},
      {"int64 stays", Add, int64_t{1}, 1, Ok, int64_t{2}},
      {"int64 overflow", Add, maxInt64, 1, Overflow, {}},
      {"int64 underflow", Sub, minInt64, 1, Overflow, {}},
      {"product overflow", Mul, maxInt64, 2, Overflow, {}},
      {"int*int", Mul, 6, -7, Ok, -42},
      // Booleans count as -1 and 0.
      {"true+1", Add, true, 1, Ok, 0},
      {"true*true", Mul, true, true, Ok, 1},
      // Texts: joined by +, else read as numbers.
      {"text+text", Add, "ab", "cd", Ok, "abcd"},
      {"text+int", Add, "2", 3, Ok, 5.0},
      {"int-text", Sub, 10, "2.5", Ok, 7.5},
      {"text*text", Mul, "2", "3", Ok, 6.0},
      {"bad text", Add, "x", 1, Cast, {}},
      // Double and Currency.
      {"double+int", Add, 0.5, 1, Ok, 1.5},
      {"currency+int", Add, Money(15000), 1, Ok, Money(25000)},
      {"currency*currency", Mul, Money(15000), Money(20000), Ok, Money(30000)},
      {"currency+double", Add, Money(15000), 0.25, Ok, 1.75},
      {"double overflow", Mul, 1e308, 10, FloatOverflow, {}},
      // Division always gives a Double; a zero divisor raises.
      {"int/int", Div, 7, 2, Ok, 3.5},
      {"int/zero", Div, 1, 0, ZeroDivide, {}},
      {"double/zero", Div, 0.0, 0.0, ZeroDivide, {}},
      {"currency/int", Div, Money(10000), 4, Ok, 0.25},
      // Remainder on rounded integers, the sign of the dividend.
      {"7%3", Rem, 7, 3, Ok, 1},
      {"-7%3", Rem, -7, 3, Ok, -1},
      {"7.6%3", Rem, 7.6, 3, Ok, 2},
      {"min%-1", Rem, minInt64, -1, Ok, int64_t{0}},
      {"int%zero", Rem, 1, 0, ZeroDivide, {}},
      // Date-times: date + number and date - number stay dates, date - date is a Double.
      {"date+1", Add, DateValue(2024, 2, 28), 1, Ok, DateValue(2024, 2, 29)},
      {"1+date", Add, 2, DateValue(2024, 2, 28), Ok, DateValue(2024, 3, 1)},
      {"date-1", Sub, DateValue(2024, 3, 1), 1, Ok, DateValue(2024, 2, 29)},
      {"date-date", Sub, DateValue(2024, 3, 1), DateValue(2024, 2, 1), Ok, 29.0},
      {"date-text", Sub, DateValue(2024, 3, 1), "2024-02-29", Ok, 1.0},
      {"date*2", Mul, DateValue(1899, 12, 31), 2, Ok, 2.0},
      // And and or: logical on Booleans and Boolean texts, bitwise otherwise.
      {"true and false", And, true, false, Ok, false},
      {"true or false", Or, true, false, Ok, true},
      {"text and bool", And, "TRUE", true, Ok, true},
      {"6 and 3", And, 6, 3, Ok, 2},
      {"6 or 3", Or, 6, 3, Ok, 7},
      {"true and 5", And, true, 5, Ok, 5},
      {"int64 or", Or, int64_t{4}, 1, Ok, int64_t{5}},
      {"bad text and", And, "x", 1, Cast, {}},
      // Arrays take part in no operation.
      {"array+int", Add, VarArrayOf({1}), 1, InvalidOp, {}},
      {"null and array", And, Null(), VarArrayOf({1}), InvalidOp, {}},
  };
  for (const Case& c : cases) {
    Variant result;
    const TOutcome outcome = Attempt([&] { return c.operation(c.a, c.b); }, result);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // The values are compared only when both sides are Ok; a differing outcome has been reported
    // by the line before.
    if (outcome == Ok && c.outcome == Ok) ExpectSame(result, c.expected, c.name);
  }
}

TEST(VariantArithmetic, UnaryOperatorTable) {
  struct Case {
    const char* name;
    bool negate;  // unary minus, else not
    Variant value;
    TOutcome outcome;
    Variant expected;
  };
  // Negating the smallest Integer gives 2147483648, which needs Int64, while the smallest Int64
  // has no positive counterpart and overflows. Not on a number flips its bits after rounding: 2.4
  // becomes 2, and ~2 is -3. On a Boolean, or a text that reads as one, it is logical.
  const Case cases[] = {
      {"-null", true, Null(), Ok, Null()},
      {"-empty", true, Variant(), Ok, 0},
      {"-int", true, 5, Ok, -5},
      {"-min int", true, -2147483647 - 1, Ok, int64_t{2147483648}},
      {"-min int64", true, std::numeric_limits<int64_t>::min(), Overflow, {}},
      {"-true", true, true, Ok, 1},
      {"-double", true, 2.5, Ok, -2.5},
      {"-currency", true, Money(5), Ok, Money(-5)},
      {"-text", true, "3", Ok, -3.0},
      {"-bad text", true, "x", Cast, {}},
      {"-date", true, DateValue(1899, 12, 31), Ok, Variant::FromDateTime(-1)},
      {"-array", true, VarArrayOf({1}), InvalidOp, {}},
      {"not null", false, Null(), Ok, Null()},
      {"not true", false, true, Ok, false},
      {"not text", false, "false", Ok, true},
      {"not 0", false, 0, Ok, -1},
      {"not 5", false, 5, Ok, -6},
      {"not int64", false, int64_t{0}, Ok, int64_t{-1}},
      {"not 2.4", false, 2.4, Ok, -3},
      {"not array", false, VarArrayOf({1}), InvalidOp, {}},
  };
  for (const Case& c : cases) {
    Variant result;
    const TOutcome outcome = Attempt([&] { return c.negate ? -c.value : ~c.value; }, result);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (outcome == Ok && c.outcome == Ok) ExpectSame(result, c.expected, c.name);
  }
}

TEST(VariantArithmetic, IntegerOperationsMatchWideArithmetic) {
  // Random 32- and 64-bit operands against __int128: the result is exact or an overflow.
  std::mt19937_64 random(20240521);
  // Limits that random draws would almost never hit. The smallest 32-bit value is written as a
  // difference because 2147483648 is no int literal.
  const int64_t edges[] = {0, 1, -1, 2147483647, -2147483647 - 1, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
  // Draws an Integer, an Int64 or an edge. The edges are int64_t, so even 0 and 1 arrive as Int64
  // and test the widening by type and not by size.
  const auto draw = [&]() -> Variant {
    switch (random() % 3) {
      case 0:
        return static_cast<int32_t>(random());
      case 1:
        return static_cast<int64_t>(random());
      default:
        return edges[random() % std::size(edges)];
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const Variant a = draw();
    const Variant b = draw();
    const __int128 x = a.AsInt64();
    const __int128 y = b.AsInt64();
    const int op = static_cast<int>(random() % 3);
    // A product of two 64-bit values is at most 2^126 in size, so 128 bits hold each of these
    // results exactly.
    const __int128 exact = op == 0 ? x + y : op == 1 ? x - y : x * y;
    Variant result;
    const TOutcome outcome = Attempt([&] { return op == 0 ? a + b : op == 1 ? a - b : a * b; }, result);
    const bool fits = exact >= std::numeric_limits<int64_t>::min() && exact <= std::numeric_limits<int64_t>::max();
    ASSERT_EQ(outcome, fits ? Ok : Overflow) << Describe(a) << " op" << op << " " << Describe(b);
    // After an expected overflow there is no result to examine.
    if (!fits) continue;
    ASSERT_EQ(result.AsInt64(), static_cast<int64_t>(exact));
    // The result stays Integer only if neither operand is Int64 and the value fits 32 bits.
    // Integer 2147483647 + 1 therefore widens, and Int64 1 + Integer 1 stays Int64.
    const bool narrow = VarType(a) != varInt64 && VarType(b) != varInt64 &&
                        exact >= std::numeric_limits<int32_t>::min() && exact <= std::numeric_limits<int32_t>::max();
    ASSERT_EQ(VarType(result), narrow ? varInteger : varInt64);
  }
}
