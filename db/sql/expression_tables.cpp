// The source tables of an expression's columns.
#include "db/sql/expression_tables.h"

#include <vector>

#include "db/sql/data_query.h"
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

void AddCondition(TExpTokenTree& expression, TExpTokenTree condition) {
  const TExpToken* parent = condition->Parent;
  condition->Parent = nullptr;
  if (!expression) {
    expression = std::move(condition);
    return;
  }
  TExpTokenTree node = NewExpToken();
  node->NodeClass = enBINARY;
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

bool ReadsOtherTables(const TExpToken* tree, const TSourceTable* first, const TSourceTable* second) {
  if (tree == nullptr) return false;
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enFIELD) {
      const auto* table = dynamic_cast<const TSourceTable*>(node->SourceTable);
      if (table != nullptr && table != first && table != second) return true;
      continue;
    }
    pending.insert(pending.end(), {node->Left, node->Right, node->Third});
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
  }
  return false;
}

void AddTablesRead(const TDataQuery& query, const TExpToken* tree, std::set<const TSourceTable*>& tables) {
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enFIELD) {
      const auto* table = dynamic_cast<const TSourceTable*>(node->SourceTable);
      int32_t number = 0;
      if (table == nullptr) table = query.FindSourceTableForField(node->TableName, node->ColumnName, number);
      if (table != nullptr) tables.insert(table);
      continue;
    }
    pending.insert(pending.end(), {node->Left, node->Right, node->Third});
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
  }
}

TSourceTable* TableOfColumns(const TExpToken* tree, bool& several) {
  TSourceTable* table = nullptr;
  several = false;
  Collect(tree, table, several, 0);
  return table;
}

}  // namespace kestrova
