/*
 * Checks the conversion of stored values between column types, of filter constants to a column's
 * type, and of literal texts. ConvertExpression works in place: TValue supplies its buffer, and
 * the result replaces the source there, so a value is loaded again before it is converted to
 * another type. ConvertConstant instead writes to a separate buffer and also reports whether the
 * value was kept exactly. Conversions to DECIMAL are further compared, over many random amounts,
 * with an integer model of the rounding.
 */
#include "db/support/expr/value_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "db/support/expr/exp_token.h"
#include "db/support/numeric_functions.h"
#include "platform/base/date_time.h"
#include "test_support/money_model.h"

namespace {

// A value buffer of the conversion's size holding one stored value.
struct TValue {
  template <class T>
  static TValue Of(T value) {
    TValue v;
    // Copying the bytes avoids any question of alignment or aliasing; T must fit into
    // ConversionBufferSize bytes, as nothing checks it here.
    std::memcpy(v.Bytes, &value, sizeof(T));
    return v;
  }
  static TValue Text(const std::string& text) {
    TValue v;
    // The extra byte is the terminating zero, which the text sizes passed by the tests count too:
    // 6 for "70000".
    std::memcpy(v.Bytes, text.c_str(), text.size() + 1);
    return v;
  }
  template <class T>
  T As() const {
    T value;
    std::memcpy(&value, Bytes, sizeof(T));
    return value;
  }
  std::string AsText() const { return reinterpret_cast<const char*>(Bytes); }
  // Starts zeroed, so bytes behind a short value are known before the conversion.
  uint8_t Bytes[ConversionBufferSize] = {};
};

// The source's scale is always passed as 0; the DECIMAL test that needs a source scale of 4 calls
// ConvertExpression itself.
bool Convert(TValue& value, TDataType from, int32_t fromSize, TDataType to, int32_t toSize, int32_t toScale = 0) {
  return ConvertExpression(from, fromSize, 0, to, toSize, toScale, value.Bytes);
}

// A date is a whole number of days and a time a fraction of one, so their sum is the moment,
// turned here into the milliseconds a dtTimeStamp holds as a double.
double StampOf(int y, int mo, int d, int h, int mi, int s) {
  return TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0)));
}

}  // namespace

TEST(ValueConversion, TextsToValues) {
  TValue v = TValue::Text("70000");
  // 4464 is what the low 16 bits of 70000 hold: 70000 - 65536.
  EXPECT_FALSE(Convert(v, dtString, 6, dtSmallInt, 2)) << "out of range is a failed conversion, not 4464";
  v = TValue::Text("70000");
  EXPECT_FALSE(Convert(v, dtString, 6, dtWord, 2));
  v = TValue::Text("70000");
  ASSERT_TRUE(Convert(v, dtString, 6, dtInteger, 4));
  EXPECT_EQ(v.As<int32_t>(), 70000);
  v = TValue::Text("12.5");
  EXPECT_FALSE(Convert(v, dtString, 5, dtInteger, 4));
  // A failed conversion leaves zero in the buffer, not the bytes of the old text.
  EXPECT_EQ(v.As<int32_t>(), 0);
  v = TValue::Text("12.5");
  ASSERT_TRUE(Convert(v, dtString, 5, dtFloat, 8));
  EXPECT_EQ(v.As<double>(), 12.5);
  v = TValue::Text("12.5");
  ASSERT_TRUE(Convert(v, dtString, 5, dtBCD, 34, 2));
  // Scaled amounts count ten-thousandths, so 12.5 is 125000.
  EXPECT_EQ(TBCDToCurr(v.As<TBcd>()), Currency::FromScaled(125000));
  v = TValue::Text("2008-03-09");
  ASSERT_TRUE(Convert(v, dtString, 11, dtDate, 4));
  // Dates are stored as day numbers: 30 December 1899 is 693594, and 39516 days later is 733110.
  EXPECT_EQ(v.As<int32_t>(), 733110);
  v = TValue::Text("true");
  ASSERT_TRUE(Convert(v, dtString, 5, dtBoolean, 2));
  EXPECT_EQ(v.As<uint16_t>(), 1);
  v = TValue::Text("abc");
  EXPECT_FALSE(Convert(v, dtString, 4, dtDate, 4));
  v = TValue::Text("abcdef");
  ASSERT_TRUE(Convert(v, dtString, 7, dtString, 3));
  // The text fills all three bytes and leaves no room for a terminator within them, hence the
  // explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v.Bytes), 3), "abc");
  EXPECT_EQ(v.Bytes[3], 0) << "the rest of the buffer is zero";
  v = TValue::Text("abc");
  EXPECT_FALSE(Convert(v, dtString, 4, dtBlob, 8));
}

TEST(ValueConversion, NumbersBetweenTypes) {
  TValue v = TValue::Of(-2.7);
  ASSERT_TRUE(Convert(v, dtFloat, 8, dtInteger, 4));
  // The fraction is cut off toward zero; rounding would give -3.
  EXPECT_EQ(v.As<int32_t>(), -2);
  v = TValue::Of(-2.7);
  ASSERT_TRUE(Convert(v, dtFloat, 8, dtBCD, 34, 1));
  EXPECT_EQ(TBCDToCurr(v.As<TBcd>()), Currency::FromScaled(-27000));
  v = TValue::Of(1e30);
  EXPECT_FALSE(Convert(v, dtFloat, 8, dtLargeInt, 8));
  v = TValue::Of<int32_t>(70000);
  EXPECT_FALSE(Convert(v, dtInteger, 4, dtSmallInt, 2));
  v = TValue::Of<int16_t>(-1);
  EXPECT_FALSE(Convert(v, dtSmallInt, 2, dtWord, 2));
  v = TValue::Of<uint16_t>(65535);
  ASSERT_TRUE(Convert(v, dtWord, 2, dtInteger, 4));
  // A Word has no sign, so 65535 must not arrive as -1.
  EXPECT_EQ(v.As<int32_t>(), 65535);
  v = TValue::Of<int64_t>(-5);
  ASSERT_TRUE(Convert(v, dtLargeInt, 8, dtString, 20));
  EXPECT_EQ(v.AsText(), "-5");
  v = TValue::Of<int32_t>(5);
  ASSERT_TRUE(Convert(v, dtInteger, 4, dtBoolean, 2));
  EXPECT_EQ(v.As<uint16_t>(), 1);
  // The low 32 bits of this value are all zero, so a test of only those would call it false.
  v = TValue::Of<int64_t>(int64_t{1} << 40);
  ASSERT_TRUE(Convert(v, dtLargeInt, 8, dtBoolean, 2));
  EXPECT_EQ(v.As<uint16_t>(), 1) << "any non-zero value, not its low bits";
  // 5000 ten-thousandths are 0.5, which is true although its whole part is zero.
  v = TValue::Of(CurrToTBCD(Currency::FromScaled(5000), 2));
  ASSERT_TRUE(Convert(v, dtBCD, 34, dtBoolean, 2));
  EXPECT_EQ(v.As<uint16_t>(), 1);
  v = TValue::Of<int32_t>(0);
  ASSERT_TRUE(Convert(v, dtInteger, 4, dtBoolean, 2));
  EXPECT_EQ(v.As<uint16_t>(), 0);
  v = TValue::Of<uint16_t>(1);
  EXPECT_FALSE(Convert(v, dtBoolean, 2, dtFloat, 8));
  // Any non-zero word is a true Boolean, not just 1.
  v = TValue::Of<uint16_t>(0xFFFF);
  ASSERT_TRUE(Convert(v, dtBoolean, 2, dtString, 10));
  EXPECT_EQ(v.AsText(), "TRUE");
  v = TValue::Of(CurrToTBCD(Currency::FromScaled(-27500), 2));
  ASSERT_TRUE(Convert(v, dtBCD, 34, dtInteger, 4));
  EXPECT_EQ(v.As<int32_t>(), -2);
}

TEST(ValueConversion, DatesTimesAndBytes) {
  TValue v = TValue::Of(StampOf(2006, 5, 4, 10, 20, 30));
  ASSERT_TRUE(Convert(v, dtTimeStamp, 8, dtDate, 4));
  EXPECT_EQ(v.As<int32_t>(), DateTimeToTimeStamp(EncodeDate(2006, 5, 4)).Date);
  v = TValue::Of(StampOf(2006, 5, 4, 10, 20, 30));
  ASSERT_TRUE(Convert(v, dtTimeStamp, 8, dtTime, 4));
  // A time is stored as milliseconds since midnight, here 37230 seconds or 37230000.
  EXPECT_EQ(v.As<int32_t>(), (10 * 3600 + 20 * 60 + 30) * 1000);
  v = TValue::Of(StampOf(2006, 5, 4, 10, 20, 30));
  ASSERT_TRUE(Convert(v, dtTimeStamp, 8, dtString, 30));
  EXPECT_EQ(v.AsText(), "2006-05-04 10:20:30");
  v = TValue::Of<int32_t>(733110);
  EXPECT_FALSE(Convert(v, dtDate, 4, dtInteger, 4));
  v = TValue::Of<int32_t>(1000);
  ASSERT_TRUE(Convert(v, dtTime, 4, dtTimeStamp, 8));
  // A time without a date gets day 693594, the zero day of date-time values, at 86400000
  // milliseconds a day.
  EXPECT_EQ(v.As<double>(), 693594.0 * 86400000.0 + 1000);
  TValue bytes;
  for (int i = 0; i < 10; ++i) bytes.Bytes[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(Convert(bytes, dtBytes, 10, dtInteger, 4));
  // The first four bytes, 1 to 4, are read lowest byte first; the bytes behind the integer are
  // cleared.
  EXPECT_EQ(bytes.As<int32_t>(), 0x04030201);
  EXPECT_EQ(bytes.Bytes[4], 0);
  EXPECT_FALSE(Convert(bytes, dtBytes, 10, dtBlob, 8));
  TValue integer = TValue::Of<int32_t>(-1);
  ASSERT_TRUE(Convert(integer, dtInteger, 4, dtBytes, 2));
  // -1 is four bytes of 0xFF; the target size of 2 keeps two of them, and the third must be zero.
  EXPECT_EQ(integer.Bytes[1], 0xFF);
  EXPECT_EQ(integer.Bytes[2], 0);
  TValue null = TValue::Of<int32_t>(7);
  EXPECT_TRUE(Convert(null, dtUnknown, 0, dtInteger, 4));
  EXPECT_EQ(null.As<int32_t>(), 7) << "nothing to convert";
}

TEST(ValueConversion, FilterConstantsToTheColumnsType) {
  TExpToken integerColumn, smallColumn, dateColumn, bcdColumn, real, stamp, big;
  integerColumn.DataType = dtInteger;
  smallColumn.DataType = dtSmallInt;
  dateColumn.DataType = dtDate;
  bcdColumn.DataType = dtBCD;
  bcdColumn.Scale = 2;
  real.DataType = dtFloat;
  stamp.DataType = dtTimeStamp;
  big.DataType = dtInteger;
  uint8_t out[34] = {};
  bool exact = true;
  const double twoAndAHalf = 2.5;
  // The exact flag tells whether the converted constant still equals the original: 2.5 becomes 2,
  // and a comparison with 2 can decide differently from one with 2.5.
  ASSERT_TRUE(ConvertConstant(real, reinterpret_cast<const uint8_t*>(&twoAndAHalf), integerColumn, out, exact));
  EXPECT_EQ(TValue::Of(*reinterpret_cast<int32_t*>(out)).As<int32_t>(), 2);
  EXPECT_FALSE(exact);
  const int32_t seventyThousand = 70000;
  EXPECT_FALSE(ConvertConstant(big, reinterpret_cast<const uint8_t*>(&seventyThousand), smallColumn, out, exact));
  const double noon = StampOf(2006, 5, 4, 12, 0, 0);
  ASSERT_TRUE(ConvertConstant(stamp, reinterpret_cast<const uint8_t*>(&noon), dateColumn, out, exact));
  EXPECT_FALSE(exact) << "the time of day is dropped";
  const double three = 3;
  ASSERT_TRUE(ConvertConstant(real, reinterpret_cast<const uint8_t*>(&three), bcdColumn, out, exact));
  // The flag was false after the conversion before, so the call itself must have set it to true.
  EXPECT_TRUE(exact);
}

// A FLOAT or a DECIMAL of four decimals stored into a DECIMAL of 0 to 4 decimals, against the exact
// model: the float's exact value rounded to ten-thousandths, then that amount rounded to the scale,
// halves away from zero; past the largest or below the smallest DECIMAL before or after the
// rounding, a failed conversion. A float as a filter's constant against a DECIMAL column becomes
// the same value, exact when the rounding to the scale kept its amount.
TEST(ValueConversion, AnAmountStoredIntoADecimalIsTheExactModelsRoundedToTheScale) {
  using kestrova::test_support::AmountAtScale;
  std::mt19937_64 random(1107);
  TExpToken real;
  real.DataType = dtFloat;
  for (int round = 0; round < 100000; ++round) {
    const int scale = static_cast<int>(random() % 5);
    // Even rounds take a float from the edge cases and odd ones a random float, numbered 0, 1, 2
    // and so on by round / 2.
    const double value = round % 2 == 0 ? kestrova::test_support::EdgeFloat(random)
                                        : kestrova::test_support::RandomFloat(random, round / 2);
    const kestrova::test_support::Int128 amount = kestrova::test_support::ExactAmount(value);
    const std::optional<int64_t> expected = AmountAtScale(amount, scale);
    SCOPED_TRACE(testing::Message() << std::hexfloat << value << " at scale " << scale);
    TValue v = TValue::Of(value);
    ASSERT_EQ(Convert(v, dtFloat, 8, dtBCD, 34, scale), expected.has_value());
    if (expected) {
      ASSERT_EQ(TBCDToCurr(v.As<TBcd>()).Scaled(), *expected);
      ASSERT_EQ(kestrova::BcdPlaces(v.As<TBcd>()), scale);
    }
    TExpToken column;
    column.DataType = dtBCD;
    // On this path the scale comes from the column's token, not from an argument, and the result
    // has to match the one above.
    column.Scale = static_cast<uint8_t>(scale);
    uint8_t out[34] = {};
    bool exact = false;
    const bool converted = ConvertConstant(real, reinterpret_cast<const uint8_t*>(&value), column, out, exact);
    ASSERT_EQ(converted, expected.has_value());
    if (expected) {
      TBcd bcd;
      std::memcpy(&bcd, out, sizeof(bcd));
      ASSERT_EQ(TBCDToCurr(bcd).Scaled(), *expected);
      // Both sides are in ten-thousandths, so the rounding of the float to that unit does not
      // count as a loss. 2.5 is 25000: at scale 1 it stays 25000 and is exact, at scale 0 it
      // becomes 30000 and is not.
      ASSERT_EQ(exact, *expected == amount);
    }
  }
  // A DECIMAL of four decimals, near the ends of the range and near the halves of each scale.
  for (int round = 0; round < 100000; ++round) {
    const int scale = static_cast<int>(random() % 5);
    // The random shift of 0 to 63 bits spreads the amounts over all magnitudes; unshifted values
    // would nearly all be huge.
    int64_t scaled = static_cast<int64_t>(random() >> (random() % 64));
    if (round % 3 == 0) scaled = INT64_MAX - static_cast<int64_t>(random() % 20000);
    // Lands just below, on or just above a half of a whole unit: 123456 becomes 124999, 125000 or
    // 125001. Even from INT64_MAX the sum is at most 9223372036854775001, which still fits.
    if (round % 3 == 1) scaled = scaled / 10000 * 10000 + 5000 + static_cast<int64_t>(random() % 3) - 1;
    // The smallest amount stands in for the largest's negation, which has none.
    if (random() % 2 == 0 && scaled != INT64_MIN) scaled = scaled == INT64_MAX ? INT64_MIN : -scaled;
    const std::optional<int64_t> expected = AmountAtScale(scaled, scale);
    SCOPED_TRACE(testing::Message() << scaled << " ten-thousandths at scale " << scale);
    TValue v = TValue::Of(CurrToTBCD(Currency::FromScaled(scaled), 4));
    ASSERT_EQ(ConvertExpression(dtBCD, 34, 4, dtBCD, 34, scale, v.Bytes), expected.has_value());
    if (expected) {
      ASSERT_EQ(TBCDToCurr(v.As<TBcd>()).Scaled(), *expected);
      // The value keeps the target's number of decimals even when the last of them are zero.
      ASSERT_EQ(kestrova::BcdPlaces(v.As<TBcd>()), scale);
    }
  }
}

TEST(ValueConversion, LiteralTextsAndBooleans) {
  EXPECT_EQ(ConvertExpressionToAnsi("NOW", dtTimeStamp), "CURRENT_TIMESTAMP");
  EXPECT_EQ(ConvertExpressionToAnsi("date", dtDate), "CURRENT_DATE");
  EXPECT_EQ(ConvertExpressionToAnsi("2005-12-25 10:30", dtTimeStamp), "2005-12-25 10:30");
  // A number is rewritten in its shortest form, while a text that is no number comes back
  // unchanged.
  EXPECT_EQ(ConvertExpressionToAnsi("2.50", dtFloat), "2.5");
  EXPECT_EQ(ConvertExpressionToAnsi("abc", dtFloat), "abc");
  EXPECT_EQ(ConvertExpressionToAnsi("x", dtInteger), "x");
  EXPECT_EQ(VerifyWordBool(0), 0);
  EXPECT_EQ(VerifyWordBool(1), 1);
  EXPECT_EQ(VerifyWordBool(0xFFFF), 1);
  EXPECT_TRUE(VerifyExpression("current_timestamp", dtTimeStamp));
  EXPECT_TRUE(VerifyExpression("CURRENT_TIME", dtTime));
  // A keyword passes only for a type it fits, so the current date is no valid time; upper and
  // lower case make no difference.
  EXPECT_FALSE(VerifyExpression("CURRENT_DATE", dtTime));
}
