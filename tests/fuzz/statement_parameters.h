// Values for a statement's markers, as a caller's parameter block gives them: each in a slot of
// one block (a null byte, then the value as a record holds it; a BLOB's slot holds its length and
// a pointer to its bytes), described by a field definition of its type.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/engine/field_definition.h"
#include "db/sql/query_statement.h"

namespace kestrova::fuzz {

class TStatementParameters {
 public:
  // A value of the field as the record holds it (the record's slot at the field's offset).
  void AddFromRecord(const TFieldDefinition& field, const uint8_t* record) {
    const std::size_t size = field.PhysicalSize;
    Add(field, std::vector<uint8_t>(record + field.Offset, record + field.Offset + 1 + size));
  }

  // A NULL of the type.
  void AddNull(TDataType type, uint8_t size) {
    TFieldDefinition field{};
    field.DataType = type;
    field.PhysicalSize = size;
    Add(field, std::vector<uint8_t>(1u + size, 0));
  }

  // A BLOB of the subtype holding bytes.
  void AddBlob(TDataSubType subType, const std::string& bytes) {
    TFieldDefinition field{};
    field.DataType = dtBlob;
    field.SubType = subType;
    const std::string& kept = FBlobBytes.emplace_back(bytes);
    const auto length = static_cast<int32_t>(kept.size());
    const char* pointer = kept.data();
    std::vector<uint8_t> slot(1 + sizeof(length) + sizeof(pointer), 1);
    std::memcpy(slot.data() + 1, &length, sizeof(length));
    std::memcpy(slot.data() + 1 + sizeof(length), &pointer, sizeof(pointer));
    field.PhysicalSize = static_cast<uint8_t>(slot.size() - 1);
    Add(field, slot);
  }

  // Executes the prepared statement with a value for each of its markers: the values in turn,
  // from the one at first on.
  void Execute(TQueryStatement& statement, std::size_t first, TDataCursor*& result) const {
    std::vector<const TFieldDefinition*> given;
    for (std::size_t i = 0; i < statement.Parameters.size(); ++i)
      given.push_back(&FDefinitions[(first + i) % FDefinitions.size()]);
    statement.ExecuteStatement(result, static_cast<int32_t>(given.size()), given.data(), FValues.data(), false);
  }

 private:
  void Add(TFieldDefinition field, const std::vector<uint8_t>& slot) {
    field.Offset = static_cast<uint16_t>(FValues.size());
    FValues.insert(FValues.end(), slot.begin(), slot.end());
    FDefinitions.push_back(field);
  }

  std::vector<TFieldDefinition> FDefinitions;
  std::vector<uint8_t> FValues;
  // Where the BLOB slots point; a deque keeps each text in its place as more are added.
  std::deque<std::string> FBlobBytes;
};

}  // namespace kestrova::fuzz
