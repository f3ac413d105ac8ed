// ORDER BY and UNION on a canned result: the rows of a UNION chain's members appended to the first
// query's result from the chain's end, duplicates removed unless UNION ALL, and the result sorted
// in place by its ORDER BY.
#include <algorithm>
#include <chrono>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/sql/data_query.h"
#include "db/support/errors.h"

namespace {

// A value read from a member's row: the largest stored value with room to spare.
constexpr std::size_t UnionValueSize = 512;

}  // namespace

void TDataQuery::ExecuteOrderBy() {
  if (!HasOrderBy || OrderBySatisfiedByGrouping || LiveResult || ResultCursor == nullptr) return;
  std::vector<std::pair<int16_t, bool>> keys;
  for (const auto& item : OrderByFields) keys.emplace_back(item->FieldNumber, item->Descending);
  SortResultTable(keys, OrderByNoCase, false, false, TopCount);
  ResultCursor->Refresh();
  ResultCursor->SetToBegin();
}

void TDataQuery::ExecuteUnionMerge() {
  if (!HasUnion || UnionQuery == nullptr) return;
  // The chain merges from its end: the member holds its own members' rows first.
  UnionQuery->ExecuteUnionMerge();
  const auto start = std::chrono::steady_clock::now();
  AppendUnionMemberRows(*UnionQuery);
  ExecuteUnionGrouping();
  ResultCursor->Refresh();
  ResultCursor->SetToBegin();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (milliseconds > 0) ExecutionTime += static_cast<double>(milliseconds) / 1000;
}

void TDataQuery::ExecuteUnionGrouping() {
  if (!UnionAll) SortResultTable(AllResultColumnKeys(), false, true, false, -1);
}

void TDataQuery::AppendUnionMemberRows(TDataQuery& member) {
  TDataCursor& source = *member.ResultCursor;
  TDataCursor& result = *ResultCursor;
  std::vector<uint8_t> sourceRow(source.RecordBufferSize, 0);
  std::vector<uint8_t> row(result.RecordBufferSize, 0);
  // The column counts and types were matched when the queries were prepared.
  const std::size_t count = std::min(member.ResultFields.size(), ResultFields.size());
  source.SetToBegin();
  while (source.GetNextRecord(sourceRow.data()) == 0) {
    result.InitRecord(row.data());
    for (std::size_t i = 0; i < count; ++i) {
      const TResultField& from = *member.ResultFields[i];
      const TResultField& to = *ResultFields[i];
      if (to.HoldsBlob() || from.HoldsBlob()) {
        CopyUnionBlob(member, from, sourceRow.data(), to, row.data());
        continue;
      }
      uint8_t value[UnionValueSize] = {};
      bool isNull = true;
      source.GetField(from.ResultFieldNumber, sourceRow.data(), value, isNull);
      result.PutField(to.ResultFieldNumber, row.data(), isNull ? nullptr : value, false, false);
    }
    result.AppendRecord(row.data(), false);
    // The written BLOBs are stored: their buffers must not follow the buffer into the next row.
    if (HasBlobColumns) result.FreeAllBlobs();
  }
}

void TDataQuery::CopyUnionBlob(TDataQuery& member, const TResultField& from, uint8_t* sourceRow,
                               const TResultField& to, uint8_t* row) {
  const std::string memberDatabase =
      member.ResultDirectory != nullptr ? member.ResultDirectory->DatabaseName : std::string();
  std::vector<uint8_t> bytes;
  if (!ReadResultBlob(*member.ResultCursor, from.ResultFieldNumber, sourceRow, memberDatabase, bytes)) return;
  WriteResultBlob(to, row, bytes.data(), static_cast<int32_t>(bytes.size()));
}
