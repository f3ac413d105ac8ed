/*
 * Reads dates, times and numbers written in formats the user chooses, writes them back the same
 * way, and swaps such texts with stored values inside a fixed-size buffer. For a date or time,
 * ScanFormat reduces the format to field letters and one separator, NextSlotText cuts the text,
 * and pieces and letters are paired by position. Number readers exchange the decimal character and
 * leave the parsing to StrToFloat or StrToCurr. The kestrova readers take their settings as
 * arguments, while the global overloads supply the current ones. The Convert functions take their
 * input out of the buffer before overwriting it and turn exceptions into false.
 */
#include "db/support/user_formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "db/support/errors.h"
#include "db/support/language_settings.h"
#include "db/support/numeric_functions.h"
#include "db/support/value_texts.h"
#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

namespace {

// ASCII letters only, whatever the locale; other bytes pass through unchanged.
char Upper(char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

// A decimal integer between optional blanks, with an optional sign; false for anything else.
bool ReadInteger(const std::string& text, int32_t& value) {
  // On failure the caller's value is not written, so the result has to be tested before value is
  // used.
  const std::string t = Trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Blank text and a lone sign end here; without this test they would read as 0.
  if (i == t.size()) return false;
  int64_t result = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    result = result * 10 + (t[i] - '0');
    // Checked after each digit, so result cannot overflow however long the text is, and the signed
    // value fits an int32_t. 1,000,000,000 itself still passes.
    if (result > 1'000'000'000) return false;
  }
  value = static_cast<int32_t>(negative ? -result : result);
  return true;
}

// The slots of a user format: up to `count` field letters in their order, and the separator.
struct TFormatSlots {
  std::array<char, 4> Letters{};  // 0 for a slot without a letter
  // The first character of the format that is neither a blank nor a field letter; 0 when there is
  // none, which NextSlotText takes as nothing to search for.
  char Separator = 0;
  // Set when the format holds AM or PM; FormatStrToTime then looks for the mark in the text.
  bool TwelveHour = false;
};

// "DD/MM/YYYY" gives the letters D, M, Y and the separator '/'; "HH:MM:SS.ZZZ" gives H, M, S, Z
// and ':'. A repeated letter shares one slot, so the widths in the format do not bind the text.
// count must not exceed the size of Letters, and fieldLetters must be upper case because Upper's
// result is looked up in it.
TFormatSlots ScanFormat(const std::string& format, const char* fieldLetters, std::size_t count, bool time) {
  TFormatSlots slots;
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = Upper(format[i]);
    if (time && (c == 'A' || c == 'P') && i + 1 < format.size() && Upper(format[i + 1]) == 'M') {
      slots.TwelveHour = true;
      ++i;  // the M of AM or PM is no field letter
      continue;
    }
    // strchr also finds the terminating zero of fieldLetters, so a zero character in the format
    // has to be kept out first.
    if (c != 0 && std::strchr(fieldLetters, c) != nullptr) {
      // A letter that differs from the current slot's opens the next; past the last it is ignored.
      if (used < count && (used == 0 || slots.Letters[used - 1] != c)) slots.Letters[used++] = c;
      continue;
    }
    // Later separators are dropped, which is why the '.' before milliseconds needs the pointEnds
    // case of NextSlotText.
    if (c != ' ' && slots.Separator == 0) slots.Separator = format[i];
  }
  return slots;
}

// The next slot's text: up to the next separator (the scan continues after it), else up to a
// "." when one follows and the caller allows it, else all the rest.
std::string NextSlotText(const std::string& text, std::size_t& position, char separator, bool pointEnds) {
  // A text that ends early gives empty slots, which ReadInteger refuses wherever the format has a
  // letter.
  if (position >= text.size()) return {};
  // With ':' and pointEnds, "12:30:45.250" is cut by successive calls into "12", "30", "45" and
  // "250": the point counts once no ':' is left ahead.
  std::size_t end = separator == 0 ? std::string::npos : text.find(separator, position);
  if (end == std::string::npos && pointEnds) end = text.find('.', position);
  if (end == std::string::npos) end = text.size();
  std::string slot = text.substr(position, end - position);
  // Steps over the separator, or stays at the end so that later calls return empty slots.
  position = end < text.size() ? end + 1 : end;
  return slot;
}

// The [[noreturn]] promise rests on ConvertErrorFmt throwing.
[[noreturn]] void InvalidDate(const std::string& text) { ConvertErrorFmt("'%s' is not a valid date", {text}); }
[[noreturn]] void InvalidTime(const std::string& text) { ConvertErrorFmt("'%s' is not a valid time", {text}); }

// The text with decimalChar as the locale's separator, then written with "." for the
// locale-independent readers; false when the locale's reader would refuse it.
bool ToPointText(std::string text, char decimalChar, char localeSeparator, std::string& result) {
  // Take ',' as decimalChar. With a '.' locale "1,5" becomes "1.5" at once. With a ',' locale
  // "1,5" stays as it is until the last replace makes it "1.5", while "1.234,5" is refused for its
  // point.
  std::replace(text.begin(), text.end(), decimalChar, localeSeparator);
  if (localeSeparator != '.') {
    if (text.find('.') != std::string::npos) return false;
    std::replace(text.begin(), text.end(), localeSeparator, '.');
  }
  result = std::move(text);
  return true;
}

std::string PointTextToFormat(std::string text, char decimalChar) {
  std::replace(text.begin(), text.end(), '.', decimalChar);
  return text;
}

std::string BufferText(const uint8_t* buffer) {
  const auto* chars = reinterpret_cast<const char*>(buffer);
  // The search is bounded, so a buffer without a zero gives its full size as text instead of being
  // read past its end.
  const void* zero = std::memchr(chars, 0, kestrova::UserFormatBufferSize);
  const std::size_t length =
      zero == nullptr ? kestrova::UserFormatBufferSize : static_cast<std::size_t>(static_cast<const char*>(zero) - chars);
  return std::string(chars, length);
}

void ClearBuffer(uint8_t* buffer) { std::memset(buffer, 0, kestrova::UserFormatBufferSize); }

void WriteText(uint8_t* buffer, const std::string& text) {
  // Clearing first supplies the terminating zero: the copy stops one byte short of the end, so the
  // last byte stays 0 and a longer text is cut off.
  ClearBuffer(buffer);
  std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), kestrova::UserFormatBufferSize - 1));
}

// Copies bytes because the buffer need not be aligned for T. Bytes after sizeof(T) keep what they
// held.
template <class T>
void WriteValue(uint8_t* buffer, T value) {
  std::memcpy(buffer, &value, sizeof(T));
}

bool IsDateTimeType(TDataType type) { return type == dtDate || type == dtTime || type == dtTimeStamp; }

// Writes a date-time as the stored value of a date, time or time stamp.
void StoreDateTime(uint8_t* buffer, TDataType type, TDateTime value) {
  // The time stamp splits the value into a day number and the milliseconds of that day, so a date
  // and a time are each stored as an integer.
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  if (type == dtDate) {
    WriteValue<int32_t>(buffer, stamp.Date);
  } else if (type == dtTime) {
    WriteValue<int32_t>(buffer, stamp.Time);
  } else {
    WriteValue<double>(buffer, TimeStampToMSecs(stamp));
  }
}

// The stored value of a date, time or time stamp as a date-time (a time on day 0).
TDateTime StoredDateTime(const uint8_t* buffer, TDataType type) {
  if (type == dtDate) {
    int32_t day;
    std::memcpy(&day, buffer, sizeof(day));
    // Widened to 64 bits first, since subtracting DateDelta from a very low stored day could
    // overflow 32 bits.
    return static_cast<TDateTime>(static_cast<int64_t>(day) - DateDelta);
  }
  if (type == dtTime) {
    int32_t msecs;
    std::memcpy(&msecs, buffer, sizeof(msecs));
    // The stored bytes may hold any number, so the range is checked before it becomes a fraction
    // of a day: 21,600,000 gives 0.25, which is 06:00, and a full day's milliseconds are refused.
    if (msecs < 0 || msecs >= MSecsPerDay) ConvertErrorFmt("'%d' is not a valid time", {int64_t{msecs}});
    return static_cast<TDateTime>(msecs) / MSecsPerDay;
  }
  double msecs;
  std::memcpy(&msecs, buffer, sizeof(msecs));
  // Any fraction of a millisecond in the stored double is rounded away before the split into day
  // and time.
  return TimeStampToDateTime(MSecsToTimeStamp(std::round(msecs)));
}

// Longer numbers stay whole: 7 with width 2 is "07", 17 with width 1 is "17". The zeros go in
// front of the whole text, so value must not be negative.
std::string Padded(int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// at must not lie beyond the end of text, or the unsigned subtraction wraps round.
bool StartsWithText(const std::string& text, std::size_t at, const char* word) {
  const std::size_t length = std::strlen(word);
  return text.size() - at >= length && SameText(std::string_view(text).substr(at, length), word);
}

// Case does not matter, so "Yyyy" is one run of 4. at must name a character of the format.
std::size_t RunLength(const std::string& format, std::size_t at) {
  std::size_t n = 1;
  while (at + n < format.size() && Upper(format[at + n]) == Upper(format[at])) ++n;
  return n;
}

}  // namespace

namespace kestrova {

// With "DD/MM/YYYY" the text "5/3/2024" is 5 March. A piece that is missing or no integer raises
// the error at once; whether the three numbers form a date is left to TryEncodeDate.
TDateTime FormatStrToDate(const std::string& text, const std::string& dateFormat,
                          const TUserDateTimeFormats& formats, int32_t currentYear) {
  const TFormatSlots slots = ScanFormat(dateFormat, "DMY", 3, false);
  int32_t day = 0, month = 0, year = 0;
  std::size_t yearDigits = 0;
  std::size_t position = 0;
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const std::string part = NextSlotText(text, position, slots.Separator, false);
    const char letter = slots.Letters[slot];
    if (letter == 0) continue;
    int32_t value;
    if (!ReadInteger(part, value)) InvalidDate(text);
    if (letter == 'D') day = value;
    if (letter == 'M') month = value;
    if (letter == 'Y') {
      year = value;
      // Counts the characters typed, not the size of the number, so "0030" stays the year 30 while
      // "30" is given a century below.
      yearDigits = Trim(part).size();
    }
  }
  if (yearDigits <= 2) {
    // The window puts short years into the hundred years that start at base. With currentYear 2024
    // and window 50, base is 1974: "80" becomes 1980, while "30" first becomes 1930, lies below
    // base and moves to 2030. With window 0 the year simply takes the current century.
    const int32_t window = formats.TwoDigitYearCenturyWindow;
    const int32_t base = currentYear - window;
    year += base / 100 * 100;
    if (window != 0 && year < base) year += 100;
  }
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) InvalidDate(text);
  return date;
}

TDateTime FormatStrToTime(const std::string& text, const std::string& timeFormat) {
  const TFormatSlots slots = ScanFormat(timeFormat, "HMSZ", 4, true);
  std::array<std::string, 4> parts;
  std::size_t position = 0;
  for (std::string& part : parts) part = NextSlotText(text, position, slots.Separator, true);
  bool am = false, pm = false;
  if (slots.TwelveHour) {
    // The mark may stand before or after a number: "07:30 PM" is cut into "07" and "30 PM", and
    // the second piece becomes "30". It has to go because ReadInteger refuses letters.
    for (std::string& part : parts) {
      const std::string upper = AnsiUpperCase(part);
      std::size_t mark;
      if ((mark = upper.find("AM")) != std::string::npos) {
        am = true;
      } else if ((mark = upper.find("PM")) != std::string::npos) {
        pm = true;
      } else {
        continue;
      }
      part = Trim(part.erase(mark, 2));
    }
  }
  int32_t hour = 0, minute = 0, second = 0, msec = 0;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const char letter = slots.Letters[slot];
    // Fields the format does not name stay 0, so "HH:MM" gives zero seconds and milliseconds.
    if (letter == 0) continue;
    int32_t value;
    if (!ReadInteger(parts[slot], value)) InvalidTime(text);
    (letter == 'H' ? hour : letter == 'M' ? minute : letter == 'S' ? second : msec) = value;
  }
  // 12 AM is midnight and 12 PM is noon, so 12 is the exception in both lines; 1 PM becomes 13.
  if (am && hour == 12) hour = 0;
  if (pm && hour != 12) hour += 12;
  TDateTime time;
  if (!TryEncodeTime(hour, minute, second, msec, time)) InvalidTime(text);
  return time;
}

TDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat,
                              const TUserDateTimeFormats& formats, int32_t currentYear) {
  // Splitting at the first blank means the date part can hold none, while the time part may, as in
  // "5/3/2024 07:30 PM".
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= text.size() || dateFormat.empty() ||
      timeFormat.empty()) {
    ConvertErrorFmt("'%s' is not a valid date and time", {text});
  }
  const TDateTime date = FormatStrToDate(text.substr(0, blank), dateFormat, formats, currentYear);
  const TDateTime time = FormatStrToTime(text.substr(blank + 1), timeFormat);
  // Before 1899-12-30 a date-time counts its time away from zero (-1.25 is 1899-12-29 06:00):
  // the sum of the two parts would be another moment.
  return date < 0 ? date - time : date + time;
}

double FormatStrToFloat(const std::string& text, char decimalChar, const TUserDateTimeFormats& formats) {
  std::string pointText;
  if (!ToPointText(text, decimalChar, formats.DecimalSeparator, pointText)) {
    ConvertErrorFmt("'%s' is not a valid floating point value", {text});
  }
  return StrToFloat(pointText);
}

Currency FormatStrToCurr(const std::string& text, char decimalChar, const TUserDateTimeFormats& formats) {
  std::string pointText;
  if (!ToPointText(text, decimalChar, formats.DecimalSeparator, pointText)) {
    ConvertErrorFmt("'%s' is not a valid floating point value", {text});
  }
  return StrToCurr(pointText);
}

// Works in two passes. The first only looks for an AM/PM mark, because the hour usually comes
// before it and must already be shown on the right clock. The second copies the format and
// replaces the runs of field letters.
std::string FormatDateTimeText(const std::string& format, TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  TLanguageSettings settings;
  GetLanguageSettings(settings);
  bool twelveHour = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (StartsWithText(format, i, "am/pm") || StartsWithText(format, i, "ampm")) twelveHour = true;
  }
  // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1. hour keeps its 24-hour
  // value, which picks AM or PM below.
  const int shownHour = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
  std::string out;
  bool afterHour = false;
  for (std::size_t i = 0; i < format.size();) {
    const char c = Upper(format[i]);
    if (format[i] == '"' || format[i] == '\'') {
      const std::size_t close = format.find(format[i], i + 1);
      // Without a closing quote the rest of the format is literal; i then lies past the end and
      // the loop stops.
      const std::size_t end = close == std::string::npos ? format.size() : close;
      out.append(format, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Handled before the switch, where the m of the mark would be taken for a month or minute.
    if (c == 'A' && (StartsWithText(format, i, "am/pm") || StartsWithText(format, i, "ampm"))) {
      const bool slash = StartsWithText(format, i, "am/pm");
      if (slash) {
        // The form with a slash takes its case from its first letter in the format; the one
        // without uses the language's own strings.
        out += hour < 12 ? (format[i] == 'A' ? "AM" : "am") : (format[i] == 'A' ? "PM" : "pm");
      } else {
        out += hour < 12 ? settings.TimeAMString : settings.TimePMString;
      }
      i += slash ? 5 : 4;
      continue;
    }
    // Other characters advance one at a time, so repeated ones are all copied.
    const std::size_t n = std::string_view("YMDHNSZ").find(c) == std::string_view::npos ? 1 : RunLength(format, i);
    switch (c) {
      case 'Y':
        out += n >= 3 ? Padded(year, 4) : Padded(year % 100, 2);
        break;
      case 'M':
        // In "mm/dd hh:mm" the first mm is the month and the second the minutes. Three or more m's
        // name a month even after an hour.
        if (afterHour && n <= 2) {
          out += Padded(minute, n);
        } else if (n <= 2) {
          out += Padded(month, n);
        } else {
          out += n == 3 ? settings.ShortMonthNames[month - 1] : settings.LongMonthNames[month - 1];
        }
        break;
      case 'D':
        if (n <= 2) {
          out += Padded(day, n);
        } else {
          // DayOfWeek counts from 1 and the name arrays from 0, as with the months.
          const int weekDay = DayOfWeek(value) - 1;
          out += n == 3 ? settings.ShortDayNames[weekDay] : settings.LongDayNames[weekDay];
        }
        break;
      case 'H':
        out += Padded(shownHour, std::min<std::size_t>(n, 2));
        break;
      case 'N':
        out += Padded(minute, std::min<std::size_t>(n, 2));
        break;
      case 'S':
        out += Padded(second, std::min<std::size_t>(n, 2));
        break;
      case 'Z':
        // Milliseconds are a count, not a decimal fraction: 7 is "7" for z and "007" for zzz.
        out += n >= 3 ? Padded(msec, 3) : std::to_string(msec);
        break;
      default:
        out += format[i];
        break;
    }
    // These separators keep the hour in mind, so the m in "h : m" means minutes; the minutes
    // themselves end it. Quoted text and AM/PM marks skip this step and leave the flag as it was.
    if (c == 'H') {
      afterHour = true;
    } else if (c != ' ' && c != ':' && c != '.' && c != '/' && c != '-') {
      afterHour = false;
    }
    i += n;
  }
  return out;
}

}  // namespace kestrova

TDateTime FormatStrToDate(const std::string& text, const std::string& dateFormat) {
  return kestrova::FormatStrToDate(text, dateFormat, kestrova::CurrentUserFormats(), GetCurrentYear());
}

TDateTime FormatStrToTime(const std::string& text, const std::string& timeFormat) {
  // The qualifier is needed: both functions have the same parameters, so a plain call would find
  // this one and recurse without end.
  return kestrova::FormatStrToTime(text, timeFormat);
}

TDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat) {
  return kestrova::FormatStrToDateTime(text, dateFormat, timeFormat, kestrova::CurrentUserFormats(),
                                       GetCurrentYear());
}

double FormatStrToFloat(const std::string& text, char decimalChar) {
  return kestrova::FormatStrToFloat(text, decimalChar, kestrova::CurrentUserFormats());
}

Currency FormatStrToCurr(const std::string& text, char decimalChar) {
  return kestrova::FormatStrToCurr(text, decimalChar, kestrova::CurrentUserFormats());
}

std::string FloatToFormatStr(double value, char decimalChar) { return PointTextToFormat(FloatToStr(value), decimalChar); }

std::string CurrToFormatStr(Currency value, char decimalChar) { return PointTextToFormat(CurrToStr(value), decimalChar); }

int32_t GetCurrentYear() {
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  return year;
}

bool ConvertStringToDateTime(uint8_t* buffer, TDataType dataType) {
  if (!IsDateTimeType(dataType)) return true;
  const std::string text = BufferText(buffer);
  try {
    const TDateTime value = dataType == dtDate   ? StrToAnsiDate(text)
                            : dataType == dtTime ? StrToAnsiTime(text)
                                                 : StrToAnsiDateTime(text);
    StoreDateTime(buffer, dataType, value);
    return true;
  } catch (const Exception&) {
    // Date-time 0 is not simply zero bytes, since a stored date is a day number offset by
    // DateDelta; so the fallback goes through StoreDateTime too.
    StoreDateTime(buffer, dataType, 0);
    return false;
  }
}

bool ConvertFormatToDateTime(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat) {
  if (!IsDateTimeType(dataType)) return true;
  const std::string text = BufferText(buffer);
  // Leaves zeros after the stored value, where ConvertStringToDateTime leaves the remainder of the
  // old text.
  ClearBuffer(buffer);
  try {
    const TDateTime value = dataType == dtDate   ? FormatStrToDate(text, dateFormat)
                            : dataType == dtTime ? FormatStrToTime(text, timeFormat)
                                                 : FormatStrToDateTime(text, dateFormat, timeFormat);
    StoreDateTime(buffer, dataType, value);
    return true;
  } catch (const Exception&) {
    StoreDateTime(buffer, dataType, 0);
    return false;
  }
}

bool ConvertDateTimeToFormat(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat) {
  if (!IsDateTimeType(dataType)) return true;
  std::string text;
  bool converted = true;
  try {
    const TDateTime value = StoredDateTime(buffer, dataType);
    // The blank put between the two formats is the one FormatStrToDateTime splits at when the text
    // is read back.
    const std::string format = dataType == dtDate   ? dateFormat
                               : dataType == dtTime ? timeFormat
                                                    : dateFormat + " " + timeFormat;
    text = kestrova::FormatDateTimeText(format, value);
  } catch (const Exception&) {
    text.clear();
    converted = false;
  }
  // Written after a failure too, so the buffer then holds an empty text and not the old value.
  WriteText(buffer, text);
  return converted;
}

bool ConvertFormatToNumber(uint8_t* buffer, TDataType dataType, int32_t scale, char decimalChar) {
  const std::string text = BufferText(buffer);
  // Done before the type is looked at: for other types the function returns true with an emptied
  // buffer.
  ClearBuffer(buffer);
  if (dataType != dtFloat && dataType != dtBCD) return true;
  try {
    if (dataType == dtFloat) {
      WriteValue<double>(buffer, FormatStrToFloat(text, decimalChar));
    } else {
      const TBcd bcd = CurrToTBCD(FormatStrToCurr(text, decimalChar), scale);
      std::memcpy(buffer, &bcd, sizeof(bcd));
    }
    return true;
  } catch (const Exception&) {
    ClearBuffer(buffer);
    // For dtFloat the cleared bytes already are 0.0, but a BCD zero has to be built with the
    // requested scale.
    if (dataType == dtBCD) {
      try {
        const TBcd zero = CurrToTBCD(Currency(), scale);
        std::memcpy(buffer, &zero, sizeof(zero));
      } catch (const Exception&) {
        // A scale the record cannot hold leaves the cleared buffer.
      }
    }
    return false;
  }
}

bool ConvertNumberToFormat(uint8_t* buffer, TDataType dataType, char decimalChar) {
  if (dataType != dtFloat && dataType != dtBCD) return true;
  std::string text;
  bool converted = true;
  try {
    if (dataType == dtFloat) {
      double value;
      std::memcpy(&value, buffer, sizeof(value));
      text = FloatToFormatStr(value, decimalChar);
    } else {
      TBcd bcd;
      std::memcpy(&bcd, buffer, sizeof(bcd));
      text = CurrToFormatStr(TBCDToCurr(bcd), decimalChar);
    }
  } catch (const Exception&) {
    text.clear();
    converted = false;
  }
  WriteText(buffer, text);
  return converted;
}
