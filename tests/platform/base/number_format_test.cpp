/*
 * Checks the conversions between numbers and text: FloatToStr and FormatFixed write doubles,
 * StrToFloat and StrToInt with their Try forms read them and integers. Tables pin the edge cases,
 * and seeded random runs check that writing and reading agree. The Try functions report failure by
 * their result and leave the variable alone, while the others raise EConvertError with the refused
 * text. Both float writers work from 15 significant decimal digits, so their results can differ
 * from what the exact binary value would give.
 */
#include "platform/base/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "platform/base/exceptions.h"

// The form follows the exponent after rounding to 15 digits: from -4 to 14 the text is fixed,
// otherwise scientific. Trailing zeros are dropped, and a zero never shows a minus sign.
TEST(FloatToStr, GeneralFormatWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {12, "12"},
      {-12, "-12"},
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-1234.5678, "-1234.5678"},
      {1e20, "1E20"},
      {1.5e20, "1.5E20"},
      {-2.5e-10, "-2.5E-10"},
      {1e-7, "1E-7"},
      {1e-5, "1E-5"},    // decimal exponent -5: scientific
      {1e-4, "0.0001"},  // decimal exponent -4: still fixed
      {0.00012345, "0.00012345"},
      {1e14, "100000000000000"},  // 15 integer digits: fixed
      {1e15, "1E15"},             // 16 integer digits: scientific
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits carries into the exponent
      {0.1 + 0.2, "0.3"},           // binary noise beyond 15 digits is not shown
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

// Rounding starts from the 15-digit decimal value: 1.005 has the digits 1005, the dropped 5 is a
// half and rounds away from zero, giving 1.01. A negative number of decimals counts as 0, one
// above 18 as 18.
TEST(FormatFixed, RoundsToTheGivenDecimals) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {0, 2, "0.00"},
      {0, 0, "0"},
      {1.5, 2, "1.50"},
      {2.5, 0, "3"},  // halves away from zero
      {-2.5, 0, "-3"},
      {1.005, 2, "1.01"},  // the 15-digit value is a half, though the binary one is below
      {0.125, 2, "0.13"},
      {-0.001, 2, "0.00"},  // rounds to zero: no minus sign
      {0.005, 2, "0.01"},   // the rounding digit is the first significant one
      {0.0004, 2, "0.00"},
      {9.999, 2, "10.00"},  // carry into a new integer digit
      {99.5, 0, "100"},
      {1234567.891, 1, "1234567.9"},
      {0.1, 20, "0.100000000000000000"},  // at most 18 decimals, beyond 15 digits only zeros
      {3.14159, -1, "3"},
      {1e20, 2, "1E20"},  // too large for fixed: general format
      {std::numeric_limits<double>::quiet_NaN(), 2, "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.text;
}

TEST(StrToFloat, AcceptsTheFloatSyntax) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"-12", -12},
      {"+1.5", 1.5},
      {"  1.5  ", 1.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1.5E+3", 1500},
      {"-2.5e-3", -0.0025},
      {"0.1", 0.1},
      {"00012.50", 12.5},
      {"1e-400", 0},
      {"1e-400000000000000000000", 0},  // too small: zero
      {"0.000e999999", 0},
  };
  for (const auto& c : cases) {
    // A value that no case expects, so a parse that reports success without storing anything is
    // noticed.
    double value = -99;
    ASSERT_TRUE(TryStrToFloat(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Zero and minus zero compare equal, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(StrToFloat("-0")));
  // The largest double must still be accepted, although anything that rounds beyond it is refused.
  EXPECT_EQ(StrToFloat("1.7976931348623157e308"), std::numeric_limits<double>::max());
}

// Only spaces may surround a number, not tabs. A magnitude too large for double is an error,
// unlike one too small, which reads as zero.
TEST(StrToFloat, RefusesMalformedTexts) {
  for (const char* text :
       {"",    " ",   "abc", ".",    "-",   "+",   "1e",    "1e+",    "1.2.3",
        "1 2", "--1", "1,5", "0x10", "inf", "nan", "1e400", "-1e400", "1e400000000000000000000",
        "\t1", "1\t", "e5"}) {
    double value = 7;
    EXPECT_FALSE(TryStrToFloat(text, value)) << text;
    // The caller's variable keeps its old value when the text is refused.
    EXPECT_EQ(value, 7) << text;
  }
  try {
    StrToFloat("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

// Texts of up to 15 significant digits survive StrToFloat and FloatToStr unchanged.
TEST(StrToFloat, RoundTripsFifteenDigitTextsThroughFloatToStr) {
  std::mt19937_64 random(20240517);
  // The upper bound has 15 digits, the most that a double is sure to give back unchanged.
  std::uniform_int_distribution<int64_t> mantissa(1, 999'999'999'999'999);
  std::uniform_int_distribution<int> exponent(-300, 300);
  for (int i = 0; i < 20000; ++i) {
    int64_t m = mantissa(random);
    while (m % 10 == 0) m /= 10;
    // The trailing zeros are gone by now, since FloatToStr would not write them: 1500 becomes 15,
    // and the text 1.5 with its exponent. The mantissa starts at 1, so the loop that strips them
    // ends.
    const std::string digits = std::to_string(m);
    const int e = exponent(random);
    // d.ddd E e, as FloatToStr writes it in scientific form.
    std::string text = digits.substr(0, 1);
    // A single digit is written without a point, as in 7E20.
    if (digits.size() > 1) text += "." + digits.substr(1);
    text += "E" + std::to_string(e);
    const double value = StrToFloat(text);
    const std::string back = FloatToStr(value);
    // Within -4 to 14 FloatToStr chooses the fixed form, so 1.5E3 comes back as 1500. There the
    // texts differ and the values are compared instead.
    if (e < -4 || e >= 15) {
      EXPECT_EQ(back, text);
    } else {
      EXPECT_EQ(StrToFloat(back), value) << text << " " << back;
      EXPECT_EQ(back.find('E'), std::string::npos) << back;
    }
  }
}

// Decimal texts must fit the signed range, but hexadecimal ones may fill all the bits of the type.
// So $FFFFFFFF is -1 in 32 bits and 4294967295 in 64, where the sign bit is not reached. Leading
// spaces are accepted, trailing ones are not.
TEST(StrToInt, DecimalAndHexadecimalTexts) {
  struct Case {
    const char* text;
    bool valid32;
    int32_t value32;
    bool valid64;
    int64_t value64;
  };
  const Case cases[] = {
      {"0", true, 0, true, 0},
      {"12", true, 12, true, 12},
      {"  -12", true, -12, true, -12},
      {"+7", true, 7, true, 7},
      {"2147483647", true, INT32_MAX, true, INT32_MAX},
      {"-2147483648", true, INT32_MIN, true, INT32_MIN},
      {"2147483648", false, 0, true, 2147483648LL},
      {"-2147483649", false, 0, true, -2147483649LL},
      {"9223372036854775807", false, 0, true, INT64_MAX},
      {"-9223372036854775808", false, 0, true, INT64_MIN},
      {"9223372036854775808", false, 0, false, 0},
      {"99999999999999999999999", false, 0, false, 0},
      {"$FF", true, 255, true, 255},
      {"0x1f", true, 31, true, 31},
      {"0X1F", true, 31, true, 31},
      {"-$10", true, -16, true, -16},
      {"$7FFFFFFF", true, INT32_MAX, true, INT32_MAX},
      {"$FFFFFFFF", true, -1, true, 0xFFFFFFFFLL},  // the whole width, as two's complement
      {"$80000000", true, INT32_MIN, true, 0x80000000LL},
      {"$100000000", false, 0, true, 0x100000000LL},
      {"$FFFFFFFFFFFFFFFF", false, 0, true, -1},
      {"$10000000000000000", false, 0, false, 0},
      {"007", true, 7, true, 7},
      {"", false, 0, false, 0},
      {" ", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"$", false, 0, false, 0},
      {"0x", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"12 ", false, 0, false, 0},
      {"1.0", false, 0, false, 0},
      {"1e3", false, 0, false, 0},
      {"$FG", false, 0, false, 0},
      {"- 1", false, 0, false, 0},
      {"--1", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    // No case expects 42, so finding it afterwards proves that a refused text stored nothing.
    int32_t v32 = 42;
    EXPECT_EQ(TryStrToInt(c.text, v32), c.valid32) << c.text;
    EXPECT_EQ(v32, c.valid32 ? c.value32 : 42) << c.text;
    int64_t v64 = 42;
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.valid64) << c.text;
    EXPECT_EQ(v64, c.valid64 ? c.value64 : 42) << c.text;
  }
}

TEST(StrToInt, RaisesConvertErrorWithTheText) {
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64(" 1x"), EConvertError);
  EXPECT_EQ(StrToInt(" 42"), 42);
  EXPECT_EQ(StrToInt64("-0x10"), -16);
}

TEST(StrToInt, MatchesIntToStrOverTheWholeRange) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Shifting by 0 to 63 bits spreads the values over all lengths, from full width down to 0 or
    // -1; unshifted random numbers would almost all be very long.
    const auto value = static_cast<int64_t>(random()) >> (random() % 64);
    EXPECT_EQ(StrToInt64(std::to_string(value)), value);
    // Keeps the low 32 bits, so the narrow value covers both signs as well.
    const auto narrow = static_cast<int32_t>(value);
    EXPECT_EQ(StrToInt(std::to_string(narrow)), narrow);
  }
}
