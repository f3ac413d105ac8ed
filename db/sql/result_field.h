// TResultField: one item of a SELECT's column list, as parsed and as its result column is later
// worked out. Owned by its query; used by the statement's thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/expr/expression_trees.h"
#include "db/support/qorvexcn.h"

class TDataQuery;
class TSourceTable;

class TResultField {
 public:
  explicit TResultField(TDataQuery* query) : Query(query) {}

  // Stores name as the source column when it differs; while no result name is set and the name
  // is not "*", it becomes the result name as well.
  void SetFieldName(const std::string& name);

  // Whether the result column holds a BLOB; a COUNT of a BLOB holds its count.
  bool HoldsBlob() const { return ResultDataType == dtBlob; }

  TDataQuery* const Query;
  TSourceTable* SourceTable = nullptr;
  std::string SourceFieldName;
  int16_t SourceFieldNumber = 0;
  std::string SourceTableAlias;  // the correlation name written before the column
  uint8_t SourceDataType = 0;
  uint8_t SourceDataSubType = 0;
  uint8_t SourceSize = 0;
  uint8_t SourceScale = 0;
  std::string ResultName;
  bool NameFromSource = true;
  int16_t ResultFieldNumber = 0;  // from 1
  uint8_t ResultDataType = 0;
  uint8_t ResultDataSubType = 0;
  uint8_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool IsExpression = false;
  TResultCalculation Calculation = rcNone;
  int16_t AverageCountFieldNumber = 0;
  // The hidden column a sort of the result orders this BLOB column by; 0 for none.
  int16_t TextOrderFieldNumber = 0;
  bool CountStar = false;
  std::string ExpressionText;
  kestrova::TExpTokenTree Expression;
};
