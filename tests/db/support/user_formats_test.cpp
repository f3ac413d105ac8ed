/*
 * Tests the conversions between texts in a user's date, time and number formats and the binary
 * values that fields store. The parsing functions return a value or throw EConvertError with the
 * whole text in its message. The buffer converters instead work in place: they read a text or a
 * value from a buffer, write the other form over it and report success as a bool. Several tests
 * feed the same buffer back, so the output of one conversion is the input of the next.
 */
#include "db/support/user_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "db/support/numeric_functions.h"
#include "platform/base/exceptions.h"

namespace {

struct TBuffer {
  // Copies the closing zero too. The text may have at most 299 characters to fit the buffer.
  explicit TBuffer(const char* text) { std::memcpy(Bytes, text, std::strlen(text) + 1); }
  // A text literal takes the constructor above, since a non-template wins a tie. Other values,
  // such as 2.5, come here and are stored as their raw bytes.
  template <class T>
  explicit TBuffer(T value) {
    std::memcpy(Bytes, &value, sizeof(T));
  }
  template <class T>
  T As() const {
    T value;
    // Copying the bytes avoids reading them through a pointer of another type, for which the array
    // may not be aligned.
    std::memcpy(&value, Bytes, sizeof(T));
    return value;
  }
  std::string Text() const { return reinterpret_cast<const char*>(Bytes); }

  uint8_t Bytes[300] = {};
};

// An empty result means that no EConvertError was thrown. Other exceptions pass through and fail
// the test.
std::string ConvertMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return {};
}

TDateTime Time(int h, int m, int s, int ms) { return EncodeTime(h, m, s, ms); }

}  // namespace

TEST(UserFormats, DatesInTheOrderOfTheFormat) {
  EXPECT_EQ(FormatStrToDate("3/9/2008", "M/d/yyyy"), EncodeDate(2008, 3, 9));
  EXPECT_EQ(FormatStrToDate("09.03.2008", "dd.mm.yyyy"), EncodeDate(2008, 3, 9));
  EXPECT_EQ(FormatStrToDate("2008-03-09", "yyyy-mm-dd"), EncodeDate(2008, 3, 9));
  EXPECT_EQ(FormatStrToDate(" 9 / 3 / 2008", "d / m / yyyy"), EncodeDate(2008, 3, 9));
  EXPECT_EQ(ConvertMessage([] { FormatStrToDate("2/30/2008", "m/d/yyyy"); }), "'2/30/2008' is not a valid date");
  EXPECT_EQ(ConvertMessage([] { FormatStrToDate("x/9/2008", "m/d/yyyy"); }), "'x/9/2008' is not a valid date");
  // Every part that the format names must be present; a missing year is not filled in from the
  // current date.
  EXPECT_EQ(ConvertMessage([] { FormatStrToDate("3/9", "m/d/yyyy"); }), "'3/9' is not a valid date");
}

TEST(UserFormats, TwoDigitYearsFallInTheWindow) {
  kestrova::TUserDateTimeFormats formats;
  const struct {
    const char* Text;
    // The window starts at B = CurrentYear - Window. A short year is put into B's century and
    // moves up by 100 if it lies below B: year 5 with window 20 in 2030 gives B = 2010, and 2005
    // becomes 2105.
    int32_t Window, CurrentYear, Year;
  } cases[] = {
      {"3/9/08", 50, 2008, 2008},  // B is 1958: 1908 is below it, so 2008
      {"3/9/60", 50, 2008, 1960},
      {"3/9/57", 50, 2008, 2057},
      {"3/9/58", 50, 2008, 1958},
      {"3/9/99", 0, 2008, 2099},   // no window: the current century
      {"3/9/5", 20, 2030, 2105},   // the window 2010 to 2109
      {"3/9/108", 50, 2008, 108},  // three digits are a year as written
  };
  for (const auto& c : cases) {
    formats.TwoDigitYearCenturyWindow = c.Window;
    int year, month, day;
    // The current year is passed in, so the expected years do not depend on the clock.
    DecodeDate(kestrova::FormatStrToDate(c.Text, "m/d/yy", formats, c.CurrentYear), year, month, day);
    EXPECT_EQ(year, c.Year) << c.Text << " window " << c.Window;
  }
}

TEST(UserFormats, TimesWithTwelveHourMarks) {
  EXPECT_EQ(FormatStrToTime("1:05 PM", "h:mm AMPM"), Time(13, 5, 0, 0));
  // With a twelve-hour mark, 12 AM is hour 0 and 12 PM stays 12, while the other PM hours gain 12.
  EXPECT_EQ(FormatStrToTime("12:00 AM", "h:mm AMPM"), Time(0, 0, 0, 0));
  EXPECT_EQ(FormatStrToTime("12:10 pm", "h:mm am/pm"), Time(12, 10, 0, 0));
  EXPECT_EQ(FormatStrToTime("13:05:07.250", "hh:mm:ss.zzz"), Time(13, 5, 7, 250));
  EXPECT_EQ(FormatStrToTime("13:05", "hh:mm"), Time(13, 5, 0, 0));
  EXPECT_EQ(ConvertMessage([] { FormatStrToTime("25:00", "hh:mm"); }), "'25:00' is not a valid time");
  EXPECT_EQ(ConvertMessage([] { FormatStrToTime("1:x PM", "h:mm AMPM"); }), "'1:x PM' is not a valid time");
}

TEST(UserFormats, TimeStampsNeedBothParts) {
  EXPECT_EQ(FormatStrToDateTime("3/9/2008 1:05 PM", "M/d/yyyy", "h:mm AMPM"),
            EncodeDate(2008, 3, 9) + Time(13, 5, 0, 0));
  EXPECT_EQ(ConvertMessage([] { FormatStrToDateTime("3/9/2008", "M/d/yyyy", "h:mm"); }),
            "'3/9/2008' is not a valid date and time");
  // An empty time format does not make the time optional: the conversion fails although the text
  // holds one.
  EXPECT_EQ(ConvertMessage([] { FormatStrToDateTime("3/9/2008 1:05", "M/d/yyyy", ""); }),
            "'3/9/2008 1:05' is not a valid date and time");
}

TEST(UserFormats, NumbersWithTheUsersDecimalCharacter) {
  TBuffer bcd("1234,5");
  ASSERT_TRUE(ConvertFormatToNumber(bcd.Bytes, dtBCD, 2, ','));
  const TBcd stored = bcd.As<TBcd>();
  EXPECT_EQ(stored.SignAndPlaces & kestrova::BcdPlacesMask, 2);
  // A Currency counts ten-thousandths, so 1234.5 is 12345000.
  EXPECT_EQ(TBCDToCurr(stored), Currency::FromScaled(12345000));
  EXPECT_EQ(bcd.Bytes[sizeof(TBcd)], 0) << "the rest of the buffer is cleared";

  TBuffer text("abc");
  EXPECT_FALSE(ConvertFormatToNumber(text.Bytes, dtBCD, 2, ','));
  // A failed conversion overwrites the text with a zero value, so no text bytes are left to be
  // read as a number.
  EXPECT_EQ(TBCDToCurr(text.As<TBcd>()), Currency());
  TBuffer notFloat("1,2,3");
  EXPECT_FALSE(ConvertFormatToNumber(notFloat.Bytes, dtFloat, 0, ','));
  EXPECT_EQ(notFloat.As<double>(), 0.0);
  TBuffer real("-2,25");
  // The scale of 0 does not round a dtFloat value: both decimals survive.
  EXPECT_TRUE(ConvertFormatToNumber(real.Bytes, dtFloat, 0, ','));
  EXPECT_EQ(real.As<double>(), -2.25);

  TBuffer out(2.5);
  EXPECT_TRUE(ConvertNumberToFormat(out.Bytes, dtFloat, ','));
  EXPECT_EQ(out.Text(), "2,5");
  TBuffer back(CurrToTBCD(Currency::FromScaled(12345000), 2));
  EXPECT_TRUE(ConvertNumberToFormat(back.Bytes, dtBCD, ';'));
  EXPECT_EQ(back.Text(), "1234;5");

  kestrova::TUserDateTimeFormats comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(kestrova::FormatStrToFloat("1;5", ';', comma), 1.5);
  EXPECT_EQ(kestrova::FormatStrToCurr("1,5", '.', comma), Currency::FromScaled(15000))
      << "the locale's own separator still reads";
  // The point is neither the separator passed in nor the one of the locale, so it is refused.
  EXPECT_NE(ConvertMessage([&] { kestrova::FormatStrToFloat("1.5", ';', comma); }), "");
}

// An imported amount that the field's scale rounds past the largest (or below the smallest)
// DECIMAL is not converted, as a text that is no number is not: it would be stored as a value
// that no reader takes back. One at the end of the range is.
TEST(UserFormats, AnAmountRoundedPastTheLargestDecimalIsNotConverted) {
  const struct {
    const char* Text;
    int32_t Scale;
    const char* Stored;  // nullptr: not converted
  } cases[] = {
      {"922337203685477,5807", 0, nullptr},       {"-922337203685477,5808", 0, nullptr},
      {"922337203685477,5807", 3, nullptr},       {"922337203685477,4999", 0, "922337203685477"},
      {"922337203685477,5807", 2, "922337203685477.58"}, {"-922337203685477,5808", 4, "-922337203685477.5808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " to " + std::to_string(c.Scale) + " decimals");
    TBuffer buffer(c.Text);
    const bool converted = ConvertFormatToNumber(buffer.Bytes, dtBCD, c.Scale, ',');
    EXPECT_EQ(converted, c.Stored != nullptr);
    EXPECT_EQ(CurrToStr(TBCDToCurr(buffer.As<TBcd>())), c.Stored != nullptr ? c.Stored : "0");
  }
}

TEST(UserFormats, StandardTextsToStoredDateTimes) {
  TBuffer date("2008-03-09");
  EXPECT_TRUE(ConvertStringToDateTime(date.Bytes, dtDate));
  EXPECT_EQ(date.As<int32_t>(), 733110);
  TBuffer bad("2008-13-01");
  EXPECT_FALSE(ConvertStringToDateTime(bad.Bytes, dtDate));
  // 693594 is the day number of 1899-12-30, the day that date-time 0 stands for.
  EXPECT_EQ(bad.As<int32_t>(), 693594) << "a failed read stores the date-time 0";
  TBuffer time("13:05:07.250");
  EXPECT_TRUE(ConvertStringToDateTime(time.Bytes, dtTime));
  // A time is stored in milliseconds since midnight: 46800000 + 300000 + 7000 + 250.
  EXPECT_EQ(time.As<int32_t>(), 47107250);
  TBuffer stamp("0001-01-01 00:00:01");
  EXPECT_TRUE(ConvertStringToDateTime(stamp.Bytes, dtTimeStamp));
  // A timestamp is the day number times 86400000 plus the milliseconds of the day: day 1 and one
  // second.
  EXPECT_EQ(stamp.As<double>(), 86401000.0);
  TBuffer other("text");
  // Types other than date, time and timestamp count as success and leave the buffer alone.
  EXPECT_TRUE(ConvertStringToDateTime(other.Bytes, dtString));
  EXPECT_EQ(other.Text(), "text");
}

// A timestamp is its date at its time of day, before 1899-12-30 too, where the time of day lies
// below the day's own number (-1.25 is 1899-12-29 06:00); stored, it is that day's milliseconds.
TEST(UserFormats, TimeStampsAreTheirDateAtTheirTimeOfDay) {
  const struct {
    const char* Text;
    int32_t Day;  // 0001-01-01 is day 1
    int32_t Msecs;
  } cases[] = {
      {"0001-01-01 00:00:00.000", 1, 0},
      {"0001-01-01 10:00:00.000", 1, 36000000},
      {"0001-01-01 23:59:59.999", 1, 86399999},
      {"1899-12-29 06:00:00.000", 693593, 21600000},
      {"1899-12-30 18:00:00.000", 693594, 64800000},
      {"1900-01-01 10:00:00.000", 693596, 36000000},
      {"9999-12-31 00:00:00.000", 3652059, 0},
      {"9999-12-31 23:59:59.999", 3652059, 86399999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TTimeStamp stamp = DateTimeToTimeStamp(FormatStrToDateTime(c.Text, "yyyy-mm-dd", "hh:mm:ss.zzz"));
    EXPECT_EQ(stamp.Date, c.Day);
    EXPECT_EQ(stamp.Time, c.Msecs);
    TBuffer buffer(c.Text);
    ASSERT_TRUE(ConvertFormatToDateTime(buffer.Bytes, dtTimeStamp, "yyyy-mm-dd", "hh:mm:ss.zzz"));
    // Exact comparison is sound here: even the last case is about 3.2e14, and a double holds whole
    // numbers exactly up to 2^53.
    EXPECT_EQ(buffer.As<double>(), static_cast<double>(c.Day) * 86400000.0 + c.Msecs);
    // Reads the double that was just stored and writes the text over it, which closes the round
    // trip.
    ASSERT_TRUE(ConvertDateTimeToFormat(buffer.Bytes, dtTimeStamp, "yyyy-mm-dd", "hh:mm:ss.zzz"));
    EXPECT_EQ(buffer.Text(), c.Text);
  }
}

TEST(UserFormats, UserFormsToAndFromStoredDateTimes) {
  TBuffer date("3/9/2008");
  EXPECT_TRUE(ConvertFormatToDateTime(date.Bytes, dtDate, "M/d/yyyy", "h:mm"));
  EXPECT_EQ(date.As<int32_t>(), 733110);
  EXPECT_TRUE(ConvertDateTimeToFormat(date.Bytes, dtDate, "mm/dd/yyyy ddd mmm", "h:mm"));
  EXPECT_EQ(date.Text(), "03/09/2008 Sun Mar");

  TBuffer time("1:05 PM");
  EXPECT_TRUE(ConvertFormatToDateTime(time.Bytes, dtTime, "M/d/yyyy", "h:mm AMPM"));
  EXPECT_EQ(time.As<int32_t>(), 47100000);
  // The mark makes "hh" a twelve-hour field, so 13 prints as 01. The empty date format does not
  // matter for a time.
  EXPECT_TRUE(ConvertDateTimeToFormat(time.Bytes, dtTime, "", "hh:mm:ss.zzz am/pm"));
  EXPECT_EQ(time.Text(), "01:05:00.000 pm");

  TBuffer stamp("3/9/2008 13:05");
  EXPECT_TRUE(ConvertFormatToDateTime(stamp.Bytes, dtTimeStamp, "M/d/yyyy", "h:m"));
  EXPECT_TRUE(ConvertDateTimeToFormat(stamp.Bytes, dtTimeStamp, "yyyy-m-d", "h:mm"));
  // "m" beside the day prints the month without a leading zero, while "mm" after the hour prints
  // the minutes with one.
  EXPECT_EQ(stamp.Text(), "2008-3-9 13:05");

  TBuffer failed("3/9/2008");
  EXPECT_FALSE(ConvertFormatToDateTime(failed.Bytes, dtTimeStamp, "M/d/yyyy", "h:mm"));
  // The failed read stores day 693594 at midnight.
  EXPECT_EQ(failed.As<double>(), 693594.0 * 86400000.0);
  TBuffer badTime(int32_t{-5});
  EXPECT_FALSE(ConvertDateTimeToFormat(badTime.Bytes, dtTime, "", "hh:mm"));
  // A negative time is refused, and the buffer then holds an empty text rather than the old bytes.
  EXPECT_EQ(badTime.Text(), "");
  TBuffer untouched("x");
  EXPECT_TRUE(ConvertDateTimeToFormat(untouched.Bytes, dtInteger, "", ""));
  EXPECT_EQ(untouched.Text(), "x");
}

TEST(UserFormats, TheCurrentYearIsTodays) {
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  EXPECT_EQ(GetCurrentYear(), year);
}
