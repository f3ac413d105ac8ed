// A table left out of step by a failed flush. A flush writes the records before the index pages
// and both before their headers; one that fails in between leaves the files with part of the
// change, and nothing that could take it back (no copy of what the records and pages held). The
// caches are dropped with the failed commit or closed with the table, and what later changes
// read from the files then disagrees: an index naming records deleted or missing records
// written, counters off by the rows written. A change made on top reports success with wrong
// rows, and a repair later keeps them; so the table takes none until it is repaired.

#include <exception>

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/tables_needing_repair.h"
#include "db/support/errors.h"

TDataTable::TFlushWatch::TFlushWatch(TDataTable& table)
    : FTable(table),
      FRecordWrites(table.DataFile->GetRecordWrites()),
      FPageWrites(table.IndexFile->GetPageWrites()),
      FExceptions(std::uncaught_exceptions()) {}

TDataTable::TFlushWatch::~TFlushWatch() {
  if (FDone || std::uncaught_exceptions() <= FExceptions) return;
  // A flush that failed before its first record or page reached the file left the files as
  // they were: new BLOB blocks at most, which no record names.
  if (FTable.DataFile->GetRecordWrites() == FRecordWrites && FTable.IndexFile->GetPageWrites() == FPageWrites) return;
  try {
    kestrova::MarkTableNeedingRepair(FTable.DataFile->FileName, FTable.DataFile->InMemory);
  } catch (...) {
    // Only memory can fail here; the flush's own error is the one being raised.
  }
}

bool TDataTable::NeedsRepair() const {
  return kestrova::TableNeedsRepair(DataFile->FileName, DataFile->InMemory);
}

void TDataTable::CheckNoRepairNeeded() const {
  if (NeedsRepair()) RaiseTableError(QORVEX_NEEDREPAIR);
}

void TDataTable::NoteBackInStep() {
  kestrova::ClearTableNeedingRepair(DataFile->FileName, DataFile->InMemory);
}
