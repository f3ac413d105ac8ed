/*
 * Converts date, time and date-time fields between their native bytes and TDateTime, text, number
 * and variant. Reads go through GetValue, which decodes by data type, and writes end in
 * SetAsDateTimeValue, which encodes by the same type; the two must stay mirror images. A
 * TTimeStamp, a day number with milliseconds, is the step between both forms.
 */
#include "platform/data/date_time_field.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

namespace kestrova {

std::string FormatDateText(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string FormatTimeText(TDateTime value) {
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  char text[20];
  if (msec != 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, msec);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  }
  return text;
}

TDateTime DateTimeFromText(const std::string& text) {
  try {
    return Variant(text).AsDateTime();
  } catch (const EVariantError&) {
    // Turns the variant's error into the conversion error that callers of text setters expect,
    // quoting the text.
    throw EConvertError("'" + text + "' is not a valid date and time");
  }
}

}  // namespace kestrova

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

bool TDateTimeField::GetValue(TDateTime& value) const {
  // Room for every form, as datasets copy 8 bytes for all three types.
  unsigned char buffer[8] = {};
  if (!GetData(buffer)) return false;
  switch (DataType()) {
    case ftDate: {
      int32_t day;
      std::memcpy(&day, buffer, sizeof day);
      // The stamp's first member is the time and the second the day, so a date comes out at
      // midnight.
      value = TimeStampToDateTime(TTimeStamp{0, day});
      break;
    }
    case ftTime: {
      int32_t msecs;
      std::memcpy(&msecs, buffer, sizeof msecs);
      if (msecs < 0 || msecs >= MSecsPerDay) throw EConvertError("'" + IntToStr(msecs) + "' is not a valid time");
      // DateDelta is the day number of TDateTime zero, so the result is a bare fraction:
      // 43,200,000 milliseconds give 0.5.
      value = TimeStampToDateTime(TTimeStamp{msecs, DateDelta});
      break;
    }
    default: {
      double msecs;
      std::memcpy(&msecs, buffer, sizeof msecs);
      value = TimeStampToDateTime(MSecsToTimeStamp(msecs));
      break;
    }
  }
  return true;
}

std::string TDateTimeField::GetAsString() const {
  TDateTime value;
  if (!GetValue(value)) return {};
  switch (DataType()) {
    case ftDate:
      return kestrova::FormatDateText(value);
    case ftTime:
      return kestrova::FormatTimeText(value);
    default: {
      std::string text = kestrova::FormatDateText(value);
      TTimeStamp stamp = DateTimeToTimeStamp(value);
      // A date-time at midnight shows its date alone, which DateTimeFromText is handed back
      // without a time.
      if (stamp.Time != 0) text += " " + kestrova::FormatTimeText(value);
      return text;
    }
  }
}

void TDateTimeField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsDateTimeValue(kestrova::DateTimeFromText(value));
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloatValue(double value) { SetAsDateTimeValue(value); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime value;
  // Null reads as 0.0 here and in GetAsFloat; GetAsVariant and GetValue keep null apart from a
  // real zero.
  return GetValue(value) ? value : 0.0;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Zeroed, since the 32-bit forms fill just the first four of the eight bytes handed to SetData.
  unsigned char buffer[8] = {};
  switch (DataType()) {
    case ftDate:
      std::memcpy(buffer, &stamp.Date, sizeof stamp.Date);
      break;
    case ftTime:
      // The day is dropped: 1.25 in a time field stores 21,600,000, which is six o'clock.
      std::memcpy(buffer, &stamp.Time, sizeof stamp.Time);
      break;
    default: {
      double msecs = TimeStampToMSecs(stamp);
      std::memcpy(buffer, &msecs, sizeof msecs);
      break;
    }
  }
  SetData(buffer);
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime value;
  if (!GetValue(value)) return Null();
  return Variant::FromDateTime(value);
}

void TDateTimeField::SetVarValue(const Variant& value) { SetAsDateTimeValue(value.AsDateTime()); }

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
