// TBcd, the 34-byte packed decimal of records and fields, and its conversions to and from
// Currency, double and text. A plain value type; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/currency.h"

// Precision: the number of digits. SignAndPlaces: bit 7 set for a negative value, bits 0
// to 5 the number of decimal places (the last Places of the Precision digits). Digits: the
// digits from the most significant, two to a byte, high half first.
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignAndPlaces = 0;
  std::array<uint8_t, 32> Digits{};
};
static_assert(sizeof(TBcd) == 34 && alignof(TBcd) == 1, "the record layout has 34 bytes");

inline constexpr int MaxBcdPrecision = 64;  // digits that Digits holds

// The amount with `precision` digits (1 to 64) of which `decimals` (0 to 63, at most the
// precision) are decimal places; more decimals than the amount has are zeros, fewer round
// the exact amount once, halves away from zero (0.0045 to two decimals is 0.00). A value that
// rounds to zero carries no sign. False for a precision or decimals outside those ranges, when
// the integer part needs more digits than remain, and when the rounded amount lies outside
// Currency's range, where BCDToCurr could not read it back (922337203685477.5807 to no
// decimals).
bool CurrToBCD(Currency value, TBcd& bcd, int precision = 32, int decimals = 4);
// The value rounded to four decimals, halves away from zero; false when it is out of
// Currency's range or the record is malformed (a precision above 64, places above the
// precision, a nibble above 9).
bool BCDToCurr(const TBcd& bcd, Currency& value);
// The decimal text ("-12.5", "0"); raises EConvertError "Invalid BCD value" for a malformed
// record.
std::string BcdToStr(const TBcd& bcd);
// The value as a double; raises EConvertError for a malformed record.
double BcdToDouble(const TBcd& bcd);

namespace kestrova {
// Whether the record is packed decimal at all: a precision of at most 64, no more places than
// digits, and every digit nibble 0 to 9. BCDToCurr is false for such a record and for a value
// out of Currency's range; this tells the two apart.
bool IsWellFormedBcd(const TBcd& bcd);
}  // namespace kestrova
