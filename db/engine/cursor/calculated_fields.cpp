// Calculated fields of a cursor's field list (an SQL live result's calculated columns): their
// values computed into a record buffer from the trees their definitions refer to.
#include "db/engine/data_cursor.h"
#include "db/engine/field_definition.h"
#include "db/support/expr/expression_evaluation.h"
#include "db/support/expr/expression_handles.h"
#include "db/support/expr/expression_trees.h"

void TDataCursor::CalculateExpressionFields(uint8_t* record) {
  if (!HasCalculatedFields || record == nullptr) return;
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (field.Calculated == 0 || field.Expression == 0u || field.DataType == dtBlob) continue;
    // A tree its owner has released computes nothing: the field stays as it is.
    const TExpToken* tree = kestrova::GetExpressionTree(field.Expression);
    if (tree == nullptr) continue;
    const kestrova::TWorkingNode value = kestrova::EvaluateExpressionValue(
        *tree, record, reinterpret_cast<intptr_t>(this), EvaluateCalculatedFieldData, LanguageID, SortID);
    InternalPutField(field, record, value->IsNull ? nullptr : value->ValueBuffer.get(), true, false);
  }
}

bool TDataCursor::EvaluateCalculatedFieldData(intptr_t userData, uint8_t* record, TExpToken& node) {
  TDataCursor& cursor = *reinterpret_cast<TDataCursor*>(userData);
  // Reading a value may come back here (a BLOB read refreshes the record); that read supplies
  // nothing.
  if (cursor.Calculating) return true;
  cursor.Calculating = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{cursor.Calculating};
  return EvaluateFilterFieldData(userData, record, node);
}
