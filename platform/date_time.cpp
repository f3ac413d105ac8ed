/*
 * Converts between TDateTime, a double counting days with the time as its fraction, and calendar
 * parts, clock parts or a TTimeStamp of day number and milliseconds. Decoding and DayOfWeek go
 * through DateTimeToTimeStamp, so rounding to milliseconds and range checks happen in one place.
 * Day number 1 is 0001-01-01, and DateDelta shifts between day numbers and TDateTime. The Try
 * functions report bad parts by returning false; their Encode counterparts throw EConvertError.
 */
#include "platform/date_time.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/exceptions.h"
#include "platform/number_format.h"

namespace {

constexpr int DaysPer400Years = 146097;
constexpr int DaysPer100Years = 36524;
constexpr int DaysPer4Years = 1461;

constexpr int MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Year, month and day of a day number >= 1.
void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
  // Day 146097 shows both caps at work: 146096 days give 4 centuries, cut to 3, leaving 36524.
  // Then 24 four-year cycles leave 1460 days, whose 4 years are again cut to 3. The remaining 365
  // days fall in leap year 400 and end at December 31.
  int days = dayNumber - 1;  // days since 0001-01-01
  year = 1 + 400 * (days / DaysPer400Years);
  days %= DaysPer400Years;
  // The last day of a 400-year cycle (and of a 4-year cycle) closes a longer century (year),
  // so the quotient is capped at 3.
  int centuries = days / DaysPer100Years;
  if (centuries == 4) centuries = 3;
  days -= centuries * DaysPer100Years;
  year += 100 * centuries;
  year += 4 * (days / DaysPer4Years);
  days %= DaysPer4Years;
  int years = days / 365;
  if (years == 4) years = 3;
  days -= years * 365;
  year += years;
  const int(&lengths)[12] = MonthDays[IsLeapYear(year) ? 1 : 0];
  month = 1;
  while (days >= lengths[month - 1]) {
    days -= lengths[month - 1];
    ++month;
  }
  day = days + 1;
}

std::string InvalidDateTimeMessage(TDateTime dateTime) {
  return "'" + FloatToStr(dateTime) + "' is not a valid date and time";
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  // DaysInMonth returns 0 for a month outside 1 to 12, so this test rejects bad months too and the
  // table below is indexed safely.
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
  const int(&lengths)[12] = MonthDays[IsLeapYear(year) ? 1 : 0];
  int dayOfYear = day;
  for (int m = 1; m < month; ++m) dayOfYear += lengths[m - 1];
  const int before = year - 1;
  // Whole years before this one, plus their leap days, plus the day of the year. For 2000-01-01:
  // 1999 * 365 + 499 - 19 + 4 + 1 = 730120.
  const int dayNumber = before * 365 + before / 4 - before / 100 + before / 400 + dayOfYear;
  date = static_cast<TDateTime>(dayNumber - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
  return date;
}

void DecodeDate(TDateTime dateTime, int& year, int& month, int& day) {
  const TTimeStamp stamp = DateTimeToTimeStamp(dateTime);
  // Days before 0001-01-01 have no calendar date here; they decode to zeros instead of raising.
  if (stamp.Date <= 0) {
    year = month = day = 0;
    return;
  }
  DayNumberToDate(stamp.Date, year, month, day);
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  const int msecs = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  time = static_cast<double>(msecs) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime time;
  if (!TryEncodeTime(hour, minute, second, msec, time))
    throw EConvertError("Invalid argument to time encode");
  return time;
}

void DecodeTime(TDateTime dateTime, int& hour, int& minute, int& second, int& msec) {
  // Time is already rounded and below one day, so the hour cannot reach 24.
  int rest = DateTimeToTimeStamp(dateTime).Time;
  msec = rest % 1000;
  rest /= 1000;
  second = rest % 60;
  rest /= 60;
  minute = rest % 60;
  hour = rest / 60;
}

int DayOfWeek(TDateTime dateTime) {
  // Day 1 (0001-01-01) was a Monday.
  const int32_t dayNumber = DateTimeToTimeStamp(dateTime).Date;
  // Sunday is 1 and Saturday 7: day 1 gives 2, a Monday. Adding 7 corrects the negative remainder
  // of days below zero, so day -1 gives 7.
  return (dayNumber % 7 + 7) % 7 + 1;
}

TDateTime Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Rounding down rather than toward zero keeps the milliseconds non-negative for clocks set
  // before 1970.
  const auto seconds = floor<std::chrono::seconds>(now);
  const int msec = static_cast<int>(duration_cast<milliseconds>(now - seconds).count());
  const time_t clock = system_clock::to_time_t(seconds);
  // localtime_r, because localtime shares one buffer between threads.
  tm local{};
  localtime_r(&clock, &local);
  // A leap second shows as second 60; the day has no room for it.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, second, msec);
}

TDateTime Date() {
  return std::trunc(Now());
}

TDateTime Time() {
  // The clock is read once, so both terms belong to the same moment even around midnight.
  const TDateTime now = Now();
  return now - std::trunc(now);
}

TTimeStamp DateTimeToTimeStamp(TDateTime dateTime) {
  // Far enough out to keep the conversion to int64 defined; the day number is checked below.
  constexpr double Far = 1e12;
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > Far)
    throw EConvertError(InvalidDateTimeMessage(dateTime));
  double dayPart;
  // Both parts carry the sign of the input. For -1.25 the day is one before DateDelta and the time
  // is 0.25 of a day, 06:00, not 18:00.
  const double fraction = std::modf(dateTime, &dayPart);
  int64_t day = static_cast<int64_t>(dayPart) + DateDelta;
  auto msecs = static_cast<int32_t>(std::llround(std::fabs(fraction) * MSecsPerDay));
  // The time counts forward from the start of its day for negative values too, so a time
  // that rounds up to midnight belongs to the following day in both directions.
  if (msecs >= MSecsPerDay) {
    // A value such as 0.9999999999 rounds to a full day of milliseconds and becomes 00:00 of the
    // next day.
    msecs -= MSecsPerDay;
    ++day;
  }
  // The day is still 64 bits wide here; the check must precede the narrowing below.
  if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max()) {
    throw EConvertError(InvalidDateTimeMessage(dateTime));
  }
  TTimeStamp result;
  result.Date = static_cast<int32_t>(day);
  result.Time = msecs;
  return result;
}

TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp) {
  const double days = static_cast<double>(timeStamp.Date) - DateDelta;
  const double time = static_cast<double>(timeStamp.Time) / MSecsPerDay;
  // Before day zero the time is subtracted, mirroring DateTimeToTimeStamp: day -1 at 06:00 gives
  // -1.25. Day zero itself adds, so -0.25 comes back from a round trip as 0.25.
  return days < 0 ? days - time : days + time;
}

double TimeStampToMSecs(const TTimeStamp& timeStamp) {
  if (timeStamp.Date <= 0 || timeStamp.Time < 0 || timeStamp.Time >= MSecsPerDay) {
    throw EConvertError("'" + std::to_string(timeStamp.Date) + "." + std::to_string(timeStamp.Time) +
                        "' is not a valid timestamp");
  }
  return static_cast<double>(timeStamp.Date) * MSecsPerDay + timeStamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // The limit keeps the day quotient within int32. Zero is accepted and gives Date 0, which
  // TimeStampToMSecs refuses.
  constexpr double Highest = static_cast<double>(std::numeric_limits<int32_t>::max()) * MSecsPerDay;
  if (!std::isfinite(msecs) || msecs < 0 || msecs >= Highest) {
    throw EConvertError("'" + FloatToStr(msecs) + "' is not a valid timestamp");
  }
  const int64_t whole = std::llround(msecs);
  TTimeStamp result;
  result.Date = static_cast<int32_t>(whole / MSecsPerDay);
  result.Time = static_cast<int32_t>(whole % MSecsPerDay);
  return result;
}
