/*
 * Holds one value whose type is known only at run time, and converts, compares and computes with
 * it, raising an exception where there is no answer. FType names the type and FValue holds the
 * alternative that goes with it: int64_t for Booleans and integers, double for Double and Date,
 * else a Currency, a string or an owned array. The two must change together, because the
 * conversions pick their std::get by the tag. Comparisons go through VarCompareValue and the
 * binary arithmetic operators through Arithmetic, which bring both operands to a common type
 * first. Arrays are copied whole, and the operators refuse them.
 */
#include "platform/data/variant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

// The storage behind an array Variant. Only the vector that ElementType selects is filled, and its
// size is the product of the Count values in Bounds, so whoever changes one must change the other.
struct Variant::TArray {
  struct TBound {
    int32_t Low = 0;
    int32_t Count = 0;
  };

  TVarType ElementType = varVariant;  // varVariant or varByte
  std::vector<TBound> Bounds;         // one per dimension
  std::vector<Variant> Items;         // elements of a varVariant array, the last dimension fastest
  std::vector<uint8_t> Bytes;         // elements of a varByte array, likewise

  // Turns one index per dimension into a position in Items or Bytes. With bounds 0..1 and 1..3,
  // the indices (1, 2) give 0 * 2 + 1 = 1, then 1 * 3 + 1 = 4. A wrong number of indices and an
  // index out of bounds raise different exceptions.
  size_t Offset(std::initializer_list<int32_t> indices) const {
    if (indices.size() != Bounds.size()) {
      throw EVariantInvalidArgError("Variant array has " + IntToStr(static_cast<int64_t>(Bounds.size())) +
                                    " dimensions, not " + IntToStr(static_cast<int64_t>(indices.size())));
    }
    size_t offset = 0;
    auto bound = Bounds.begin();
    for (const int32_t index : indices) {
      // Subtracted in 64 bits, since an index and a low bound at opposite ends of int32_t would
      // overflow 32.
      const int64_t position = static_cast<int64_t>(index) - bound->Low;
      if (position < 0 || position >= bound->Count) throw EVariantBadIndexError();
      offset = offset * static_cast<size_t>(bound->Count) + static_cast<size_t>(position);
      ++bound;
    }
    return offset;
  }

  // Sets the total number of elements and leaves Bounds to the caller. Added elements are Empty
  // Variants or zero bytes.
  void Resize(size_t count) {
    if (ElementType == varByte) {
      Bytes.resize(count);
    } else {
      Items.resize(count);
    }
  }
};

namespace {

// Elements an array may hold in all, so that every offset fits an int32 index product.
constexpr int64_t MaxArrayElements = std::numeric_limits<int32_t>::max();

using kestrova::IsIntegerVarType;

// Expects a type without the array flag, which VarTypeAsText masks off before it calls.
const char* ScalarTypeName(TVarType type) {
  switch (type) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varSmallint:
      return "Smallint";
    case varInteger:
      return "Integer";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varBoolean:
      return "Boolean";
    case varVariant:
      return "Variant";
    case varShortInt:
      return "ShortInt";
    case varByte:
      return "Byte";
    case varWord:
      return "Word";
    case varLongWord:
      return "LongWord";
    case varInt64:
      return "Int64";
    case varString:
      return "String";
    default:
      return "Unknown";
  }
}

// Nearest integer, halves to the even neighbour.
double RoundHalfEven(double value) {
  // Working from the floor makes negatives come out right too: -2.5 has floor -3 and fraction 0.5,
  // and as -3 is odd the result is -2. In the same way 2.5 gives 2 and 3.5 gives 4.
  const double floor = std::floor(value);
  const double fraction = value - floor;
  if (fraction > 0.5) return floor + 1;
  if (fraction < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

bool TryDoubleToInt64(double value, int64_t& result) {
  // NaN and the infinities are turned away first, as casting them to an integer is undefined.
  if (!std::isfinite(value)) return false;
  const double rounded = RoundHalfEven(value);
  // 2^63 is exact as a double; every double below it converts.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return false;
  result = static_cast<int64_t>(rounded);
  return true;
}

// Rounds halves to even like RoundHalfEven, but in integers, so that a large amount loses no
// digits on the way through a double.
int64_t CurrencyToInt64(Currency value) {
  const int64_t scaled = value.Scaled();
  int64_t quotient = scaled / Currency::Scale;
  const int64_t remainder = scaled % Currency::Scale;
  const int64_t half = Currency::Scale / 2;
  const int64_t step = scaled < 0 ? -1 : 1;
  const int64_t size = remainder < 0 ? -remainder : remainder;
  // The division truncated toward zero, so the correction moves away from zero in the direction of
  // the sign: -2.5 stays at the even -2, while -3.5 goes from -3 to -4.
  if (size > half || (size == half && quotient % 2 != 0)) quotient += step;
  return quotient;
}

// Day number (as in TTimeStamp) of 9999-12-31, the last day that has a text.
int32_t LastDayNumber() {
  static const int32_t last = DateTimeToTimeStamp(EncodeDate(9999, 12, 31)).Date;
  return last;
}

// Writes the date, then the time unless it is midnight, then the milliseconds unless they are 0.
// Returns false, with text unchanged, for a moment that cannot be converted or that lies outside
// the years 1 to 9999.
bool TryDateTimeToText(TDateTime value, std::string& text) {
  TTimeStamp stamp;
  try {
    stamp = DateTimeToTimeStamp(value);
  } catch (const EConvertError&) {
    return false;
  }
  if (stamp.Date < 1 || stamp.Date > LastDayNumber()) return false;
  int year = 0;
  int month = 0;
  int day = 0;
  // Decodes the whole day number of the stamp and not the value itself, so that a time rounded up
  // to midnight shows the next day.
  DecodeDate(static_cast<double>(stamp.Date - DateDelta), year, month, day);
  char buffer[40];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  if (stamp.Time != 0) {
    // The time is in milliseconds since midnight: 50829250 splits into 250 ms and 50829 s, which
    // prints as 14:07:09.250.
    const int msec = stamp.Time % 1000;
    const int seconds = stamp.Time / 1000;
    length += std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length), " %02d:%02d:%02d",
                            seconds / 3600, seconds / 60 % 60, seconds % 60);
    if (msec != 0) {
      std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length), ".%03d", msec);
    }
  }
  text = buffer;
  return true;
}

// Reads the texts that TryDateTimeToText writes, and a time alone.
class TDateTimeScanner {
 public:
  // Keeps a view and no copy, so the text must outlive the scanner; TryTextToDateTime holds the
  // trimmed string in a local for that reason.
  explicit TDateTimeScanner(std::string_view text) : FText(text) {}

  bool Scan(TDateTime& value) {
    // DateDelta is the day number of TDateTime zero, so a time without a date comes out as a plain
    // fraction of a day.
    int32_t dayNumber = DateDelta;
    int32_t msecs = 0;
    if (LooksLikeDate()) {
      int year = 0;
      int month = 0;
      int day = 0;
      TDateTime date = 0;
      if (!Digits(4, 4, year) || !Take('-') || !Digits(1, 2, month) || !Take('-') || !Digits(1, 2, day))
        return false;
      if (!TryEncodeDate(year, month, day, date)) return false;
      dayNumber = static_cast<int32_t>(date) + DateDelta;
      // A date alone means midnight. Anything after it must be a blank or T and then a complete
      // time.
      if (AtEnd()) return Finish(dayNumber, msecs, value);
      if (!Take(' ') && !Take('T')) return false;
    }
    if (!ScanTime(msecs) || !AtEnd()) return false;
    return Finish(dayNumber, msecs, value);
  }

 private:
  // The fifth character decides: a four-digit year is followed by '-', while a time such as 12:30
  // has a digit there.
  bool LooksLikeDate() const { return FText.size() > 4 && FText[4] == '-'; }
  bool AtEnd() const { return FPos == FText.size(); }

  bool Take(char c) {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }

  // Reads up to `most` digits and succeeds if it got `least`. Surplus digits stay unread and make
  // the next Take or the AtEnd check fail, so seconds written as 123 are refused. The cap also
  // keeps value far from overflow.
  bool Digits(size_t least, size_t most, int& value) {
    size_t count = 0;
    value = 0;
    while (FPos < FText.size() && count < most && FText[FPos] >= '0' && FText[FPos] <= '9') {
      value = value * 10 + (FText[FPos] - '0');
      ++FPos;
      ++count;
    }
    return count >= least;
  }

  bool ScanTime(int32_t& msecs) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    // The hour may have one digit but the minutes need two; seconds and their fraction are
    // optional.
    if (!Digits(1, 2, hour) || !Take(':') || !Digits(2, 2, minute)) return false;
    if (Take(':')) {
      if (!Digits(2, 2, second)) return false;
      if (Take('.')) {
        const size_t start = FPos;
        if (!Digits(1, 3, msec)) return false;
        // A fraction of a second: ".5" is 500 milliseconds.
        for (size_t digits = FPos - start; digits < 3; ++digits) msec *= 10;
      }
    }
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, msec, time)) return false;
    // TryEncodeTime above only checks the ranges; its result is dropped and the milliseconds are
    // computed exactly from the parts. 1:02:03.5 gives 3723 * 1000 + 500 = 3723500.
    msecs = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
    return true;
  }

  static bool Finish(int32_t dayNumber, int32_t msecs, TDateTime& value) {
    TTimeStamp stamp;
    stamp.Date = dayNumber;
    stamp.Time = msecs;
    value = TimeStampToDateTime(stamp);
    return true;
  }

  std::string_view FText;
  size_t FPos = 0;
};

bool TryTextToDateTime(std::string_view text, TDateTime& value) {
  const std::string trimmed = Trim(text);
  return TDateTimeScanner(trimmed).Scan(value);
}

// Takes the sign of a three-way comparison such as CompareStr returns.
TVariantRelationship Relation(int sign) {
  return sign < 0 ? vrLessThan : sign > 0 ? vrGreaterThan : vrEqual;
}

template <class T>
TVariantRelationship Relation(const T& a, const T& b) {
  // Both orders and equality are tested because a NaN fails all three, which leaves vrNotEqual as
  // a fourth answer.
  if (a < b) return vrLessThan;
  if (b < a) return vrGreaterThan;
  if (a == b) return vrEqual;
  return vrNotEqual;  // NaN
}

// A number taken from a Variant for comparison: exact integers and currency amounts, or a
// double (Double and date-time).
struct TNumber {
  enum TKind { nkInteger, nkCurrency, nkDouble } Kind = nkInteger;
  int64_t Integer = 0;
  Currency Money;
  double Real = 0;
};

// Compares without multiplying a by the scale, which could overflow.
TVariantRelationship CompareIntegerToCurrency(int64_t a, Currency b) {
  const int64_t quotient = b.Scaled() / Currency::Scale;
  const int64_t remainder = b.Scaled() % Currency::Scale;
  if (a != quotient) return Relation(a, quotient);
  // With equal whole parts the remainder decides, and it carries the sign of the amount: 2 is less
  // than 2.5, and -2 is greater than -2.5.
  return remainder > 0 ? vrLessThan : remainder < 0 ? vrGreaterThan : vrEqual;
}

// Gives the relation as seen with the operands swapped; equal and not equal read the same both
// ways.
TVariantRelationship Reverse(TVariantRelationship relation) {
  switch (relation) {
    case vrLessThan:
      return vrGreaterThan;
    case vrGreaterThan:
      return vrLessThan;
    default:
      return relation;
  }
}

TVariantRelationship CompareNumbers(const TNumber& a, const TNumber& b) {
  using enum TNumber::TKind;
  if (a.Kind == nkInteger && b.Kind == nkInteger) return Relation(a.Integer, b.Integer);
  if (a.Kind == nkCurrency && b.Kind == nkCurrency) return Relation(a.Money.Scaled(), b.Money.Scaled());
  if (a.Kind == nkInteger && b.Kind == nkCurrency) return CompareIntegerToCurrency(a.Integer, b.Money);
  if (a.Kind == nkCurrency && b.Kind == nkInteger)
    return Reverse(CompareIntegerToCurrency(b.Integer, a.Money));
  // One side is a double. Integers compare exactly through long double; currency amounts as
  // doubles, so that 0.1 equals 0.1.
  const auto wide = [](const TNumber& n) -> long double {
    switch (n.Kind) {
      case nkInteger:
        return static_cast<long double>(n.Integer);
      case nkCurrency:
        return n.Money.ToDouble();
      default:
        return n.Real;
    }
  };
  return Relation(wide(a), wide(b));
}

}  // namespace

// The holder's members are defined here because the unique_ptr can copy or destroy a TArray only
// where that type is complete.
Variant::TArrayHolder::TArrayHolder(std::unique_ptr<TArray> array) noexcept : FArray(std::move(array)) {}
// Copies the elements and not the pointer, nested arrays included, so two Variants never share an
// array.
Variant::TArrayHolder::TArrayHolder(const TArrayHolder& other)
    : FArray(std::make_unique<TArray>(*other.FArray)) {}
Variant::TArrayHolder::TArrayHolder(TArrayHolder&& other) noexcept = default;
Variant::TArrayHolder& Variant::TArrayHolder::operator=(const TArrayHolder& other) {
  // The copy is complete before the old array is let go, so assigning to itself works and a failed
  // allocation leaves the holder as it was.
  auto copy = std::make_unique<TArray>(*other.FArray);
  FArray = std::move(copy);
  return *this;
}
Variant::TArrayHolder& Variant::TArrayHolder::operator=(TArrayHolder&& other) noexcept = default;
Variant::TArrayHolder::~TArrayHolder() = default;

Variant::Variant(bool value) noexcept {
  // Kept as 1 or 0; the numeric conversions turn True into -1 when they read it.
  SetInteger(varBoolean, value ? 1 : 0);
}

Variant::Variant(char value) : Variant(std::string(1, value)) {}

Variant::Variant(double value) noexcept : FType(varDouble), FValue(value) {}

Variant::Variant(long double value) noexcept : Variant(static_cast<double>(value)) {}

Variant::Variant(Currency value) noexcept : FType(varCurrency), FValue(value) {}

// A null pointer becomes an empty string, since std::string cannot be built from one.
Variant::Variant(const char* value) : Variant(std::string(value == nullptr ? "" : value)) {}

Variant::Variant(std::string value) noexcept : FType(varString), FValue(std::move(value)) {}

Variant::Variant(std::string_view value) : Variant(std::string(value)) {}

Variant::Variant(const Variant& other) = default;

Variant& Variant::operator=(const Variant& other) {
  // Copy first: `other` may be an element of this very value.
  Variant copy(other);
  *this = std::move(copy);
  return *this;
}

Variant::~Variant() = default;

Variant Variant::FromDateTime(TDateTime value) noexcept {
  // Date and Double share the double alternative, so changing the tag is enough.
  Variant result(value);
  result.FType = varDate;
  return result;
}

void Variant::ThrowOverflow() {
  throw EVariantOverflowError();
}

// Access to the array storage. The flag is tested first so that a value that is no array raises a
// Variant error and not the one of std::get. The reference is good only until the value is
// assigned to or destroyed.
const Variant::TArray& Variant::Array() const {
  if ((FType & varArray) == 0) throw EVariantInvalidArgError("Variant is not an array");
  return *std::get<TArrayHolder>(FValue);
}

Variant::TArray& Variant::Array() {
  if ((FType & varArray) == 0) throw EVariantInvalidArgError("Variant is not an array");
  return *std::get<TArrayHolder>(FValue);
}

void Variant::CastError(TVarType target) const {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(FType) + ") into type (" +
                              VarTypeAsText(target) + ")");
}

// The conversion behind the integer types. The value is first brought to 64 bits, then held to
// lowest..highest; target serves only the message of a failed cast. Null and arrays end in
// CastError through the default branch.
int64_t Variant::ToInt64(TVarType target, int64_t lowest, int64_t highest) const {
  int64_t result = 0;
  switch (FType) {
    case varEmpty:
      return 0;
    case varBoolean:
      // True is -1, with all bits set, so asking for it in an unsigned range raises the overflow.
      result = std::get<int64_t>(FValue) != 0 ? -1 : 0;
      break;
    case varDouble:
    case varDate:
      if (!TryDoubleToInt64(std::get<double>(FValue), result)) ThrowOverflow();
      break;
    case varCurrency:
      result = CurrencyToInt64(std::get<Currency>(FValue));
      break;
    case varString: {
      const std::string& text = std::get<std::string>(FValue);
      double real = 0;
      // A text that is no 64-bit integer gets a second chance as a floating-point number, so one
      // that reads as 2.5 gives 2. Only a text that is no number at all is a cast error; a number
      // too large is an overflow.
      if (TryStrToInt64(text, result)) break;
      if (!TryStrToFloat(text, real)) CastError(target);
      if (!TryDoubleToInt64(real, result)) ThrowOverflow();
      break;
    }
    default:
      if (!IsIntegerVarType(FType)) CastError(target);
      result = std::get<int64_t>(FValue);
      break;
  }
  if (result < lowest || result > highest) ThrowOverflow();
  return result;
}

// Empty gives an empty text, but Null and arrays raise a cast error; VarToStr is the variant of
// this that accepts Null.
std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty:
      return {};
    case varBoolean:
      return std::get<int64_t>(FValue) != 0 ? "True" : "False";
    case varDouble:
      return FloatToStr(std::get<double>(FValue));
    case varDate: {
      std::string text;
      if (!TryDateTimeToText(std::get<double>(FValue), text)) CastError(varString);
      return text;
    }
    case varCurrency:
      return CurrToStr(std::get<Currency>(FValue));
    case varString:
      return std::get<std::string>(FValue);
    default:
      if (!IsIntegerVarType(FType)) CastError(varString);
      return IntToStr(std::get<int64_t>(FValue));
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty:
      return false;
    case varDouble:
    case varDate:
      return std::get<double>(FValue) != 0;
    case varCurrency:
      return std::get<Currency>(FValue).Scaled() != 0;
    case varString: {
      const std::string& text = std::get<std::string>(FValue);
      double real = 0;
      // The words are tried before the number, so what AsString writes for a Boolean reads back,
      // and a text holding a number is true when that is not 0.
      if (SameText(text, "True")) return true;
      if (SameText(text, "False")) return false;
      if (!TryStrToFloat(text, real)) CastError(varBoolean);
      return real != 0;
    }
    default:
      if (FType != varBoolean && !IsIntegerVarType(FType)) CastError(varBoolean);
      return std::get<int64_t>(FValue) != 0;
  }
}

int32_t Variant::ConvertToInteger() const {
  return static_cast<int32_t>(
      ToInt64(varInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t Variant::AsInt64() const {
  return ToInt64(varInt64, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// A date gives its count of days unchanged. Empty is 0 and True is -1, as in ToInt64, so both
// routes agree on the same value.
double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varBoolean:
      return std::get<int64_t>(FValue) != 0 ? -1 : 0;
    case varDouble:
    case varDate:
      return std::get<double>(FValue);
    case varCurrency:
      return std::get<Currency>(FValue).ToDouble();
    case varString: {
      double real = 0;
      if (!TryStrToFloat(std::get<std::string>(FValue), real)) CastError(varDouble);
      return real;
    }
    default:
      if (!IsIntegerVarType(FType)) CastError(varDouble);
      return static_cast<double>(std::get<int64_t>(FValue));
  }
}

Currency Variant::AsCurrency() const {
  // Turns the currency type's own range error into the overflow that the other conversions raise.
  const auto fromDouble = [](double value) {
    try {
      return Currency(value);
    } catch (const EMathError&) {
      ThrowOverflow();
    }
  };
  switch (FType) {
    case varEmpty:
      return Currency();
    case varBoolean:
      return Currency::FromScaled(std::get<int64_t>(FValue) != 0 ? -Currency::Scale : 0);
    case varDouble:
    case varDate:
      return fromDouble(std::get<double>(FValue));
    case varCurrency:
      return std::get<Currency>(FValue);
    case varString: {
      const std::string& text = std::get<std::string>(FValue);
      Currency money;
      double real = 0;
      if (TryStrToCurr(text, money)) return money;
      // A number too large for a currency amount is an overflow, not a bad text.
      if (!TryStrToFloat(text, real)) CastError(varCurrency);
      ThrowOverflow();
    }
    default: {
      if (!IsIntegerVarType(FType)) CastError(varCurrency);
      const int64_t value = std::get<int64_t>(FValue);
      // The largest whole amount whose scaled form still fits in 64 bits. Testing against it
      // before the multiplication avoids a signed overflow, which would be undefined.
      constexpr int64_t limit = std::numeric_limits<int64_t>::max() / Currency::Scale;
      if (value > limit || value < -limit) ThrowOverflow();
      return Currency::FromScaled(value * Currency::Scale);
    }
  }
}

TDateTime Variant::AsDateTime() const {
  // Texts are parsed as dates here, while AsDouble would take them as plain numbers.
  if (FType == varString) {
    TDateTime value = 0;
    if (!TryTextToDateTime(std::get<std::string>(FValue), value)) CastError(varDate);
    return value;
  }
  // AsDouble would refuse these as well, but its message would name Double as the target and not
  // Date.
  if (FType == varNull || (FType & varArray) != 0) CastError(varDate);
  return AsDouble();
}

Variant Null() {
  Variant result;
  return VarAsType(result, varNull);
}

Variant Unassigned() {
  return Variant();
}

TVarType VarType(const Variant& value) noexcept {
  return value.Type();
}

bool VarIsEmpty(const Variant& value) noexcept {
  return value.Type() == varEmpty;
}

bool VarIsNull(const Variant& value) noexcept {
  return value.Type() == varNull;
}

bool VarIsArray(const Variant& value) noexcept {
  return (value.Type() & varArray) != 0;
}

// The types whose value sits in FValue as int64_t, apart from Boolean, which callers treat
// separately because its True converts to -1.
bool kestrova::IsIntegerVarType(TVarType type) noexcept {
  switch (type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

bool VarIsInteger(const Variant& value) noexcept {
  return IsIntegerVarType(value.Type());
}

std::string VarTypeAsText(TVarType type) {
  if ((type & varArray) != 0) return std::string("Array ") + ScalarTypeName(type & varTypeMask);
  return ScalarTypeName(type);
}

// Converts by building a new value from the matching As... method, so the failures are theirs. An
// array converts only to its own type, and Null can be made from any value that is not an array.
Variant VarAsType(const Variant& value, TVarType type) {
  if (VarIsArray(value)) {
    if (type != value.FType) value.CastError(type);
    return value;
  }
  // The argument is passed for its type alone: T sets both the range that ToInt64 enforces and the
  // constructor, and so the type, of the result.
  const auto integer = [&](auto sample) {
    using T = decltype(sample);
    return Variant(static_cast<T>(value.ToInt64(type, std::numeric_limits<T>::min(),
                                                static_cast<int64_t>(std::numeric_limits<T>::max()))));
  };
  switch (type) {
    case varEmpty:
      return Variant();
    case varNull: {
      Variant result;
      result.FType = varNull;
      return result;
    }
    case varSmallint:
      return integer(int16_t{});
    case varInteger:
      return integer(int32_t{});
    case varShortInt:
      return integer(int8_t{});
    case varByte:
      return integer(uint8_t{});
    case varWord:
      return integer(uint16_t{});
    case varLongWord:
      return integer(uint32_t{});
    case varInt64:
      return integer(int64_t{});
    case varDouble:
      return Variant(value.AsDouble());
    case varCurrency:
      return Variant(value.AsCurrency());
    case varDate:
      return Variant::FromDateTime(value.AsDateTime());
    case varBoolean:
      return Variant(value.AsBoolean());
    case varString:
      return Variant(value.AsString());
    default:
      value.CastError(type);
  }
}

std::string VarToStr(const Variant& value) {
  return VarIsNull(value) ? std::string() : value.AsString();
}

// Takes low and high bounds in pairs, for one or two dimensions. {0, 2, 1, 4} makes 3 by 4, that
// is 12 elements, which start as Empty or zero bytes.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType) {
  if (elementType != varVariant && elementType != varByte) {
    throw EVariantInvalidArgError("Variant arrays hold Variants or bytes, not " + VarTypeAsText(elementType));
  }
  if (bounds.size() != 2 && bounds.size() != 4) throw EVariantArrayCreateError();
  auto array = std::make_unique<Variant::TArray>();
  array->ElementType = elementType;
  int64_t total = 1;
  for (auto it = bounds.begin(); it != bounds.end(); it += 2) {
    // A high bound one below the low one gives an empty dimension; anything lower is refused.
    const int64_t count = static_cast<int64_t>(it[1]) - it[0] + 1;
    if (count < 0) throw EVariantArrayCreateError();
    // Cannot overflow: total is at most 2^31 - 1 before each step and count at most 2^32.
    total *= count;
    if (total > MaxArrayElements) throw EVariantArrayCreateError();
    array->Bounds.push_back({it[0], static_cast<int32_t>(count)});
  }
  array->Resize(static_cast<size_t>(total));
  Variant result;
  result.FType = varArray | elementType;
  result.FValue.emplace<Variant::TArrayHolder>(std::move(array));
  return result;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::vector<Variant>(values));
}

// Makes a one-dimensional array from index 0. The elements are moved in, and an empty vector gives
// an array with bounds 0 and -1.
Variant VarArrayOf(std::vector<Variant> values) {
  if (values.size() > static_cast<size_t>(MaxArrayElements)) throw EVariantArrayCreateError();
  auto array = std::make_unique<Variant::TArray>();
  array->Bounds.push_back({0, static_cast<int32_t>(values.size())});
  array->Items = std::move(values);
  Variant result;
  result.FType = varArray | varVariant;
  result.FValue.emplace<Variant::TArrayHolder>(std::move(array));
  return result;
}

// Answers 0 for a value that is no array, where the bound functions below raise an exception.
int VarArrayDimCount(const Variant& value) {
  return VarIsArray(value) ? static_cast<int>(value.Array().Bounds.size()) : 0;
}

int32_t VarArrayLowBound(const Variant& value, int dim) {
  const Variant::TArray& array = value.Array();
  // Dimensions are numbered from 1.
  if (dim < 1 || static_cast<size_t>(dim) > array.Bounds.size()) throw EVariantBadIndexError();
  return array.Bounds[static_cast<size_t>(dim - 1)].Low;
}

int32_t VarArrayHighBound(const Variant& value, int dim) {
  const Variant::TArray& array = value.Array();
  if (dim < 1 || static_cast<size_t>(dim) > array.Bounds.size()) throw EVariantBadIndexError();
  const auto& bound = array.Bounds[static_cast<size_t>(dim - 1)];
  // Added in 64 bits, as Low + Count can pass the int32_t limit before the 1 is taken off. An
  // empty dimension reports one less than its low bound.
  return static_cast<int32_t>(static_cast<int64_t>(bound.Low) + bound.Count - 1);
}

// Moves the high bound of the last dimension and keeps the elements that are still within bounds;
// new ones are Empty or zero. Spans taken earlier with VarArrayLock must not be used afterwards.
void VarArrayRedim(Variant& value, int32_t highBound) {
  Variant::TArray& array = value.Array();
  auto& last = array.Bounds.back();
  const int64_t count = static_cast<int64_t>(highBound) - last.Low + 1;
  if (count < 0) throw EVariantArrayCreateError();
  int64_t rows = 1;
  for (size_t i = 0; i + 1 < array.Bounds.size(); ++i) rows *= array.Bounds[i].Count;
  if (rows * count > MaxArrayElements) throw EVariantArrayCreateError();
  const auto oldCount = static_cast<size_t>(last.Count);
  const auto newCount = static_cast<size_t>(count);
  // With a single row, growing or shrinking happens at the end of the storage, so a plain resize
  // keeps the positions. With more rows, each row after the first starts elsewhere.
  if (rows == 1 || oldCount == newCount) {
    array.Resize(static_cast<size_t>(rows) * newCount);
  } else {
    // Every leading index keeps its run of elements along the last dimension.
    const auto relayout = [&](auto& elements) {
      std::remove_reference_t<decltype(elements)> moved(static_cast<size_t>(rows) * newCount);
      const size_t kept = std::min(oldCount, newCount);
      for (size_t row = 0; row < static_cast<size_t>(rows); ++row) {
        // Cutting 2 rows of 3 down to 2 rows of 2 moves element (1, 0) from position 3 to position
        // 2.
        for (size_t i = 0; i < kept; ++i) moved[row * newCount + i] = std::move(elements[row * oldCount + i]);
      }
      elements = std::move(moved);
    };
    if (array.ElementType == varByte) {
      relayout(array.Bytes);
    } else {
      relayout(array.Items);
    }
  }
  // Set last, so that a failed allocation above leaves the old bounds with the old elements.
  last.Count = static_cast<int32_t>(count);
}

// Returns a copy, so changing the result does not change the array; VarArrayPut does that.
Variant VarArrayGet(const Variant& value, std::initializer_list<int32_t> indices) {
  const Variant::TArray& array = value.Array();
  const size_t offset = array.Offset(indices);
  if (array.ElementType == varByte) return Variant(array.Bytes[offset]);
  return array.Items[offset];
}

void VarArrayPut(Variant& value, const Variant& element, std::initializer_list<int32_t> indices) {
  Variant::TArray& array = value.Array();
  const size_t offset = array.Offset(indices);
  if (array.ElementType == varByte) {
    // A byte element must convert to 0..255, or the overflow is raised and the old byte stays.
    array.Bytes[offset] = static_cast<uint8_t>(element.ToInt64(varByte, 0, 255));
  } else {
    // The assignment copies the element before it replaces anything, so even the array itself may
    // be stored as one of its elements.
    array.Items[offset] = element;
  }
}

// Gives direct access to the bytes in the array's own storage. There is nothing to release, but
// the span ends with the next redimension, assignment or destruction of the value.
std::span<uint8_t> VarArrayLock(Variant& value) {
  Variant::TArray& array = value.Array();
  if (array.ElementType != varByte) throw EVariantInvalidArgError("Variant array does not hold bytes");
  return array.Bytes;
}

std::span<const uint8_t> VarArrayLock(const Variant& value) {
  const Variant::TArray& array = value.Array();
  if (array.ElementType != varByte) throw EVariantInvalidArgError("Variant array does not hold bytes");
  return array.Bytes;
}

// The one comparison that the relational operators and VarSameValue rest on. Its answer may be
// vrNotEqual without an order, for NaN or for one unassigned side, and it raises an exception for
// arrays and for a text that does not convert.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (VarIsArray(a) || VarIsArray(b)) throw EVariantInvalidOpError();
  const TVarType ta = a.FType;
  const TVarType tb = b.FType;
  const auto unassigned = [](TVarType type) { return type == varEmpty || type == varNull; };
  // Empty equals Empty and Null equals Null, but neither equals the other or any value. Empty is
  // thus not equal to 0 here, although arithmetic counts it as 0.
  if (unassigned(ta) || unassigned(tb)) return ta == tb ? vrEqual : vrNotEqual;
  if (ta == varString && tb == varString) {
    return Relation(CompareStr(std::get<std::string>(a.FValue), std::get<std::string>(b.FValue)));
  }
  // A text takes the type of the other side.
  if (ta == varString || tb == varString) {
    const Variant& text = ta == varString ? a : b;
    const Variant& other = ta == varString ? b : a;
    // Dates and Booleans keep their type and other values are compared as Double. A text that does
    // not convert raises a cast error and does not count as unequal.
    TVarType target = other.FType == varDate || other.FType == varBoolean ? other.FType : varDouble;
    const Variant converted = VarAsType(text, target);
    // The recursion goes one level deep, as converted is no longer a text. The operands keep their
    // order so that less and greater stay right.
    return ta == varString ? VarCompareValue(converted, other) : VarCompareValue(other, converted);
  }
  // Compared as truth values, so False is less than True. As numbers True would be -1 and the
  // order would turn round.
  if (ta == varBoolean && tb == varBoolean) {
    return Relation(std::get<int64_t>(a.FValue) != 0, std::get<int64_t>(b.FValue) != 0);
  }
  const auto number = [](const Variant& v) {
    // Kind starts as nkInteger, which the Boolean and integer branches rely on. A Boolean compared
    // with a number therefore has True equal to -1 and not to 1.
    TNumber n;
    switch (v.FType) {
      case varDouble:
      case varDate:
        n.Kind = TNumber::nkDouble;
        n.Real = std::get<double>(v.FValue);
        break;
      case varCurrency:
        n.Kind = TNumber::nkCurrency;
        n.Money = std::get<Currency>(v.FValue);
        break;
      case varBoolean:
        n.Integer = std::get<int64_t>(v.FValue) != 0 ? -1 : 0;
        break;
      default:
        n.Integer = std::get<int64_t>(v.FValue);
        break;
    }
    return n;
  };
  return CompareNumbers(number(a), number(b));
}

bool VarSameValue(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == vrEqual;
}

bool operator==(const Variant& a, const Variant& b) {
  return VarSameValue(a, b);
}

bool operator<(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == vrLessThan;
}

bool operator<=(const Variant& a, const Variant& b) {
  // Not written as the opposite of >, because for NaN or a Null against a number neither holds and
  // the answer must be false.
  const TVariantRelationship relation = VarCompareValue(a, b);
  return relation == vrLessThan || relation == vrEqual;
}

bool operator>(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == vrGreaterThan;
}

bool operator>=(const Variant& a, const Variant& b) {
  const TVariantRelationship relation = VarCompareValue(a, b);
  return relation == vrGreaterThan || relation == vrEqual;
}

namespace {

enum class TArithmetic { Add, Subtract, Multiply, Divide, Remainder };

[[noreturn]] void ThrowZeroDivide() {
  throw EZeroDivide("Division by zero");
}

bool IsDateTime(const Variant& value) {
  return value.Type() == varDate;
}

// An integer result: 32 bits while it fits and no operand asked for 64.
Variant IntegerResult(int64_t value, bool wide) {
  if (!wide && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
    return Variant(static_cast<int32_t>(value));
  return Variant(value);
}

// Looks at the declared type and not the size: an Int64 holding 1 still makes the result 64 bits.
bool IsWide(const Variant& a, const Variant& b) {
  return a.Type() == varInt64 || b.Type() == varInt64;
}

double CheckedDouble(double result, double a, double b) {
  // An infinity counts as overflow only when finite operands produced it; one that was already
  // there is passed on, as is NaN.
  if (std::isinf(result) && std::isfinite(a) && std::isfinite(b)) throw EOverflow("Floating point overflow");
  return result;
}

void RefuseArrays(const Variant& a, const Variant& b) {
  if (VarIsArray(a) || VarIsArray(b)) throw EVariantInvalidOpError();
}

// The operand as arithmetic takes it once texts, Booleans and unassigned are settled.
Variant Numeric(const Variant& value, const Variant& other) {
  // The other operand matters only for a text: beside a date it is read as a date, otherwise as a
  // Double. Types not listed pass through unchanged.
  switch (value.Type()) {
    case varEmpty:
      return Variant(int32_t{0});
    case varBoolean:
      return Variant(int32_t{value.AsBoolean() ? -1 : 0});
    case varString:
      if (IsDateTime(other)) return Variant::FromDateTime(value.AsDateTime());
      return Variant(value.AsDouble());
    default:
      return value;
  }
}

// Calculates in 64 bits and lets IntegerResult choose the width, so 2147483647 + 1 gives the Int64
// 2147483648. Only a result beyond 64 bits raises the overflow.
Variant IntegerArithmetic(TArithmetic operation, int64_t a, int64_t b, bool wide) {
  int64_t result = 0;
  bool overflow = false;
  switch (operation) {
    case TArithmetic::Add:
      overflow = __builtin_add_overflow(a, b, &result);
      break;
    case TArithmetic::Subtract:
      overflow = __builtin_sub_overflow(a, b, &result);
      break;
    // This can only be Multiply, since Arithmetic settles division and remainder before it calls.
    default:
      overflow = __builtin_mul_overflow(a, b, &result);
      break;
  }
  if (overflow) throw EVariantOverflowError();
  return IntegerResult(result, wide);
}

// Tries the cases in a fixed order: arrays, Null, joining texts, remainder, division, then Double
// or date, Currency and last integers. Each step relies on the earlier ones having returned.
Variant Arithmetic(TArithmetic operation, const Variant& a, const Variant& b) {
  RefuseArrays(a, b);
  // Null wins over the operand checks that follow, so Null divided by 0 is Null and not an error.
  if (VarIsNull(a) || VarIsNull(b)) return Null();
  if (operation == TArithmetic::Add) {
    // Plus joins only two texts, or a text and Empty. "1" + "2" is "12", but "1" + 2 falls through
    // to numbers and gives 3 as a Double.
    const bool textA = a.Type() == varString || (VarIsEmpty(a) && b.Type() == varString);
    const bool textB = b.Type() == varString || (VarIsEmpty(b) && a.Type() == varString);
    if (textA && textB) return Variant(VarToStr(a) + VarToStr(b));
  }
  if (operation == TArithmetic::Remainder) {
    // Works on the operands rounded to integers: 7.5 % 2 becomes 8 % 2, which is 0. The sign
    // follows the dividend, so -7 % 3 is -1.
    const int64_t dividend = a.AsInt64();
    const int64_t divisor = b.AsInt64();
    if (divisor == 0) ThrowZeroDivide();
    // INT64_MIN % -1 overflows in C++ although the remainder is 0.
    return IntegerResult(divisor == -1 ? 0 : dividend % divisor, IsWide(a, b));
  }
  const Variant x = Numeric(a, b);
  const Variant y = Numeric(b, a);
  // Division gives a Double for integers and currency amounts too: 6 / 3 is the Double 2.
  if (operation == TArithmetic::Divide) {
    const double dividend = x.AsDouble();
    const double divisor = y.AsDouble();
    if (divisor == 0) ThrowZeroDivide();
    return Variant(CheckedDouble(dividend / divisor, dividend, divisor));
  }
  const TVarType tx = x.Type();
  const TVarType ty = y.Type();
  const bool dateX = tx == varDate;
  const bool dateY = ty == varDate;
  // One Double is enough to leave Currency, so a Currency plus a Double is a Double. A text counts
  // as Double here after Numeric.
  if (dateX || dateY || tx == varDouble || ty == varDouble) {
    const double p = x.AsDouble();
    const double q = y.AsDouble();
    double result = 0;
    switch (operation) {
      case TArithmetic::Add:
        result = CheckedDouble(p + q, p, q);
        // A date plus a number is a date, while the sum of two dates is a plain number.
        if (dateX != dateY) return Variant::FromDateTime(result);
        return Variant(result);
      case TArithmetic::Subtract:
        result = CheckedDouble(p - q, p, q);
        // Only a date minus a number is a date; the difference of two dates is a number of days.
        if (dateX && !dateY) return Variant::FromDateTime(result);
        return Variant(result);
      default:
        return Variant(CheckedDouble(p * q, p, q));
    }
  }
  // Integers are raised to Currency here, which can itself overflow for a large Int64.
  if (tx == varCurrency || ty == varCurrency) {
    const Currency p = x.AsCurrency();
    const Currency q = y.AsCurrency();
    switch (operation) {
      case TArithmetic::Add:
        return Variant(p + q);
      case TArithmetic::Subtract:
        return Variant(p - q);
      default:
        return Variant(p * q);
    }
  }
  return IntegerArithmetic(operation, x.AsInt64(), y.AsInt64(), IsWide(x, y));
}

// A Boolean, or a text that names one; such operands make and, or and not logical.
bool IsLogical(const Variant& value) {
  if (value.Type() == varBoolean) return true;
  if (value.Type() != varString) return false;
  const std::string text = value.AsString();
  return SameText(text, "True") || SameText(text, "False");
}

}  // namespace

Variant operator+(const Variant& a, const Variant& b) {
  return Arithmetic(TArithmetic::Add, a, b);
}

Variant operator-(const Variant& a, const Variant& b) {
  return Arithmetic(TArithmetic::Subtract, a, b);
}

Variant operator*(const Variant& a, const Variant& b) {
  return Arithmetic(TArithmetic::Multiply, a, b);
}

Variant operator/(const Variant& a, const Variant& b) {
  return Arithmetic(TArithmetic::Divide, a, b);
}

Variant operator%(const Variant& a, const Variant& b) {
  return Arithmetic(TArithmetic::Remainder, a, b);
}

Variant operator-(const Variant& value) {
  if (VarIsArray(value)) throw EVariantInvalidOpError();
  switch (value.Type()) {
    case varNull:
      return Null();
    case varEmpty:
      return Variant(int32_t{0});
    case varString:
      return Variant(-value.AsDouble());
    case varBoolean:
      // The negative of True, which counts as -1, is 1.
      return Variant(int32_t{value.AsBoolean() ? 1 : 0});
    case varDouble:
      return Variant(-value.AsDouble());
    case varDate:
      return Variant::FromDateTime(-value.AsDateTime());
    case varCurrency:
      return Variant(-value.AsCurrency());
    default: {
      const int64_t integer = value.AsInt64();
      // The lowest 64-bit integer has no positive counterpart, and negating it would be undefined.
      if (integer == std::numeric_limits<int64_t>::min()) throw EVariantOverflowError();
      return IntegerResult(-integer, value.Type() == varInt64);
    }
  }
}

Variant operator&(const Variant& a, const Variant& b) {
  RefuseArrays(a, b);
  if (VarIsNull(a) || VarIsNull(b)) return Null();
  // Both sides must be logical. If one is a number the operator works on bits, where True is -1,
  // so True & 6 is 6.
  if (IsLogical(a) && IsLogical(b)) return Variant(a.AsBoolean() && b.AsBoolean());
  return IntegerResult(a.AsInt64() & b.AsInt64(), IsWide(a, b));
}

Variant operator|(const Variant& a, const Variant& b) {
  RefuseArrays(a, b);
  // Null is not weighed against the other side: even Null | True is Null.
  if (VarIsNull(a) || VarIsNull(b)) return Null();
  if (IsLogical(a) && IsLogical(b)) return Variant(a.AsBoolean() || b.AsBoolean());
  return IntegerResult(a.AsInt64() | b.AsInt64(), IsWide(a, b));
}

Variant operator~(const Variant& value) {
  if (VarIsArray(value)) throw EVariantInvalidOpError();
  if (VarIsNull(value)) return Null();
  if (IsLogical(value)) return Variant(!value.AsBoolean());
  // Inverts the bits in 64 bits, so 5 gives -6 even when it came from an unsigned type.
  return IntegerResult(~value.AsInt64(), value.Type() == varInt64);
}
