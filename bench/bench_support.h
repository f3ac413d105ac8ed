// Shared by the benchmarks that measure the engine against SQLite: a field definition, seconds
// since a start, and a temporary directory removed at the end. Benchmark threads only.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/engine/field_definition.h"

namespace kestrova::bench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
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

}  // namespace kestrova::bench
