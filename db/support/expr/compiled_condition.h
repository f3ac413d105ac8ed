// A condition compiled once for the many records a statement or a filter tests: the tree's
// simple forms recognised and laid out once instead of on every record. Compiled and tested by
// the owner's thread; the tree is only read and must outlive the compiled form.
#pragma once

#include <cstdint>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/simple_conditions.h"

namespace kestrova {

class TCompiledCondition {
 public:
  // Compiles the tree (nullptr: none). Compile again whenever the tree is replaced or verified
  // again: the compiled form holds what the tree said when it was compiled.
  void Compile(const TExpToken* tree);

  // Exactly what EvaluateCondition says for the node and the record. Only the compiled tree
  // takes the compiled way; any other node is evaluated as without this step.
  bool Holds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData, pEvaluateFieldCallback callback,
             pLocateFieldCallback locate, uint16_t languageId, uint16_t sortId, bool nullIsFalse) const;

 private:
  const TExpToken* FTree = nullptr;
  TSimpleConditionPlan FPlan;
};

}  // namespace kestrova
