// TDataCursor: adding, deleting and rebuilding indexes of an existing table.
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"

void TDataCursor::AddPrimaryIndex(TIndexDefinition&, bool) {
  RaiseNotAvailable("adding indexes is");
}

void TDataCursor::AddSecondaryIndex(TIndexDefinition&, bool) {
  RaiseNotAvailable("adding indexes is");
}

void TDataCursor::DeleteIndex(const std::string&, bool) {
  RaiseNotAvailable("deleting indexes is");
}

void TDataCursor::RebuildMissingIndex() {
  RaiseNotAvailable("rebuilding a missing index file is");
}

void TDataCursor::DeleteIndexByPos(uint8_t, bool) {
  RaiseNotAvailable("deleting indexes is");
}

void TDataCursor::DeleteAllIndexes() {
  RaiseNotAvailable("deleting indexes is");
}

void TDataCursor::DeleteNextIndexPage(int32_t) {
  RaiseNotAvailable("deleting indexes is");
}

void TDataCursor::EmptyIndex() {
  OpenTable().EmptyIndex();
}

void TDataCursor::SetIndexDefinition(uint8_t position, const TIndexDefinition& definition) {
  OpenTable().SetIndexDefinition(position, definition);
  if (position == IndexPosition) InternalUpdateKeyInformation();
}

void TDataCursor::UpdateIndexDefinition(uint8_t position, const TIndexDefinition& definition) {
  OpenTable().UpdateIndexDefinition(position, definition);
  if (position == IndexPosition) InternalUpdateKeyInformation();
}

bool TDataCursor::IndexExists(const std::string& name) {
  return OpenTable().IndexExists(name);
}

void TDataCursor::InternalBackupIndex() {
  CheckExclusive();
  CheckNotReadOnly();
  OpenTable().InternalBackupIndex();
}

void TDataCursor::InternalRestoreIndex(bool skipRestore, bool deleteBackup) {
  CheckExclusive();
  OpenTable().InternalRestoreIndex(skipRestore, deleteBackup);
}
