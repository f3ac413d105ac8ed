// TDataCursor: reading and writing records in blocks, with a result per record.
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

TCursorStatus TDataCursor::ReadRecordBlock(int32_t&, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}

TCursorStatus TDataCursor::ReadFirstRecordBlock(int32_t&, uint8_t*, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}

TCursorStatus TDataCursor::ReadNextRecordBlock(int32_t&, uint8_t*, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}

TCursorStatus TDataCursor::ReadPriorRecordBlock(int32_t&, uint8_t*, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}

TCursorStatus TDataCursor::ReadLastRecordBlock(int32_t&, uint8_t*, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}

TCursorStatus TDataCursor::ReadAbsoluteRecordBlock(int32_t, int32_t&, uint8_t*, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}

TCursorStatus TDataCursor::ReadBookmarkRecordBlock(int32_t, const uint8_t*, bool, int32_t&, uint8_t*, uint8_t*) {
  RaiseNotAvailable("record blocks are");
}
