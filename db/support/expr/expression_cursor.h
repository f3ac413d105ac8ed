// What the evaluation of TEXTSEARCH, TEXTOCCURS, LASTAUTOINC and IDENT_CURRENT needs of the table
// a node reads: the table cursor, which this library cannot see, derives from TExpressionCursor,
// and an SQL source table is a TExpressionSource that hands out its cursor. Used by the thread
// that uses the cursor.
#pragma once

#include <cstdint>
#include <string_view>

class TExpressionCursor;

// The table behind a node's SourceTable: an SQL source table or a table cursor itself.
class TExpressionSource {
 public:
  TExpressionSource() = default;
  TExpressionSource(const TExpressionSource&) = delete;
  TExpressionSource& operator=(const TExpressionSource&) = delete;
  virtual ~TExpressionSource() = default;

  // The open cursor of the table, or nullptr while there is none.
  virtual TExpressionCursor* GetExpressionCursor() = 0;
};

class TExpressionCursor : public TExpressionSource {
 public:
  TExpressionCursor* GetExpressionCursor() override { return this; }

  // Whether the column text holds the search words, and how often, through the table's full-text
  // index for the field.
  virtual bool TextSearch(uint16_t fieldNumber, std::string_view searchText, std::string_view columnText) = 0;
  virtual int32_t TextOccurs(uint16_t fieldNumber, std::string_view searchText, std::string_view columnText) = 0;
  // The table's last auto-increment value.
  virtual int32_t GetLastRecordID() = 0;
};
