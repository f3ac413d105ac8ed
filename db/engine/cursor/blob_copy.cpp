// CopyBlobBetweenCursors: one BLOB field's value carried between the records of two cursors.
#include "db/engine/cursor/blob_copy.h"

#include <algorithm>
#include <vector>

namespace kestrova {

// Opens the source BLOB to learn its size, reads it whole into a local buffer, then opens the
// target and writes the buffer from offset 0. Each status is checked as it comes back, so a failed
// source read raises before the target BLOB has been opened.
void CopyBlobBetweenCursors(TDataCursor& source, int32_t sourceField, uint8_t* sourceRecord, TDataCursor& target,
                   int32_t targetField, uint8_t* targetRecord, const TBlobCopyMode& mode, const std::string& name) {
  int32_t size = 0;
  source.CheckBlobStatus(source.OpenBlob(sourceField, sourceRecord, 0, mode.PhysicalNumbering, false, size), name);
  std::vector<uint8_t> content(static_cast<std::size_t>(std::max(size, 0)));
  int32_t read = 0;
  if (size > 0)
    source.CheckBlobStatus(
        source.GetBlob(sourceField, sourceRecord, 0, content.data(), size, read, mode.PhysicalNumbering), name);
  int32_t ignored = 0;
  target.CheckBlobStatus(target.OpenBlob(targetField, targetRecord, mode.TargetOpenMode, mode.PhysicalNumbering,
                                         mode.TargetAutoFree, ignored),
                         name);
  // With size 0 the target has still been opened, but nothing is put into it.
  if (size > 0)
    target.CheckBlobStatus(
        target.PutBlob(targetField, targetRecord, 0, content.data(), size, mode.PhysicalNumbering), name);
}

}  // namespace kestrova
