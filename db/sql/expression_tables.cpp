// The source tables of an expression's columns.
#include "db/sql/expression_tables.h"

#include <vector>

#include "db/sql/data_query.h"
#include "db/sql/source_table.h"

namespace kestrova {

namespace {

// Carries the first table met in table through the recursion. A column of a second table sets
// several, and every pending call then returns at once, so table keeps the first one.
void Collect(const TExpToken* node, TSourceTable*& table, bool& several, int32_t depth) {
  if (node == nullptr || several || depth > MaxExpressionDepth) return;
  if (node->NodeClass == enFIELD) {
    auto* own = dynamic_cast<TSourceTable*>(node->SourceTable);
    // A column with no source table set counts for nothing here.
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

// Calls visit on every column node of the tree while it answers true; false when it stopped.
template <typename TVisit>
bool ForEachColumn(const TExpToken* tree, const TVisit& visit) {
  // An explicit stack replaces recursion, so a deep tree uses heap, not call stack. Null operands
  // are pushed too and dropped when popped.
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enFIELD) {
      if (!visit(*node)) return false;
      continue;
    }
    pending.insert(pending.end(), {node->Left, node->Right, node->Third});
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
  }
  return true;
}

}  // namespace

void AddCondition(TExpTokenTree& expression, TExpTokenTree condition) {
  const TExpToken* parent = condition->Parent;
  condition->Parent = nullptr;
  if (!expression) {
    expression = std::move(condition);
    return;
  }
  // Allocation and text copying come before the two release calls, so an exception there leaves
  // both trees with their owners.
  TExpTokenTree node = NewExpToken();
  node->NodeClass = enBINARY;
  // With a = 1 held and b = 2 taken from under an OR, the result is a = 1 OR b = 2; a NOT parent
  // would give AND.
  if (parent != nullptr && IsAndOr(*parent)) {
    node->Text = parent->Text;
    node->Operator = parent->Operator;
  } else {
    node->Text = "AND";
    node->Operator = eoAND;
  }
  node->DataType = dtBoolean;
  node->DataSize = 2;
  node->Left = expression.release();
  node->Right = condition.release();
  node->Left->Parent = node->Right->Parent = node.get();
  expression = std::move(node);
}

void AddTablesRead(const TDataQuery& query, const TExpToken* tree, std::set<const TSourceTable*>& tables) {
  ForEachColumn(tree, [&](const TExpToken& column) {
    const auto* table = dynamic_cast<const TSourceTable*>(column.SourceTable);
    int32_t number = 0;
    // The lookup requires number, but its value is not used here.
    if (table == nullptr) table = query.FindSourceTableForField(column.TableName, column.ColumnName, number);
    if (table != nullptr) tables.insert(table);
    return true;
  });
}

bool ReadsOtherTables(const TExpToken* tree, const TSourceTable* first, const TSourceTable* second) {
  // The visitor answers false at the first column of a third table, which ends the walk; columns
  // without a source table pass.
  return !ForEachColumn(tree, [&](const TExpToken& column) {
    const auto* table = dynamic_cast<const TSourceTable*>(column.SourceTable);
    return table == nullptr || table == first || table == second;
  });
}

TSourceTable* TableOfColumns(const TExpToken* tree, bool& several) {
  TSourceTable* table = nullptr;
  // Must be cleared before the walk, because Collect returns immediately when several is already
  // true.
  several = false;
  Collect(tree, table, several, 0);
  return table;
}

}  // namespace kestrova
