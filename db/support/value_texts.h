// The engine's standard texts of dates, times, timestamps, booleans and numbers: the fixed forms
// of SQL literals, CAST results and the default, minimum and maximum texts of fields. They never
// depend on the process's format settings. Invalid texts raise EConvertError. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/currency.h"
#include "platform/base/date_time.h"

// The forms a number may be written in.
enum TFloatFormat : uint8_t {
  ffGeneral,   // the shortest exact text
  ffExponent,  // one digit, the point, the other significant digits, "E", sign and exponent
  ffFixed,     // a fixed number of decimals
  ffNumber,    // as ffFixed with "," between groups of thousands
  ffCurrency,  // as ffNumber, negative amounts in parentheses
};

// "yyyy-mm-dd", the year padded to four digits ("0005-01-01").
std::string AnsiDateToStr(TDateTime date);
// "hh:mm", then ":ss" when there are seconds or milliseconds, then "." and the milliseconds
// without leading zeros when there are any (5 ms is ".5", 250 ms ".250"); the 12-hour form
// counts hours from 12 and ends in " AM" or " PM". The value is rounded to the millisecond.
std::string AnsiTimeToStr(TDateTime time, bool twentyFourHour);
// The date, a blank and the time of the same rounded moment.
std::string AnsiDateTimeToStr(TDateTime dateTime, bool twentyFourHour);

// "yyyy-mm-dd" with decimal parts of any width that form a date of the calendar; raises
// "'<text>' is not a valid date".
TDateTime StrToAnsiDate(const std::string& text);
// "h:m", "h:m:s" or "h:m:s.z" (z read as a whole number of milliseconds, so ".5" is 5 ms), with
// "AM" or "PM" anywhere for a 12-hour time; raises "'<text>' is not a valid time".
TDateTime StrToAnsiTime(const std::string& text);
// A date, a blank and a time; or a time alone (a text with ":"); or a date alone. Raises
// "'<text>' is not a valid date and time".
TDateTime StrToAnsiDateTime(const std::string& text);

// "True" or "False".
std::string AnsiBooleanToStr(bool value);
// "TRUE" or "FALSE" in any letter case; raises "'<text>' is not a valid boolean".
bool StrToAnsiBoolean(const std::string& text);

// General format, up to 15 significant digits, "." as decimal point.
std::string AnsiFloatToStr(double value);
// Raises "'<text>' is not a valid floating point value".
double StrToAnsiFloat(const std::string& text);
// The shortest exact text with "." as decimal point.
std::string AnsiCurrToStr(Currency value);
// The value in a format with digits decimals (0 to 18; ffExponent: digits is the least number of
// exponent digits, 0 to 4; ffGeneral ignores it), rounded half away from zero.
std::string AnsiCurrToStrF(Currency value, TFloatFormat format, int digits);
// Raises "'<text>' is not a valid floating point value".
Currency StrToAnsiCurr(const std::string& text);
