// The source table's naming and its end of life. Opening and reading come with the SELECT
// execution.
#include "db/sql/source_table.h"

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/sql/source_cursor.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() {
  FExpressionCursor.reset();
  if (Cursor) {
    try {
      Cursor->CloseCursor(true);
    } catch (...) {
      // A destructor must not throw; the cursor is freed below whatever closing it met.
    }
    Cursor.reset();
  }
  if (Directory != nullptr) Directory->Session->CloseDataDirectory(Directory, false);
}

void TSourceTable::SetTableName(const std::string& name) {
  if (Cursor && Cursor->IsOpen) return;
  const std::string converted = ConvertSlashes(name);
  if (converted == TableName) return;
  TableName = ToShortString(StripFilePathAndExtension(converted, TDataDirectory::TableExtension));
  if (InMemory) {
    DatabaseName = TDataDirectory::MemoryDatabaseName;
  } else if (converted.find('/') != std::string::npos) {
    DatabaseName = ToShortString(RemoveAllTrailingBS(converted.substr(0, converted.rfind('/') + 1)));
  } else {
    TDataDirectory* directory = Query->Statement->Directory;
    DatabaseName = ToShortString(directory != nullptr ? RemoveAllTrailingBS(directory->DirectoryPath) : "");
  }
  if (AliasName.empty()) AliasName = TableName;
}

void TSourceTable::SetAliasName(const std::string& name) {
  if (Cursor && Cursor->IsOpen) return;
  if (name != AliasName) AliasName = ToShortString(name);
}

int32_t TSourceTable::FindField(const std::string& name) {
  if (!Cursor || !Cursor->IsOpen) return 0;
  return Cursor->GetPhysicalFieldNumber(name);
}

TExpressionCursor* TSourceTable::GetExpressionCursor() {
  if (!Cursor) return nullptr;
  if (!FExpressionCursor) FExpressionCursor = std::make_unique<kestrova::TSourceCursor>(*Cursor);
  return FExpressionCursor.get();
}
