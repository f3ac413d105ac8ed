/*
 * Checks dates and times in two forms: a double that counts days from 1899-12-30 with the time of
 * day as its fraction, and a time stamp of a day number (0001-01-01 is 1) plus milliseconds.
 * DateDelta is the distance between the two counts. Expected values come from deliberately simple
 * calendar helpers that share no code with the functions under test. Some tests walk the calendar
 * day by day, others draw random values from fixed seeds, and the rest pin down the limits and the
 * error messages.
 */
#include "platform/base/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/base/exceptions.h"

namespace {

// Lets a whole date be compared in one assertion. Inside the test macros a TDate{...} needs
// parentheses around it, as the preprocessor would split it at its commas.
struct TDate {
  int Year, Month, Day;
  bool operator==(const TDate&) const = default;
};

TDate Decode(TDateTime value) {
  TDate date{};
  DecodeDate(value, date.Year, date.Month, date.Day);
  return date;
}

// Also right for year 0 and negative years, since the remainder of an exact multiple is 0 whatever
// the sign. The walk before year 1 depends on that.
bool NaiveLeap(int year) {
  return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
}

int NaiveMonthLength(int year, int month) {
  if (month == 2) return NaiveLeap(year) ? 29 : 28;
  return (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
}

// Day number of a date (0001-01-01 = 1) by counting every year and month before it.
int NaiveDayNumber(int year, int month, int day) {
  // Starts from 0, so 0001-01-01 adds no years or months and yields its day, 1.
  int days = 0;
  for (int y = 1; y < year; ++y) days += NaiveLeap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += NaiveMonthLength(year, m);
  return days + day;
}

// A date-time as the class library composes it: the time runs forward from the start of
// the day also before 1899-12-30, where the value grows more negative.
TDateTime Compose(TDateTime date, TDateTime time) {
  // For day -1 at 06:00 this gives -1.25. Plain addition would give -0.75, which is 18:00 on day
  // 0.
  return date < 0 ? date - time : date + time;
}

}  // namespace

TEST(DateTime, ZeroIsDecemberThirtiethOf1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1899, 12, 31), 1.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), 1.0 - DateDelta);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  EXPECT_EQ(Decode(0), (TDate{1899, 12, 30}));
  const TTimeStamp zero = DateTimeToTimeStamp(0);
  EXPECT_EQ(zero.Date, DateDelta);
  EXPECT_EQ(zero.Time, 0);
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  };
  for (const Case& c : {Case{1900, false}, Case{2000, true}, Case{2004, true}, Case{2100, false},
                        Case{2023, false}, Case{1600, true}, Case{4, true}, Case{1, false}}) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
  }
  EXPECT_EQ(DaysInMonth(2023, 1), 31);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  // A month outside 1 to 12 has length 0, without an exception.
  EXPECT_EQ(DaysInMonth(2023, 0), 0);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(DateTime, InvalidDatesAreRefused) {
  struct Case {
    int year, month, day;
  };
  const Case cases[] = {{2008, 2, 30}, {1900, 2, 29}, {2023, 4, 31}, {2023, 13, 1}, {2023, 0, 1},
                        {2023, 1, 0},  {2023, 1, 32}, {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
  for (const auto& c : cases) {
    // 123 stands for the caller's old value, which a refused date must leave in place.
    TDateTime date = 123;
    EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, date)) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(date, 123);
    try {
      // The throwing form must refuse the same dates with a fixed message. ADD_FAILURE is reached
      // only when no exception came.
      EncodeDate(c.year, c.month, c.day);
      ADD_FAILURE() << "accepted " << c.year << "-" << c.month << "-" << c.day;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  TDateTime date;
  EXPECT_TRUE(TryEncodeDate(2008, 2, 29, date));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, date));
}

TEST(DateTime, EveryDayOfTheCalendarMatchesANaiveDayCounter) {
  // Walk the whole range one day at a time, counting days and stepping the calendar naively.
  int year = 1, month = 1, day = 1;
  for (int dayNumber = 1; year <= 9999; ++dayNumber) {
    const TDateTime date = EncodeDate(year, month, day);
    // The assertions end the test at the first wrong day; after one slip in a walk of millions of
    // days, nearly every later day would fail as well.
    ASSERT_EQ(date, dayNumber - DateDelta) << year << "-" << month << "-" << day;
    ASSERT_EQ(Decode(date), (TDate{year, month, day})) << dayNumber;
    ASSERT_EQ(DateTimeToTimeStamp(date).Date, dayNumber);
    if (++day > NaiveMonthLength(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(CalendarArithmetic, DaysBeforeYearOneFollowTheSameCalendar) {
  // Backwards from 0001-01-01, one day at a time, into the years before year 1.
  int64_t year = 1;
  int month = 1;
  int day = 1;
  // Day 0 is December 31 of year 0, which exists here and is a leap year. The walk down to year
  // -1200 covers more than three full cycles of 400 years, all with day numbers of zero or less,
  // where rounding towards zero in a division would show.
  for (int64_t dayNumber = 1; year >= -1200; --dayNumber) {
    ASSERT_EQ(kestrova::DayNumberOfDate(year, month, day), dayNumber) << year << "-" << month << "-" << day;
    int64_t y = 0;
    int m = 0;
    int d = 0;
    kestrova::DateOfDayNumber(dayNumber, y, m, d);
    ASSERT_EQ(y, year);
    ASSERT_EQ(m, month);
    ASSERT_EQ(d, day);
    if (--day == 0) {
      // The month and year step back first, because the new day is the last of that month and its
      // length depends on both.
      if (--month == 0) {
        month = 12;
        --year;
      }
      day = NaiveMonthLength(static_cast<int>(year), month);
    }
  }
}

TEST(CalendarArithmetic, EveryDayNumberOfThirtyTwoBitsRoundTrips) {
  std::mt19937 random(1899);
  for (int round = 0; round < 100000; ++round) {
    // Reinterprets the 32 random bits as signed, so negative day numbers are as frequent as
    // positive ones. They reach almost six million years either way, which is why the year is an
    // int64_t.
    const int64_t dayNumber = static_cast<int32_t>(random());
    int64_t year = 0;
    int month = 0;
    int day = 0;
    kestrova::DateOfDayNumber(dayNumber, year, month, day);
    ASSERT_GE(month, 1);
    ASSERT_LE(month, 12);
    ASSERT_GE(day, 1);
    ASSERT_LE(day, 31);
    ASSERT_EQ(kestrova::DayNumberOfDate(year, month, day), dayNumber) << year << "-" << month << "-" << day;
  }
  // A day past a month's end counts on into the next month.
  EXPECT_EQ(kestrova::DayNumberOfDate(2008, 2, 30), kestrova::DayNumberOfDate(2008, 3, 1));
  EXPECT_EQ(kestrova::DayNumberOfDate(1899, 12, 30), DateDelta);
}

TEST(DateTime, RandomDateTimesRoundTrip) {
  std::mt19937 random(1899);
  std::uniform_int_distribution<int> years(1, 9999), months(1, 12), days(1, 31);
  std::uniform_int_distribution<int> msOfDay(0, MSecsPerDay - 1);
  for (int i = 0; i < 3000; ++i) {
    const int year = years(random), month = months(random);
    // Folds 1 to 31 into the month's length instead of drawing again: 31 in a February of 28 days
    // becomes 1 + 30 % 28 = 3.
    const int day = 1 + (days(random) - 1) % NaiveMonthLength(year, month);
    const int dayNumber = NaiveDayNumber(year, month, day);
    const int ms = msOfDay(random);
    const int hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60, msec = ms % 1000;

    const TDateTime date = EncodeDate(year, month, day);
    ASSERT_EQ(date, dayNumber - DateDelta);
    const TDateTime value = Compose(date, EncodeTime(hour, minute, second, msec));

    ASSERT_EQ(Decode(value), (TDate{year, month, day})) << value;
    int h, m, s, ms2;
    DecodeTime(value, h, m, s, ms2);
    ASSERT_EQ(h * 3600000 + m * 60000 + s * 1000 + ms2, ms) << value;
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    ASSERT_EQ(stamp.Date, dayNumber);
    // Near the year 9999 neighbouring doubles lie about 0.04 ms apart, so the stored fraction can
    // fall just short of the millisecond meant. Rounding to the nearest recovers it; cutting off
    // could lose one.
    ASSERT_EQ(stamp.Time, ms);
    ASSERT_EQ(TimeStampToDateTime(stamp), value);
    const double msecs = TimeStampToMSecs(stamp);
    // Exact equality is fair here: the sum stays below 2^53, so a double holds it without
    // rounding.
    ASSERT_EQ(msecs, static_cast<double>(dayNumber) * MSecsPerDay + ms);
    const TTimeStamp back = MSecsToTimeStamp(msecs);
    ASSERT_EQ(back.Date, dayNumber);
    ASSERT_EQ(back.Time, ms);
    // Day 1, 0001-01-01, was a Monday (2), and the week repeats every seven days.
    ASSERT_EQ(DayOfWeek(value), dayNumber % 7 + 1);
  }
}

// The whole part picks the day and the fraction, taken without its sign, the time. So -1.25 is
// 06:00 on December 29, and -0.75 is 18:00 on December 30, the same day as 0.75.
TEST(DateTime, NegativeValuesKeepTheTimeAsAnAbsoluteFraction) {
  EXPECT_EQ(Decode(-1.25), (TDate{1899, 12, 29}));
  int h, m, s, ms;
  DecodeTime(-1.25, h, m, s, ms);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(Decode(-0.25), (TDate{1899, 12, 30}));
  DecodeTime(-0.75, h, m, s, ms);
  EXPECT_EQ(h, 18);
  const TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(stamp.Date, DateDelta - 1);
  EXPECT_EQ(stamp.Time, 6 * 3600000);
  EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
}

TEST(DateTime, FirstSecondOfYearOneIsEightySixMillionFourHundredOneThousandMs) {
  // The first day has number 1, not 0, so it begins at 86,400,000 ms and its first second ends at
  // 86,401,000.
  const TDateTime value = Compose(EncodeDate(1, 1, 1), EncodeTime(0, 0, 1, 0));
  EXPECT_EQ(TimeStampToMSecs(DateTimeToTimeStamp(value)), 86'401'000.0);
  const TTimeStamp stamp = MSecsToTimeStamp(86'401'000.0);
  EXPECT_EQ(stamp.Date, 1);
  EXPECT_EQ(stamp.Time, 1000);
}

TEST(DateTime, TimeThatRoundsToMidnightMovesToTheNextDay) {
  const double almost = 1.0 - 1e-10;  // 0.00000864 ms before midnight
  // Rounded to milliseconds, this time of day becomes a full 86,400,000, which is no valid time.
  // It has to carry into the day number and leave 0.
  TTimeStamp stamp = DateTimeToTimeStamp(almost);
  EXPECT_EQ(stamp.Date, DateDelta + 1);
  EXPECT_EQ(stamp.Time, 0);
  // Before 1899-12-30 the time of day -1 runs towards day 0, not towards day -2.
  stamp = DateTimeToTimeStamp(-1.0 - almost);
  EXPECT_EQ(stamp.Date, DateDelta);
  EXPECT_EQ(stamp.Time, 0);
  // DecodeDate must carry in the same way, or the date and the time of one value would belong to
  // different days.
  EXPECT_EQ(Decode(-1.0 - almost), (TDate{1899, 12, 30}));
}

TEST(DateTime, TimesEncodeAndRefuse) {
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // Both sides are the same quotient of whole numbers, so the doubles can be compared exactly.
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86'399'999.0 / MSecsPerDay);
  struct Case {
    int hour, minute, second, msec;
  };
  // Each field is checked by itself and nothing carries over: 24:00 and a 60th second are refused,
  // not moved on.
  for (const Case& c : {Case{24, 0, 0, 0}, Case{-1, 0, 0, 0}, Case{0, 60, 0, 0}, Case{0, 0, 60, 0},
                        Case{0, 0, 0, 1000}, Case{0, 0, 0, -1}, Case{0, -1, 0, 0}}) {
    TDateTime time = 9;
    EXPECT_FALSE(TryEncodeTime(c.hour, c.minute, c.second, c.msec, time));
    EXPECT_EQ(time, 9);
    try {
      EncodeTime(c.hour, c.minute, c.second, c.msec);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  struct Case {
    int year, month, day, dayOfWeek;
  };
  // 1 is Sunday and 7 Saturday. December 29, 1899 has the value -1 and checks that a negative
  // remainder does not lead outside 1 to 7.
  for (const Case& c : {Case{1899, 12, 30, 7}, Case{2000, 1, 1, 7}, Case{2000, 1, 2, 1}, Case{1, 1, 1, 2},
                        Case{2024, 5, 17, 6}, Case{1899, 12, 29, 6}, Case{9999, 12, 31, 6}}) {
    EXPECT_EQ(DayOfWeek(EncodeDate(c.year, c.month, c.day)), c.dayOfWeek)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// A real day number before year 1 is not an error for DecodeDate; it reports zeros. The next test
// has the values that do raise.
TEST(DateTime, BeforeYearOneDecodesToZeros) {
  EXPECT_EQ(Decode(EncodeDate(1, 1, 1) - 1), (TDate{0, 0, 0}));
  EXPECT_EQ(Decode(-1e9), (TDate{0, 0, 0}));
}

TEST(DateTime, ValuesThatNameNoDayAreRefused) {
  // The finite values here, even 3e9 and -3e9, lie beyond a signed 32-bit day number, whereas the
  // -1e9 above still fits.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, 3e9, -3e9}) {
    EXPECT_THROW(DateTimeToTimeStamp(bad), EConvertError) << bad;
    int y, m, d;
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
  }
  try {
    DateTimeToTimeStamp(3e9);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'3000000000' is not a valid date and time");
  }
}

TEST(DateTime, InvalidTimeStampsAreRefused) {
  // The time comes first in the braces and the date second. A valid stamp has a date of at least 1
  // and a time from 0 to MSecsPerDay - 1.
  for (const TTimeStamp& bad :
       {TTimeStamp{0, 0}, TTimeStamp{0, -5}, TTimeStamp{-1, 1}, TTimeStamp{MSecsPerDay, 1}}) {
    EXPECT_THROW(TimeStampToMSecs(bad), EConvertError);
  }
  try {
    TimeStampToMSecs(TTimeStamp{5, 0});
    FAIL();
  } catch (const EConvertError& e) {
    // The message gives the date before the time, so time 5 on date 0 reads 0.5.
    EXPECT_EQ(e.Message(), "'0.5' is not a valid timestamp");
  }
  for (double bad :
       {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e30}) {
    EXPECT_THROW(MSecsToTimeStamp(bad), EConvertError) << bad;
  }
  // The fraction rounds to the nearest millisecond: 86,400,000.6 becomes 86,400,001, which is day
  // 1 and 1 ms. Cutting it off would give a time of 0.
  const TTimeStamp rounded = MSecsToTimeStamp(86'400'000.6);
  EXPECT_EQ(rounded.Date, 1);
  EXPECT_EQ(rounded.Time, 1);
}

TEST(DateTime, NowIsTodayPlusTheTimeOfDay) {
  // The date is read before the moment, so that midnight passing between the two calls cannot make
  // now less than today. The time is a third reading of the clock and is therefore checked only
  // for its range, not against now.
  const TDateTime today = Date();
  const TDateTime now = Now();
  const TDateTime time = Time();
  EXPECT_EQ(today, std::trunc(today));
  EXPECT_GE(now, today);
  EXPECT_GE(time, 0.0);
  EXPECT_LT(time, 1.0);
  int year, month, day;
  DecodeDate(now, year, month, day);
  EXPECT_GE(year, 2000);
}
