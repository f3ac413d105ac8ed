#include "db/support/expr/binary_operators.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "db/support/expr/stored_values.h"
#include "db/support/expr/value_conversion.h"
#include "db/support/numeric_functions.h"
#include "db/support/os_layer.h"
#include "platform/base/date_time.h"
#include "platform/base/exceptions.h"

using kestrova::IsTextValue;
using kestrova::SetStoredValue;
using kestrova::StoredText;
using kestrova::StoredValue;

using kestrova::IntegerOf;
using kestrova::Order;
using kestrova::OrderHolds;

namespace {

using Int128 = __int128;

constexpr int64_t CurrencyScale = 10000;

bool IsIntegerType(TDataType t) { return t == dtSmallInt || t == dtWord || t == dtInteger || t == dtLargeInt; }
bool IsNumericType(TDataType t) { return IsIntegerType(t) || t == dtFloat || t == dtBCD; }
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }
bool IsOrdering(TExpOperator op) { return op >= eoGT && op <= eoLE; }
bool IsBytesType(TDataType t) { return t == dtBytes || t == dtVarBytes; }


// The Currency value of a BCD operand, scaled by 10,000; nothing for a damaged record.
std::optional<int64_t> ScaledOf(const TExpToken& node) {
  try {
    return TBCDToCurr(StoredValue<TBcd>(node)).Scaled();
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// A numeric operand in the Currency domain (an integer times 10,000), exact in 128 bits.
std::optional<Int128> MoneyOf(const TExpToken& node) {
  if (node.DataType == dtBCD) {
    const auto scaled = ScaledOf(node);
    return scaled ? std::optional<Int128>(*scaled) : std::nullopt;
  }
  return Int128{IntegerOf(node)} * CurrencyScale;
}

// A numeric operand as a real; nothing for a BCD record that is no DECIMAL.
std::optional<long double> RealOf(const TExpToken& node) {
  if (node.DataType == dtFloat || node.DataType == dtTimeStamp) return StoredValue<double>(node);
  if (node.DataType == dtBCD) {
    const auto scaled = ScaledOf(node);
    return scaled ? std::optional<long double>(static_cast<long double>(*scaled) / CurrencyScale) : std::nullopt;
  }
  return static_cast<long double>(IntegerOf(node));
}

// A float and a BCD operand compared in the Currency domain: the float's amount by the money rule,
// as a float becomes a BCD value, so that a float holding 19.99 (in binary a little less) equals
// the BCD value 19.99. Compared as reals, beyond the 64-bit range too. A BCD record that is no
// DECIMAL (damaged, or past the largest) has no order with a float, as it has none with a DECIMAL:
// read as 0 it would equal a float 0.
std::optional<int> OrderAsMoney(const TExpToken& left, const TExpToken& right) {
  const auto scaled = ScaledOf(left.DataType == dtBCD ? left : right);
  if (!scaled) return std::nullopt;
  const auto money = [&](const TExpToken& node) -> long double {
    if (node.DataType == dtBCD) return static_cast<long double>(*scaled);
    return kestrova::FloatMoneyAmount(StoredValue<double>(node));
  };
  return Order(money(left), money(right));
}

// Bytes compare over the longer of the two sizes, a missing tail reading as zero bytes, so that
// a = b and b = a always agree.
int CompareByteValues(const TExpToken& left, const TExpToken& right) {
  const int32_t size = std::max(left.DataSize, right.DataSize);
  for (int32_t i = 0; i < size; ++i) {
    auto byteAt = [i](const TExpToken& node) -> int {
      return i < node.DataSize && i < node.ValueBufferSize ? node.ValueBuffer[i] : 0;
    };
    if (byteAt(left) != byteAt(right)) return byteAt(left) < byteAt(right) ? -1 : 1;
  }
  return 0;
}

// The order of two values of a pair the type rules accept; nothing for another pair.
std::optional<int> CompareValues(const TExpToken& left, const TExpToken& right, uint16_t languageId, uint16_t sortId) {
  const TDataType l = left.DataType;
  const TDataType r = right.DataType;
  if (IsTextValue(left) && IsTextValue(right)) {
    return OSCompareStrings(languageId, sortId, StoredText(left), StoredText(right), 0, false);
  }
  if ((l == dtDate && r == dtDate) || (l == dtTime && r == dtTime)) return Order(IntegerOf(left), IntegerOf(right));
  if (l == dtTimeStamp && r == dtTimeStamp) return Order(StoredValue<double>(left), StoredValue<double>(right));
  if ((l == dtDate && r == dtTimeStamp) || (l == dtTimeStamp && r == dtDate)) {
    auto msecs = [](const TExpToken& node) {
      return node.DataType == dtDate ? static_cast<long double>(IntegerOf(node)) * MSecsPerDay
                                     : static_cast<long double>(StoredValue<double>(node));
    };
    return Order(msecs(left), msecs(right));
  }
  if (IsNumericType(l) && IsNumericType(r)) {
    if (IsIntegerType(l) && IsIntegerType(r)) return Order(IntegerOf(left), IntegerOf(right));
    if ((l == dtBCD && r == dtFloat) || (l == dtFloat && r == dtBCD)) return OrderAsMoney(left, right);
    // No BCD operand here: one with a float is ordered above.
    if (l == dtFloat || r == dtFloat) return Order(*RealOf(left), *RealOf(right));
    const auto a = MoneyOf(left);
    const auto b = MoneyOf(right);
    if (!a || !b) return std::nullopt;
    return Order(*a, *b);
  }
  if (l == dtBoolean && r == dtBoolean) {
    return Order(StoredValue<uint16_t>(left) != 0, StoredValue<uint16_t>(right) != 0);
  }
  if (IsBytesType(l) && IsBytesType(r)) return CompareByteValues(left, right);
  return std::nullopt;
}

void SetBoolean(TExpToken& result, bool value) { SetStoredValue<uint16_t>(result, value ? 1 : 0); }

void Compare(TExpOperator op, const TExpToken& left, const TExpToken& right, TExpToken& result, uint16_t languageId,
             uint16_t sortId) {
  const bool texts = IsTextValue(left) && IsTextValue(right);
  const bool orderedBytes = IsOrdering(op) && (left.DataType == dtBoolean || IsBytesType(left.DataType));
  if (orderedBytes) return;  // booleans and bytes have no order
  if (op == eoEQ || op == eoNE) {
    if (left.IsNull || right.IsNull) {
      SetBoolean(result, (left.IsNull == right.IsNull) == (op == eoEQ));
      return;
    }
  } else if (texts) {
    // The texts are compared whatever the null flags say: a NULL value holds the empty text.
  } else if (IsTextValue(left) && right.DataType == dtUnknown) {
    SetBoolean(result, false);
    return;
  } else if (left.IsNull != right.IsNull) {
    SetBoolean(result, false);
    return;
  }
  if (left.DataType == dtUnknown || right.DataType == dtUnknown) {
    if (op == eoEQ || op == eoNE) SetBoolean(result, op == eoNE);
    if (IsOrdering(op) && left.IsNull && right.IsNull) SetBoolean(result, op == eoGE || op == eoLE);
    return;
  }
  const auto order = CompareValues(left, right, languageId, sortId);
  if (order) SetBoolean(result, OrderHolds(op, *order));
}

// ---------------------------------------------------------------------------------------------
// Arithmetic.

void SetNull(TExpToken& result) {
  kestrova::ClearStoredValue(result);
  result.IsNull = true;
}

// Stores a whole number in the result's integer, date or time width, wrapping as two's complement.
void SetWrapped(TExpToken& result, uint64_t bits) {
  switch (result.DataType) {
    case dtLargeInt:
      SetStoredValue<int64_t>(result, static_cast<int64_t>(bits));
      break;
    case dtSmallInt:
    case dtWord:
      SetStoredValue<uint16_t>(result, static_cast<uint16_t>(bits));
      break;
    default:
      SetStoredValue<uint32_t>(result, static_cast<uint32_t>(bits));
      break;
  }
}

void SetReal(TExpToken& result, long double value) {
  if (!std::isfinite(value)) {
    SetNull(result);
    return;
  }
  SetStoredValue<double>(result, static_cast<double>(value));
}

// A BCD result from an exact 128-bit Currency value, with the result node's scale; NULL beyond
// the Currency range instead of a wrapped value.
void SetMoney(TExpToken& result, Int128 scaled) {
  if (scaled > INT64_MAX || scaled < INT64_MIN) {
    SetNull(result);
    return;
  }
  try {
    SetStoredValue<TBcd>(result, CurrToTBCD(Currency::FromScaled(static_cast<int64_t>(scaled)), result.Scale));
  } catch (const Exception&) {
    SetNull(result);
  }
}

// a / b rounded to nearest, halves away from zero. Requires b != 0.
Int128 DivideRounded(Int128 a, Int128 b) {
  const bool negative = (a < 0) != (b < 0);
  const Int128 ua = a < 0 ? -a : a;
  const Int128 ub = b < 0 ? -b : b;
  const Int128 q = (ua + ub / 2) / ub;
  return negative ? -q : q;
}

bool IsZero(const TExpToken& node) {
  if (node.DataType == dtFloat) return StoredValue<double>(node) == 0.0;
  if (node.DataType == dtBCD) return ScaledOf(node).value_or(0) == 0;
  return IntegerOf(node) == 0;
}

void Concatenate(const TExpToken& left, const TExpToken& right, TExpToken& result) {
  std::string text(left.IsNull ? std::string_view() : StoredText(left));
  text += right.IsNull ? std::string_view() : StoredText(right);
  kestrova::SetStoredText(result, text);
  result.IsNull = text.empty() && left.IsNull && right.IsNull;
}

// A date, time or time stamp plus or minus a number of days (milliseconds for a time).
void ShiftMoment(const TExpToken& moment, int64_t count, TExpToken& result) {
  if (moment.DataType == dtDate) {
    SetWrapped(result, static_cast<uint64_t>(IntegerOf(moment)) + static_cast<uint32_t>(count));
    return;
  }
  if (moment.DataType == dtTime) {
    // A time of day stays within the day, as a TIME field holds it.
    const int64_t msecs = ((IntegerOf(moment) + count % MSecsPerDay) % MSecsPerDay + MSecsPerDay) % MSecsPerDay;
    SetStoredValue<int32_t>(result, static_cast<int32_t>(msecs));
    return;
  }
  try {
    TTimeStamp stamp = MSecsToTimeStamp(std::round(StoredValue<double>(moment)));
    stamp.Date = static_cast<int32_t>(static_cast<uint32_t>(stamp.Date) + static_cast<uint32_t>(count));
    SetStoredValue<double>(result, TimeStampToMSecs(stamp));
  } catch (const Exception&) {
    SetNull(result);
  }
}

void Subtract(const TExpToken& left, const TExpToken& right, TExpToken& result);

void Arithmetic(TExpOperator op, const TExpToken& left, const TExpToken& right, TExpToken& result) {
  const TDataType l = left.DataType;
  const TDataType r = right.DataType;
  if (op == eoADD && (IsTextValue(left) || IsTextValue(right))) {
    Concatenate(left, right, result);
    return;
  }
  if (left.IsNull || right.IsNull) {
    SetNull(result);
    return;
  }
  result.IsNull = false;
  const bool temporalLeft = l == dtDate || l == dtTime || l == dtTimeStamp;
  const bool temporalRight = r == dtDate || r == dtTime || r == dtTimeStamp;
  if (op == eoADD && (temporalLeft || temporalRight)) {
    if (temporalLeft && IsIntegerType(r)) ShiftMoment(left, IntegerOf(right), result);
    if (temporalRight && IsIntegerType(l)) ShiftMoment(right, IntegerOf(left), result);
    return;
  }
  if (op == eoSUB && temporalLeft) {
    Subtract(left, right, result);
    return;
  }
  if (!IsNumericType(l) || !IsNumericType(r)) return;
  if (op == eoDIV && IsZero(right)) {
    result.IsNull = true;
    return;
  }
  if (IsIntegerType(l) && IsIntegerType(r) && op != eoDIV) {
    const uint64_t a = static_cast<uint64_t>(IntegerOf(left));
    const uint64_t b = static_cast<uint64_t>(IntegerOf(right));
    SetWrapped(result, op == eoADD ? a + b : op == eoSUB ? a - b : a * b);
    return;
  }
  if ((l == dtBCD || r == dtBCD) && l != dtFloat && r != dtFloat) {
    const auto a = MoneyOf(left);
    const auto b = MoneyOf(right);
    if (!a || !b) {
      SetNull(result);
      return;
    }
    switch (op) {
      case eoADD:
        SetMoney(result, *a + *b);
        break;
      case eoSUB:
        SetMoney(result, *a - *b);
        break;
      case eoMUL:
        SetMoney(result, DivideRounded(*a * *b, CurrencyScale));
        break;
      default:
        SetMoney(result, DivideRounded(*a * CurrencyScale, *b));
        break;
    }
    return;
  }
  // With a float, or an integer division, as reals; a BCD operand that is no DECIMAL gives NULL,
  // as it does with a DECIMAL.
  const auto a = RealOf(left);
  const auto b = RealOf(right);
  if (!a || !b) {
    SetNull(result);
    return;
  }
  SetReal(result, op == eoADD ? *a + *b : op == eoSUB ? *a - *b : op == eoMUL ? *a * *b : *a / *b);
}

void Subtract(const TExpToken& left, const TExpToken& right, TExpToken& result) {
  const TDataType l = left.DataType;
  const TDataType r = right.DataType;
  if (IsIntegerType(r)) {
    ShiftMoment(left, -IntegerOf(right), result);
    return;
  }
  if ((l == dtDate && r == dtDate) || (l == dtTime && r == dtTime)) {
    SetWrapped(result, static_cast<uint64_t>(IntegerOf(left) - IntegerOf(right)));
    return;
  }
  if (l != dtTimeStamp) return;
  if (r == dtTimeStamp) {
    SetReal(result, static_cast<long double>(StoredValue<double>(left)) - StoredValue<double>(right));
    return;
  }
  try {
    const TTimeStamp stamp = MSecsToTimeStamp(std::round(StoredValue<double>(left)));
    if (r == dtDate) SetWrapped(result, static_cast<uint64_t>(int64_t{stamp.Date} - IntegerOf(right)));
    if (r == dtTime) SetWrapped(result, static_cast<uint64_t>(int64_t{stamp.Time} - IntegerOf(right)));
  } catch (const Exception&) {
    SetNull(result);
  }
}

}  // namespace

int64_t kestrova::IntegerOf(const TExpToken& node) {
  switch (node.DataType) {
    case dtSmallInt:
      return StoredValue<int16_t>(node);
    case dtWord:
      return StoredValue<uint16_t>(node);
    case dtInteger:
    case dtDate:
    case dtTime:
      return StoredValue<int32_t>(node);
    default:
      return StoredValue<int64_t>(node);
  }
}

void EvaluateBinary(TExpOperator op, const TExpToken& left, const TExpToken& right, TExpToken& result,
                    uint16_t languageId, uint16_t sortId) {
  if (IsComparison(op)) {
    Compare(op, left, right, result, languageId, sortId);
  } else if (op == eoAND || op == eoOR) {
    const bool a = StoredValue<uint16_t>(left) != 0;
    const bool b = StoredValue<uint16_t>(right) != 0;
    SetBoolean(result, op == eoAND ? a && b : a || b);
  } else if (op == eoADD || op == eoSUB || op == eoMUL || op == eoDIV) {
    Arithmetic(op, left, right, result);
  }
  if (result.DataType == dtBoolean) SetStoredValue<uint16_t>(result, VerifyWordBool(StoredValue<uint16_t>(result)));
}
