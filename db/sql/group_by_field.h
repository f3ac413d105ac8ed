// TGroupByField: one item of a GROUP BY list. Owned by its query; used by the statement's
// thread.
#pragma once

#include <cstdint>
#include <string>

class TDataQuery;

class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* query) : Query(query) {}

  TDataQuery* const Query;
  std::string FieldName;
  std::string TableAlias;
  int16_t FieldNumber = 0;  // the column number from 1 when written as a number, else 0
};
