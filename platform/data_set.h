// TDataSet, the base of every dataset (the engine's dataset components and the memory
// tables). This file holds what the fields call on their dataset; the dataset itself
// completes the class (buffer ring, navigation, editing, links). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/def_collection.h"
#include "platform/field_def.h"
#include "platform/fields.h"
#include "platform/variant.h"

class TField;
class TStream;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// What a data event tells the dataset's links; `info` of DataEvent carries the field for
// deFieldChange and deFocusControl, else a number.
enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

// How a BLOB stream opens its field's value; bmWrite starts from an empty value.
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TDataSet : public TComponent, public TDefsOwner {
 public:
  explicit TDataSet(TComponent* owner);
  // Detaches every field first: fields the dataset owns are freed afterwards by the component
  // tree, and fields owned elsewhere live on without a dataset.
  ~TDataSet() override;

  TDataSetState State() const { return FState; }
  bool Active() const { return FState != dsInactive; }
  // "Cannot perform this operation on a closed dataset" / "... on an open dataset".
  void CheckActive() const;
  virtual void CheckInactive() const;

  TFields& Fields() { return *FFields; }
  const TFields& Fields() const { return *FFields; }
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  // Fields().FieldByName and friends, as the dataset offers them.
  TField& FieldByName(std::string_view name) const { return FFields->FieldByName(name); }
  TField* FindField(std::string_view name) const { return FFields->FindField(name); }
  TField* FieldByNumber(int fieldNo) const { return FFields->FieldByNumber(fieldNo); }
  int FieldCount() const { return FFields->Count(); }

  // Field data in the native buffer format of the field's type. `buffer` may be null to ask
  // only whether the field has a value. The base holds no records: no field has a value.
  virtual bool GetFieldData(TField* field, void* buffer);
  // With nativeFormat false the value travels in the field's own form and DataConvert turns it
  // into the native one; the native buffer then has DataSize + 4 bytes of room.
  virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  // Stores a value (null for a null value). A dataset that stores values calls the field's
  // Validate with the buffer first and sends deFieldChange afterwards. The base stores nothing.
  virtual void SetFieldData(TField* field, const void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Converts between a field's own form and the dataset's native form; the base copies
  // DataSize bytes unchanged.
  virtual void DataConvert(TField* field, const void* source, void* destination, bool toNative);
  // A stream over the BLOB field's value. The base holds no BLOB values and raises.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // The field's value as the state would show it (old, current or new value): the base
  // switches to that state for the read.
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  // Switches to a temporary state and returns the state to restore; always paired.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);

  bool Modified() const { return FModified; }
  bool CanModify() const { return GetCanModify(); }
  // Sent to the dataset and its links. The base handles a field change: the record counts as
  // modified (for data and internally calculated fields) and the field's OnChange runs.
  virtual void DataEvent(TDataEvent event, std::intptr_t info);
  // Raises "Field '%s' must have a value" (with the field's display name) for the first
  // required data field that is null; the base post checks this.
  void CheckRequiredFields();

  // Builds default fields from FieldDefs (types without a field class raise), skipping hidden
  // columns; the fields are owned by the dataset and marked as default fields.
  void CreateFields();
  // Frees the default fields and detaches nothing else.
  void DestroyFields();

  std::string DefsOwnerName() const override { return Name(); }

 protected:
  void SetState(TDataSetState state) { FState = state; }
  void SetModified(bool value) { FModified = value; }
  virtual bool GetCanModify() const { return true; }

 private:
  TDataSetState FState = dsInactive;
  bool FModified = false;
  std::unique_ptr<TFields> FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
};

// The data-event info of a field.
inline std::intptr_t FieldEventInfo(TField* field) { return reinterpret_cast<std::intptr_t>(field); }
