// The rules of the data and index file headers that both the header checks of a table's first
// opening and the header repair of table verification apply. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"

namespace kestrova {

inline constexpr int32_t MaxHeaderNameLength = 30;
inline constexpr int32_t MaxSizedFieldSize = 250;

// Whether the trimmed, upper-cased name starts with a letter ("_" counts as one).
bool StartsWithLetter(const std::string& name);
// Strings, bytes and variable bytes: the types whose size a definition gives.
bool IsSizedType(TDataType type);
// The key fields in use (up to the first 0) when no non-zero entry follows a 0, else -1.
int32_t KeyFieldsWithoutGap(const TIndexDefinition& definition);
// Whether a stored definition reads as one at its place (1-based): its number, a type, a name.
bool DefinitionAtPlace(const TFieldDefinition& field, int32_t position);

}  // namespace kestrova
