// TDataCursor: initialising, checking, appending, changing, cancelling and deleting records.
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

void TDataCursor::ClearRecord(uint8_t* buffer) const {
  std::memset(buffer, 0, RecordBufferSize);
}

void TDataCursor::InitRecord(uint8_t*) {
  RaiseNotAvailable("record editing is");
}

void TDataCursor::CheckRecordValidity(const uint8_t*) {
  RaiseNotAvailable("record editing is");
}

bool TDataCursor::CheckField(const std::string&, TFieldExpressionType, const TFieldDefinition&, const uint8_t*) {
  RaiseNotAvailable("record editing is");
}

void TDataCursor::AppendRecord(uint8_t*, bool) {
  RaiseNotAvailable("record editing is");
}

void TDataCursor::ModifyRecord(uint8_t*, bool, bool) {
  RaiseNotAvailable("record editing is");
}

void TDataCursor::CancelRecord() {
  RaiseNotAvailable("record editing is");
}

void TDataCursor::DeleteRecord(const uint8_t*, bool) {
  RaiseNotAvailable("record editing is");
}
