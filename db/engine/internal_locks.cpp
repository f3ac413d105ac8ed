#include "db/engine/internal_locks.h"

#include "db/engine/qorvexen.h"
#include "db/support/file_handler.h"

namespace kestrova {

bool SlotWriteLock(TFileHandler& file) {
  return RetryInternalLock([&] { return file.LockRegion(SlotWriteLockOffset, SlotWriteLockLength, true); },
                           [&] { return file.IsOpen; });
}

bool SlotWriteUnlock(TFileHandler& file) {
  return file.LockRegion(SlotWriteLockOffset, SlotWriteLockLength, false);
}

bool SlotReadLock(TFileHandler& file, uint16_t& slot) {
  return RetryInternalLock(
      [&] {
        slot = DrawReadLockSlot();
        // Shared, so that a program that may only read the table can still hold its slot.
        return file.LockRegion(SlotReadLockBase - slot, 1, true, true);
      },
      [&] { return file.IsOpen; });
}

bool SlotReadUnlock(TFileHandler& file, uint16_t slot) {
  return file.LockRegion(SlotReadLockBase - slot, 1, false);
}

}  // namespace kestrova
