// Shared by the cursor tests of operations built on record editing: whether this build can
// append and change records through a cursor yet. Test threads only.
#pragma once

#include <cstdint>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"

namespace kestrova::engine_tests {

inline bool CanEditRecords(TDataCursor& cursor) {
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  try {
    cursor.InitRecord(record.data());
  } catch (const EQORVEXEngineError& error) {
    return error.ErrorCode != QORVEX_OSUNKNOWN;
  }
  return true;
}

}  // namespace kestrova::engine_tests
