// The column item's field information.
#include "db/sql/create_field.h"

#include "platform/base/text.h"

std::string kestrova::ColumnTokenName(const TExpToken& token) {
  return ToShortString(token.NodeClass == enFIELD ? token.ColumnName : token.Text);
}

void TCreateField::BuildFieldInfo(uint16_t fieldNumber) {
  if (!Expression) return;
  const TExpToken& token = *Expression;
  FieldNumber = fieldNumber;
  DataType = token.DataType;
  DataSubType = token.SubType;
  if (token.DataType == dtString) {
    // A DataSize of 21 gives 20; a DataSize of 0 stays 0, since subtracting one would store -1 as
    // 255 in the byte.
    Size = static_cast<uint8_t>(token.DataSize > 0 ? token.DataSize - 1 : 0);
  } else if (token.DataType == dtBytes || token.DataType == dtVarBytes) {
    Size = static_cast<uint8_t>(token.DataSize);
  } else if (token.DataType == dtBCD) {
    Scale = token.Scale;
  }
  // A REDEFINE without a PriorExpression takes the other branch: the token's name goes to
  // FieldName, and NewFieldName is left as it was.
  if (RedefineColumn && PriorExpression) {
    NewFieldName = kestrova::ColumnTokenName(token);
    FieldName = kestrova::ColumnTokenName(*PriorExpression);
  } else {
    FieldName = kestrova::ColumnTokenName(token);
  }
}
