// TUpdateField: one target column of an INSERT or an UPDATE. Owned by its query; used by the
// statement's thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/expr/expression_trees.h"

class TDataQuery;
class TSourceTable;

class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* query) : Query(query) {}

  TDataQuery* const Query;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;  // "*" for every column of the table in its order
  int16_t FieldNumber = 0;
  std::string TableAlias;
  uint8_t DataType = 0;
  uint8_t DataSubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  std::string ExpressionText;
  kestrova::TExpTokenTree Expression;
};
