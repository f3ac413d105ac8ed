// The settings and definitions of a table in a create or restructure request.
#include "db/engine/cursor/remote_items.h"

#include "db/engine/index_definition.h"

namespace {

// Servers before 3.04 take no text-index definition or parameters with a structure.
constexpr int64_t StructureWithTextIndexServerVersion = 30400;

}  // namespace

namespace kestrova {

// Only appends items to the session's request; starting and sending it is left to the caller. The
// order of the Pack calls is the order on the wire, so moving one changes what the server reads.
void PackRemoteStructure(TDataCursor& cursor, TDataSession& session, const TRemoteStructure& structure,
                         const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars) {
  for (const uint16_t value :
       {structure.LanguageID, structure.SortID, structure.UserMajorVersion, structure.UserMinorVersion})
    session.Pack(&value, sizeof(value));
  PackRemoteFlag(session, structure.Encrypted);
  PackRemoteText(session, structure.Password);
  PackRemoteText(session, structure.Description);
  session.Pack(&structure.BlobBlockSize, sizeof(structure.BlobBlockSize));
  session.Pack(&structure.FieldCount, sizeof(structure.FieldCount));
  for (uint16_t i = 0; i < structure.FieldCount; ++i) session.Pack(&structure.Fields[i], FieldDefinitionSize);
  session.Pack(&structure.IndexCount, 1);
  // The count leaves out slot 0, so the bound is inclusive: an IndexCount of 2 sends slots 0, 1
  // and 2, and a count of 0 still sends one definition.
  for (int32_t slot = 0; slot <= structure.IndexCount; ++slot)
    session.Pack(&structure.Indexes[slot], IndexDefinitionSize);
  if (session.RemoteEngineVersion.Scaled() >= StructureWithTextIndexServerVersion) {
    // Sent whatever IndexCount says, so for these servers the caller's Indexes array must reach as
    // far as TextIndexSlot.
    session.Pack(&structure.Indexes[TextIndexSlot], IndexDefinitionSize);
    cursor.PackTextIndexParams(stopWords, spaceChars, includeChars);
  }
}

}  // namespace kestrova
