// The declarations that the whole database engine shares: the file records of the table files,
// the record layout and the limits of a table, and the request codes of a remote session. Plain
// values; any thread.
#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "db/engine/data_header.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/engine/request_codes.h"
#include "db/support/qorvexcn.h"

// The file records are read and written as they stand in memory.
static_assert(std::endian::native == std::endian::little, "table files are little-endian");

namespace kestrova {

inline constexpr int32_t DataHeaderSize = sizeof(TDataHeader);
inline constexpr int32_t FieldDefinitionSize = sizeof(TFieldDefinition);
inline constexpr int32_t IndexDefinitionSize = sizeof(TIndexDefinition);

// The record buffer: status (0 live, else deleted), the record's own number (in a deleted
// record the next record of the deleted-record chain), the record ID, then the stored fields.
inline constexpr int32_t RecordStatusOffset = 0;
inline constexpr int32_t RecordNumberOffset = 1;
inline constexpr int32_t RecordIDOffset = 5;
inline constexpr int32_t FirstFieldOffset = 9;
inline constexpr uint8_t RecordLive = 0;
// Whether a field's place lies within a record buffer of that size, past the record's header:
// the auto-increment field is the record ID's four bytes, any other field its indicator and
// value.
inline bool FieldPlaceFits(const TFieldDefinition& field, int32_t recordSize) {
  const int32_t end = IsAutoIncField(field) ? field.Offset + 4 : field.Offset + 1 + field.PhysicalSize;
  return field.Offset >= RecordIDOffset && end <= recordSize;
}
inline constexpr uint8_t RecordDeleted = 1;
// A BLOB field in a record: its null byte (1 when a value is stored), then the reference (the
// first block of its chain; while the BLOB is open in a cursor, the negated handle of its buffer),
// then the BLOB's signature.
inline constexpr int32_t BlobReferenceOffset = 1;
inline constexpr int32_t BlobSignatureOffset = 5;

inline constexpr int32_t MaxRecordSize = 65535;
inline constexpr int32_t MaxBlobFields = 128;
inline constexpr int32_t MaxPhysicalRecords = 200000000;
// No record of a data file ends beyond this byte; the lock bytes lie above it.
inline constexpr int64_t MaxDataFileEnd = 4000000000;
inline constexpr int32_t MaxRecordID = 2147483647;
inline constexpr int32_t MaxTablePasswordLength = 15;
inline constexpr int32_t MaxTableDescriptionLength = 50;
inline constexpr int32_t DefaultBlobBlockSize = 512;
// The engine version written into every header: 3.27 as a currency value.
inline constexpr int64_t EngineVersionScaled = 32700;

// The internal locks of the table files (write locks and read-lock slots) try this many times,
// this many milliseconds apart, before they give up: about 98 seconds in all. Process-wide
// settings rather than constants so that tests of lock conflicts need not wait that long.
inline constexpr int32_t DefaultInternalLockAttempts = 32767;
inline constexpr int32_t DefaultInternalLockWaitMilliseconds = 3;
inline std::atomic<int32_t> InternalLockAttempts{DefaultInternalLockAttempts};
inline std::atomic<int32_t> InternalLockWaitMilliseconds{DefaultInternalLockWaitMilliseconds};

// Runs attempt until it succeeds or the internal lock's attempts are used up; stops early when
// stillOpen turns false (a closed file cannot be locked by waiting). Whether it succeeded.
template <typename TAttempt, typename TStillOpen>
bool RetryInternalLock(TAttempt attempt, TStillOpen stillOpen) {
  const int32_t attempts = InternalLockAttempts.load();
  for (int32_t tried = 0; tried < attempts; ++tried) {
    if (attempt()) return true;
    if (!stillOpen() || tried + 1 == attempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(InternalLockWaitMilliseconds.load()));
  }
  return false;
}

// A read-lock slot of the index and BLOB files, uniform over 1 to 65,535: a draw of 0 counts
// as slot 1. Two readers collide only on the same slot, and draw again.
inline uint16_t DrawReadLockSlot() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  const auto slot = static_cast<uint16_t>(generator() & 0xFFFF);
  return slot == 0 ? 1 : slot;
}

}  // namespace kestrova
