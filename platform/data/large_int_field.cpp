/*
 * Moves a signed 64-bit integer between its eight native bytes and the other value types. Setters
 * that carry a value meet in StoreValue, which applies the limits, and getters rest on GetValue,
 * turning null into 0, empty text or a null variant.
 */
#include "platform/data/large_int_field.h"

#include <cstring>
#include <limits>

#include "platform/base/exceptions.h"
#include "platform/data/data_set.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { SetDataType(ftLargeint); }

bool TLargeintField::GetValue(int64_t& value) const {
  unsigned char buffer[8] = {};
  // On null the caller's variable is left unwritten, so the result must be tested before the value
  // is used.
  if (!GetData(buffer)) return false;
  std::memcpy(&value, buffer, sizeof value);
  return true;
}

void TLargeintField::StoreValue(int64_t value) {
  // Two zero limits switch the check off, leaving the full 64-bit range.
  if ((FMinValue != 0 || FMaxValue != 0) && (value < FMinValue || value > FMaxValue)) {
    RangeError(IntToStr(value), IntToStr(FMinValue), IntToStr(FMaxValue));
  }
  SetData(&value);
}

std::string TLargeintField::GetAsString() const {
  int64_t value;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TLargeintField::SetAsStringValue(const std::string& value) {
  // Empty text means null, so it reaches neither the parser nor the limits.
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t number;
  if (!TryStrToInt64(value, number)) {
    // Named after the dataset, as its other errors are, so the message says which table refused.
    DatabaseError("'" + value + "' is not a valid integer value for field '" + DisplayName() + "'", DataSet());
  }
  StoreValue(number);
}

int32_t TLargeintField::GetAsInteger() const {
  int64_t value = GetAsLargeInt();
  // Checked before the cast, which would otherwise turn 2147483648 into -2147483648.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw ERangeError();
  }
  return static_cast<int32_t>(value);
}

void TLargeintField::SetAsIntegerValue(int32_t value) { StoreValue(value); }

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t value;
  return GetValue(value) ? value : 0;
}

void TLargeintField::SetAsLargeIntValue(int64_t value) { StoreValue(value); }
// A double is exact for integers only up to 2^53, so 9007199254740993 reads as 9007199254740992.
double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
void TLargeintField::SetAsFloatValue(double value) { StoreValue(Variant(value).AsInt64()); }

Variant TLargeintField::GetAsVariant() const {
  int64_t value;
  if (!GetValue(value)) return Null();
  return Variant(value);
}

void TLargeintField::SetVarValue(const Variant& value) { StoreValue(value.AsInt64()); }
