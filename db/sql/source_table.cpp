// The source table's naming, opening, record buffer and end of life.
#include "db/sql/source_table.h"

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/field_definition.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/sql/source_cursor.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() {
  FreeJoins();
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
    // Every statement names its tables afresh: the database's path is read in place rather
    // than copied through each step of RemoveAllTrailingBS.
    TDataDirectory* directory = Query->Statement->Directory;
    const std::string_view path =
        directory != nullptr ? kestrova::WithoutAllTrailingBS(directory->DirectoryPath) : std::string_view();
    DatabaseName.assign(path.substr(0, ShortStringMax));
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

void TSourceTable::Open(TDataQuery* query, pPasswordCallback passwordCallback, bool live) {
  TDataSession& session = *Query->Statement->Directory->Session;
  if (Directory == nullptr) {
    Directory = InMemory ? session.OpenDataDirectory(TDataDirectory::MemoryDatabaseName, {}, false)
                         : session.OpenDataDirectory({}, DatabaseName, false);
  }
  Cursor = std::make_unique<TDataCursor>(Directory, false);
  Cursor->SetTableName(TableName);
  Cursor->SetReadOnly(!live);
  Cursor->SetExclusive(false);
  Cursor->SetInMemory(InMemory);
  Cursor->SetIsSourceTable(true);
  // The query answers a password request only while this cursor opens.
  Cursor->SetPasswordCallback(reinterpret_cast<intptr_t>(query), passwordCallback);
  try {
    Cursor->OpenCursor(false);
  } catch (...) {
    Cursor->SetPasswordCallback(0, nullptr);
    throw;
  }
  Cursor->SetPasswordCallback(0, nullptr);
  FreeRecordBuffer();
  FRefreshedSinceOpen = false;
}

void TSourceTable::Refresh() {
  TDataCursor& cursor = *Cursor;
  const bool opened = !FRefreshedSinceOpen;
  FRefreshedSinceOpen = true;
  if (!opened || Query->LiveResult || cursor.GetIsRemote() || cursor.Table == nullptr) {
    cursor.Refresh();
    return;
  }
  // What Refresh does, less the rebuild of an unchanged cursor: the read lock's header check
  // finds another program's change, the cursor's stamps this program's through another cursor,
  // and either resynchronises the cursor.
  const bool heldBefore = cursor.Table->ReadLocked;
  try {
    cursor.ReadLockTable();
  } catch (...) {
    if (!heldBefore) {
      try {
        cursor.ReadUnlockTable();
      } catch (...) {
        // The refresh's own error is the one to report.
      }
    }
    throw;
  }
  if (!heldBefore) cursor.ReadUnlockTable();
}

void TSourceTable::FindFirstFieldName(int32_t& number, std::string& name) {
  TFieldDefinition field{};
  Cursor->GetPhysicalFieldDefinition(1, field);
  number = field.FieldNo;
  name = field.Name.Get();
}

void TSourceTable::InitializeRecordBuffer() {
  FreeRecordBuffer();
  RecordBufferSize = Cursor->RecordBufferSize;
  RecordBuffer.assign(RecordBufferSize, 0);
}

void TSourceTable::FreeRecordBuffer() {
  RecordBuffer.clear();
  RecordBufferSize = 0;
}
