// The memory table's copying of field properties between fields.
#include "memtable/rvx_custom_mem_table.h"
#include "platform/data/bcd_field.h"
#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/date_time_field.h"
#include "platform/data/field.h"
#include "platform/data/float_field.h"
#include "platform/data/integer_field.h"
#include "platform/data/numeric_field.h"

void TrvxCustomMemTable::CopyFieldProperties(TField* source, TField* destination) {
  if (source == nullptr || destination == nullptr || source == destination) return;
  destination->SetEditMask(source->EditMask());
  destination->SetDisplayWidth(source->DisplayWidth());
  destination->SetDisplayLabel(source->DisplayLabel());
  destination->SetRequired(source->Required());
  destination->SetReadOnly(source->ReadOnly());
  destination->SetVisible(source->Visible());
  destination->SetDefaultExpression(source->DefaultExpression());
  const auto* numericSource = dynamic_cast<const TNumericField*>(source);
  if (auto* numeric = dynamic_cast<TNumericField*>(destination);
      numericSource != nullptr && numeric != nullptr) {
    numeric->SetDisplayFormat(numericSource->DisplayFormat());
    numeric->SetEditFormat(numericSource->EditFormat());
  }
  const auto* integerSource = dynamic_cast<const TIntegerField*>(source);
  if (auto* integer = dynamic_cast<TIntegerField*>(destination);
      integerSource != nullptr && integer != nullptr) {
    integer->SetMaxValue(integerSource->MaxValue());
    integer->SetMinValue(integerSource->MinValue());
  }
  const auto* dateSource = dynamic_cast<const TDateTimeField*>(source);
  if (auto* date = dynamic_cast<TDateTimeField*>(destination); dateSource != nullptr && date != nullptr) {
    date->SetDisplayFormat(dateSource->DisplayFormat());
  }
  const auto* booleanSource = dynamic_cast<const TBooleanField*>(source);
  if (auto* boolean = dynamic_cast<TBooleanField*>(destination);
      booleanSource != nullptr && boolean != nullptr) {
    boolean->SetDisplayValues(booleanSource->DisplayValues());
  }
  const auto* floatSource = dynamic_cast<const TFloatField*>(source);
  if (auto* number = dynamic_cast<TFloatField*>(destination); floatSource != nullptr && number != nullptr) {
    number->SetMaxValue(floatSource->MaxValue());
    number->SetMinValue(floatSource->MinValue());
    number->SetPrecision(floatSource->Precision());
    number->SetCurrency(floatSource->Currency());
  }
  const auto* bcdSource = dynamic_cast<const TBCDField*>(source);
  if (auto* bcd = dynamic_cast<TBCDField*>(destination); bcdSource != nullptr && bcd != nullptr) {
    bcd->SetMaxValue(bcdSource->MaxValue());
    bcd->SetMinValue(bcdSource->MinValue());
  }
  const auto* blobSource = dynamic_cast<const TBlobField*>(source);
  if (auto* blob = dynamic_cast<TBlobField*>(destination); blobSource != nullptr && blob != nullptr) {
    blob->SetBlobType(blobSource->BlobType());
  }
  if (OnSetupFieldProperties) OnSetupFieldProperties(*this, destination);
}

void TrvxCustomMemTable::CopyFieldsProperties(TDataSet* source) {
  if (source == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields().Fields(i);
    if (TField* from = source->FindField(field.FieldName())) CopyFieldProperties(from, &field);
  }
}
