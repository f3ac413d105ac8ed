// The declarations that the whole database engine shares: the file records of the table files,
// the record layout and the limits of a table, and the request codes of a remote session. Plain
// values; any thread.
#pragma once

#include <bit>
#include <cstdint>

#include "db/engine/data_header.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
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
inline constexpr uint8_t RecordDeleted = 1;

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

}  // namespace kestrova

// Request codes of the messages a remote session sends to its database server.
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 3;
inline constexpr uint16_t REQUEST_GETTABLENAMES = 4;
inline constexpr uint16_t REQUEST_OPENDATADIR = 5;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 6;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 7;
inline constexpr uint16_t REQUEST_DELPASSWORD = 8;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 9;
inline constexpr uint16_t REQUEST_STARTTXN = 11;
inline constexpr uint16_t REQUEST_COMMITTXN = 12;
inline constexpr uint16_t REQUEST_ROLLBACKTXN = 13;
inline constexpr uint16_t REQUEST_TABLEEXISTS = 46;
