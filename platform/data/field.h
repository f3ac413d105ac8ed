// TField, the base of every field of a dataset: its name, number, kind and type, its display
// properties, its value through the As... accessors and Value, validation and the lookup
// properties. The descendants read and write their type's native buffer format through the
// dataset's GetFieldData/SetFieldData. One thread at a time, with the dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/component.h"
#include "platform/base/currency.h"
#include "platform/base/date_time.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField& sender)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner);
  // Leaves the dataset's field list.
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Leaves the old dataset's Fields and joins the new one's; both must be inactive.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return FFieldName; }
  // A name that another field of the dataset has raises "Duplicate field name '%s'".
  void SetFieldName(const std::string& name);
  // 1 or more for a data field bound to its definition; 0 or less otherwise.
  int FieldNo() const { return FFieldNo; }
  // Set by the dataset when it binds its fields (and by the default-field factory).
  void SetFieldNo(int fieldNo) {
    FFieldNo = fieldNo;
    ForgetInPlaceSlot();
  }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  void SetCalculated(bool value) { SetFieldKind(value ? fkCalculated : fkData); }
  bool Lookup() const { return FFieldKind == fkLookup; }
  void SetLookup(bool value) { SetFieldKind(value ? fkLookup : fkData); }
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  // Raises "Invalid field size" when the size does not suit the field's type; the dataset
  // must be inactive.
  void SetSize(int size);
  // The bytes of the native buffer (0 for BLOBs, whose values travel through streams).
  virtual int DataSize() const { return 0; }
  // Where a calculated or lookup field lies in the calculated area: its has-value byte, with
  // the value right after it; set by the dataset when it binds its fields.
  int Offset() const { return FOffset; }
  void SetOffset(int offset) { FOffset = offset; }

  // A field made from the definitions at open (and freed at close), as opposed to a
  // persistent field made in code.
  bool DefaultField() const { return FDefaultField; }
  void SetDefaultField(bool value) { FDefaultField = value; }

  // DisplayLabel when it is set, else FieldName.
  const std::string& DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  const std::string& DisplayLabel() const { return DisplayName(); }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  // Characters to show; the type's default until set.
  int DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { FDisplayWidth = width; }
  const std::string& EditMask() const { return FEditMask; }
  void SetEditMask(const std::string& mask) { FEditMask = mask; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  const std::string& DefaultExpression() const { return FDefaultExpression; }
  void SetDefaultExpression(const std::string& value) { FDefaultExpression = value; }

  // Lookup fields: the value is LookupResultField of the LookupDataSet record whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* dataSet);
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& value) { FKeyFields = value; }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& value) { FLookupKeyFields = value; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& value) { FLookupResultField = value; }
  bool LookupCache() const { return FLookupCache; }
  void SetLookupCache(bool value) { FLookupCache = value; }

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  // The value in the native buffer format; false when the field is null. A field that is
  // being validated reads the value being validated. Raises when the field has no dataset.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // The value's native bytes where the dataset keeps them ready (see
  // TDataSet::GetFieldDataInPlace): `bytes` is none for a null value. False when GetData must
  // copy them, as while the field is being validated.
  // Defined in field_in_place.h.
  inline bool GetDataInPlace(const std::uint8_t*& bytes, int& size) const;
  // GetDataInPlace's first step: the field's slot (state byte, then the value) in the row the
  // dataset published for reads in place (TDataSet::InPlaceRow), and the value's size there;
  // none when that row does not serve the read. Defined in field_in_place.h.
  inline const std::uint8_t* PublishedSlot(int& size) const;
  // Stores a value (null buffer: null) through the dataset.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate with `buffer` as the field's value; datasets call it before they store.
  virtual void Validate(const void* buffer);
  // OnChange; the dataset calls it on a field-change event.
  virtual void Change();

  // Null values read as 0, False, "" and date-time 0; Value reads as Null. Accessors that the
  // type does not support raise "Cannot access field '%s' as type %s".
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringValue(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency value) { SetAsCurrencyValue(value); }
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& value) { SetValue(value); }
  Variant Value() const { return GetAsVariant(); }
  // Null or unassigned clears the field; anything else goes to the type's conversion.
  void SetValue(const Variant& value);
  // The text a control shows and edits; AsString here.
  std::string Text() const { return GetAsString(); }
  void SetText(const std::string& value) { SetAsStringValue(value); }
  std::string DisplayText() const { return GetAsString(); }

  // The value before the edit, as the record is stored now, and the value being written.
  Variant OldValue() const;
  Variant CurValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);

  virtual bool IsNull() const;
  virtual void Clear() { SetData(nullptr); }
  // A null source clears the field; otherwise the source's Value is written.
  virtual void Assign(const TField* source);
  // Writes a value by its own type: texts through AsString, integers through AsInteger or
  // AsLargeInt, Booleans, floats, currency and dates through theirs; Null clears.
  void AssignValue(const Variant& value);

  // Not read-only, a data or lookup field and a dataset (when there is one) that can modify.
  bool CanModify() const;
  // Raises "Field '%s' cannot be modified" for a read-only field.
  void CheckReadOnly() const;
  // Controls are not part of this system: nothing to focus.
  void FocusControl() {}

 protected:
  // Descendants set their type in their constructors.
  void SetDataType(TFieldType type) {
    FDataType = type;
    ForgetInPlaceSlot();
  }
  friend class TFields;
  // Forgets the dataset without the checks of SetDataSet; the field list calls it when it is
  // cleared.
  void DetachFromDataSet() {
    FDataSet = nullptr;
    ForgetInPlaceSlot();
  }
  // Forgets a lookup dataset that is freed.
  void Notification(TComponent* component, TOperation operation) override;
  // Sets the size without the checks (constructors, defaults).
  void InitSize(int size) {
    FSize = size;
    ForgetInPlaceSlot();
  }
  virtual int DefaultDisplayWidth() const { return 10; }
  virtual bool ValidSize(int size) const;

  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime value);
  // The base converts through AsFloat, as the class library does.
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrencyValue(Currency value);
  virtual Variant GetAsVariant() const;
  // Receives non-null values only.
  virtual void SetVarValue(const Variant& value);

  // Raises "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* typeName) const;
  // Raises "%s is not a valid value for field '%s'. The allowed range is %s to %s".
  [[noreturn]] void RangeError(const std::string& value, const std::string& low, const std::string& high) const;
  // The dataset, or "Field '%s' has no dataset".
  TDataSet& CheckedDataSet() const;

 private:
  // Where the field's slot lies in the row its dataset published for reads in place, learnt
  // once per layout the dataset names (TDataSet::InPlaceRow); offset -1: no slot there.
  // Out of line, so that the read it serves stays short.
  [[gnu::noinline]] void LearnInPlaceSlot() const;
  void ForgetInPlaceSlot() const { FInPlaceLayout = 0; }

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  int FFieldNo = 0;
  TFieldKind FFieldKind = fkData;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FOffset = 0;
  bool FDefaultField = false;
  std::string FDisplayLabel;
  int FDisplayWidth = 0;
  std::string FEditMask;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
  std::string FDefaultExpression;
  TDataSet* FLookupDataSet = nullptr;
  std::string FKeyFields;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
  bool FLookupCache = false;
  // While OnValidate runs, GetData answers from the value being validated.
  bool FValidating = false;
  const void* FValueBuffer = nullptr;
  mutable std::uint64_t FInPlaceLayout = 0;
  mutable int FInPlaceOffset = -1;
  mutable int FInPlaceSize = 0;
};
