// The source table's cursor as the expression engine sees it.
#include "db/sql/source_cursor.h"

#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

namespace kestrova {

namespace {

// The cursor has no full-text search yet.
[[noreturn]] void RaiseTextSearchNotAvailable(const TDataCursor& cursor) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, cursor.TableName, {}, {}, "full-text search is not available yet");
}

}  // namespace

bool TSourceCursor::TextSearch(uint16_t, std::string_view, std::string_view) { RaiseTextSearchNotAvailable(FCursor); }

int32_t TSourceCursor::TextOccurs(uint16_t, std::string_view, std::string_view) {
  RaiseTextSearchNotAvailable(FCursor);
}

int32_t TSourceCursor::GetLastRecordID() { return FCursor.GetLastRecordID(); }

}  // namespace kestrova
