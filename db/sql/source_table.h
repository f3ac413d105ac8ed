// TSourceTable: one table that an SQL statement reads or changes (a FROM or JOIN table, the
// target of INSERT, UPDATE or DELETE, or the table of LASTAUTOINC and IDENT_CURRENT), with the
// database and cursor it is read through. Owned by its query; used by the statement's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/join.h"
#include "db/support/qorvexcn.h"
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

  // Opens the table's database and a cursor on it (read-only unless live); the query answers a
  // password request only while the cursor opens. Engine errors pass through unchanged.
  void Open(TDataQuery* query, pPasswordCallback passwordCallback, bool live);
  // Brings the cursor up to date with the table before a run. The first run after the open,
  // which nothing has moved the cursor before, keeps what the open built when the table is
  // unchanged; a live result, which its caller moves, is always refreshed in full.
  void Refresh();
  void FindFirstFieldName(int32_t& number, std::string& name);
  void InitializeRecordBuffer();
  void FreeRecordBuffer();
  uint8_t* GetRecordBufferPtr() { return RecordBuffer.empty() ? nullptr : RecordBuffer.data(); }

  // ---- The joins this table drives (source_table_joins.cpp).
  void AddJoin(TJoinType joinType, kestrova::TExpTokenTree condition, TSourceTable* joinedTable);
  bool IsJoinedTo(TJoinType joinType, const TSourceTable* table) const;
  TJoin* GetJoin(TJoinType joinType, const TSourceTable* table) const;
  // The tables joined below this one read after it: their JoinOrder follows this table's.
  void BumpJoinOrders();
  void VerifyJoins();
  void FreeJoins();

  // ---- Nested-loop reading (source_table_joins.cpp). The record buffer holds the current row.
  void FirstRecord();
  void NextRecord();
  void RefreshRecord();
  // The first combination of this table and the tables it drives; joinType is the type of the
  // join that leads here (jtNone for the driving table).
  bool FirstRecordRead(TJoinType joinType);
  bool NextRecordRead();
  bool PriorJoinRead(int32_t index);
  // Reading goes on from where the cursor stands (after a delete of the driving row).
  bool RefreshRecordRead();
  // From the current record on, the first whose joins all find a row (or an outer join's none).
  bool JoinFromCurrentRecord();
  // The first combination of the joins for the current row; a join that finds nothing moves the
  // joins before it on when its conditions read their rows.
  bool InitializeJoins();
  // An outer join found no row: this table and the tables joined below it read as NULL.
  void ShowNoRow();

  TDataQuery* const Query;
  TDataDirectory* Directory = nullptr;  // opened for this table; closed by the destructor
  std::unique_ptr<TDataCursor> Cursor;
  bool InMemory = false;
  uint16_t JoinOrder = 0;
  int16_t OutputOrder = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string AliasName;
  uint16_t RecordBufferSize = 0;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;
  bool AtEnd = false;

 private:
  std::unique_ptr<kestrova::TSourceCursor> FExpressionCursor;
  bool FRefreshedSinceOpen = false;
};
