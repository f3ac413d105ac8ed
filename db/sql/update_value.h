// TUpdateValue: one value of an INSERT's VALUES list or of an UPDATE's assignment. Owned by its
// query; used by the statement's thread.
#pragma once

#include <string>

#include "db/support/expr/expression_trees.h"

class TDataQuery;

class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* query) : Query(query) {}

  TDataQuery* const Query;
  std::string ExpressionText;
  kestrova::TExpTokenTree Expression;
};
