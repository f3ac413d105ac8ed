// The joins a source table drives and the nested-loop reading of the join tree: each joined
// table is filtered for every row of the table that drives it and read like the digits of an
// odometer.
#include "db/engine/data_cursor.h"
#include "db/sql/data_query.h"
#include "db/sql/source_table.h"
#include "db/support/errors.h"

using kestrova::TExpTokenTree;

void TSourceTable::AddJoin(TJoinType joinType, TExpTokenTree condition, TSourceTable* joinedTable) {
  for (const auto& join : Joins) {
    if (join->JoinedTable == joinedTable && (join->JoinType == jtNone || join->JoinType == joinType)) {
      join->AddJoinTokens(joinType, std::move(condition));
      return;
    }
  }
  Joins.push_back(std::make_unique<TJoin>(this, joinType, std::move(condition), joinedTable));
}

bool TSourceTable::IsJoinedTo(TJoinType joinType, const TSourceTable* table) const {
  return GetJoin(joinType, table) != nullptr;
}

TJoin* TSourceTable::GetJoin(TJoinType joinType, const TSourceTable* table) const {
  for (const auto& join : Joins) {
    if (join->JoinType == joinType && join->JoinedTable == table) return join.get();
  }
  return nullptr;
}

void TSourceTable::BumpJoinOrders() {
  for (const auto& join : Joins) {
    if (join->JoinType == jtNone) continue;
    join->JoinedTable->JoinOrder = static_cast<uint16_t>(JoinOrder + 1);
    join->JoinedTable->BumpJoinOrders();
  }
}

void TSourceTable::VerifyJoins() {
  for (const auto& join : Joins) {
    if (join->JoinType != jtNone && join->Condition) Query->VerifyJoinExpression(*join->Condition);
  }
}

void TSourceTable::FreeJoins() {
  while (!Joins.empty()) Joins.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Reading.

void TSourceTable::FirstRecord() {
  Cursor->SetToBegin();
  AtEnd = Cursor->GetNextRecord(GetRecordBufferPtr()) == QORVEX_EOF;
}

void TSourceTable::NextRecord() { AtEnd = Cursor->GetNextRecord(GetRecordBufferPtr()) == QORVEX_EOF; }

void TSourceTable::RefreshRecord() { AtEnd = Cursor->GetNextRecord(GetRecordBufferPtr()) == QORVEX_EOF; }

namespace {

// Initialises the joins in order up to the first that finds no row; whether all found one.
bool InitializeJoins(const std::vector<std::unique_ptr<TJoin>>& joins) {
  for (const auto& join : joins) {
    if (!join->InitializeJoin()) return false;
  }
  return true;
}

}  // namespace

bool TSourceTable::FirstRecordRead(TJoinType joinType) {
  FirstRecord();
  if (AtEnd) {
    // The tables joined below an unmatched outer row show no row either.
    if (joinType == jtLeftOuter) InitializeJoins(Joins);
    return false;
  }
  return JoinFromCurrentRecord();
}

bool TSourceTable::JoinFromCurrentRecord() {
  if (Joins.empty()) return true;
  while (!AtEnd) {
    if (InitializeJoins(Joins)) return true;
    NextRecord();
  }
  return false;
}

bool TSourceTable::NextRecordRead() {
  if (Joins.empty()) {
    NextRecord();
    return !AtEnd;
  }
  bool found = PriorJoinRead(static_cast<int32_t>(Joins.size()) - 1);
  while (!found) {
    NextRecord();
    if (AtEnd) return false;
    found = InitializeJoins(Joins);
  }
  return true;
}

bool TSourceTable::PriorJoinRead(int32_t index) {
  if (index < 0) return false;
  TJoin& join = *Joins[static_cast<std::size_t>(index)];
  // An unmatched outer row was delivered once; it has no next combination.
  if (!join.JoinedTable->AtEnd && join.JoinedTable->NextRecordRead()) return true;
  if (!PriorJoinRead(index - 1)) return false;
  const bool found = join.JoinedTable->FirstRecordRead(join.JoinType);
  return found || join.JoinType == jtLeftOuter;
}

bool TSourceTable::RefreshRecordRead() {
  RefreshRecord();
  if (AtEnd) {
    InitializeJoins(Joins);
    return false;
  }
  return JoinFromCurrentRecord();
}
