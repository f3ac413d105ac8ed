// TFloatField, a double, and TCurrencyField, a money amount kept in the same double. Values
// outside MinValue..MaxValue are refused when either is set; Precision is the number of
// significant digits of the text. One thread at a time, with the dataset.
#pragma once

#include "platform/data/numeric_field.h"

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner);

  int DataSize() const override { return 8; }
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool value) { FCurrency = value; }
  double MinValue() const { return FMinValue; }
  void SetMinValue(double value) { FMinValue = value; }
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double value) { FMaxValue = value; }
  // 2 to 15 digits; values outside are taken as 15.
  int Precision() const { return FPrecision; }
  void SetPrecision(int value) { FPrecision = value < 2 || value > 15 ? 15 : value; }
  bool GetValue(double& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  // Rounded to the nearest, halves to even; EVariantOverflowError beyond 32 bits.
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  bool FCurrency = false;
  double FMinValue = 0;
  double FMaxValue = 0;
  int FPrecision = 15;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner);
};
