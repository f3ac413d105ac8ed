// The memory table's persistent file and stream formats. Saving and loading are not built yet:
// where a file or stream would be written or read, they say so.
#include "memtable/mem_table_errors.h"
#include "memtable/rvx_custom_mem_table.h"
#include "platform/file_system.h"

void TrvxCustomMemTable::SavePersistent() {
  if (!Active() || FPersistentSaved || !FPersistent || FPersistentFile.empty() ||
      FPersistentFormat == nullptr) {
    return;
  }
  throw EMemTableError("Saving the persistent file of a memory table is not available yet.");
}

void TrvxCustomMemTable::LoadPersistent() {
  FPersistentSaved = false;
  if (!FPersistent || FPersistentFile.empty() || !kestrova::FsExists(FPersistentFile)) return;
  throw EMemTableError("Loading the persistent file of a memory table is not available yet.");
}

void TrvxCustomMemTable::LoadFromStreamViaFormat(TStream& /*stream*/, TrvxCustomStreamFormat* /*format*/) {
  throw EMemTableError("Loading a memory table through a stream format is not available yet.");
}
