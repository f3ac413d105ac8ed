/*
 * Checks the conversions between values and their text forms for dates, times, date-times,
 * booleans, floats and currency, mostly in both directions. Most tests walk a table of cases and
 * compare with values built by EncodeDate and EncodeTime, so the expected numbers do not come from
 * the readers under test. Refusals are checked by the whole message, which quotes the input
 * unchanged. The tests share no state apart from the support library, which the settings test
 * opens and closes itself.
 */
#include "db/support/value_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "db/support/language_settings.h"
#include "db/support/os_layer.h"
#include "platform/base/exceptions.h"

namespace {

// The result is a fraction of a day, so it can be added to an EncodeDate value as long as that
// date is not before the zero day.
TDateTime Time(int hour, int minute, int second, int msec) {
  return EncodeTime(hour, minute, second, msec);
}

// The message of the conversion error a call raises; empty when it raises none.
template <class Call>
std::string ConvertMessage(Call call) {
  try {
    call();
  } catch (const EConvertError& e) {
    // Another exception type is not caught here and fails the test.
    return e.Message();
  }
  // The expected messages are never empty, so a text accepted by mistake shows up as a mismatch.
  return {};
}

}  // namespace

TEST(AnsiDates, WriteAndReadYearMonthDay) {
  const struct {
    int Year, Month, Day;
    const char* Text;
  } cases[] = {{2008, 3, 9, "2008-03-09"}, {5, 1, 1, "0005-01-01"},      {1899, 12, 30, "1899-12-30"},
               {1, 1, 1, "0001-01-01"},    {9999, 12, 31, "9999-12-31"}, {2008, 2, 29, "2008-02-29"},
               {1800, 7, 4, "1800-07-04"}};
  for (const auto& c : cases) {
    const TDateTime date = EncodeDate(c.Year, c.Month, c.Day);
    EXPECT_EQ(AnsiDateToStr(date), c.Text);
    EXPECT_EQ(StrToAnsiDate(c.Text), date) << c.Text;
  }
  // 0.4 ms past the last millisecond is less than half of one, so the date must not move on;
  // compare the 0.6 ms case in CombineADateAndATime.
  EXPECT_EQ(AnsiDateToStr(EncodeDate(2008, 3, 9) + Time(23, 59, 59, 999) + 0.4 / MSecsPerDay), "2008-03-09");
  EXPECT_EQ(StrToAnsiDate("2008-3-9"), EncodeDate(2008, 3, 9));  // parts of any width
}

TEST(AnsiDates, RefuseTextsThatAreNoDate) {
  // The whole text must be used up, so a trailing "x" or blank is refused. "$7D8" is 2008 in
  // hexadecimal (7*256 + 13*16 + 8), yet only decimal digits count. 2007-02-29 fails because 2007
  // is no leap year.
  for (const char* text : {"2008-2-30", "2008-02-30", "2007-02-29", "2008-13-01", "2008-00-10", "0000-01-01",
                           "10000-01-01", "2008-03", "20080309", "", "2008/03/09", "2008-03-09x", "2008--09",
                           "$7D8-03-09", "2008-03-09 ", "x-y-z", "99999999999-01-01"}) {
    EXPECT_EQ(ConvertMessage([&] { StrToAnsiDate(text); }), "'" + std::string(text) + "' is not a valid date")
        << text;
  }
}

TEST(AnsiTimes, WriteTheShortestFormThatKeepsTheValue) {
  const struct {
    int Hour, Minute, Second, Msec;
    // The part after the point is a count of milliseconds, not a decimal fraction: 5 ms is written
    // ".5" and 250 ms ".250". Seconds appear when they or the milliseconds are not zero.
    const char* TwentyFour;
    // Hour 0 is written as 12 AM and noon as 12 PM; other hours past 12 lose 12, so 13:05 becomes
    // "01:05 PM".
    const char* Twelve;
  } cases[] = {
      {13, 5, 0, 0, "13:05", "01:05 PM"},
      {13, 5, 7, 0, "13:05:07", "01:05:07 PM"},
      {13, 5, 7, 250, "13:05:07.250", "01:05:07.250 PM"},
      {13, 5, 7, 5, "13:05:07.5", "01:05:07.5 PM"},
      {13, 5, 0, 250, "13:05:00.250", "01:05:00.250 PM"},  // the milliseconds are kept
      {0, 30, 0, 0, "00:30", "12:30 AM"},
      {12, 0, 0, 0, "12:00", "12:00 PM"},
      {0, 0, 0, 0, "00:00", "12:00 AM"},
      {11, 59, 59, 999, "11:59:59.999", "11:59:59.999 AM"},
      {23, 59, 59, 999, "23:59:59.999", "11:59:59.999 PM"},
  };
  for (const auto& c : cases) {
    const TDateTime time = Time(c.Hour, c.Minute, c.Second, c.Msec);
    EXPECT_EQ(AnsiTimeToStr(time, true), c.TwentyFour);
    EXPECT_EQ(AnsiTimeToStr(time, false), c.Twelve);
    // EXPECT_EQ adds no tolerance, so the reader must arrive at the very value EncodeTime gives.
    EXPECT_EQ(StrToAnsiTime(c.TwentyFour), time) << c.TwentyFour;
    EXPECT_EQ(StrToAnsiTime(c.Twelve), time) << c.Twelve;
  }
}

TEST(AnsiTimes, ReadTwelveAndTwentyFourHourTexts) {
  const struct {
    const char* Text;
    int Hour, Minute, Second, Msec;
  } cases[] = {
      {"1:05 pm", 13, 5, 0, 0},          {"12:10 AM", 0, 10, 0, 0},  {"12:10 PM", 12, 10, 0, 0},
      {"23:59:59.999", 23, 59, 59, 999}, {"1:5", 1, 5, 0, 0},        {"  7:08:09  ", 7, 8, 9, 0},
      {"7:08:09.5", 7, 8, 9, 5},         {"7:08:09.05", 7, 8, 9, 5}, {"am 9:15", 9, 15, 0, 0},
      {"9:15PM", 21, 15, 0, 0},          {"0:00", 0, 0, 0, 0},       {"11:00 am", 11, 0, 0, 0},
  };
  // The AM/PM mark may stand before or after the time, in either case, with or without a blank.
  // ".5" and ".05" both read as 5 ms, since leading zeros do not change a count.
  for (const auto& c : cases) {
    EXPECT_EQ(StrToAnsiTime(c.Text), Time(c.Hour, c.Minute, c.Second, c.Msec)) << c.Text;
  }
  // "24:00" is no second name for midnight, "13:05 PM" mixes the two clocks, and "1:05.250" gives
  // milliseconds without the seconds they need.
  for (const char* text :
       {"1305", "25:00", "24:00", "12:60", "12:00:60", "12:00:00.1000", "13:05 PM", "", ":", "1:", ":05",
        "1:05:", "1:05:07.", "a:b", "1:05 XM", "1:05.250", "-1:05", "1::05"}) {
    EXPECT_EQ(ConvertMessage([&] { StrToAnsiTime(text); }), "'" + std::string(text) + "' is not a valid time")
        << text;
  }
}

TEST(AnsiDateTimes, CombineADateAndATime) {
  const TDateTime date = EncodeDate(2008, 3, 9);
  EXPECT_EQ(StrToAnsiDateTime("2008-03-09 13:05"), date + Time(13, 5, 0, 0));
  EXPECT_EQ(StrToAnsiDateTime("2008-03-09 1:05:07.250 PM"), date + Time(13, 5, 7, 250));
  // A lone time falls on the zero day, and a lone date means its midnight.
  EXPECT_EQ(StrToAnsiDateTime("13:05"), Time(13, 5, 0, 0));
  EXPECT_EQ(StrToAnsiDateTime("2008-03-09"), date);
  EXPECT_EQ(AnsiDateTimeToStr(date + Time(13, 5, 7, 250), true), "2008-03-09 13:05:07.250");
  EXPECT_EQ(AnsiDateTimeToStr(date + Time(0, 30, 0, 0), false), "2008-03-09 12:30 AM");
  // A moment that rounds up to midnight belongs to the next day in both parts.
  EXPECT_EQ(AnsiDateTimeToStr(date + Time(23, 59, 59, 999) + 0.6 / MSecsPerDay, true), "2008-03-10 00:00");
  // A bad part is reported with the combined message and the full text, not with the date's or
  // time's own message. The leading blank of " 13:05" is refused here, although StrToAnsiTime
  // accepts outer blanks.
  for (const char* text : {"2008-03-09 x", "2008-02-30 13:05", "x 13:05", "25:00", "2008-3", " 13:05", ""}) {
    EXPECT_EQ(ConvertMessage([&] { StrToAnsiDateTime(text); }),
              "'" + std::string(text) + "' is not a valid date and time")
        << text;
  }
}

TEST(AnsiDateTimes, DatesBeforeTheZeroDayKeepTheirTime) {
  // Before 1899-12-30 the time of a date-time counts away from zero, so it cannot simply be
  // added to the (negative) date.
  const TDateTime value = StrToAnsiDateTime("1800-01-01 06:00");
  EXPECT_EQ(AnsiDateTimeToStr(value, true), "1800-01-01 06:00");
  // This date is day -1, so the value is near -1.771. Plain addition would give about -0.229,
  // which reads as roughly 05:29:45 on 1899-12-30.
  EXPECT_EQ(AnsiDateTimeToStr(StrToAnsiDateTime("1899-12-29 18:30:15.5"), true), "1899-12-29 18:30:15.5");
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  // The stamp counts milliseconds forward from midnight even when the date-time is negative.
  EXPECT_EQ(stamp.Time, 6 * 3600 * 1000);
  EXPECT_EQ(stamp.Date, DateTimeToTimeStamp(EncodeDate(1800, 1, 1)).Date);
}

TEST(AnsiDateTimes, RandomMomentsSurviveTheRoundTrip) {
  // A fixed seed repeats the same moments on each run, so a failure can be reproduced.
  std::mt19937 random(42);
  for (int i = 0; i < 2000; ++i) {
    TTimeStamp stamp;
    stamp.Date = 1 + static_cast<int32_t>(random() % 3652059);  // 0001-01-01 to 9999-12-31
    stamp.Time = static_cast<int32_t>(random() % MSecsPerDay);
    // Random milliseconds are rarely round, so these two steps make the shortened forms without
    // milliseconds or seconds turn up often.
    if (i % 3 == 0) stamp.Time -= stamp.Time % 1000;   // whole seconds
    if (i % 5 == 0) stamp.Time -= stamp.Time % 60000;  // whole minutes
    const TDateTime value = TimeStampToDateTime(stamp);
    for (bool twentyFour : {true, false}) {
      const std::string text = AnsiDateTimeToStr(value, twentyFour);
      // Comparing whole days and milliseconds keeps tiny floating-point differences out of the
      // result.
      const TTimeStamp back = DateTimeToTimeStamp(StrToAnsiDateTime(text));
      ASSERT_EQ(back.Date, stamp.Date) << text;
      ASSERT_EQ(back.Time, stamp.Time) << text;
    }
  }
}

TEST(AnsiBooleans, WriteAndRead) {
  EXPECT_EQ(AnsiBooleanToStr(true), "True");
  EXPECT_EQ(AnsiBooleanToStr(false), "False");
  EXPECT_TRUE(StrToAnsiBoolean("true"));
  EXPECT_TRUE(StrToAnsiBoolean("TRUE"));
  EXPECT_FALSE(StrToAnsiBoolean("False"));
  EXPECT_FALSE(StrToAnsiBoolean("fAlSe"));
  // Only letter case is forgiven: blanks, abbreviations and digits are refused.
  for (const char* text : {"yes", "", "T", "1", " true", "truee"}) {
    EXPECT_EQ(ConvertMessage([&] { StrToAnsiBoolean(text); }),
              "'" + std::string(text) + "' is not a valid boolean");
  }
}

TEST(AnsiNumbers, AreWrittenWithAPointWhateverTheCurrentSettings) {
  InitializeSupportFunctions();
  {
    // The inner block ends this scope object before ExitSupportFunctions runs; keep that order.
    kestrova::TLanguageSettingsScope german(0x0407, 0);  // "," as decimal separator
    EXPECT_EQ(AnsiFloatToStr(1.5), "1.5");
    EXPECT_EQ(StrToAnsiFloat("2.25"), 2.25);
    EXPECT_EQ(AnsiCurrToStr(Currency(1234.5)), "1234.5");
    EXPECT_EQ(StrToAnsiCurr("1234.5"), Currency(1234.5));
    // German settings would swap both separators and give "1.234,50".
    EXPECT_EQ(AnsiCurrToStrF(Currency(1234.5), ffNumber, 2), "1,234.50");
    EXPECT_EQ(ConvertMessage([] { StrToAnsiFloat("2,25"); }), "'2,25' is not a valid floating point value");
  }
  ExitSupportFunctions();
  // Fifteen significant digits are written.
  EXPECT_EQ(AnsiFloatToStr(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(AnsiFloatToStr(-12.0), "-12");
  EXPECT_EQ(AnsiFloatToStr(1e20), "1E20");
  EXPECT_EQ(StrToAnsiFloat("-1.5E3"), -1500.0);
  EXPECT_EQ(ConvertMessage([] { StrToAnsiCurr("abc"); }), "'abc' is not a valid floating point value");
  EXPECT_EQ(ConvertMessage([] { StrToAnsiFloat(""); }), "'' is not a valid floating point value");
}

TEST(AnsiNumbers, CurrencyFormats) {
  const struct {
    // Currency holds four decimals exactly, so 1.005 is 10050 ten-thousandths, a true half that
    // rounds away from zero to 1.01. A value that rounds to zero, such as -0.004, loses its minus
    // sign.
    double Value;
    TFloatFormat Format;
    // Digits counts decimals for ffFixed, ffNumber and ffCurrency, but for ffExponent it is the
    // least number of exponent digits: 2 gives "E+01", 3 gives "E+000".
    int Digits;
    const char* Text;
  } cases[] = {
      {5.1, ffFixed, 2, "5.10"},
      {1.005, ffFixed, 2, "1.01"},
      {-1.005, ffFixed, 2, "-1.01"},
      {-0.004, ffFixed, 2, "0.00"},
      {2.5, ffFixed, 0, "3"},
      {1.2345, ffFixed, 6, "1.234500"},
      {1234567.5, ffFixed, 1, "1234567.5"},
      {1234567.5, ffNumber, 2, "1,234,567.50"},
      {-999.5, ffNumber, 0, "-1,000"},
      {123.0, ffNumber, 0, "123"},
      {1234.5, ffCurrency, 2, "1,234.50"},
      {-1234.5, ffCurrency, 2, "(1,234.50)"},
      {12.5, ffGeneral, 2, "12.5"},
      {12.5, ffExponent, 2, "1.25E+01"},
      {-0.0025, ffExponent, 0, "-2.5E-3"},
      {0.0, ffExponent, 3, "0E+000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiCurrToStrF(Currency(c.Value), c.Format, c.Digits), c.Text)
        << c.Value << " " << int(c.Format);
  }
  // The lowest value has no positive counterpart in 64 bits, so a formatter that simply negates it
  // would overflow.
  const Currency lowest = Currency::FromScaled(INT64_MIN);
  EXPECT_EQ(AnsiCurrToStrF(lowest, ffNumber, 4), "-922,337,203,685,477.5808");
  EXPECT_EQ(AnsiCurrToStrF(lowest, ffFixed, 0), "-922337203685478");
}
