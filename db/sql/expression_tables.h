// Which source tables the columns of a verified SQL expression tree read (each column node holds
// its TSourceTable once the tree's types are worked out). Pure functions over a tree; the
// statement's thread.
#pragma once

#include "db/support/expr/exp_token.h"

class TSourceTable;

namespace kestrova {

// The one source table whose columns the tree reads; nullptr when it reads none. several is set
// when it reads columns of more than one table (the answer is then the first one met).
TSourceTable* TableOfColumns(const TExpToken* tree, bool& several);

// Whether the node is a comparison as parsed or rewritten (eoEQ to eoLE).
inline bool IsComparison(const TExpToken& node) {
  return (node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) && node.Operator >= eoEQ &&
         node.Operator <= eoLE;
}

inline bool IsAndOr(const TExpToken& node) {
  return node.NodeClass == enBINARY && (node.Operator == eoAND || node.Operator == eoOR);
}

}  // namespace kestrova
