/*
 * Converts a double field to and from text, integers and variants. Setters that carry a value end
 * in SetAsFloatValue, which checks the limits before SetData, and the getters rest on GetValue,
 * whose false result means null and becomes empty text, 0 or a null variant.
 */
#include "platform/data/float_field.h"

#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

bool TFloatField::GetValue(double& value) const { return GetData(&value); }

std::string TFloatField::GetAsString() const {
  double value;
  if (!GetValue(value)) return {};
  return kestrova::FormatFloatGeneral(value, FPrecision);
}

void TFloatField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsFloatValue(StrToFloat(value));
}

// The Variant does the rounding and the overflow check; a null field gives 0 because GetAsFloat
// has already replaced it.
int32_t TFloatField::GetAsInteger() const { return Variant(GetAsFloat()).AsInteger(); }
void TFloatField::SetAsIntegerValue(int32_t value) { SetAsFloatValue(value); }

double TFloatField::GetAsFloat() const {
  double value;
  return GetValue(value) ? value : 0.0;
}

void TFloatField::SetAsFloatValue(double value) {
  // Both limits at 0 mean no check. Once either is set both apply: with 0 and 100, -1 is refused
  // and 100 is accepted.
  if ((FMinValue != 0 || FMaxValue != 0) && (value < FMinValue || value > FMaxValue)) {
    RangeError(FloatToStr(value), FloatToStr(FMinValue), FloatToStr(FMaxValue));
  }
  SetData(&value);
}

Variant TFloatField::GetAsVariant() const {
  double value;
  if (!GetValue(value)) return Null();
  return Variant(value);
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloatValue(value.AsDouble()); }

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}
