// Shared by the filter tests: a scores table whose fields may be NULL (a name and a team in
// mixed case, points, an amount without an index, a score), with an ascending, a compound, a
// case-insensitive, a case-sensitive and a descending index; a writer that puts rows and every
// index's keys into it directly; and the visible rows of a cursor. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/filter.h"
#include "db/engine/record.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/expr/filter_rewriting.h"
#include "db/support/expr/stored_values.h"

namespace kestrova::engine_tests {

inline constexpr int32_t ScoresNameSize = 12;

// Fields ID (auto-increment), Name, Points, Team, Amount (no index), Score; indexes: primary on
// ID, "ByPoints", "ByTeamName" (Team, Name descending), "ByNameCI" (case-insensitive), "ByName",
// "ByScore" (descending).
inline void CreateScoresTable(TDataDirectory& directory, const std::string& name, uint16_t languageId) {
  std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger, 0, sbAutoInc),
                                          Field(2, "Name", dtString, ScoresNameSize),
                                          Field(3, "Points", dtInteger),
                                          Field(4, "Team", dtString, 8),
                                          Field(5, "Amount", dtInteger),
                                          Field(6, "Score", dtInteger)};
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  indexes[0] = IndexOn("", {1}, true);
  indexes[1] = IndexOn("ByPoints", {3}, false);
  indexes[2] = IndexOn("ByTeamName", {4, 2}, false);
  indexes[2].DescendingFields[1] = 1;
  indexes[3] = IndexOn("ByNameCI", {2}, false, false, true);
  indexes[4] = IndexOn("ByName", {2}, false);
  indexes[5] = IndexOn("ByScore", {6}, false, true);
  TDataCursor creator(&directory);
  creator.SetTableName(name);
  creator.SetExclusive(true);
  creator.CreateTable(languageId, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 5,
                      indexes.data(), true, nullptr, {}, {}, false);
}

// One row; nullopt is NULL. An empty name is stored as a present, empty text.
struct TScoresRow {
  std::optional<std::string> Name;
  std::optional<int32_t> Points;
  std::optional<std::string> Team;
  std::optional<int32_t> Amount;
  std::optional<int32_t> Score;
};

// Puts rows and their keys into the open table of an exclusive cursor, as record editing does.
class TScoresWriter {
 public:
  explicit TScoresWriter(TDataCursor& cursor) : FCursor(cursor) {}

  int32_t Append(const TScoresRow& row) {
    TRecord* record = nullptr;
    EXPECT_TRUE(FCursor.GetNextFreeRecord(record));
    uint8_t* buffer = record->GetRecordBufferPtr();
    std::memset(buffer + FirstFieldOffset, 0, FCursor.RecordBufferSize - FirstFieldOffset);
    buffer[RecordStatusOffset] = RecordLive;
    TDataCursor::PutRecordNo(buffer, record->RecordNumber);
    TDataCursor::PutRecordID(buffer, FCursor.GetNextFreeRecordID());
    PutText(buffer, 2, row.Name);
    PutInteger(buffer, 3, row.Points);
    PutText(buffer, 4, row.Team);
    PutInteger(buffer, 5, row.Amount);
    PutInteger(buffer, 6, row.Score);
    record->Modified = true;
    const int32_t number = record->RecordNumber;
    const std::vector<uint8_t> copy(buffer, buffer + FCursor.RecordBufferSize);
    FCursor.PutRecord(record);
    ForEachIndex([&](uint8_t slot, uint8_t* key) {
      // A reused slot leaves the deleted records' key of its former record.
      const auto deleted = FDeleted.find(number);
      if (slot == TDataCursor::DeletedIndexPosition && deleted != FDeleted.end()) {
        MakeKey(slot, deleted->second.data(), key);
        FCursor.RemoveIndexKey(key);
      }
      MakeKey(slot, copy.data(), key);
      FCursor.AddIndexKey(key, number);
    });
    FDeleted.erase(number);
    FCursor.IncActualRecordCount();
    Written[number] = copy;
    return number;
  }

  void Delete(int32_t number) {
    std::vector<uint8_t> copy = Written.at(number);
    ForEachIndex([&](uint8_t slot, uint8_t* key) {
      MakeKey(slot, copy.data(), key);
      FCursor.RemoveIndexKey(key);
      if (slot != TDataCursor::DeletedIndexPosition) return;
      copy[RecordStatusOffset] = RecordDeleted;
      MakeKey(slot, copy.data(), key);
      FCursor.AddIndexKey(key, number);
      FDeleted[number] = copy;
      copy[RecordStatusOffset] = RecordLive;
    });
    TRecord* record = nullptr;
    EXPECT_TRUE(FCursor.GetRecord(number, false, 1, record));
    FCursor.SetNextFreeRecord(*record);
    record->Modified = true;
    FCursor.PutRecord(record);
    FCursor.DecActualRecordCount();
    Written.erase(number);
  }

  std::map<int32_t, std::vector<uint8_t>> Written;

 private:
  void MakeKey(uint8_t slot, const uint8_t* record, uint8_t* key) {
    if (slot == TDataCursor::DeletedIndexPosition) {
      FCursor.GetDeletedKeyValues(record, key, record);
    } else {
      FCursor.GetKeyValues(record, key, record);
    }
  }

  template <typename TBody>
  void ForEachIndex(TBody body) {
    const uint8_t position = FCursor.IndexPosition;
    std::array<uint8_t, MaxKeySize> key{};
    for (uint8_t slot = 0; slot <= FCursor.GetIndexCount(); ++slot) {
      FCursor.InternalSetIndexPos(slot);
      body(slot, key.data());
    }
    FCursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
    body(TDataCursor::DeletedIndexPosition, key.data());
    FCursor.InternalSetIndexPos(position);
  }

  const TFieldDefinition& FieldAt(int32_t position) const {
    return FCursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
  }

  void PutText(uint8_t* buffer, int32_t position, const std::optional<std::string>& text) {
    const TFieldDefinition& field = FieldAt(position);
    buffer[field.Offset] = text.has_value() ? 1 : 0;
    if (text) std::memcpy(buffer + field.Offset + 1, text->data(), std::min<std::size_t>(text->size(), field.PhysicalSize - 1));
  }

  void PutInteger(uint8_t* buffer, int32_t position, std::optional<int32_t> value) {
    const TFieldDefinition& field = FieldAt(position);
    buffer[field.Offset] = value.has_value() ? 1 : 0;
    if (value) std::memcpy(buffer + field.Offset + 1, &*value, sizeof(int32_t));
  }

  TDataCursor& FCursor;
  std::map<int32_t, std::vector<uint8_t>> FDeleted;
};

// The record numbers the cursor shows, in its order.
inline std::vector<int32_t> VisibleRecords(TDataCursor& cursor) {
  std::vector<int32_t> numbers;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) numbers.push_back(TDataCursor::GetRecordNo(buffer.data()));
  return numbers;
}

// The records the condition passes by evaluating it on each row, in the order the cursor shows
// all records (the cursor has no filter).
inline std::vector<int32_t> PlainlyPassingInOrder(TDataCursor& cursor, const std::string& text) {
  TExpTokenTree parsed(cursor.ParseFilter(text.c_str()));
  cursor.VerifyFilter(*parsed);
  TExpTokenTree tree(BuildNextFilterExpression(*parsed, reinterpret_cast<intptr_t>(&cursor),
                                               TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                               cursor.SortID, false, false));
  std::vector<int32_t> passing;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    TExpTokenTree result(EvaluateExpressionToken(*tree, buffer.data(), reinterpret_cast<intptr_t>(&cursor),
                                                 TDataCursor::EvaluateFilterFieldData, cursor.LanguageID,
                                                 cursor.SortID));
    if (StoredValue<uint16_t>(*result) != 0) passing.push_back(TDataCursor::GetRecordNo(buffer.data()));
  }
  return passing;
}

// Sets the optimiser's mode for one scope.
class TOptimizerModeScope {
 public:
  explicit TOptimizerModeScope(TFilterOptimizerMode mode) : FSaved(GetFilterOptimizerMode()) {
    SetFilterOptimizerMode(mode);
  }
  ~TOptimizerModeScope() { SetFilterOptimizerMode(FSaved); }
  TOptimizerModeScope(const TOptimizerModeScope&) = delete;
  TOptimizerModeScope& operator=(const TOptimizerModeScope&) = delete;

 private:
  TFilterOptimizerMode FSaved;
};

// Adds a filter on the expression text and activates it.
inline TFilter* ActivateFilterText(TDataCursor& cursor, const std::string& text) {
  TFilter* filter = nullptr;
  cursor.AddFilter(0, text.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
  cursor.ActivateFilter(filter);
  return filter;
}

// The record numbers of up to count next records from where the cursor stands.
inline std::vector<int32_t> NextRecordNumbers(TDataCursor& cursor, std::size_t count) {
  std::vector<int32_t> numbers;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  while (numbers.size() < count && cursor.GetNextRecord(buffer.data()) == 0) {
    numbers.push_back(TDataCursor::GetRecordNo(buffer.data()));
  }
  return numbers;
}

// The record numbers of a walk back from the end, in forward order.
inline std::vector<int32_t> RecordNumbersBackwards(TDataCursor& cursor) {
  std::vector<int32_t> numbers;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  cursor.SetToEnd();
  while (cursor.GetPriorRecord(buffer.data()) == 0) numbers.push_back(TDataCursor::GetRecordNo(buffer.data()));
  std::reverse(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace kestrova::engine_tests
