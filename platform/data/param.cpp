/*
 * Holds one parameter's Variant next to a declared data type and moves it to and from the binary
 * layout of that type. The typed setters record the data type first and then go through SetValue,
 * which stores the Variant unconverted and updates the bound flag. Conversion and range checks
 * wait until a getter or GetData reads the value. GetDataSize, GetData and SetData each switch on
 * the data type and must agree on the layouts they share, so a change to one has to be carried
 * into the others.
 */
#include "platform/data/param.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/base/bcd.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "platform/base/text.h"

namespace {

constexpr TVarType varByteArray = varArray | varByte;

// Picks a type wide enough for the Variant: a varByte of 200 fits ftSmallint, while a varLongWord
// of 4,000,000,000 exceeds 32 signed bits and needs ftLargeint. Null and unassigned fall to
// ftUnknown, which leaves an untyped parameter open to take its type from a later value.
TFieldType DataTypeOfVariant(TVarType type) {
  switch (type) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varInteger:
      return ftInteger;
    case varWord:
      return ftWord;
    case varLongWord:
    case varInt64:
      return ftLargeint;
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varString:
      return ftString;
    case varByteArray:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

// Relies on the BLOB types standing together in TFieldType, from ftBlob to ftTypedBinary.
bool IsBlobType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

// Compares in 64 bits before the cast, so no digits are lost silently: 40000 raises ERangeError
// for int16_t but passes for uint16_t, and -1 does the reverse.
template <class T>
T CheckedNarrow(int64_t value) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) throw ERangeError();
  return static_cast<T>(value);
}

// Copies bytes instead of casting the pointer, because the buffer need not be aligned for T. The
// width written is that of the argument's type, so callers must pass exactly the native type.
template <class T>
void Put(void* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}

template <class T>
T Get(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

}  // namespace

int TParam::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

// Null counts as bound; only an unassigned Variant clears the flag. The type is inferred only
// while it is ftUnknown, so the typed setters must set FDataType before they call this.
void TParam::SetValue(const Variant& value) {
  FBound = !VarIsEmpty(value);
  if (FDataType == ftUnknown) FDataType = DataTypeOfVariant(VarType(value));
  FValue = value;
}

std::string TParam::AsString() const {
  if (IsNull()) return {};
  // Bytes are copied by count, so zero bytes inside the array survive.
  if (VarType(FValue) == varByteArray) {
    auto bytes = VarArrayLock(FValue);
    return std::string(bytes.begin(), bytes.end());
  }
  return FValue.AsString();
}

void TParam::SetAsString(const std::string& value) {
  if (FDataType != ftFixedChar) FDataType = ftString;
  SetValue(Variant(value));
}

int32_t TParam::AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }

void TParam::SetAsInteger(int32_t value) {
  FDataType = ftInteger;
  SetValue(Variant(value));
}

// The value is stored at 32 bits: 70000 is accepted here and raises ERangeError only when GetData
// narrows it.
void TParam::SetAsSmallInt(int32_t value) {
  FDataType = ftSmallint;
  SetValue(Variant(value));
}

void TParam::SetAsWord(int32_t value) {
  FDataType = ftWord;
  SetValue(Variant(value));
}

double TParam::AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }

void TParam::SetAsFloat(double value) {
  FDataType = ftFloat;
  SetValue(Variant(value));
}

Currency TParam::AsCurrency() const { return IsNull() ? Currency() : FValue.AsCurrency(); }

void TParam::SetAsCurrency(Currency value) {
  FDataType = ftCurrency;
  SetValue(Variant(value));
}

// Stores the same Variant as SetAsCurrency; the data type alone makes GetData write a TBcd record
// instead of a double.
void TParam::SetAsBCD(Currency value) {
  FDataType = ftBCD;
  SetValue(Variant(value));
}

void TParam::SetAsDate(TDateTime value) {
  FDataType = ftDate;
  SetValue(Variant::FromDateTime(value));
}

void TParam::SetAsTime(TDateTime value) {
  FDataType = ftTime;
  SetValue(Variant::FromDateTime(value));
}

TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }

void TParam::SetAsDateTime(TDateTime value) {
  FDataType = ftDateTime;
  SetValue(Variant::FromDateTime(value));
}

bool TParam::AsBoolean() const { return IsNull() ? false : FValue.AsBoolean(); }

void TParam::SetAsBoolean(bool value) {
  FDataType = ftBoolean;
  SetValue(Variant(value));
}

int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }

void TParam::SetAsLargeInt(int64_t value) {
  FDataType = ftLargeint;
  SetValue(Variant(value));
}

void TParam::SetAsMemo(const std::string& value) {
  FDataType = ftMemo;
  SetValue(Variant(value));
}

void TParam::SetAsBlob(const std::string& value) {
  FDataType = ftBlob;
  SetValue(Variant(value));
}

void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  FName = source.FName;
  AssignValue(source);
}

void TParam::AssignField(const TField* field) {
  if (field == nullptr) return;
  // The field's value is read before anything changes, so if that raises, the parameter keeps its
  // old name, type and value.
  AssignFieldValue(field, field->Value());
  FName = field->FieldName();
}

void TParam::AssignFieldValue(const TField* field, const Variant& value) {
  if (field == nullptr) return;
  FDataType = field->DataType();
  if (VarIsNull(value) || VarIsEmpty(value)) {
    // Stores Null for an unassigned value too. Clear does not touch FBound, so the flag is set
    // separately below.
    Clear();
  } else {
    SetValue(value);
  }
  // A null field value is still a value the caller chose for the parameter.
  FBound = true;
}

void TParam::AssignValue(const TParam& source) {
  if (&source == this) return;
  FDataType = source.FDataType;
  FParamType = source.FParamType;
  FValue = source.FValue;
  // Copied directly, since SetValue would derive the flag from the value and lose one set through
  // SetBound.
  FBound = source.FBound;
}

bool TParam::IsEqual(const TParam& other) const {
  if (!SameText(FName, other.FName) || FDataType != other.FDataType || FParamType != other.FParamType ||
      FBound != other.FBound || IsNull() != other.IsNull())
    return false;
  if (IsNull()) return true;
  // Values of different kinds (a text and a number) would raise when compared; they differ.
  if (VarType(FValue) != VarType(other.FValue)) return false;
  if (VarIsArray(FValue)) {
    if (VarType(FValue) != varByteArray) return false;
    auto a = VarArrayLock(FValue);
    auto b = VarArrayLock(other.FValue);
    // The size test must come first: std::equal reads as many elements from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  return VarSameValue(FValue, other.FValue);
}

// Text and byte sizes follow the current value, so ask again after changing it: "abc" needs 4
// bytes as ftString, 5 as ftVarBytes and 3 as ftBytes.
int TParam::GetDataSize() const {
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return static_cast<int>(AsString().size()) + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
      return 34;
    case ftVarBytes:
      return static_cast<int>(AsString().size()) + 2;
    case ftBytes:
      return static_cast<int>(AsString().size());
    default:
      return IsBlobType(FDataType) ? static_cast<int>(AsString().size()) : 0;
  }
}

void TParam::UnsupportedType() const {
  DatabaseError("Parameter '" + FName + "' has a data type without a native form");
}

void TParam::GetData(void* buffer) const {
  char* out = static_cast<char*>(buffer);
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string text = AsString();
      std::memcpy(out, text.data(), text.size());
      out[text.size()] = '\0';
      return;
    }
    case ftSmallint:
      // Read as 64 bits, so that a number beyond 32 bits still reaches the range check here.
      return Put(out, CheckedNarrow<int16_t>(AsLargeInt()));
    case ftWord:
      return Put(out, CheckedNarrow<uint16_t>(AsLargeInt()));
    case ftBoolean:
      return Put<int16_t>(out, AsBoolean() ? 1 : 0);
    case ftInteger:
    case ftAutoInc:
      return Put(out, CheckedNarrow<int32_t>(AsLargeInt()));
    case ftLargeint:
      return Put(out, AsLargeInt());
    case ftFloat:
      return Put(out, AsFloat());
    case ftCurrency:
      return Put(out, AsCurrency().ToDouble());
    case ftBCD: {
      // Four decimals keep the whole Currency value, and 32 digits hold its largest amount.
      TBcd bcd;
      CurrToBCD(AsBCD(), bcd, 32, 4);
      std::memcpy(out, &bcd, sizeof bcd);
      return;
    }
    case ftDate:
      return Put(out, DateTimeToTimeStamp(AsDateTime()).Date);
    case ftTime:
      return Put(out, DateTimeToTimeStamp(AsDateTime()).Time);
    case ftDateTime:
      // Day 2 at 00:00:01 becomes 2 * 86,400,000 + 1,000 = 172,801,000.
      return Put(out, TimeStampToMSecs(DateTimeToTimeStamp(AsDateTime())));
    case ftVarBytes: {
      std::string bytes = AsString();
      // Checked before any byte is written: the prefix can state at most 65,535 bytes, and one
      // more raises ERangeError.
      Put(out, CheckedNarrow<uint16_t>(static_cast<int64_t>(bytes.size())));
      std::memcpy(out + 2, bytes.data(), bytes.size());
      return;
    }
    case ftBytes: {
      std::string bytes = AsString();
      std::memcpy(out, bytes.data(), bytes.size());
      return;
    }
    default:
      if (IsBlobType(FDataType)) {
        std::string bytes = AsString();
        std::memcpy(out, bytes.data(), bytes.size());
        return;
      }
      UnsupportedType();
  }
}

void TParam::SetData(const void* buffer) {
  const char* in = static_cast<const char*>(buffer);
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return SetValue(Variant(std::string(in)));
    case ftSmallint:
      return SetValue(Variant(Get<int16_t>(in)));
    case ftWord:
      return SetValue(Variant(Get<uint16_t>(in)));
    case ftBoolean:
      return SetValue(Variant(Get<int16_t>(in) != 0));
    case ftInteger:
    case ftAutoInc:
      return SetValue(Variant(Get<int32_t>(in)));
    case ftLargeint:
      return SetValue(Variant(Get<int64_t>(in)));
    case ftFloat:
      return SetValue(Variant(Get<double>(in)));
    case ftCurrency:
      return SetValue(Variant(Currency(Get<double>(in))));
    case ftBCD: {
      const TBcd bcd = Get<TBcd>(in);
      Currency value;
      // The conversion fails both for a malformed record and for an amount out of range; the check
      // inside tells the two apart.
      if (!BCDToCurr(bcd, value)) {
        if (!kestrova::IsWellFormedBcd(bcd)) throw EConvertError("Invalid BCD value");
        throw ERangeError();
      }
      return SetValue(Variant(value));
    }
    case ftDate:
      return SetValue(Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{0, Get<int32_t>(in)})));
    case ftTime:
      // DateDelta is the day number of TDateTime's day zero, so the result carries a time of day
      // and no date part.
      return SetValue(Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{Get<int32_t>(in), DateDelta})));
    case ftDateTime:
      return SetValue(Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(Get<double>(in)))));
    case ftVarBytes: {
      uint16_t length = Get<uint16_t>(in);
      // A length of 0 gives the upper bound -1, an empty array, and the copy is skipped.
      Variant bytes = VarArrayCreate({0, length - 1}, varByte);
      if (length > 0) std::memcpy(VarArrayLock(bytes).data(), in + 2, length);
      return SetValue(bytes);
    }
    case ftBytes: {
      // The buffer carries no length, so the size is that of the value held now: a parameter
      // holding 4 bytes reads 4, a null one reads none.
      int size = GetDataSize();
      Variant bytes = VarArrayCreate({0, size - 1}, varByte);
      if (size > 0) std::memcpy(VarArrayLock(bytes).data(), in, static_cast<std::size_t>(size));
      return SetValue(bytes);
    }
    default:
      UnsupportedType();
  }
}
