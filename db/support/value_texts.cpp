/*
 * Reads and writes dates, times, booleans and numbers in one standard notation, such as
 * "2024-03-05 13:05". The private parsers report a bad text by returning false, and the public
 * date and time readers turn that into a conversion error quoting the whole text. A time is held
 * as whole milliseconds since midnight and becomes a fraction of a day, or part of a time stamp,
 * at the end. The fixed and exponent currency forms are built from the scaled integer without
 * floating point, while general number texts are left to the platform.
 */
#include "db/support/value_texts.h"

#include <algorithm>
#include <string_view>

#include "db/support/errors.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

namespace {

// A decimal integer: optional leading blanks, an optional sign and at least one digit, nothing
// else. Values too large for any date or time part are refused.
bool ParseDecimal(std::string_view text, int& value) {
  // Blanks are skipped in front only; one after the digits makes the text invalid.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
    // Stops long digit strings before result can overflow, and keeps the value within int.
    if (result > 1'000'000'000) return false;
  }
  value = static_cast<int>(negative ? -result : result);
  return true;
}

std::string Padded(int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

bool ParseDate(std::string_view text, TDateTime& date) {
  // Parts need no fixed width, so "2024-3-5" reads like "2024-03-05". A '-' at the very start
  // leaves the year empty, which ParseDecimal refuses.
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  int year = 0, month = 0, day = 0;
  return ParseDecimal(text.substr(0, first), year) &&
         ParseDecimal(text.substr(first + 1, second - first - 1), month) &&
         ParseDecimal(text.substr(second + 1), day) && TryEncodeDate(year, month, day, date);
}

// The milliseconds since midnight of a time text.
bool ParseTime(std::string_view text, int32_t& msecs) {
  std::string upper = AnsiUpperCase(text);
  enum { H24, AM, PM } clock = H24;
  // The mark is cut out wherever it stands, and Trim drops the blank it leaves behind. Once AM is
  // found PM is not looked for, so in a text with both the PM stays and makes a number invalid.
  std::size_t mark = upper.find("AM");
  if (mark != std::string::npos) {
    clock = AM;
  } else if ((mark = upper.find("PM")) != std::string::npos) {
    clock = PM;
  }
  if (mark != std::string::npos) upper.erase(mark, 2);
  const std::string t = Trim(upper);
  const std::string_view v = t;

  const std::size_t colon = v.find(':');
  // Hours and minutes are the least a time needs; "13" alone is refused.
  if (colon == std::string_view::npos) return false;
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (!ParseDecimal(v.substr(0, colon), hour)) return false;
  const std::string_view rest = v.substr(colon + 1);
  const std::size_t colon2 = rest.find(':');
  if (colon2 == std::string_view::npos) {
    if (!ParseDecimal(rest, minute)) return false;
  } else {
    if (!ParseDecimal(rest.substr(0, colon2), minute)) return false;
    const std::string_view seconds = rest.substr(colon2 + 1);
    const std::size_t dot = seconds.find('.');
    // Without a point, dot is npos and substr takes everything. Digits after the point are a count
    // of milliseconds, so ".5" is 5 and not 500, just as AnsiTimeToStr writes it.
    if (!ParseDecimal(seconds.substr(0, dot), second)) return false;
    if (dot != std::string_view::npos && !ParseDecimal(seconds.substr(dot + 1), msec)) return false;
  }
  if (clock == AM && hour == 12) hour = 0;
  if (clock == PM && hour != 12) hour += 12;
  // TryEncodeTime serves here only as the range check. The result is computed in integers and so
  // needs no rounding: 13:05:00.250 gives 47,100,250.
  TDateTime ignored;
  if (!TryEncodeTime(hour, minute, second, msec, ignored)) return false;
  msecs = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

TDateTime TimeOf(int32_t msecs) {
  return static_cast<double>(msecs) / MSecsPerDay;
}

// ---------------------------------------------------------------------------------------------
// Currency texts. The ANSI forms group thousands with "," and write no currency symbol, as the
// settings of language 0 do.

constexpr uint64_t Powers10[] = {1, 10, 100, 1000, 10000};

// Scaled() counts ten-thousandths, so 1.5 is 15000.
uint64_t Magnitude(Currency value) {
  const int64_t scaled = value.Scaled();
  // Written so that the most negative value does not overflow.
  return scaled < 0 ? static_cast<uint64_t>(-(scaled + 1)) + 1 : static_cast<uint64_t>(scaled);
}

std::string GroupThousands(std::string digits) {
  // Going from the right keeps the positions still to come valid: "1234567" becomes "1234,567",
  // then "1,234,567". The index is signed because it drops below zero, and i > 0 keeps a comma
  // from leading "123".
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(i, 1, ',');
  return digits;
}

// The absolute value with `decimals` decimals, rounded half away from zero; zero tells whether the
// rounded value is 0, which carries no sign.
std::string FixedDigits(Currency value, int decimals, bool thousands, bool& zero) {
  uint64_t magnitude = Magnitude(value);
  // decimals must not be negative, or the index into Powers10 runs past its end.
  const int kept = std::min(decimals, 4);
  const uint64_t unit = Powers10[4 - kept];
  // Adding half a unit before the division rounds the magnitude: 1.235 with 2 decimals is 12350,
  // plus 50, divided by 100, which gives 124 and the text "1.24".
  magnitude = (magnitude + unit / 2) / unit;
  zero = magnitude == 0;
  std::string whole = std::to_string(magnitude / Powers10[kept]);
  if (thousands) whole = GroupThousands(std::move(whole));
  if (decimals == 0) return whole;
  std::string fraction =
      kept == 0 ? std::string() : Padded(static_cast<int64_t>(magnitude % Powers10[kept]), kept);
  // The value has four decimals, so further ones are zeros: 1.2345 with 6 decimals is "1.234500".
  fraction.append(static_cast<std::size_t>(decimals - kept), '0');
  return whole + "." + fraction;
}

std::string ExponentText(Currency value, int exponentDigits) {
  const uint64_t magnitude = Magnitude(value);
  std::string digits = magnitude == 0 ? "0" : std::to_string(magnitude);
  // Taken before the trailing zeros are dropped, because it depends on the full length: 1234.5 is
  // 12345000, 8 digits, so the exponent is 3 and the text "1.2345E+3". The 4 removes the scaling.
  const int exponent = magnitude == 0 ? 0 : static_cast<int>(digits.size()) - 1 - 4;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text = value.Scaled() < 0 ? "-" : "";
  text += digits[0];
  if (digits.size() > 1) text += "." + digits.substr(1);
  text += exponent < 0 ? "E-" : "E+";
  text += Padded(exponent < 0 ? -exponent : exponent, static_cast<std::size_t>(std::max(exponentDigits, 1)));
  return text;
}

}  // namespace

std::string AnsiDateToStr(TDateTime date) {
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2);
}

std::string AnsiTimeToStr(TDateTime time, bool twentyFourHour) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(time, hour, minute, second, msec);
  // Noted before hour changes. On the 12-hour clock 0 becomes 12 AM, 12 stays 12 PM and 13 becomes
  // 1 PM.
  const bool pm = hour >= 12;
  if (!twentyFourHour) {
    if (pm) hour -= 12;
    if (hour == 0) hour = 12;
  }
  std::string text = Padded(hour, 2) + ":" + Padded(minute, 2);
  // Milliseconds after zero seconds still need the seconds in front of them: "13:05" would lose
  // them.
  if (second != 0 || msec != 0) {
    text += ":" + Padded(second, 2);
    if (msec != 0) text += "." + std::to_string(msec);
  }
  if (!twentyFourHour) text += pm ? " PM" : " AM";
  return text;
}

std::string AnsiDateTimeToStr(TDateTime dateTime, bool twentyFourHour) {
  return AnsiDateToStr(dateTime) + " " + AnsiTimeToStr(dateTime, twentyFourHour);
}

TDateTime StrToAnsiDate(const std::string& text) {
  TDateTime date = 0;
  if (!ParseDate(text, date)) ConvertErrorFmt("'%s' is not a valid date", {text});
  return date;
}

TDateTime StrToAnsiTime(const std::string& text) {
  int32_t msecs = 0;
  if (!ParseTime(text, msecs)) ConvertErrorFmt("'%s' is not a valid time", {text});
  return TimeOf(msecs);
}

TDateTime StrToAnsiDateTime(const std::string& text) {
  const std::string_view v = text;
  TDateTime date = 0;
  int32_t msecs = 0;
  bool valid = false;
  const std::size_t blank = v.find(' ');
  // The first blank divides date and time, which leaves a later blank before AM or PM to
  // ParseTime. Without a blank, a ':' marks a time on day 0; any other text must be a date and
  // gets midnight.
  if (blank != std::string_view::npos) {
    valid = ParseDate(v.substr(0, blank), date) && ParseTime(v.substr(blank + 1), msecs);
  } else if (v.find(':') != std::string_view::npos) {
    valid = ParseTime(v, msecs);
  } else {
    valid = ParseDate(v, date);
  }
  if (!valid) ConvertErrorFmt("'%s' is not a valid date and time", {text});
  // Before 1899-12-30 a date-time counts its time away from zero (-1.25 is 1899-12-29 06:00), so
  // the time is added through the day number, not to the negative date.
  TTimeStamp stamp;
  // For 1899-12-29 06:00 the date is -1, so the day number is one below DateDelta and the time
  // 21,600,000; together they give -1.25.
  stamp.Date = static_cast<int32_t>(date) + DateDelta;
  stamp.Time = msecs;
  return TimeStampToDateTime(stamp);
}

std::string AnsiBooleanToStr(bool value) {
  return value ? "True" : "False";
}

bool StrToAnsiBoolean(const std::string& text) {
  // Case is ignored, but blanks around the word are not removed.
  if (CompareText(text, "TRUE") == 0) return true;
  if (CompareText(text, "FALSE") == 0) return false;
  ConvertErrorFmt("'%s' is not a valid boolean", {text});
}

std::string AnsiFloatToStr(double value) {
  return FloatToStr(value);
}

double StrToAnsiFloat(const std::string& text) {
  return StrToFloat(text);
}

std::string AnsiCurrToStr(Currency value) {
  return CurrToStr(value);
}

std::string AnsiCurrToStrF(Currency value, TFloatFormat format, int digits) {
  switch (format) {
    case ffExponent:
      // Here digits is the least number of exponent digits, while in the next cases it is the
      // number of decimals.
      return ExponentText(value, std::clamp(digits, 0, 4));
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      bool zero = false;
      const std::string text = FixedDigits(value, std::clamp(digits, 0, 18), format != ffFixed, zero);
      // The sign is decided after rounding, so -0.004 with 2 decimals is "0.00". -1234.5 becomes
      // "-1234.50" as ffFixed, "-1,234.50" as ffNumber and "(1,234.50)" as ffCurrency.
      if (zero || value.Scaled() >= 0) return text;
      return format == ffCurrency ? "(" + text + ")" : "-" + text;
    }
    case ffGeneral:
    default:
      return CurrToStr(value);
  }
}

Currency StrToAnsiCurr(const std::string& text) {
  return StrToCurr(text);
}
