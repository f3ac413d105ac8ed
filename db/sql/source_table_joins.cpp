// The joins a source table drives and the nested-loop reading of the join tree: each joined
// table is filtered for every row of the table that drives it and read like the digits of an
// odometer.
#include <algorithm>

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

bool TSourceTable::InitializeJoins() {
  for (std::size_t i = 0; i < Joins.size(); ++i) {
    TJoin& join = *Joins[i];
    if (join.InitializeJoin()) continue;
    // Another combination of the joins before it may give this one a row.
    bool found = false;
    while (!found && join.ReadsEarlierJoins && PriorJoinRead(static_cast<int32_t>(i) - 1)) found = join.RestartJoin();
    if (!found) return false;
  }
  return true;
}

void TSourceTable::ShowNoRow() {
  AtEnd = true;
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), uint8_t{0});
  for (const auto& join : Joins) join->JoinedTable->ShowNoRow();
}

bool TSourceTable::FirstRecordRead(TJoinType) {
  FirstRecord();
  if (AtEnd) return false;
  return JoinFromCurrentRecord();
}

bool TSourceTable::JoinFromCurrentRecord() {
  if (Joins.empty()) return true;
  while (!AtEnd) {
    if (InitializeJoins()) return true;
    NextRecord();
  }
  return false;
}

bool TSourceTable::NextRecordRead() {
  if (Joins.empty()) {
    NextRecord();
    return !AtEnd;
  }
  if (PriorJoinRead(static_cast<int32_t>(Joins.size()) - 1)) return true;
  NextRecord();
  return JoinFromCurrentRecord();
}

bool TSourceTable::PriorJoinRead(int32_t index) {
  if (index < 0) return false;
  TJoin& join = *Joins[static_cast<std::size_t>(index)];
  if (join.NextCombination()) return true;
  // The joins before it move on and this one starts again; when its conditions read none of
  // their rows, finding nothing once means finding nothing for any of their combinations.
  while (PriorJoinRead(index - 1)) {
    if (join.RestartJoin()) return true;
    if (!join.ReadsEarlierJoins) return false;
  }
  return false;
}

bool TSourceTable::RefreshRecordRead() {
  RefreshRecord();
  if (AtEnd) {
    ShowNoRow();
    return false;
  }
  return JoinFromCurrentRecord();
}
