// TIntegerField (32-bit) and its family: TSmallintField (16-bit signed), TWordField (16-bit
// unsigned) and TAutoIncField (32-bit, numbered by the dataset). Values outside the type's
// range, or outside MinValue..MaxValue when either is set, are refused. One thread at a time.
#pragma once

#include <cstdint>

#include "platform/data/numeric_field.h"

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner);

  int DataSize() const override { return 4; }
  // 0 and 0 mean the type's whole range.
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t value) { FMinValue = value; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t value) { FMaxValue = value; }
  // The value; false when it is null.
  bool GetValue(int64_t& value) const;

 protected:
  // For the 16-bit descendants.
  TIntegerField(TComponent* owner, TFieldType type, int64_t minRange, int64_t maxRange);
  // Ten digits; the sign of the lowest values does not widen the column. Exchange files carry it.
  int DefaultDisplayWidth() const override { return 10; }
  // Checks the range, then writes the native width.
  void StoreValue(int64_t value);
  // The value of a native buffer of the type's width.
  int64_t Decode(const unsigned char* bytes) const;
  // The type's width in bytes.
  int Width() const { return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4; }

  std::string GetAsString() const override;
  // An empty text clears the field; a text that is no integer raises EDatabaseError
  // "'<text>' is not a valid integer value for field '<display name>'", after the dataset's name
  // and ": " when the dataset has a name.
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  // Rounded to the nearest integer, halves to even.
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  // GetValue's reads other than a walk's (out of line).
  [[gnu::noinline]] bool ReadValue(int64_t& value) const;

  int64_t FMinRange;
  int64_t FMaxRange;
  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner);
  int DataSize() const override { return 2; }

 protected:
  int DefaultDisplayWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner);
  int DataSize() const override { return 2; }

 protected:
  int DefaultDisplayWidth() const override { return 5; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner);
};
