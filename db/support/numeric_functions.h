// The engine's numeric helpers: rounding of floats and currency values, conversions between
// currency, the packed-decimal record and the scaled-integer form of older tables, validators of
// numeric and boolean literals, bounds, byte and character comparison, key-prefix counting, rights
// bits and disk-file copies. Pure functions apart from the copies; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "db/support/qorvexcn.h"
#include "platform/base/currency.h"
#include "platform/base/extended.h"

class TList;

// ---------------------------------------------------------------------------------------------
// Rounding. Halves go away from zero. A negative number of decimals rounds to tens, hundreds and
// so on, as SQL's ROUND does.

// The value rounded to the decimals: the integer part of value / 0.1^decimals + 0.5 (- 0.5 for a
// negative value), times 0.1^decimals, computed in extended precision. When 0.1^decimals is too
// small for the quotient to be finite, the value has no digits that far out and comes back as is.
Extended RoundFloat(Extended value, int32_t decimals);
// The integer part of the value, truncated toward zero.
Extended FloorFloat(Extended value);
// base multiplied by itself count times, each product rounded as extended: 1 for a count of 0,
// the base itself for a base of 0 or a count of 1, and 1 / base^-count for a negative count.
Extended PowerFloat(int32_t count, Extended base);

// The value rounded to the decimals (at most 4), exactly.
// Raises EOverflow when the rounded value lies outside Currency's range.
Currency RoundCurr(Currency value, int32_t decimals);
// The value truncated toward zero to a whole number.
Currency FloorCurr(Currency value);
// As PowerFloat with currency multiplication (each product rounded to four decimals). Raises
// EOverflow when a product leaves the range, EZeroDivide for a negative count whose power is 0.
Currency PowerCurr(int32_t count, Currency base);

// ---------------------------------------------------------------------------------------------
// Packed decimal and the scaled-integer ("Comp") form.

// The engine's names for the platform's CurrToBCD and BCDToCurr (platform/base/bcd.h), raising
// where those return false.
// The packed-decimal record of the value with a precision of 32 digits and the given decimals
// (0 to 32); fewer than four decimals round the value, halves away from zero. Raises
// EConvertError for decimals outside 0 to 32, and EOverflow when the digits do not fit or the
// rounded value lies outside Currency's range (the largest DECIMAL of no decimals is
// 922337203685477).
TBcd CurrToTBCD(Currency value, int32_t decimals);
// The currency value of a packed-decimal record, rounded to four decimals, halves away from zero;
// 0 for a precision of 0, whatever the places byte holds. Raises EConvertError for a record that
// is not packed decimal (precision above 64, more places than digits, a nibble above 9), before
// its size is looked at, and EOverflow for a value outside Currency's range.
Currency TBCDToCurr(const TBcd& bcd);
// Fourteen "#", one "0", then for decimals above 0 a "." and that many "0": the display format of
// BCD values.
std::string MakeBCDDisplayFormat(int32_t decimals);

namespace kestrova {
// A DECIMAL value with more decimal places than the decimals (0 to 32) rounded to them in place,
// as a Currency value is when stored into a DECIMAL (CurrToTBCD), through the four decimals of
// Currency that every DECIMAL value the engine computes keeps; one with no more places stays as
// it is, bytes and all. Raises as TBCDToCurr does for a record that is no packed decimal, and
// EOverflow when the value, rounded or as it stands, lies past the largest or below the smallest
// DECIMAL.
void FitBcdToDecimals(TBcd& bcd, int32_t decimals);

// The money rule: a FLOAT as the amount of four decimals it stands for when it is stored into a
// DECIMAL and when it is compared with one. The amount in ten-thousandths is the float's exact
// binary value times 10,000, rounded to a whole number, halves away from zero: a float holding an
// amount of four decimals gives that amount however large it is (922337203685477 gives
// 9223372036854770000), and the amount never decreases as the float grows. NaN and the infinities
// come back as they are.
long double FloatMoneyAmount(double value);
// The float as the Currency value of its amount; false for NaN, an infinity and an amount outside
// Currency's range.
bool FloatToMoney(double value, Currency& money);
}  // namespace kestrova

// The scaled-integer form: the value rounded to the decimals (0 to 9) and written without its
// decimal point, followed by one more digit giving the decimals; the sign is the value's.
// 12.50 with two decimals is 12502, -1.5 with one decimal -151, 0.05 with two 52. A value that
// this form cannot hold (decimals outside 0 to 9, too many digits, not a finite number) gives 0.
int64_t CurrToComp(Currency value, int32_t decimals);
// The float is taken as its decimal text of at most 15 significant digits with that many decimals.
int64_t FloatToComp(Extended value, int32_t decimals);
// The value of a scaled integer; more than four decimals round to four, halves away from zero. A
// value outside Currency's range gives 0, as the form's readers always had it.
Currency CompToCurr(int64_t comp);
Extended CompToFloat(int64_t comp);

// ---------------------------------------------------------------------------------------------
// Validators of literal texts; none raises. Integers are read by the platform's integer
// conversion (decimal digits with an optional sign, or "$" hexadecimal).

bool IsAChar(std::string_view text);      // -127 to 127
bool IsAByte(std::string_view text);      // 0 to 255
bool IsAWord(std::string_view text);      // 0 to 65,535
bool IsASmallInt(std::string_view text);  // -32,768 to 32,767
bool IsAnInteger(std::string_view text);  // 32-bit
bool IsALargeInt(std::string_view text);  // 64-bit
// "TRUE" or "FALSE" in any letter case.
bool IsABoolean(std::string_view text);
// A number with "." as decimal point: a double, or a currency value.
bool IsAFloat(std::string_view text);
bool IsABCD(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Bounds.

// low <= value <= high.
bool WithinBounds(int64_t value, int64_t low, int64_t high);

// The larger or the smaller of two values of each type.
int32_t MaximumInteger(int32_t a, int32_t b);
int32_t MinimumInteger(int32_t a, int32_t b);
int64_t MaximumLargeInt(int64_t a, int64_t b);
int64_t MinimumLargeInt(int64_t a, int64_t b);
uint16_t MaximumWord(uint16_t a, uint16_t b);
uint16_t MinimumWord(uint16_t a, uint16_t b);
int16_t MaximumSmallInt(int16_t a, int16_t b);
int16_t MinimumSmallInt(int16_t a, int16_t b);
uint8_t MaximumByte(uint8_t a, uint8_t b);
uint8_t MinimumByte(uint8_t a, uint8_t b);
Currency MaximumBCD(Currency a, Currency b);
Currency MinimumBCD(Currency a, Currency b);
Extended MaximumFloat(Extended a, Extended b);
Extended MinimumFloat(Extended a, Extended b);
// The scaled integers compared as integers.
int64_t MaximumComp(int64_t a, int64_t b);
int64_t MinimumComp(int64_t a, int64_t b);

// ---------------------------------------------------------------------------------------------
// Comparison and key prefixes.

// Compares count bytes as unsigned values: 0 when all are equal, else 1 when a's first differing
// byte is the larger and -1 when it is the smaller, both signs reversed when descending. A missing
// a gives 1 and a missing b (with a present) -1, whatever the order; a count below 1 gives 0.
// Inline: every search of an index page compares through here, an entry at a time.
inline int32_t CompareBytes(const void* a, const void* b, int32_t count, bool descending = false) {
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  if (count <= 0) return 0;
  // memcmp orders by the first unequal byte taken as unsigned, the order of the keys.
  const int order = std::memcmp(a, b, static_cast<std::size_t>(count));
  if (order == 0) return 0;
  const int32_t result = order > 0 ? 1 : -1;
  return descending ? -result : result;
}
// Two characters under a language and sort id, accents ignored: -1, 0 or 1 (OSCompareCharNoAccent).
int32_t CompareChar(uint16_t languageId, uint16_t sortId, char a, char b);
// Two TLanguageChar records compared by CompareChar under x's language and sort id: the sort
// callback of the collation maps.
int32_t CompareLanguageChars(const void* x, const void* y);
// How many leading bytes of a and b are equal, counting at most count and at most 254.
int32_t GetDuplicateCount(const void* a, const void* b, int32_t count);
// How many zero bytes end the count bytes at buffer, counting at most 254.
int32_t GetTrailingCount(const void* buffer, int32_t count);
// Sets count bytes to zero.
void FillTrail(void* buffer, uint8_t count);
// Makes destination an exact copy of source: the same capacity, count and items.
void CopyList(const TList& source, TList& destination);

// ---------------------------------------------------------------------------------------------
// Rights bits: bit n of a rights byte is right n; a bit number outside 0 to 7 names no right.

bool IsRightSet(uint8_t rights, int32_t bit);
void SetRight(uint8_t& rights, int32_t bit, bool value);

// ---------------------------------------------------------------------------------------------
// Disk-file copies, in 65,536-byte chunks until a read comes back short. Each returns 0 on
// success; the failing handle value (negative) when a file cannot be opened or created; and
// OSInvalidHandle when a read, a write or the closing fails, with the system's error left for
// OSLastNativeError.

// Creates the destination (replacing an existing file) and copies the open file into it from the
// file's start.
int32_t CopyDiskFile(int32_t handle, const std::string& destinationName);
// Copies the source (opened read-only, unshared) over the start of the open file; bytes of the
// open file beyond the source's length stay.
int32_t CopyFromDiskFile(int32_t handle, const std::string& sourceName);
// Appends the source (opened read-only, others may read) to the end of the destination (opened
// read-write and unshared, or created when it does not exist).
int32_t AppendDiskFile(const std::string& sourceName, const std::string& destinationName);
