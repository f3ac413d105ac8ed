/*
 * Marks a string field as a GUID and fixes its size.
 */
#include "platform/data/guid_field.h"

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  InitSize(GuidSize);
}
