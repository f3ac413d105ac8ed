/*
 * Checks ISO week and day numbering, second counting, interval texts and the reading of date and
 * time literals against fixed tables, plus one seeded random run. The validators without NonAnsi
 * in their name accept one fixed notation, while the NonAnsi ones follow process-wide language
 * settings, which one test replaces within a scope and then finds restored. The TryUserStrTo
 * functions get their formats as an argument, so their tests leave those settings alone.
 */
#include "db/support/date_functions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "db/support/language_settings.h"
#include "platform/base/exceptions.h"

namespace {

TDateTime Day(int year, int month, int day) {
  return EncodeDate(year, month, day);
}

// ---------------------------------------------------------------------------------------------
// Calendar.

TEST(ISOCalendar, DayOfWeekRunsFromMondayToSunday) {
  EXPECT_EQ(ISODayOfWeek(Day(2008, 3, 9)), 7);  // a Sunday
  EXPECT_EQ(ISODayOfWeek(Day(2008, 3, 10)), 1);
  EXPECT_EQ(ISODayOfWeek(Day(2008, 3, 10) + 0.75), 1);
  // Day zero is 1899-12-30, so this value is -1.5: the whole part -1 picks the 29th, a Friday, and
  // the half counts forward from its midnight to noon. Rounding down to -2 would land on Thursday
  // and give 4.
  EXPECT_EQ(ISODayOfWeek(Day(1899, 12, 29) - 0.5), 5);  // before the zero day, read day by day
  EXPECT_EQ(ISODayOfWeek(Day(1, 1, 1)), 1);
  EXPECT_THROW(ISODayOfWeek(std::nan("")), EConvertError);
}

TEST(ISOCalendar, DayOfYearCountsFromTheFirstOfJanuary) {
  EXPECT_EQ(ISODayOfYear(Day(2008, 12, 31)), 366);
  EXPECT_EQ(ISODayOfYear(Day(2007, 12, 31)), 365);
  EXPECT_EQ(ISODayOfYear(Day(2008, 1, 1) + 0.99), 1);
  EXPECT_EQ(ISODayOfYear(Day(2008, 3, 1)), 61);
}

TEST(ISOCalendar, BeginOfYearIsTheMondayOfTheWeekWithTheFourthOfJanuary) {
  EXPECT_EQ(ISOBeginOfYear(2005), Day(2005, 1, 3));
  // The earliest and latest starts possible are both covered: 4 January 2004 is a Sunday, so its
  // week began on 29 December, while 4 January 2010 is itself a Monday.
  EXPECT_EQ(ISOBeginOfYear(2004), Day(2003, 12, 29));
  EXPECT_EQ(ISOBeginOfYear(2009), Day(2008, 12, 29));
  EXPECT_EQ(ISOBeginOfYear(2010), Day(2010, 1, 4));
  EXPECT_EQ(ISOBeginOfYear(2007), Day(2007, 1, 1));
  EXPECT_EQ(ISOBeginOfYear(2015), Day(2014, 12, 29));
}

TEST(ISOCalendar, WeeksAtYearBoundaries) {
  struct Case {
    int Year;
    int Month;
    int Day;
    int Week;
  };
  // Monday 2008-12-29 has its Thursday on 2009-01-01 and so is in week 1 of 2009; Sunday
  // 2012-01-01 has its Thursday on 2011-12-29 and stays in week 52 of 2011. For the last two rows,
  // the start of the previous or the next year would lie outside years 1 to 9999.
  const Case cases[] = {
      {2004, 12, 31, 53}, {2005, 1, 1, 53}, {2005, 1, 2, 53}, {2005, 1, 3, 1},  {2008, 12, 28, 52},
      {2008, 12, 29, 1},  {2008, 12, 31, 1}, {2008, 1, 1, 1},  {2009, 12, 31, 53}, {2010, 1, 3, 53},
      {2010, 1, 4, 1},    {2012, 1, 1, 52},  {2015, 12, 31, 53}, {2016, 1, 3, 53}, {2007, 1, 1, 1},
      {1, 1, 1, 1},       {9999, 12, 31, 52},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ISOWeekNumber(Day(c.Year, c.Month, c.Day) + 0.5), c.Week) << c.Year << "-" << c.Month << "-" << c.Day;
  }
}

TEST(ISOCalendar, AgreesWithTheThursdayRule) {
  // The week of a day is the week of its Thursday, counted in that Thursday's year.
  std::mt19937 random(1106);
  const TDateTime first = Day(2, 1, 1);
  const TDateTime last = Day(9998, 12, 31);
  for (int round = 0; round < 20000; ++round) {
    // Only whole days are drawn, so stepping to the Thursday by plain addition also holds before
    // 1899, where a fraction would count against the sign. The fixed seed repeats the same dates
    // on each run.
    const TDateTime date = first + static_cast<double>(random() % static_cast<unsigned>(last - first));
    const TDateTime thursday = date - (ISODayOfWeek(date) - 1) + 3;
    int year;
    int month;
    int day;
    DecodeDate(thursday, year, month, day);
    // Division turns the zero-based day of the year into a week: Thursdays on 1 to 7 January give
    // 0 / 7 + 1 to 6 / 7 + 1, all week 1.
    const int expected = static_cast<int>(thursday - Day(year, 1, 1)) / 7 + 1;
    ASSERT_EQ(ISOWeekNumber(date), expected) << date;
    DecodeDate(date, year, month, day);
    ASSERT_EQ(ISODayOfYear(date), static_cast<int>(date - Day(year, 1, 1)) + 1) << date;
    // DayOfWeek counts from Sunday as 1, so Sunday gives 6 % 7 + 1 = 7 and Monday, 2, gives 7 % 7
    // + 1 = 1.
    ASSERT_EQ(ISODayOfWeek(date), (DayOfWeek(date) + 5) % 7 + 1) << date;
  }
}

TEST(SecondsBetween, TruncatesTheWholeDifference) {
  const TDateTime day = Day(2008, 3, 9);
  const TDateTime halfSecond = EncodeTime(0, 0, 0, 500);
  const TDateTime almostMidnight = EncodeTime(23, 59, 59, 900);
  // 0.6 seconds apart across midnight: no whole second.
  EXPECT_EQ(GetSecondsBetween(day + 1 + halfSecond, day + almostMidnight), 0);
  EXPECT_EQ(GetSecondsBetween(day + almostMidnight, day + 1 + halfSecond), 0);
  // The result is the first argument minus the second, cut towards zero: 1.5 seconds gives 1 and,
  // with the arguments swapped, -1 and not -2.
  EXPECT_EQ(GetSecondsBetween(day + EncodeTime(0, 0, 1, 500), day), 1);
  EXPECT_EQ(GetSecondsBetween(day, day + EncodeTime(0, 0, 1, 500)), -1);
  EXPECT_EQ(GetSecondsBetween(day + 2, day), 172800);
  // The first value is -1.5, noon on the 29th, which is 12 hours before day zero. Subtracting the
  // raw numbers would give 36 hours, or -129600.
  EXPECT_EQ(GetSecondsBetween(Day(1899, 12, 29) - 0.5, Day(1899, 12, 30)), -43200);
}

TEST(TextTimeInterval, NamesEveryUnitFromTheFirstThatIsNotZero) {
  EXPECT_EQ(TextTimeInterval(90061), "1 Day, 1 Hour, 1 Minute, 1 Second");
  EXPECT_EQ(TextTimeInterval(120), "2 Minutes, 0 Seconds");
  EXPECT_EQ(TextTimeInterval(1), "1 Second");
  EXPECT_EQ(TextTimeInterval(0), "");
  // A month counts as 31 days, 31 * 86400 = 2678400. Once a larger unit has been named, the
  // smaller ones follow even at zero.
  EXPECT_EQ(TextTimeInterval(2678400 + 2 * 604800),
            "1 Month, 2 Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds");
}

// ---------------------------------------------------------------------------------------------
// Validators.

struct LiteralCase {
  bool (*Validator)(std::string_view);
  const char* Name;
  const char* Text;
  bool Valid;
};

TEST(Validators, AnsiDatesAndTimes) {
  // IsADate refuses a trailing blank, while IsATime allows blanks around the time. A fraction
  // needs seconds before it and at most three digits, so 13:05.5 and 13:05:07.1000 fail.
  // IsADateTime also takes a date or a time alone.
  const LiteralCase cases[] = {
      {IsADate, "IsADate", "2008-03-09", true},
      {IsADate, "IsADate", "0005-01-01", true},
      {IsADate, "IsADate", "2008-3-9", true},
      {IsADate, "IsADate", "2008-02-29", true},
      {IsADate, "IsADate", "2008-2-30", false},
      {IsADate, "IsADate", "2007-02-29", false},
      {IsADate, "IsADate", "2008-03", false},
      {IsADate, "IsADate", "2008/03/09", false},
      {IsADate, "IsADate", "$7D8-03-09", false},
      {IsADate, "IsADate", "2008-03-09 ", false},
      {IsADate, "IsADate", "", false},
      {IsATime, "IsATime", "13:05", true},
      {IsATime, "IsATime", "13:05:07", true},
      {IsATime, "IsATime", "13:05:07.250", true},
      {IsATime, "IsATime", "23:59:59.999", true},
      {IsATime, "IsATime", "1:05 pm", true},
      {IsATime, "IsATime", "12:10 AM", true},
      {IsATime, "IsATime", " 12:10 PM ", true},
      {IsATime, "IsATime", "1305", false},
      {IsATime, "IsATime", "25:00", false},
      {IsATime, "IsATime", "13:05 PM", false},
      {IsATime, "IsATime", "12:60", false},
      {IsATime, "IsATime", "13:05.5", false},
      {IsATime, "IsATime", "13:05:07.1000", false},
      {IsATime, "IsATime", "13:", false},
      // An hour at the top of the integer range must not overflow when PM adds twelve.
      {IsATime, "IsATime", "2147483647:00 PM", false},
      {IsATime, "IsATime", "0x0D:05", false},
      {IsADateTime, "IsADateTime", "2008-03-09 13:05", true},
      {IsADateTime, "IsADateTime", "2008-03-09 1:05 PM", true},
      {IsADateTime, "IsADateTime", "13:05", true},
      {IsADateTime, "IsADateTime", "2008-03-09", true},
      {IsADateTime, "IsADateTime", "2008-03-09 x", false},
      {IsADateTime, "IsADateTime", "2008-02-30 13:05", false},
      {IsADateTime, "IsADateTime", "2008-03-09 2147483647:00 PM", false},
      {IsADateTime, "IsADateTime", "", false},
  };
  for (const LiteralCase& c : cases) EXPECT_EQ(c.Validator(c.Text), c.Valid) << c.Name << "(" << c.Text << ")";
}

// Unlike the fixed notation, these accept a date without a year and a marker before the time. A
// bare hour needs a marker, so 5 PM passes and 5 does not, and with a marker the hour runs from 1
// to 12, which refuses 0:30 AM and 13:05 PM.
TEST(Validators, DatesAndTimesInTheUsersFormats) {
  // The user's formats are those of language 0.
  const LiteralCase cases[] = {
      {IsADateNonAnsi, "IsADateNonAnsi", "2008-03-09", true},
      {IsADateNonAnsi, "IsADateNonAnsi", "2008-3-9", true},
      {IsADateNonAnsi, "IsADateNonAnsi", "3-9", true},  // this year
      {IsADateNonAnsi, "IsADateNonAnsi", "08-03-09", true},
      {IsADateNonAnsi, "IsADateNonAnsi", "2008-02-30", false},
      {IsADateNonAnsi, "IsADateNonAnsi", "2008-03-09 13:05", false},
      {IsADateNonAnsi, "IsADateNonAnsi", "2008/03/09", false},
      {IsADateNonAnsi, "IsADateNonAnsi", "2008-03-", false},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "13:05", true},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "13:05:07.250", true},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "1:05 PM", true},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "pm 1:05", true},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "5 PM", true},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "5", false},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "13:05 PM", false},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "0:30 AM", false},
      {IsATimeNonAnsi, "IsATimeNonAnsi", "24:00", false},
      {IsADateTimeNonAnsi, "IsADateTimeNonAnsi", "2008-03-09 13:05:07.250", true},
      {IsADateTimeNonAnsi, "IsADateTimeNonAnsi", "2008-03-09", true},
      {IsADateTimeNonAnsi, "IsADateTimeNonAnsi", "13:05", true},
      {IsADateTimeNonAnsi, "IsADateTimeNonAnsi", "2008-03-09 x", false},
      {IsADateTimeNonAnsi, "IsADateTimeNonAnsi", "2008-03-09 13:05 x", false},
  };
  for (const LiteralCase& c : cases) EXPECT_EQ(c.Validator(c.Text), c.Valid) << c.Name << "(" << c.Text << ")";
}

TEST(Validators, UsersFormatsAreTheProcesssCurrentSettings) {
  TLanguageSettings german;
  GetDefaultLanguageSettings(0, 0, german);
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DateSeparator = '.';
  // Date and time now share a separator, so in 09.03.2008 13.05.07,250 only the blank tells the
  // two parts apart.
  german.TimeSeparator = '.';
  german.DecimalSeparator = ',';
  german.TimeAMString = "vorm.";
  german.TimePMString = "nachm.";
  {
    // The settings hold until the end of this block; the two checks after it prove that the former
    // ones are back.
    kestrova::TLanguageSettingsScope scope(german);
    const kestrova::TUserDateTimeFormats formats = kestrova::CurrentUserFormats();
    EXPECT_EQ(formats.ShortDateFormat, "dd.mm.yyyy");
    EXPECT_EQ(formats.DateSeparator, '.');
    EXPECT_EQ(formats.TimeSeparator, '.');
    EXPECT_EQ(formats.DecimalSeparator, ',');
    EXPECT_EQ(formats.TimeAMString, "vorm.");
    EXPECT_EQ(formats.TimePMString, "nachm.");
    EXPECT_EQ(formats.TwoDigitYearCenturyWindow, kestrova::TUserDateTimeFormats{}.TwoDigitYearCenturyWindow);
    EXPECT_TRUE(IsADateNonAnsi("09.03.2008"));
    EXPECT_FALSE(IsADateNonAnsi("2008-03-09"));
    EXPECT_TRUE(IsATimeNonAnsi("1.05 nachm."));
    EXPECT_TRUE(IsADateTimeNonAnsi("09.03.2008 13.05.07,250"));
    EXPECT_FALSE(IsATimeNonAnsi("13:05"));
    // The ANSI validators never follow the settings.
    EXPECT_TRUE(IsADate("2008-03-09"));
    EXPECT_FALSE(IsADate("09.03.2008"));
  }
  EXPECT_TRUE(IsADateNonAnsi("2008-03-09"));
  EXPECT_FALSE(IsADateNonAnsi("09.03.2008"));
}

int ThisYear() {
  int year;
  int month;
  int day;
  DecodeDate(Date(), year, month, day);
  return year;
}

TEST(UserFormats, ReadDatesInTheOrderOfTheShortDateFormat) {
  kestrova::TUserDateTimeFormats us;
  us.ShortDateFormat = "M/d/yyyy";
  us.DateSeparator = '/';
  kestrova::TUserDateTimeFormats german;
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DateSeparator = '.';
  TDateTime date = 0;
  ASSERT_TRUE(kestrova::TryUserStrToDate("3/9/2008", us, date));
  EXPECT_EQ(date, Day(2008, 3, 9));
  ASSERT_TRUE(kestrova::TryUserStrToDate("09.03.2008", german, date));
  EXPECT_EQ(date, Day(2008, 3, 9));
  ASSERT_TRUE(kestrova::TryUserStrToDate(" 9.3 ", german, date));
  EXPECT_EQ(date, Day(ThisYear(), 3, 9));
  EXPECT_FALSE(kestrova::TryUserStrToDate("2008-03-09", us, date));
  // A month of 13 is refused; the parts are not swapped to make 13 September.
  EXPECT_FALSE(kestrova::TryUserStrToDate("13/9/2008", us, date));

  // Two-digit years fall in the hundred years that start the window's length before this year.
  ASSERT_TRUE(kestrova::TryUserStrToDate("3/9/08", us, date));
  const int windowStart = ThisYear() - 50;
  // Run in 2030, the window starts at 1980: 1900 + 8 lies before it, so 100 is added and 08 means
  // 2008. Run in 2060 it starts at 2010, and 2000 + 8 becomes 2108. The 50 has to match the
  // default window of the formats.
  int expected = windowStart / 100 * 100 + 8;
  if (expected < windowStart) expected += 100;
  EXPECT_EQ(date, Day(expected, 3, 9));
  us.TwoDigitYearCenturyWindow = 0;
  ASSERT_TRUE(kestrova::TryUserStrToDate("3/9/08", us, date));
  EXPECT_EQ(date, Day(ThisYear() / 100 * 100 + 8, 3, 9));
}

TEST(UserFormats, ReadTimesAndDateTimes) {
  kestrova::TUserDateTimeFormats formats;
  formats.TimePMString = "nachm.";
  formats.TimeSeparator = '.';
  formats.DecimalSeparator = ',';
  TDateTime time = 0;
  // PM is understood although the formats name another marker, and the case of the letters does
  // not matter, as 12.00 am shows below.
  ASSERT_TRUE(kestrova::TryUserStrToTime("1.05 PM", formats, time));
  EXPECT_EQ(time, EncodeTime(13, 5, 0, 0));
  ASSERT_TRUE(kestrova::TryUserStrToTime("12.30 nachm.", formats, time));
  // Twelve is special: 12.30 in the afternoon stays 12:30, and 12.00 am becomes 0, midnight.
  EXPECT_EQ(time, EncodeTime(12, 30, 0, 0));
  ASSERT_TRUE(kestrova::TryUserStrToTime("12.00 am", formats, time));
  EXPECT_EQ(time, 0);
  ASSERT_TRUE(kestrova::TryUserStrToTime("13.05.07,250", formats, time));
  EXPECT_EQ(time, EncodeTime(13, 5, 7, 250));
  EXPECT_FALSE(kestrova::TryUserStrToTime("13:05", formats, time));

  TDateTime dateTime = 0;
  ASSERT_TRUE(kestrova::TryUserStrToDateTime("2008-03-09 1.05 PM", formats, dateTime));
  EXPECT_EQ(dateTime, Day(2008, 3, 9) + EncodeTime(13, 5, 0, 0));
  ASSERT_TRUE(kestrova::TryUserStrToDateTime("13.05", formats, dateTime));
  EXPECT_EQ(dateTime, EncodeTime(13, 5, 0, 0));
  // Before the zero day a date-time reads day by day.
  ASSERT_TRUE(kestrova::TryUserStrToDateTime("1800-01-01 6.00", formats, dateTime));
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int msec;
  // Before day zero the time is subtracted from the whole number, here 0.25. Adding it would
  // decode as 2 January at 18:00, which the date and hour checks below would catch.
  DecodeDate(dateTime, year, month, day);
  DecodeTime(dateTime, hour, minute, second, msec);
  EXPECT_EQ(year * 10000 + month * 100 + day, 18000101);
  EXPECT_EQ(hour, 6);
}

}  // namespace
