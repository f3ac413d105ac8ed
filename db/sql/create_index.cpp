// The index item's column names.
#include "db/sql/create_index.h"

#include "platform/base/text.h"

void TCreateIndex::BuildFieldsList() {
  FieldNames.clear();
  for (const kestrova::TExpTokenTree& field : Fields) {
    // A string constant marked as a parameter fails this test, so its ColumnName is taken and not
    // its Text.
    const bool text = field->NodeClass == enCONST && field->DataType == dtString && !field->IsParameter;
    FieldNames.push_back(ToShortString(text ? field->Text : field->ColumnName));
  }
}
