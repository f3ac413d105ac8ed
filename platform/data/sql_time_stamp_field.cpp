/*
 * Converts between a calendar time stamp and a TDateTime, and lets a field that stores the former
 * be read and written as text, number, date-time or Variant. The other setters lead through
 * SetAsDateTimeValue to SetAsSQLTimeStamp, which checks the stamp before it reaches SetData. The
 * readers fetch the stamp with GetValue and convert it, and each has its own answer for null: an
 * empty text, 0 or a null Variant.
 */
#include "platform/data/sql_time_stamp_field.h"

#include <cmath>

#include "platform/data/date_time_field.h"
#include "platform/base/exceptions.h"

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& stamp) {
  TDateTime date;
  TDateTime time;
  // Fractions is compared while still unsigned, before the cast to int, so a huge value cannot
  // arrive at TryEncodeTime as a negative one.
  if (!TryEncodeDate(stamp.Year, stamp.Month, stamp.Day, date) || stamp.Fractions > 999 ||
      !TryEncodeTime(stamp.Hour, stamp.Minute, stamp.Second, static_cast<int>(stamp.Fractions), time)) {
    throw EConvertError("Invalid SQL time stamp");
  }
  // The time of day counts away from zero on both sides of day zero: day -1 at 06:00 is -1.25, not
  // -0.75.
  return date >= 0 ? date + time : date - time;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  // Through the day number and milliseconds, so that rounding to the millisecond carries
  // into the next day as it should.
  TDateTime rounded = TimeStampToDateTime(DateTimeToTimeStamp(value));
  int year, month, day, hour, minute, second, msec;
  DecodeDate(rounded, year, month, day);
  DecodeTime(rounded, hour, minute, second, msec);
  TSQLTimeStamp stamp;
  stamp.Year = static_cast<int16_t>(year);
  stamp.Month = static_cast<uint16_t>(month);
  stamp.Day = static_cast<uint16_t>(day);
  stamp.Hour = static_cast<uint16_t>(hour);
  stamp.Minute = static_cast<uint16_t>(minute);
  stamp.Second = static_cast<uint16_t>(second);
  stamp.Fractions = static_cast<uint32_t>(msec);
  return stamp;
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TField(owner) { SetDataType(ftTimeStamp); }

bool TSQLTimeStampField::GetValue(TSQLTimeStamp& value) const { return GetData(&value); }

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const {
  TSQLTimeStamp value;
  // Null reads as a stamp of zeros; a caller that must tell null apart uses GetValue.
  return GetValue(value) ? value : TSQLTimeStamp{};
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  // Called for its exception alone: a bad stamp leaves here with the stored value untouched.
  SQLTimeStampToDateTime(value);
  SetData(&value);
}

std::string TSQLTimeStampField::GetAsString() const {
  TSQLTimeStamp stamp;
  if (!GetValue(stamp)) return {};
  TDateTime value = SQLTimeStampToDateTime(stamp);
  return kestrova::FormatDateText(value) + " " + kestrova::FormatTimeText(value);
}

void TSQLTimeStampField::SetAsStringValue(const std::string& value) {
  // An empty text makes the field null instead of failing as a date.
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsDateTimeValue(kestrova::DateTimeFromText(value));
}

double TSQLTimeStampField::GetAsFloat() const { return GetAsDateTime(); }
void TSQLTimeStampField::SetAsFloatValue(double value) { SetAsDateTimeValue(value); }

TDateTime TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp stamp;
  return GetValue(stamp) ? SQLTimeStampToDateTime(stamp) : 0.0;
}

void TSQLTimeStampField::SetAsDateTimeValue(TDateTime value) { SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(value)); }

Variant TSQLTimeStampField::GetAsVariant() const {
  TSQLTimeStamp stamp;
  if (!GetValue(stamp)) return Null();
  return Variant::FromDateTime(SQLTimeStampToDateTime(stamp));
}

void TSQLTimeStampField::SetVarValue(const Variant& value) { SetAsDateTimeValue(value.AsDateTime()); }
