// The result column's naming.
#include "db/sql/result_field.h"

#include "platform/base/text.h"

void TResultField::SetFieldName(const std::string& name) {
  if (name == SourceFieldName) return;
  SourceFieldName = ToShortString(name);
  // After "A" and then "B", SourceFieldName is "B" while ResultName is still "A".
  if (ResultName.empty() && name != "*") ResultName = SourceFieldName;
}
