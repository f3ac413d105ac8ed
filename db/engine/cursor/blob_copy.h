// CopyBlobBetweenCursors: one BLOB field's value carried from a record of one cursor into a
// record of another, as a table copy or a restructure does. For the cursor's own files
// (cursor/*.cpp); the caller's thread owns both cursors.
#pragma once

#include <cstdint>
#include <string>

#include "db/engine/data_cursor.h"

namespace kestrova {

// How the two BLOBs are opened: by physical or logical field numbers, the target's open mode,
// and whether the target BLOB is freed by the append that posts its record.
struct TBlobCopyMode {
  bool PhysicalNumbering;
  uint8_t TargetOpenMode;
  bool TargetAutoFree;
};

// Reads the whole BLOB of sourceField in sourceRecord and writes it into targetField of
// targetRecord; an empty BLOB leaves the target empty. A failure raises with the field's name.
void CopyBlobBetweenCursors(TDataCursor& source, int32_t sourceField, uint8_t* sourceRecord, TDataCursor& target,
                   int32_t targetField, uint8_t* targetRecord, const TBlobCopyMode& mode, const std::string& name);

}  // namespace kestrova
