// TSourceCursor: what the expression engine's evaluation asks of a source table's cursor
// (LASTAUTOINC, IDENT_CURRENT, TEXTSEARCH, TEXTOCCURS), answered by the table's TDataCursor.
// Used by the statement's thread.
#pragma once

#include "db/support/expr/expression_cursor.h"

class TDataCursor;

namespace kestrova {

class TSourceCursor : public TExpressionCursor {
 public:
  explicit TSourceCursor(TDataCursor& cursor) : FCursor(cursor) {}

  bool TextSearch(uint16_t fieldNumber, std::string_view searchText, std::string_view columnText) override;
  int32_t TextOccurs(uint16_t fieldNumber, std::string_view searchText, std::string_view columnText) override;
  int32_t GetLastRecordID() override;

 private:
  TDataCursor& FCursor;
};

}  // namespace kestrova
