// Packed-decimal records written out digit by digit, for the tests of the BCD conversions and of
// what carries the record. Test code only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/bcd.h"

namespace kestrova::test_support {

// A record from its digits, most significant first: one character a nibble, "0" to "9", or "A"
// to "F" (and ":" for 10) for the nibbles that no digit has. Digits past the text are zero.
inline TBcd MakeBcd(int precision, int signAndPlaces, const std::string& digits) {
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignAndPlaces = static_cast<uint8_t>(signAndPlaces);
  for (std::size_t i = 0; i < digits.size() && i / 2 < bcd.Digits.size(); ++i) {
    const auto nibble = static_cast<uint8_t>(digits[i] >= 'A' ? digits[i] - 'A' + 10 : digits[i] - '0');
    bcd.Digits[i / 2] = static_cast<uint8_t>(bcd.Digits[i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
  }
  return bcd;
}

}  // namespace kestrova::test_support
