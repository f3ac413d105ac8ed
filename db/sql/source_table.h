// TSourceTable: one table that an SQL statement reads or changes (a FROM or JOIN table, the
// target of INSERT, UPDATE or DELETE, or the table of LASTAUTOINC and IDENT_CURRENT), with the
// database and cursor it is read through. Owned by its query; used by the statement's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/support/sql_services.h"

class TDataDirectory;
class TDataQuery;

namespace kestrova {
class TSourceCursor;
}

class TSourceTable : public TSourceTableBase {
 public:
  // An unopened table of the query with no name and no joins.
  explicit TSourceTable(TDataQuery* query);
  ~TSourceTable() override;

  // Ignored while the cursor is open. Slashes become the path separator; a name equal to the
  // stored one changes nothing. Otherwise TableName is the name without directory and ".DAT",
  // DatabaseName "Memory" for an in-memory table, else the name's directory, else the path of
  // the statement's database; AliasName defaults to TableName.
  void SetTableName(const std::string& name) override;
  // Ignored while the cursor is open.
  void SetAliasName(const std::string& name);
  // The physical field number of the column; 0 when the table has none or is not open.
  int32_t FindField(const std::string& name);

  TDataCursor* GetCursor() const override { return Cursor.get(); }
  TExpressionCursor* GetExpressionCursor() override;

  TDataQuery* const Query;
  TDataDirectory* Directory = nullptr;  // opened for this table; closed by the destructor
  std::unique_ptr<TDataCursor> Cursor;
  bool InMemory = false;
  uint16_t JoinOrder = 0;
  int16_t OutputOrder = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string AliasName;
  bool AtEnd = false;

 private:
  std::unique_ptr<kestrova::TSourceCursor> FExpressionCursor;
};
