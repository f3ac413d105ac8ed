// Which source tables the columns of a verified SQL expression tree read (each column node holds
// its TSourceTable once the tree's types are worked out). Pure functions over a tree; the
// statement's thread.
#pragma once

#include <set>

#include "db/support/expr/exp_token.h"
#include "db/support/expr/expression_trees.h"

class TDataQuery;
class TSourceTable;

namespace kestrova {

// The one source table whose columns the tree reads; nullptr when it reads none. several is set
// when it reads columns of more than one table (the answer is then the first one met).
TSourceTable* TableOfColumns(const TExpToken* tree, bool& several);

// Whether the tree reads columns of a source table other than the two given.
bool ReadsOtherTables(const TExpToken* tree, const TSourceTable* first, const TSourceTable* second);

// Adds the source tables whose columns the tree reads. A column not yet verified (a JOIN condition
// before the statement first runs) is looked up by its names, as verification will find it.
void AddTablesRead(const TDataQuery& query, const TExpToken* tree, std::set<const TSourceTable*>& tables);

// Whether the node is a comparison as parsed or rewritten (eoEQ to eoLE).
inline bool IsComparison(const TExpToken& node) {
  return (node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) && node.Operator >= eoEQ &&
         node.Operator <= eoLE;
}

inline bool IsAndOr(const TExpToken& node) {
  return node.NodeClass == enBINARY && (node.Operator == eoAND || node.Operator == eoOR);
}

// Adds a condition to an expression: the condition alone when the expression is empty, else a new
// boolean node over both (expression left, condition right) with the operator of the AND or OR
// node the condition was taken from, AND when it had none. The condition's old parent link is
// read before it is replaced.
void AddCondition(TExpTokenTree& expression, TExpTokenTree condition);

}  // namespace kestrova
