/*
 * Checks a decimal amount held as a 64-bit integer of ten-thousandths: conversion from double,
 * arithmetic, comparison, and text in both directions. Expected values are mostly given as that
 * raw integer, so an error of one in the last place shows. Halves round away from zero throughout,
 * and the edge cases sit at the ends of the int64 range. What does not fit raises an exception,
 * except in TryStrToCurr, which returns false and leaves its output alone.
 */
#include "platform/base/currency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "platform/base/exceptions.h"

namespace {

// Sets the raw integer directly, so C(15000) is 1.5. No double is involved, which keeps values
// exact that a double could not hold.
Currency C(int64_t scaled) {
  return Currency::FromScaled(scaled);
}

}  // namespace

TEST(Currency, FromDoubleRoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    int64_t scaled;
  };
  // The scaled value is the amount times 10,000, rounded: 0.12344999 becomes 1234.4999 and then
  // 1234, while 2.00015 becomes 20001.5 and then 20002. The largest whole amount that fits is
  // 922337203685477.
  const Case cases[] = {
      {0, 0},
      {1, 10000},
      {-1, -10000},
      {12.34, 123400},
      {0.00005, 1},  // a half of the last place
      {-0.00005, -1},
      {0.000049, 0},
      {-0.000049, 0},
      {1.00005, 10001},  // binary value just below the half; the decimal is a half
      {-1.00005, -10001},
      {2.00015, 20002},
      {0.12344999, 1234},
      {0.1 + 0.2, 3000},
      {922337203685477.0, 9223372036854770000},
      {-922337203685477.0, -9223372036854770000},
      {1e-300, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Currency(c.value).Scaled(), c.scaled) << c.value;
}

// Two kinds of refusal: finite values beyond the range are an overflow, as 1e15 would need 10^19
// ten-thousandths, while NaN and infinity are invalid operands.
TEST(Currency, FromDoubleRefusesWhatDoesNotFit) {
  EXPECT_THROW(Currency(1e15), EOverflow);
  EXPECT_THROW(Currency(-1e300), EOverflow);
  EXPECT_THROW(Currency{std::numeric_limits<double>::quiet_NaN()}, EInvalidOp);
  EXPECT_THROW(Currency{std::numeric_limits<double>::infinity()}, EInvalidOp);
}

TEST(Currency, ArithmeticRoundsProductsAndQuotients) {
  struct Case {
    int64_t a, b;
    int64_t sum, difference, product, quotient;
  };
  // In raw integers a product is a * b / 10000 and a quotient a * 10000 / b. For 1 and 5000 that
  // is 0.5, rounded to 1, and 2. This row tells rounding away from zero from rounding to even,
  // which would give 0; the row with 3 gives 1.5 and would be 2 either way. Mixed signs make sure
  // that negative results round by their magnitude.
  const Case cases[] = {
      // 1.5 and 2.5
      {15000, 25000, 40000, -10000, 37500, 6000},
      // 0.0001 * 0.5 = 0.00005 rounds up; 0.0001 / 3 = 0.0000333 rounds down
      {1, 5000, 5001, -4999, 1, 2},
      {-1, 5000, 4999, -5001, -1, -2},
      // 1 / 3 and 2 / 3
      {10000, 30000, 40000, -20000, 30000, 3333},
      {20000, 30000, 50000, -10000, 60000, 6667},
      {-20000, 30000, 10000, -50000, -60000, -6667},
      {20000, -30000, -10000, 50000, -60000, -6667},
      {-20000, -30000, -50000, 10000, 60000, 6667},
      // 0.0003 * 0.5 = 0.00015 rounds to 0.0002; 0.0001 / 0.0002 = 0.5
      {3, 5000, 5003, -4997, 2, 6},
      {1, 2, 3, -1, 0, 5000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((C(c.a) + C(c.b)).Scaled(), c.sum) << c.a << " " << c.b;
    EXPECT_EQ((C(c.a) - C(c.b)).Scaled(), c.difference) << c.a << " " << c.b;
    EXPECT_EQ((C(c.a) * C(c.b)).Scaled(), c.product) << c.a << " " << c.b;
    EXPECT_EQ((C(c.a) / C(c.b)).Scaled(), c.quotient) << c.a << " " << c.b;
  }
  // A product far beyond int64 before the division by 10,000 still comes out right.
  EXPECT_EQ((C(900000000000000000) * C(100000)).Scaled(), 9000000000000000000);
  // The quotient too passes int64 on its way: 9 * 10^17 times 10,000 is 9 * 10^21, and only the
  // division by 100,000 brings it back into range.
  EXPECT_EQ((C(900000000000000000) / C(100000)).Scaled(), 90000000000000000);
}

TEST(Currency, ArithmeticOutsideTheRangeRaises) {
  const Currency max = C(INT64_MAX);
  const Currency min = C(INT64_MIN);
  EXPECT_THROW(max + C(1), EOverflow);
  EXPECT_THROW(min - C(1), EOverflow);
  // The lowest value has no positive counterpart, since int64 reaches one further down than up.
  // Dividing it by -1 two lines on fails for the same reason.
  EXPECT_THROW(-min, EOverflow);
  EXPECT_THROW(max * C(20000), EOverflow);
  EXPECT_THROW(min / C(-10000), EOverflow);
  // C(1) is 0.0001, so this division multiplies by 10,000. Dividing by C(10000), which is 1,
  // returns the value unchanged.
  EXPECT_THROW(max / C(1), EOverflow);
  EXPECT_THROW(C(1) / C(0), EZeroDivide);
  EXPECT_EQ((-max).Scaled(), -INT64_MAX);
  EXPECT_EQ((max / C(10000)).Scaled(), INT64_MAX);
}

TEST(Currency, ComparesByValue) {
  EXPECT_LT(C(-1), C(0));
  EXPECT_GT(Currency(2.5), Currency(2.4999));
  EXPECT_EQ(Currency(0.1), C(1000));
  EXPECT_NE(C(1), C(2));
  EXPECT_EQ(C(15000).ToDouble(), 1.5);
  EXPECT_EQ(C(-1).ToDouble(), -0.0001);
}

TEST(CurrencyText, WritesAndReadsWithAPoint) {
  struct Case {
    int64_t scaled;
    const char* text;
  };
  // Zeros at the end of the fraction are dropped, and the point with them, but a zero before the
  // point stays. The last row cannot be read by building a positive int64 and negating it, because
  // its magnitude does not fit.
  const Case cases[] = {
      {0, "0"},
      {10000, "1"},
      {125000, "12.5"},
      {-1, "-0.0001"},
      {123456789, "12345.6789"},
      {-5000, "-0.5"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrToStr(C(c.scaled)), c.text);
    EXPECT_EQ(StrToCurr(c.text).Scaled(), c.scaled) << c.text;
  }
}

TEST(CurrencyText, ReadsDecimalsExactly) {
  struct Case {
    const char* text;
    int64_t scaled;
  };
  // Rounding works on the written decimal digits: "25e-5" is 2.5 ten-thousandths and becomes 3.
  // The long "922337203685477.58074" is just over the maximum but rounds down into range, whereas
  // the same text ending in 75 is refused in the next test. Leading zeros and huge negative
  // exponents must not count as overflow.
  const Case cases[] = {
      {" 1.5 ", 15000},
      {"+2", 20000},
      {"0.00005", 1},  // halves away from zero
      {"-0.00005", -1},
      {"0.000049999", 0},
      {"1.23455", 12346},
      {"1.5E3", 15000000},
      {"25e-5", 3},
      {".5", 5000},
      {"-0", 0},
      {"922337203685477.58074", INT64_MAX},
      {"00000000000000000000000001", 10000},
      {"1e-999999999999", 0},
  };
  for (const auto& c : cases) {
    Currency value;
    ASSERT_TRUE(TryStrToCurr(c.text, value)) << c.text;
    EXPECT_EQ(value.Scaled(), c.scaled) << c.text;
  }
}

TEST(CurrencyText, RefusesMalformedAndOutOfRangeTexts) {
  for (const char* text : {"", "abc", "1,5", "1.2.3", "1e", "922337203685477.5808", "922337203685477.58075",
                           "-922337203685477.5809", "1e15", "1e999999999999", "$10"}) {
    // Starts from 7 so that a failed read that still writes to its output is noticed.
    Currency value = C(7);
    EXPECT_FALSE(TryStrToCurr(text, value)) << text;
    EXPECT_EQ(value.Scaled(), 7) << text;
  }
  try {
    StrToCurr("12abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12abc' is not a valid floating point value");
  }
}

TEST(CurrencyText, RoundTripsRandomValues) {
  std::mt19937_64 random(99);
  for (int i = 0; i < 20000; ++i) {
    // The shift by 0 to 63 bits spreads the values over all magnitudes; unshifted, nearly all
    // would be close to the limits. The sign survives the shift.
    const auto scaled = static_cast<int64_t>(random()) >> (random() % 64);
    const Currency value = C(scaled);
    EXPECT_EQ(StrToCurr(CurrToStr(value)), value) << scaled;
    // Below 10^15 units the double keeps every four-decimal amount apart.
    if (scaled > -1'000'000'000'000'000 && scaled < 1'000'000'000'000'000) {
      EXPECT_EQ(Currency(value.ToDouble()), value) << scaled;
    }
  }
}
