// TDataCursor: restructuring a table, its data carried over and its losses reported.
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"

void TDataCursor::RestructureTable(uint16_t, uint16_t, uint16_t, uint16_t, bool, const std::string&,
                                   const std::string&, uint16_t, uint16_t, TFieldDefinition*, uint8_t,
                                   TIndexDefinition*, bool, int32_t, const TLanguageStringList*, const TCharSet&,
                                   const TCharSet&, bool, bool, bool) {
  RaiseNotAvailable("restructuring a table is");
}
