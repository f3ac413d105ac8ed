// The truth of a condition of the simple forms that scans and filters test on every record (AND,
// OR and NOT over comparisons of a numeric column with a number, and LIKE of a text column with a
// constant pattern), worked out without a working node per operator. Any thread; the tree is only read.
#pragma once

#include <cstdint>
#include <vector>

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

// The same, with the callback's companion (see pLocateFieldCallback): the columns it locates are
// read in place from their stored bytes, the others loaded by the callback as above.
bool SimpleConditionHolds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                          pEvaluateFieldCallback callback, pLocateFieldCallback locate, uint16_t languageId,
                          uint16_t sortId);

// For a condition of the simple forms whose columns the companion all locates: 1 or 0, as
// SimpleConditionHolds decides it, read in the one walk that checks the forms. -1 for any other
// condition, with nothing loaded: the caller then decides as without this step. An operand the
// walk skips (the left one of an AND or OR the right decides) need not be of the simple forms,
// as the general evaluation skips it too.
int DecideConditionInPlace(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                           pLocateFieldCallback locate, uint16_t languageId, uint16_t sortId);

// A condition of the simple forms laid out once for the many records a statement or a filter
// tests: its forms checked and each comparison's constant read once, so that a record's test
// only reads its columns in place and compares. The plan points into the tree: build it again
// whenever the tree is replaced or verified again. Built and used by one thread at a time.
class TSimpleConditionPlan {
 public:
  // Lays the tree out and returns true; false, with nothing laid out, for a tree that
  // IsSimpleCondition refuses.
  bool Build(const TExpToken& node);
  void Clear() { FSteps.clear(); }
  bool Empty() const { return FSteps.empty(); }

  // DecideConditionInPlace for the tree the plan was built from: 1 or 0, or -1 with nothing
  // loaded when a column the record's test reaches is not located in place.
  int Decide(uint8_t* recordBuffer, intptr_t userData, pLocateFieldCallback locate, uint16_t languageId,
             uint16_t sortId) const;

  // One comparison or LIKE of the tree, with the step its truth leads to and the one its
  // falsehood leads to: the ANDs, ORs and NOTs above it become these two exits, so that a
  // record's test walks the steps in the order the general evaluation takes (an AND's or OR's
  // right operand first, the left one only when the right does not decide).
  struct TStep {
    enum TKind : uint8_t { Compare, Like };
    // The exits that end the test: the condition holds, or it does not.
    static constexpr int32_t Holds = -1;
    static constexpr int32_t Fails = -2;
    TKind Kind = Compare;
    TExpOperator Operator = eoNOTDEFINED;
    // A comparison's column is its left operand.
    bool ColumnLeft = false;
    TDataType ColumnType = dtUnknown;
    int32_t IfTrue = Holds;
    int32_t IfFalse = Fails;
    const TExpToken* Column = nullptr;
    // A LIKE's own node and its pattern.
    const TExpToken* Node = nullptr;
    const TExpToken* Pattern = nullptr;
    // A comparison's constant, as the general evaluation reads it.
    TDataType ConstantType = dtUnknown;
    int64_t ConstantInteger = 0;
    long double ConstantReal = 0;
  };

 private:
  std::vector<TStep> FSteps;
  int32_t FEntry = TStep::Holds;
};

}  // namespace kestrova
