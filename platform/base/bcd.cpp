#include "platform/base/bcd.h"

#include <cstdlib>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

namespace {

int Places(const TBcd& bcd) { return bcd.SignAndPlaces & 0x3F; }
bool Negative(const TBcd& bcd) { return (bcd.SignAndPlaces & 0x80) != 0; }

int Digit(const TBcd& bcd, int index) {
  uint8_t byte = bcd.Digits[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// The digits of a well-formed record; false for a malformed one.
bool Digits(const TBcd& bcd, std::string& digits) {
  if (bcd.Precision > MaxBcdPrecision || Places(bcd) > bcd.Precision) return false;
  digits.clear();
  for (int i = 0; i < bcd.Precision; ++i) {
    int d = Digit(bcd, i);
    if (d > 9) return false;
    digits.push_back(static_cast<char>('0' + d));
  }
  return true;
}

}  // namespace

bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals) {
  if (precision < 1 || precision > MaxBcdPrecision || decimals < 0 || decimals > precision || decimals > 63) {
    return false;
  }
  int64_t scaled = value.Scaled();
  bool negative = scaled < 0;
  // The magnitude as unsigned, so that the lowest amount has one too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  int places = 4;
  if (decimals < places) {
    // One rounding of the exact amount: rounding digit by digit would carry a 5 that a later
    // digit created (0.0045 would become 0.005 and then 0.01).
    uint64_t unit = 1;
    for (; places > decimals; --places) unit *= 10;
    const uint64_t rest = magnitude % unit;
    magnitude = magnitude / unit + (rest >= unit - rest ? 1 : 0);
    // Rounded up past Currency's range (922337203685477.5807 to no decimals), the record would
    // hold an amount that no reader takes back.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit / unit) return false;
  }
  std::string digits = std::to_string(magnitude);
  digits.append(static_cast<std::size_t>(decimals - places), '0');
  const std::size_t fraction = static_cast<std::size_t>(decimals);
  if (digits.size() < fraction) digits.insert(0, fraction - digits.size(), '0');
  // Leading zeros of the integer part do not count against the precision.
  std::size_t first = 0;
  while (first < digits.size() - fraction && digits[first] == '0') ++first;
  digits.erase(0, first);
  if (digits.size() > static_cast<std::size_t>(precision)) return false;
  digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  bcd = TBcd{};
  bcd.Precision = static_cast<uint8_t>(precision);
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  bcd.SignAndPlaces = static_cast<uint8_t>(decimals | (negative && !zero ? 0x80 : 0));
  for (int i = 0; i < precision; ++i) {
    uint8_t d = static_cast<uint8_t>(digits[static_cast<std::size_t>(i)] - '0');
    bcd.Digits[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return true;
}

bool BCDToCurr(const TBcd& bcd, Currency& value) {
  std::string digits;
  if (!Digits(bcd, digits)) return false;
  int places = Places(bcd);
  // Scale to four decimals: pad or round the extra places away.
  bool roundUp = false;
  if (places > 4) {
    roundUp = digits[digits.size() - static_cast<std::size_t>(places - 4)] >= '5';
    digits.resize(digits.size() - static_cast<std::size_t>(places - 4));
  } else {
    digits.append(static_cast<std::size_t>(4 - places), '0');
  }
  uint64_t magnitude = 0;
  // A negative amount reaches one further than a positive one.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (Negative(bcd) ? 1 : 0);
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  if (roundUp) {
    if (magnitude == limit) return false;
    ++magnitude;
  }
  value = Currency::FromScaled(Negative(bcd) ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
  return true;
}

std::string BcdToStr(const TBcd& bcd) {
  std::string digits;
  if (!Digits(bcd, digits)) throw EConvertError("Invalid BCD value");
  std::size_t places = static_cast<std::size_t>(Places(bcd));
  std::string integer = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  std::size_t first = integer.find_first_not_of('0');
  integer = first == std::string::npos ? "0" : integer.substr(first);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = fraction.empty() ? integer : integer + "." + fraction;
  if (Negative(bcd) && text != "0") text.insert(0, "-");
  return text;
}

double BcdToDouble(const TBcd& bcd) { return StrToFloat(BcdToStr(bcd)); }

namespace kestrova {

bool IsWellFormedBcd(const TBcd& bcd) {
  std::string digits;
  return Digits(bcd, digits);
}

}  // namespace kestrova
