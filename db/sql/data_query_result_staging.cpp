// TDataQuery: the rows of an INTO table that a running transaction holds, made and sorted in a
// temporary table of their own and appended to the INTO table once in their final order.
#include <algorithm>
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

// The statement's password known to the session while the staged table is made and opened, as
// while the INTO table was.
class TStatementPassword {
 public:
  TStatementPassword(TDataSession& session, bool encrypted, const std::string& password)
      : FSession(session),
        FPassword(password),
        FAdded(encrypted && std::find(session.Passwords.begin(), session.Passwords.end(), password) ==
                                session.Passwords.end()) {
    if (FAdded) FSession.AddPassword(FPassword);
  }
  TStatementPassword(const TStatementPassword&) = delete;
  TStatementPassword& operator=(const TStatementPassword&) = delete;
  ~TStatementPassword() {
    if (FAdded) FSession.DeletePassword(FPassword);
  }

 private:
  TDataSession& FSession;
  const std::string FPassword;
  const bool FAdded;
};

}  // namespace

bool TDataQuery::StageResultHeldByTransaction() {
  if (StatementKind != skSelect || LiveResult || ResultCursor == nullptr || StagedIntoCursor != nullptr)
    return false;
  const TDataTable* table = ResultCursor->Table;
  if (table == nullptr || !table->HeldByTransaction()) return false;
  // Rows of an earlier run must go first, which the transaction refuses as it refuses every
  // rewrite of the table's files: refused, the table keeps the rows that run meant.
  if (!ResultTableFresh) ResultCursor->EmptyTable();
  TDataSession& session = *Statement->Directory->Session;
  TDataDirectory* directory = session.OpenDataDirectory({}, session.GetPrivateDirectory(), false);
  std::unique_ptr<TDataCursor> staged;
  std::string name;
  try {
    name = ToShortString(
        StripFilePathAndExtension(directory->GetTempDataTableName(false), TDataDirectory::TableExtension));
    staged = std::make_unique<TDataCursor>(directory, false);
    staged->SetTableName(name);
    staged->SetExclusive(true);
    staged->SetIsTemporary(true);
    staged->SetIsResultSet(true);
    // Left open by its creation, the table goes with its last close on every path.
    staged->OpenWhenCreated = true;
    const TStatementPassword password(session, Encrypted, Password);
    // The INTO table's own fields: the hidden counts of averages and the text order keys too.
    kestrova::TTableCopy copy(*ResultCursor, *staged, false, false);
    copy.Create();
  } catch (...) {
    if (staged != nullptr) CloseResultTable(*staged);
    staged.reset();
    if (!name.empty()) directory->ReleaseTempDataTableName(name);
    session.CloseDataDirectory(directory, false);
    throw;
  }
  StagedIntoCursor = ResultCursor;
  StagedIntoDirectory = ResultDirectory;
  ResultCursor = staged.release();
  ResultDirectory = directory;
  ResultTableFresh = true;
  return true;
}

void TDataQuery::UnstageResult(TDataCursor*& resultCursor) {
  if (StagedIntoCursor == nullptr) return;
  // Read in its order: the sorts left the records in their places in it.
  kestrova::TTableCopy copy(*ResultCursor, *StagedIntoCursor, false, false);
  copy.TakeTarget();
  copy.Run(nullptr);
  DiscardStagedResult();
  ResultCursor->Refresh();
  ResultCursor->SetToBegin();
  resultCursor = ResultCursor;
}

void TDataQuery::DiscardStagedResult() noexcept {
  if (StagedIntoCursor == nullptr) return;
  {
    // A temporary table deletes itself as it closes.
    const std::unique_ptr<TDataCursor> staged(ResultCursor);
    CloseResultTable(*staged);
  }
  try {
    ResultDirectory->Session->CloseDataDirectory(ResultDirectory, false);
  } catch (...) {
    // The directory holds no table of the statement's any more; the failure that ended the
    // statement, if any, is the one to report.
  }
  ResultCursor = StagedIntoCursor;
  ResultDirectory = StagedIntoDirectory;
  StagedIntoCursor = nullptr;
  StagedIntoDirectory = nullptr;
}
