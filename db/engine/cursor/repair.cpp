// TDataCursor: checking and repairing a whole table.
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"

void TDataCursor::CheckHeaders() {
  OpenTable().CheckHeaders();
}

bool TDataCursor::RepairTable(bool, bool, bool, bool, bool) {
  RaiseNotAvailable("table repair is");
}

void TDataCursor::RepairHeaders(bool verifyOnly, bool& dataHeaderGood, bool& indexHeaderGood, bool& blobHeaderGood) {
  OpenTable().RepairHeaders(this, verifyOnly, dataHeaderGood, indexHeaderGood, blobHeaderGood);
}
