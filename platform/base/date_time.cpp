/*
 * Converts between TDateTime, a double whose whole part counts days and whose fraction is the time
 * of day, TTimeStamp, which holds a day number and milliseconds, and calendar fields. Decoding
 * goes through DateTimeToTimeStamp, so the value is rounded to milliseconds before it is split and
 * date and time agree near midnight. DayNumberOfDate and DateOfDayNumber do the calendar
 * arithmetic in integers; DateDelta shifts between their day numbers and those of TDateTime. The
 * Try functions answer bad fields with false, where EncodeDate and EncodeTime raise EConvertError.
 */
#include "platform/base/date_time.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

namespace {

constexpr int MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// The calendar runs in 400-year eras of 146,097 days that start on 1 March, so that the leap day
// ends each year; day 0 of era 0 is 0000-03-01, day number -305.
constexpr int64_t DaysPerEra = 146097;
constexpr int64_t EraStartDayNumber = -305;

std::string InvalidDateTimeMessage(TDateTime dateTime) {
  return "'" + FloatToStr(dateTime) + "' is not a valid date and time";
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  // The 0 makes TryEncodeDate refuse a bad month, since every day from 1 up exceeds it.
  if (month < 1 || month > 12) return 0;
  return MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
  date = static_cast<TDateTime>(kestrova::DayNumberOfDate(year, month, day) - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
  return date;
}

void DecodeDate(TDateTime dateTime, int& year, int& month, int& day) {
  const TTimeStamp stamp = DateTimeToTimeStamp(dateTime);
  // Day 1 is 0001-01-01; anything earlier decodes to zeros instead of raising.
  if (stamp.Date <= 0) {
    year = month = day = 0;
    return;
  }
  int64_t wideYear = 0;
  kestrova::DateOfDayNumber(stamp.Date, wideYear, month, day);
  year = static_cast<int>(wideYear);
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // 12:30:15.250 gives 45,015,250. The largest, 23:59:59.999, gives 86,399,999, so an int is wide
  // enough.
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
  // Sunday is 1, Saturday 7. A C++ remainder takes the dividend's sign, hence the added 7: day 1
  // gives 2 (Monday), day -1 gives 6 + 1 = 7.
  return (dayNumber % 7 + 7) % 7 + 1;
}

TDateTime Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // floor rounds down before 1970 too, which keeps msec within the 0 to 999 that EncodeTime
  // accepts.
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
  // One clock reading serves both terms; a second one could fall on the next day.
  const TDateTime now = Now();
  return now - std::trunc(now);
}

TTimeStamp DateTimeToTimeStamp(TDateTime dateTime) {
  // Far enough out to keep the conversion to int64 defined; the day number is checked below.
  constexpr double Far = 1e12;
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > Far)
    throw EConvertError(InvalidDateTimeMessage(dateTime));
  double dayPart;
  // modf cuts toward zero and gives both parts the sign of the value: -1.25 is day -1 and 0.25 of
  // a day, 06:00.
  const double fraction = std::modf(dateTime, &dayPart);
  int64_t day = static_cast<int64_t>(dayPart) + DateDelta;
  auto msecs = static_cast<int32_t>(std::llround(std::fabs(fraction) * MSecsPerDay));
  // The time counts forward from the start of its day for negative values too, so a time
  // that rounds up to midnight belongs to the following day in both directions.
  if (msecs >= MSecsPerDay) {
    // The fraction is below 1, so msecs is at most MSecsPerDay here and one carry leaves 0.
    msecs -= MSecsPerDay;
    ++day;
  }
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
  // Mirrors DateTimeToTimeStamp: 06:00 on day -1 must become -1.25, as -0.75 would read back as
  // 18:00 on day 0.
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
  constexpr double Highest = static_cast<double>(std::numeric_limits<int32_t>::max()) * MSecsPerDay;
  if (!std::isfinite(msecs) || msecs < 0 || msecs >= Highest) {
    throw EConvertError("'" + FloatToStr(msecs) + "' is not a valid timestamp");
  }
  const int64_t whole = std::llround(msecs);
  TTimeStamp result;
  // Less than one day gives Date 0, which TimeStampToMSecs refuses.
  result.Date = static_cast<int32_t>(whole / MSecsPerDay);
  result.Time = static_cast<int32_t>(whole % MSecsPerDay);
  return result;
}

namespace kestrova {

int64_t DayNumberOfDate(int64_t year, int month, int day) {
  if (month <= 2) --year;  // January and February close the year before's era year
  // Division rounds toward zero, so negative years are shifted first: year -1 belongs to era -1 as
  // its year 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months from March run 31, 30, 31, 30, 31, which is 153 days in five; the formula gives the
  // days before each month, 31 for April and 61 for May.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * DaysPerEra + dayOfEra + EraStartDayNumber;
}

void DateOfDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day) {
  const int64_t days = dayNumber - EraStartDayNumber;
  const int64_t era = (days >= 0 ? days : days - (DaysPerEra - 1)) / DaysPerEra;
  const int64_t dayOfEra = days - era * DaysPerEra;
  // Takes out the leap days so that 365 divides evenly. On the era's last day, 146,096, this is
  // (146,096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the 153-day formula: day 365 gives month 11, February, and 365 - 337 + 1 = 29.
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace kestrova
