// TDateTimeField and its family TDateField and TTimeField. The native buffer is 8 bytes: a
// date is a 32-bit day number (0001-01-01 is day 1), a time 32-bit milliseconds since
// midnight, a date-time a double of day number x 86,400,000 + milliseconds. Texts are
// "yyyy-mm-dd", "hh:nn:ss" and both, with ".zzz" when there are milliseconds. One thread at
// a time, with the dataset.
#pragma once

#include <string>

#include "platform/data/field.h"

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner);

  // The bytes the field reads and writes, whatever part of them the type uses.
  int DataSize() const override { return 8; }
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& value) { FDisplayFormat = value; }
  // The value; false when null. Malformed native data raises EConvertError.
  bool GetValue(TDateTime& value) const;

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  int DefaultDisplayWidth() const override { return 18; }
  std::string GetAsString() const override;
  // An empty text clears; otherwise EConvertError "'%s' is not a valid date and time" for a
  // text that is no date-time.
  void SetAsStringValue(const std::string& value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TDateTime GetAsDateTime() const override;
  // A date keeps the day, a time the time of day.
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  std::string FDisplayFormat;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner);

 protected:
  int DefaultDisplayWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner);

 protected:
  int DefaultDisplayWidth() const override { return 12; }
};

namespace kestrova {
// The texts of the date-time fields: "yyyy-mm-dd", "hh:nn:ss[.zzz]".
std::string FormatDateText(TDateTime value);
std::string FormatTimeText(TDateTime value);
// The date-time a non-empty text names; EConvertError "'%s' is not a valid date and time" for a
// text that names none.
TDateTime DateTimeFromText(const std::string& text);
}  // namespace kestrova
