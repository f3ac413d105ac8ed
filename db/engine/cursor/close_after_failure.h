// CloseAfterFailure: closing a cursor whose operation has just failed, so that the operation's
// own error is the one the caller hears of. For the cursor's own files (cursor/*.cpp), on the
// thread that runs the operation.
#pragma once

#include "db/engine/data_cursor.h"

namespace kestrova {

// Call only from a handler that rethrows: a second error while closing is dropped.
inline void CloseAfterFailure(TDataCursor& cursor) noexcept {
  try {
    cursor.CloseCursor(false);
  } catch (...) {
    // The first error is the one to report.
  }
}

}  // namespace kestrova
