// EvaluateBinary: one binary operator (comparison, AND, OR, arithmetic, concatenation) on two
// evaluated operands, written into a result node already typed and sized by UpdateBinaryToken.
// Pure apart from the nodes it is given; any thread.
#pragma once

#include <cstdint>

#include "db/support/expr/exp_token.h"

// Writes the value (and the null flag) of op on left and right into result. Pairs the type rules
// refuse and other operators leave result unchanged; a boolean result is 0 or 1. Integer
// arithmetic wraps in the result's width; time arithmetic wraps within the day; BCD arithmetic is
// exact in 128 bits and rounds to the result's scale, and a result beyond the Currency range, or
// a division by zero, is NULL. Never raises.
void EvaluateBinary(TExpOperator op, const TExpToken& left, const TExpToken& right, TExpToken& result,
                    uint16_t languageId, uint16_t sortId);

namespace kestrova {

// An integer, date or time operand as a 64-bit value (a word zero-extended).
int64_t IntegerOf(const TExpToken& node);

// The order of two values as the comparisons work it out: -1, 0 or 1 (a NaN is equal to anything).
template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether a comparison operator holds for two values of the given order. Inline: conditions
// tested on every record ask it for each comparison.
inline bool OrderHolds(TExpOperator op, int order) {
  switch (op) {
    case eoEQ:
      return order == 0;
    case eoNE:
      return order != 0;
    case eoGT:
      return order > 0;
    case eoLT:
      return order < 0;
    case eoGE:
      return order >= 0;
    default:
      return order <= 0;
  }
}

}  // namespace kestrova
