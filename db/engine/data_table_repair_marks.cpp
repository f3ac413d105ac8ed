// A table left out of step by a failed flush. A flush writes the records before the index pages
// and both before their headers; one that fails in between leaves the files with part of the
// change, and nothing that could take it back (no copy of what the records and pages held). The
// caches are dropped with the failed commit or closed with the table, and what later changes
// read from the files then disagrees: an index naming records deleted or missing records
// written, counters off by the rows written. A change made on top reports success with wrong
// rows, and a repair later keeps them; so the table takes none until it is repaired.

#include <cstdint>
#include <exception>

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/tables_needing_repair.h"
#include "db/support/errors.h"

namespace {

// Whether the files' records or index pages that the headers on disk count were written, in
// whole or in part, since the table last wrote them all. A header that cannot be read answers
// yes.
bool ChangedInPlace(TDataTable& table) {
  const int32_t record = table.DataFile->GetLowestRecordWritten();
  const int32_t page = table.IndexFile->GetLowestPageWritten();
  try {
    if (record != INT32_MAX && table.DataFile->IsOpen && record < table.DataFile->ReadStoredNextNewRecord()) {
      return true;
    }
    return page != INT32_MAX && table.IndexFile->IsOpen && page < table.IndexFile->ReadStoredNextNewPage();
  } catch (...) {
    return true;
  }
}

}  // namespace

TDataTable::TFlushWatch::TFlushWatch(TDataTable& table) : FTable(table), FExceptions(std::uncaught_exceptions()) {}

TDataTable::TFlushWatch::~TFlushWatch() {
  if (FDone || std::uncaught_exceptions() <= FExceptions) return;
  // Records appended and pages added past the stored ends are out of every stored header's
  // reach (the records are cut off again), and new BLOB blocks are named by no stored record:
  // the files are in step, and their write sign goes.
  if (!ChangedInPlace(FTable)) {
    FTable.ClearWriteSignAfterFailure();
    return;
  }
  FTable.MarkNeedingRepair();
}

void TDataTable::TFlushWatch::RecordsAndPagesWritten() {
  FDone = true;
  FTable.DataFile->ForgetRecordsWritten();
  FTable.IndexFile->ForgetPagesWritten();
}

bool TDataTable::GetIdentity(kestrova::TTableIdentity& identity) const {
  identity.Creation = DataFile->GetCreationStamp();
  return DataFile->GetIdentity(identity.File);
}

bool TDataTable::NeedsRepair() const {
  if (!kestrova::AnyTableNeedsRepair()) return false;
  kestrova::TTableIdentity identity;
  return GetIdentity(identity) && kestrova::TableNeedsRepair(identity);
}

void TDataTable::CheckNoRepairNeeded() const {
  // A repair's own writes (the full-text parameters its close writes among them) are what ends
  // the mark, not a change built on the damage.
  if (StillNeedsRepair()) RaiseTableError(QORVEX_NEEDREPAIR);
}

void TDataTable::MarkNeedingRepair() noexcept {
  try {
    kestrova::TTableIdentity identity;
    if (GetIdentity(identity)) kestrova::MarkTableNeedingRepair(identity, DataFile->FileName);
  } catch (...) {
    // Only memory can fail here; the failure that left the files so is the one being raised.
  }
  // The sign on disk tells other programs and later opens: it stays until the repair.
  try {
    if (!WriteSignSet && !DataFile->StoredWriteSign() && SignsWrites()) SetWriteSign();
  } catch (...) {
    // The files refuse writes; the mark in this program stands.
  }
}

void TDataTable::NoteBackInStep() {
  if (!kestrova::AnyTableNeedsRepair()) return;
  TFileIdentity file;
  if (DataFile->GetIdentity(file)) kestrova::ClearTableNeedingRepair(file);
}
