// Request items of the cursor's remote branches: a text as its characters, a flag as one byte, and
// the settings and definitions of a table a server is to create or restructure. For the cursor's
// own files (cursor/*.cpp); the caller's thread owns the session.
#pragma once

#include <cstdint>
#include <string>

#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"

namespace kestrova {

inline void PackRemoteText(TDataSession& session, const std::string& text) {
  session.Pack(text.data(), static_cast<int32_t>(text.size()));
}

inline void PackRemoteFlag(TDataSession& session, bool flag) {
  const uint8_t byte = flag ? 1 : 0;
  session.Pack(&byte, 1);
}

// A table's structure as a create or restructure request carries it.
struct TRemoteStructure {
  uint16_t LanguageID;
  uint16_t SortID;
  uint16_t UserMajorVersion;
  uint16_t UserMinorVersion;
  bool Encrypted;
  const std::string& Password;
  const std::string& Description;
  uint16_t BlobBlockSize;
  uint16_t FieldCount;
  const TFieldDefinition* Fields;
  uint8_t IndexCount;
  const TIndexDefinition* Indexes;
};

// From the language to the text-index parameters: the items a create and a restructure share.
void PackRemoteStructure(TDataCursor& cursor, TDataSession& session, const TRemoteStructure& structure,
                         const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars);

}  // namespace kestrova
