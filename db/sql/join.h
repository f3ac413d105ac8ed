// TJoin: one edge of a query's join tree: the driving table, the table read once for each of its
// rows, the join condition and the filter that condition keeps on the joined table's cursor.
// Owned by its driving TSourceTable; used by the statement's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "db/support/expr/expression_trees.h"
#include "db/support/qorvexcn.h"

class TFilter;
class TSourceTable;

class TJoin {
 public:
  TJoin(TSourceTable* drivingTable, TJoinType joinType, kestrova::TExpTokenTree condition,
        TSourceTable* joinedTable);
  // Drops the join filter; the condition goes with the join.
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  // Adds a condition: a cross join takes the type and the condition; a join with a condition
  // combines the two under the condition's former parent operator (AND when it had none).
  void AddJoinTokens(TJoinType joinType, kestrova::TExpTokenTree condition);
  // Mirrors every comparison of the condition, so that its two sides change places.
  void FlipJoinTokens();
  void FreeJoinFilterHandle();
  // The filter on the joined table for the driving rows that the tables hold now.
  void BuildJoinFilter();
  // Filters the joined table for the current driving row and reads its first combination; a
  // left outer join answers true even when no row matches, and its tables then show no row.
  bool InitializeJoin();
  // The same after the joins before this one moved on: the filter is built again only when it
  // reads rows other than the driving row.
  bool RestartJoin();
  // The joined table's next combination that the late parts accept; false when none is left
  // (an unmatched outer row has none).
  bool NextCombination();

  TSourceTable* DrivingTable;
  TJoinType JoinType;
  TSourceTable* JoinedTable;
  kestrova::TExpTokenTree Condition;
  TFilter* JoinFilter = nullptr;
  // The join filter's expression: kept here, so that a filter that fails while its expression
  // is replaced can be dropped without either tree being freed twice.
  kestrova::TExpTokenTree JoinFilterExpression;
  // Where the parts of the condition (its operands under AND) are tested, as the tree stands when
  // reading starts: in the filter when every row they read is current as the joined table is
  // filtered; late, on each combination of the joined table and the tables below it, when they
  // read a row of those. Both point into Condition.
  std::vector<const TExpToken*> FilterParts;
  std::vector<const TExpToken*> LateParts;
  // The filter reads a row other than the driving row, which may change while it stays.
  bool FilterReadsOtherRows = false;
  // Conditions at or below this join read rows of a join before it in its driving table's list:
  // when this one finds nothing, those move on to their next combination.
  bool ReadsEarlierJoins = false;

 private:
  // A pool copy of the condition in which every value of another table is a constant.
  TExpToken* BuildNextJoinFilter(const TExpToken& node) const;
  // The first combination of the joined table that the late parts accept; an outer join that
  // finds none leaves the joined table and those below it showing no row.
  bool FirstCombination();
  bool LatePartsHold() const;
  TExpToken* BuildJoinComparison(const TExpToken& node) const;
  // The filter of a condition that is no join comparison (IN, BETWEEN, LIKE, functions, a lone
  // column, or a comparison whose side reads several tables): every column of another table
  // replaced by its current row's value, then rewritten as a filter of the joined table alone.
  TExpToken* BuildJoinedTableFilter(const TExpToken& node) const;
  // A pool copy of the tree whose columns of tables other than the joined one hold the values of
  // those tables' current rows.
  TExpToken* WithOtherRowsAsValues(const TExpToken& node) const;
};
