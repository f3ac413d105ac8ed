// Texts of numbers that never depend on the process locale: '.' is always the decimal
// separator and no thousands separator is written. Integer and floating-point conversions
// both ways; failures raise EConvertError. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// General format with up to 15 significant digits and no trailing zeros: "0.1", "12",
// "0.333333333333333". Scientific form ("1.5E20", "1E-5") when the decimal exponent is
// below -4 or at least 15. Zero (either sign) is "0"; NaN and infinities are "NAN",
// "INF" and "-INF".
std::string FloatToStr(double value);

// Fixed format with exactly `decimals` digits after the point (0 to 18; outside that range
// the nearest bound), after rounding the value to 15 significant digits, halves away from
// zero: FormatFixed(2.5, 0) is "3", FormatFixed(1.005, 2) is "1.01". A value of 1E15 or
// more in size falls back to FloatToStr, as does NaN or an infinity. A result that rounds
// to zero carries no minus sign.
std::string FormatFixed(double value, int decimals);

// Text to double: optional blanks, an optional sign, digits with an optional '.' (at least
// one digit in all), an optional exponent ("E" or "e", optional sign, digits), optional
// blanks. Values too small for a double become zero; values too large are refused.
// StrToFloat raises EConvertError "'<text>' is not a valid floating point value".
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text);

// Text to integer: optional leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$" or "0x"/"0X". A hexadecimal value may use the whole unsigned
// width and is then taken as two's complement ("$FFFFFFFF" is -1 for 32 bits); a decimal
// value must lie in the type's range. StrToInt and StrToInt64 raise EConvertError
// "'<text>' is not a valid integer value".
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text);

namespace kestrova {

// General-format text of a value rounded to `precision` significant digits, as FloatToStr.
std::string FormatFloatGeneral(long double value, int precision);

// The checked form of a floating-point text, as TryStrToFloat accepts it, parsed into a
// long double.
bool ParseFloatText(std::string_view text, long double& value);

// The syntax that TryStrToFloat accepts, split into its parts: the sign, the digits of the
// mantissa without the point, and the decimal exponent that applies to them
// (value = 0.<digits> * 10^exponent once leading zeros are gone; digits may be empty for
// zero). The exponent saturates far beyond any representable value.
struct TDecimalText {
  bool Negative = false;
  std::string Digits;
  int64_t Exponent = 0;
};
bool ScanDecimalText(std::string_view text, TDecimalText& decimal);

}  // namespace kestrova
