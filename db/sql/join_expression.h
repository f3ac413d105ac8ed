// TJoinExpression: one JOIN clause as parsed: its type, the table named after JOIN and the ON
// condition. Owned by its query; used by the statement's thread.
#pragma once

#include "db/support/expr/expression_trees.h"
#include "db/support/qorvexcn.h"

class TDataQuery;
class TSourceTable;

class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* query, TJoinType joinType, TSourceTable* joinedTable, kestrova::TExpTokenTree condition)
      : Query(query), JoinType(joinType), JoinedTable(joinedTable), Condition(std::move(condition)) {}

  TDataQuery* const Query;
  TJoinType JoinType;
  TSourceTable* JoinedTable;  // one of the query's source tables
  // The record owns the ON tree until the join built from it takes it over (Condition.release()),
  // so a statement that fails before that point frees it with the record.
  kestrova::TExpTokenTree Condition;
};
