// The truth of a condition of the simple forms that scans and filters test on every record (AND,
// OR and NOT over comparisons of a numeric column with a number, and LIKE of a text column with a
// constant pattern), worked out without a working node per operator. Any thread; the tree is only read.
#pragma once

#include <cstdint>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_evaluation.h"

namespace kestrova {

// Whether the whole tree is of the simple forms, so that SimpleConditionHolds may decide it.
bool IsSimpleCondition(const TExpToken& node);

// The truth of a simple condition for the record: exactly what the general evaluation's value
// would say (its first two bytes not zero), with the columns loaded by the same callback in the
// same order, each column once per record (callbacks fill the value they report). Only for a
// tree IsSimpleCondition accepts.
bool SimpleConditionHolds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                          pEvaluateFieldCallback callback, uint16_t languageId, uint16_t sortId);

}  // namespace kestrova
