#include "platform/base/currency.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

namespace {

__extension__ typedef __int128 Int128;

constexpr Int128 MinScaled = std::numeric_limits<int64_t>::min();
constexpr Int128 MaxScaled = std::numeric_limits<int64_t>::max();
// Digits of the largest scaled value (9,223,372,036,854,775,807).
constexpr int64_t MaxScaledDigits = 19;

[[noreturn]] void RaiseOverflow() {
  throw EOverflow("Floating point overflow");
}

int64_t CheckedScaled(Int128 value) {
  if (value < MinScaled || value > MaxScaled) RaiseOverflow();
  return static_cast<int64_t>(value);
}

// n / d rounded to the nearest integer, halves away from zero. Requires: d != 0.
Int128 DivideRounded(Int128 n, Int128 d) {
  Int128 q = n / d;
  const Int128 r = n % d;
  const Int128 absR = r < 0 ? -r : r;
  const Int128 absD = d < 0 ? -d : d;
  if (2 * absR >= absD) q += ((n < 0) != (d < 0)) ? -1 : 1;
  return q;
}

// The scaled integer of a decimal (0.<digits> * 10^exponent), rounded at the fourth decimal,
// halves away from zero; false when it falls outside int64.
bool DecimalToScaled(const kestrova::TDecimalText& decimal, int64_t& scaled) {
  const std::string& digits = decimal.Digits;
  // The scaled value has `places` integer digits, taken from the front of `digits`.
  const int64_t places = digits.empty() ? 0 : decimal.Exponent + 4;
  if (places > MaxScaledDigits) return false;
  Int128 magnitude = 0;
  for (int64_t i = 0; i < places; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    magnitude = magnitude * 10 + (at < digits.size() ? digits[at] - '0' : 0);
  }
  if (places >= 0 && static_cast<std::size_t>(places) < digits.size() &&
      digits[static_cast<std::size_t>(places)] >= '5') {
    ++magnitude;
  }
  const Int128 value = decimal.Negative ? -magnitude : magnitude;
  if (value < MinScaled || value > MaxScaled) return false;
  scaled = static_cast<int64_t>(value);
  return true;
}

}  // namespace

Currency::Currency(double value) {
  if (!std::isfinite(value)) throw EInvalidOp("Invalid floating point operation");
  // The shortest text that reads back as the same double is the decimal the caller meant;
  // rounding the binary value instead would send 1.00005 down to 1.0000.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 32 bytes hold the shortest text of every double.
  kestrova::TDecimalText decimal;
  if (!kestrova::ScanDecimalText(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), decimal) ||
      !DecimalToScaled(decimal, FValue)) {
    RaiseOverflow();
  }
}

double Currency::ToDouble() const {
  return static_cast<double>(FValue) / static_cast<double>(Scale);
}

Currency Currency::operator-() const {
  return FromScaled(CheckedScaled(-static_cast<Int128>(FValue)));
}

Currency& Currency::operator+=(Currency other) {
  FValue = CheckedScaled(static_cast<Int128>(FValue) + other.FValue);
  return *this;
}

Currency& Currency::operator-=(Currency other) {
  FValue = CheckedScaled(static_cast<Int128>(FValue) - other.FValue);
  return *this;
}

Currency& Currency::operator*=(Currency other) {
  FValue = CheckedScaled(DivideRounded(static_cast<Int128>(FValue) * other.FValue, Scale));
  return *this;
}

Currency& Currency::operator/=(Currency other) {
  if (other.FValue == 0) throw EZeroDivide("Floating point division by zero");
  FValue = CheckedScaled(DivideRounded(static_cast<Int128>(FValue) * Scale, other.FValue));
  return *this;
}

std::string CurrToStr(Currency value) {
  const int64_t scaled = value.Scaled();
  // Unsigned, so that the most negative value has a magnitude too.
  const uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string result = scaled < 0 ? "-" : "";
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude / Currency::Scale);
  result.append(buffer, end);
  uint64_t fraction = magnitude % Currency::Scale;
  if (fraction != 0) {
    std::string digits(4, '0');
    for (int i = 3; i >= 0; --i, fraction /= 10)
      digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
    while (digits.back() == '0') digits.pop_back();
    result += '.';
    result += digits;
  }
  (void)ec;
  return result;
}

bool TryStrToCurr(std::string_view text, Currency& value) {
  kestrova::TDecimalText decimal;
  int64_t scaled;
  if (!kestrova::ScanDecimalText(text, decimal) || !DecimalToScaled(decimal, scaled)) return false;
  value = Currency::FromScaled(scaled);
  return true;
}

Currency StrToCurr(std::string_view text) {
  Currency value;
  if (!TryStrToCurr(text, value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}
