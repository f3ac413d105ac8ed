/*
 * Calendar arithmetic here runs on whole day numbers: a TDateTime is reduced to its day number
 * first, and weekdays, weeks and positions in the year follow from integer arithmetic. Texts take
 * one of two paths. ANSI literals are handed to the standard readers and judged by whether these
 * raise a conversion error, while texts in the user's formats are read from left to right by a
 * scanner shared by the date and time routines. The shared position lets a time follow a date in
 * one text, and a final end check refuses leftovers.
 */
#include "db/support/date_functions.h"

#include <array>

#include "db/support/language_settings.h"
#include "db/support/value_texts.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

constexpr int64_t SecondsPerDay = 86400;

int64_t DayNumberOf(TDateTime dateTime) {
  return DateTimeToTimeStamp(dateTime).Date;
}

int64_t YearOfDayNumber(int64_t dayNumber) {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  DateOfDayNumber(dayNumber, year, month, day);
  return year;
}

// The C++ remainder takes the sign of a, so a negative one is moved up into 0 to b - 1: -1 and 7
// give 6. b must be positive.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Day number 1 counts as a Monday and gives 1, and day 7 gives 7. Day 0 gives FloorMod(-1, 7) + 1
// = 7, a Sunday, so the cycle also holds below 1.
int32_t ISODayOfWeekOfDayNumber(int64_t dayNumber) {
  return static_cast<int32_t>(FloorMod(dayNumber - 1, 7) + 1);
}

int64_t ISOBeginOfYearDayNumber(int64_t year) {
  const int64_t january1 = DayNumberOfDate(year, 1, 1);
  // (8 - weekday) % 7 is the distance to the next Monday, 0 when 1 January is one itself. For a
  // Friday it is 3, so 4 January starts week 1; for a Thursday it is 4, 5 January comes too late
  // and the start moves back to 29 December.
  const int64_t firstMonday = january1 + (8 - ISODayOfWeekOfDayNumber(january1)) % 7;
  return firstMonday <= january1 + 3 ? firstMonday : firstMonday - 7;
}

// ---------------------------------------------------------------------------------------------
// ANSI literals.

// Whether the standard reader takes the text; its conversion error is the only refusal.
bool Reads(TDateTime (*reader)(const std::string&), std::string_view text) {
  try {
    reader(std::string(text));
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// User formats.

class TUserTextScanner {
 public:
  // Keeps a view of the text, which must outlive the scanner. A failed Char or Word moves past
  // blanks only, so the caller can try an alternative at the same place; a failed Number may
  // already have used digits.
  explicit TUserTextScanner(std::string_view text) : FText(text) {}

  void SkipBlanks() {
    while (FPosition < FText.size() && FText[FPosition] == ' ') ++FPosition;
  }

  bool AtEnd() {
    SkipBlanks();
    return FPosition == FText.size();
  }

  // An unsigned decimal number of at most nine digits; digits receives how many it had.
  bool Number(int32_t& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (FPosition < FText.size() && FText[FPosition] >= '0' && FText[FPosition] <= '9') {
      // Nine digits give at most 999999999, which fits int32_t. A tenth could overflow, so the
      // number is refused instead.
      if (++digits > 9) return false;
      value = value * 10 + (FText[FPosition++] - '0');
    }
    return digits > 0;
  }

  bool Char(char c) {
    SkipBlanks();
    if (FPosition >= FText.size() || FText[FPosition] != c) return false;
    ++FPosition;
    return true;
  }

  // The word in any letter case; an empty word is never there.
  bool Word(std::string_view word) {
    SkipBlanks();
    if (word.empty() || FText.size() - FPosition < word.size()) return false;
    if (!SameText(FText.substr(FPosition, word.size()), word)) return false;
    FPosition += word.size();
    return true;
  }

 private:
  std::string_view FText;
  std::size_t FPosition = 0;
};

enum class TDateOrder { MDY, DMY, YMD };

// The first Y, M or D alone decides: "dd.mm.yyyy" gives DMY. A format without these letters counts
// as MDY.
TDateOrder DateOrderOf(std::string_view format) {
  for (char c : format) {
    switch (AnsiUpperChar(c)) {
      case 'Y':
        return TDateOrder::YMD;
      case 'M':
        return TDateOrder::MDY;
      case 'D':
        return TDateOrder::DMY;
      default:
        break;
    }
  }
  return TDateOrder::MDY;
}

int32_t CurrentYear() {
  int year;
  int month;
  int day;
  DecodeDate(Date(), year, month, day);
  return year;
}

// Leaves the scanner just behind the date so that a time may follow; dayNumber is written only on
// success.
bool ScanUserDate(TUserTextScanner& scanner, const TUserDateTimeFormats& formats, int64_t& dayNumber) {
  std::array<int32_t, 3> numbers{};
  std::array<int, 3> digits{};
  if (!scanner.Number(numbers[0], digits[0]) || !scanner.Char(formats.DateSeparator) ||
      !scanner.Number(numbers[1], digits[1])) {
    return false;
  }
  int count = 2;
  // A second separator commits the text to a third number, so "1-2-" fails.
  if (scanner.Char(formats.DateSeparator)) {
    if (!scanner.Number(numbers[2], digits[2])) return false;
    count = 3;
  }
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int yearDigits = 0;
  const TDateOrder order = DateOrderOf(formats.ShortDateFormat);
  if (count == 2) {
    year = CurrentYear();
    // Marks the year as complete, which keeps the century rule below away from it.
    yearDigits = 4;
    if (order == TDateOrder::DMY) {
      day = numbers[0];
      month = numbers[1];
    } else {
      month = numbers[0];
      day = numbers[1];
    }
  } else if (order == TDateOrder::YMD) {
    year = numbers[0];
    yearDigits = digits[0];
    month = numbers[1];
    day = numbers[2];
  } else {
    (order == TDateOrder::DMY ? day : month) = numbers[0];
    (order == TDateOrder::DMY ? month : day) = numbers[1];
    year = numbers[2];
    yearDigits = digits[2];
  }
  if (yearDigits <= 2) {
    // If the current year is 2024 and the window 50, windowStart is 1974: 80 becomes 1980, while
    // 30 first becomes 1930, lies before the window and moves on to 2030. A year typed as "0030"
    // has four digits and is taken literally.
    const int32_t windowStart = CurrentYear() - formats.TwoDigitYearCenturyWindow;
    year += windowStart / 100 * 100;
    if (formats.TwoDigitYearCenturyWindow > 0 && year < windowStart) year += 100;
  }
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  dayNumber = DayNumberOfDate(year, month, day);
  return true;
}

bool ScanMarker(TUserTextScanner& scanner, const TUserDateTimeFormats& formats, bool& am, bool& pm) {
  if (scanner.Word(formats.TimeAMString) || scanner.Word("AM")) {
    am = true;
  } else if (scanner.Word(formats.TimePMString) || scanner.Word("PM")) {
    pm = true;
  }
  return am || pm;
}

bool ScanUserTime(TUserTextScanner& scanner, const TUserDateTimeFormats& formats, int32_t& msecs) {
  bool am = false;
  bool pm = false;
  const bool leadingMarker = ScanMarker(scanner, formats, am, pm);
  int32_t hour;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t msec = 0;
  int digits;
  if (!scanner.Number(hour, digits)) return false;
  const bool hasMinutes = scanner.Char(formats.TimeSeparator);
  if (hasMinutes) {
    if (!scanner.Number(minute, digits)) return false;
    if (scanner.Char(formats.TimeSeparator)) {
      if (!scanner.Number(second, digits)) return false;
      if (scanner.Char(formats.DecimalSeparator) && !scanner.Number(msec, digits)) return false;
    }
  }
  // After a leading marker no second one is looked for: in "AM 5 PM" the last word stays unread
  // and the caller's end check fails.
  if (!leadingMarker) ScanMarker(scanner, formats, am, pm);
  if (!hasMinutes && !am && !pm) return false;
  if (am || pm) {
    // With a marker the hour is on the 12-hour clock: 12 AM becomes 0, 12 PM stays 12, 1 PM
    // becomes 13, and 0 or 13 is refused.
    if (hour < 1 || hour > 12) return false;
    hour = (hour == 12 ? 0 : hour) + (pm ? 12 : 0);
  }
  TDateTime time;
  // The range check has to precede the product below, which an hour of nine digits would overflow.
  // 1:02:03.5 gives 3723005.
  if (!TryEncodeTime(hour, minute, second, msec, time)) return false;
  msecs = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

TDateTime DateTimeOf(int64_t dayNumber, int32_t msecs) {
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(dayNumber);
  stamp.Time = msecs;
  return TimeStampToDateTime(stamp);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calendar.

int32_t ISODayOfWeek(TDateTime dateTime) {
  return ISODayOfWeekOfDayNumber(DayNumberOf(dateTime));
}

int32_t ISODayOfYear(TDateTime dateTime) {
  const int64_t dayNumber = DayNumberOf(dateTime);
  return static_cast<int32_t>(dayNumber - DayNumberOfDate(YearOfDayNumber(dayNumber), 1, 1) + 1);
}

TDateTime ISOBeginOfYear(int32_t year) {
  return static_cast<TDateTime>(ISOBeginOfYearDayNumber(year) - DateDelta);
}

int32_t ISOWeekNumber(TDateTime dateTime) {
  const int64_t dayNumber = DayNumberOf(dateTime);
  const int64_t year = YearOfDayNumber(dayNumber);
  // The latest ISO year that has begun by this day wins. 31 December 2024 is past the start of ISO
  // 2025 on 30 December, so it gives (1 + 1 + 6) / 7 = 1. 1 January 2023 precedes the starts of
  // 2024 and 2023, falls back to 3 January 2022, and gives (363 + 1 + 6) / 7 = 52.
  int64_t start = ISOBeginOfYearDayNumber(year + 1);
  if (dayNumber < start) start = ISOBeginOfYearDayNumber(year);
  if (dayNumber < start) start = ISOBeginOfYearDayNumber(year - 1);
  return static_cast<int32_t>((dayNumber - start + 1 + 6) / 7);
}

int64_t GetSecondsBetween(TDateTime a, TDateTime b) {
  const TTimeStamp x = DateTimeToTimeStamp(a);
  const TTimeStamp y = DateTimeToTimeStamp(b);
  // Widened before multiplying, since 25 days of milliseconds already exceed 32 bits.
  const int64_t msecs = (static_cast<int64_t>(x.Date) - y.Date) * MSecsPerDay + (x.Time - y.Time);
  return msecs / 1000;
}

std::string TextTimeInterval(int64_t seconds) {
  struct TUnit {
    int64_t Seconds;
    const char* Name;
  };
  // Must stay in descending order and end with 1, so that each division works on what the larger
  // units left and nothing remains.
  static constexpr TUnit Units[] = {{31 * SecondsPerDay, "Month"}, {7 * SecondsPerDay, "Week"},
                                    {SecondsPerDay, "Day"},        {3600, "Hour"},
                                    {60, "Minute"},                {1, "Second"}};
  std::string text;
  int64_t rest = seconds;
  for (const TUnit& unit : Units) {
    const int64_t count = rest / unit.Seconds;
    rest -= count * unit.Seconds;
    // Only leading zero counts are dropped: 3600 gives "1 Hour, 0 Minutes, 0 Seconds".
    if (count == 0 && text.empty()) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + unit.Name + (count == 1 ? "" : "s");
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Validators.

bool IsADate(std::string_view text) {
  return Reads(StrToAnsiDate, text);
}

bool IsATime(std::string_view text) {
  return Reads(StrToAnsiTime, text);
}

bool IsADateTime(std::string_view text) {
  return Reads(StrToAnsiDateTime, text);
}

bool IsADateNonAnsi(std::string_view text) {
  TDateTime date;
  return TryUserStrToDate(text, CurrentUserFormats(), date);
}

bool IsATimeNonAnsi(std::string_view text) {
  TDateTime time;
  return TryUserStrToTime(text, CurrentUserFormats(), time);
}

bool IsADateTimeNonAnsi(std::string_view text) {
  TDateTime dateTime;
  return TryUserStrToDateTime(text, CurrentUserFormats(), dateTime);
}

namespace kestrova {

TUserDateTimeFormats CurrentUserFormats() {
  TLanguageSettings settings;
  GetLanguageSettings(settings);
  TUserDateTimeFormats formats;
  formats.ShortDateFormat = settings.ShortDateFormat;
  formats.DateSeparator = settings.DateSeparator;
  formats.TimeSeparator = settings.TimeSeparator;
  formats.TimeAMString = settings.TimeAMString;
  formats.TimePMString = settings.TimePMString;
  formats.DecimalSeparator = settings.DecimalSeparator;
  return formats;
}

bool TryUserStrToDate(std::string_view text, const TUserDateTimeFormats& formats, TDateTime& date) {
  TUserTextScanner scanner(text);
  int64_t dayNumber;
  if (!ScanUserDate(scanner, formats, dayNumber) || !scanner.AtEnd()) return false;
  date = DateTimeOf(dayNumber, 0);
  return true;
}

bool TryUserStrToTime(std::string_view text, const TUserDateTimeFormats& formats, TDateTime& time) {
  TUserTextScanner scanner(text);
  int32_t msecs;
  if (!ScanUserTime(scanner, formats, msecs) || !scanner.AtEnd()) return false;
  // Converted before dividing to keep the fraction of the day: 43200000 ms, noon, gives 0.5.
  time = static_cast<TDateTime>(msecs) / MSecsPerDay;
  return true;
}

bool TryUserStrToDateTime(std::string_view text, const TUserDateTimeFormats& formats, TDateTime& dateTime) {
  TUserTextScanner scanner(text);
  int64_t dayNumber;
  // The failed date attempt may have moved the scanner, so the time is read from the start of the
  // text with a new one.
  if (!ScanUserDate(scanner, formats, dayNumber)) return TryUserStrToTime(text, formats, dateTime);
  int32_t msecs = 0;
  if (!scanner.AtEnd() && (!ScanUserTime(scanner, formats, msecs) || !scanner.AtEnd())) return false;
  dateTime = DateTimeOf(dayNumber, msecs);
  return true;
}

}  // namespace kestrova
