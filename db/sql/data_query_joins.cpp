// A query's source tables and its join tree: opening and refreshing the tables, the default cross
// joins in FROM order, the JOIN ... ON clauses, right outer joins read from the other side, the
// reordering that lets the smallest inner-joined table drive, and the reading order.
#include <algorithm>
#include <set>

#include "db/engine/data_cursor.h"
#include "db/sql/data_query.h"
#include "db/sql/expression_tables.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/filter_rewriting.h"

using kestrova::TExpTokenTree;

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

// Numbers the tables from 1 in list order before each one is opened; SetupJoinExpressions and
// GetJoinExpressionSourceTable compare these numbers, so this must run before them. The first
// table also lends the query its language and sort order, each only where the statement did not
// give its own.
void TDataQuery::OpenSourceTables() {
  uint16_t order = 0;
  for (const auto& table : SourceTables) {
    table->JoinOrder = ++order;
    table->Open(this, PasswordNeeded, RequestLive);
    if (order == 1) {
      if (!LanguageGiven) LanguageID = table->Cursor->LanguageID;
      if (!SortGiven) SortID = static_cast<int16_t>(table->Cursor->SortID);
    }
  }
}

// Passes false where OpenSourceTables passes RequestLive, so a live request for the query does not
// reach these tables.
void TDataQuery::OpenExtraTables() {
  for (const auto& table : ExtraTables) table->Open(this, PasswordNeeded, false);
}

void TDataQuery::RefreshSourceTables() {
  for (const auto& table : SourceTables) table->Refresh();
}

void TDataQuery::RefreshExtraTables() {
  for (const auto& table : ExtraTables) {
    // Checked before the call below, which goes through the cursor without a test of its own.
    if (!table->Cursor) RaiseSqlError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
}

void TDataQuery::InitializeSourceRecordBuffers() {
  for (const auto& table : SourceTables) table->InitializeRecordBuffer();
}

void TDataQuery::LockSourceTables() {
  for (const auto& table : SourceTables) table->Cursor->UserReadLockTable();
}

void TDataQuery::UnlockSourceTables() {
  for (const auto& table : SourceTables) table->Cursor->UserReadUnlockTable();
}

// ---------------------------------------------------------------------------------------------
// Setting up the join tree.

void TDataQuery::SetupDefaultJoins() {
  // Chains each table to its successor without a condition: A, B, C become A to B and B to C.
  // Writing i + 1 < size() instead of i < size() - 1 keeps an empty list from wrapping the
  // unsigned size.
  for (std::size_t i = 0; i + 1 < SourceTables.size(); ++i) {
    SourceTables[i]->AddJoin(jtNone, nullptr, SourceTables[i + 1].get());
  }
}

// Turns the parsed ON clauses into joins of the tree. The default joins may already aim at the
// same tables; ReduceDefaultJoins drops those afterwards.
void TDataQuery::SetupJoinExpressions() {
  for (const auto& expression : JoinExpressions) {
    TSourceTable* joined = expression->JoinedTable;
    if (!expression->Condition) continue;
    // The joined table hangs below the table its comparisons link it to; its other tests (one
    // column, IN, LIKE, functions) only read rows.
    TSourceTable* driving = GetJoinExpressionSourceTable(*expression->Condition, joined);
    if (driving == nullptr) {
      RaiseSqlError("Internal join error - JOIN clause expression for table " + Quoted(joined->AliasName) +
                    " is invalid");
    }
    // No condition reads a table written after the one it joins: that table has no row yet.
    std::set<const TSourceTable*> read;
    kestrova::AddTablesRead(*this, expression->Condition.get(), read);
    // Starts from the driving table, so its own position is tested too. For A JOIN B ON A.x = C.y
    // JOIN C, the driving table is A (1), but C (3) is also read; 3 is not below B's 2, so the
    // clause is refused.
    const TSourceTable* latest = driving;
    for (const TSourceTable* table : read) {
      if (table != joined && table->JoinOrder > latest->JoinOrder) latest = table;
    }
    if (latest->JoinOrder >= joined->JoinOrder) {
      RaiseSqlError("Internal join error - table correlation name " + Quoted(latest->AliasName) +
                    " in JOIN clause expression is invalid");
    }
    driving->AddJoin(expression->JoinType, std::move(expression->Condition), joined);
  }
}

// Searches the condition for the table the joined one should hang below, and may turn a comparison
// round on the way, so the tree can differ afterwards. Null means that no comparison of two
// columns names another table.
TSourceTable* TDataQuery::GetJoinExpressionSourceTable(TExpToken& tree, const TSourceTable* joinedTable) {
  if (tree.NodeClass == enUNARY) {
    return tree.Left != nullptr ? GetJoinExpressionSourceTable(*tree.Left, joinedTable) : nullptr;
  }
  if (kestrova::IsAndOr(tree)) {
    TSourceTable* left = tree.Left != nullptr ? GetJoinExpressionSourceTable(*tree.Left, joinedTable) : nullptr;
    TSourceTable* right = tree.Right != nullptr ? GetJoinExpressionSourceTable(*tree.Right, joinedTable) : nullptr;
    // The later table wins: where the two sides of an AND give tables with orders 1 and 2, the one
    // with order 2 drives.
    if (left != nullptr && right != nullptr) return left->JoinOrder > right->JoinOrder ? left : right;
    return left != nullptr ? left : right;
  }
  if (!kestrova::IsComparison(tree) || !ContainsFields(tree.Left) || !ContainsFields(tree.Right)) return nullptr;
  int32_t number = 0;
  const TExpToken* leftField = GetFieldToken(tree.Left);
  const TExpToken* rightField = GetFieldToken(tree.Right);
  TSourceTable* t1 = FindSourceTableForField(leftField->TableName, leftField->ColumnName, number);
  TSourceTable* t2 = FindSourceTableForField(rightField->TableName, rightField->ColumnName, number);
  // When the left column already belongs to another table the comparison is left as written, and
  // the right side is not consulted.
  if (t1 != nullptr && t1 != joinedTable) return t1;
  if (t2 != nullptr && t2 != joinedTable) {
    // The joined table's column goes to the right.
    if (t1 == joinedTable) ReverseBinaryTokenOperator(tree);
    return t2;
  }
  return nullptr;
}

void TDataQuery::FlipRightOuterJoins() {
  bool flipped = true;
  // FlipJoins reorders SourceTables, which the inner loop is walking, so the loop is left after
  // each flip and started afresh. It ends once no table is the target of a right outer join.
  while (flipped) {
    flipped = false;
    for (const auto& table : SourceTables) {
      TSourceTable* parent = GetParentTable(jtRightOuter, table.get());
      if (parent == nullptr) continue;
      // The flip would put the joined table ahead of the one the statement changes, so it is
      // refused for anything but a SELECT.
      if (StatementKind != skSelect && parent == GetMasterSourceTable()) {
        RaiseSqlError("Internal join error - table correlation name " + Quoted(table->AliasName) +
                      " cannot be the target of a RIGHT OUTER JOIN");
      }
      FlipJoins(jtRightOuter, table.get());
      SetJoinOrders();
      flipped = true;
      break;
    }
  }
}

// Makes table the top of its line of joins by reversing them from the top down. For A to B to C
// with C as the new top, the recursion first gives B to A, then this call gives C to B, and the
// list goes from A, B, C over B, A, C to C, B, A. The parent's other joins stay with the parent.
void TDataQuery::FlipJoins(TJoinType joinType, TSourceTable* table) {
  TSourceTable* parent = GetParentTable(joinType, table);
  if (parent == nullptr && joinType == jtInner) parent = GetParentTable(jtNone, table);
  if (parent == nullptr) return;
  FlipJoins(joinType, parent);
  auto& joins = parent->Joins;
  // Counted after the recursion, which may have added the parent's own reversed join, and before
  // the join to table is taken out.
  const bool move = joins.size() > 1;
  auto found = std::find_if(joins.begin(), joins.end(), [&](const std::unique_ptr<TJoin>& join) {
    // A default join also matches, since the way up for an inner flip may lead across one.
    return join->JoinedTable == table && (join->JoinType == joinType || join->JoinType == jtNone);
  });
  if (found == joins.end()) RaiseSqlError(" Internal join optimization error");
  // Taken out of the list first: erasing the entry while it still owned the join would destroy it.
  std::unique_ptr<TJoin> join = std::move(*found);
  joins.erase(found);
  join->FreeJoinFilterHandle();
  join->DrivingTable = table;
  join->JoinedTable = parent;
  join->FlipJoinTokens();
  // The sides have just been exchanged, so the rows that must all be kept now belong to the
  // driving side.
  if (join->JoinType == jtRightOuter) join->JoinType = jtLeftOuter;
  table->Joins.push_back(std::move(join));
  FlipJoin(parent, table, move);
}

// Keeps SourceTables in an order where a driving table stands before the tables below it. If A
// drives B and C and C is flipped up, a swap would give C, B, A with B ahead of its driver; moving
// C in front of A gives C, A, B. With a single join a swap is enough.
void TDataQuery::FlipJoin(TSourceTable* parent, TSourceTable* child, bool move) {
  auto position = [&](const TSourceTable* table) {
    return std::find_if(SourceTables.begin(), SourceTables.end(),
                        [&](const std::unique_ptr<TSourceTable>& t) { return t.get() == table; });
  };
  auto p = position(parent);
  auto c = position(child);
  if (p == SourceTables.end() || c == SourceTables.end()) RaiseSqlError(" Internal join optimization error");
  if (!move) {
    std::iter_swap(p, c);
    return;
  }
  std::unique_ptr<TSourceTable> moved = std::move(*c);
  SourceTables.erase(c);
  // The parent is looked up again because the erase may have invalidated p.
  SourceTables.insert(position(parent), std::move(moved));
}

void TDataQuery::SortJoinOrders() {
  // A stable sort, so tables that compare equal keep their present order.
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const std::unique_ptr<TSourceTable>& a, const std::unique_ptr<TSourceTable>& b) {
                     return CompareJoinOrders(*a, *b) < 0;
                   });
  SetJoinOrders();
}

void TDataQuery::SetJoinOrders() {
  uint16_t order = 0;
  for (const auto& table : SourceTables) table->JoinOrder = ++order;
}

// Leaves each table the target of one join at most. In A JOIN B ON ... both the default join and
// the inner one aim at B: the default one goes, and the inner one stays because IsTargetOfJoin
// ignores default joins. Two real joins to one table raise an error.
void TDataQuery::ReduceDefaultJoins() {
  for (const auto& table : SourceTables) {
    auto& joins = table->Joins;
    // Runs from the back so that an erase does not shift the entries still to be looked at.
    for (std::size_t i = joins.size(); i-- > 0;) {
      TJoin* join = joins[i].get();
      if (IsTargetOfJoin(join, join->JoinedTable)) {
        if (join->JoinType != jtNone) {
          RaiseSqlError("Internal join error - table correlation name " + Quoted(join->JoinedTable->AliasName) +
                        " is target of multiple join conditions in WHERE or JOIN clause");
        }
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join->JoinType == jtNone && join->JoinedTable->JoinOrder == 1) {
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reordering.

TSourceTable* TDataQuery::FindNewDrivingTable() {
  // A row-changing statement keeps its target driving: every turn would move it or stop short of
  // it, leaving part of the tree unread.
  if (NoJoinOptimize || StatementKind != skSelect || SourceTables.size() < 2) return nullptr;
  TSourceTable* first = GetMasterSourceTable();
  TSourceTable* winner = nullptr;
  int32_t smallest = 0;
  for (const auto& table : SourceTables) {
    // Only a table that is itself the target of an inner join can win; one reached by a default
    // join is passed over, though such a join may lie further up its way.
    if (GetParentTable(jtInner, table.get()) == nullptr || !TurnKeepsRows(*table)) continue;
    // Counts include the first WHERE pass's filters; the earlier table wins a tie.
    const int32_t count = table->Cursor->GetRecordCount();
    if (winner == nullptr || count < smallest) {
      winner = table.get();
      smallest = count;
    }
  }
  // The turn must bring strictly fewer rows. With counts 100, 20, 20 the second table wins; with
  // 20, 20, 20 the first one stays.
  return winner != nullptr && smallest < first->Cursor->GetRecordCount() ? winner : nullptr;
}

// Runs the same search as OptimizeJoins, so both give the same answer for the same tree and
// counts, but changes nothing.
bool TDataQuery::CanOptimizeJoins() { return FindNewDrivingTable() != nullptr; }

void TDataQuery::OptimizeJoins() {
  TSourceTable* winner = FindNewDrivingTable();
  if (winner == nullptr) return;
  FlipJoins(jtInner, winner);
  SetJoinOrders();
}

// ---------------------------------------------------------------------------------------------
// Lookups in the join tree.

bool TDataQuery::IsTargetOfJoin(const TJoin* exceptJoin, const TSourceTable* table) const {
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      if (join.get() != exceptJoin && join->JoinedTable == table && join->JoinType != jtNone) return true;
    }
  }
  return false;
}

bool TDataQuery::IsTargetOfInnerJoin(const TJoin* exceptJoin, const TSourceTable* table) const {
  return IsTargetOfOuterJoin(jtInner, exceptJoin, table);
}

// Matches whichever join type is passed, inner ones included; IsTargetOfInnerJoin relies on that.
bool TDataQuery::IsTargetOfOuterJoin(TJoinType joinType, const TJoin* exceptJoin, const TSourceTable* table) const {
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      if (join.get() != exceptJoin && join->JoinedTable == table && join->JoinType == joinType) return true;
    }
  }
  return false;
}

// Gives null both for a table that nothing joins and for one joined with a different type, so
// callers that accept default joins ask again with jtNone.
TSourceTable* TDataQuery::GetParentTable(TJoinType joinType, const TSourceTable* table) const {
  for (const auto& source : SourceTables) {
    if (source->IsJoinedTo(joinType, table)) return source.get();
  }
  return nullptr;
}

// Climbs inner joins only and stops below an outer or default join. A table without an inner
// parent is its own answer.
TSourceTable* TDataQuery::GetInnerJoinDriverTable(TSourceTable* table) const {
  // A join tree has no cycles; the bound only guards against a damaged one.
  for (std::size_t steps = 0; steps <= SourceTables.size(); ++steps) {
    TSourceTable* parent = GetParentTable(jtInner, table);
    if (parent == nullptr) return table;
    table = parent;
  }
  return table;
}

// Join conditions are placed and both scan conditions compiled before the first row is read. The
// driving table is read with jtNone, as no join leads to it.
bool TDataQuery::FirstRecordRead() {
  PlaceJoinConditions();
  ScanCondition.Compile(ScanExpression.get());
  TempScanCondition.Compile(TempScanExpression.get());
  return GetMasterSourceTable()->FirstRecordRead(jtNone);
}

bool TDataQuery::NextRecordRead() { return GetMasterSourceTable()->NextRecordRead(); }

bool TDataQuery::RefreshRecordRead() { return GetMasterSourceTable()->RefreshRecordRead(); }
