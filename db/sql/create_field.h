// TCreateField: one column item of a CREATE TABLE or an ALTER TABLE (ADD, REDEFINE or DROP).
// Owned by its query; used by the statement's thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/support/expr/expression_trees.h"

class TDataQuery;

class TCreateField {
 public:
  explicit TCreateField(TDataQuery* query) : Query(query) {}

  // Takes the name, type and sizes from the column token: strings their length (the token's size
  // without the terminating zero), bytes their size, BCD its scale. For a REDEFINE that renames
  // the column, the earlier token gives FieldName and the later one NewFieldName. Nothing
  // without a token.
  void BuildFieldInfo(uint16_t fieldNumber);

  TDataQuery* const Query;
  std::string FieldName;
  std::string NewFieldName;
  uint16_t FieldNumber = 0;
  uint8_t DataType = 0;
  uint8_t DataSubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
  bool CharCaseGiven = false;
  std::string MinimumValue;
  bool MinimumGiven = false;
  std::string MaximumValue;
  bool MaximumGiven = false;
  std::string DefaultValue;
  bool DefaultGiven = false;
  bool AddColumn = false;
  bool RedefineColumn = false;
  bool DropColumn = false;
  uint16_t Position = 0;  // AT n; 0 none
  std::string ExpressionText;
  // The column token (with its type), and for a renaming REDEFINE the token of the old name.
  kestrova::TExpTokenTree Expression;
  kestrova::TExpTokenTree PriorExpression;
};

namespace kestrova {

// The name a column token stands for: a column's name, or a quoted text's text.
std::string ColumnTokenName(const TExpToken& token);

}  // namespace kestrova
