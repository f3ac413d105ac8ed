// TDataCursor: reading and writing records in blocks, with a result per record.
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

TCursorStatus TDataCursor::ReadRecordBlock(int32_t&, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}
