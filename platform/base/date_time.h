// Dates and times of the class library: TDateTime counts days from 1899-12-30 with the time
// as the fraction of a day, and TTimeStamp splits a moment into a day number and the
// milliseconds of that day. Calendar arithmetic is proleptic Gregorian. Any thread.
#pragma once

#include <cstdint>

// Days from 1899-12-30. A negative value is read day by day: its integer part is the day
// and the absolute value of its fraction the time of that day, so -1.25 is 1899-12-29 06:00.
using TDateTime = double;

// A moment as a day number (0001-01-01 is day 1) and the milliseconds of that day.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight, 0 to 86,399,999
  int32_t Date = 0;  // day number, 0001-01-01 = 1
};

// The day number (as in TTimeStamp) of 1899-12-30, the zero of TDateTime.
inline constexpr int32_t DateDelta = 693594;
inline constexpr int32_t MSecsPerDay = 86'400'000;

bool IsLeapYear(int year);
// Days of a month of a year; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// Dates from year 1 to 9999. EncodeDate raises EConvertError "Invalid argument to date encode".
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);
// The date of a date-time; before 0001-01-01 every part is 0. Raises EConvertError for a
// value that names no day (NaN, infinities, beyond the day numbers of TTimeStamp).
void DecodeDate(TDateTime dateTime, int& year, int& month, int& day);

// Times from 00:00:00.000 to 23:59:59.999 as a fraction of a day. EncodeTime raises
// EConvertError "Invalid argument to time encode".
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The time of a date-time, to the nearest millisecond.
void DecodeTime(TDateTime dateTime, int& hour, int& minute, int& second, int& msec);

// 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime dateTime);

// The local date and time of the system clock, to the millisecond; Date is the day alone,
// Time the time of day alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// The time is rounded to the nearest millisecond; a time that rounds to midnight moves to
// the next day. Raises EConvertError "'<value>' is not a valid date and time" for NaN,
// infinities and values beyond the day numbers of TTimeStamp.
TTimeStamp DateTimeToTimeStamp(TDateTime dateTime);
// No check: every day number and time give a value.
TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp);

// Day number * 86,400,000 + time, as the engine stores time stamps: the milliseconds since
// the start of day 0, the day before 0001-01-01. TimeStampToMSecs raises EConvertError
// "'<date>.<time>' is not a valid timestamp" for a day number below 1 or a time outside a
// day; MSecsToTimeStamp raises EConvertError "'<msecs>' is not a valid timestamp" for a
// negative, non-finite or too large value. Fractions of a millisecond are rounded.
double TimeStampToMSecs(const TTimeStamp& timeStamp);
TTimeStamp MSecsToTimeStamp(double msecs);

namespace kestrova {
// Proleptic Gregorian arithmetic for any year of 32 bits (year 0 and the years before it
// included), in TTimeStamp's day numbers (0001-01-01 is day 1, 0000-12-31 day 0).
// The day number of a date; month 1 to 12, and a day past the month's end counts on into the
// months after it.
int64_t DayNumberOfDate(int64_t year, int month, int day);
// The date of a day number.
void DateOfDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day);
}  // namespace kestrova
