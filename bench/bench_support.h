// Shared by the benchmarks that measure the engine against SQLite: a field definition, seconds
// since a start, the median of repeated runs, a temporary directory removed at the end, and a
// table created and filled straight through an exclusive cursor. Benchmark threads only.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/field_definition.h"
#include "db/engine/record.h"

namespace kestrova::bench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

inline double Milliseconds(TClock::time_point start) { return Seconds(start) * 1000.0; }

// The middle of the values (the upper one of an even count); at least one value.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline TFieldDefinition MakeField(uint16_t number, const char* name, TDataType type, uint8_t size = 0,
                                  TDataSubType subType = sbNone) {
  TFieldDefinition field;
  field.FieldNo = number;
  field.Name.Set(name);
  field.DataType = type;
  field.SubType = subType;
  field.Size = size;
  UpdateFieldSize(field);
  return field;
}

class TWorkDirectory {
 public:
  explicit TWorkDirectory(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) Path = pattern;
  }
  ~TWorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TWorkDirectory(const TWorkDirectory&) = delete;
  TWorkDirectory& operator=(const TWorkDirectory&) = delete;

  std::string Path;
};

// Creates the table through an exclusive cursor that is closed again at once.
inline void CreateBenchTable(TDataDirectory& directory, const char* name, std::vector<TFieldDefinition>& fields,
                             std::array<TIndexDefinition, IndexSlotCount>& indexes, uint8_t secondaryCount,
                             bool allowNoPrimaryIndex = true) {
  TDataCursor creator(&directory);
  creator.SetTableName(name);
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(),
                      secondaryCount, indexes.data(), allowNoPrimaryIndex, nullptr, {}, {}, false);
}

// Writes one live record straight into the file of a cursor opened exclusively, past the checks
// of an append, so that filling a large table costs little: fill(bytes, id) sets the fields in
// the zeroed record, then the record's key in keySlot and its deleted-records key are added.
template <class TFill>
void AppendStraight(TDataCursor& cursor, uint8_t keySlot, TFill fill) {
  TRecord* record = nullptr;
  cursor.GetNextFreeRecord(record);
  uint8_t* bytes = record->GetRecordBufferPtr();
  std::memset(bytes + FirstFieldOffset, 0, cursor.RecordBufferSize - FirstFieldOffset);
  bytes[RecordStatusOffset] = RecordLive;
  TDataCursor::PutRecordNo(bytes, record->RecordNumber);
  const int32_t id = cursor.GetNextFreeRecordID();
  TDataCursor::PutRecordID(bytes, id);
  fill(bytes, id);
  record->Modified = true;
  const int32_t number = record->RecordNumber;
  // The keys are taken from a copy: the cached record may go once it is put back.
  std::vector<uint8_t> copy(bytes, bytes + cursor.RecordBufferSize);
  cursor.PutRecord(record);
  std::array<uint8_t, MaxKeySize> key{};
  cursor.InternalSetIndexPos(keySlot);
  cursor.GetKeyValues(copy.data(), key.data(), copy.data());
  cursor.AddIndexKey(key.data(), number);
  cursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
  cursor.GetDeletedKeyValues(copy.data(), key.data(), copy.data());
  cursor.AddIndexKey(key.data(), number);
  cursor.IncActualRecordCount();
}

}  // namespace kestrova::bench
