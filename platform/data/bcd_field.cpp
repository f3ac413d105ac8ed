/*
 * Converts between a field's TBcd record and Currency, through which the typed getters and setters
 * here pass. Reads go through GetValue, which separates null from a value; writes end in
 * SetAsCurrencyValue, which checks the limits and the digits before it stores the record.
 */
#include "platform/data/bcd_field.h"

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftBCD);
  InitSize(4);
}

bool TBCDField::GetValue(::Currency& value) const {
  TBcd bcd;
  if (!GetData(&bcd)) return false;
  if (!BCDToCurr(bcd, value)) DatabaseError("Field '" + DisplayName() + "' holds a value out of range");
  return true;
}

std::string TBCDField::GetAsString() const {
  ::Currency value;
  return GetValue(value) ? CurrToStr(value) : std::string();
}

void TBCDField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsCurrencyValue(StrToCurr(value));
}

int32_t TBCDField::GetAsInteger() const { return Variant(GetAsCurrency()).AsInteger(); }
// Widened to 64 bits before the multiplication, so the scaled product is not computed in 32 bits.
void TBCDField::SetAsIntegerValue(int32_t value) { SetAsCurrencyValue(::Currency::FromScaled(int64_t{value} * ::Currency::Scale)); }
double TBCDField::GetAsFloat() const { return GetAsCurrency().ToDouble(); }
void TBCDField::SetAsFloatValue(double value) { SetAsCurrencyValue(::Currency(value)); }

::Currency TBCDField::GetAsCurrency() const {
  ::Currency value;
  return GetValue(value) ? value : ::Currency();
}

void TBCDField::SetAsCurrencyValue(::Currency value) {
  // Limits left at their default are off together; once either is set, both are compared.
  if ((FMinValue != ::Currency() || FMaxValue != ::Currency()) && (value < FMinValue || value > FMaxValue)) {
    RangeError(CurrToStr(value), CurrToStr(FMinValue), CurrToStr(FMaxValue));
  }
  TBcd bcd;
  int precision = FPrecision > 0 ? FPrecision : 32;
  // With FPrecision 6 and Size 4, two digits remain for the integer part: 99.5 fits and 100 is
  // refused.
  if (!CurrToBCD(value, bcd, precision, Size())) {
    DatabaseError(CurrToStr(value) + " does not fit field '" + DisplayName() + "'");
  }
  SetData(&bcd);
}

Variant TBCDField::GetAsVariant() const {
  ::Currency value;
  if (!GetValue(value)) return Null();
  return Variant(value);
}

void TBCDField::SetVarValue(const Variant& value) { SetAsCurrencyValue(value.AsCurrency()); }
