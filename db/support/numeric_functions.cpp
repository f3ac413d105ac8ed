#include "db/support/numeric_functions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/support/os_layer.h"
#include "platform/base/bcd.h"
#include "platform/base/exceptions.h"
#include "platform/base/list.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

namespace {

__extension__ typedef __int128 Int128;

constexpr int64_t CurrencyScale = Currency::Scale;
constexpr int CurrencyDecimals = 4;

[[noreturn]] void RaiseOverflow() {
  throw EOverflow("Floating point overflow");
}

Int128 PowerOfTen(int exponent) {
  Int128 result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

// The magnitude divided by unit, rounded half up (away from zero, the sign being apart).
Int128 DivideRounded(Int128 magnitude, Int128 unit) {
  return (magnitude + unit / 2) / unit;
}

bool FitsCurrency(Int128 scaled) {
  return scaled >= std::numeric_limits<int64_t>::min() && scaled <= std::numeric_limits<int64_t>::max();
}

Int128 Magnitude(int64_t value) {
  const Int128 wide = value;
  return wide < 0 ? -wide : wide;
}

// The currency's scaled magnitude taken to the given decimals: rounded when there are fewer than
// four, padded with zeros (as a wider integer) when there are more. Requires: 0 <= decimals <= 13.
Int128 MagnitudeWithDecimals(Currency value, int decimals) {
  const Int128 magnitude = Magnitude(value.Scaled());
  if (decimals < CurrencyDecimals) return DivideRounded(magnitude, PowerOfTen(CurrencyDecimals - decimals));
  return magnitude * PowerOfTen(decimals - CurrencyDecimals);
}

// Repeated multiplication that stops once the product's magnitude no longer changes: rounding is
// the same for both signs, so from there on only the sign can change, once per factor when the
// base is negative. This keeps a huge count from looping long without changing any result.
template <typename T, typename TAbs, typename TIsNaN>
T RepeatedProduct(T base, int64_t count, const TAbs& absolute, const TIsNaN& isNaN) {
  T result = base;
  for (int64_t done = 1; done < count; ++done) {
    const T next = result * base;
    if (isNaN(next)) return next;
    if (absolute(next) == absolute(result)) {
      const int64_t remaining = count - done - 1;
      const bool flip = base < T() && remaining % 2 != 0;
      return flip ? -next : next;
    }
    result = next;
  }
  return result;
}

bool ReadInteger(std::string_view text, int64_t low, int64_t high) {
  int64_t value;
  return TryStrToInt64(text, value) && value >= low && value <= high;
}

// Copies from the source handle's position to the destination handle's position until a read comes
// back short. False when a read or a write fails.
bool CopyChunks(int32_t source, int32_t destination) {
  constexpr int32_t ChunkSize = 65536;
  std::vector<uint8_t> buffer(ChunkSize);
  for (;;) {
    const int32_t done = OSFileRead(source, buffer.data(), ChunkSize);
    if (done < 0) return false;
    if (done > 0 && OSFileWrite(destination, buffer.data(), done) != done) return false;
    if (done < ChunkSize) return true;
  }
}

// Closes the handles; the result of a copy, with the error of a failed copy kept for
// OSLastNativeError across the closing.
int32_t FinishCopy(bool copied, int32_t first, int32_t second = OSInvalidHandle) {
  const int savedError = errno;
  bool closed = OSFileClose(first);
  if (second != OSInvalidHandle) closed = OSFileClose(second) && closed;
  if (!copied) {
    errno = savedError;
    return OSInvalidHandle;
  }
  return closed ? 0 : OSInvalidHandle;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rounding.

Extended RoundFloat(Extended value, int32_t decimals) {
  if (value == 0) return 0;
  const Extended half = value > 0 ? 0.5L : -0.5L;
  if (decimals == 0) return std::trunc(value + half);
  if (decimals > 0) {
    const Extended p = PowerFloat(decimals, 0.1L);
    const Extended quotient = value / p;
    if (p == 0 || !std::isfinite(quotient)) return value;
    return std::trunc(quotient + half) * p;
  }
  const Extended p = PowerFloat(static_cast<int32_t>(std::min<int64_t>(-static_cast<int64_t>(decimals),
                                                                       std::numeric_limits<int32_t>::max())),
                                10.0L);
  if (!std::isfinite(p)) return 0;
  return std::trunc(value / p + half) * p;
}

Extended FloorFloat(Extended value) {
  return std::trunc(value);
}

Extended PowerFloat(int32_t count, Extended base) {
  if (count == 0) return 1;
  if (base == 0 || count == 1) return base;
  const auto absolute = [](Extended x) { return std::fabs(x); };
  const auto isNaN = [](Extended x) { return std::isnan(x); };
  if (count < 0) return 1 / RepeatedProduct(base, -static_cast<int64_t>(count), absolute, isNaN);
  return RepeatedProduct(base, count, absolute, isNaN);
}

Currency RoundCurr(Currency value, int32_t decimals) {
  // Rounding the scaled integer directly gives what value / 0.1^decimals +- 0.5 gives, without
  // the quotient overflowing for large amounts.
  decimals = std::min(decimals, CurrencyDecimals);
  const Int128 scaled = value.Scaled();
  const Int128 magnitude = scaled < 0 ? -scaled : scaled;
  const int64_t shift = static_cast<int64_t>(CurrencyDecimals) - decimals;
  // No currency amount reaches half of 10^19.
  if (shift > 19) return Currency();
  const Int128 unit = PowerOfTen(static_cast<int>(shift));
  const Int128 rounded = DivideRounded(magnitude, unit) * unit;
  const Int128 result = scaled < 0 ? -rounded : rounded;
  if (!FitsCurrency(result)) RaiseOverflow();
  return Currency::FromScaled(static_cast<int64_t>(result));
}

Currency FloorCurr(Currency value) {
  return Currency::FromScaled(value.Scaled() / CurrencyScale * CurrencyScale);
}

Currency PowerCurr(int32_t count, Currency base) {
  const Currency one = Currency::FromScaled(CurrencyScale);
  if (count == 0) return one;
  if (base == Currency() || count == 1) return base;
  const auto absolute = [](Currency x) { return x < Currency() ? -x : x; };
  const auto isNaN = [](Currency) { return false; };
  if (count < 0) return one / RepeatedProduct(base, -static_cast<int64_t>(count), absolute, isNaN);
  return RepeatedProduct(base, count, absolute, isNaN);
}

// ---------------------------------------------------------------------------------------------
// Packed decimal and the scaled-integer form.

// Both conversions are the platform's; the engine adds its exceptions and its fixed precision.

TBcd CurrToTBCD(Currency value, int32_t decimals) {
  constexpr int Precision = 32;
  if (decimals < 0 || decimals > Precision) {
    throw EConvertError("Invalid number of decimals " + IntToStr(decimals) + " for a BCD value");
  }
  TBcd bcd;
  if (!CurrToBCD(value, bcd, Precision, decimals)) RaiseOverflow();
  return bcd;
}

Currency TBCDToCurr(const TBcd& bcd) {
  // The engine reads a record of no digits as 0 whatever its places byte says, where the
  // platform's conversion calls such a record malformed.
  if (bcd.Precision == 0) return Currency();
  Currency value;
  if (BCDToCurr(bcd, value)) return value;
  if (!kestrova::IsWellFormedBcd(bcd)) throw EConvertError("Invalid BCD value");
  RaiseOverflow();
}

namespace kestrova {

void FitBcdToDecimals(TBcd& bcd, int32_t decimals) {
  // Read whether it needs rounding or not: a record of no more places than the decimals can still
  // hold more digits than any DECIMAL (9007199254740992 of no places), which no reader takes back.
  const Currency value = TBCDToCurr(bcd);
  if (BcdPlaces(bcd) <= decimals) return;
  bcd = CurrToTBCD(value, decimals);
}

// 10,000 is 625 times 16, and 625 takes 10 bits: a double's 53 bits times it fit the 64 of
// extended precision, so the product and its rounding are exact. The product in double precision
// lost digits from about 2.7e11 up (300000007183.1467 became ...183.1468).
static_assert(std::numeric_limits<long double>::digits >= 64, "the money rule needs extended precision");

long double FloatMoneyAmount(double value) {
  return std::round(static_cast<long double>(value) * static_cast<long double>(CurrencyScale));
}

bool FloatToMoney(double value, Currency& money) {
  const long double amount = FloatMoneyAmount(value);
  // NaN fails both comparisons.
  if (!(amount >= -9223372036854775808.0L && amount < 9223372036854775808.0L)) return false;
  money = Currency::FromScaled(static_cast<int64_t>(amount));
  return true;
}

}  // namespace kestrova

std::string MakeBCDDisplayFormat(int32_t decimals) {
  std::string format(14, '#');
  format += '0';
  if (decimals > 0) {
    format += '.';
    format.append(static_cast<std::size_t>(std::min<int32_t>(decimals, ShortStringMax)), '0');
  }
  return ToShortString(format);
}

namespace {

constexpr int MaxCompDecimals = 9;

// The scaled integer of a magnitude with its decimals, or 0 when it does not fit.
int64_t MakeComp(bool negative, Int128 magnitude, int decimals) {
  const Int128 comp = magnitude * 10 + decimals;
  if (comp > std::numeric_limits<int64_t>::max()) return 0;
  return static_cast<int64_t>(negative && magnitude != 0 ? -comp : comp);
}

}  // namespace

int64_t CurrToComp(Currency value, int32_t decimals) {
  if (decimals < 0 || decimals > MaxCompDecimals) return 0;
  return MakeComp(value.Scaled() < 0, MagnitudeWithDecimals(value, decimals), decimals);
}

int64_t FloatToComp(Extended value, int32_t decimals) {
  if (decimals < 0 || decimals > MaxCompDecimals || !std::isfinite(value)) return 0;
  const std::string text = FormatFixed(static_cast<double>(value), decimals);
  Int128 magnitude = 0;
  for (char c : text) {
    if (c == '-' || c == '.') continue;
    // An exponent or a non-number: the value has no fixed-point text.
    if (c < '0' || c > '9') return 0;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::numeric_limits<int64_t>::max()) return 0;
  }
  return MakeComp(text.front() == '-', magnitude, decimals);
}

Currency CompToCurr(int64_t comp) {
  const Int128 whole = Magnitude(comp);
  const int decimals = static_cast<int>(whole % 10);
  const Int128 mantissa = whole / 10;
  const Int128 magnitude = decimals <= CurrencyDecimals
                               ? mantissa * PowerOfTen(CurrencyDecimals - decimals)
                               : DivideRounded(mantissa, PowerOfTen(decimals - CurrencyDecimals));
  const Int128 scaled = comp < 0 ? -magnitude : magnitude;
  if (!FitsCurrency(scaled)) return Currency();
  return Currency::FromScaled(static_cast<int64_t>(scaled));
}

Extended CompToFloat(int64_t comp) {
  const Int128 whole = Magnitude(comp);
  const int decimals = static_cast<int>(whole % 10);
  // 10^9 and every mantissa below 2^64 are exact in extended precision, so the quotient is the
  // correctly rounded value.
  const Extended value =
      static_cast<Extended>(static_cast<uint64_t>(whole / 10)) / static_cast<Extended>(PowerOfTen(decimals));
  return comp < 0 ? -value : value;
}

// ---------------------------------------------------------------------------------------------
// Validators.

bool IsAChar(std::string_view text) {
  return ReadInteger(text, -127, 127);
}

bool IsAByte(std::string_view text) {
  return ReadInteger(text, 0, 255);
}

bool IsAWord(std::string_view text) {
  return ReadInteger(text, 0, 65535);
}

bool IsASmallInt(std::string_view text) {
  return ReadInteger(text, -32768, 32767);
}

bool IsAnInteger(std::string_view text) {
  int32_t value;
  return TryStrToInt(text, value);
}

bool IsALargeInt(std::string_view text) {
  int64_t value;
  return TryStrToInt64(text, value);
}

bool IsABoolean(std::string_view text) {
  return SameText(text, "TRUE") || SameText(text, "FALSE");
}

bool IsAFloat(std::string_view text) {
  double value;
  return TryStrToFloat(text, value);
}

bool IsABCD(std::string_view text) {
  Currency value;
  return TryStrToCurr(text, value);
}

// ---------------------------------------------------------------------------------------------
// Bounds.

bool WithinBounds(int64_t value, int64_t low, int64_t high) {
  return low <= value && value <= high;
}

int32_t MaximumInteger(int32_t a, int32_t b) { return std::max(a, b); }
int32_t MinimumInteger(int32_t a, int32_t b) { return std::min(a, b); }
int64_t MaximumLargeInt(int64_t a, int64_t b) { return std::max(a, b); }
int64_t MinimumLargeInt(int64_t a, int64_t b) { return std::min(a, b); }
uint16_t MaximumWord(uint16_t a, uint16_t b) { return std::max(a, b); }
uint16_t MinimumWord(uint16_t a, uint16_t b) { return std::min(a, b); }
int16_t MaximumSmallInt(int16_t a, int16_t b) { return std::max(a, b); }
int16_t MinimumSmallInt(int16_t a, int16_t b) { return std::min(a, b); }
uint8_t MaximumByte(uint8_t a, uint8_t b) { return std::max(a, b); }
uint8_t MinimumByte(uint8_t a, uint8_t b) { return std::min(a, b); }
Currency MaximumBCD(Currency a, Currency b) { return std::max(a, b); }
Currency MinimumBCD(Currency a, Currency b) { return std::min(a, b); }
Extended MaximumFloat(Extended a, Extended b) { return a > b ? a : b; }
Extended MinimumFloat(Extended a, Extended b) { return a < b ? a : b; }
int64_t MaximumComp(int64_t a, int64_t b) { return std::max(a, b); }
int64_t MinimumComp(int64_t a, int64_t b) { return std::min(a, b); }

// ---------------------------------------------------------------------------------------------
// Comparison and key prefixes.

int32_t CompareChar(uint16_t languageId, uint16_t sortId, char a, char b) {
  return OSCompareCharNoAccent(languageId, sortId, a, b);
}

int32_t CompareLanguageChars(const void* x, const void* y) {
  const auto& first = *static_cast<const TLanguageChar*>(x);
  const auto& second = *static_cast<const TLanguageChar*>(y);
  return CompareChar(first.LanguageId, first.SortId, static_cast<char>(first.Character),
                     static_cast<char>(second.Character));
}

int32_t GetDuplicateCount(const void* a, const void* b, int32_t count) {
  if (a == nullptr || b == nullptr) return 0;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  const int32_t limit = std::min(count, kestrova::MaxKeyCompressionCount);
  int32_t equal = 0;
  while (equal < limit && x[equal] == y[equal]) ++equal;
  return equal;
}

int32_t GetTrailingCount(const void* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0) return 0;
  const auto* last = static_cast<const unsigned char*>(buffer) + count - 1;
  const int32_t limit = std::min(count, kestrova::MaxKeyCompressionCount);
  int32_t zeros = 0;
  while (zeros < limit && last[-zeros] == 0) ++zeros;
  return zeros;
}

void FillTrail(void* buffer, uint8_t count) {
  if (buffer != nullptr) std::memset(buffer, 0, count);
}

void CopyList(const TList& source, TList& destination) {
  if (&source == &destination) return;
  destination.Clear();
  destination.SetCapacity(source.Capacity());
  destination.SetCount(source.Count());
  for (int i = 0; i < source.Count(); ++i) destination.SetItems(i, source.Items(i));
}

// ---------------------------------------------------------------------------------------------
// Rights bits.

bool IsRightSet(uint8_t rights, int32_t bit) {
  return bit >= 0 && bit <= 7 && ((rights >> bit) & 1) != 0;
}

void SetRight(uint8_t& rights, int32_t bit, bool value) {
  if (bit < 0 || bit > 7) return;
  const auto mask = static_cast<uint8_t>(1u << bit);
  rights = static_cast<uint8_t>(value ? rights | mask : rights & ~mask);
}

// ---------------------------------------------------------------------------------------------
// Disk-file copies.

int32_t CopyDiskFile(int32_t handle, const std::string& destinationName) {
  const int32_t destination = OSFileCreate(destinationName, false);
  if (destination < 0) return destination;
  const bool copied = OSFileSeek(handle, 0, 0) == 0 && CopyChunks(handle, destination);
  return FinishCopy(copied, destination);
}

int32_t CopyFromDiskFile(int32_t handle, const std::string& sourceName) {
  const int32_t source = OSFileOpen(sourceName, 16, false);
  if (source < 0) return source;
  const bool copied = OSFileSeek(handle, 0, 0) == 0 && CopyChunks(source, handle);
  return FinishCopy(copied, source);
}

int32_t AppendDiskFile(const std::string& sourceName, const std::string& destinationName) {
  const int32_t source = OSFileOpen(sourceName, 32, false);
  if (source < 0) return source;
  const int32_t destination =
      OSFileExists(destinationName) ? OSFileOpen(destinationName, 18, false) : OSFileCreate(destinationName, false);
  if (destination < 0) {
    const int openError = errno;
    OSFileClose(source);
    errno = openError;
    return destination;
  }
  const bool copied = OSFileSeek(destination, 0, 2) >= 0 && CopyChunks(source, destination);
  return FinishCopy(copied, source, destination);
}
