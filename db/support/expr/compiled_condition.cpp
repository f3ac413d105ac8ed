#include "db/support/expr/compiled_condition.h"

namespace kestrova {

void TCompiledCondition::Compile(const TExpToken* tree) {
  FTree = tree;
  if (tree == nullptr || !FPlan.Build(*tree)) FPlan.Clear();
}

bool TCompiledCondition::Holds(const TExpToken& node, uint8_t* recordBuffer, intptr_t userData,
                               pEvaluateFieldCallback callback, pLocateFieldCallback locate, uint16_t languageId,
                               uint16_t sortId, bool nullIsFalse) const {
  // A tree of other forms, or a record whose columns do not all read in place, takes the general
  // way; a simple tree's value is never NULL, so nullIsFalse changes nothing for it.
  if (&node != FTree || FPlan.Empty() || callback == nullptr) {
    return EvaluateCondition(node, recordBuffer, userData, callback, locate, languageId, sortId, nullIsFalse);
  }
  const int decided = FPlan.Decide(recordBuffer, userData, locate, languageId, sortId);
  if (decided >= 0) return decided != 0;
  return SimpleConditionHolds(node, recordBuffer, userData, callback, locate, languageId, sortId);
}

}  // namespace kestrova
