#include "db/engine/unfinished_creation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/engine/header_rules.h"
#include "db/engine/qorvexen.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"
#include "platform/io/file_system.h"

namespace kestrova {

namespace {

// Whether the bytes, taken as consecutive field definitions, each read as one at its place.
bool ReadAsDefinitions(const std::vector<uint8_t>& bytes) {
  const std::size_t count = bytes.size() / FieldDefinitionSize;
  for (std::size_t index = 0; index < count; ++index) {
    TFieldDefinition field;
    std::memcpy(&field, bytes.data() + index * FieldDefinitionSize, sizeof(field));
    if (!DefinitionAtPlace(field, static_cast<int32_t>(index) + 1)) return false;
  }
  return true;
}

// The definitions of a new table, stored as they stand or scrambled (an encrypted table's): the
// header that would say which is still zeros.
bool HoldsDefinitionsOnly(std::vector<uint8_t> bytes) {
  if (ReadAsDefinitions(bytes)) return true;
  DecryptBuffer(bytes.data(), bytes.size(), TScramblerSeeds::GetTableSeeds());
  return ReadAsDefinitions(bytes);
}

bool ReadWhole(int fd, std::vector<uint8_t>& bytes, int64_t offset) {
  std::size_t done = 0;
  return FsRead(fd, bytes.data(), bytes.size(), offset, done) == 0 && done == bytes.size();
}

}  // namespace

bool IsUnfinishedCreation(const std::string& path) {
  std::string name;
  FsLookupName(ToShortString(Trim(path)), name);
  TFsStat info;
  if (FsStat(name, info) != 0 || !info.IsRegular) return false;
  // Earlier versions made a table's files in place, and a kill could leave them empty.
  if (info.Size == 0) return true;
  // The definitions are written in one piece behind the header's place, and records only ever
  // follow a header that was written: any other size holds something else.
  const int64_t definitionBytes = info.Size - DataHeaderSize;
  if (definitionBytes < 0 || definitionBytes % FieldDefinitionSize != 0 ||
      definitionBytes / FieldDefinitionSize > MaxFieldCount)
    return false;
  int fd = -1;
  if (FsOpen(name, FsOpenReadOnly, fd) != 0) return false;
  const TFsDescriptor descriptor(fd);
  std::vector<uint8_t> header(DataHeaderSize);
  if (!ReadWhole(fd, header, 0)) return false;
  // A header written once, however damaged since, made the file a table.
  if (std::any_of(header.begin(), header.end(), [](uint8_t byte) { return byte != 0; })) return false;
  std::vector<uint8_t> definitions(static_cast<std::size_t>(definitionBytes));
  return ReadWhole(fd, definitions, DataHeaderSize) && HoldsDefinitionsOnly(std::move(definitions));
}

}  // namespace kestrova
