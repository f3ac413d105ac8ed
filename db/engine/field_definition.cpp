#include "db/engine/field_definition.h"

void UpdateFieldSize(TFieldDefinition& definition) {
  // A string of a damaged definition may claim 255 characters; its width then no longer fits
  // the byte and wraps, which the header checks report.
  definition.PhysicalSize =
      static_cast<uint8_t>(kestrova::FieldRecordWidth(definition.DataType, definition.Size));
}

void UpdateFieldDecimals(TFieldDefinition& definition) {
  definition.PhysicalDecimals = definition.Decimals;
}
