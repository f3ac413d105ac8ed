// Variant: a value whose type is chosen at run time (unassigned, Null, Boolean, the integer
// widths, Double, Currency, Windows-1252 string, date-time, and arrays of one or two
// dimensions of Variants or bytes), its conversions and its comparison. A plain value type:
// one Variant may be used by one thread at a time.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/base/currency.h"
#include "platform/base/date_time.h"

// The answer of VarCompareValue (below).
enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// The type code of a Variant (VarType). An array is varArray | its element type.
using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;  // unassigned
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;  // int16_t
inline constexpr TVarType varInteger = 0x0003;   // int32_t
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;  // TDateTime
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;   // only as the element type of an array
inline constexpr TVarType varShortInt = 0x0010;  // int8_t
inline constexpr TVarType varByte = 0x0011;      // uint8_t
inline constexpr TVarType varWord = 0x0012;      // uint16_t
inline constexpr TVarType varLongWord = 0x0013;  // uint32_t
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;  // Windows-1252 byte string
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

// Conversions (the As... members and VarAsType):
// - Unassigned converts to 0, False, "" and the date-time 0; Null raises
//   EVariantTypeCastError "Could not convert variant of type (Null) into type (<type>)", as
//   does an array, and a text that does not read as the target type.
// - True is -1 as a number and "True" as text; a number is True when it is not zero; a
//   text reads as a Boolean when it is "True" or "False" (any case) or a number.
// - Floating-point values and Currency become integers rounded to the nearest, halves to
//   the even neighbour; texts become integers as integer texts, else as floating-point texts
//   rounded the same way. A result that does not fit raises EVariantOverflowError.
// - A date-time is its day count wherever a number is asked for, and numbers are day
//   counts where a date-time is asked for. Its text is "yyyy-mm-dd", followed by
//   " hh:nn:ss" when the time is not midnight and ".zzz" when it has milliseconds, whatever
//   the locale; a text converts to a date-time in that form ("T" may stand for the blank)
//   or as a time "hh:nn[:ss[.zzz]]" alone (on day 0). A date-time before 0001-01-01 or
//   after 9999-12-31 has no text and raises EVariantTypeCastError.
// - Numbers become texts as IntToStr, FloatToStr (15 significant digits) and CurrToStr.
class Variant {
 public:
  Variant() noexcept = default;  // unassigned
  Variant(bool value) noexcept;
  // A char is a one-character text.
  Variant(char value);
  // Every integer type takes the Variant type of its width and signedness (int8_t
  // varShortInt ... int64_t varInt64); an unsigned 64-bit value above the largest int64_t
  // raises EVariantOverflowError.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Variant(T value);
  Variant(double value) noexcept;
  // Rounded to double, as the Variant keeps no extended precision.
  Variant(long double value) noexcept;
  Variant(Currency value) noexcept;
  Variant(const char* value);
  Variant(std::string value) noexcept;
  Variant(std::string_view value);
  // No pointer other than a text may become a Boolean by accident.
  template <class T>
  requires(!std::same_as<std::remove_cv_t<T>, char>) Variant(T*)
  = delete;

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept = default;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept = default;
  ~Variant();

  // varDate with the value; TDateTime is a double, so it needs its own way in.
  static Variant FromDateTime(TDateTime value) noexcept;

  TVarType Type() const noexcept { return FType; }

  std::string AsString() const;
  // The text a varString holds, read without a copy while the Variant lives unchanged; none
  // for every other type.
  const std::string* StringValue() const noexcept {
    return FType == varString ? std::get_if<std::string>(&FValue) : nullptr;
  }
  bool AsBoolean() const;
  // Inline for a varInteger, the most common value of a field, which needs no conversion.
  int32_t AsInteger() const {
    if (FType == varInteger) return static_cast<int32_t>(*std::get_if<int64_t>(&FValue));
    return ConvertToInteger();
  }
  int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;

 private:
  struct TArray;
  // Holds an array and copies it whole with the Variant: two Variants never share elements.
  class TArrayHolder {
   public:
    explicit TArrayHolder(std::unique_ptr<TArray> array) noexcept;
    TArrayHolder(const TArrayHolder& other);
    TArrayHolder(TArrayHolder&& other) noexcept;
    TArrayHolder& operator=(const TArrayHolder& other);
    TArrayHolder& operator=(TArrayHolder&& other) noexcept;
    ~TArrayHolder();
    TArray& operator*() const noexcept { return *FArray; }
    TArray* operator->() const noexcept { return FArray.get(); }

   private:
    std::unique_ptr<TArray> FArray;
  };

  [[noreturn]] static void ThrowOverflow();
  // Inline, as every integer becomes a Variant through it.
  void SetInteger(TVarType type, int64_t value) noexcept {
    FType = type;
    FValue.emplace<int64_t>(value);
  }
  int32_t ConvertToInteger() const;
  const TArray& Array() const;
  TArray& Array();
  [[noreturn]] void CastError(TVarType target) const;
  int64_t ToInt64(TVarType target, int64_t lowest, int64_t highest) const;

  friend Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType);
  friend Variant VarArrayOf(std::initializer_list<Variant> values);
  friend Variant VarArrayOf(std::vector<Variant> values);
  friend int VarArrayDimCount(const Variant& value);
  friend int32_t VarArrayLowBound(const Variant& value, int dim);
  friend int32_t VarArrayHighBound(const Variant& value, int dim);
  friend void VarArrayRedim(Variant& value, int32_t highBound);
  friend Variant VarArrayGet(const Variant& value, std::initializer_list<int32_t> indices);
  friend void VarArrayPut(Variant& value, const Variant& element, std::initializer_list<int32_t> indices);
  friend std::span<uint8_t> VarArrayLock(Variant& value);
  friend std::span<const uint8_t> VarArrayLock(const Variant& value);
  friend Variant VarAsType(const Variant& value, TVarType type);
  friend TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

  // Arithmetic and logic, as the class library's variant operators. Found only through an
  // operand that is a Variant, so they never turn other types' expressions into Variants.
  // - Null in any operand gives Null; an array raises EVariantInvalidOpError; unassigned
  //   counts as the Integer 0 (as the empty text when + meets a text).
  // - + joins two texts. Otherwise a text is converted to a date-time against a date-time and
  //   to a Double against anything else (EVariantTypeCastError when it does not read), and a
  //   Boolean counts as the Integer -1 or 0.
  // - Integers give an Integer, or an Int64 when an operand is an Int64 or the result does
  //   not fit 32 bits (EVariantOverflowError beyond 64 bits); with a Currency and no Double
  //   the result is Currency; with a Double or a date-time it is a Double, except that + with
  //   one date-time and - of a number from a date-time give a date-time.
  // - / always gives a Double; % (the remainder, with the sign of the dividend) works on the
  //   operands rounded to Int64. A zero divisor raises EZeroDivide, a Double result that
  //   overflows EOverflow.
  // - & (and), | (or) and ~ (not) are logical on Booleans and texts "True" or "False", and
  //   bitwise on anything else taken as Int64, giving an integer as above.
  friend Variant operator+(const Variant& a, const Variant& b);
  friend Variant operator-(const Variant& a, const Variant& b);
  friend Variant operator*(const Variant& a, const Variant& b);
  friend Variant operator/(const Variant& a, const Variant& b);
  friend Variant operator%(const Variant& a, const Variant& b);
  friend Variant operator-(const Variant& value);
  friend Variant operator&(const Variant& a, const Variant& b);
  friend Variant operator|(const Variant& a, const Variant& b);
  friend Variant operator~(const Variant& value);

  // Integers of every width and Booleans in int64_t, Double and date-time in double; the
  // type code says which.
  TVarType FType = varEmpty;
  std::variant<std::monostate, int64_t, double, Currency, std::string, TArrayHolder> FValue;
};

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) Variant::Variant(T value) {
  constexpr bool isSigned = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) {
    SetInteger(isSigned ? varShortInt : varByte, value);
  } else if constexpr (sizeof(T) == 2) {
    SetInteger(isSigned ? varSmallint : varWord, value);
  } else if constexpr (sizeof(T) == 4) {
    SetInteger(isSigned ? varInteger : varLongWord, value);
  } else if constexpr (isSigned) {
    static_assert(sizeof(T) == 8, "no integer type wider than 64 bits");
    SetInteger(varInt64, value);
  } else {
    static_assert(sizeof(T) == 8, "no integer type wider than 64 bits");
    if (value > static_cast<T>(std::numeric_limits<int64_t>::max())) ThrowOverflow();
    SetInteger(varInt64, static_cast<int64_t>(value));
  }
}

Variant Null();
Variant Unassigned();

TVarType VarType(const Variant& value) noexcept;
bool VarIsEmpty(const Variant& value) noexcept;
bool VarIsNull(const Variant& value) noexcept;
bool VarIsArray(const Variant& value) noexcept;
// A value of one of the integer types (not Boolean, not an array).
bool VarIsInteger(const Variant& value) noexcept;
namespace kestrova {
// A type code of one of the integer types, as VarIsInteger tests a value's.
bool IsIntegerVarType(TVarType type) noexcept;
}  // namespace kestrova
// The name of a type code as conversion errors show it: "Null", "Integer", "Array Byte".
std::string VarTypeAsText(TVarType type);

// The value converted to the type code (any scalar code, varEmpty or varNull); see the
// conversion rules above. Narrow integer types raise EVariantOverflowError for values they
// cannot hold. An array converts only to its own type (a copy); another code raises
// EVariantTypeCastError.
Variant VarAsType(const Variant& value, TVarType type);
// The text of a value; Null and unassigned give "".
std::string VarToStr(const Variant& value);

// Arrays. Bounds are given in pairs, low and high, for one or two dimensions; a dimension
// may be empty (high = low - 1). The element type is varVariant (elements start
// unassigned) or varByte (elements start 0); others raise EVariantInvalidArgError. Bounds
// that make no array, or more than 2^31 - 1 elements, raise EVariantArrayCreateError.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType);
// A one-dimensional array of Variants with bounds 0 .. count - 1.
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(std::vector<Variant> values);
// Dimensions count from 1. A value that is not an array raises EVariantInvalidArgError, a
// dimension the array does not have EVariantBadIndexError. VarArrayDimCount gives 0 for a
// value that is not an array.
int VarArrayDimCount(const Variant& value);
int32_t VarArrayLowBound(const Variant& value, int dim);
int32_t VarArrayHighBound(const Variant& value, int dim);
// Moves the high bound of the last dimension; kept elements keep their values and new ones
// start unassigned (or 0).
void VarArrayRedim(Variant& value, int32_t highBound);
// One index per dimension; an index outside the bounds raises EVariantBadIndexError, the
// wrong number of indexes EVariantInvalidArgError. A byte element reads as varByte and is
// written as the value converted to a byte.
Variant VarArrayGet(const Variant& value, std::initializer_list<int32_t> indices);
void VarArrayPut(Variant& value, const Variant& element, std::initializer_list<int32_t> indices);
// The bytes of a byte array in index order (the last dimension fastest), for copying in or
// out at once. Valid until the array is changed, resized or freed; there is nothing to
// unlock. Raises EVariantInvalidArgError for any other value.
std::span<uint8_t> VarArrayLock(Variant& value);
std::span<const uint8_t> VarArrayLock(const Variant& value);

// Comparison:
// - Unassigned equals unassigned and Null equals Null; either against anything else is
//   neither less nor greater, only unequal.
// - Numbers of every type (the integer widths, Double, Currency, date-time) and Booleans
//   compare by value across types, Booleans as -1 and 0 against numbers but False before
//   True against each other; Currency against Double compares as Double, integers against
//   Double exactly. NaN is unequal to everything.
// - Texts compare by bytes (CompareStr). A text against a date-time or a Boolean is
//   converted to that type first, and against any other number to a Double; a text that
//   does not convert raises EVariantTypeCastError.
// - An array in any comparison raises EVariantInvalidOpError.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// VarCompareValue(a, b) == vrEqual.
bool VarSameValue(const Variant& a, const Variant& b);

// == is VarSameValue; <, <=, >, >= are false for values that are only unequal.
bool operator==(const Variant& a, const Variant& b);
bool operator<(const Variant& a, const Variant& b);
bool operator<=(const Variant& a, const Variant& b);
bool operator>(const Variant& a, const Variant& b);
bool operator>=(const Variant& a, const Variant& b);
