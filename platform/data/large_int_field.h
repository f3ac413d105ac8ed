// TLargeintField: a signed 64-bit integer, refused outside MinValue..MaxValue when either is
// set. One thread at a time, with the dataset.
#pragma once

#include <cstdint>

#include "platform/data/numeric_field.h"

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner);

  int DataSize() const override { return 8; }
  int64_t MinValue() const { return FMinValue; }
  void SetMinValue(int64_t value) { FMinValue = value; }
  int64_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int64_t value) { FMaxValue = value; }
  bool GetValue(int64_t& value) const;

 protected:
  int DefaultDisplayWidth() const override { return 15; }
  void StoreValue(int64_t value);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  // Raises ERangeError for a value outside 32 bits.
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
};
