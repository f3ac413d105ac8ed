// TDataCursor: adding, deleting and rebuilding indexes of an existing table.
#include "db/engine/data_cursor.h"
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
