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
  // A decimal literal that, rounded to its column's scale, lies past the largest (or below the
  // smallest) DECIMAL: refused when stored, as a value that cannot be converted is.
  bool BeyondColumnRange = false;
};
