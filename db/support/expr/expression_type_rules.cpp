/*
 * Decides which operand types the operators and casts accept and what they yield, by comparing
 * type codes. ArithmeticResult is the shared table for arithmetic: CheckBinaryTypes asks it
 * whether a pair is accepted, and GetBinaryResultDataType asks it for the type. CheckBinaryTypes
 * first asks LeftAccepted about the left operand alone, because a NULL on the right is accepted
 * without a look at the pair. UpdateBinaryToken writes the results into a node and expects a pair
 * that has passed the check; for a refused arithmetic pair it would store dtUnknown.
 */
#include "db/support/expr/expression_type_rules.h"

#include <algorithm>
#include <optional>

namespace {

bool IsShortInteger(TDataType type) { return type == dtSmallInt || type == dtInteger || type == dtWord; }

bool IsIntegerType(TDataType type) { return IsShortInteger(type) || type == dtLargeInt; }

bool IsNumericType(TDataType type) { return IsIntegerType(type) || type == dtFloat || type == dtBCD; }

bool IsTemporal(TDataType type) { return type == dtDate || type == dtTime || type == dtTimeStamp; }

// Relies on the declaration order of TExpOperator: the comparison operators from eoEQ to eoLE must
// stay together, with the ordering ones, eoGT onwards, at the end.
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

bool IsOrdering(TExpOperator op) { return op >= eoGT && op <= eoLE; }

bool IsArithmetic(TExpOperator op) { return op == eoADD || op == eoSUB || op == eoMUL || op == eoDIV; }

bool IsMemo(TDataType type, TDataSubType subType) { return type == dtBlob && subType == sbMemo; }

// The numeric result of two numeric operands of "+", "-" and "*".
TDataType NumericResult(TDataType left, TDataType right) {
  // The order of the tests is the precedence: FLOAT with BCD gives FLOAT, BCD with LARGEINT gives
  // BCD, and SMALLINT with SMALLINT falls through to INTEGER.
  if (left == dtFloat || right == dtFloat) return dtFloat;
  if (left == dtBCD || right == dtBCD) return dtBCD;
  if (left == dtLargeInt || right == dtLargeInt) return dtLargeInt;
  return dtInteger;
}

// The result of an arithmetic operator on two known types, subtypes aside (a BLOB stands for a
// memo); nothing when refused.
std::optional<TDataType> ArithmeticResult(TExpOperator op, TDataType left, TDataType right) {
  switch (op) {
    case eoADD:
      if (left == dtString || left == dtBlob) {
        if (right == dtString) return left == dtString ? dtString : dtBlob;
        if (right == dtBlob) return dtBlob;
        return std::nullopt;
      }
      // A date, time or time stamp keeps its type when a whole number is added, on whichever side
      // the number stands; a FLOAT is refused.
      if (IsTemporal(left)) return IsIntegerType(right) ? std::optional(left) : std::nullopt;
      if (IsIntegerType(left) && IsTemporal(right)) return right;
      break;
    case eoSUB:
      // DATE minus DATE is an INTEGER and DATE minus INTEGER a DATE. DATE minus TIMESTAMP is
      // refused, while TIMESTAMP minus DATE is accepted by the next branch.
      if (left == dtDate || left == dtTime) {
        if (right == left) return dtInteger;
        return IsIntegerType(right) ? std::optional(left) : std::nullopt;
      }
      if (left == dtTimeStamp) {
        if (right == dtDate || right == dtTime) return dtInteger;
        if (right == dtTimeStamp) return dtFloat;
        return IsIntegerType(right) ? std::optional(left) : std::nullopt;
      }
      break;
    case eoMUL:
      break;
    case eoDIV:
      if (!IsNumericType(left) || !IsNumericType(right)) return std::nullopt;
      if (left == dtFloat || right == dtFloat) return dtFloat;
      if (left == dtBCD || right == dtBCD) return dtBCD;
      // Two whole numbers divide to a FLOAT, since the quotient may have a fraction, as 1 / 2 has.
      return dtFloat;
    default:
      return std::nullopt;
  }
  if (!IsNumericType(left) || !IsNumericType(right)) return std::nullopt;
  return NumericResult(left, right);
}

// The left operand has a row of the operator's table: some right operand is accepted with it.
bool LeftAccepted(TExpOperator op, TDataType left, TDataSubType leftSubType) {
  if (left == dtUnknown || left == dtVarBytes) return false;
  if (IsComparison(op)) {
    if (left == dtBoolean || left == dtBytes) return !IsOrdering(op);
    return left == dtString || left == dtBlob || IsTemporal(left) || IsNumericType(left);
  }
  if (op == eoAND || op == eoOR) return left == dtBoolean;
  if (!IsArithmetic(op)) return false;
  if (left == dtBlob) return op == eoADD;  // a memo concatenates; another BLOB only with NULL
  // Tries the left type against sample right types, so the answer follows ArithmeticResult.
  // SMALLINT and WORD need no trial, because that table treats them like INTEGER on the right.
  for (TDataType right : {dtString, dtBlob, dtDate, dtTime, dtTimeStamp, dtInteger, dtLargeInt, dtFloat, dtBCD}) {
    if (ArithmeticResult(op, left, right)) return true;
  }
  (void)leftSubType;
  return false;
}

bool ComparisonAccepts(TExpOperator op, TDataType left, TDataSubType leftSubType, TDataType right,
                       TDataSubType rightSubType) {
  const bool leftText = left == dtString || IsMemo(left, leftSubType);
  const bool rightText = right == dtString || IsMemo(right, rightSubType);
  // Text on the left compares with text alone, so a string against a date is refused here;
  // VerifyBinary converts such a constant before it asks.
  if (leftText) return rightText;
  if (left == dtBlob) return false;  // another BLOB compares with nothing but NULL
  if (left == dtDate || left == dtTimeStamp) return right == dtDate || right == dtTimeStamp;
  if (left == dtTime) return right == dtTime;
  if (IsNumericType(left)) return IsNumericType(right);
  if (left == dtBoolean || left == dtBytes) return !IsOrdering(op) && right == left;
  return false;
}

}  // namespace

bool CheckUnaryTypes(TExpOperator op, TDataType operandType) {
  switch (op) {
    case eoNOT:
    case eoISBLANK:
    case eoNOTBLANK:
      return operandType == dtBoolean;
    case eoPLUS:
      // WORD is accepted for plus but refused for minus; the other types share one list through
      // the fallthrough.
      if (operandType == dtWord) return true;
      [[fallthrough]];
    case eoMINUS:
      return operandType == dtUnknown || IsTemporal(operandType) || operandType == dtSmallInt ||
             operandType == dtInteger || operandType == dtFloat || operandType == dtBCD || operandType == dtLargeInt;
    default:
      return false;
  }
}

TDataType GetUnaryResultDataType(TExpOperator op, TDataType operandType) {
  if (op == eoNOT || op == eoISBLANK || op == eoNOTBLANK) return dtBoolean;
  return operandType;
}

TDataSubType GetUnaryResultSubType(TExpOperator op, TDataType, TDataSubType operandSubType) {
  if (op == eoNOT || op == eoISBLANK || op == eoNOTBLANK) return sbNone;
  return operandSubType;
}

bool CheckBinaryTypes(TExpOperator op, TDataType leftType, TDataSubType leftSubType, TDataType rightType,
                      TDataSubType rightSubType) {
  if (!LeftAccepted(op, leftType, leftSubType)) return false;
  // LeftAccepted has already refused an untyped left operand, so NULL + 1 fails while 1 + NULL
  // passes.
  if (rightType == dtUnknown) return true;
  if (IsComparison(op)) return ComparisonAccepts(op, leftType, leftSubType, rightType, rightSubType);
  if (op == eoAND || op == eoOR) return rightType == dtBoolean;
  // Only a memo takes part in arithmetic among the BLOBs.
  if ((leftType == dtBlob && leftSubType != sbMemo) || (rightType == dtBlob && rightSubType != sbMemo)) return false;
  return ArithmeticResult(op, leftType, rightType).has_value();
}

TDataType GetBinaryResultDataType(TExpOperator op, TDataType leftType, TDataType rightType) {
  if (IsComparison(op) || op == eoAND || op == eoOR) return dtBoolean;
  // Arithmetic with an untyped NULL on the right has no type; comparisons, AND and OR have
  // returned dtBoolean by now.
  if (rightType == dtUnknown) return dtUnknown;
  return ArithmeticResult(op, leftType, rightType).value_or(dtUnknown);
}

TDataSubType GetBinaryResultSubType(TExpOperator op, TDataType leftType, TDataSubType leftSubType,
                                    TDataType rightType, TDataSubType rightSubType) {
  if (!IsArithmetic(op)) return sbNone;
  if (op == eoADD && (leftType == dtBlob || (leftType == dtString && rightType == dtBlob))) return sbMemo;
  // Money on the left survives all four arithmetic operators with a number. On the right it
  // survives + and * when the left operand has no subtype, so 2 * money is money and 2 - money is
  // plain.
  if (leftSubType == sbMoney && IsNumericType(rightType)) return sbMoney;
  if ((op == eoADD || op == eoMUL) && leftSubType == sbNone && rightSubType == sbMoney) return sbMoney;
  return sbNone;
}

TDataType GetCommonNumericType(TDataType a, TDataType b) {
  if (a == b) return a;
  if (a == dtFloat || b == dtFloat) return dtFloat;
  if (a == dtBCD || b == dtBCD) return a == dtLargeInt || b == dtLargeInt ? dtFloat : dtBCD;
  if (a == dtLargeInt || b == dtLargeInt) return dtLargeInt;
  // SMALLINT and WORD, each with the other or with INTEGER.
  return dtInteger;
}

bool CheckCastTypes(TDataType targetType, TDataType sourceType) {
  const TDataType s = sourceType;
  const bool fromTextOrBytes = s == dtUnknown || s == dtString || s == dtBytes || s == dtVarBytes;
  switch (targetType) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return true;
    case dtDate:
      return fromTextOrBytes || s == dtDate || s == dtTimeStamp;
    case dtTime:
      return fromTextOrBytes || s == dtTime || s == dtTimeStamp;
    case dtTimeStamp:
      return fromTextOrBytes || IsTemporal(s);
    case dtBoolean:
      // FLOAT is the one numeric type that does not cast to BOOLEAN.
      return fromTextOrBytes || s == dtBoolean || (IsNumericType(s) && s != dtFloat);
    case dtSmallInt:
    case dtWord:
      // SMALLINT and WORD also take a BOOLEAN, which the other numeric targets below refuse.
      return fromTextOrBytes || s == dtBoolean || IsNumericType(s);
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtLargeInt:
      return fromTextOrBytes || IsNumericType(s);
    default:
      return false;
  }
}

void UpdateBinaryToken(TExpToken& node, const TExpToken& left, const TExpToken& right) {
  node.DataType = GetBinaryResultDataType(node.Operator, left.DataType, right.DataType);
  node.SubType = GetBinaryResultSubType(node.Operator, left.DataType, left.SubType, right.DataType, right.SubType);
  const auto isText = [](TDataType type) { return type == dtString || type == dtBlob; };
  if (node.Operator == eoADD && isText(left.DataType) && isText(right.DataType)) {
    // Each size counts a terminating zero and the result needs just one: sizes 4 and 3 for 'abc'
    // and 'de' give 6. The lower bound covers two operands of size 0.
    node.SetDataSize(std::max(left.DataSize + right.DataSize - 1, 0));
    node.Scale = 0;
    return;
  }
  switch (node.DataType) {
    case dtDate:
    case dtInteger:
    case dtTime:
      node.SetDataSize(4);
      break;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      node.SetDataSize(8);
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      node.SetDataSize(2);
      break;
    case dtBCD:
      node.SetDataSize(static_cast<int32_t>(sizeof(TBcd)));
      // Scales 2 and 4 give 4; the early return keeps this scale from being reset below.
      node.Scale = std::max(left.Scale, right.Scale);
      return;
    default:
      return;  // dtUnknown keeps its size and scale
  }
  node.Scale = 0;
}
