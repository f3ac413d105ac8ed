// Grouping: the accumulator form of a value, one aggregation step, the merge of a row into its
// group row, the averages and HAVING, as the single-row SELECT uses them and the record sort calls
// them back; the resolution of ORDER BY, GROUP BY and DISTINCT to result columns; and the sorts of
// DISTINCT and GROUP BY on the canned result table.
#include <cmath>
#include <cstring>
#include <limits>

#include "db/engine/data_cursor.h"
#include "db/engine/field_definition.h"
#include "db/sql/data_query.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_functions.h"
#include "db/support/expr/expression_verification.h"
#include "db/support/expr/stored_values.h"
#include "db/support/numeric_functions.h"
#include "platform/base/exceptions.h"

using kestrova::TExpTokenTree;

namespace {

// The largest stored value: a 34-byte BCD record.
constexpr std::size_t ValueSize = 64;
// The messages below spell out 1024 as text, so a change here must be made in VerifyOrderByFields,
// VerifyGroupByFields and VerifyDistinctFields too.
constexpr std::size_t MaxSortColumns = 1024;

// Copies the bytes out instead of casting the pointer, because a value inside a row buffer need
// not be aligned for T. T alone decides how many bytes are read, so it must match the stored form.
template <class T>
T Read(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The counterpart of Read: it overwrites sizeof(T) bytes, so the buffer needs room for T even
// where the value it held before was narrower.
template <class T>
void Write(uint8_t* bytes, T value) {
  std::memcpy(bytes, &value, sizeof(T));
}

TBcd ReadBcd(const uint8_t* bytes) {
  TBcd value;
  std::memcpy(&value, bytes, sizeof(TBcd));
  return value;
}

[[noreturn]] void RaiseSumOverflow() {
  RaiseError(QORVEX_SQLPARSE, {}, {}, {}, {}, {}, {}, "Sum exceeds the range of the aggregate's data type");
}

// Adds value to the accumulator of type T; a sum that T cannot hold is an error, never a wrapped
// value.
template <class T>
void AddChecked(uint8_t* accumulator, const uint8_t* value) {
  // Two checks are needed. The builtin catches a sum that leaves 64 bits, and the limits catch one
  // that fits there but not in T: for int32_t, 2147483647 + 1 gives 2147483648, which is above the
  // maximum and raises the error. The accumulator is written only after both have passed.
  int64_t sum = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(Read<T>(accumulator)), static_cast<int64_t>(Read<T>(value)), &sum) ||
      sum < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      sum > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    RaiseSumOverflow();
  }
  Write<T>(accumulator, static_cast<T>(sum));
}

// BCD values add as currency, whose overflow is the same error as an integer sum's.
void AddBcd(uint8_t* accumulator, const uint8_t* value, uint8_t scale) {
  try {
    Write<TBcd>(accumulator, CurrToTBCD(TBCDToCurr(ReadBcd(accumulator)) + TBCDToCurr(ReadBcd(value)), scale));
  } catch (const EOverflow&) {
    RaiseSumOverflow();
  }
}

// For doubles, which need no range check of this kind: a sum that is too large becomes infinity
// and does not wrap.
template <class T>
void AddInto(uint8_t* accumulator, const uint8_t* value) {
  Write<T>(accumulator, Read<T>(accumulator) + Read<T>(value));
}

// Keeps the smaller (max: the larger) of accumulator and value in accumulator.
template <class T>
void KeepExtreme(uint8_t* accumulator, const uint8_t* value, bool max) {
  // Both tests are strict, so an equal value leaves the accumulator as it is.
  const T a = Read<T>(accumulator);
  const T v = Read<T>(value);
  if (max ? v > a : v < a) Write<T>(accumulator, v);
}

// Bytes that a value of the type takes in an accumulator. 0 marks a type that has no accumulator
// form here, and ProcessCalculation then copies nothing.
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

// An average of dates or times: its sum outgrows the 32-bit column (25 late times of day do), so
// the query holds it in 64 bits beside the group row.
bool IsWideAverage(const TResultField& column) {
  return column.Calculation == rcAvg && (column.ResultDataType == dtDate || column.ResultDataType == dtTime);
}

// Climbs the Parent links starting above the node, so the node itself does not count, and the
// links must be set before the call. An aggregate at any height above is found, as for the column
// x in SUM(x + 1).
bool InsideAggregate(const TExpToken& node) {
  for (const TExpToken* parent = node.Parent; parent != nullptr; parent = parent->Parent) {
    if (parent->NodeClass == enFUNC && IsAggregateOperator(parent->Operator)) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Aggregates.

void TDataQuery::MassageCalculatedField(TResultCalculation calculation, uint8_t sourceType, uint8_t* value) {
  // Converts a source value to its accumulator form in place. The narrow value is read in full
  // before the wider one is written over the same bytes, so the buffer must hold up to 8 bytes
  // whatever the source type. Types not named in a case already have the form they need.
  switch (calculation) {
    case rcSum:
    case rcRunSum:
      if (sourceType == dtSmallInt) Write<int32_t>(value, Read<int16_t>(value));
      if (sourceType == dtInteger) Write<int64_t>(value, Read<int32_t>(value));
      // A word is read unsigned, so 65535 widens to 65535 and not to -1.
      if (sourceType == dtWord) Write<int32_t>(value, Read<uint16_t>(value));
      return;
    case rcAvg:
      // Averages of these types are summed as doubles, the form that the default case of
      // AverageRecords divides.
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
  // A count is handled before the null test because it does not read the value: each call adds
  // one, and a null accumulator counts as 0. Leaving out null values is therefore up to the
  // caller, and GroupRecords calls this only for a source that is not null.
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
        // BCD records are compared as currency, not byte by byte. A value that wins is encoded
        // again at the column's scale, while an accumulator that stays is not rewritten.
        const Currency a = TBCDToCurr(ReadBcd(accumulator));
        const Currency v = TBCDToCurr(ReadBcd(value));
        if (max ? v > a : v < a) Write<TBcd>(accumulator, CurrToTBCD(v, scale));
        return;
      }
      default:
        return;
    }
  }
  // Whatever is not a count, minimum or maximum arrives here with a started accumulator and is
  // added: sums, running sums and averages.
  switch (resultType) {
    // The accumulator forms are as wide as the result: a small integer or word was widened to 32
    // bits, an integer to 64. (An average of dates or times is summed by GroupRecords.)
    case dtSmallInt:
      return AddChecked<int16_t>(accumulator, value);
    case dtWord:
      return AddChecked<uint16_t>(accumulator, value);
    case dtDate:
    case dtTime:
    case dtInteger:
      return AddChecked<int32_t>(accumulator, value);
    case dtLargeInt:
      return AddChecked<int64_t>(accumulator, value);
    case dtFloat:
    case dtTimeStamp:
      return AddInto<double>(accumulator, value);
    case dtBCD:
      return AddBcd(accumulator, value, scale);
    default:
      return;
  }
}

// Resets the 64-bit sums, one slot per result column. When a group has just ended, its sums are
// first swapped aside for AverageRecords; the swap must come before the assign, which would
// otherwise wipe them.
void TDataQuery::StartGroupSums(bool closingGroup) {
  if (closingGroup) {
    FClosedGroupSums.swap(FGroupSums);
  }
  // Tells AverageRecords which of the two vectors belongs to the group it is about to finish.
  FGroupClosed = closingGroup;
  FGroupSums.assign(ResultFields.size(), 0);
}

// Called back by the sort in three situations. With first set and GroupStart still true, groupRow
// is the first record of the first group. With first set later on, sourceRow is the finished group
// row and groupRow the record that opens the next group. Without first, sourceRow is a further
// record to be merged into groupRow.
bool TDataQuery::GroupRecords(intptr_t userData, bool first, uint8_t* sourceRow, uint8_t* groupRow) {
  TDataQuery& query = *reinterpret_cast<TDataQuery*>(userData);
  TDataCursor& cursor = *query.ResultCursor;
  // (True, previous group row, new record) closes the previous group: its average comes next.
  if (first) query.StartGroupSums(!query.GroupStart);
  for (std::size_t i = 0; i < query.ResultFields.size(); ++i) {
    const TResultField& column = *query.ResultFields[i];
    // A column without a calculation keeps the value of the record that opened the group.
    if (column.Calculation == rcNone) continue;
    uint8_t source[ValueSize] = {};
    uint8_t group[ValueSize] = {};
    bool sourceNull = true;
    bool groupNull = true;
    cursor.GetField(column.ResultFieldNumber, sourceRow, source, sourceNull);
    cursor.GetField(column.ResultFieldNumber, groupRow, group, groupNull);
    const bool wide = IsWideAverage(column);
    bool merged;
    // The first branch merges source into group, the second prepares a group's opening record. A
    // running sum takes the first branch at a group change as well: if the previous group row
    // holds 10 and the new record 5, the new group starts at 15.
    if (!first || (!query.GroupStart && column.Calculation == rcRunSum)) {
      // A running sum so carries each group's total into the next group.
      merged = !sourceNull;
      if (merged && wide) {
        // The wide sum is kept beside the row, so the column in the group row is left alone until
        // AverageRecords writes the result there.
        query.FGroupSums[i] += Read<int32_t>(source);
      } else if (merged) {
        ProcessCalculation(column.Calculation, column.ResultDataType, groupNull, group, source, column.ResultScale);
        cursor.PutField(column.ResultFieldNumber, groupRow, group, false, false);
      }
    } else {
      // Nothing is merged from another row here; the flag says whether the opening record's own
      // value counts towards the average below.
      merged = !groupNull;
      if (merged && wide) query.FGroupSums[i] = Read<int32_t>(group);
      // A count is never null.
      if (groupNull && column.Calculation == rcCount) {
        Write<int32_t>(group, 0);
        groupNull = false;
      }
      cursor.PutField(column.ResultFieldNumber, groupRow, groupNull ? nullptr : group, false, false);
    }
    // Counts the values that went into an average, leaving nulls out of the divisor. With a count
    // column that starts null, the values 4, null and 8 bring it to 1, 1 and 2, and AverageRecords
    // then gives 12 / 2 = 6.
    if (column.Calculation == rcAvg && merged && column.AverageCountFieldNumber != 0) {
      int32_t count = 0;
      bool countNull = true;
      cursor.GetField(column.AverageCountFieldNumber, groupRow, &count, countNull);
      count = (countNull ? 0 : count) + 1;
      cursor.PutField(column.AverageCountFieldNumber, groupRow, &count, false, false);
    }
  }
  // Cleared after the loop, since every column of the very first record has to see it set. From
  // here on, a call with first set means a change of group.
  query.GroupStart = false;
  return true;
}

// Turns the sums of a group row into averages, reading sum and count from sourceRow and writing
// the result to targetRow. It relies on GroupRecords having kept the count column and the wide
// sums.
bool TDataQuery::AverageRecords(intptr_t userData, bool, uint8_t* sourceRow, uint8_t* targetRow) {
  TDataQuery& query = *reinterpret_cast<TDataQuery*>(userData);
  TDataCursor& cursor = *query.ResultCursor;
  // The sort finishes a group after the call that started the next one.
  const std::vector<int64_t>& wideSums = query.FGroupClosed ? query.FClosedGroupSums : query.FGroupSums;
  // Cleared once the vector is chosen. The last group is not closed by a following one, so it
  // finds the flag false and takes its sums from FGroupSums.
  query.FGroupClosed = false;
  for (std::size_t i = 0; i < query.ResultFields.size(); ++i) {
    const TResultField& column = *query.ResultFields[i];
    if (column.Calculation != rcAvg) continue;
    uint8_t sum[ValueSize] = {};
    bool sumNull = true;
    cursor.GetField(column.ResultFieldNumber, sourceRow, sum, sumNull);
    int32_t count = 0;
    bool countNull = true;
    if (column.AverageCountFieldNumber != 0) {
      cursor.GetField(column.AverageCountFieldNumber, sourceRow, &count, countNull);
    }
    // A missing count becomes 0, which each case below tests before dividing; the average is then
    // 0.
    if (countNull) count = 0;
    uint8_t average[ValueSize] = {};
    switch (column.ResultDataType) {
      case dtDate:
      case dtTime: {
        const int64_t wideSum = i < wideSums.size() ? wideSums[i] : 0;
        // Divides as double and rounds to the nearest whole unit, halves away from zero: a sum of
        // 7 over 2 values is 3.5 and becomes 4, where integer division would give 3.
        Write<int32_t>(average, count != 0 ? static_cast<int32_t>(std::llround(static_cast<double>(wideSum) / count))
                                           : 0);
        break;
      }
      case dtBCD:
        // FromScaled takes an already scaled integer, so the count is multiplied by Scale to
        // become that many whole units, and the division stays within currency.
        Write<TBcd>(average, CurrToTBCD(count != 0 ? TBCDToCurr(ReadBcd(sum)) / Currency::FromScaled(
                                                                                 count * Currency::Scale)
                                                   : Currency(),
                                        column.ResultScale));
        break;
      default:
        Write<double>(average, count != 0 ? Read<double>(sum) / count : 0.0);
        break;
    }
    cursor.PutField(column.ResultFieldNumber, targetRow, average, false, false);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Resolving ORDER BY, GROUP BY and DISTINCT to result columns.

void TDataQuery::VerifyOrderByFields() {
  if (OrderByFields.size() > MaxSortColumns) {
    RaiseSqlError("Maximum number of columns (1024) in ORDER BY clause exceeded");
  }
  // Afterwards each item carries a column number counted from 1, whether it was written as a
  // number or as a name. CheckGroupingFields compares these numbers, so it needs this step first.
  for (const auto& item : OrderByFields) {
    if (item->FieldNumber != 0) {
      // A BLOB has no order; by name it reaches the sort, which decides.
      if (item->FieldNumber > static_cast<int32_t>(ResultFields.size()) ||
          ResultFields[item->FieldNumber - 1]->SourceDataType == dtBlob) {
        RaiseSqlError("Invalid column number '" + std::to_string(item->FieldNumber) +
                      "' specified in ORDER BY clause");
      }
      continue;
    }
    int16_t number = 0;
    if (FindResultField(false, item->FieldName, item->TableAlias, number) == nullptr) {
      RaiseSqlError("Invalid column name '" + item->FieldName + "' or table correlation name '" + item->TableAlias +
                    "' specified in ORDER BY clause");
    }
    item->FieldNumber = number;
  }
}

// Resolves the given list as VerifyOrderByFields does its own, but refuses a BLOB however the
// column was written.
void TDataQuery::VerifyGroupByFields(std::vector<std::unique_ptr<TGroupByField>>& fields) {
  if (fields.size() > MaxSortColumns) RaiseSqlError("Maximum number of columns (1024) in GROUP BY clause exceeded");
  for (const auto& item : fields) {
    if (item->FieldNumber != 0) {
      if (item->FieldNumber > static_cast<int32_t>(ResultFields.size())) {
        RaiseSqlError("Invalid column number '" + std::to_string(item->FieldNumber) +
                      "' specified in GROUP BY clause");
      }
    } else {
      int16_t number = 0;
      if (FindResultField(false, item->FieldName, item->TableAlias, number) == nullptr) {
        RaiseSqlError("Invalid column name '" + item->FieldName + "' or table correlation name '" +
                      item->TableAlias + "' specified in GROUP BY clause");
      }
      item->FieldNumber = number;
    }
    // Both ways of writing the item have produced a number by now. Numbers count from 1 and the
    // vector from 0, hence the - 1.
    const TResultField& column = *ResultFields[item->FieldNumber - 1];
    if (column.SourceDataType == dtBlob) {
      RaiseSqlError("Invalid BLOB column '" + column.SourceFieldName + "' specified in GROUP BY clause");
    }
  }
}

// DISTINCT compares entire rows, so a single BLOB among the result columns is enough to refuse it.
void TDataQuery::VerifyDistinctFields() {
  if (ResultFields.size() > MaxSortColumns) RaiseSqlError("Maximum number of columns (1024) in DISTINCT clause exceeded");
  for (const auto& column : ResultFields) {
    if (column->HoldsBlob()) {
      RaiseSqlError("Invalid BLOB column '" + column->SourceFieldName + "' specified in DISTINCT clause");
    }
  }
}

// Tells whether ORDER BY asks for just the order that the GROUP BY or DISTINCT sort produces: the
// same columns in the same sequence, ascending and case-sensitive. After GROUP BY 1, 2 the answer
// is true for ORDER BY 1, 2, but false for 2, 1, for 1 alone and for 1 DESC, 2.
bool TDataQuery::CheckGroupingFields() {
  // ExecuteGroupBy and ExecuteDistinct sort with case sensitivity, so an order that ignores case
  // cannot match theirs.
  if (!HasOrderBy || OrderByNoCase) return false;
  const auto ascendingOn = [this](std::size_t i, int32_t number) {
    return !OrderByFields[i]->Descending && OrderByFields[i]->FieldNumber == number;
  };
  if (Grouped && !SingleRowResult) {
    if (OrderByFields.size() != GroupByFields.size()) return false;
    for (std::size_t i = 0; i < OrderByFields.size(); ++i) {
      if (!ascendingOn(i, GroupByFields[i]->FieldNumber)) return false;
    }
    return true;
  }
  // The DISTINCT sort uses every result column in turn as a key, so ORDER BY has to list them all
  // in that sequence.
  if (!Distinct || OrderByFields.size() != ResultFields.size()) return false;
  for (std::size_t i = 0; i < OrderByFields.size(); ++i) {
    if (!ascendingOn(i, ResultFields[i]->ResultFieldNumber)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// HAVING.

void TDataQuery::VerifyHavingExpression() {
  if (!HavingExpression) return;
  // Column names are resolved through the callback, which gets this query back as its userData.
  // The result type is tested only after this call.
  VerifyExpressionToken(QORVEX_SQLPARSE, {}, {}, "HAVING clause", *HavingExpression, nullptr,
                        reinterpret_cast<intptr_t>(this), VerifyHavingExpressionFieldData, true, true, this);
  if (HavingExpression->DataType != dtBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
}

// Binds a column named in HAVING to a result column, because the condition is evaluated on group
// rows and not on source rows. Returning false reports that no result column has the name.
bool TDataQuery::VerifyHavingExpressionFieldData(intptr_t userData, TExpToken& node) {
  TDataQuery& query = *reinterpret_cast<TDataQuery*>(userData);
  int16_t number = 0;
  const TResultField* column = query.FindResultField(true, node.ColumnName, node.TableName, number);
  if (column == nullptr) return false;
  // Inside an aggregate the column is typed as the select list typed it, so that the aggregate
  // compares equal to the result column's (SUM of an integer column is a large integer there,
  // the column itself is not); the aggregate is replaced by that result column anyway.
  if (InsideAggregate(node) && query.ResolveColumn(node, node.ColumnName)) return true;
  node.SourceTable = nullptr;  // read from the result row
  node.FieldNumber = static_cast<uint16_t>(number);
  node.TableName = column->SourceTableAlias;
  // The result type is used, not the source type, since these are the bytes that the group row
  // holds.
  node.DataType = static_cast<TDataType>(column->ResultDataType);
  node.SubType = static_cast<TDataSubType>(column->ResultDataSubType);
  node.SetDataSize(column->ResultSize);
  node.Scale = column->ResultScale;
  return true;
}

void TDataQuery::ReduceHavingExpression() {
  if (HavingExpression) ReduceNextHavingExpressionToken(HavingExpression.get(), nullptr);
}

// Walks the tree and turns each aggregate into a plain field that reads the result column already
// holding its value. Nodes are rewritten in place, so the pointers that parents hold to them stay
// valid.
void TDataQuery::ReduceNextHavingExpressionToken(TExpToken* node, TExpToken* parent) {
  if (node == nullptr) return;
  node->Parent = parent;
  if (node->NodeClass == enFUNC && IsAggregateOperator(node->Operator)) {
    const TResultField* column = FindResultAggregateFieldForExpression(node);
    // An aggregate in HAVING must match one among the result columns, because nothing here
    // computes it separately.
    if (column == nullptr) RaiseSqlError("Expression in HAVING clause not found in source columns");
    node->NodeClass = enFIELD;
    node->Operator = eoNOTDEFINED;
    node->ColumnName = column->ResultName;
    node->TableName.clear();
    node->SourceTable = nullptr;
    node->FieldNumber = static_cast<uint16_t>(column->ResultFieldNumber);
    node->DataType = static_cast<TDataType>(column->ResultDataType);
    node->SubType = static_cast<TDataSubType>(column->ResultDataSubType);
    node->SetDataSize(column->ResultSize);
    node->Scale = column->ResultScale;
    // The arguments are released only now because the lookup above needed them for its comparison.
    // The node is a leaf from here on, so the walk does not go below it.
    for (TExpToken*& argument : node->Arguments) FreeExpressionTokens(argument);
    node->Arguments.clear();
    return;
  }
  if (node->NodeClass == enUNARY) {
    ReduceNextHavingExpressionToken(node->Left, node);
  } else if (node->NodeClass == enBINARY) {
    ReduceNextHavingExpressionToken(node->Left, node);
    ReduceNextHavingExpressionToken(node->Right, node);
  } else {
    // Functions and predicates over aggregates: their operands are reduced as well.
    ReduceNextHavingExpressionToken(node->Left, node);
    ReduceNextHavingExpressionToken(node->Right, node);
    ReduceNextHavingExpressionToken(node->Third, node);
    for (TExpToken* argument : node->Arguments) ReduceNextHavingExpressionToken(argument, node);
  }
}

// Needs a HavingExpression, which SortResultTable checks before it hands HavingRecords to the
// sort.
bool TDataQuery::EvaluateHavingExpression(uint8_t* row) {
  const kestrova::TWorkingNode result =
      kestrova::EvaluateExpressionValue(*HavingExpression, row, reinterpret_cast<intptr_t>(this),
                                        EvaluateResultFieldData, LanguageID, static_cast<uint16_t>(SortID));
  // A condition that comes out null counts as not met, as SQL requires of HAVING.
  return !result->IsNull && kestrova::StoredValue<uint16_t>(*result) != 0;
}

bool TDataQuery::HavingRecords(intptr_t userData, bool, uint8_t* row, uint8_t*) {
  return reinterpret_cast<TDataQuery*>(userData)->EvaluateHavingExpression(row);
}

// ---------------------------------------------------------------------------------------------
// The sorts of the result table.

void TDataQuery::SortResultTable(const std::vector<std::pair<int16_t, bool>>& keys, bool caseInsensitive,
                                 bool removeDuplicates, bool grouping, int32_t limit) {
  TDataCursor& cursor = *ResultCursor;
  // The translated list can differ from the given keys, so everything below, the key count
  // included, goes by sortKeys.
  const std::vector<std::pair<int16_t, bool>> sortKeys = TextOrderKeys(keys, caseInsensitive);
  // Given its full size at once, because pointers keeps the addresses of its elements and growing
  // the vector would leave them dangling.
  std::vector<TFieldDefinition> fields(sortKeys.size());
  std::vector<const TFieldDefinition*> pointers;
  for (std::size_t i = 0; i < sortKeys.size(); ++i) {
    cursor.GetPhysicalFieldDefinition(sortKeys[i].first, fields[i]);
    // Set after the call above, which fills in the definition and could overwrite it.
    fields[i].Descending = sortKeys[i].second ? 1 : 0;
    pointers.push_back(&fields[i]);
  }
  const auto userData = reinterpret_cast<intptr_t>(this);
  // HAVING applies to finished groups, so its callback is passed only for a grouping sort that has
  // a condition to test.
  const bool having = grouping && HasHaving && HavingExpression;
  cursor.SortRecordBuffers(static_cast<int32_t>(sortKeys.size()), pointers, caseInsensitive, removeDuplicates, userData,
                           grouping, grouping ? GroupRecords : nullptr, grouping && HasAverages,
                           grouping ? AverageRecords : nullptr, having, having ? HavingRecords : nullptr, limit);
}

// One key per result column in select list order; the false in each pair means ascending.
std::vector<std::pair<int16_t, bool>> TDataQuery::AllResultColumnKeys() const {
  std::vector<std::pair<int16_t, bool>> keys;
  for (const auto& column : ResultFields) keys.emplace_back(column->ResultFieldNumber, false);
  return keys;
}

// With every column as a key, rows that are equal in all of them sort next to each other, and the
// sort can drop the repeats.
void TDataQuery::ExecuteDistinct(int32_t limit) { SortResultTable(AllResultColumnKeys(), false, true, false, limit); }

void TDataQuery::ExecuteGroupBy(int32_t limit) {
  std::vector<std::pair<int16_t, bool>> keys;
  for (const auto& item : GroupByFields) keys.emplace_back(item->FieldNumber, false);
  // Must be set before each sort: GroupRecords clears it on its first call, and a stale false
  // would make the first group look like a change of group, with a previous total to carry over.
  GroupStart = true;
  // Duplicate removal stays off, since records with equal keys must reach GroupRecords to be
  // merged.
  SortResultTable(keys, false, false, true, limit);
}
