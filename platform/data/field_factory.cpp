/*
 * Turns a field type or a field definition into a live field component. CreateFieldForDef gets a
 * named field from CreateFieldOfType, which refuses types without a class and lets MakeField pick
 * one, then copies the definition's properties and joins the dataset last. If a step raises after
 * the field exists, the field is freed before the exception goes on.
 */
#include "platform/data/field_factory.h"

#include "platform/data/bcd_field.h"
#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/bytes_field.h"
#include "platform/data/data_set.h"
#include "platform/data/date_time_field.h"
#include "platform/base/exceptions.h"
#include "platform/data/field_def.h"
#include "platform/data/float_field.h"
#include "platform/data/guid_field.h"
#include "platform/data/integer_field.h"
#include "platform/data/large_int_field.h"
#include "platform/data/sql_time_stamp_field.h"
#include "platform/data/string_field.h"
#include "platform/data/wide_string_field.h"

namespace {

// Must agree with HasFieldClass: a type accepted there but without a case here gives null, which
// CreateFieldOfType would dereference.
TField* MakeField(TFieldType type, TComponent& owner) {
  switch (type) {
    case ftString:
      return CreateComponent<TStringField>(owner);
    case ftFixedChar: {
      auto* field = CreateComponent<TStringField>(owner);
      // TStringField also serves ftString, so the flag is what tells the two apart.
      field->SetFixedChar(true);
      return field;
    }
    case ftWideString:
      return CreateComponent<TWideStringField>(owner);
    case ftGuid:
      return CreateComponent<TGuidField>(owner);
    case ftSmallint:
      return CreateComponent<TSmallintField>(owner);
    case ftInteger:
      return CreateComponent<TIntegerField>(owner);
    case ftWord:
      return CreateComponent<TWordField>(owner);
    case ftAutoInc:
      return CreateComponent<TAutoIncField>(owner);
    case ftLargeint:
      return CreateComponent<TLargeintField>(owner);
    case ftBoolean:
      return CreateComponent<TBooleanField>(owner);
    case ftFloat:
      return CreateComponent<TFloatField>(owner);
    case ftCurrency:
      return CreateComponent<TCurrencyField>(owner);
    case ftBCD:
      return CreateComponent<TBCDField>(owner);
    case ftDate:
      return CreateComponent<TDateField>(owner);
    case ftTime:
      return CreateComponent<TTimeField>(owner);
    case ftDateTime:
      return CreateComponent<TDateTimeField>(owner);
    case ftTimeStamp:
      return CreateComponent<TSQLTimeStampField>(owner);
    case ftBytes:
      return CreateComponent<TBytesField>(owner);
    case ftVarBytes:
      return CreateComponent<TVarBytesField>(owner);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: {
      auto* field = CreateComponent<TMemoField>(owner);
      // One class stands for several types here, so the exact one is handed on.
      field->SetBlobType(type);
      return field;
    }
    case ftGraphic:
      return CreateComponent<TGraphicField>(owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: {
      auto* field = CreateComponent<TBlobField>(owner);
      field->SetBlobType(type);
      return field;
    }
    default:
      return nullptr;
  }
}

}  // namespace

bool HasFieldClass(TFieldType type) {
  switch (type) {
    case ftUnknown:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
    case ftFMTBcd:
      return false;
    // A type added to the enumeration counts as having a class until it is listed above, so give
    // it a case in MakeField too.
    default:
      return true;
  }
}

TField* CreateFieldOfType(TFieldType type, TComponent& owner, const std::string& name) {
  if (!HasFieldClass(type)) DatabaseError("Field '" + name + "' is of an unknown type");
  TField* field = MakeField(type, owner);
  try {
    field->SetFieldName(name);
  } catch (...) {
    // The owner already has the component, so a failed naming must not leave it behind.
    FreeComponent(field);
    throw;
  }
  return field;
}

TField* CreateFieldForDef(const TFieldDef& def, TComponent& owner, TDataSet* dataSet, bool defaultField) {
  TField* field = CreateFieldOfType(def.DataType(), owner, def.Name());
  try {
    // Types with a fixed size ignore the definition's.
    if (def.DataType() == ftString || def.DataType() == ftFixedChar || def.DataType() == ftWideString ||
        def.DataType() == ftBytes || def.DataType() == ftVarBytes || def.DataType() == ftBCD ||
        dynamic_cast<TBlobField*>(field) != nullptr) {
      // Must come before the field joins the dataset, as SetSize needs an inactive one. A size
      // that does not suit the type raises here and the field is freed.
      field->SetSize(def.Size());
    }
    if (auto* bcd = dynamic_cast<TBCDField*>(field)) bcd->SetPrecision(def.Precision());
    field->SetRequired(def.Required());
    field->SetReadOnly(def.Attributes().Contains(faReadonly));
    if (def.InternalCalcField()) {
      // No number is set on this path: FieldNo stays 0, which marks a field not bound to a data
      // definition.
      field->SetFieldKind(fkInternalCalc);
    } else {
      // The definition supplies its position + 1 when it has no number, so the first one gives 1
      // and the result is above 0.
      field->SetFieldNo(def.FieldNo());
    }
    field->SetDefaultField(defaultField);
    // Last, because joining puts the field in the dataset's list, which needs its name. The field
    // was named without a dataset, so a name already taken there shows up only now.
    if (dataSet != nullptr) field->SetDataSet(dataSet);
  } catch (...) {
    FreeComponent(field);
    throw;
  }
  return field;
}
