/*
 * Checks that Extended, a long double, converts to text and back with 15 significant digits,
 * including exponents that double cannot hold.
 */
#include "platform/base/extended.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/base/exceptions.h"

TEST(ExtendedText, FormatsWithFifteenDigitsLikeDouble) {
  struct Case {
    Extended value;
    const char* text;
  };
  const Case cases[] = {
      {1.0L / 3.0L, "0.333333333333333"},
      {0.1L, "0.1"},
      {12.0L, "12"},
      {-0.0L, "0"},
      {1e20L, "1E20"},
      {1e-7L, "1E-7"},
      {1e4000L, "1E4000"},  // beyond double
      {-1.5e-4000L, "-1.5E-4000"},
      {std::numeric_limits<Extended>::infinity(), "INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

TEST(ExtendedText, ParsesBeyondTheRangeOfDouble) {
  Extended value = 0;
  ASSERT_TRUE(TryStrToFloat(" 1.5e4000 ", value));
  EXPECT_EQ(FloatToStr(value), "1.5E4000");
  EXPECT_EQ(StrToExtended("0.1"), 0.1L);
  // Too small a magnitude still parses and gives zero, while one too large, as 1e5000 below, is
  // refused.
  EXPECT_EQ(StrToExtended("1e-5000"), 0.0L);
  EXPECT_FALSE(TryStrToFloat("1e5000", value));
  EXPECT_FALSE(TryStrToFloat("x", value));
  EXPECT_THROW(StrToExtended("1,5"), EConvertError);
}
