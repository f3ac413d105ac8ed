// TTableSettings: the settings of a table that a create or a restructure takes beside its field
// and index definitions. A plain value, shared by the engine's restructure and the SQL engine's
// table-defining statements; any thread may hold one.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

struct TTableSettings {
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint16_t BlobBlockSize = 0;
};

}  // namespace kestrova
