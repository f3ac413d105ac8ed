// TSQLTimeStamp, the 16-byte calendar time stamp of the memory tables, and
// TSQLTimeStampField, the field that holds one. One thread at a time, with the dataset.
#pragma once

#include <cstdint>

#include "platform/data/field.h"

struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16, "the memory tables store 16 bytes");

// Raises EConvertError "Invalid SQL time stamp" for parts that name no moment.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& stamp);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);

class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* owner);

  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }
  bool GetValue(TSQLTimeStamp& value) const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  // A stamp whose parts name no moment is refused before it is stored.
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);

 protected:
  int DefaultDisplayWidth() const override { return 23; }
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};
