/*
 * Keeps 16-bit and 32-bit integers behind a common int64_t interface, with the data type choosing
 * the native width. Reads go through GetValue, which tries the published row, then the stored
 * bytes in place, then a copy from GetData; whichever succeeds is widened by Decode. Writes go
 * through StoreValue, which checks the range before it narrows the value. The descendants differ
 * here only in the type and range they set up.
 */
#include "platform/data/integer_field.h"

#include <cstring>
#include <limits>

#include "platform/base/exceptions.h"
#include "platform/data/data_set.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"
#include "platform/data/field_in_place.h"

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int64_t minRange, int64_t maxRange)
    : TNumericField(owner), FMinRange(minRange), FMaxRange(maxRange) {
  SetDataType(type);
}

// The bytes need not be aligned, since GetValue passes the address just after a one-byte flag,
// hence memcpy. The type also decides the sign when widening: two bytes FF FF give -1 for
// ftSmallint and 65535 for ftWord.
int64_t TIntegerField::Decode(const unsigned char* bytes) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
  }
}

bool TIntegerField::GetValue(int64_t& value) const {
  // A walk's read straight from the published row; every other read out of line.
  int storedSize = 0;
  if (const std::uint8_t* slot = PublishedSlot(storedSize)) {
    // The first byte of the slot is the null flag, 0 for null, and the value starts right after
    // it.
    if (slot[0] == 0) return false;
    // A stored size below the type's width is not decoded here but left to ReadValue.
    if (storedSize >= Width()) {
      value = Decode(slot + 1);
      return true;
    }
  }
  return ReadValue(value);
}

bool TIntegerField::ReadValue(int64_t& value) const {
  const std::uint8_t* stored = nullptr;
  int storedSize = 0;
  if (GetDataInPlace(stored, storedSize)) {
    // Success with a null pointer means the field is null, whereas a false result from
    // GetDataInPlace only means that the copy below must be tried.
    if (stored == nullptr) return false;
    if (storedSize >= Width()) {
      value = Decode(stored);
      return true;
    }
  }
  unsigned char buffer[4] = {};
  if (!GetData(buffer)) return false;
  value = Decode(buffer);
  return true;
}

void TIntegerField::StoreValue(int64_t value) {
  int64_t low = FMinRange;
  int64_t high = FMaxRange;
  // While both limits are 0 the type's own range applies, so 40000 is refused by a smallint field
  // and accepted by a word field.
  if (FMinValue != 0 || FMaxValue != 0) {
    low = FMinValue;
    high = FMaxValue;
  }
  if (value < low || value > high) RangeError(IntToStr(value), IntToStr(low), IntToStr(high));
  unsigned char buffer[4] = {};
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = static_cast<int16_t>(value);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case ftWord: {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    default: {
      int32_t v = static_cast<int32_t>(value);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
  }
  SetData(buffer);
}

std::string TIntegerField::GetAsString() const {
  int64_t value;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t number;
  // Parsing to 64 bits separates two errors: in a word field without limits, "70000" parses and
  // then fails the range check, while "7x" fails here.
  if (!TryStrToInt64(value, number)) {
    // Named after the dataset, as its other errors are, so the message says which table refused.
    DatabaseError("'" + value + "' is not a valid integer value for field '" + DisplayName() + "'", DataSet());
  }
  StoreValue(number);
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t value;
  // The cast loses nothing, because Decode yields values that fit 32 bits for a smallint or
  // integer field and for a word field alike.
  return GetValue(value) ? static_cast<int32_t>(value) : 0;
}

void TIntegerField::SetAsIntegerValue(int32_t value) { StoreValue(value); }

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t value;
  return GetValue(value) ? value : 0;
}

void TIntegerField::SetAsLargeIntValue(int64_t value) { StoreValue(value); }

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

// Rounding comes before the range check, so 65535.4 is stored as 65535 in a word field without
// limits.
void TIntegerField::SetAsFloatValue(double value) { StoreValue(Variant(value).AsInt64()); }

Variant TIntegerField::GetAsVariant() const {
  int64_t value;
  if (!GetValue(value)) return Null();
  return Variant(static_cast<int32_t>(value));
}

void TIntegerField::SetVarValue(const Variant& value) { StoreValue(value.AsInt64()); }

TSmallintField::TSmallintField(TComponent* owner)
    : TIntegerField(owner, ftSmallint, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()) {}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 0, std::numeric_limits<uint16_t>::max()) {}

// Replaces the type that the 32-bit constructor has set. Width and Decode have no case for
// ftAutoInc and treat it as four bytes by default.
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftAutoInc); }
