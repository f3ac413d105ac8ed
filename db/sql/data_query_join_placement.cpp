// Where each join condition is tested. A join's filter is built from the rows current when its
// table is read: the driving row, the rows above it and those of the joins read before it. The
// tree's turns (right outer joins read from the other side, a smaller table driving) can leave a
// condition reading a row that is read only later; each part of the condition is then tested
// where every row it reads is current, so that the tree's rows do not depend on its reading order.
#include <algorithm>
#include <map>
#include <set>

#include "db/sql/data_query.h"
#include "db/sql/expression_tables.h"
#include "db/support/errors.h"

namespace {

using TTableSet = std::set<const TSourceTable*>;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The operands under AND of a condition, each a part tested on its own.
void AddParts(const TExpToken* node, std::vector<const TExpToken*>& parts, int32_t depth) {
  if (node == nullptr) return;
  if (node->NodeClass == enBINARY && node->Operator == eoAND && depth < kestrova::MaxExpressionDepth) {
    AddParts(node->Left, parts, depth + 1);
    AddParts(node->Right, parts, depth + 1);
    return;
  }
  parts.push_back(node);
}

// The tables of a join's subtree (its joined table and everything below), and the tables that the
// conditions of its subtree's joins read.
struct TBranch {
  TTableSet Tables;
  TTableSet Reads;
};

TBranch BranchOf(const TDataQuery& query, const TJoin& join, std::size_t depth) {
  TBranch branch;
  branch.Tables.insert(join.JoinedTable);
  kestrova::AddTablesRead(query, join.Condition.get(), branch.Reads);
  // A join tree has no cycles; the bound only guards against a damaged one.
  if (depth > 64) return branch;
  for (const auto& below : join.JoinedTable->Joins) {
    TBranch inner = BranchOf(query, *below, depth + 1);
    branch.Tables.insert(inner.Tables.begin(), inner.Tables.end());
    branch.Reads.insert(inner.Reads.begin(), inner.Reads.end());
  }
  return branch;
}

bool Meet(const TTableSet& a, const TTableSet& b) {
  return std::any_of(a.begin(), a.end(), [&](const TSourceTable* table) { return b.count(table) != 0; });
}

// Orders the table's joins, keeping their order where nothing asks otherwise, so that a join
// whose branch reads rows of another's branch comes after it; then the same below.
void OrderJoinsByReads(const TDataQuery& query, TSourceTable& table, std::size_t depth) {
  auto& joins = table.Joins;
  std::vector<TBranch> branches;
  for (const auto& join : joins) branches.push_back(BranchOf(query, *join, 0));
  std::vector<std::size_t> left(joins.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = i;
  std::vector<std::unique_ptr<TJoin>> ordered;
  while (!left.empty()) {
    auto ready = std::find_if(left.begin(), left.end(), [&](std::size_t candidate) {
      return std::none_of(left.begin(), left.end(), [&](std::size_t other) {
        return other != candidate && Meet(branches[candidate].Reads, branches[other].Tables);
      });
    });
    // Branches that read each other's rows stay in their order.
    if (ready == left.end()) ready = left.begin();
    ordered.push_back(std::move(joins[*ready]));
    left.erase(ready);
  }
  joins = std::move(ordered);
  TTableSet before;
  for (const auto& join : joins) {
    const TBranch branch = BranchOf(query, *join, 0);
    join->ReadsEarlierJoins = Meet(branch.Reads, before);
    before.insert(branch.Tables.begin(), branch.Tables.end());
    if (depth < 64) OrderJoinsByReads(query, *join->JoinedTable, depth + 1);
  }
}

// Reading order: each table after the tables read before it, depth first through the joins.
void NumberInReadingOrder(const TSourceTable& table, std::map<const TSourceTable*, std::size_t>& order,
                          std::size_t depth) {
  order.emplace(&table, order.size());
  if (depth > 64) return;
  for (const auto& join : table.Joins) NumberInReadingOrder(*join->JoinedTable, order, depth + 1);
}

}  // namespace

void TDataQuery::PlaceJoinConditions() {
  TSourceTable* driving = GetMasterSourceTable();
  if (driving == nullptr || driving->Joins.empty()) return;
  OrderJoinsByReads(*this, *driving, 0);
  std::map<const TSourceTable*, std::size_t> order;
  NumberInReadingOrder(*driving, order, 0);
  for (const auto& table : SourceTables) {
    for (const auto& join : table->Joins) {
      join->FilterParts.clear();
      join->LateParts.clear();
      join->FilterReadsOtherRows = false;
      if (join->JoinType == jtNone || !join->Condition) continue;
      const auto joined = order.find(join->JoinedTable);
      if (joined == order.end()) continue;
      const TTableSet below = BranchOf(*this, *join, 0).Tables;
      std::vector<const TExpToken*> parts;
      AddParts(join->Condition.get(), parts, 0);
      for (const TExpToken* part : parts) {
        TTableSet read;
        kestrova::AddTablesRead(*this, part, read);
        // The row read last among those the part reads.
        const TSourceTable* last = nullptr;
        for (const TSourceTable* one : read) {
          const auto found = order.find(one);
          if (found != order.end() && (last == nullptr || found->second > order[last])) last = one;
        }
        if (last == nullptr || order[last] <= joined->second) {
          join->FilterParts.push_back(part);
          join->FilterReadsOtherRows =
              join->FilterReadsOtherRows || kestrova::ReadsOtherTables(part, join->DrivingTable, join->JoinedTable);
        } else if (below.count(last) != 0) {
          join->LateParts.push_back(part);
        } else {
          RaiseSqlError("Internal join error - table correlation name " + Quoted(last->AliasName) +
                        " in JOIN clause expression is invalid");
        }
      }
    }
  }
}
