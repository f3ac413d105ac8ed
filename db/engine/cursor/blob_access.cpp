// TDataCursor: the BLOB values of the current record, opened, read and written through buffers
// that reach the BLOB file when the record is posted.
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

void TDataCursor::FreeAllBlobs() {
  // No BLOB can be opened yet, so there is nothing to free.
}

uint16_t TDataCursor::OpenBlob(int32_t, uint8_t*, uint8_t, bool) {
  RaiseNotAvailable("BLOB access is");
}

uint16_t TDataCursor::FreeBlob(int32_t, uint8_t*, bool) {
  RaiseNotAvailable("BLOB access is");
}
