// BLOB columns in the sorts of a canned result: ORDER BY a memo orders the rows by its text, and
// UNION finds equal rows by it. The record sort orders a record's own bytes, and a BLOB's bytes
// there are only where the value is kept, so each BLOB column a sort needs gets a hidden integer
// column: before the sort, every row's value there is the place of the BLOB's value among all the
// result's values of that column (equal values, equal places; NULL stays NULL), and the sort
// orders by that column instead.
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/sql/data_query.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"

namespace {

constexpr char TextOrderPrefix[] = "Sys__Text__Order";
constexpr std::size_t MaxNameLength = 30;
// BLOBs are opened in the plain mode, for reading and writing alike.
constexpr uint8_t BlobOpenMode = 0;

bool IsMemo(const TResultField& column) {
  return column.ResultDataSubType == sbMemo || column.ResultDataSubType == sbFormattedMemo;
}

// One column's values in row order and how two of them compare: a memo as its text compares in
// the result's language (after upper-casing when the sort ignores case), any other BLOB byte for
// byte.
class TBlobValues {
 public:
  TBlobValues(bool text, bool caseInsensitive, uint16_t languageId, uint16_t sortId)
      : FText(text), FCaseInsensitive(text && caseInsensitive), FLanguageId(languageId), FSortId(sortId) {}

  void Add(std::optional<std::string> value) {
    if (value && FCaseInsensitive) OSUpperString(FLanguageId, FSortId, *value);
    FValues.push_back(std::move(value));
  }

  // Each row's place among the distinct values, from 1; 0 for NULL.
  std::vector<int32_t> Places() const {
    std::vector<std::size_t> order(FValues.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    order.erase(std::remove_if(order.begin(), order.end(), [this](std::size_t i) { return !FValues[i]; }),
                order.end());
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return Compare(*FValues[a], *FValues[b]) < 0; });
    std::vector<int32_t> places(FValues.size(), 0);
    int32_t place = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || Compare(*FValues[order[i - 1]], *FValues[order[i]]) != 0) ++place;
      places[order[i]] = place;
    }
    return places;
  }

 private:
  int Compare(const std::string& a, const std::string& b) const {
    if (FText) return OSCompareStrings(FLanguageId, FSortId, a, b, 0, false);
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }

  const bool FText;
  const bool FCaseInsensitive;
  const uint16_t FLanguageId;
  const uint16_t FSortId;
  std::vector<std::optional<std::string>> FValues;
};

}  // namespace

void TDataQuery::AddTextOrderFields(std::vector<TFieldDefinition>& fields) {
  const bool unionSort = HasUnion && !UnionAll;
  for (const auto& column : ResultFields) {
    column->TextOrderFieldNumber = 0;
    if (!column->HoldsBlob()) continue;
    const bool ordered = std::any_of(OrderByFields.begin(), OrderByFields.end(), [&](const auto& item) {
      return item->FieldNumber == column->ResultFieldNumber;
    });
    if (!unionSort && !(HasOrderBy && ordered)) continue;
    TFieldDefinition field{};
    field.FieldNo = static_cast<uint16_t>(fields.size() + 1);
    field.DataType = dtInteger;
    field.Name.Set((TextOrderPrefix + std::to_string(field.FieldNo)).substr(0, MaxNameLength));
    field.Hidden = 1;
    column->TextOrderFieldNumber = static_cast<int16_t>(field.FieldNo);
    fields.push_back(field);
  }
}

std::vector<std::pair<int16_t, bool>> TDataQuery::TextOrderKeys(const std::vector<std::pair<int16_t, bool>>& keys,
                                                                bool caseInsensitive) {
  std::vector<std::pair<int16_t, bool>> sortKeys = keys;
  std::vector<const TResultField*> columns;
  for (auto& key : sortKeys) {
    const auto index = static_cast<std::size_t>(key.first) - 1;
    if (key.first < 1 || index >= ResultFields.size()) continue;
    const TResultField& column = *ResultFields[index];
    if (column.TextOrderFieldNumber == 0) continue;
    if (std::find(columns.begin(), columns.end(), &column) == columns.end()) columns.push_back(&column);
    key.first = column.TextOrderFieldNumber;
  }
  if (!columns.empty()) WriteTextOrders(columns, caseInsensitive);
  return sortKeys;
}

void TDataQuery::WriteTextOrders(const std::vector<const TResultField*>& columns, bool caseInsensitive) {
  TDataCursor& cursor = *ResultCursor;
  std::vector<TBlobValues> values;
  for (const TResultField* column : columns) {
    values.emplace_back(IsMemo(*column), caseInsensitive, LanguageID, static_cast<uint16_t>(SortID));
  }
  std::vector<uint8_t> row(cursor.RecordBufferSize, 0);
  const std::string database = ResultDirectory != nullptr ? ResultDirectory->DatabaseName : std::string();
  cursor.SetToBegin();
  while (cursor.GetNextRecord(row.data()) == 0) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::optional<std::string> value;
      std::vector<uint8_t> bytes;
      if (ReadResultBlob(cursor, columns[i]->ResultFieldNumber, row.data(), database, bytes)) {
        value.emplace(bytes.begin(), bytes.end());
      }
      values[i].Add(std::move(value));
    }
  }
  std::vector<std::vector<int32_t>> places;
  for (const TBlobValues& column : values) places.push_back(column.Places());
  // The second walk meets the rows in the order of the first: the table has no index and the
  // walk changes no row's place.
  std::size_t rowIndex = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(row.data()) == 0 && rowIndex < places.front().size()) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int32_t place = places[i][rowIndex];
      cursor.PutField(columns[i]->TextOrderFieldNumber, row.data(), place == 0 ? nullptr : &place, false, false);
    }
    cursor.ModifyRecord(row.data(), true, false);
    ++rowIndex;
  }
}

bool TDataQuery::ReadResultBlob(TDataCursor& cursor, int16_t field, uint8_t* row, const std::string& database,
                                std::vector<uint8_t>& bytes) {
  bool isNull = true;
  cursor.GetField(field, row, nullptr, isNull);
  if (isNull) return false;
  const auto checked = [&](uint16_t status) {
    if (status != 0) RaiseError(status, {}, {}, database, ResultCursor->TableName);
  };
  int32_t size = 0;
  checked(cursor.OpenBlob(field, row, BlobOpenMode, false, false, size));
  try {
    if (size < 0) checked(QORVEX_MEMOCORRUPT);
    bytes.resize(static_cast<std::size_t>(size));
    int32_t read = 0;
    if (size > 0) checked(cursor.GetBlob(field, row, 0, bytes.data(), size, read, false));
  } catch (...) {
    cursor.FreeBlob(field, row, false, false);
    throw;
  }
  checked(cursor.FreeBlob(field, row, false, false));
  return true;
}
