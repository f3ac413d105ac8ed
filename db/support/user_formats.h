// Conversions between the user's forms of dates, times and numbers (the formats and decimal
// character an import or export names) and the engine's stored forms, in place in a value
// buffer; and the in-place reading of the standard date and time texts. Pure functions apart
// from reading the clock and the process's format settings; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/date_functions.h"
#include "db/support/qorvexcn.h"
#include "platform/base/currency.h"
#include "platform/base/date_time.h"

namespace kestrova {

// The bytes of a value buffer that the conversions read and clear: a text of up to 250
// characters and its zero, or any stored value.
inline constexpr int32_t UserFormatBufferSize = 251;

// Readers with the two-digit-year window, decimal separator and current year given by the caller.
TDateTime FormatStrToDate(const std::string& text, const std::string& dateFormat,
                          const TUserDateTimeFormats& formats, int32_t currentYear);
TDateTime FormatStrToTime(const std::string& text, const std::string& timeFormat);
TDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat,
                              const TUserDateTimeFormats& formats, int32_t currentYear);
double FormatStrToFloat(const std::string& text, char decimalChar, const TUserDateTimeFormats& formats);
Currency FormatStrToCurr(const std::string& text, char decimalChar, const TUserDateTimeFormats& formats);

// The date-time in a format of d, dd, ddd, dddd, m, mm, mmm, mmmm, yy, yyyy, h, hh, n, nn, s, ss,
// z, zzz, am/pm and ampm (m and mm right after an hour stand for minutes; quoted text and every
// other character are copied). Raises EConvertError for a value that names no day.
std::string FormatDateTimeText(const std::string& format, TDateTime value);

}  // namespace kestrova

// Each Convert function works on a buffer of at least 251 bytes, returns true on success and
// false when the text or value cannot be converted, and never raises. A failed reading leaves the
// stored form of the date-time 0 (30 December 1899, 00:00) or the number 0 in the buffer.

// dtDate, dtTime, dtTimeStamp: the buffer's standard text (value_texts.h) becomes its stored
// value; other types: true, buffer untouched.
bool ConvertStringToDateTime(uint8_t* buffer, TDataType dataType);
// dtDate, dtTime, dtTimeStamp: the buffer's text read with the user's formats becomes its stored
// value (the 251 bytes cleared first); other types: true, buffer untouched.
bool ConvertFormatToDateTime(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat);
// dtDate, dtTime, dtTimeStamp: the stored value becomes its text in the user's formats (a time
// stamp: date format, a blank, time format); other types: true, buffer untouched.
bool ConvertDateTimeToFormat(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat);
// dtFloat, dtBCD (with the given scale): the buffer's text with decimalChar as its decimal point
// becomes the stored value; other types: true.
bool ConvertFormatToNumber(uint8_t* buffer, TDataType dataType, int32_t scale, char decimalChar);
// dtFloat, dtBCD: the stored value becomes its text with decimalChar as decimal point; other
// types: true, buffer untouched.
bool ConvertNumberToFormat(uint8_t* buffer, TDataType dataType, char decimalChar);

// The readers with the process's formats (kestrova::CurrentUserFormats) and today's year. Invalid
// texts raise EConvertError "'<text>' is not a valid date", "... valid time", "... valid date and
// time"; the number readers raise the platform's conversion error.
TDateTime FormatStrToDate(const std::string& text, const std::string& dateFormat);
TDateTime FormatStrToTime(const std::string& text, const std::string& timeFormat);
TDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat);
double FormatStrToFloat(const std::string& text, char decimalChar);
Currency FormatStrToCurr(const std::string& text, char decimalChar);
// The platform's general float text (15 significant digits) and currency text, with decimalChar
// as decimal point.
std::string FloatToFormatStr(double value, char decimalChar);
std::string CurrToFormatStr(Currency value, char decimalChar);
// The year of today's date.
int32_t GetCurrentYear();
