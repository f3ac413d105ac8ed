// The source tables of an expression's columns.
#include "db/sql/expression_tables.h"

#include "db/sql/source_table.h"

namespace kestrova {

namespace {

void Collect(const TExpToken* node, TSourceTable*& table, bool& several, int32_t depth) {
  if (node == nullptr || several || depth > MaxExpressionDepth) return;
  if (node->NodeClass == enFIELD) {
    auto* own = dynamic_cast<TSourceTable*>(node->SourceTable);
    if (own == nullptr) return;
    if (table == nullptr) {
      table = own;
    } else if (table != own) {
      several = true;
    }
    return;
  }
  Collect(node->Left, table, several, depth + 1);
  Collect(node->Right, table, several, depth + 1);
  for (const TExpToken* argument : node->Arguments) Collect(argument, table, several, depth + 1);
}

}  // namespace

TSourceTable* TableOfColumns(const TExpToken* tree, bool& several) {
  TSourceTable* table = nullptr;
  several = false;
  Collect(tree, table, several, 0);
  return table;
}

}  // namespace kestrova
