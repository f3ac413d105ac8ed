// TDataQuery: an unnamed result kept in the in-memory database, and its move to a temporary
// table on disk once it grows past the limit.
#include <atomic>
#include <memory>
#include <string>

#include "db/engine/cursor/table_copy.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/support/string_functions.h"

namespace {

// Far beyond what the pool's own reports ask for, far below what a desktop can spare.
std::atomic<int64_t> ResultLimit{int64_t{16} << 20};
// The size is asked every so many rows: it is cheap, but not free for every row.
constexpr int32_t RowsBetweenChecks = 64;

// Closes a cursor whose move failed; a temporary table deletes itself as it closes.
void DiscardTarget(TDataCursor& target) noexcept {
  try {
    target.CloseCursor(true);
  } catch (...) {
    // The failure of the move is the error to report.
  }
}

}  // namespace

namespace kestrova {

int64_t MemoryResultLimit() {
  return ResultLimit.load(std::memory_order_relaxed);
}

void SetMemoryResultLimit(int64_t bytes) {
  ResultLimit.store(bytes, std::memory_order_relaxed);
}

}  // namespace kestrova

bool TDataQuery::ResultOutgrewMemory(int32_t appended) const {
  if (!ResultInMemory || IntoMemory || appended % RowsBetweenChecks != 0) return false;
  const TDataTable* table = ResultCursor->Table;
  return table != nullptr &&
         table->GetDataFileSize() + table->GetBlobFileSize() > kestrova::MemoryResultLimit();
}

void TDataQuery::MoveResultToFile() {
  TDataSession& session = *Statement->Directory->Session;
  TDataDirectory* directory = session.OpenDataDirectory({}, session.GetPrivateDirectory(), false);
  std::unique_ptr<TDataCursor> target;
  std::string name;
  try {
    name = ToShortString(
        StripFilePathAndExtension(directory->GetTempDataTableName(false), TDataDirectory::TableExtension));
    target = std::make_unique<TDataCursor>(directory, false);
    target->SetTableName(name);
    target->SetExclusive(true);
    target->SetIsTemporary(true);
    target->SetIsResultSet(true);
    // Left open by its creation, the table goes with its last close on every path.
    target->OpenWhenCreated = true;
    // The table's own fields: the hidden counts of averages move with the rows.
    kestrova::TTableCopy copy(*ResultCursor, *target, false, false);
    copy.Create();
    copy.Run(nullptr);
  } catch (...) {
    if (target != nullptr) DiscardTarget(*target);
    target.reset();
    if (!name.empty()) directory->ReleaseTempDataTableName(name);
    session.CloseDataDirectory(directory, false);
    throw;
  }
  // The rows are on disk: the copy in memory goes, and the file takes the rest of the rows.
  FreeResultTable();
  ResultDirectory = directory;
  ResultCursor = target.release();
  ResultInMemory = false;
}
