/*
 * Converts stored values between data types, checks literal texts and rewrites them in ANSI form,
 * and fits filter constants to a column's type. ConvertExpression works in place on one fixed-size
 * buffer: it copies the bytes aside, zeroes the buffer, then hands text to ConvertText, dates and
 * times to ConvertDateTime, and numbers through ReadNumber to ConvertNumber. The writing helpers
 * count on that zeroing. ConvertConstant shares the numeric helpers but writes to a separate
 * output and also tells whether the value survived exactly. Some text conversions read the current
 * user formats, so their results depend on those settings.
 */
#include "db/support/expr/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/support/date_functions.h"
#include "db/support/expr/exp_token.h"
#include "db/support/numeric_functions.h"
#include "db/support/user_formats.h"
#include "db/support/value_texts.h"
#include "platform/base/byte_order.h"
#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

// Empty text passes for every type, and so does any text for a type without a case. The CURRENT_
// words are accepted only where they fit: a date takes CURRENT_DATE, a time CURRENT_TIME, and a
// timestamp any of the three, as well as a bare date or a bare time.
bool VerifyExpression(const std::string& text, uint16_t dataType) {
  if (text.empty()) return true;
  const bool currentDate = SameText(text, "CURRENT_DATE");
  const bool currentTime = SameText(text, "CURRENT_TIME");
  const bool currentTimeStamp = SameText(text, "CURRENT_TIMESTAMP");
  switch (dataType) {
    case dtBoolean:
      return IsABoolean(text);
    case dtSmallInt:
      return IsASmallInt(text);
    case dtInteger:
      return IsAnInteger(text);
    case dtLargeInt:
      return IsALargeInt(text);
    case dtWord:
      return IsAWord(text);
    case dtFloat:
      return IsAFloat(text);
    case dtBCD:
      return IsABCD(text);
    case dtDate:
      return currentDate || IsADate(text);
    case dtTime:
      return currentTime || IsATime(text);
    case dtTimeStamp:
      return currentTimeStamp || currentDate || currentTime || IsADate(text) || IsADateTime(text) ||
             IsATime(text);
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Conversion between data types.

namespace {

using kestrova::GetLittleEndian;
using kestrova::PutLittleEndian;

// A numeric or boolean value read from its stored form, in the domain its type computes in.
struct TNumber {
  // Kind tells which of the three values below counts; the others keep their defaults.
  enum { Integer, Real, Money } Kind = Integer;
  int64_t IntegerValue = 0;
  double RealValue = 0;
  Currency MoneyValue;
};

// Leaves dtBoolean out although ReadNumber reads it as an integer, so callers must handle booleans
// before they treat a number as a plain integer.
bool IsIntegerType(TDataType type) {
  return type == dtSmallInt || type == dtWord || type == dtInteger || type == dtLargeInt;
}

bool IsBytesType(TDataType type) { return type == dtBytes || type == dtVarBytes; }

// Needs a fresh TNumber: the integer cases rely on Kind still being Integer. Returns false, with
// the number untouched, for a type that is neither numeric nor boolean.
bool ReadNumber(TDataType type, const uint8_t* buffer, TNumber& number) {
  switch (type) {
    case dtSmallInt:
      number.IntegerValue = GetLittleEndian<int16_t>(buffer);
      return true;
    case dtWord:
    case dtBoolean:
      number.IntegerValue = GetLittleEndian<uint16_t>(buffer);
      return true;
    case dtInteger:
      number.IntegerValue = GetLittleEndian<int32_t>(buffer);
      return true;
    case dtLargeInt:
      number.IntegerValue = GetLittleEndian<int64_t>(buffer);
      return true;
    case dtFloat:
      number.Kind = TNumber::Real;
      std::memcpy(&number.RealValue, buffer, sizeof(double));
      return true;
    case dtBCD: {
      TBcd bcd;
      std::memcpy(&bcd, buffer, sizeof(bcd));
      number.Kind = TNumber::Money;
      number.MoneyValue = TBCDToCurr(bcd);  // raises for a damaged record
      return true;
    }
    default:
      return false;
  }
}

// The value truncated toward zero to a whole number; false when it has no 64-bit integer.
bool WholeValue(const TNumber& number, int64_t& value, bool& exact) {
  exact = true;
  if (number.Kind == TNumber::Integer) {
    value = number.IntegerValue;
  } else if (number.Kind == TNumber::Money) {
    // Scaled counts ten-thousandths, and integer division drops the fraction toward zero: 1.25 is
    // 12500, giving 1 with remainder 2500, so not exact; -1.25 gives -1.
    value = number.MoneyValue.Scaled() / 10000;
    exact = number.MoneyValue.Scaled() % 10000 == 0;
  } else {
    const double r = number.RealValue;
    // The upper bound is 2^63 itself, because no double holds INT64_MAX; -2^63 is a valid integer
    // and passes. Without this test the cast of a NaN, an infinity or a larger value would be
    // undefined.
    if (!std::isfinite(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0) return false;
    value = static_cast<int64_t>(r);
    exact = static_cast<double>(value) == r;
  }
  return true;
}

// Checks the range before narrowing and writes nothing when it refuses: 70000 for a dtWord returns
// false instead of wrapping to 4464.
bool WriteInteger(TDataType type, int64_t value, uint8_t* out) {
  switch (type) {
    case dtSmallInt:
      if (value < INT16_MIN || value > INT16_MAX) return false;
      PutLittleEndian(out, static_cast<int16_t>(value));
      return true;
    case dtWord:
      if (value < 0 || value > UINT16_MAX) return false;
      PutLittleEndian(out, static_cast<uint16_t>(value));
      return true;
    case dtInteger:
      if (value < INT32_MIN || value > INT32_MAX) return false;
      PutLittleEndian(out, static_cast<int32_t>(value));
      return true;
    case dtLargeInt:
      PutLittleEndian(out, value);
      return true;
    default:
      return false;
  }
}

// The number as a Currency value rounded to four decimals; false outside Currency's range.
bool MoneyOf(const TNumber& number, Currency& money) {
  if (number.Kind == TNumber::Money) {
    money = number.MoneyValue;
    return true;
  }
  if (number.Kind == TNumber::Integer) {
    // Keeps the multiplication by 10000 from overflowing: 922337203685477 is the largest whole
    // number that passes, and the next one is refused.
    if (number.IntegerValue > INT64_MAX / 10000 || number.IntegerValue < INT64_MIN / 10000) return false;
    money = Currency::FromScaled(number.IntegerValue * 10000);
    return true;
  }
  // The money rule, as comparisons with a DECIMAL value take the float.
  return kestrova::FloatToMoney(number.RealValue, money);
}

// An integer beyond 2^53 may be rounded here; ConvertConstant detects that by casting the result
// back.
double RealOf(const TNumber& number) {
  if (number.Kind == TNumber::Integer) return static_cast<double>(number.IntegerValue);
  if (number.Kind == TNumber::Money) return static_cast<double>(number.MoneyValue.Scaled()) / 10000.0;
  return number.RealValue;
}

void WriteBcd(Currency money, int32_t scale, uint8_t* out) {
  const TBcd bcd = CurrToTBCD(money, scale);
  std::memcpy(out, &bcd, sizeof(bcd));
}

// Cuts the text to leave room for a final zero but does not write one: the terminator is there
// only because ConvertExpression zeroed the buffer first.
void WriteText(const std::string& text, uint8_t* out) {
  std::memcpy(out, text.data(), std::min<std::size_t>(text.size(), ConversionBufferSize - 1));
}

char DecimalSeparator() { return kestrova::CurrentUserFormats().DecimalSeparator; }

// A number into any destination but the date-time types.
bool ConvertNumber(TDataType sourceType, const TNumber& number, TDataType destination, int32_t scale, uint8_t* out) {
  if (destination == dtString) {
    if (number.Kind == TNumber::Real) {
      WriteText(AnsiFloatToStr(number.RealValue), out);
    } else if (number.Kind == TNumber::Money) {
      WriteText(CurrToFormatStr(number.MoneyValue, DecimalSeparator()), out);
    } else {
      // A boolean arrives as an Integer number, so only sourceType separates TRUE from the text 1.
      WriteText(sourceType == dtBoolean ? (number.IntegerValue != 0 ? "TRUE" : "FALSE") : IntToStr(number.IntegerValue),
                out);
    }
    return true;
  }
  if (destination == dtBoolean) {
    // Floats do not become booleans, nor booleans floats (below). Integers and money count as true
    // when not zero.
    if (number.Kind == TNumber::Real) return false;
    const bool value = number.Kind == TNumber::Money ? number.MoneyValue.Scaled() != 0 : number.IntegerValue != 0;
    PutLittleEndian<uint16_t>(out, value ? 1 : 0);
    return true;
  }
  if (IsIntegerType(destination)) {
    // Any non-zero stored word becomes 1, so a boolean held as 65535 is not written as 65535 or
    // refused as out of range.
    if (sourceType == dtBoolean) return WriteInteger(destination, number.IntegerValue != 0 ? 1 : 0, out);
    int64_t value;
    bool exact;
    // A lost fraction is no failure here, so exact is ignored: 2.9 is stored as 2. Only a value
    // outside the destination's range fails.
    return WholeValue(number, value, exact) && WriteInteger(destination, value, out);
  }
  if (destination == dtFloat) {
    if (sourceType == dtBoolean) return false;
    const double value = RealOf(number);
    std::memcpy(out, &value, sizeof(value));
    return true;
  }
  if (destination == dtBCD) {
    Currency money;
    // 10000 ten-thousandths make 1, so TRUE becomes the decimal 1 whatever non-zero word was
    // stored.
    if (sourceType == dtBoolean) money = Currency::FromScaled(number.IntegerValue != 0 ? 10000 : 0);
    if (sourceType != dtBoolean && !MoneyOf(number, money)) return false;
    WriteBcd(money, scale, out);
    return true;
  }
  return false;
}

// The day count that a dtDate is stored as, with the day DateDelta standing for TDateTime zero.
int32_t DayOf(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

// An Exception raised by a parser is left to ConvertExpression, which turns it into false. Byte
// destinations never get here, as the caller copies them raw.
bool ConvertText(const std::string& text, TDataType destination, int32_t scale, uint8_t* out) {
  switch (destination) {
    case dtDate:
      PutLittleEndian<int32_t>(out, DayOf(StrToAnsiDate(text)));
      return true;
    case dtTime:
      PutLittleEndian<int32_t>(out, DateTimeToTimeStamp(StrToAnsiTime(text)).Time);
      return true;
    case dtTimeStamp: {
      const double msecs = TimeStampToMSecs(DateTimeToTimeStamp(StrToAnsiDateTime(text)));
      std::memcpy(out, &msecs, sizeof(msecs));
      return true;
    }
    case dtBoolean:
      PutLittleEndian<uint16_t>(out, StrToAnsiBoolean(text) ? 1 : 0);
      return true;
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
      int64_t value;
      // Text can read as a number and still fail: "70000" parses but does not fit a dtSmallInt.
      return TryStrToInt64(text, value) && WriteInteger(destination, value, out);
    }
    case dtFloat: {
      const double value = StrToAnsiFloat(text);
      std::memcpy(out, &value, sizeof(value));
      return true;
    }
    case dtBCD:
      WriteBcd(FormatStrToCurr(text, DecimalSeparator()), scale, out);
      return true;
    default:
      return false;
  }
}

// A date is stored as a 32-bit day count, a time as 32-bit milliseconds since midnight, and a
// timestamp as a double counting milliseconds from the same origin as the day count. Dates and
// times do not convert into each other.
bool ConvertDateTime(TDataType source, const uint8_t* in, TDataType destination, uint8_t* out) {
  if (source == dtDate) {
    const int32_t day = GetLittleEndian<int32_t>(in);
    if (destination == dtString) {
      // The day is widened to 64 bits first so that subtracting DateDelta cannot overflow for
      // extreme stored values.
      WriteText(AnsiDateToStr(static_cast<TDateTime>(static_cast<int64_t>(day) - DateDelta)), out);
      return true;
    }
    if (destination != dtTimeStamp) return false;
    const double msecs = static_cast<double>(day) * MSecsPerDay;
    std::memcpy(out, &msecs, sizeof(msecs));
    return true;
  }
  if (source == dtTime) {
    const int32_t msecs = GetLittleEndian<int32_t>(in);
    // A time must lie within one day; anything else is refused before any output is written.
    if (msecs < 0 || msecs >= MSecsPerDay) return false;
    if (destination == dtString) {
      WriteText(AnsiTimeToStr(static_cast<TDateTime>(msecs) / MSecsPerDay, true), out);
      return true;
    }
    if (destination != dtTimeStamp) return false;
    // A time without a date is placed on the day DateDelta, which is TDateTime's day zero.
    const double stamp = static_cast<double>(DateDelta) * MSecsPerDay + msecs;
    std::memcpy(out, &stamp, sizeof(stamp));
    return true;
  }
  double msecs;
  std::memcpy(&msecs, in, sizeof(msecs));
  // Rounding comes before the split so that the day and the time agree: 86399999.7 becomes
  // 86400000, which is midnight of the next day.
  const TTimeStamp stamp = MSecsToTimeStamp(std::round(msecs));
  switch (destination) {
    case dtString:
      WriteText(AnsiDateTimeToStr(TimeStampToDateTime(stamp), true), out);
      return true;
    case dtDate:
      PutLittleEndian<int32_t>(out, stamp.Date);
      return true;
    case dtTime:
      PutLittleEndian<int32_t>(out, stamp.Time);
      return true;
    default:
      return false;
  }
}

// A DECIMAL value in buffer rounded to the scale when it holds more decimal places than that, as
// any other value stored into a DECIMAL is; false when it lies, rounded or as it stands, past the
// largest or below the smallest DECIMAL, or the record is no packed decimal.
bool FitsScale(int32_t scale, uint8_t* buffer) {
  TBcd bcd;
  std::memcpy(&bcd, buffer, sizeof(bcd));
  try {
    kestrova::FitBcdToDecimals(bcd, scale);
  } catch (const Exception&) {
    return false;
  }
  // Written back only after the fit succeeded, so a refused value keeps its original bytes.
  std::memcpy(buffer, &bcd, sizeof(bcd));
  return true;
}

// Needs no terminator: the text ends at the first zero byte or at the size, whichever comes first,
// and a negative size gives an empty text.
std::string BufferText(const uint8_t* buffer, int32_t size) {
  const std::size_t limit = static_cast<std::size_t>(std::clamp(size, 0, ConversionBufferSize - 1));
  const auto* chars = reinterpret_cast<const char*>(buffer);
  const void* zero = std::memchr(chars, 0, limit);
  return std::string(chars, zero == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(zero) - chars));
}

}  // namespace

// The buffer must hold ConversionBufferSize bytes whatever the two sizes say, since it is copied
// and zeroed whole. A failed conversion between different types leaves it zeroed; a DECIMAL that
// does not fit its new scale is left as it was.
bool ConvertExpression(TDataType sourceType, int32_t sourceSize, int32_t sourceScale, TDataType destinationType,
                       int32_t destinationSize, int32_t destinationScale, uint8_t* buffer) {
  (void)sourceScale;
  // The bytes that survive a raw copy: a 20-byte string going to a 10-byte one keeps its first 10.
  const int32_t kept = std::clamp(std::min(sourceSize, destinationSize), 0, ConversionBufferSize);
  const bool textOrBytes = sourceType == dtString || IsBytesType(sourceType);
  if (sourceType == destinationType || (IsBytesType(sourceType) && IsBytesType(destinationType))) {
    // Clears what lies past the kept bytes, so that a shortened value leaves no old tail behind.
    if (textOrBytes) std::memset(buffer + kept, 0, static_cast<std::size_t>(ConversionBufferSize - kept));
    if (sourceType == dtBCD) return FitsScale(destinationScale, buffer);
    return true;
  }
  const bool known = textOrBytes || sourceType == dtDate || sourceType == dtTime || sourceType == dtTimeStamp ||
                     sourceType == dtBoolean || IsIntegerType(sourceType) || sourceType == dtFloat ||
                     sourceType == dtBCD;
  if (!known) return true;  // NULL constants, BLOBs and unknown codes have no conversion of their own
  // Source and destination share the buffer, so the source is copied out before the zeroing that
  // the writers rely on.
  uint8_t in[ConversionBufferSize];
  std::memcpy(in, buffer, sizeof(in));
  std::memset(buffer, 0, ConversionBufferSize);
  if (destinationType == dtBlob) return false;
  // Raw bytes pass unchanged both ways.
  if (IsBytesType(sourceType)) {
    std::memcpy(buffer, in, static_cast<std::size_t>(kept));
    return true;
  }
  // The length comes from the type's stored width, cut to the destination, not from sourceSize.
  if (IsBytesType(destinationType) && sourceType != dtString) {
    const int32_t width = std::clamp(kestrova::FieldRecordWidth(sourceType, 0), 0, destinationSize);
    std::memcpy(buffer, in, static_cast<std::size_t>(std::min(width, ConversionBufferSize)));
    return true;
  }
  try {
    if (sourceType == dtString) {
      // Copies the bytes as they are, including those after a zero byte, where the text
      // conversions below would stop.
      if (IsBytesType(destinationType)) {
        std::memcpy(buffer, in, static_cast<std::size_t>(kept));
        return true;
      }
      return ConvertText(BufferText(in, sourceSize), destinationType, destinationScale, buffer);
    }
    if (sourceType == dtDate || sourceType == dtTime || sourceType == dtTimeStamp) {
      return ConvertDateTime(sourceType, in, destinationType, buffer);
    }
    TNumber number;
    // The result needs no check: by this point only numeric and boolean types are left.
    ReadNumber(sourceType, in, number);
    return ConvertNumber(sourceType, number, destinationType, destinationScale, buffer);
  } catch (const Exception&) {
    std::memset(buffer, 0, ConversionBufferSize);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Filter constants.

bool ConvertConstant(const TExpToken& value, const uint8_t* bytes, const TExpToken& target, uint8_t* out,
                     bool& exact) {
  // With a true result, exact tells whether the value written equals the constant: 2.5 for an
  // integer column writes 2 and is not exact. It has no meaning when the result is false. Text
  // constants are refused.
  exact = false;
  const TDataType from = value.DataType;
  const TDataType to = target.DataType;
  try {
    if (to == dtDate && from == dtTimeStamp) {
      double msecs;
      std::memcpy(&msecs, bytes, sizeof(msecs));
      const TTimeStamp stamp = MSecsToTimeStamp(std::round(msecs));
      PutLittleEndian<int32_t>(out, stamp.Date);
      // Only a whole millisecond at midnight equals its date; any time of day is lost in the
      // column's type.
      exact = stamp.Time == 0 && std::round(msecs) == msecs;
      return true;
    }
    if (to == dtTimeStamp && from == dtDate) {
      const double msecs = static_cast<double>(GetLittleEndian<int32_t>(bytes)) * MSecsPerDay;
      std::memcpy(out, &msecs, sizeof(msecs));
      // The double holds the product without rounding: a day's 86400000 milliseconds are 1024
      // times 84375, so 48 significant bits are enough for any 32-bit day.
      exact = true;
      return true;
    }
    TNumber number;
    // Booleans are refused by name because ReadNumber would accept them as integers.
    if (from == dtBoolean || !ReadNumber(from, bytes, number)) return false;
    if (IsIntegerType(to)) {
      int64_t whole;
      return WholeValue(number, whole, exact) && WriteInteger(to, whole, out);
    }
    if (to == dtFloat) {
      // May round a large integer: 9007199254740993 becomes 9007199254740992, and the cast back
      // below then finds the difference.
      const double real = RealOf(number);
      std::memcpy(out, &real, sizeof(real));
      // A BCD value is compared with a float as money, at the float's ten-thousandths: as a float
      // it would be compared exactly, so it is never exact here. A whole number is exact when the
      // double holds it (2^63 and beyond have no integer to hold).
      exact = number.Kind == TNumber::Real ||
              (number.Kind == TNumber::Integer && real < 9223372036854775808.0 &&
               static_cast<int64_t>(real) == number.IntegerValue);
      return true;
    }
    if (to == dtBCD) {
      Currency money;
      if (!MoneyOf(number, money)) return false;
      // Reading the record back shows what the scale cost: 1.25 at scale 1 cannot come back as
      // 1.25, so it is not exact.
      const TBcd bcd = CurrToTBCD(money, target.Scale);
      std::memcpy(out, &bcd, sizeof(bcd));
      // A float counts as the Currency value it rounds to, as the comparison of a float with a BCD
      // value takes it; exact when the column's scale holds that value whole.
      exact = TBCDToCurr(bcd) == money;
      return true;
    }
  } catch (const Exception&) {
    exact = false;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Literal texts and booleans.

std::string ConvertExpressionToAnsi(const std::string& text, uint16_t dataType) {
  // Turns a literal written in the user's formats into the ANSI form, and the short words DATE,
  // TIME and NOW into the CURRENT_ words that VerifyExpression accepts. Text that cannot be read
  // comes back unchanged, so getting a result does not prove the literal valid.
  if (text.empty()) return text;
  const kestrova::TUserDateTimeFormats formats = kestrova::CurrentUserFormats();
  TDateTime value;
  try {
    switch (dataType) {
      case dtFloat:
        return AnsiFloatToStr(kestrova::FormatStrToFloat(text, formats.DecimalSeparator, formats));
      case dtBCD:
        return AnsiCurrToStr(kestrova::FormatStrToCurr(text, formats.DecimalSeparator, formats));
      case dtDate:
        if (SameText(text, "DATE")) return "CURRENT_DATE";
        if (kestrova::TryUserStrToDate(text, formats, value)) return AnsiDateToStr(value);
        return text;
      case dtTime:
        if (SameText(text, "TIME")) return "CURRENT_TIME";
        if (kestrova::TryUserStrToTime(text, formats, value)) return AnsiTimeToStr(value, true);
        return text;
      case dtTimeStamp:
        if (SameText(text, "NOW")) return "CURRENT_TIMESTAMP";
        if (SameText(text, "DATE")) return "CURRENT_DATE";
        if (SameText(text, "TIME")) return "CURRENT_TIME";
        // Date and time together are tried only when there is a space; otherwise, or if that
        // fails, a date and then a time alone. A bare date or time stays bare in the result, which
        // VerifyExpression accepts for a timestamp.
        if (text.find(' ') != std::string::npos && kestrova::TryUserStrToDateTime(text, formats, value)) {
          return AnsiDateTimeToStr(value, true);
        }
        if (kestrova::TryUserStrToDate(text, formats, value)) return AnsiDateToStr(value);
        if (kestrova::TryUserStrToTime(text, formats, value)) return AnsiTimeToStr(value, true);
        return text;
      default:
        return text;
    }
  } catch (const Exception&) {
    return text;  // a number the locale does not read stays as written
  }
}

// Reduces any non-zero word to 1: 65535 becomes 1, while 0 and 1 stay.
uint16_t VerifyWordBool(uint16_t value) { return value <= 1 ? value : 1; }
