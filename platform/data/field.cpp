/*
 * Implements the behaviour of a dataset field that does not depend on its data type: membership in
 * a dataset, raw reads and writes, the validate and change handlers, and default accessors that
 * raise. Values live in the dataset's records, so GetData and SetData pass through to it, except
 * while OnValidate runs, when reads come from the pending buffer. Field and dataset refer to each
 * other, and SetDataSet keeps both sides in step. The in-place slot cached by LearnInPlaceSlot is
 * forgotten when the dataset or the size changes.
 */
#include "platform/data/field.h"

#include <cstring>

#include "platform/data/data_set.h"
#include "platform/base/exceptions.h"
#include "platform/data/field_def.h"
#include "platform/data/fields.h"
#include "platform/base/number_format.h"
#include "platform/base/text.h"

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  if (FDataSet != nullptr) FDataSet->Fields().Remove(this);
  if (FLookupDataSet != nullptr) FLookupDataSet->RemoveFreeNotification(this);
}

// The checks on both datasets and on the name come before the first change, so an exception from
// one of them leaves the field attached where it was.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    dataSet->Fields().CheckFieldName(this, FFieldName);
  }
  if (FDataSet != nullptr) FDataSet->Fields().Remove(this);
  // Cleared before Add, so that if Add raises the field is left detached rather than pointing at a
  // dataset that no longer lists it.
  FDataSet = nullptr;
  ForgetInPlaceSlot();
  if (dataSet != nullptr) {
    dataSet->Fields().Add(this);
    FDataSet = dataSet;
  }
}

void TField::SetFieldName(const std::string& name) {
  if (FDataSet != nullptr) FDataSet->Fields().CheckFieldName(this, name);
  FFieldName = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == FFieldKind) return;
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  FFieldKind = kind;
}

bool TField::ValidSize(int size) const { return ValidFieldSize(FDataType, size); }

// There is no shortcut for an unchanged size: even setting the current one runs CheckInactive on
// the dataset.
void TField::SetSize(int size) {
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  if (!ValidSize(size)) DatabaseError("Invalid field size", this);
  FSize = size;
  ForgetInPlaceSlot();
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet == FLookupDataSet) return;
  if (FLookupDataSet != nullptr) FLookupDataSet->RemoveFreeNotification(this);
  FLookupDataSet = dataSet;
  // Asks to be told when the lookup dataset is destroyed; Notification then clears the pointer, so
  // the destructor does not touch a dead object.
  if (dataSet != nullptr) dataSet->FreeNotification(this);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == FLookupDataSet) FLookupDataSet = nullptr;
}

TDataSet& TField::CheckedDataSet() const {
  if (FDataSet == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return *FDataSet;
}

// Returns false for a null value. With a null buffer nothing is copied during validation and only
// the result counts, which is how IsNull asks.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  TDataSet& dataSet = CheckedDataSet();
  if (FValidating) {
    // OnValidate sees the value about to be stored, not the one in the record.
    if (FValueBuffer == nullptr) return false;
    if (buffer != nullptr && DataSize() > 0) {
      std::memcpy(buffer, FValueBuffer, static_cast<std::size_t>(DataSize()));
    }
    return true;
  }
  return dataSet.GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

// Requires a dataset, which is not checked here. An offset of -1 records that the field has no
// slot, and the layout is kept beside it to tell which one the offset belongs to.
void TField::LearnInPlaceSlot() const {
  int offset = -1;
  int size = 0;
  if (!FDataSet->InPlaceSlot(*this, offset, size)) offset = -1;
  FInPlaceOffset = offset;
  FInPlaceSize = size;
  FInPlaceLayout = FDataSet->InPlaceLayout();
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  CheckedDataSet().SetFieldData(this, buffer, nativeFormat);
}

// The buffer must hold at least DataSize() bytes, or be null for a null value, and stay valid
// until the handler returns. An exception from OnValidate reaches the caller.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // Restored also when the handler raises, so that later reads see the record again.
  struct Restore {
    TField& Field;
    ~Restore() {
      Field.FValidating = false;
      Field.FValueBuffer = nullptr;
    }
  } restore{*this};
  FValueBuffer = buffer;
  FValidating = true;
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::SetValue(const Variant& value) {
  if (VarIsNull(value) || VarIsEmpty(value)) {
    Clear();
  } else {
    SetVarValue(value);
  }
}

Variant TField::OldValue() const { return CheckedDataSet().GetStateFieldValue(dsOldValue, const_cast<TField*>(this)); }
Variant TField::CurValue() const { return CheckedDataSet().GetStateFieldValue(dsCurValue, const_cast<TField*>(this)); }
Variant TField::NewValue() const { return CheckedDataSet().GetStateFieldValue(dsNewValue, const_cast<TField*>(this)); }
void TField::SetNewValue(const Variant& value) { CheckedDataSet().SetStateFieldValue(dsNewValue, this, value); }

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Assign(const TField* source) {
  if (source == nullptr) {
    Clear();
  } else {
    SetValue(source->Value());
  }
}

// Picks the setter by the variant's own type; types without a case go through SetValue.
void TField::AssignValue(const Variant& value) {
  switch (VarType(value)) {
    case varEmpty:
    case varNull:
      Clear();
      break;
    case varString:
      SetAsString(value.AsString());
      break;
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
      SetAsInteger(value.AsInteger());
      break;
    // An unsigned 32-bit value can exceed int32_t (4294967295 against 2147483647), so it takes the
    // 64-bit path.
    case varLongWord:
    case varInt64:
      SetAsLargeInt(value.AsInt64());
      break;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      break;
    case varDouble:
      SetAsFloat(value.AsDouble());
      break;
    case varCurrency:
      SetAsCurrency(value.AsCurrency());
      break;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      break;
    default:
      SetValue(value);
      break;
  }
}

bool TField::CanModify() const {
  if (FReadOnly) return false;
  // A field without a positive number is refused unless it is a lookup field.
  if (FFieldNo <= 0 && FFieldKind != fkLookup) return false;
  return FDataSet == nullptr || FDataSet->CanModify();
}

// Narrower than CanModify: it tests the field's own flag, not its number, kind or dataset.
void TField::CheckReadOnly() const {
  if (FReadOnly) DatabaseError("Field '" + DisplayName() + "' cannot be modified");
}

void TField::AccessError(const char* typeName) const {
  DatabaseError("Cannot access field '" + DisplayName() + "' as type " + typeName);
}

void TField::RangeError(const std::string& value, const std::string& low, const std::string& high) const {
  DatabaseError(value + " is not a valid value for field '" + DisplayName() + "'. The allowed range is " + low +
                " to " + high);
}

// These defaults have no return statement, so they rely on AccessError never returning.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeIntValue(int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
// Currency goes through the floating-point accessors, so on a plain TField the error names the
// type Float, not Currency.
Currency TField::GetAsCurrency() const { return Currency(GetAsFloat()); }
void TField::SetAsCurrencyValue(Currency value) { SetAsFloatValue(value.ToDouble()); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }
