// Currency: an exact money amount with four decimals, kept as a 64-bit integer scaled by
// 10,000, and its locale-free texts. A plain value type; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

class Currency {
 public:
  // The stored integer is the amount times Scale.
  static constexpr int64_t Scale = 10000;

  constexpr Currency() = default;
  // The double's shortest decimal text rounded to four decimals, halves away from zero, so
  // 0.00005 gives 0.0001 although its binary value lies a little below the half.
  // Raises EInvalidOp for NaN or an infinity and EOverflow outside the range.
  explicit Currency(double value);

  static constexpr Currency FromScaled(int64_t scaled) {
    Currency result;
    result.FValue = scaled;
    return result;
  }
  constexpr int64_t Scaled() const { return FValue; }
  double ToDouble() const;

  // Arithmetic is exact where the result has four decimals; products and quotients are
  // rounded to four decimals, halves away from zero. A result outside the range raises
  // EOverflow; a division by zero raises EZeroDivide.
  Currency operator-() const;
  Currency& operator+=(Currency other);
  Currency& operator-=(Currency other);
  Currency& operator*=(Currency other);
  Currency& operator/=(Currency other);
  friend Currency operator+(Currency a, Currency b) { return a += b; }
  friend Currency operator-(Currency a, Currency b) { return a -= b; }
  friend Currency operator*(Currency a, Currency b) { return a *= b; }
  friend Currency operator/(Currency a, Currency b) { return a /= b; }

  friend constexpr bool operator==(Currency a, Currency b) = default;
  friend constexpr std::strong_ordering operator<=>(Currency a, Currency b) = default;

 private:
  int64_t FValue = 0;
};

// Shortest text with '.' as the decimal separator and no trailing zeros: "12.5", "-0.0001", "0".
std::string CurrToStr(Currency value);

// Text to Currency with the syntax of TryStrToFloat (blanks, sign, '.', exponent), read
// exactly as decimal digits; more than four decimals round halves away from zero. A value
// outside the range is refused. StrToCurr raises EConvertError
// "'<text>' is not a valid floating point value".
bool TryStrToCurr(std::string_view text, Currency& value);
Currency StrToCurr(std::string_view text);
