#include "platform/base/bcd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "test_support/bcd_record.h"

using kestrova::test_support::MakeBcd;

namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// The text of a scaled amount rounded once to `decimals` (0 to 4) places, halves away from
// zero, as BcdToStr writes it: the plain model the conversion must agree with.
std::string RoundedText(int64_t scaled, int decimals) {
  const bool negative = scaled < 0;
  UInt128 magnitude = static_cast<UInt128>(negative ? -static_cast<Int128>(scaled) : static_cast<Int128>(scaled));
  UInt128 unit = 1;
  for (int i = decimals; i < 4; ++i) unit *= 10;
  magnitude = (magnitude + unit / 2) / unit;
  std::string digits;
  for (UInt128 rest = magnitude; rest > 0; rest /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
  const auto places = static_cast<std::size_t>(decimals);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string integer = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = fraction.empty() ? integer : integer + "." + fraction;
  if (negative && magnitude != 0) text.insert(0, "-");
  return text;
}

// Whether the scaled amount rounded to `decimals` places stays within Currency's range, where a
// record of it reads back.
bool RoundedFits(int64_t scaled, int decimals) {
  const bool negative = scaled < 0;
  const UInt128 magnitude = static_cast<UInt128>(negative ? -static_cast<Int128>(scaled) : static_cast<Int128>(scaled));
  UInt128 unit = 1;
  for (int i = decimals; i < 4; ++i) unit *= 10;
  const UInt128 rounded = (magnitude + unit / 2) / unit * unit;
  return rounded <= static_cast<UInt128>(INT64_MAX) + (negative ? 1 : 0);
}

}  // namespace

TEST(CurrToBCD, RoundsTheExactAmountOnce) {
  struct Case {
    int64_t scaled;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {45, 2, "0"},           // 0.0045: below half a hundredth, whatever a digit-by-digit rounding says
      {45, 3, "0.005"},       // 0.0045 to thousandths: a half, away from zero
      {-45, 2, "0"},          // no negative zero
      {-50, 2, "-0.01"},      // -0.005: away from zero
      {4999, 0, "0"},         // 0.4999
      {5000, 0, "1"},         // 0.5
      {-14999, 0, "-1"},      // -1.4999
      {12345, 6, "1.2345"},   // more places than Currency has are zeros
  };
  for (const Case& c : cases) {
    TBcd bcd;
    ASSERT_TRUE(CurrToBCD(Currency::FromScaled(c.scaled), bcd, 32, c.decimals));
    EXPECT_EQ(BcdToStr(bcd), c.text) << c.scaled << " to " << c.decimals;
    EXPECT_EQ(bcd.SignAndPlaces & 0x3F, c.decimals);
  }
}

TEST(CurrToBCD, AgreesWithTheRoundingModel) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 20000; ++round) {
    // Mostly amounts whose dropped digits sit near a half, where double rounding shows, and
    // amounts near either end of the range, which rounding may carry past it.
    int64_t scaled = static_cast<int64_t>(random());
    if (round % 4 == 0) scaled = scaled % 1'000'000 / 100 * 100 + 49 + static_cast<int64_t>(random() % 3);
    if (round % 4 == 1) scaled = INT64_MAX - static_cast<int64_t>(random() % 30000);
    if (round % 4 == 2) scaled = INT64_MIN + static_cast<int64_t>(random() % 30000);
    const int decimals = static_cast<int>(random() % 5);
    TBcd bcd;
    const bool fits = RoundedFits(scaled, decimals);
    ASSERT_EQ(CurrToBCD(Currency::FromScaled(scaled), bcd, 32, decimals), fits) << scaled << " to " << decimals;
    if (!fits) continue;
    ASSERT_EQ(BcdToStr(bcd), RoundedText(scaled, decimals)) << scaled << " to " << decimals;
    Currency back;
    ASSERT_TRUE(BCDToCurr(bcd, back));
    if (decimals == 4) {
      ASSERT_EQ(back, Currency::FromScaled(scaled));
    }
  }
}

TEST(CurrToBCD, RefusesPrecisionsAndDecimalsOutOfRange) {
  TBcd bcd;
  const Currency one = Currency::FromScaled(10000);
  EXPECT_FALSE(CurrToBCD(one, bcd, 0, 0));
  EXPECT_FALSE(CurrToBCD(one, bcd, 65, 0));
  EXPECT_FALSE(CurrToBCD(one, bcd, 4, 5));
  EXPECT_FALSE(CurrToBCD(one, bcd, 32, -1));
  EXPECT_FALSE(CurrToBCD(one, bcd, 32, 32));  // the integer digit has no room left
  EXPECT_TRUE(CurrToBCD(Currency::FromScaled(5000), bcd, 32, 32));
  EXPECT_EQ(BcdToStr(bcd), "0.5");
}

// The largest amount, 922337203685477.5807, fits four or more decimals and two (.58); rounded to
// none, one or three it passes the range (...478, ...477.6, ...477.581), as the smallest,
// -922337203685477.5808, does below it; a record of such an amount could not be read back.
TEST(CurrToBCD, RefusesAnAmountThatRoundsPastTheRange) {
  TBcd bcd;
  for (const int64_t end : {INT64_MAX, INT64_MIN}) {
    const Currency amount = Currency::FromScaled(end);
    for (const int decimals : {0, 1, 3}) EXPECT_FALSE(CurrToBCD(amount, bcd, 32, decimals)) << end << ", " << decimals;
    for (const int decimals : {2, 4, 6}) {
      ASSERT_TRUE(CurrToBCD(amount, bcd, 32, decimals)) << end << ", " << decimals;
      Currency back;
      EXPECT_TRUE(BCDToCurr(bcd, back));
    }
  }
  EXPECT_TRUE(CurrToBCD(Currency::FromScaled(INT64_MAX - 3000), bcd, 32, 0));
  EXPECT_EQ(BcdToStr(bcd), "922337203685477");
}

TEST(IsWellFormedBcd, TellsMalformedRecordsFromLargeValues) {
  EXPECT_TRUE(kestrova::IsWellFormedBcd(TBcd{}));
  EXPECT_TRUE(kestrova::IsWellFormedBcd(MakeBcd(64, 63, std::string(64, '9'))));
  EXPECT_FALSE(kestrova::IsWellFormedBcd(MakeBcd(65, 0, "1")));
  EXPECT_FALSE(kestrova::IsWellFormedBcd(MakeBcd(2, 3, "12")));
  EXPECT_FALSE(kestrova::IsWellFormedBcd(MakeBcd(3, 0, "1:3")));
  // A nibble beyond the precision does not count.
  EXPECT_TRUE(kestrova::IsWellFormedBcd(MakeBcd(3, 0, "123:")));

  Currency value;
  const TBcd large = MakeBcd(40, 0, std::string(40, '9'));
  EXPECT_FALSE(BCDToCurr(large, value));
  EXPECT_TRUE(kestrova::IsWellFormedBcd(large));
}
