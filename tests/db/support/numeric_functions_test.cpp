/*
 * Checks the numeric helpers: rounding, packed decimal records, the conversion of floats to money,
 * integers that carry their own decimal count, literal validators, comparisons, key prefixes and
 * copies of disk files. Fixed cases pin the edges, and seeded random loops compare the results
 * with a second calculation done another way, so a failing round can be repeated. Amounts are
 * written as decimal text and turned into Currency, which holds whole ten-thousandths in 64 bits;
 * many limits below follow from that. The file tests share a fixture that gives each test its own
 * directory and clears injected faults afterwards.
 */
#include "db/support/numeric_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/exceptions.h"
#include "platform/io/file_system.h"
#include "platform/base/list.h"
#include "test_support/bcd_record.h"
#include "test_support/money_model.h"

using kestrova::test_support::MakeBcd;

namespace {

// Amounts come from decimal text so that a value such as 1.005 is exactly 10050 ten-thousandths,
// with no binary fraction in between.
Currency Curr(const char* text) {
  return StrToCurr(text);
}

// ---------------------------------------------------------------------------------------------
// Rounding.

TEST(RoundFloat, RoundsHalvesAwayFromZero) {
  struct Case {
    Extended Value;
    int32_t Decimals;
    Extended Expected;
  };
  // The extreme counts, -5000 and 5000, must not run into an overflowing or vanishing power of
  // ten: the first rounds the value away to 0, the second leaves it as it is.
  const Case cases[] = {
      {2.5L, 0, 3},
      {-2.5L, 0, -3},
      {-2.4L, 0, -2},
      {2.4L, 0, 2},
      {0.49999999999999994L, 0, 0},  // extended precision keeps the sum below 1
      {0, 3, 0},
      {1.25L, 1, 1.3L},
      {-1.25L, 1, -1.3L},
      {1234.5678L, -2, 1200},  // negative decimals round to hundreds
      {1250, -2, 1300},
      {-1250, -2, -1300},
      {1234.5678L, -5000, 0},
      {1.5L, 5000, 1.5L},  // more decimals than any value has
  };
  for (const Case& c : cases) {
    // Compared with a tolerance because results such as 1.3 have no exact binary form.
    EXPECT_NEAR(static_cast<double>(RoundFloat(c.Value, c.Decimals)), static_cast<double>(c.Expected), 1e-12)
        << static_cast<double>(c.Value) << " to " << c.Decimals;
  }
  EXPECT_NEAR(static_cast<double>(RoundFloat(123.456L, 2)), 123.46, 1e-12);
  EXPECT_NEAR(static_cast<double>(RoundFloat(-123.454L, 2)), -123.45, 1e-12);
  EXPECT_TRUE(std::isnan(RoundFloat(std::numeric_limits<Extended>::quiet_NaN(), 2)));
  // FloorFloat cuts toward zero, so -2.7 gives -2 where a mathematical floor would give -3.
  EXPECT_EQ(FloorFloat(-2.7L), -2);
  EXPECT_EQ(FloorFloat(2.7L), 2);
}

TEST(PowerFloat, MultipliesRepeatedly) {
  // The count comes first and the base second: (3, 2) is 2 * 2 * 2 = 8. A count of 0 gives 1, even
  // for base 0.
  EXPECT_EQ(PowerFloat(0, 5), 1);
  EXPECT_EQ(PowerFloat(0, 0), 1);
  EXPECT_EQ(PowerFloat(1, 5), 5);
  EXPECT_EQ(PowerFloat(7, 0), 0);
  EXPECT_EQ(PowerFloat(3, 2), 8);
  EXPECT_EQ(PowerFloat(3, -2), -8);
  // A negative count gives the reciprocal: 1 / (2 * 2) = 0.25.
  EXPECT_EQ(PowerFloat(-2, 2), 0.25L);
  EXPECT_EQ(PowerFloat(2, 0.1L), 0.1L * 0.1L);
  // Huge counts end as soon as the product stops changing in size.
  EXPECT_EQ(PowerFloat(INT32_MAX, 0.1L), 0);
  // A base of -1 keeps its size but changes sign at each step, so an early end still has to
  // respect whether the count is odd (-1) or even (1).
  EXPECT_EQ(PowerFloat(INT32_MAX, -1), -1);
  EXPECT_EQ(PowerFloat(INT32_MAX - 1, -1), 1);
  EXPECT_TRUE(std::isinf(PowerFloat(INT32_MAX, 10)));
  // INT32_MIN has no positive counterpart in 32 bits, so the count cannot simply be negated; the
  // true result is far too small to hold and becomes 0.
  EXPECT_EQ(PowerFloat(INT32_MIN, 10), 0);
}

TEST(RoundCurr, RoundsHalvesAwayFromZeroExactly) {
  struct Case {
    const char* Value;
    int32_t Decimals;
    const char* Expected;
  };
  // Negative decimals round to tens, hundreds and so on: 1250 with -2 lies halfway between 1200
  // and 1300 and goes up. With -30 the unit dwarfs the amount, which becomes 0.
  const Case cases[] = {
      {"1.005", 2, "1.01"},
      {"-1.005", 2, "-1.01"},
      {"1.0049", 2, "1"},
      {"2.5", 0, "3"},
      {"-2.5", 0, "-3"},
      {"-2.4", 0, "-2"},
      {"0", 2, "0"},
      {"1.2345", 9, "1.2345"},  // at most four decimals
      {"1.2345", 3, "1.235"},
      {"1250", -2, "1300"},
      {"-1249.9999", -2, "-1200"},
      {"123456", -30, "0"},
      // Large amounts round without overflowing on the way.
      {"900000000000000.005", 2, "900000000000000.01"},
      {"922337203685477.4999", 0, "922337203685477"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundCurr(Curr(c.Value), c.Decimals), Curr(c.Expected)) << c.Value << " to " << c.Decimals;
  }
  // The largest amount is 922337203685477.5807; rounded to whole units it would be ...478, which
  // Currency cannot hold.
  EXPECT_THROW(RoundCurr(Currency::FromScaled(INT64_MAX), 0), EOverflow);
  // Like FloorFloat, this drops the fraction toward zero, for negative amounts too.
  EXPECT_EQ(FloorCurr(Curr("-2.7")), Curr("-2"));
  EXPECT_EQ(FloorCurr(Curr("2.9999")), Curr("2"));
}

TEST(RoundCurr, AgreesWithDivisionByAPowerOfATenth) {
  // Where the quotient fits, value / 0.1^d +- 0.5 truncated and multiplied back is the rule.
  std::mt19937_64 random(1106);
  for (int round = 0; round < 20000; ++round) {
    // Amounts stay within 100,000,000 either way. Divided by 0.0001 they reach 10^12, which is
    // 10^16 ten-thousandths and still fits 64 bits.
    const int64_t scaled = static_cast<int64_t>(random() % 2'000'000'000'000ULL) - 1'000'000'000'000LL;
    const Currency value = Currency::FromScaled(scaled);
    const int32_t decimals = static_cast<int32_t>(random() % 5);
    Currency expected;
    if (decimals == 0) {
      // The half takes the amount's sign because FloorCurr cuts toward zero; adding 0.5 to a
      // negative amount would round it the wrong way.
      expected = FloorCurr(value + (scaled < 0 ? Curr("-0.5") : Curr("0.5")));
    } else {
      const Currency p = PowerCurr(decimals, Curr("0.1"));
      // For 1.2345 with 3 decimals: 1.2345 / 0.001 = 1234.5, plus 0.5 is 1235, cut to 1235, times
      // 0.001 is 1.235.
      expected = FloorCurr(value / p + (scaled < 0 ? Curr("-0.5") : Curr("0.5"))) * p;
    }
    if (scaled == 0) expected = Currency();
    ASSERT_EQ(RoundCurr(value, decimals), expected) << CurrToStr(value) << " to " << decimals;
  }
}

TEST(PowerCurr, MultipliesWithFourDecimals) {
  EXPECT_EQ(PowerCurr(0, Curr("3")), Curr("1"));
  EXPECT_EQ(PowerCurr(1, Curr("3")), Curr("3"));
  EXPECT_EQ(PowerCurr(4, Curr("0")), Curr("0"));
  EXPECT_EQ(PowerCurr(2, Curr("1.5")), Curr("2.25"));
  EXPECT_EQ(PowerCurr(4, Curr("0.1")), Curr("0.0001"));
  // The product is rounded to four decimals, so the fifth factor turns 0.0001 into 0.00001 and
  // that into 0.
  EXPECT_EQ(PowerCurr(5, Curr("0.1")), Curr("0"));
  EXPECT_EQ(PowerCurr(-2, Curr("2")), Curr("0.25"));
  EXPECT_EQ(PowerCurr(INT32_MAX, Curr("-1")), Curr("-1"));
  // 0.9999 falls to 0.5, where rounding holds it: the loop ends there.
  EXPECT_EQ(PowerCurr(2'000'000'000, Curr("0.9999")), Curr("0.5"));
  EXPECT_THROW(PowerCurr(100, Curr("10")), EOverflow);
  // The fifth power of 0.1 is already 0 in four decimals, so its reciprocal is a division by zero.
  EXPECT_THROW(PowerCurr(-5, Curr("0.1")), EZeroDivide);
}

// ---------------------------------------------------------------------------------------------
// Packed decimal.

// The digits of a record, one character each.
std::string Nibbles(const TBcd& bcd) {
  std::string digits;
  for (int i = 0; i < bcd.Precision; ++i) {
    // Two digits share a byte, the earlier one in the high half: digits 0 and 1 of "12" are byte
    // 0x12.
    const uint8_t byte = bcd.Digits[static_cast<size_t>(i / 2)];
    digits += static_cast<char>('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
  }
  return digits;
}

TEST(CurrToTBCD, WritesThirtyTwoDigitsWithTheDecimals) {
  const TBcd bcd = CurrToTBCD(Curr("12.5"), 2);
  // The precision is 32 whatever the amount; leading zeros fill the unused digits.
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(bcd.SignAndPlaces, 2);
  EXPECT_EQ(Nibbles(bcd), std::string(28, '0') + "1250");
  // Thirty-two digits take 16 bytes, and the rest of the array has to be zero so that equal
  // amounts give equal bytes.
  for (size_t i = 16; i < bcd.Digits.size(); ++i) EXPECT_EQ(bcd.Digits[i], 0);

  const TBcd negative = CurrToTBCD(Curr("-1.5"), 1);
  // The top bit is the sign and the low bits are the decimal places: 0x81 is negative with one
  // place.
  EXPECT_EQ(negative.SignAndPlaces, 0x81);
  EXPECT_EQ(Nibbles(negative), std::string(30, '0') + "15");

  EXPECT_EQ(Nibbles(CurrToTBCD(Curr("1.005"), 2)), std::string(29, '0') + "101");  // rounded
  EXPECT_EQ(CurrToTBCD(Curr("-0.001"), 2).SignAndPlaces, 2);                      // no negative zero
  EXPECT_EQ(Nibbles(CurrToTBCD(Curr("1.5"), 6)), std::string(25, '0') + "1500000");
  // With 32 places all digits are fraction: 0.5 still fits, while 1 would need a thirty-third
  // digit and overflows. A count outside 0 to 32 is a conversion error instead.
  EXPECT_EQ(Nibbles(CurrToTBCD(Curr("0.5"), 32)), "5" + std::string(31, '0'));
  EXPECT_THROW(CurrToTBCD(Curr("1"), 32), EOverflow);
  EXPECT_THROW(CurrToTBCD(Curr("1"), 33), EConvertError);
  EXPECT_THROW(CurrToTBCD(Curr("1"), -1), EConvertError);
}

TEST(TBCDToCurr, ReadsAnyPrecisionAndRoundsToFourDecimals) {
  EXPECT_EQ(TBCDToCurr(TBcd{}), Currency());
  EXPECT_EQ(TBCDToCurr(MakeBcd(3, 1, "123")), Curr("12.3"));
  EXPECT_EQ(TBCDToCurr(MakeBcd(3, 0x81, "123")), Curr("-12.3"));
  // The dropped digits are judged together. Of 0.123454 the dropped part is 54 out of 100, more
  // than half, so the result is 0.1235; 0.123444 drops 44 and stays at 0.1234.
  EXPECT_EQ(TBCDToCurr(MakeBcd(6, 6, "123456")), Curr("0.1235"));
  EXPECT_EQ(TBCDToCurr(MakeBcd(6, 0x86, "123455")), Curr("-0.1235"));
  EXPECT_EQ(TBCDToCurr(MakeBcd(6, 6, "123454")), Curr("0.1235"));
  EXPECT_EQ(TBCDToCurr(MakeBcd(6, 6, "123444")), Curr("0.1234"));
  // Sixty-four digits is the longest record accepted, and its leading zeros must not count toward
  // an overflow.
  EXPECT_EQ(TBCDToCurr(MakeBcd(64, 0, std::string(60, '0') + "1234")), Curr("1234"));
  EXPECT_EQ(TBCDToCurr(MakeBcd(19, 4, "9223372036854775807")), Currency::FromScaled(INT64_MAX));
  // The negative side reaches one ten-thousandth further than the positive one, so the sign has to
  // be taken into account before the range is judged.
  EXPECT_EQ(TBCDToCurr(MakeBcd(19, 0x84, "9223372036854775808")), Currency::FromScaled(INT64_MIN));
}

TEST(TBCDToCurr, RefusesRecordsThatAreNotPackedDecimal) {
  // The refusals cover a precision above 64, more places than digits, and a half byte above 9.
  EXPECT_THROW(TBCDToCurr(MakeBcd(65, 0, "1")), EConvertError);
  EXPECT_THROW(TBCDToCurr(MakeBcd(255, 0, "1")), EConvertError);
  EXPECT_THROW(TBCDToCurr(MakeBcd(2, 3, "12")), EConvertError);
  EXPECT_THROW(TBCDToCurr(MakeBcd(3, 0, "1A3")), EConvertError);
  // One ten-thousandth past the largest amount; the same digits with the sign bit set are accepted
  // above.
  EXPECT_THROW(TBCDToCurr(MakeBcd(19, 4, "9223372036854775808")), EOverflow);
  EXPECT_THROW(TBCDToCurr(MakeBcd(40, 0, std::string(40, '9'))), EOverflow);
  // A record that is both too large and malformed is malformed first: its digits mean nothing.
  EXPECT_THROW(TBCDToCurr(MakeBcd(40, 0, std::string(39, '9') + "A")), EConvertError);
}

TEST(TBCDToCurr, ARecordWithoutDigitsIsZeroWhateverItsPlaces) {
  // With a precision of 0 the rule that places may not exceed digits does not apply, and a sign
  // bit (0x84) does not make the zero negative.
  for (uint8_t signAndPlaces : {uint8_t{0}, uint8_t{2}, uint8_t{0x84}, uint8_t{0x3F}}) {
    EXPECT_EQ(TBCDToCurr(MakeBcd(0, signAndPlaces, "")), Currency()) << int{signAndPlaces};
  }
}

TEST(CurrToTBCD, RoundsTheExactAmountOnce) {
  // 0.0045 is below half a hundredth: rounding digit by digit (to 0.005, then 0.01) is wrong.
  EXPECT_EQ(Nibbles(CurrToTBCD(Curr("0.0045"), 2)), std::string(32, '0'));
  // The amount rounds to zero, so the sign bit is dropped and just the 2 places remain.
  EXPECT_EQ(CurrToTBCD(Curr("-0.0045"), 2).SignAndPlaces, 2);
  EXPECT_EQ(Nibbles(CurrToTBCD(Curr("0.0045"), 3)), std::string(31, '0') + "5");
  EXPECT_EQ(Nibbles(CurrToTBCD(Curr("-1.4999"), 0)), std::string(31, '0') + "1");
}

// The decimal text of a scaled value rounded to the decimals, halves away from zero, done on the
// digits alone.
std::string DecimalModel(int64_t scaled, int decimals, std::string& digits32) {
  const bool negative = scaled < 0;
  std::string digits = std::to_string(scaled);
  // The minus is removed from the text, not by negating the number, because INT64_MIN has no
  // positive counterpart.
  if (negative) digits.erase(0, 1);
  // Padding to five digits leaves at least one before the four decimals: 45 becomes "00045", split
  // into "0" and "0045".
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  std::string integerPart = digits.substr(0, digits.size() - 4);
  std::string fraction = digits.substr(digits.size() - 4);
  std::string kept = integerPart + fraction.substr(0, static_cast<size_t>(decimals));
  // The first dropped digit alone decides, since halves go away from zero. With 4 decimals nothing
  // is dropped.
  if (decimals < 4 && fraction[static_cast<size_t>(decimals)] >= '5') {
    // Carries through nines: 99996 with 3 decimals keeps "9999", drops 6, turns the nines into
    // "0000" and gets a leading 1, giving 10.000.
    size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(0, "1");
    } else {
      ++kept[i - 1];
    }
  }
  digits32 = std::string(32 - kept.size(), '0') + kept;
  // Counted from the right after the carry, so a digit gained in front belongs to the integer
  // part.
  const size_t point = kept.size() - static_cast<size_t>(decimals);
  std::string text = kept.substr(0, point);
  if (decimals > 0) text += "." + kept.substr(point);
  // A result of all zeros loses its minus, as the record does: -0.0045 with 2 decimals is "0.00".
  const bool zero = kept.find_first_not_of('0') == std::string::npos;
  return (negative && !zero ? "-" : "") + text;
}

TEST(CurrToTBCD, RoundTripsAgainstADecimalModel) {
  std::mt19937_64 random(2106);
  for (int round = 0; round < 20000; ++round) {
    // Takes the full 64-bit range, so amounts near both limits occur; every third is cut to less
    // than 10,000 units.
    int64_t scaled = static_cast<int64_t>(random());
    if (round % 3 == 0) scaled %= 100'000'000;  // small amounts as well as huge ones
    const int decimals = static_cast<int>(random() % 5);
    std::string expectedDigits;
    const std::string expectedText = DecimalModel(scaled, decimals, expectedDigits);
    Currency expected;
    // The model's text may lie beyond what Currency holds, and then RoundCurr has to raise rather
    // than wrap round.
    if (!TryStrToCurr(expectedText, expected)) {
      // Rounding up went past the largest amount.
      EXPECT_THROW(RoundCurr(Currency::FromScaled(scaled), decimals), EOverflow);
      continue;
    }
    const TBcd bcd = CurrToTBCD(Currency::FromScaled(scaled), decimals);
    ASSERT_EQ(Nibbles(bcd), expectedDigits) << scaled << " with " << decimals;
    ASSERT_EQ((bcd.SignAndPlaces & 0x80) != 0, expected < Currency()) << scaled;
    // Reading the record back must give the rounded amount; together with the digit check this
    // ties both directions to the model.
    ASSERT_EQ(TBCDToCurr(bcd), expected) << scaled << " with " << decimals;
    ASSERT_EQ(RoundCurr(Currency::FromScaled(scaled), decimals), expected) << scaled << " with " << decimals;
  }
}

// A record with more places than the decimals is rounded to them once, halves away from zero, as
// an amount stored into a DECIMAL is; one with no more places keeps its bytes. A rounding past the
// largest or below the smallest DECIMAL raises.
TEST(FitBcdToDecimals, RoundsARecordWithMorePlacesOnly) {
  const struct {
    const char* Amount;
    int32_t Places;
    int32_t Decimals;
    const char* Fitted;  // nullptr: EOverflow
  } cases[] = {
      {"12.3456", 4, 0, "12"},
      {"12.3456", 4, 2, "12.35"},
      {"12.3456", 4, 3, "12.346"},
      {"-12.5", 4, 0, "-13"},
      {"0.4999", 4, 0, "0"},
      {"-0.005", 4, 2, "-0.01"},
      {"-0.0049", 4, 2, "0"},
      {"12.3456", 4, 4, "12.3456"},
      {"12.3456", 4, 6, "12.3456"},
      {"12.5", 1, 0, "13"},
      {"922337203685477.4999", 4, 0, "922337203685477"},
      {"922337203685477.5807", 4, 2, "922337203685477.58"},
      {"-922337203685477.5808", 4, 2, "-922337203685477.58"},
      {"922337203685477.5", 4, 0, nullptr},
      {"-922337203685477.5", 1, 0, nullptr},
      {"922337203685477.5807", 4, 1, nullptr},
      {"922337203685477.5807", 4, 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Amount) + " with " + std::to_string(c.Places) + " places to " +
                 std::to_string(c.Decimals));
    const TBcd given = CurrToTBCD(Curr(c.Amount), c.Places);
    TBcd bcd = given;
    // The limit applies to the rounded amount: 922337203685477.5807 fits with 2 decimals (.58) but
    // not with 1 (.6) or 3 (.581).
    if (c.Fitted == nullptr) {
      EXPECT_THROW(kestrova::FitBcdToDecimals(bcd, c.Decimals), EOverflow);
      continue;
    }
    kestrova::FitBcdToDecimals(bcd, c.Decimals);
    EXPECT_EQ(CurrToStr(TBCDToCurr(bcd)), c.Fitted);
    if (c.Places <= c.Decimals) {
      // Compared byte for byte, because an equal amount written with other digits or places would
      // also pass a check by value.
      EXPECT_EQ(std::memcmp(&bcd, &given, sizeof(bcd)), 0);
    } else {
      EXPECT_EQ(kestrova::BcdPlaces(bcd), c.Decimals);
    }
  }
  TBcd malformed = MakeBcd(3, 2, "1A3");
  EXPECT_THROW(kestrova::FitBcdToDecimals(malformed, 0), EConvertError);
  // The digits are checked even where no rounding is needed: two places for two decimals raises
  // just as two places for none does.
  EXPECT_THROW(kestrova::FitBcdToDecimals(malformed, 2), EConvertError);
}

// A record that needs no rounding is no DECIMAL either when it lies past the largest or below the
// smallest one; its bytes stay as they were.
TEST(FitBcdToDecimals, RefusesARecordPastTheRangeThatNeedsNoRounding) {
  const struct {
    TBcd Record;
    int32_t Decimals;
    bool Fits;
  } cases[] = {
      {MakeBcd(16, 0, "9007199254740992"), 0, false},
      {MakeBcd(16, 0, "9007199254740992"), 4, false},
      {MakeBcd(15, 0, "922337203685478"), 0, false},
      {MakeBcd(15, 0x80, "922337203685478"), 2, false},
      {MakeBcd(15, 0, "922337203685477"), 0, true},
      {MakeBcd(15, 0x80, "922337203685477"), 0, true},
      {MakeBcd(17, 2, "92233720368547759"), 2, false},
      {MakeBcd(17, 2, "92233720368547758"), 3, true},
      {MakeBcd(19, 4, "9223372036854775808"), 4, false},
      {MakeBcd(19, 0x84, "9223372036854775808"), 4, true},
      {MakeBcd(19, 0x84, "9223372036854775809"), 4, false},
      {MakeBcd(20, 0x85, "92233720368547758084"), 6, true},
      {MakeBcd(20, 0x85, "92233720368547758085"), 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BcdToStr(c.Record) + " to " + std::to_string(c.Decimals));
    TBcd bcd = c.Record;
    // The range is judged at four decimals. The record -922337203685477.58084 comes to .5808, the
    // smallest amount, and fits; .58085 comes to .5809 and does not.
    if (c.Fits) {
      kestrova::FitBcdToDecimals(bcd, c.Decimals);
    } else {
      EXPECT_THROW(kestrova::FitBcdToDecimals(bcd, c.Decimals), EOverflow);
    }
    // Holds for the refused records too: a call that raises leaves the record untouched.
    EXPECT_EQ(std::memcmp(&bcd, &c.Record, sizeof(bcd)), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// The money rule.

using kestrova::test_support::EdgeFloat;
using kestrova::test_support::ExactAmount;
using kestrova::test_support::Int128;
using kestrova::test_support::RandomFloat;

TEST(FloatMoneyAmount, IsTheFloatsExactValueRoundedToTenThousandths) {
  // Amounts are in ten-thousandths: 0.03125 is 312.5 of them and goes to 313. Results past 64
  // bits, such as 1e24, are still returned; refusing them is left to FloatToMoney.
  const struct {
    double Value;
    long double Amount;
  } cases[] = {
      {922337203685477.0, 9223372036854770000.0L},
      {-922337203685477.5, -9223372036854775000.0L},
      {922337203685477.625, 9223372036854776250.0L},
      {300000007183.1467, 3000000071831467.0L},
      {19.99, 199900.0L},
      {0.03125, 313.0L},
      {-0.03125, -313.0L},
      {0.0, 0.0L},
      {1e20, 1e24L},
  };
  for (const auto& c : cases) EXPECT_EQ(kestrova::FloatMoneyAmount(c.Value), c.Amount) << c.Value;
  // NaN and infinity pass through rather than raise.
  EXPECT_TRUE(std::isnan(kestrova::FloatMoneyAmount(std::nan(""))));
  EXPECT_EQ(kestrova::FloatMoneyAmount(HUGE_VAL), HUGE_VALL);
  std::mt19937_64 random(1105);
  for (int round = 0; round < 200000; ++round) {
    const double value = round % 4 == 3 ? EdgeFloat(random) : RandomFloat(random, round);
    // The expected amount is held in 128 bits so that it can be compared with the 64-bit limits
    // before it is narrowed.
    const Int128 expected = ExactAmount(value);
    ASSERT_EQ(kestrova::FloatMoneyAmount(value), static_cast<long double>(expected)) << std::hexfloat << value;
    Currency money;
    const bool fits = expected >= std::numeric_limits<int64_t>::min() && expected <= std::numeric_limits<int64_t>::max();
    ASSERT_EQ(kestrova::FloatToMoney(value, money), fits) << std::hexfloat << value;
    if (fits) {
      ASSERT_EQ(money.Scaled(), static_cast<int64_t>(expected)) << std::hexfloat << value;
    }
  }
}

// The rule once multiplied in double precision (std::round(value * 10000.0)). Below 2^38 (about
// 2.7e11) a float nearest a decimal of at most four places has the amount it had then: the values
// typed as amounts are stored and compared as before. Below 9e11 any float has it, but for a float
// whose exact product lies within the double product's rounding of the half between two amounts:
// the double product landed on the half (or on the wrong side of an exact half), and the former
// amount was one off.
TEST(FloatMoneyAmount, KeepsTheDoubleProductsAmountWhereverThatWasExact) {
  const auto former = [](double value) { return static_cast<long double>(std::round(value * 10000.0)); };
  std::mt19937_64 random(1106);
  int differing = 0;
  for (int round = 0; round < 400000; ++round) {
    const double value = RandomFloat(random, round);
    // Times 10000 this is 9e15, just under 2^53, beyond which a double no longer holds every whole
    // number.
    if (std::fabs(value) >= 9e11) continue;
    const long double amount = kestrova::FloatMoneyAmount(value);
    if (round % 5 == 0 && std::fabs(value) < 0x1p38) {
      ASSERT_EQ(amount, former(value)) << std::hexfloat << value;
    }
    // What follows deals with the rounds where the two rules differ, and shows that each
    // difference has the permitted cause.
    if (amount == former(value)) continue;
    ++differing;
    ASSERT_EQ(std::fabs(amount - former(value)), 1.0L) << std::hexfloat << value;
    // The product needs at most 63 significant bits, 53 for the double and 10 for 625 (10000 is
    // 625 * 16), so a long double with 64 holds it exactly.
    const long double exact = static_cast<long double>(value) * 10000.0L;
    // The two amounts are neighbours, so the half between them is the smaller one plus 0.5.
    const long double half = std::min(amount, former(value)) + 0.5L;
    const double product = value * 10000.0;
    // Half the gap to the next double is the most that one rounding can move the product.
    const long double rounding = (std::nextafter(std::fabs(product), HUGE_VAL) - std::fabs(product)) / 2.0L;
    ASSERT_LE(std::fabs(exact - half), rounding) << std::hexfloat << value;
  }
  // Without a single differing round the checks above would have passed untested.
  EXPECT_GT(differing, 0);
}

TEST(MakeBCDDisplayFormat, AddsTheDecimalPlaces) {
  EXPECT_EQ(MakeBCDDisplayFormat(0), "##############0");
  EXPECT_EQ(MakeBCDDisplayFormat(2), "##############0.00");
  // A negative count gets the same format as 0, without a decimal point.
  EXPECT_EQ(MakeBCDDisplayFormat(-1), "##############0");
}

// ---------------------------------------------------------------------------------------------
// Scaled integers.

TEST(Comp, WritesTheDigitsThenTheDecimals) {
  // The last digit is the number of decimals and the ones before it are the rounded amount: 12.5
  // with 2 is 1250 followed by 2. The sign covers the whole number, so -1.5 with 1 is -151.
  EXPECT_EQ(CurrToComp(Curr("12.5"), 2), 12502);
  EXPECT_EQ(CurrToComp(Curr("-1.5"), 1), -151);
  EXPECT_EQ(CurrToComp(Curr("0.05"), 2), 52);
  EXPECT_EQ(CurrToComp(Curr("1.005"), 2), 1012);
  EXPECT_EQ(CurrToComp(Curr("0"), 2), 2);
  EXPECT_EQ(CurrToComp(Curr("3"), 6), 30000006);
  EXPECT_EQ(FloatToComp(12.5L, 2), 12502);
  EXPECT_EQ(FloatToComp(-1.5L, 1), -151);
  EXPECT_EQ(FloatToComp(0.05L, 2), 52);
  EXPECT_EQ(FloatToComp(1.005L, 2), 1012);  // the decimal 1.005, not the binary value below it
  EXPECT_EQ(CompToCurr(12502), Curr("12.5"));
  EXPECT_EQ(CompToCurr(-151), Curr("-1.5"));
  EXPECT_EQ(CompToCurr(52), Curr("0.05"));
  EXPECT_EQ(CompToCurr(1234567899), Curr("0.1235"));  // nine decimals round to four
  EXPECT_EQ(CompToFloat(12502), 12.5L);
  EXPECT_EQ(CompToFloat(-151), -1.5L);
  EXPECT_EQ(CompToFloat(52), 0.05L);
}

TEST(Comp, ValuesTheFormCannotHoldBecomeZero) {
  // The extra digit needs ten times the room, which the largest amount does not have; the answer
  // is 0, not an exception, so callers cannot tell it from a failed conversion of a nonzero
  // amount.
  EXPECT_EQ(CurrToComp(Currency::FromScaled(INT64_MAX), 4), 0);
  // The decimal count has a single digit, so 10 and -1 cannot be written.
  EXPECT_EQ(CurrToComp(Curr("1"), 10), 0);
  EXPECT_EQ(CurrToComp(Curr("1"), -1), 0);
  EXPECT_EQ(FloatToComp(std::numeric_limits<Extended>::quiet_NaN(), 2), 0);
  EXPECT_EQ(FloatToComp(std::numeric_limits<Extended>::infinity(), 2), 0);
  EXPECT_EQ(FloatToComp(1e20L, 0), 0);
  // The last digit is 0, so this stands for 9 * 10^17 whole units, far above the largest Currency
  // amount.
  EXPECT_EQ(CompToCurr(9'000'000'000'000'000'000LL), Currency());
  EXPECT_EQ(CompToCurr(-9'000'000'000'000'000'000LL), Currency());
  EXPECT_EQ(CompToCurr(INT64_MAX), Curr("92233720368.5478"));  // seven decimals
  EXPECT_EQ(CompToCurr(INT64_MIN), Curr("-9223372036.8548"));  // eight decimals
}

TEST(Comp, RoundTripsThroughCurrency) {
  std::mt19937_64 random(3106);
  for (int round = 0; round < 20000; ++round) {
    // Within 10^15 ten-thousandths either way, the value still fits after the digit for the
    // decimals is appended, so no round ends in the 0 for failure.
    const int64_t scaled = static_cast<int64_t>(random() % 2'000'000'000'000'000ULL) - 1'000'000'000'000'000LL;
    const Currency value = Currency::FromScaled(scaled);
    const int32_t decimals = static_cast<int32_t>(random() % 5);
    const int64_t comp = CurrToComp(value, decimals);
    ASSERT_EQ(CompToCurr(comp), RoundCurr(value, decimals)) << CurrToStr(value) << " with " << decimals;
    // The absolute value is needed because the remainder of a negative number is negative in C++.
    ASSERT_EQ(std::llabs(comp) % 10, decimals);
  }
}

// ---------------------------------------------------------------------------------------------
// Validators.

TEST(Validators, TellLiteralsOfEachType) {
  struct Case {
    bool (*Validator)(std::string_view);
    const char* Name;
    const char* Text;
    bool Valid;
  };
  // Each integer type is tried at its limits and one beyond. IsAChar stops at -127, one short of
  // the usual signed byte. Decimals take a point, never a comma, and an exponent too large for a
  // float (1E999) is refused.
  const Case cases[] = {
      {IsAByte, "IsAByte", "255", true},
      {IsAByte, "IsAByte", "256", false},
      {IsAByte, "IsAByte", "-1", false},
      {IsAByte, "IsAByte", "abc", false},
      {IsAByte, "IsAByte", "", false},
      {IsAChar, "IsAChar", "-127", true},
      {IsAChar, "IsAChar", "127", true},
      {IsAChar, "IsAChar", "-128", false},
      {IsAWord, "IsAWord", "65535", true},
      {IsAWord, "IsAWord", "65536", false},
      {IsAWord, "IsAWord", "-1", false},
      {IsASmallInt, "IsASmallInt", "-32768", true},
      {IsASmallInt, "IsASmallInt", "32768", false},
      {IsAnInteger, "IsAnInteger", "-2147483648", true},
      {IsAnInteger, "IsAnInteger", "2147483648", false},
      {IsAnInteger, "IsAnInteger", "12.5", false},
      {IsAnInteger, "IsAnInteger", "+7", true},
      {IsALargeInt, "IsALargeInt", "9223372036854775807", true},
      {IsALargeInt, "IsALargeInt", "9223372036854775808", false},
      {IsABoolean, "IsABoolean", "TRUE", true},
      {IsABoolean, "IsABoolean", "false", true},
      {IsABoolean, "IsABoolean", "yes", false},
      {IsABoolean, "IsABoolean", " true", false},
      {IsAFloat, "IsAFloat", "12.5", true},
      {IsAFloat, "IsAFloat", "-1.5E10", true},
      {IsAFloat, "IsAFloat", "12,5", false},
      {IsAFloat, "IsAFloat", "1E999", false},
      {IsAFloat, "IsAFloat", "abc", false},
      {IsABCD, "IsABCD", "12.3456", true},
      {IsABCD, "IsABCD", "-922337203685477.5808", true},
      {IsABCD, "IsABCD", "922337203685478", false},
      {IsABCD, "IsABCD", "12,5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Validator(c.Text), c.Valid) << c.Name << "(" << c.Text << ")";
}

// ---------------------------------------------------------------------------------------------
// Bounds, comparison and key prefixes.

TEST(Bounds, TakeTheLargerOrTheSmaller) {
  // Both ends belong to the range.
  EXPECT_TRUE(WithinBounds(5, 5, 7));
  EXPECT_TRUE(WithinBounds(7, 5, 7));
  EXPECT_FALSE(WithinBounds(8, 5, 7));
  // INT64_MIN would overflow in a test that subtracts the bounds, so plain comparisons are needed.
  EXPECT_FALSE(WithinBounds(INT64_MIN, 5, 7));
  EXPECT_EQ(MaximumInteger(-3, 2), 2);
  EXPECT_EQ(MinimumInteger(-3, 2), -3);
  EXPECT_EQ(MaximumLargeInt(INT64_MIN, INT64_MAX), INT64_MAX);
  EXPECT_EQ(MinimumLargeInt(INT64_MIN, INT64_MAX), INT64_MIN);
  EXPECT_EQ(MaximumWord(65535, 1), 65535);
  EXPECT_EQ(MinimumWord(65535, 1), 1);
  EXPECT_EQ(MaximumSmallInt(-32768, 5), 5);
  EXPECT_EQ(MinimumSmallInt(-32768, 5), -32768);
  EXPECT_EQ(MaximumByte(200, 100), 200);
  EXPECT_EQ(MinimumByte(200, 100), 100);
  EXPECT_EQ(MaximumBCD(Curr("-1.5"), Curr("-1.4")), Curr("-1.4"));
  EXPECT_EQ(MinimumBCD(Curr("-1.5"), Curr("-1.4")), Curr("-1.5"));
  EXPECT_EQ(MaximumFloat(1.5L, -2), 1.5L);
  EXPECT_EQ(MinimumFloat(1.5L, -2), -2);
  EXPECT_EQ(MaximumComp(12502, -151), 12502);
  EXPECT_EQ(MinimumComp(12502, -151), -151);
}

TEST(CompareBytes, ComparesUnsignedBytesUpToCount) {
  const unsigned char a[] = {1, 2, 0x80};
  const unsigned char b[] = {1, 3, 0x7F};
  // The second bytes, 2 and 3, decide; the fourth argument turns the order round, and a count of 1
  // stops before they are reached.
  EXPECT_EQ(CompareBytes(a, b, 2), -1);
  EXPECT_EQ(CompareBytes(a, b, 2, true), 1);
  EXPECT_EQ(CompareBytes(a, b, 1), 0);
  EXPECT_EQ(CompareBytes(a + 2, b + 2, 1), 1);  // unsigned: 0x80 is above 0x7F
  EXPECT_EQ(CompareBytes(a, a, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
  // A null pointer sorts after data on either side, so null first gives 1 and null second gives
  // -1.
  EXPECT_EQ(CompareBytes(nullptr, b, 2), 1);
  EXPECT_EQ(CompareBytes(a, nullptr, 2), -1);
}

// Keys are compared many bytes at a time: the first unequal byte decides wherever it lies, and
// the answer is -1, 0 or 1 whatever the bytes' distance.
TEST(CompareBytes, FirstUnequalByteDecidesAtAnyOffsetOfALongKey) {
  for (int32_t at = 0; at < 40; ++at) {
    std::vector<unsigned char> a(40, 0x55);
    std::vector<unsigned char> b(40, 0x55);
    a[static_cast<std::size_t>(at)] = 0x00;
    b[static_cast<std::size_t>(at)] = 0xFF;
    // This byte speaks for the opposite answer, so a comparison of whole words in the wrong byte
    // order would fail.
    if (at + 1 < 40) a[static_cast<std::size_t>(at) + 1] = 0xFF;  // a later byte must not count
    EXPECT_EQ(CompareBytes(a.data(), b.data(), 40), -1) << at;
    EXPECT_EQ(CompareBytes(b.data(), a.data(), 40), 1) << at;
    EXPECT_EQ(CompareBytes(b.data(), a.data(), 40, true), -1) << at;
    // A count of exactly `at` ends just before the unequal byte, so the keys are equal, also for a
    // count of 0.
    EXPECT_EQ(CompareBytes(a.data(), b.data(), at), 0) << at;
  }
  // A negative count compares nothing and counts as equal.
  EXPECT_EQ(CompareBytes("a", "b", -1), 0);
}

TEST(CompareChar, ComparesBytesUnderLanguageZeroAndByTablesOtherwise) {
  EXPECT_EQ(CompareChar(0, 0, 'a', 'b'), -1);
  // Bytes are compared as unsigned: 0xE9 is 233, above 'e' at 101, though a signed char would make
  // it negative. Under language 0x0409 the same pair is equal.
  EXPECT_EQ(CompareChar(0, 0, '\xE9', 'e'), 1);
  EXPECT_EQ(CompareChar(0, 0, 'x', 'x'), 0);
  TLanguageChar x{0, 0, 'b'};
  TLanguageChar y{0, 0, 'a'};
  EXPECT_EQ(CompareLanguageChars(&x, &y), 1);
  EXPECT_EQ(CompareLanguageChars(&y, &x), -1);
  // Other languages compare through their tables, accents ignored; one without tables is refused.
  TLanguageChar german{0x0407, 1, 'a'};
  EXPECT_EQ(CompareLanguageChars(&german, &y), 0);
  EXPECT_EQ(CompareChar(0x0409, 0, 'a', 'b'), -1);
  EXPECT_EQ(CompareChar(0x0409, 0, '\xE9', 'e'), 0);
  // An ID without tables raises instead of falling back to comparing bytes.
  EXPECT_THROW(CompareChar(0x0400, 0, 'a', 'b'), EQORVEXEngineError);
}

TEST(KeyPrefixes, CountAtMost254Bytes) {
  const std::vector<uint8_t> same(300, 7);
  // The count stops at 254 even when all 300 bytes agree.
  EXPECT_EQ(GetDuplicateCount(same.data(), same.data(), 300), 254);
  EXPECT_EQ(GetDuplicateCount(same.data(), same.data(), 10), 10);
  EXPECT_EQ(GetDuplicateCount("abcd", "abxd", 4), 2);
  EXPECT_EQ(GetDuplicateCount("abcd", "abcd", 0), 0);
  const std::vector<uint8_t> zeros(300, 0);
  EXPECT_EQ(GetTrailingCount(zeros.data(), 300), 254);
  const uint8_t tail[] = {1, 0, 2, 0, 0};
  // Zeros are counted back from the given length: five bytes end in two zeros, while the first
  // three end in 2 and give none.
  EXPECT_EQ(GetTrailingCount(tail, 5), 2);
  EXPECT_EQ(GetTrailingCount(tail, 3), 0);
  EXPECT_EQ(GetTrailingCount(tail, 0), 0);
  uint8_t buffer[300];
  std::fill(std::begin(buffer), std::end(buffer), 0xFF);
  // Clears bytes 10 to 264; the 0xFF on both sides shows a write outside them. The limit of 254
  // for counts does not apply to filling.
  FillTrail(buffer + 10, 255);
  EXPECT_EQ(buffer[9], 0xFF);
  EXPECT_EQ(buffer[10], 0);
  EXPECT_EQ(buffer[264], 0);
  EXPECT_EQ(buffer[265], 0xFF);
}

TEST(CopyList, CopiesCapacityCountAndItems) {
  int items[3];
  TList source;
  source.SetCapacity(40);
  for (int& item : items) source.Add(&item);
  TList destination;
  // An entry already in the destination has to go, or the count would be 4.
  destination.Add(nullptr);
  CopyList(source, destination);
  EXPECT_EQ(destination.Capacity(), 40);
  ASSERT_EQ(destination.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(destination[i], &items[i]);
  // Copying a list onto itself must not clear it before it is read.
  CopyList(destination, destination);
  EXPECT_EQ(destination.Count(), 3);
}

TEST(Rights, SetAndTestEachBit) {
  uint8_t rights = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Each bit is still clear here because the earlier rounds set just the lower ones, which also
    // shows that SetRight leaves its neighbours alone.
    EXPECT_FALSE(IsRightSet(rights, bit));
    SetRight(rights, bit, true);
    EXPECT_TRUE(IsRightSet(rights, bit));
  }
  EXPECT_EQ(rights, 0xFF);
  SetRight(rights, 3, false);
  // 0xFF without bit 3 (value 8) is 0xF7.
  EXPECT_EQ(rights, 0xF7);
  // Bits outside 0 to 7 are ignored when set and read as not set; shifting by -1 would be
  // undefined.
  SetRight(rights, 8, false);
  SetRight(rights, -1, false);
  EXPECT_EQ(rights, 0xF7);
  EXPECT_FALSE(IsRightSet(0xFF, 8));
  EXPECT_FALSE(IsRightSet(0xFF, -1));
}

// ---------------------------------------------------------------------------------------------
// Disk-file copies.

class DiskCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-num-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the name
    // counts only once the call has succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    // Runs after a failed assertion as well, so a fault that was set but never struck cannot reach
    // the next test.
    kestrova::FsClearFaults();
    std::error_code ignored;
    // The form with an error code does not throw, so a failed clean-up does not hide the test's
    // own result.
    std::filesystem::remove_all(Dir, ignored);
  }

  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  std::string MakeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // Seeding with the size makes the content repeatable, and varied bytes reveal a block that was
    // skipped, repeated or put in the wrong place.
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& c : bytes) c = static_cast<char>(random());
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // test opens it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return bytes;
  }

  std::string Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string Dir;
};

TEST_F(DiskCopyTest, CopyDiskFileCopiesFromTheStart) {
  // Sizes of nothing, less than 65536, exactly that, and two of them with a remainder cover the
  // ends a copy in blocks can get wrong.
  for (size_t size : {size_t{0}, size_t{100}, size_t{65536}, size_t{2 * 65536 + 17}}) {
    const std::string bytes = MakeFile("source.DAT", size);
    const int32_t handle = OSFileOpen(Path("source.DAT"), 66, false);
    ASSERT_GE(handle, 0);
    OSFileSeek(handle, 0, 2);  // the copy starts from the start whatever the position
    EXPECT_EQ(CopyDiskFile(handle, Path("copy.DAT")), 0);
    // The handle still belongs to the caller after the copy, so closing it has to succeed.
    EXPECT_TRUE(OSFileClose(handle));
    EXPECT_EQ(Contents("copy.DAT"), bytes) << size;
  }
}

TEST_F(DiskCopyTest, CopyFromDiskFileWritesOverTheStart) {
  const std::string source = MakeFile("source.DAT", 70000);
  const std::string target = MakeFile("target.DAT", 80000);
  const int32_t handle = OSFileOpen(Path("target.DAT"), 66, false);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(CopyFromDiskFile(handle, Path("source.DAT")), 0);
  EXPECT_TRUE(OSFileClose(handle));
  // The target is 10000 bytes longer than the source, and that tail has to survive: the copy
  // overwrites without shortening the file.
  EXPECT_EQ(Contents("target.DAT"), source + target.substr(70000));
}

TEST_F(DiskCopyTest, AppendDiskFileCreatesOrExtends) {
  const std::string source = MakeFile("source.DAT", 65536 + 3);
  EXPECT_EQ(AppendDiskFile(Path("source.DAT"), Path("log.DAT")), 0);
  EXPECT_EQ(Contents("log.DAT"), source);
  // The first call created the file; the second has to add to its end and leave the earlier bytes
  // in place.
  EXPECT_EQ(AppendDiskFile(Path("source.DAT"), Path("log.DAT")), 0);
  EXPECT_EQ(Contents("log.DAT"), source + source);
}

TEST_F(DiskCopyTest, FailuresAreReported) {
  EXPECT_LT(AppendDiskFile(Path("missing.DAT"), Path("log.DAT")), 0);
  // Read straight after the failing call, before another operation can replace the stored error.
  EXPECT_EQ(OSLastNativeError(), QORVEX_OSENOENT);
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(std::filesystem::exists(Path("log.DAT")));
  MakeFile("source.DAT", 100);
  const int32_t handle = OSFileOpen(Path("source.DAT"), 66, false);
  ASSERT_GE(handle, 0);
  EXPECT_LT(CopyFromDiskFile(handle, Path("missing.DAT")), 0);
  EXPECT_LT(CopyDiskFile(handle, Path("no-such-dir/copy.DAT")), 0);
  // A write that fails half way is no success.
  MakeFile("big.DAT", 3 * 65536);
  kestrova::FsInjectFault(kestrova::TFsFaultOperation::Write, 2, ENOSPC);
  const int32_t big = OSFileOpen(Path("big.DAT"), 66, false);
  ASSERT_GE(big, 0);
  EXPECT_EQ(CopyDiskFile(big, Path("copy.DAT")), OSInvalidHandle);
  // Confirms that the injected fault was what failed the copy, not some other error.
  EXPECT_TRUE(kestrova::FsFaultStruck(kestrova::TFsFaultOperation::Write));
  kestrova::FsInjectFault(kestrova::TFsFaultOperation::Read, 1, EIO);
  // The read side follows the same rule: a failed read gives OSInvalidHandle, not a shorter file
  // reported as complete.
  EXPECT_EQ(AppendDiskFile(Path("big.DAT"), Path("log.DAT")), OSInvalidHandle);
  EXPECT_TRUE(OSFileClose(big));
  EXPECT_TRUE(OSFileClose(handle));
}

}  // namespace
