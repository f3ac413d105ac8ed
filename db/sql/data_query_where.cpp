// WHERE reduction and filters: comparisons between two tables become inner joins, other
// conditions over several tables the scan expression; what refers to one table is installed as
// cursor filters in two passes (index-answered conditions first, so that the join order sees
// filtered counts). Also the type analysis of WHERE, scan and join conditions, the field
// callbacks through which expressions read the current rows, and the filters of IN (SELECT ...).
#include <optional>

#include "db/engine/cursor/handed_rating.h"
#include "db/engine/data_cursor.h"
#include "db/engine/field_definition.h"
#include "db/sql/data_query.h"
#include "db/sql/expression_tables.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/expr/stored_values.h"

using kestrova::TExpTokenTree;

namespace {

constexpr char WhereContext[] = "WHERE or JOIN clause";

// A text may stand for a column only as an operand of a comparison or a predicate, as the
// expression verification has it.
bool MayNameAColumn(const TExpToken* parent) {
  // A text at the root of a tree has no parent, so it stays a plain constant.
  return parent != nullptr && (kestrova::IsComparison(*parent) || parent->NodeClass == enEXTBINARY);
}

// Gives a node that has been taken out of its tree back to the pool, alone: its operands live on
// elsewhere.
void ReturnNodeAlone(TExpToken* node) {
  node->Left = node->Right = node->Third = nullptr;
  node->Arguments.clear();
  ReturnExpTokenInstance(node);
}

// The node takes over the content and operands of other, keeping its own place in the tree; the
// emptied other node goes back to the pool.
void TakeOverOperand(TExpToken& node, TExpToken* other) {
  // Copy overwrites the node's links with those of the other node, so the parent is saved first
  // and the operands, which still point up at the other node, are turned to this one afterwards.
  // Whoever holds a pointer to the node, such as the AND above it, needs no change.
  TExpToken* parent = node.Parent;
  node.Copy(*other);
  node.Third = other->Third;
  node.Parent = parent;
  for (TExpToken* child : {node.Left, node.Right, node.Third}) {
    if (child != nullptr) child->Parent = &node;
  }
  for (TExpToken* argument : node.Arguments) {
    if (argument != nullptr) argument->Parent = &node;
  }
  ReturnNodeAlone(other);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The tables of a tree.

bool TDataQuery::ContainsMultipleDataSources(std::string& aliasName, TExpToken* tree) {
  // Starting with the tree's own parent lets a text passed in as a bare operand still be
  // recognised as the operand of a comparison.
  return ContainsMultipleDataSources(aliasName, tree, tree != nullptr ? tree->Parent : nullptr, 0);
}

// Returns true as soon as two different correlation names meet; aliasName is then empty and of no
// use. On false it holds the one name found, or nothing for a tree without columns. The walk is
// not a pure test: it also binds the columns it meets to their source tables.
bool TDataQuery::ContainsMultipleDataSources(std::string& aliasName, TExpToken* tree, const TExpToken* parent,
                                             int32_t depth) {
  aliasName.clear();
  // A tree nested deeper than the limit counts as naming no table from there down.
  if (tree == nullptr || depth > kestrova::MaxExpressionDepth) return false;
  switch (tree->NodeClass) {
    case enUNARY:
      return ContainsMultipleDataSources(aliasName, tree->Left, tree, depth + 1);
    case enBINARY:
    case enCOMPARE: {
      std::string a;
      std::string b;
      if (ContainsMultipleDataSources(a, tree->Left, tree, depth + 1)) return true;
      if (ContainsMultipleDataSources(b, tree->Right, tree, depth + 1)) return true;
      return EvaluateAliases(a, b, aliasName);
    }
    case enFIELD: {
      int32_t number = 0;
      // An unqualified column gets the alias of the table that has it, so later comparisons of
      // names see the same spelling for qualified and unqualified columns. A column that is not
      // found keeps the name as written, and that name still counts as a table in the result.
      if (TSourceTable* table = FindSourceTableForField(tree->TableName, tree->ColumnName, number)) {
        tree->SourceTable = table;
        tree->TableName = table->AliasName;
        if (number != 0) tree->FieldNumber = static_cast<uint16_t>(number);
      }
      aliasName = tree->TableName;
      return false;
    }
    case enCONST: {
      // Parameters and texts outside a comparison or predicate are values, never column names.
      if (tree->DataType != dtString || tree->IsParameter || !MayNameAColumn(parent)) return false;
      int32_t number = 0;
      const std::string text(kestrova::StoredText(*tree));
      if (text.empty() || text == "*") return false;
      // A text that matches no column leaves the name empty, so it goes with whichever table the
      // other operand names.
      if (TSourceTable* table = FindSourceTableForField(tree->TableName, text, number)) {
        tree->SourceTable = table;
        tree->TableName = table->AliasName;
        tree->FieldNumber = static_cast<uint16_t>(number);
        aliasName = tree->TableName;
      }
      return false;
    }
    case enFUNC:
    case enEXTBINARY: {
      std::string running;
      // The names are folded from left to right: for arguments a.x, 1, b.y the running name is
      // "a", stays "a" past the constant, and clashes at "b", which gives true.
      for (TExpToken* argument : tree->Arguments) {
        std::string name;
        if (ContainsMultipleDataSources(name, argument, tree, depth + 1)) return true;
        std::string merged;
        if (EvaluateAliases(running, name, merged)) return true;
        running = merged;
      }
      aliasName = running;
      return false;
    }
    default:
      return false;
  }
}

bool TDataQuery::EvaluateAliases(const std::string& a, const std::string& b, std::string& name) {
  name.clear();
  // Two names clash only when both are present and differ: "a" with "b" gives true, "a" with "a"
  // or with an empty name gives false and the name "a".
  if (!a.empty() && !b.empty()) {
    if (a != b) return true;
    name = a;
  } else {
    name = a.empty() ? b : a;
  }
  return false;
}

// Finds a comparison with columns of different tables on its two sides, looking through NOT, AND
// and OR. Comparing a column with a constant, or two columns of one table, is no join.
bool TDataQuery::ContainsJoins(TExpToken* tree) {
  if (tree == nullptr) return false;
  if (tree->NodeClass == enUNARY) return ContainsJoins(tree->Left);
  if (kestrova::IsAndOr(*tree)) return ContainsJoins(tree->Left) || ContainsJoins(tree->Right);
  if (!kestrova::IsComparison(*tree) || !ContainsFields(tree->Left) || !ContainsFields(tree->Right)) return false;
  std::string name;
  return ContainsMultipleDataSources(name, tree);
}

// ---------------------------------------------------------------------------------------------
// Reduction.

void TDataQuery::ReduceWhereExpression() {
  // Afterwards the WHERE tree holds just the conditions that can be put on single tables by
  // EvaluateWhereExpression; it is gone if nothing of that kind remains.
  if (!WhereExpression) return;
  if (ReduceNextWhereExpressionToken(WhereExpression.get(), nullptr)) {
    // Every node now lives in a join or the scan expression, or went back to the pool.
    (void)WhereExpression.release();
    HasWhere = false;
  }
}

bool TDataQuery::ReduceNextWhereExpressionToken(TExpToken* node, TExpToken* parent) {
  node->Parent = parent;
  std::string name;
  switch (node->NodeClass) {
    case enUNARY:
      if (ContainsMultipleDataSources(name, node->Left)) {
        // The new owner takes the node while its parent still points to it, so true must be
        // returned to make the parent let go.
        AddScanTokens(TExpTokenTree(node));
        return true;
      }
      if (node->Left != nullptr && ReduceNextWhereExpressionToken(node->Left, node)) {
        ReturnNodeAlone(node);
        return true;
      }
      return false;
    case enBINARY:
    case enCOMPARE:
      break;
    case enFUNC:
    case enEXTBINARY:
      if (ContainsMultipleDataSources(name, node)) {
        AddScanTokens(TExpTokenTree(node));
        return true;
      }
      return false;
    default:
      return false;
  }
  if (kestrova::IsAndOr(*node)) {
    // The sides of an OR cannot be applied separately, since a row may pass by either one. An OR
    // over several tables therefore moves to the scan expression whole, while an AND can be split.
    if (node->Operator == eoOR && ContainsMultipleDataSources(name, node)) {
      AddScanTokens(TExpTokenTree(node));
      return true;
    }
    const bool left = ReduceNextWhereExpressionToken(node->Left, node);
    const bool right = ReduceNextWhereExpressionToken(node->Right, node);
    if (left && right) {
      ReturnNodeAlone(node);
      return true;
    }
    // Just one side is left, so the AND has nothing to combine and becomes that side. The link to
    // the side that was taken is overwritten without being followed.
    if (left != right) TakeOverOperand(*node, left ? node->Right : node->Left);
    return false;
  }
  if (!kestrova::IsComparison(*node)) return false;
  const bool leftColumns = ContainsFields(node->Left);
  const bool rightColumns = ContainsFields(node->Right);
  if (leftColumns && rightColumns) {
    if (!MultipleSourceTables) return false;
    std::string a;
    std::string b;
    // A join needs one table on each side: a.x + b.y = c.z is refused here, while a.x + a.y = c.z
    // passes.
    if (ContainsMultipleDataSources(a, node->Left) || ContainsMultipleDataSources(b, node->Right)) {
      RaiseSqlError("The join condition cannot contain multiple table correlation names in either the left or "
                    "right operand in WHERE or JOIN clause");
    }
    // Both sides name the same table, as in a.x = a.y, so the condition stays in WHERE as a filter
    // on it.
    if (a == b) return false;
    TSourceTable* t1 = a.empty() ? nullptr : FindSourceTable(a);
    TSourceTable* t2 = b.empty() ? nullptr : FindSourceTable(b);
    if (t1 == nullptr || t2 == nullptr) {
      RaiseSqlError("Internal join error attempting to validate table correlation names involved in join");
    }
    // The table that comes earlier in the join order is to drive the join. Operands and table
    // pointers are swapped together, so the left operand belongs to t1 from here on.
    if (t2->JoinOrder < t1->JoinOrder) ReverseJoin(*node, t1, t2);
    if (!t1->IsJoinedTo(jtInner, t2)) {
      // Adding the condition to a left outer join would change which rows match instead of
      // removing rows from the result, so it is tested as a scan condition.
      if (t1->IsJoinedTo(jtLeftOuter, t2) || t2->IsJoinedTo(jtLeftOuter, t1)) {
        AddScanTokens(TExpTokenTree(node));
        return true;
      }
      // The two tables are already joined the other way round; turning the condition makes it
      // follow the direction of that join.
      if (t2->IsJoinedTo(jtInner, t1)) {
        ReverseJoin(*node, t1, t2);
      } else if (IsTargetOfJoin(nullptr, t2)) {
        // t2 is already reached from t1 through other tables, and a second join to it would give
        // it two parents. With inner joins A to B and B to C, the condition a.x = c.z is added to
        // the join from B to C. If t2 is not the target of an inner join, the condition is scanned
        // instead.
        if (ValidPathExists(t1, t2)) {
          if (IsTargetOfInnerJoin(nullptr, t2)) {
            TSourceTable* driver = GetParentTable(jtInner, t2);
            TJoin* join = driver != nullptr ? driver->GetJoin(jtInner, t2) : nullptr;
            if (join == nullptr) RaiseSqlError("Internal join error attempting to combine join expressions");
            join->AddJoinTokens(jtInner, TExpTokenTree(node));
          } else {
            AddScanTokens(TExpTokenTree(node));
          }
          return true;
        }
        // t1 has no driver while t2 is driven by a table not reached from t1. Letting t2 drive t1
        // gives each of them a single driver.
        if (!IsTargetOfJoin(nullptr, t1)) {
          // In statements other than SELECT the table in first place keeps it, so the joins
          // leading to t2 are flipped and the orders are set anew.
          if (StatementKind != skSelect && t1->JoinOrder == 1) {
            FlipJoins(jtInner, t2);
            SetJoinOrders();
          } else {
            ReverseJoin(*node, t1, t2);
            // After the swap t2 is the former root and must come behind its new driver: if the
            // driver has order 3, it gets 4. The orders that depend on it are then moved by
            // BumpJoinOrders.
            t2->JoinOrder = static_cast<uint16_t>(t1->JoinOrder + 1);
            t2->BumpJoinOrders();
          }
        }
      }
    }
    t1->AddJoin(jtInner, TExpTokenTree(node), t2);
    return true;
  }
  if (!leftColumns && !rightColumns) return false;
  // Puts the column on the left, so that 5 < a.x reads a.x > 5 and the check below needs to look
  // at the left operand alone.
  if (rightColumns) ReverseBinaryTokenOperator(*node);
  if (ContainsMultipleDataSources(name, node->Left)) {
    AddScanTokens(TExpTokenTree(node));
    return true;
  }
  return false;
}

// The pointers are taken by reference because the caller goes on with them: the left operand must
// keep belonging to table1.
void TDataQuery::ReverseJoin(TExpToken& comparison, TSourceTable*& table1, TSourceTable*& table2) {
  ReverseBinaryTokenOperator(comparison);
  std::swap(table1, table2);
}

// Follows the joins downwards from one table with an explicit stack. The start itself is not
// compared with the target, and joins of type jtNone do not count as a path.
bool TDataQuery::ValidPathExists(const TSourceTable* from, const TSourceTable* to) const {
  // Joins form a tree; the depth bound only guards against a damaged one.
  std::vector<std::pair<const TSourceTable*, std::size_t>> stack{{from, 0}};
  while (!stack.empty()) {
    auto [table, depth] = stack.back();
    stack.pop_back();
    if (depth > SourceTables.size()) continue;
    for (const auto& join : table->Joins) {
      if (join->JoinType == jtNone) continue;
      if (join->JoinedTable == to) return true;
      stack.emplace_back(join->JoinedTable, depth + 1);
    }
  }
  return false;
}

void TDataQuery::AddScanTokens(TExpTokenTree tree) {
  kestrova::AddCondition(ScanExpression, std::move(tree));
  HasScanExpression = true;
}

void TDataQuery::AddTempScanTokens(TExpTokenTree tree) {
  kestrova::AddCondition(TempScanExpression, std::move(tree));
  HasTempScanExpression = true;
}

// ---------------------------------------------------------------------------------------------
// Installing the WHERE filters.

void TDataQuery::EvaluateWhereExpression(bool firstPass) {
  if (WhereExpression) EvaluateNextWhereExpression(firstPass, WhereExpression.get());
}

// Cuts the remaining WHERE tree into the largest parts that concern one table and hands each to
// BuildWhereFilter. It expects ReduceWhereExpression to have removed conditions over several
// tables, and raises an error where a comparison or predicate still has one.
void TDataQuery::EvaluateNextWhereExpression(bool firstPass, TExpToken* node) {
  auto tableNamed = [&](const std::string& name) {
    TSourceTable* table = FindSourceTable(name);
    if (table == nullptr) {
      RaiseSqlError("Table correlation name '" + name + "' referenced in WHERE clause is not defined in the FROM clause");
    }
    return table;
  };
  // Fills in the name as well as testing the tree, so callers read the name after the call.
  auto singleTable = [&](TExpToken* tree, std::string& name) {
    return !ContainsMultipleDataSources(name, tree) && !ContainsJoins(tree);
  };
  std::string name;
  if (node->NodeClass == enUNARY) {
    if (node->Left == nullptr || singleTable(node->Left, name)) {
      BuildWhereFilter(firstPass, *node, tableNamed(name));
    } else {
      EvaluateNextWhereExpression(firstPass, node->Left);
    }
    return;
  }
  if (kestrova::IsAndOr(*node)) {
    std::string a;
    std::string b;
    const bool left = singleTable(node->Left, a);
    const bool right = singleTable(node->Right, b);
    // a.x = 1 AND a.y = 2 becomes one filter on a, while a.x = 1 AND b.y = 2 is split into one
    // filter for each table. A side that names no table goes along with the other.
    if (left && right && (a == b || a.empty() || b.empty())) {
      BuildWhereFilter(firstPass, *node, tableNamed(a.empty() ? b : a));
    } else {
      EvaluateNextWhereExpression(firstPass, node->Left);
      EvaluateNextWhereExpression(firstPass, node->Right);
    }
    return;
  }
  if (kestrova::IsComparison(*node)) {
    const bool leftColumns = ContainsFields(node->Left);
    const bool rightColumns = ContainsFields(node->Right);
    if (leftColumns || rightColumns) {
      std::string a;
      std::string b;
      const bool severalLeft = leftColumns && ContainsMultipleDataSources(a, node->Left);
      const bool severalRight = rightColumns && ContainsMultipleDataSources(b, node->Right);
      // A comparison between two tables should have become a join or a scan condition by now.
      if (severalLeft || severalRight || (leftColumns && rightColumns && a != b)) {
        RaiseSqlError("Internal table filter error");
      }
      name = leftColumns ? a : b;
    }
    BuildWhereFilter(firstPass, *node, tableNamed(name));
    return;
  }
  if (node->NodeClass == enEXTBINARY) {
    if (ContainsMultipleDataSources(name, node->GetArgumentExpToken(0))) RaiseSqlError("Internal table filter error");
    BuildWhereFilter(firstPass, *node, tableNamed(name));
    return;
  }
  if (ContainsMultipleDataSources(name, node)) RaiseSqlError("Internal table filter error");
  BuildWhereFilter(firstPass, *node, tableNamed(name));
}

// Decides where a one-table condition is tested: as a cursor filter, or in the temporary scan
// expression. The condition itself is not changed, because the second pass walks the same tree
// again; what gets installed is a copy built here.
bool TDataQuery::BuildWhereFilter(bool firstPass, const TExpToken& condition, TSourceTable* table) {
  TExpTokenTree expression(BuildNextFilterExpression(condition, reinterpret_cast<intptr_t>(this),
                                                     EvaluateExpressionFieldData, LanguageID,
                                                     static_cast<uint16_t>(SortID), false, true));
  expression->Parent = nullptr;
  TDataCursor& cursor = *table->Cursor;
  // Whether this very tree was rated here: the filter made from it takes that rating over.
  bool ratedNow = false;
  if (!LiveResultPrepared && !SimpleCountResult) {
    // A condition is rated once per execution: the cost rules depend on record counts, which the
    // first pass's filters change, and a condition rated differently by the two passes would be
    // installed by neither.
    auto rated = FWhereLevels.find(&condition);
    TOptimizeLevel level;
    if (rated != FWhereLevels.end()) {
      level = rated->second;
    } else {
      level = cursor.GetExpressionOptimizeLevel(*expression, true, true);
      FWhereLevels.emplace(&condition, level);
      ratedNow = true;
    }
    // The first pass installs what an index can answer and leaves olNone conditions alone; the
    // second does the reverse. Under olNone, a lone table or the target of an inner join has its
    // condition tested during the scan, and other tables go on to the checks below.
    if (level == olNone) {
      if (firstPass) return true;
      if (SourceTables.size() == 1 || IsTargetOfInnerJoin(nullptr, table)) {
        AddTempScanTokens(std::move(expression));
        return true;
      }
    } else if (!firstPass) {
      return true;
    }
    if (MultipleSourceTables && CanStandWithoutRow(table)) {
      // A filter would hide the joined rows and so the unmatched driving rows would appear;
      // a table below the outer-joined one shows no row with it.
      AddTempScanTokens(std::move(expression));
      return true;
    }
  }
  TFilter* handle = nullptr;
  // The filter's first build, at its activation, takes the records of a small range the rating
  // just counted.
  std::optional<kestrova::THandedRating> handed;
  // The object is declared outside this branch so that it still lives when ActivateFilter runs at
  // the end.
  if (ratedNow) handed.emplace(cursor, *expression, true, true);
  // The tree is released only after AddFilter has returned: until then an exception must still
  // free it here, and afterwards the filter owns it.
  cursor.AddFilter(0, nullptr, expression.get(), true, nullptr, false, true, true, false, false, handle);
  (void)expression.release();
  WhereFilter = handle;
  cursor.ActivateFilter(handle);
  return true;
}

// Climbs from the table to the root of its join tree. With A LEFT OUTER JOIN B and B joined to C,
// the answer for C is true: C is no outer target itself, but its parent B is, and C has no row
// when B has none.
bool TDataQuery::CanStandWithoutRow(const TSourceTable* table) const {
  // A join tree has no cycles; the bound only guards against a damaged one.
  for (std::size_t steps = 0; table != nullptr && steps <= SourceTables.size(); ++steps) {
    if (IsTargetOfOuterJoin(jtLeftOuter, nullptr, table)) return true;
    const TSourceTable* parent = nullptr;
    for (const auto& source : SourceTables) {
      for (const auto& join : source->Joins) {
        if (join->JoinedTable == table) parent = source.get();
      }
    }
    table = parent;
  }
  return false;
}

// Returns the query to its state before filters were installed, so that the next execution starts
// with unfiltered cursors.
void TDataQuery::ResetAllSourceFilters(bool appendFollows) {
  for (const auto& table : SourceTables) {
    // The joins give up their handles before the cursors drop the filters below, so no join keeps
    // a handle to a filter that is gone.
    for (const auto& join : table->Joins) join->FreeJoinFilterHandle();
  }
  if (SubSelectFilter != nullptr && ResultCursor != nullptr && ResultCursor->IsOpen) {
    ResultCursor->DropFilter(SubSelectFilter);
  }
  SubSelectFilter = nullptr;
  SubSelectFilterExpression.reset();
  for (const auto& table : SourceTables) {
    TDataCursor* cursor = table->Cursor.get();
    // Dropping no filter only re-reads the cursor's position under the read lock. The append's
    // own lock brings the cursor up to date with every change, this program's and others', and
    // the append reads nothing of the position it replaces.
    const bool leftAsIs =
        appendFollows && cursor != nullptr && cursor->FilterList.empty() && !cursor->GetIsRemote();
    if (cursor != nullptr && cursor->IsOpen && !leftAsIs) cursor->DropFilter(nullptr);
    table->AtEnd = false;
  }
  WhereFilter = nullptr;
  // The ratings are keyed by node address and depend on record counts, so they must not outlive
  // the execution: a pooled node may return at the same address with another condition.
  FWhereLevels.clear();
}

// ---------------------------------------------------------------------------------------------
// Type analysis.

namespace {

// The first column that names a correlation name no source table has; nullptr when none.
const TExpToken* FindUndefinedCorrelation(const TDataQuery& query, const TExpToken* node, int32_t depth) {
  // Columns without a correlation name are passed over; ResolveColumn deals with them later.
  if (node == nullptr || depth > kestrova::MaxExpressionDepth) return nullptr;
  if (node->NodeClass == enFIELD && !node->TableName.empty() && query.FindSourceTable(node->TableName) == nullptr) {
    return node;
  }
  for (const TExpToken* child : {node->Left, node->Right, node->Third}) {
    if (const TExpToken* found = FindUndefinedCorrelation(query, child, depth + 1)) return found;
  }
  for (const TExpToken* argument : node->Arguments) {
    if (const TExpToken* found = FindUndefinedCorrelation(query, argument, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

void TDataQuery::VerifyWhereExpression() {
  if (!WhereExpression) return;
  // Checked ahead of the type analysis so that the error can name the unknown table; ResolveColumn
  // could only report that the column was not found.
  if (const TExpToken* column = FindUndefinedCorrelation(*this, WhereExpression.get(), 0)) {
    RaiseSqlError("Table correlation name '" + column->TableName +
                  "' referenced in WHERE clause is not defined in the FROM clause");
  }
  VerifyJoinExpression(*WhereExpression);
}

void TDataQuery::VerifyScanExpression() {
  if (ScanExpression) VerifyJoinExpression(*ScanExpression);
}

void TDataQuery::VerifyJoinExpression(TExpToken& tree) {
  VerifyExpressionToken(QORVEX_SQLPARSE, {}, {}, WhereContext, tree, tree.Parent, reinterpret_cast<intptr_t>(this),
                        VerifyExpressionFieldData, true, true, this);
  // The type of the root is known only after the verification above has worked its way up the
  // tree.
  if (tree.DataType != dtBoolean) RaiseSqlError("WHERE or JOIN clause must be a boolean expression");
}

void TDataQuery::VerifyJoins() {
  for (const auto& table : SourceTables) table->VerifyJoins();
}

bool TDataQuery::VerifyExpressionFieldData(intptr_t userData, TExpToken& node) {
  return reinterpret_cast<TDataQuery*>(userData)->ResolveColumn(node, node.ColumnName);
}

// Binds the node to its table and gives it the stored type, size and scale of the column, on which
// the type analysis relies. The node is left as it was when the column is not found.
bool TDataQuery::ResolveColumn(TExpToken& node, const std::string& columnName) const {
  int32_t number = 0;
  TSourceTable* table = FindSourceTableForField(node.TableName, columnName, number);
  if (table == nullptr || number == 0) return false;
  TFieldDefinition field{};
  table->Cursor->GetPhysicalFieldDefinition(number, field);
  node.SourceTable = table;
  node.FieldNumber = static_cast<uint16_t>(number);
  node.TableName = table->AliasName;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.DataSize = field.PhysicalSize;
  node.Scale = field.Decimals;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Evaluation on the current rows.

bool TDataQuery::EvaluateScanExpression() {
  // ScanExpression is dereferenced without a test, so callers must check that there is one.
  return ScanCondition.Holds(*ScanExpression, nullptr, reinterpret_cast<intptr_t>(this), EvaluateExpressionFieldData,
                             LocateExpressionFieldData, LanguageID, static_cast<uint16_t>(SortID), true);
}

bool TDataQuery::EvaluateTempScanExpression() {
  return TempScanCondition.Holds(*TempScanExpression, nullptr, reinterpret_cast<intptr_t>(this),
                                 EvaluateExpressionFieldData, LocateExpressionFieldData, LanguageID,
                                 static_cast<uint16_t>(SortID), true);
}

bool TDataQuery::EvaluateExpressionFieldData(intptr_t, uint8_t*, TExpToken& node) {
  // The table comes from the node, not from the user data, so a column of an outer query's table
  // is read from that table's current row. A node whose source is not a TSourceTable is left
  // unchanged.
  auto* table = dynamic_cast<TSourceTable*>(node.SourceTable);
  if (table == nullptr || !table->Cursor) return true;
  uint8_t* record = table->GetRecordBufferPtr();
  // Without a record buffer there is no current row, and the column reads as NULL.
  if (record == nullptr) {
    node.IsNull = true;
    return true;
  }
  TDataCursor::EvaluateFilterFieldData(reinterpret_cast<intptr_t>(table->Cursor.get()), record, node);
  // An outer join without a match: the record ID of the cleared buffer is no value.
  if (node.DataType == dtInteger && node.SubType == sbAutoInc && table->AtEnd) node.IsNull = true;
  return true;
}

bool TDataQuery::LocateExpressionFieldData(intptr_t userData, uint8_t*, const TExpToken& node,
                                           kestrova::TStoredField& field) {
  // The query's own tables are found without a type check; a column of an outer query's table
  // takes the check the load callback makes.
  const TDataQuery& query = *reinterpret_cast<const TDataQuery*>(userData);
  // False tells the evaluation to obtain the value through EvaluateExpressionFieldData instead.
  TSourceTable* table = nullptr;
  for (auto own = query.SourceTables.begin(); table == nullptr && own != query.SourceTables.end(); ++own) {
    if (static_cast<TExpressionSource*>(own->get()) == node.SourceTable) table = own->get();
  }
  if (table == nullptr) table = dynamic_cast<TSourceTable*>(node.SourceTable);
  // An outer join's unmatched row makes the record ID NULL: that stays with the callback.
  if (table == nullptr || !table->Cursor || node.SubType == sbAutoInc) return false;
  return table->Cursor->LocateStoredField(table->GetRecordBufferPtr(), node, field);
}

// Reads columns from the row of the result, where EvaluateExpressionFieldData reads them from the
// source tables.
bool TDataQuery::EvaluateResultFieldData(intptr_t userData, uint8_t* record, TExpToken& node) {
  TDataQuery& query = *reinterpret_cast<TDataQuery*>(userData);
  if (query.ResultCursor == nullptr || record == nullptr) return true;
  TDataCursor::EvaluateFilterFieldData(reinterpret_cast<intptr_t>(query.ResultCursor), record, node);
  return true;
}

// ---------------------------------------------------------------------------------------------
// IN (SELECT ...).

bool TDataQuery::VerifySubSelectFieldData(TExpToken& node) {
  // IN compares with the first column of the sub-select. On a live result that column is looked up
  // in its source table by name; otherwise the node gets the column's number in the result table,
  // with the type taken from the source column.
  if (ResultFields.empty()) return false;
  const TResultField& column = *ResultFields.front();
  if (LiveResult) return ResolveColumn(node, column.SourceFieldName);
  node.FieldNumber = static_cast<uint16_t>(column.ResultFieldNumber);
  node.TableName = column.SourceTableAlias;
  node.DataType = static_cast<TDataType>(column.SourceDataType);
  node.SubType = static_cast<TDataSubType>(column.SourceDataSubType);
  node.DataSize = column.SourceSize;
  node.Scale = column.SourceScale;
  return true;
}

void TDataQuery::BuildSubSelectFilter(TExpToken& node) {
  if (ResultCursor == nullptr) RaiseSqlError("Sub-select has no result");
  TExpTokenTree expression(BuildNextSubSelectFilter(node));
  try {
    // The filter is created once and later calls merely swap its tree, as the outer value changes.
    if (SubSelectFilter == nullptr) {
      ResultCursor->AddFilter(0, nullptr, expression.get(), false, nullptr, true, false, false, false, false,
                              SubSelectFilter);
      ResultCursor->ActivateFilter(SubSelectFilter);
    } else {
      ResultCursor->ResetFilter(expression.get(), SubSelectFilter);
    }
  } catch (...) {
    // The filter goes before either of its trees.
    if (SubSelectFilter != nullptr) ResultCursor->DropFilter(SubSelectFilter);
    SubSelectFilter = nullptr;
    SubSelectFilterExpression.reset();
    throw;
  }
  // The previous tree is freed by this assignment, so it must come after ResetFilter has moved the
  // filter to the new one.
  SubSelectFilterExpression = std::move(expression);
}

// Builds a new tree in which the outer values are constants. For an outer value of 7 compared for
// equality with the sub-select's column, the result is column = 7. The caller owns the returned
// tree; the given one stays intact for the next outer row.
TExpToken* TDataQuery::BuildNextSubSelectFilter(const TExpToken& tree) {
  TExpTokenTree copy = kestrova::NewExpToken();
  copy->Copy(tree);
  // Copy also took over the links to the operands, which still belong to the given tree; they are
  // cleared before the copy gets its own.
  copy->Left = copy->Right = copy->Third = nullptr;
  copy->Arguments.clear();
  copy->Parent = nullptr;
  if (kestrova::IsComparison(tree) && tree.Left != nullptr && tree.Right != nullptr) {
    // The sub-select's column on the left, the outer value in that column's type on the right.
    TExpTokenTree column = kestrova::NewExpToken();
    column->Copy(*tree.Right);
    column->Left = column->Right = column->Third = nullptr;
    column->Arguments.clear();
    // The right operand may stand for the sub-select itself, so its copy is made into a plain
    // column, without operator, sub-query or source table.
    column->NodeClass = enFIELD;
    column->Operator = eoNOTDEFINED;
    column->SubQuery = nullptr;
    column->SourceTable = nullptr;
    // The constant is built before the column is released into the copy, so an exception during
    // the evaluation still frees both.
    copy->Right = EvaluateConstant(*column, *tree.Left, reinterpret_cast<intptr_t>(this), EvaluateResultFieldData,
                                   LanguageID, static_cast<uint16_t>(SortID), tree.Operator);
    copy->Left = column.release();
    copy->Left->Parent = copy->Right->Parent = copy.get();
    return copy.release();
  }
  if (tree.NodeClass == enUNARY && tree.Left != nullptr) {
    copy->Left = BuildNextSubSelectFilter(*tree.Left);
    copy->Left->Parent = copy.get();
  } else if (tree.NodeClass == enBINARY) {
    if (tree.Left != nullptr) copy->Left = BuildNextSubSelectFilter(*tree.Left);
    if (tree.Right != nullptr) copy->Right = BuildNextSubSelectFilter(*tree.Right);
    if (copy->Left != nullptr) copy->Left->Parent = copy.get();
    if (copy->Right != nullptr) copy->Right->Parent = copy.get();
  } else if (tree.NodeClass == enFUNC) {
    for (const TExpToken* argument : tree.Arguments) {
      TExpToken* built = nullptr;
      if (argument != nullptr) {
        // Arguments that contain columns are rebuilt, and the others are evaluated to constants
        // now. A null argument is kept as null, so the later ones hold their positions.
        built = ContainsFields(argument)
                    ? BuildNextSubSelectFilter(*argument)
                    : EvaluateExpressionToken(*argument, nullptr, reinterpret_cast<intptr_t>(this),
                                              EvaluateResultFieldData, LanguageID, static_cast<uint16_t>(SortID));
        built->Parent = copy.get();
      }
      copy->Arguments.push_back(built);
    }
  }
  return copy.release();
}
