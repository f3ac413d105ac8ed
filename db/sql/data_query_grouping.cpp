// Aggregates: the accumulator form of a value, one aggregation step, the merge of a row into its
// group row and the averages, as the single-row SELECT uses them and the record sort calls them
// back for GROUP BY. The sorts of DISTINCT, GROUP BY, ORDER BY and UNION and the HAVING clause
// belong to the grouping part of the engine.
#include <cmath>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/sql/data_query.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"

namespace {

// The largest stored value: a 34-byte BCD record.
constexpr std::size_t ValueSize = 64;

template <class T>
T Read(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class T>
void Write(uint8_t* bytes, T value) {
  std::memcpy(bytes, &value, sizeof(T));
}

TBcd ReadBcd(const uint8_t* bytes) {
  TBcd value;
  std::memcpy(&value, bytes, sizeof(TBcd));
  return value;
}

[[noreturn]] void RaiseNotAvailable(const std::string& what) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, what + " not available yet");
}

template <class T, class TAccumulator = T>
void AddInto(uint8_t* accumulator, const uint8_t* value) {
  Write<T>(accumulator, static_cast<T>(static_cast<TAccumulator>(Read<T>(accumulator)) + Read<T>(value)));
}

// Keeps the smaller (max: the larger) of accumulator and value in accumulator.
template <class T>
void KeepExtreme(uint8_t* accumulator, const uint8_t* value, bool max) {
  const T a = Read<T>(accumulator);
  const T v = Read<T>(value);
  if (max ? v > a : v < a) Write<T>(accumulator, v);
}

std::size_t StoredWidth(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtBoolean:
      return 2;
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return sizeof(TBcd);
    default:
      return 0;
  }
}

}  // namespace

void TDataQuery::MassageCalculatedField(TResultCalculation calculation, uint8_t sourceType, uint8_t* value) {
  switch (calculation) {
    case rcSum:
    case rcRunSum:
      if (sourceType == dtSmallInt) Write<int32_t>(value, Read<int16_t>(value));
      if (sourceType == dtInteger) Write<int64_t>(value, Read<int32_t>(value));
      if (sourceType == dtWord) Write<int32_t>(value, Read<uint16_t>(value));
      return;
    case rcAvg:
      if (sourceType == dtSmallInt) Write<double>(value, Read<int16_t>(value));
      if (sourceType == dtInteger) Write<double>(value, Read<int32_t>(value));
      if (sourceType == dtWord) Write<double>(value, Read<uint16_t>(value));
      if (sourceType == dtLargeInt) Write<double>(value, static_cast<double>(Read<int64_t>(value)));
      return;
    case rcCount:
      Write<int32_t>(value, 1);
      return;
    default:
      return;
  }
}

void TDataQuery::ProcessCalculation(TResultCalculation calculation, uint8_t resultType, bool accumulatorNull,
                                    uint8_t* accumulator, const uint8_t* value, uint8_t scale) {
  if (calculation == rcCount) {
    Write<int32_t>(accumulator, (accumulatorNull ? 0 : Read<int32_t>(accumulator)) + 1);
    return;
  }
  if (accumulatorNull) {
    // The first value starts the accumulator as it is.
    const std::size_t width = StoredWidth(resultType);
    if (width != 0) std::memcpy(accumulator, value, width);
    return;
  }
  const bool max = calculation == rcMax;
  if (calculation == rcMin || calculation == rcMax) {
    switch (resultType) {
      case dtSmallInt:
        return KeepExtreme<int16_t>(accumulator, value, max);
      case dtWord:
        return KeepExtreme<uint16_t>(accumulator, value, max);
      case dtDate:
      case dtTime:
      case dtInteger:
        return KeepExtreme<int32_t>(accumulator, value, max);
      case dtFloat:
      case dtTimeStamp:
        return KeepExtreme<double>(accumulator, value, max);
      case dtLargeInt:
        return KeepExtreme<int64_t>(accumulator, value, max);
      case dtBCD: {
        const Currency a = TBCDToCurr(ReadBcd(accumulator));
        const Currency v = TBCDToCurr(ReadBcd(value));
        if (max ? v > a : v < a) Write<TBcd>(accumulator, CurrToTBCD(v, scale));
        return;
      }
      default:
        return;
    }
  }
  switch (resultType) {
    case dtDate:
    case dtTime:
    case dtInteger:
    case dtSmallInt:
    case dtWord:
      return AddInto<int32_t, int64_t>(accumulator, value);
    case dtFloat:
    case dtTimeStamp:
      return AddInto<double>(accumulator, value);
    case dtLargeInt:
      return AddInto<int64_t>(accumulator, value);
    case dtBCD:
      Write<TBcd>(accumulator, CurrToTBCD(TBCDToCurr(ReadBcd(accumulator)) + TBCDToCurr(ReadBcd(value)), scale));
      return;
    default:
      return;
  }
}

bool TDataQuery::GroupRecords(intptr_t userData, bool first, uint8_t* sourceRow, uint8_t* groupRow) {
  TDataQuery& query = *reinterpret_cast<TDataQuery*>(userData);
  TDataCursor& cursor = *query.ResultCursor;
  for (const auto& column : query.ResultFields) {
    if (column->Calculation == rcNone) continue;
    uint8_t source[ValueSize] = {};
    uint8_t group[ValueSize] = {};
    bool sourceNull = true;
    bool groupNull = true;
    cursor.GetField(column->ResultFieldNumber, sourceRow, source, sourceNull);
    cursor.GetField(column->ResultFieldNumber, groupRow, group, groupNull);
    bool merged;
    if (!first || (!query.GroupStart && column->Calculation == rcRunSum)) {
      merged = !sourceNull;
      if (merged) {
        ProcessCalculation(column->Calculation, column->ResultDataType, groupNull, group, source, column->ResultScale);
        cursor.PutField(column->ResultFieldNumber, groupRow, group, false, false);
      }
    } else {
      merged = !groupNull;
      // A count is never null.
      if (groupNull && column->Calculation == rcCount) {
        Write<int32_t>(group, 0);
        groupNull = false;
      }
      cursor.PutField(column->ResultFieldNumber, groupRow, groupNull ? nullptr : group, false, false);
    }
    if (column->Calculation == rcAvg && merged && column->AverageCountFieldNumber != 0) {
      int32_t count = 0;
      bool countNull = true;
      cursor.GetField(column->AverageCountFieldNumber, groupRow, &count, countNull);
      count = (countNull ? 0 : count) + 1;
      cursor.PutField(column->AverageCountFieldNumber, groupRow, &count, false, false);
    }
  }
  query.GroupStart = false;
  return true;
}

bool TDataQuery::AverageRecords(intptr_t userData, bool, uint8_t* sourceRow, uint8_t* targetRow) {
  TDataQuery& query = *reinterpret_cast<TDataQuery*>(userData);
  TDataCursor& cursor = *query.ResultCursor;
  for (const auto& column : query.ResultFields) {
    if (column->Calculation != rcAvg) continue;
    uint8_t sum[ValueSize] = {};
    bool sumNull = true;
    cursor.GetField(column->ResultFieldNumber, sourceRow, sum, sumNull);
    int32_t count = 0;
    bool countNull = true;
    if (column->AverageCountFieldNumber != 0) {
      cursor.GetField(column->AverageCountFieldNumber, sourceRow, &count, countNull);
    }
    if (countNull) count = 0;
    uint8_t average[ValueSize] = {};
    switch (column->ResultDataType) {
      case dtDate:
      case dtTime:
        Write<int32_t>(average, count != 0 ? static_cast<int32_t>(std::lround(
                                                 static_cast<double>(Read<int32_t>(sum)) / count))
                                           : 0);
        break;
      case dtBCD:
        Write<TBcd>(average, CurrToTBCD(count != 0 ? TBCDToCurr(ReadBcd(sum)) / Currency::FromScaled(
                                                                                 count * Currency::Scale)
                                                   : Currency(),
                                        column->ResultScale));
        break;
      default:
        Write<double>(average, count != 0 ? Read<double>(sum) / count : 0.0);
        break;
    }
    cursor.PutField(column->ResultFieldNumber, targetRow, average, false, false);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The grouping part of the engine.

void TDataQuery::VerifyOrderByFields() { RaiseNotAvailable("ORDER BY on a result table is"); }

void TDataQuery::VerifyGroupByFields(std::vector<std::unique_ptr<TGroupByField>>&) {
  RaiseNotAvailable("GROUP BY is");
}

void TDataQuery::VerifyDistinctFields() { RaiseNotAvailable("DISTINCT is"); }

bool TDataQuery::CheckGroupingFields() { return false; }

void TDataQuery::VerifyHavingExpression() { RaiseNotAvailable("HAVING is"); }

void TDataQuery::ReduceHavingExpression() { RaiseNotAvailable("HAVING is"); }

void TDataQuery::ExecuteDistinct(int32_t) { RaiseNotAvailable("DISTINCT is"); }

void TDataQuery::ExecuteGroupBy(int32_t) { RaiseNotAvailable("GROUP BY is"); }
