// What the rest of the engine asks of the built-in functions of the expression language: the
// aggregate names and three predicates on function nodes that the filter rewriting and the
// optimiser use. The function syntax itself is parsed by TExpressionParser. Pure; any thread.
#pragma once

#include <string_view>

#include "db/support/expr/exp_token.h"

// The operator of an aggregate name (SUM, RUNSUM, AVG, MIN, MAX, COUNT, any case); eoNOTDEFINED
// for any other word.
TExpOperator GetOperatorForAggregate(std::string_view name);

// SUM, RUNSUM, COUNT, MIN, MAX or AVG.
constexpr bool IsAggregateOperator(TExpOperator op) { return op >= eoSUM && op <= eoAVG; }

// The node is UPPER(...) (not LOWER).
bool IsCaseInsensitiveToken(const TExpToken* node);
// The node is UPPER or LOWER of exactly one argument, which is a column.
bool IsCaseInsensitiveField(const TExpToken* node);
// The node is TEXTSEARCH(...).
bool IsTextSearchFunc(const TExpToken* node);
