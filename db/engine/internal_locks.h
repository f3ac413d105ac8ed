// The internal locks that the index and BLOB files of a table take between programs, at the same
// bytes in both files: a write lock that covers every read-lock slot, and read locks of one
// byte each in slots 1 to 65,535. Called by the table files; any thread that holds the file.
#pragma once

#include <cstdint>

class TFileHandler;

namespace kestrova {

inline constexpr int64_t SlotWriteLockOffset = 0xFFFEFFFF;
inline constexpr int64_t SlotWriteLockLength = 65536;
inline constexpr int64_t SlotReadLockBase = 0xFFFFFFFF;

// Each tries as every internal lock does (see InternalLockAttempts); whether it succeeded.
bool SlotWriteLock(TFileHandler& file);
bool SlotWriteUnlock(TFileHandler& file);
// Draws a read-lock slot for every attempt; slot receives the one locked.
bool SlotReadLock(TFileHandler& file, uint16_t& slot);
bool SlotReadUnlock(TFileHandler& file, uint16_t slot);

}  // namespace kestrova
