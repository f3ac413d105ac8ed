/*
 * Checks Variant without its arithmetic: the type each C++ value takes, conversions, comparisons,
 * date-time texts and the array functions. Conversions and comparisons are tables walked by one
 * loop, each row naming the expected value, relation or kind of failure. Where single rows cover
 * too little, random values from a fixed seed are checked against a simpler model, such as long
 * double arithmetic or a map of array cells. Each test builds its own values, so the tests do not
 * depend on their order.
 */
#include "platform/data/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"

namespace {

// Takes the amount in ten-thousandths: 123456 is 12.3456.
Currency Money(int64_t scaled) {
  return Currency::FromScaled(scaled);
}

Variant DateValue(int year, int month, int day) {
  return Variant::FromDateTime(EncodeDate(year, month, day));
}

// Adding the time works for the dates used here, which lie after day 0, 1899-12-30. Before that
// day the fraction counts away from zero: -1.25 is 1899-12-29 06:00, so a sum would give another
// time.
Variant DateTimeValue(int year, int month, int day, int hour, int minute, int second, int msec) {
  return Variant::FromDateTime(EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec));
}

// What a conversion is expected to do: give a value, raise EVariantTypeCastError because the value
// cannot be read as that type, or raise EVariantOverflowError because it does not fit.
enum TOutcome { Ok, Cast, Overflow };

const char* OutcomeText(TOutcome outcome) {
  return outcome == Ok ? "Ok" : outcome == Cast ? "Cast" : "Overflow";
}

// Type and value, since == alone would let 1 equal 1.0.
void ExpectSame(const Variant& actual, const Variant& expected, const std::string& where) {
  EXPECT_EQ(VarType(actual), VarType(expected)) << where;
  // A value of the wrong type has already been reported, so it is not compared a second time.
  if (VarType(actual) == VarType(expected)) {
    EXPECT_TRUE(VarSameValue(actual, expected)) << where;
  }
}

// The tables hold values whose text raises, such as arrays and date-times beyond the year 9999.
// The catch lets a row with such a value still be named in a message.
std::string Describe(const Variant& value) {
  try {
    return VarTypeAsText(VarType(value)) + " " + VarToStr(value);
  } catch (const std::exception& e) {
    return VarTypeAsText(VarType(value)) + " <" + e.what() + ">";
  }
}

}  // namespace

TEST(Variant, TakesTheTypeOfEveryCppValue) {
  struct Case {
    Variant value;
    TVarType type;
    const char* text;
  };
  // A char becomes a text of one letter while int8_t stays a number, and float and long double
  // both become Double. uint64_t has no type of its own and is held as Int64.
  const Case cases[] = {
      {Variant(), varEmpty, ""},
      {Null(), varNull, ""},
      {Unassigned(), varEmpty, ""},
      {true, varBoolean, "True"},
      {false, varBoolean, "False"},
      {'x', varString, "x"},
      {int8_t{-5}, varShortInt, "-5"},
      {uint8_t{200}, varByte, "200"},
      {int16_t{-30000}, varSmallint, "-30000"},
      {uint16_t{60000}, varWord, "60000"},
      {-7, varInteger, "-7"},
      {4000000000u, varLongWord, "4000000000"},
      {int64_t{-5000000000}, varInt64, "-5000000000"},
      {5LL, varInt64, "5"},
      {uint64_t{42}, varInt64, "42"},
      {1.5, varDouble, "1.5"},
      {0.25f, varDouble, "0.25"},
      {2.5L, varDouble, "2.5"},
      {Money(123456), varCurrency, "12.3456"},
      {"text", varString, "text"},
      {std::string("string"), varString, "string"},
      {std::string_view("view"), varString, "view"},
      {DateValue(2024, 2, 29), varDate, "2024-02-29"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarType(c.value), c.type) << c.text;
    EXPECT_EQ(VarToStr(c.value), c.text);
  }
  // A value beyond Int64 must raise and not wrap to a negative number. The next check shows that
  // the largest Int64 itself is still accepted.
  EXPECT_THROW(Variant{std::numeric_limits<uint64_t>::max()}, EVariantOverflowError);
  EXPECT_EQ(Variant(static_cast<uint64_t>(std::numeric_limits<int64_t>::max())).AsInt64(),
            std::numeric_limits<int64_t>::max());
}

TEST(Variant, KindPredicates) {
  EXPECT_TRUE(VarIsEmpty(Variant()));
  EXPECT_FALSE(VarIsEmpty(Null()));
  EXPECT_TRUE(VarIsNull(Null()));
  // Zero and the empty text are values, so neither counts as Null.
  EXPECT_FALSE(VarIsNull(Variant(0)));
  EXPECT_FALSE(VarIsNull(Variant("")));
  EXPECT_TRUE(VarIsArray(VarArrayOf({1, 2})));
  EXPECT_FALSE(VarIsArray(Variant("ab")));
  // An array's type code is the varArray flag combined with the element type, and the text names
  // both parts.
  EXPECT_EQ(VarTypeAsText(varArray | varByte), "Array Byte");
  EXPECT_EQ(VarTypeAsText(varNull), "Null");
}

// Walks rows of value, target type, outcome and result. Each row also checks the exception class,
// so a value that is readable but too large is kept apart from one that cannot be read at all.
TEST(Variant, ConversionTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Variant value;
    TVarType target;
    TOutcome outcome;
    // Compared with its type, so the row for varByte needs uint8_t{5} and not 5. Rows that fail
    // leave it as {}.
    Variant expected;
  };
  // Currency has four decimals in an Int64: 922337203685477 * 10000 still fits, one more does not.
  // Rounding takes halves to the even neighbour, so -1.5 becomes -2 and 2.5 becomes 2, but -2.5001
  // is past the half and becomes -3. The range is checked after rounding: 2147483647.4 fits an
  // Integer, 2147483647.5 rounds up and overflows. 9223372036854775808.0 is 2^63, one past the
  // largest Int64.
  const Case cases[] = {
      // Unassigned reads as zero, Null converts to nothing but Null and unassigned.
      {Variant(), varInteger, Ok, 0},
      {Variant(), varString, Ok, ""},
      {Variant(), varDouble, Ok, 0.0},
      {Variant(), varBoolean, Ok, false},
      {Variant(), varCurrency, Ok, Currency()},
      {Variant(), varDate, Ok, Variant::FromDateTime(0)},
      {Null(), varInteger, Cast, {}},
      {Null(), varDouble, Cast, {}},
      {Null(), varString, Cast, {}},
      {Null(), varBoolean, Cast, {}},
      {Null(), varDate, Cast, {}},
      {Null(), varCurrency, Cast, {}},
      {Null(), varNull, Ok, Null()},
      {Null(), varEmpty, Ok, Variant()},
      // Booleans: True is -1.
      {true, varInteger, Ok, -1},
      {true, varDouble, Ok, -1.0},
      {true, varCurrency, Ok, Money(-10000)},
      {false, varInt64, Ok, int64_t{0}},
      {true, varByte, Overflow, {}},
      // Integers of every width.
      {5, varString, Ok, "5"},
      {5, varDouble, Ok, 5.0},
      {5, varBoolean, Ok, true},
      {0, varBoolean, Ok, false},
      {5, varCurrency, Ok, Money(50000)},
      {5, varByte, Ok, uint8_t{5}},
      {300, varByte, Overflow, {}},
      {-1, varByte, Overflow, {}},
      {-1, varWord, Overflow, {}},
      {-1, varLongWord, Overflow, {}},
      {70000, varSmallint, Overflow, {}},
      {-129, varShortInt, Overflow, {}},
      {int64_t{5000000000}, varInteger, Overflow, {}},
      {4000000000u, varInteger, Overflow, {}},
      {4000000000u, varInt64, Ok, int64_t{4000000000}},
      {int64_t{922337203685478}, varCurrency, Overflow, {}},
      {int64_t{922337203685477}, varCurrency, Ok, Money(9223372036854770000)},
      // Doubles round to integers with halves to even.
      {2.5, varInteger, Ok, 2},
      {3.5, varInteger, Ok, 4},
      {-2.5, varInteger, Ok, -2},
      {-3.5, varInteger, Ok, -4},
      {2.4999, varInteger, Ok, 2},
      {-0.5, varSmallint, Ok, int16_t{0}},
      {2147483647.4, varInteger, Ok, 2147483647},
      {2147483647.5, varInteger, Overflow, {}},
      {1e20, varInt64, Overflow, {}},
      {9223372036854775808.0, varInt64, Overflow, {}},
      {nan, varInteger, Overflow, {}},
      {0.1, varString, Ok, "0.1"},
      {1.0 / 3, varString, Ok, "0.333333333333333"},
      {0.0, varBoolean, Ok, false},
      {0.5, varBoolean, Ok, true},
      {12.34, varCurrency, Ok, Money(123400)},
      {1e15, varCurrency, Overflow, {}},
      {nan, varCurrency, Overflow, {}},
      {45000.0, varDate, Ok, Variant::FromDateTime(45000)},
      // Currency.
      {Money(25000), varInteger, Ok, 2},
      {Money(35000), varInteger, Ok, 4},
      {Money(-5000), varInteger, Ok, 0},
      {Money(-15000), varInteger, Ok, -2},
      {Money(-15001), varInteger, Ok, -2},
      {Money(-25001), varInteger, Ok, -3},
      {Money(12500), varString, Ok, "1.25"},
      {Money(12500), varDouble, Ok, 1.25},
      {Money(0), varBoolean, Ok, false},
      // Texts.
      {"42", varInteger, Ok, 42},
      {" 42 ", varInteger, Ok, 42},
      {"$FF", varInteger, Ok, 255},
      {"12.5", varInteger, Ok, 12},
      {"13.5", varInteger, Ok, 14},
      {"abc", varInteger, Cast, {}},
      {"", varInteger, Cast, {}},
      {"1e30", varInteger, Overflow, {}},
      {"99999999999", varInteger, Overflow, {}},
      {"99999999999", varInt64, Ok, int64_t{99999999999}},
      {"256", varByte, Overflow, {}},
      {"abc", varDouble, Cast, {}},
      {"1.5E3", varDouble, Ok, 1500.0},
      {"True", varBoolean, Ok, true},
      {"false", varBoolean, Ok, false},
      {"0", varBoolean, Ok, false},
      {"2", varBoolean, Ok, true},
      {"yes", varBoolean, Cast, {}},
      {"12.34567", varCurrency, Ok, Money(123457)},
      {"1e300", varCurrency, Overflow, {}},
      {"dollars", varCurrency, Cast, {}},
      {"", varString, Ok, ""},
      // Date-times: a fixed text, both ways.
      {DateValue(2024, 2, 29), varString, Ok, "2024-02-29"},
      {DateTimeValue(2024, 2, 29, 13, 5, 9, 0), varString, Ok, "2024-02-29 13:05:09"},
      {DateTimeValue(2024, 2, 29, 0, 0, 0, 7), varString, Ok, "2024-02-29 00:00:00.007"},
      {Variant::FromDateTime(0.5), varString, Ok, "1899-12-30 12:00:00"},
      {Variant::FromDateTime(-1.25), varString, Ok, "1899-12-29 06:00:00"},
      {DateValue(1, 1, 1), varString, Ok, "0001-01-01"},
      {DateValue(9999, 12, 31), varString, Ok, "9999-12-31"},
      {Variant::FromDateTime(EncodeDate(1, 1, 1) - 1), varString, Cast, {}},
      {Variant::FromDateTime(1e12), varString, Cast, {}},
      {Variant::FromDateTime(nan), varString, Cast, {}},
      {DateValue(2024, 2, 29), varDouble, Ok, EncodeDate(2024, 2, 29)},
      {Variant::FromDateTime(2.5), varInteger, Ok, 2},
      {"2024-02-29", varDate, Ok, DateValue(2024, 2, 29)},
      {"2024-2-9 7:05", varDate, Ok, DateTimeValue(2024, 2, 9, 7, 5, 0, 0)},
      {"2024-02-29T13:05:09.5", varDate, Ok, DateTimeValue(2024, 2, 29, 13, 5, 9, 500)},
      {"2024-02-29 13:05:09.007", varDate, Ok, DateTimeValue(2024, 2, 29, 13, 5, 9, 7)},
      {" 13:05 ", varDate, Ok, Variant::FromDateTime(EncodeTime(13, 5, 0, 0))},
      {"1899-12-29 06:00:00", varDate, Ok, Variant::FromDateTime(-1.25)},
      {"2023-02-29", varDate, Cast, {}},
      {"2024-02-29 24:00", varDate, Cast, {}},
      {"2024-02-29 13:5", varDate, Cast, {}},
      {"2024-02-29 13:05:09.", varDate, Cast, {}},
      {"2024-02-29x", varDate, Cast, {}},
      {"29/02/2024", varDate, Cast, {}},
      {"45000", varDate, Cast, {}},
      {"", varDate, Cast, {}},
      // Arrays convert to nothing but themselves.
      {VarArrayOf({1}), varInteger, Cast, {}},
      {VarArrayOf({1}), varString, Cast, {}},
      // Codes that are no scalar type.
      {1, varVariant, Cast, {}},
      {1, 0x00FF, Cast, {}},
  };
  for (const auto& c : cases) {
    // Names the row in every message, since all rows fail at the same source lines.
    const std::string where =
        Describe(c.value) + " -> " + VarTypeAsText(c.target) + " " + OutcomeText(c.outcome);
    switch (c.outcome) {
      case Ok:
        // An unexpected exception is reported for its row, and the loop goes on with the rest of
        // the table.
        try {
          ExpectSame(VarAsType(c.value, c.target), c.expected, where);
        } catch (const std::exception& e) {
          ADD_FAILURE() << where << ": " << e.what();
        }
        break;
      case Cast:
        EXPECT_THROW(VarAsType(c.value, c.target), EVariantTypeCastError) << where;
        break;
      case Overflow:
        EXPECT_THROW(VarAsType(c.value, c.target), EVariantOverflowError) << where;
        break;
    }
  }
}

// Samples of several types, with a text that is no number and Null among them, go through each
// accessor and through VarAsType with the matching type code.
TEST(Variant, AccessorsAgreeWithVarAsType) {
  const Variant samples[] = {Variant(), 7,     -2.5, Money(15000), "12", true, DateValue(2000, 1, 1),
                             "x",       Null()};
  for (const Variant& v : samples) {
    // The accessor is a template parameter because each one returns another C++ type. Its result
    // is put back into a Variant so that VarSameValue can compare it.
    const auto same = [&](auto accessor, TVarType type) {
      try {
        const Variant expected = VarAsType(v, type);
        EXPECT_TRUE(VarSameValue(Variant(accessor()), expected)) << Describe(v) << " " << VarTypeAsText(type);
      } catch (const EVariantError&) {
        EXPECT_THROW(accessor(), EVariantError) << Describe(v) << " " << VarTypeAsText(type);
      }
    };
    same([&] { return v.AsInteger(); }, varInteger);
    same([&] { return v.AsInt64(); }, varInt64);
    same([&] { return v.AsDouble(); }, varDouble);
    same([&] { return v.AsCurrency(); }, varCurrency);
    same([&] { return v.AsBoolean(); }, varBoolean);
    same([&] { return v.AsString(); }, varString);
    // AsDateTime returns a plain number, which a Variant would take as a Double, so it is wrapped
    // to become a date again.
    same([&] { return Variant::FromDateTime(v.AsDateTime()); }, varDate);
  }
}

TEST(Variant, StringValueReadsATextInPlaceAndNothingElse) {
  // Long enough to need heap storage in common string implementations, while "abc" covers the
  // short form. It is declared before the table because a row keeps a pointer into it.
  const std::string longText(40, 'x');
  struct Case {
    Variant Value;
    const char* Text;  // none: not a text
  };
  const Case cases[] = {{Variant("abc"), "abc"},     {Variant(longText), longText.c_str()},
                        {Variant(""), ""},           {Variant(7), nullptr},
                        {Variant(2.5), nullptr},     {Null(), nullptr},
                        {Variant(), nullptr},        {Variant(true), nullptr},
                        {DateValue(2000, 1, 1), nullptr}};
  for (const Case& c : cases) {
    // The pointer refers to the text inside the variant and is used only while c.Value is alive
    // and unchanged.
    const std::string* text = c.Value.StringValue();
    if (c.Text == nullptr) {
      EXPECT_EQ(text, nullptr) << Describe(c.Value);
    } else {
      // An assertion and not an expectation, since the next line dereferences the pointer.
      ASSERT_NE(text, nullptr) << Describe(c.Value);
      EXPECT_EQ(*text, c.Text);
    }
  }
}

TEST(Variant, IntegersReplaceEveryOtherValueAndReadBackWhole) {
  // Starts as a long text, so the first integer already replaces a value that owns memory.
  Variant value(std::string(40, 'y'));
  for (const int32_t number : {std::numeric_limits<int32_t>::min(), -3, 0, 12, std::numeric_limits<int32_t>::max()}) {
    value = Variant(number);
    EXPECT_EQ(value.Type(), varInteger);
    EXPECT_EQ(value.AsInteger(), number);
    // Nothing of the text that was there before may remain visible once the integer is stored.
    EXPECT_EQ(value.StringValue(), nullptr);
    // Puts a long text back, so each round goes from text to integer and the next one does so
    // again.
    value = Variant("again a text that is long enough for the heap");
  }
  EXPECT_EQ(Variant(int16_t{-7}).AsInteger(), -7);
  // 2^40 does not fit 32 bits: it reads back whole as Int64, and AsInteger must raise and not cut
  // it.
  EXPECT_EQ(Variant(int64_t{1} << 40).AsInt64(), int64_t{1} << 40);
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantError);
}

TEST(Variant, ConversionErrorsNameBothTypes) {
  // Returns a fixed text when nothing is raised, so a missing exception shows up as a differing
  // message.
  const auto message = [](const Variant& value, TVarType type) {
    try {
      VarAsType(value, type);
    } catch (const EVariantTypeCastError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(Null(), varDouble), "Could not convert variant of type (Null) into type (Double)");
  EXPECT_EQ(message("abc", varInteger), "Could not convert variant of type (String) into type (Integer)");
  EXPECT_EQ(message(VarArrayOf({1}), varString),
            "Could not convert variant of type (Array Variant) into type (String)");
  try {
    (void)Null().AsInteger();
    // Reached only if AsInteger returned a value for Null.
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
  }
}

TEST(Variant, VarToStrGivesNullAsEmptyText) {
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToStr(Variant()), "");
  // VarToStr alone is lenient with Null; the accessor AsString refuses it.
  EXPECT_THROW((void)Null().AsString(), EVariantTypeCastError);
  // An array without elements is still an array, and does not pass for an empty text.
  EXPECT_THROW(VarToStr(VarArrayOf({})), EVariantTypeCastError);
}

// Every millisecond-exact date-time from 0001-01-01 to 9999-12-31 comes back from its text.
TEST(Variant, DateTimeTextRoundTrips) {
  std::mt19937_64 random(7);
  const int32_t first = DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date;
  const int32_t last = DateTimeToTimeStamp(EncodeDate(9999, 12, 31)).Date;
  for (int i = 0; i < 5000; ++i) {
    TTimeStamp stamp;
    // The + 1 makes the last day part of the range, so both ends can be drawn.
    stamp.Date = first + static_cast<int32_t>(random() % static_cast<uint64_t>(last - first + 1));
    // Every third value has no time part, which covers the short text with the date alone. The
    // others range from 0 to one millisecond before midnight.
    stamp.Time = i % 3 == 0 ? 0 : static_cast<int32_t>(random() % MSecsPerDay);
    const Variant value = Variant::FromDateTime(TimeStampToDateTime(stamp));
    const std::string text = value.AsString();
    // Compared as whole days and milliseconds, because a double rebuilt from text may differ in
    // its last bits while meaning the same moment.
    const TTimeStamp back = DateTimeToTimeStamp(Variant(text).AsDateTime());
    ASSERT_EQ(back.Date, stamp.Date) << text;
    ASSERT_EQ(back.Time, stamp.Time) << text;
  }
}

TEST(Variant, ComparisonTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Variant a;
    Variant b;
    TVariantRelationship relation;
  };
  // 9007199254740993 is 2^53 + 1. Turned into a double it would round to 9007199254740992.0 and
  // look equal, so the row demands an exact comparison; the largest Int64 against 2^63 does the
  // same at the upper end. "10" against 9 is compared as a number, against "9" by bytes, where '1'
  // comes before '9'. "0" against true reads as False. The byte E9 is above "z" only if bytes
  // count as unsigned.
  const Case cases[] = {
      // Unassigned and Null equal only themselves and are never ordered.
      {Variant(), Variant(), vrEqual},
      {Null(), Null(), vrEqual},
      {Null(), Variant(), vrNotEqual},
      {Null(), 0, vrNotEqual},
      {Variant(), "", vrNotEqual},
      {Variant(), 0, vrNotEqual},
      // Numbers across types.
      {int8_t{1}, 1.0, vrEqual},
      {2, int64_t{3}, vrLessThan},
      {4000000000u, -1, vrGreaterThan},
      {uint8_t{255}, int16_t{-1}, vrGreaterThan},
      {Money(1000), 0.1, vrEqual},
      {Money(15000), 1, vrGreaterThan},
      {2, Money(19999), vrGreaterThan},
      {Money(-5000), 0, vrLessThan},
      {Money(-10000), -1, vrEqual},
      {Money(-10001), -1, vrLessThan},
      {int64_t{9007199254740993}, 9007199254740992.0, vrGreaterThan},
      {std::numeric_limits<int64_t>::max(), 9223372036854775808.0, vrLessThan},
      {nan, nan, vrNotEqual},
      {nan, 1, vrNotEqual},
      {DateValue(2024, 1, 1), EncodeDate(2024, 1, 1), vrEqual},
      {DateValue(2024, 1, 1), DateValue(2023, 12, 31), vrGreaterThan},
      // Booleans: False before True, True as -1 against numbers.
      {true, false, vrGreaterThan},
      {true, true, vrEqual},
      {true, -1, vrEqual},
      {true, 1, vrLessThan},
      {false, 0.0, vrEqual},
      // Texts by bytes.
      {"abc", "abd", vrLessThan},
      {"a", "B", vrGreaterThan},
      {"", "a", vrLessThan},
      {"ab", "ab", vrEqual},
      {"\xE9", "z", vrGreaterThan},
      {"abc", "abc ", vrLessThan},
      // A text against another type takes that type.
      {"10", 9, vrGreaterThan},
      {"10", "9", vrLessThan},
      {" 1.5", Money(15000), vrEqual},
      {"2024-01-02", DateValue(2024, 1, 1), vrGreaterThan},
      {"True", true, vrEqual},
      {"0", true, vrLessThan},
  };
  // The relation seen from the other operand. Equal and not equal are the same from both sides, so
  // they stay as they are.
  const auto reverse = [](TVariantRelationship r) {
    return r == vrLessThan ? vrGreaterThan : r == vrGreaterThan ? vrLessThan : r;
  };
  for (const auto& c : cases) {
    const std::string where = Describe(c.a) + " vs " + Describe(c.b);
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.relation) << where;
    // The operands are swapped, so a rule that looks only at the type of the left one is noticed.
    EXPECT_EQ(VarCompareValue(c.b, c.a), reverse(c.relation)) << where;
    EXPECT_EQ(c.a == c.b, c.relation == vrEqual) << where;
    EXPECT_EQ(c.a != c.b, c.relation != vrEqual) << where;
    // For vrNotEqual all four ordering operators must be false. A NaN against 1, for instance, is
    // neither less nor greater, and only != holds.
    EXPECT_EQ(c.a < c.b, c.relation == vrLessThan) << where;
    EXPECT_EQ(c.a > c.b, c.relation == vrGreaterThan) << where;
    EXPECT_EQ(c.a <= c.b, c.relation == vrLessThan || c.relation == vrEqual) << where;
    EXPECT_EQ(c.a >= c.b, c.relation == vrGreaterThan || c.relation == vrEqual) << where;
  }
}

TEST(Variant, ComparisonFailures) {
  EXPECT_THROW(VarCompareValue("abc", 1), EVariantTypeCastError);
  EXPECT_THROW(VarCompareValue(DateValue(2024, 1, 1), "soon"), EVariantTypeCastError);
  EXPECT_THROW(VarCompareValue("maybe", true), EVariantTypeCastError);
  // Arrays have no comparison at all, not even with an equal array. The next line shows that this
  // comes before the rule for Null, which would otherwise give not equal.
  EXPECT_THROW(VarCompareValue(VarArrayOf({1}), VarArrayOf({1})), EVariantInvalidOpError);
  EXPECT_THROW((void)(VarArrayOf({1}) == Null()), EVariantInvalidOpError);
}

// Integers, doubles and currency amounts of random size compared against exact arithmetic
// on long double (integers and currency scaled, so no rounding enters the model).
TEST(Variant, NumericComparisonMatchesExactArithmetic) {
  std::mt19937_64 random(11);
  // Mixes three sizes: -1000 to 1000, the whole 64-bit range, and up to 10^15 either way, which
  // reaches past the largest Currency amount of about 9.2 * 10^14.
  const auto randomInteger = [&]() -> int64_t {
    switch (random() % 3) {
      case 0:
        return static_cast<int64_t>(random() % 2001) - 1000;
      case 1:
        return static_cast<int64_t>(random());
      default:
        return static_cast<int64_t>(random() % 2000000000000001) - 1000000000000000;
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const int64_t integer = randomInteger();
    // The limits keep integer * 10000 plus or minus 1 inside Int64. Integers outside them take the
    // other branch below.
    const bool near = random() % 2 == 0 && integer > -922337203685477 && integer < 922337203685477;
    // Near amounts lie one ten-thousandth below, at or above the integer: 7 gives 69999, 70000 or
    // 70001. Independent draws would hardly ever be this close. The other branch gives amounts
    // from -10 to 10.
    const int64_t scaled = near ? integer * 10000 + static_cast<int64_t>(random() % 3) - 1
                                : static_cast<int64_t>(random() % 200001) - 100000;
    const Currency money = Money(scaled);
    // integer against currency: compare integer * 10000 with the scaled amount exactly
    const long double left = static_cast<long double>(integer) * 10000;
    const long double right = static_cast<long double>(scaled);
    const TVariantRelationship expected = left < right ? vrLessThan : left > right ? vrGreaterThan : vrEqual;
    ASSERT_EQ(VarCompareValue(integer, money), expected) << integer << " " << scaled;
    // integer against double: exactly
    const double real = static_cast<double>(integer) + static_cast<double>(random() % 3) - 1;
    const long double exact = static_cast<long double>(integer);
    const TVariantRelationship expectedReal = exact < real   ? vrLessThan
                                              : exact > real ? vrGreaterThan
                                                             : vrEqual;
    ASSERT_EQ(VarCompareValue(integer, real), expectedReal) << integer << " " << real;
  }
}

TEST(Variant, ArrayOfValues) {
  // The elements keep their own types, so a number, a text, Null and another array stand side by
  // side.
  const Variant array = VarArrayOf({1, "a", Null(), VarArrayOf({2.5})});
  EXPECT_EQ(VarType(array), varArray | varVariant);
  EXPECT_EQ(VarArrayDimCount(array), 1);
  EXPECT_EQ(VarArrayLowBound(array, 1), 0);
  EXPECT_EQ(VarArrayHighBound(array, 1), 3);
  ExpectSame(VarArrayGet(array, {0}), 1, "element 0");
  ExpectSame(VarArrayGet(array, {1}), "a", "element 1");
  EXPECT_TRUE(VarIsNull(VarArrayGet(array, {2})));
  const Variant nested = VarArrayGet(array, {3});
  EXPECT_TRUE(VarIsArray(nested));
  ExpectSame(VarArrayGet(nested, {0}), 2.5, "nested");
  // An array without elements is described by a high bound one below its low bound of 0.
  EXPECT_EQ(VarArrayHighBound(VarArrayOf({}), 1), -1);
}

TEST(Variant, TwoDimensionalArray) {
  // Bounds come in pairs of low and high for each dimension: the first index runs from 1 to 3, the
  // second from -1 to 0.
  Variant array = VarArrayCreate({1, 3, -1, 0}, varVariant);
  EXPECT_EQ(VarType(array), varArray | varVariant);
  EXPECT_EQ(VarArrayDimCount(array), 2);
  EXPECT_EQ(VarArrayLowBound(array, 1), 1);
  EXPECT_EQ(VarArrayHighBound(array, 1), 3);
  EXPECT_EQ(VarArrayLowBound(array, 2), -1);
  EXPECT_EQ(VarArrayHighBound(array, 2), 0);
  EXPECT_TRUE(VarIsEmpty(VarArrayGet(array, {2, -1})));
  for (int i = 1; i <= 3; ++i) {
    // i * 10 + j differs for all six cells, as in 9 for (1, -1) and 19 for (2, -1), so two cells
    // mixed up by the index calculation would be seen.
    for (int j = -1; j <= 0; ++j) VarArrayPut(array, i * 10 + j, {i, j});
  }
  for (int i = 1; i <= 3; ++i) {
    for (int j = -1; j <= 0; ++j) EXPECT_EQ(VarArrayGet(array, {i, j}).AsInteger(), i * 10 + j);
  }
  EXPECT_THROW(VarArrayGet(array, {0, 0}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(array, {4, 0}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(array, {1, 1}), EVariantBadIndexError);
  // A wrong number of indexes is an invalid argument, while an index outside its bounds is a bad
  // index.
  EXPECT_THROW(VarArrayGet(array, {1}), EVariantInvalidArgError);
  EXPECT_THROW(VarArrayPut(array, 1, {1, 0, 0}), EVariantInvalidArgError);
  // Dimensions are counted from 1, so 3 and 0 are both out of range for an array of two.
  EXPECT_THROW(VarArrayLowBound(array, 3), EVariantBadIndexError);
  EXPECT_THROW(VarArrayHighBound(array, 0), EVariantBadIndexError);
}

TEST(Variant, ByteArray) {
  Variant bytes = VarArrayCreate({0, 3}, varByte);
  EXPECT_EQ(VarType(bytes), varArray | varByte);
  // The elements of a new byte array are 0, where those of a varVariant array are unassigned.
  ExpectSame(VarArrayGet(bytes, {2}), uint8_t{0}, "fresh byte");
  VarArrayPut(bytes, 255, {0});
  // Values are converted to a byte on the way in: the text "7" is stored as 7, while 256 and Null
  // in the next lines raise.
  VarArrayPut(bytes, "7", {1});
  EXPECT_THROW(VarArrayPut(bytes, 256, {2}), EVariantOverflowError);
  EXPECT_THROW(VarArrayPut(bytes, Null(), {2}), EVariantTypeCastError);
  std::span<uint8_t> data = VarArrayLock(bytes);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], 255);
  EXPECT_EQ(data[1], 7);
  // The span looks straight into the array's bytes and is no copy, so the write must be seen by
  // VarArrayGet.
  data[3] = 9;
  ExpectSame(VarArrayGet(bytes, {3}), uint8_t{9}, "written through the lock");
  // Locking must also work through a constant reference.
  const Variant& constant = bytes;
  EXPECT_EQ(VarArrayLock(constant).size(), 4u);
  // Only arrays of bytes can be locked; elements that are variants have no flat run of bytes to
  // show.
  EXPECT_THROW(VarArrayLock(VarArrayOf({1})), EVariantInvalidArgError);
  EXPECT_THROW(VarArrayLock(Variant(1)), EVariantInvalidArgError);
}

TEST(Variant, ArrayCreationLimits) {
  // A high bound one below the low bound is allowed and means no elements. Going lower, as the -2
  // below, is refused.
  const Variant none = VarArrayCreate({0, -1}, varVariant);
  EXPECT_EQ(VarArrayDimCount(none), 1);
  EXPECT_EQ(VarArrayHighBound(none, 1), -1);
  EXPECT_THROW(VarArrayCreate({0, -2}, varVariant), EVariantArrayCreateError);
  // A single bound has no partner, and the next line asks for three dimensions; both are refused.
  EXPECT_THROW(VarArrayCreate({0}, varVariant), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({0, 1, 0, 1, 0, 1}, varVariant), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({0, 1}, varInteger), EVariantInvalidArgError);
  // 100001 * 100001 is about 10^10 elements, more than 32 bits can count. In the next case a
  // single dimension already has 2^32 elements.
  EXPECT_THROW(VarArrayCreate({0, 100000, 0, 100000}, varByte), EVariantArrayCreateError);
  EXPECT_THROW(
      VarArrayCreate({std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}, varByte),
      EVariantArrayCreateError);
  // One element at the highest possible index. Working out the end as high + 1 in 32 bits would
  // overflow here.
  const Variant top =
      VarArrayCreate({std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}, varVariant);
  EXPECT_EQ(VarArrayHighBound(top, 1), std::numeric_limits<int32_t>::max());
}

TEST(Variant, ArrayFunctionsRefuseOtherValues) {
  Variant scalar = 5;
  // Asking for the number of dimensions is allowed for every value and gives 0 for one that is no
  // array. The functions that need an array raise instead.
  EXPECT_EQ(VarArrayDimCount(scalar), 0);
  EXPECT_THROW(VarArrayLowBound(scalar, 1), EVariantInvalidArgError);
  EXPECT_THROW(VarArrayHighBound(Null(), 1), EVariantInvalidArgError);
  EXPECT_THROW(VarArrayGet(scalar, {0}), EVariantInvalidArgError);
  EXPECT_THROW(VarArrayPut(scalar, 1, {0}), EVariantInvalidArgError);
  EXPECT_THROW(VarArrayRedim(scalar, 3), EVariantInvalidArgError);
}

TEST(Variant, CopiesNeverShareElements) {
  Variant a = VarArrayOf({1, 2});
  Variant b = a;
  // Changes b alone; a must still read 1, so the copy may not share its elements.
  VarArrayPut(b, 9, {0});
  EXPECT_EQ(VarArrayGet(a, {0}).AsInteger(), 1);
  Variant bytes = VarArrayCreate({0, 1}, varByte);
  Variant copy;
  // The same rule for byte arrays, this time by assignment to an existing variant and with the
  // write made through the lock.
  copy = bytes;
  VarArrayLock(copy)[0] = 1;
  EXPECT_EQ(VarArrayLock(bytes)[0], 0);
  // An array put into itself holds a copy of what it was.
  VarArrayPut(a, a, {1});
  // a is now 1 followed by an array, and that inner array must be the old 1, 2 and not the changed
  // a.
  const Variant inner = VarArrayGet(a, {1});
  EXPECT_EQ(VarArrayGet(inner, {0}).AsInteger(), 1);
  EXPECT_EQ(VarArrayGet(inner, {1}).AsInteger(), 2);
  // And a value may take one of its own elements.
  a = VarArrayGet(a, {1});
  // The assignment frees the array that the new value came from, so the element has to be taken
  // out before the old contents go. What remains is the inner 1, 2.
  EXPECT_EQ(VarArrayHighBound(a, 1), 1);
  // b was given the 9 above, and the value must arrive intact. b is not read again after the move.
  Variant moved = std::move(b);
  EXPECT_EQ(VarArrayGet(moved, {0}).AsInteger(), 9);
}

TEST(Variant, RedimCutsAndGrowsTheLastDimension) {
  // A block of rows indexed [field][row], cut to the rows read.
  Variant rows = VarArrayCreate({0, 2, 0, 9}, varVariant);
  for (int f = 0; f <= 2; ++f) {
    // f * 100 + r names the cell, so (2, 3) holds 203. A resize that moved cells by the wrong step
    // would bring up another cell's number.
    for (int r = 0; r <= 9; ++r) VarArrayPut(rows, f * 100 + r, {f, r});
  }
  // The argument is the new high bound and not a count, so 3 keeps the four rows 0 to 3.
  VarArrayRedim(rows, 3);
  EXPECT_EQ(VarArrayHighBound(rows, 1), 2);
  EXPECT_EQ(VarArrayHighBound(rows, 2), 3);
  for (int f = 0; f <= 2; ++f) {
    for (int r = 0; r <= 3; ++r) EXPECT_EQ(VarArrayGet(rows, {f, r}).AsInteger(), f * 100 + r);
  }
  // Growing again keeps what is left and adds unassigned cells: row 5 held a value before the cut
  // but must not bring it back.
  VarArrayRedim(rows, 5);
  EXPECT_EQ(VarArrayGet(rows, {2, 3}).AsInteger(), 203);
  EXPECT_TRUE(VarIsEmpty(VarArrayGet(rows, {2, 5})));
  // One below the low bound empties the last dimension, and anything lower raises, as it does on
  // creation.
  VarArrayRedim(rows, -1);
  EXPECT_EQ(VarArrayHighBound(rows, 2), -1);
  EXPECT_THROW(VarArrayRedim(rows, -2), EVariantArrayCreateError);

  Variant bytes = VarArrayCreate({5, 7}, varByte);
  VarArrayPut(bytes, 1, {5});
  // The low bound of 5 stays, so a high bound of 9 makes five bytes, the added ones being 0.
  VarArrayRedim(bytes, 9);
  EXPECT_EQ(VarArrayLock(bytes).size(), 5u);
  EXPECT_EQ(VarArrayGet(bytes, {5}).AsInteger(), 1);
  EXPECT_EQ(VarArrayGet(bytes, {9}).AsInteger(), 0);
}

// Random puts, gets and resizes of a two-dimensional array against a map of its cells.
TEST(Variant, RandomArrayOperationsMatchAModel) {
  std::mt19937 random(3);
  for (TVarType type : {varVariant, varByte}) {
    const int low1 = -2;
    const int high1 = 3;
    const int low2 = 4;
    // Follows the array's current high bound in the second dimension; the resize step below
    // changes both together.
    int high2 = 8;
    Variant array = VarArrayCreate({low1, high1, low2, high2}, type);
    // Holds only cells that were written and not cut off since. A cell missing here must read as a
    // new one.
    std::map<std::pair<int, int>, int> model;
    for (int step = 0; step < 3000; ++step) {
      // Runs from -3 to 4, one step outside the bounds at each end, so bad indexes come up
      // regularly. The second index runs from 3 to 14 and likewise leaves its range on both sides.
      const int i = low1 - 1 + static_cast<int>(random() % 8);
      const int j = low2 - 1 + static_cast<int>(random() % 12);
      const bool inside = i >= low1 && i <= high1 && j >= low2 && j <= high2;
      switch (random() % 4) {
        // Two of four draws are writes, so that the array fills up between resizes.
        case 0:
        case 1: {
          // 0 to 255 fits both element types, so the same steps serve the byte array without
          // overflow.
          const int value = static_cast<int>(random() % 256);
          if (!inside) {
            EXPECT_THROW(VarArrayPut(array, value, {i, j}), EVariantBadIndexError);
            break;
          }
          VarArrayPut(array, value, {i, j});
          model[{i, j}] = value;
          break;
        }
        case 2: {
          if (!inside) {
            EXPECT_THROW(VarArrayGet(array, {i, j}), EVariantBadIndexError);
            break;
          }
          const Variant got = VarArrayGet(array, {i, j});
          const auto it = model.find({i, j});
          if (it == model.end()) {
            // A new byte reads as 0, a new variant element as unassigned.
            if (type == varByte) {
              ASSERT_EQ(got.AsInteger(), 0);
            } else {
              ASSERT_TRUE(VarIsEmpty(got));
            }
          } else {
            ASSERT_EQ(got.AsInteger(), it->second);
          }
          break;
        }
        default: {
          // Gives 3 to 12. The lowest is one below low2, so the array is emptied at times and then
          // grown again.
          high2 = low2 - 1 + static_cast<int>(random() % 10);
          VarArrayRedim(array, high2);
          // The model forgets the cells that were cut off, so if the array grows back over them,
          // old contents would fail the check for new cells.
          std::erase_if(model, [&](const auto& cell) { return cell.first.second > high2; });
          ASSERT_EQ(VarArrayHighBound(array, 2), high2);
          break;
        }
      }
    }
  }
}
