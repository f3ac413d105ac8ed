// TParam: one parameter of an SQL text (name, data type, direction, value) and its value in
// the native buffer form that the query component hands to the SQL engine. A parameter is
// used by one thread at a time, with the collection (platform/data/params.h) that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/currency.h"
#include "platform/base/date_time.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"

class TField;
class TParams;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  // A parameter of no collection; TParams makes the ones it holds.
  TParam() = default;
  explicit TParam(TParams* collection) : FCollection(collection) {}
  TParam(const TParam&) = delete;
  TParam& operator=(const TParam&) = delete;

  // The collection that holds the parameter, or nullptr.
  TParams* Collection() const { return FCollection; }
  // The position in the collection; -1 without one.
  int Index() const;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType dataType) { FDataType = dataType; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType paramType) { FParamType = paramType; }
  // Set whenever a value is assigned (not for an unassigned Variant); a query leaves the
  // parameters that the user bound alone when it takes values from a master dataset.
  bool Bound() const { return FBound; }
  void SetBound(bool bound) { FBound = bound; }

  // Null or unassigned.
  bool IsNull() const { return VarIsNull(FValue) || VarIsEmpty(FValue); }
  // Sets the value to Null; the data type stays.
  void Clear() { FValue = Null(); }

  const Variant& Value() const { return FValue; }
  // A parameter without a data type takes one from the Variant's type (integers of their
  // width, Double ftFloat, Currency ftCurrency, a date-time ftDateTime, Boolean, text
  // ftString, a byte array ftBytes); one with a data type keeps it.
  void SetValue(const Variant& value);

  // The getters read the value as the type asked for; a null parameter reads as 0, False,
  // the date-time 0 or "". A value that does not convert raises the Variant's errors.
  // Each setter stores the value and sets the data type named with it.
  std::string AsString() const;
  // Keeps ftFixedChar when the parameter has it, otherwise ftString.
  void SetAsString(const std::string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(int32_t value);
  int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(int32_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value);
  // A BCD value travels as Currency in the value; its native form is the 34-byte TBcd record.
  Currency AsBCD() const { return AsCurrency(); }
  void SetAsBCD(Currency value);
  TDateTime AsDate() const { return AsDateTime(); }
  void SetAsDate(TDateTime value);
  TDateTime AsTime() const { return AsDateTime(); }
  void SetAsTime(TDateTime value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& value);
  // The bytes of a BLOB as a byte string.
  std::string AsBlob() const { return AsString(); }
  void SetAsBlob(const std::string& value);

  // Copies name, data type, parameter type, value and Bound.
  void Assign(const TParam& source);
  // Takes the field's name, data type and value (AssignFieldValue with the field's Value). A
  // null field changes nothing; a field without a dataset raises as reading its value does.
  void AssignField(const TField* field);
  // Takes the field's data type and the given value (Null or unassigned clears the value) and
  // marks the parameter bound; the name stays. A null field changes nothing.
  void AssignFieldValue(const TField* field, const Variant& value);
  // Copies data type, parameter type, value and Bound; the name stays.
  void AssignValue(const TParam& source);
  // Same name (ignoring case), data type, parameter type, Bound, nullness and value.
  bool IsEqual(const TParam& other) const;

  // The size of the native value: a text's length + 1 for ftString, ftFixedChar and
  // ftWideString; 2 for ftSmallint, ftWord and ftBoolean; 4 for ftInteger, ftAutoInc, ftDate
  // and ftTime; 8 for ftFloat, ftCurrency, ftDateTime and ftLargeint; 34 for ftBCD; the byte
  // count for ftBytes and the BLOB types; the byte count + 2 for ftVarBytes; 0 for other types.
  int GetDataSize() const;
  // Writes GetDataSize() bytes of the native value: texts zero-terminated; ftDate the day
  // number (0001-01-01 is day 1), ftTime milliseconds since midnight, ftDateTime a double of
  // day number * 86,400,000 + milliseconds; ftBCD the TBcd record of 32 digits with 4 decimals
  // (the four places of Currency, so every value fits); ftVarBytes a 16-bit length and the
  // bytes; BLOB types their bytes. A buffer of 8 bytes serves every date and time type. A null
  // parameter writes the value of 0 or "". A number that the native width cannot hold raises
  // ERangeError; types without a native form raise EDatabaseError.
  // Requires: buffer holds GetDataSize() bytes.
  void GetData(void* buffer) const;
  // Reads a native value of the parameter's data type, the inverse of GetData.
  // ftBytes reads the current GetDataSize() bytes; ftBCD reads a TBcd record of any precision,
  // rounded to four decimals, and raises EConvertError for a malformed record and ERangeError
  // for a value beyond Currency; BLOB and other types raise EDatabaseError. Requires: buffer
  // holds a whole value (texts zero-terminated).
  void SetData(const void* buffer);

 private:
  [[noreturn]] void UnsupportedType() const;

  TParams* FCollection = nullptr;
  std::string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  bool FBound = false;
  Variant FValue;
};
