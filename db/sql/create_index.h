// TCreateIndex: one index item: the primary key of a CREATE or ALTER TABLE, a CREATE INDEX,
// or the columns of a TEXT INDEX. Owned by its query; used by the statement's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/support/expr/expression_trees.h"

class TDataQuery;

class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* query) : Query(query) {}

  // Rebuilds FieldNames from the column tokens: a quoted text gives its text, any other token its
  // column name.
  void BuildFieldsList();

  TDataQuery* const Query;
  std::string IndexName;
  std::vector<std::string> FieldNames;
  bool Descending = false;
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = 0;  // 0 none, 1 duplicate byte, 2 trailing byte, 3 full
  bool AddColumn = false;
  bool RedefineColumn = false;
  bool DropColumn = false;
  std::string ExpressionText;
  // One column token per index column, in order.
  std::vector<kestrova::TExpTokenTree> Fields;
};
