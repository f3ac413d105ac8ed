// Whether letting another table drive keeps the rows of the join tree. A turn reverses the joins
// on the way from the driving table to the new one; it is taken only where it provably changes
// nothing but the speed: every join on that way is inner (an outer join's unmatched rows depend
// on which side drives: below an outer join, a turn would also leave the tables above it unread),
// and after the turn every join condition reads only its driving row, the rows above it and those
// below its joined table. Then each outer-joined branch finds its rows from the same rows above
// it whichever order the branches are read in, and the inner conditions select the same
// combinations of them; a condition left reading another branch's row would hang on the order
// of the branches, so such a turn is not taken.
#include <map>
#include <set>
#include <vector>

#include "db/sql/data_query.h"
#include "db/sql/expression_tables.h"

namespace {

// The table each table is read below; the driving table has none.
using TParents = std::map<const TSourceTable*, const TSourceTable*>;

// Whether table is top itself or read below it.
bool IsAtOrBelow(const TParents& parents, const TSourceTable* table, const TSourceTable* top) {
  // A join tree has no cycles; the bound only guards against a damaged one.
  for (std::size_t steps = 0; table != nullptr && steps <= parents.size(); ++steps) {
    if (table == top) return true;
    const auto found = parents.find(table);
    table = found == parents.end() ? nullptr : found->second;
  }
  return false;
}

// Every row the condition reads lies on its line: at or above its driving table, or below its
// joined table.
bool ReadsOnlyItsLine(const TParents& parents, const TSourceTable* driving, const TSourceTable* joined,
                      const std::set<const TSourceTable*>& reads) {
  for (const TSourceTable* table : reads) {
    if (!IsAtOrBelow(parents, driving, table) && !IsAtOrBelow(parents, table, joined)) return false;
  }
  return true;
}

}  // namespace

bool TDataQuery::TurnKeepsRows(const TSourceTable& table) const {
  TParents parents;
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) parents[join->JoinedTable] = source.get();
  }
  // The way up from the table to the driving one, every join on it inner.
  std::vector<const TSourceTable*> way{&table};
  for (auto up = parents.find(&table); up != parents.end(); up = parents.find(way.back())) {
    const TJoin* join = up->second->GetJoin(jtInner, way.back());
    if (join == nullptr) join = up->second->GetJoin(jtNone, way.back());
    if (join == nullptr || way.size() > SourceTables.size()) return false;
    way.push_back(up->second);
  }
  if (way.back() != GetMasterSourceTable()) return false;
  TParents turned = parents;
  turned.erase(&table);
  for (std::size_t i = 0; i + 1 < way.size(); ++i) turned[way[i + 1]] = way[i];
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      std::set<const TSourceTable*> reads;
      kestrova::AddTablesRead(*this, join->Condition.get(), reads);
      const TSourceTable* driving = source.get();
      const TSourceTable* joined = join->JoinedTable;
      const auto reversed = turned.find(driving);
      if (reversed != turned.end() && reversed->second == joined) std::swap(driving, joined);
      if (!ReadsOnlyItsLine(turned, driving, joined, reads)) return false;
    }
  }
  return true;
}
