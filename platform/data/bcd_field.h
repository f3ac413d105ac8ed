// TBCDField: an exact decimal in the 34-byte TBcd record, read and written as Currency, with
// Precision digits of which Size are decimals (0 to 4 here). One thread at a time.
#pragma once

#include "platform/base/bcd.h"
#include "platform/data/numeric_field.h"

class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner);

  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  // Digits in all; 0 stands for 32.
  int Precision() const { return FPrecision; }
  void SetPrecision(int value) { FPrecision = value; }
  ::Currency MinValue() const { return FMinValue; }
  void SetMinValue(::Currency value) { FMinValue = value; }
  ::Currency MaxValue() const { return FMaxValue; }
  void SetMaxValue(::Currency value) { FMaxValue = value; }
  // The value; false when null. A record that Currency cannot hold raises.
  bool GetValue(::Currency& value) const;

  // The most decimals the field's Size may give: a Currency holds no more.
  static constexpr int MaxScale = 4;

 protected:
  bool ValidSize(int size) const override { return size >= 0 && size <= MaxScale; }
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  ::Currency GetAsCurrency() const override;
  // Refused outside MinValue..MaxValue (when either is set) and when the integer part needs
  // more digits than Precision - Size; extra decimals are rounded away.
  void SetAsCurrencyValue(::Currency value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  int FPrecision = 0;
  ::Currency FMinValue;
  ::Currency FMaxValue;
};
