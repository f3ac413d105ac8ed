// The rewriting of a verified condition into the filter expression that the optimiser and the
// evaluator work on: column-free operands evaluated once into constants of their column's type,
// prefix and case-insensitive comparisons of texts as compare nodes; and the small re-shaping
// operations that bring a column to the left of a comparison. A tree is used by one thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_evaluation.h"

// A new tree of pool nodes (the caller frees it); the source, a verified tree that holds no
// compare node yet, is not changed. caseInsensitive: the table filter's case-insensitive option
// (false for SQL); noPartialCompare: the filter's option that disables prefix matching with "*"
// (true for SQL). A constant that its column's type cannot hold exactly is moved to the nearest
// value that keeps the comparison's meaning (IntCol >= 2.5 becomes IntCol >= 3) or, where none
// does, left in its own type, which an index does not serve.
TExpToken* BuildNextFilterExpression(const TExpToken& node, intptr_t userData, pEvaluateFieldCallback callback,
                                     uint16_t languageId, uint16_t sortId, bool caseInsensitive,
                                     bool noPartialCompare);

// A new pool node holding the constant side's value in the column side's type, for a comparison
// by op (eoEQ for equality and lists); see BuildNextFilterExpression for inexact values.
TExpToken* EvaluateConstant(const TExpToken& columnSide, const TExpToken& constantSide, intptr_t userData,
                            pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId,
                            TExpOperator op = eoEQ);

// For a comparison (eoEQ, eoLT, eoLE, eoGT, eoGE) of a FLOAT column on the left with a DECIMAL
// constant on the right, which compares by the money rule (the float's ten-thousandths against the
// amount) and so is no range of the floats as the column's index orders them: the comparison under
// AND with the FLOAT bounds of the floats it holds for, which the index serves, the comparison
// itself still tested on the rows they find. Any other tree comes back as it is. Takes the tree
// and gives back the one to use.
TExpToken* WithMoneyBounds(TExpToken* comparison);

// The text ends with a run of the wildcard and holds no other: "abc*" and "abc**", not "*abc",
// "ab*c" or "a*b*".
bool EndsWithWildCard(std::string_view text, std::string_view wildcard);

// Exchanges eoGT with eoLT and eoGE with eoLE; other operators stay.
void ReverseBinaryOperator(TExpToken& node);
// Exchanges Left and Right.
void ReverseBinaryTokens(TExpToken& node);
// Both: 5 < x becomes x > 5.
void ReverseBinaryTokenOperator(TExpToken& node);
// Exchanges the places of two nodes of different parents in their trees.
// Requires: both have a parent, and the parents differ.
void SwitchTokens(TExpToken& a, TExpToken& b);
