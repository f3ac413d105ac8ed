#include "platform/base/number_format.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base/exceptions.h"

namespace {

// Precision of the general and fixed formats.
constexpr int FloatPrecision = 15;

// Beyond this size the decimal exponent of a text cannot name a finite non-zero long double,
// so scanning stops growing it (and cannot overflow).
constexpr int64_t ExponentLimit = 1'000'000'000;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A finite non-zero value as its significant digits (trailing zeros removed) and the
// exponent of the first digit (value = d.ddd * 10^exponent), rounded to `precision` digits.
struct TDigits {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};

TDigits SplitDigits(long double value, int precision) {
  // Room for a sign, 15 digits, the point and an exponent of up to five digits.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision - 1);
  (void)ec;
  TDigits result;
  const char* p = buffer;
  if (*p == '-') {
    result.Negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (IsDigit(*p)) result.Digits += *p;
  }
  // to_chars always writes the exponent with its sign.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, result.Exponent);
  while (result.Digits.size() > 1 && result.Digits.back() == '0') result.Digits.pop_back();
  return result;
}

std::string SpecialValueText(long double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string InvalidFloatMessage(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid floating point value";
}

std::string InvalidIntegerMessage(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid integer value";
}

template <typename Float>
bool ParseFloat(std::string_view text, Float& value) {
  kestrova::TDecimalText decimal;
  if (!kestrova::ScanDecimalText(text, decimal)) return false;
  const Float sign = decimal.Negative ? Float(-1) : Float(1);
  // Exponents this far out are underflow or overflow for every floating type we parse.
  constexpr int64_t Far = 100'000;
  if (decimal.Digits.empty() || decimal.Exponent < -Far) {
    value = sign * Float(0);
    return true;
  }
  if (decimal.Exponent > Far) return false;
  const std::string canonical = "0." + decimal.Digits + "e" + std::to_string(decimal.Exponent);
  Float parsed{};
  const auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), parsed);
  if (ec == std::errc::result_out_of_range) {
    // The value 0.ddd * 10^e is at least 1 for a positive e: then the range was exceeded
    // upwards. Otherwise the value is too small and becomes zero.
    if (decimal.Exponent > 0) return false;
    parsed = Float(0);
  } else if (ec != std::errc() || end != canonical.data() + canonical.size()) {
    return false;
  }
  value = sign * parsed;
  return true;
}

// Integer text for a type of `bits` bits (32 or 64); the result is the value's two's
// complement in 64 bits.
bool ParseInteger(std::string_view text, int bits, int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  const uint64_t widthMask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t signBit = uint64_t{1} << (bits - 1);
  // Hexadecimal texts may use the whole unsigned width; decimal ones only the signed range.
  const uint64_t limit = hex ? widthMask : (negative ? signBit : signBit - 1);
  const uint64_t base = hex ? 16 : 10;
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint64_t digit;
    if (IsDigit(c)) {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return false;
    }
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  uint64_t bitsValue = negative ? (0 - magnitude) & widthMask : magnitude;
  // Sign-extend the type's bits to 64.
  if (bits < 64 && (bitsValue & signBit) != 0) bitsValue |= ~widthMask;
  value = static_cast<int64_t>(bitsValue);
  return true;
}

}  // namespace

namespace kestrova {

bool ScanDecimalText(std::string_view text, TDecimalText& decimal) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  TDecimalText result;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    result.Negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  int64_t integerDigits = 0;
  bool seenPoint = false;
  for (; i < n; ++i) {
    if (IsDigit(text[i])) {
      digits += text[i];
      if (!seenPoint) ++integerDigits;
    } else if (text[i] == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    if (i >= n || !IsDigit(text[i])) return false;
    for (; i < n && IsDigit(text[i]); ++i) {
      if (exponent < ExponentLimit) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;

  std::size_t leadingZeros = 0;
  while (leadingZeros < digits.size() && digits[leadingZeros] == '0') ++leadingZeros;
  std::size_t end = digits.size();
  while (end > leadingZeros && digits[end - 1] == '0') --end;
  if (leadingZeros == end) {
    result.Digits.clear();
    result.Exponent = 0;
  } else {
    result.Digits = digits.substr(leadingZeros, end - leadingZeros);
    result.Exponent = integerDigits - static_cast<int64_t>(leadingZeros) + exponent;
  }
  decimal = std::move(result);
  return true;
}

std::string FormatFloatGeneral(long double value, int precision) {
  if (!std::isfinite(value)) return SpecialValueText(value);
  if (value == 0) return "0";
  const TDigits split = SplitDigits(value, precision);
  const std::string& digits = split.Digits;
  const int e = split.Exponent;
  std::string result = split.Negative ? "-" : "";
  if (e < -4 || e >= precision) {
    result += digits[0];
    if (digits.size() > 1) {
      result += '.';
      result.append(digits, 1);
    }
    result += 'E';
    result += std::to_string(e);
  } else if (e < 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-e - 1), '0');
    result += digits;
  } else {
    const std::size_t integerDigits = static_cast<std::size_t>(e) + 1;
    if (digits.size() <= integerDigits) {
      result += digits;
      result.append(integerDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, integerDigits);
      result += '.';
      result.append(digits, integerDigits);
    }
  }
  return result;
}

bool ParseFloatText(std::string_view text, long double& value) {
  return ParseFloat(text, value);
}

}  // namespace kestrova

std::string FloatToStr(double value) {
  return kestrova::FormatFloatGeneral(value, FloatPrecision);
}

std::string FormatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  if (!std::isfinite(value)) return FloatToStr(value);
  std::string kept;  // the digits of round(value * 10^decimals), most significant first
  bool negative = false;
  if (value != 0) {
    const TDigits split = SplitDigits(value, FloatPrecision);
    if (split.Exponent >= FloatPrecision) return FloatToStr(value);
    negative = split.Negative;
    // Digits down to the place 10^-decimals; the next one decides the rounding.
    const int keep = split.Exponent + 1 + decimals;
    if (keep >= 0) {
      const std::size_t k = static_cast<std::size_t>(keep);
      kept = split.Digits.substr(0, k);
      if (kept.size() < k) kept.append(k - kept.size(), '0');
      if (k < split.Digits.size() && split.Digits[k] >= '5') {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
          kept.insert(kept.begin(), '1');
        } else {
          ++kept[i - 1];
        }
      }
    }
  }
  const std::size_t fraction = static_cast<std::size_t>(decimals);
  if (kept.size() < fraction + 1) kept.insert(0, fraction + 1 - kept.size(), '0');
  if (kept.find_first_not_of('0') == std::string::npos) negative = false;
  std::string result = negative ? "-" : "";
  result.append(kept, 0, kept.size() - fraction);
  if (fraction > 0) {
    result += '.';
    result.append(kept, kept.size() - fraction);
  }
  return result;
}

bool TryStrToFloat(std::string_view text, double& value) {
  return ParseFloat(text, value);
}

double StrToFloat(std::string_view text) {
  double value;
  if (!TryStrToFloat(text, value)) throw EConvertError(InvalidFloatMessage(text));
  return value;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t wide;
  if (!ParseInteger(text, 32, wide)) return false;
  value = static_cast<int32_t>(wide);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value;
  if (!TryStrToInt(text, value)) throw EConvertError(InvalidIntegerMessage(text));
  return value;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, 64, value);
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, value)) throw EConvertError(InvalidIntegerMessage(text));
  return value;
}
