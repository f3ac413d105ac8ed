// The engine's calendar helpers: ISO 8601 weeks and days behind EXTRACT, whole seconds between two
// moments and their text, and the validators of date and time literals, in the fixed ANSI forms
// and in the user's formats. Pure functions (the user's formats are read when called); any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/date_time.h"

// Date-time arguments name a day as the platform reads them (DateTimeToTimeStamp: the time is
// rounded to the millisecond); a value that names no day raises EConvertError.

// 1 for Monday through 7 for Sunday.
int32_t ISODayOfWeek(TDateTime dateTime);
// The day of the date's year, 1 to 366.
int32_t ISODayOfYear(TDateTime dateTime);
// The Monday that starts ISO week 1 of the year: the first Monday on or after 1 January when it
// falls on or before 4 January, else the Monday before it.
TDateTime ISOBeginOfYear(int32_t year);
// The ISO 8601 week number, 1 to 53: week 1 of a year is the week that holds its 4 January, so
// the last days of December may belong to week 1 of the next year and the first days of January
// to week 52 or 53 of the year before.
int32_t ISOWeekNumber(TDateTime dateTime);
// Whole seconds from b to a, truncated toward zero.
int64_t GetSecondsBetween(TDateTime a, TDateTime b);
// The interval as months (31 days), weeks, days, hours, minutes and seconds, from the first unit
// whose count is not 0 on: "1 Day, 1 Hour, 1 Minute, 1 Second", "2 Minutes, 0 Seconds"; empty for
// 0 seconds.
std::string TextTimeInterval(int64_t seconds);

// ---------------------------------------------------------------------------------------------
// Validators of literal texts; none raises.

// The ANSI forms, exactly those that StrToAnsiDate, StrToAnsiTime and StrToAnsiDateTime read
// (db/support/value_texts.h): a date "yyyy-mm-dd" (year, month and day each a decimal integer,
// together a day of the calendar); a time "hh:mm", "hh:mm:ss" or "hh:mm:ss.z" (the milliseconds
// read as a plain integer, so ".5" is 5 ms), with "AM" or "PM" anywhere for a 12-hour time; a
// date-time is a date, a blank and a time, or a date alone, or a time alone.
bool IsADate(std::string_view text);
bool IsATime(std::string_view text);
bool IsADateTime(std::string_view text);

// The user's formats (kestrova::CurrentUserFormats).
bool IsADateNonAnsi(std::string_view text);
bool IsATimeNonAnsi(std::string_view text);
bool IsADateTimeNonAnsi(std::string_view text);

namespace kestrova {

// What reading a date or a time in a user's formats needs.
struct TUserDateTimeFormats {
  // Only the order of the first d, m and y letters counts (either case).
  std::string ShortDateFormat = "yyyy-mm-dd";
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  char DecimalSeparator = '.';
  // A two-digit year falls within the 100 years that start this many years before the current
  // year; 0 puts it in the current century.
  int32_t TwoDigitYearCenturyWindow = 50;
};

// The process's current formats (GetLanguageSettings, db/support/language_settings.h); the
// two-digit year window, which the language settings do not carry, keeps its default.
TUserDateTimeFormats CurrentUserFormats();

// Dates: two or three numbers between date separators, in the order of the short date format;
// with two, the year is the current one. Times: hour, then the time separator and minutes, then
// optionally the separator and seconds, then optionally the decimal separator and milliseconds (a
// plain integer), with the AM or PM text (or "AM", "PM", any case) before or after; a lone hour
// needs the AM or PM text. A date-time is a date and a time, or either alone. Blanks around the
// parts are skipped; nothing else may follow.
bool TryUserStrToDate(std::string_view text, const TUserDateTimeFormats& formats, TDateTime& date);
bool TryUserStrToTime(std::string_view text, const TUserDateTimeFormats& formats, TDateTime& time);
bool TryUserStrToDateTime(std::string_view text, const TUserDateTimeFormats& formats, TDateTime& dateTime);

}  // namespace kestrova
