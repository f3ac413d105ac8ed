// A dataset of the tests that holds one record in memory (bytes and a null flag per field)
// and the record as it was before the edit, for the field tests. One thread. A field's slots
// go with the field, so a new field allocated where a freed one was starts null.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/blob_field.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/io/memory_stream.h"

class TestRecordDataSet : public TDataSet {
 public:
  struct TSlot {
    bool HasValue = false;
    std::vector<unsigned char> Bytes;
  };
  using TRecord = std::map<const TField*, TSlot>;

  explicit TestRecordDataSet(TComponent* owner) : TDataSet(owner) {}

  void InitFieldDefs() override {}
  void Open() { SetState(dsBrowse); }
  void Close() { SetState(dsInactive); }
  void Edit() {
    Old = Current;
    SetState(dsEdit);
  }
  void Post() override {
    CheckRequiredFields();
    SetState(dsBrowse);
  }

  bool GetFieldData(TField* field, void* buffer) override {
    const TRecord& record = State() == dsOldValue ? Old : Current;
    auto it = record.find(field);
    if (it == record.end() || !it->second.HasValue) return false;
    if (buffer != nullptr) std::memcpy(buffer, it->second.Bytes.data(), it->second.Bytes.size());
    return true;
  }
  using TDataSet::GetFieldData;

  void SetFieldData(TField* field, const void* buffer) override {
    if (State() != dsEdit && State() != dsInsert && State() != dsNewValue) {
      DatabaseError("Dataset is not in edit mode", this);
    }
    field->CheckReadOnly();
    field->Validate(buffer);
    Track(field);
    TSlot& slot = Current[field];
    slot.HasValue = buffer != nullptr;
    if (buffer != nullptr) {
      const auto* bytes = static_cast<const unsigned char*>(buffer);
      slot.Bytes.assign(bytes, bytes + field->DataSize());
    }
    DataEvent(deFieldChange, FieldEventInfo(field));
  }
  using TDataSet::SetFieldData;

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // The native bytes of the field's current value; empty when null.
  std::vector<unsigned char> Native(const TField& field) const {
    auto it = Current.find(&field);
    if (it == Current.end() || !it->second.HasValue) return {};
    return it->second.Bytes;
  }
  void SetNative(const TField& field, std::vector<unsigned char> bytes) {
    Track(&field);
    Current[&field] = TSlot{true, std::move(bytes)};
  }

  // Asks to hear when the field is freed, so its slots never outlive it.
  void Track(const TField* field) { const_cast<TField*>(field)->FreeNotification(this); }

  TRecord Current;
  TRecord Old;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TDataSet::Notification(component, operation);
    const auto* field = dynamic_cast<const TField*>(component);
    if (operation != opRemove || field == nullptr) return;
    Current.erase(field);
    Old.erase(field);
  }
};

// A BLOB value as a memory stream that writes itself back into the record when it is freed.
class TestBlobStream : public TMemoryStream {
 public:
  TestBlobStream(TestRecordDataSet& dataSet, TField& field, TBlobStreamMode mode)
      : FDataSet(dataSet), FField(field), FMode(mode) {
    const auto& record = dataSet.State() == dsOldValue ? dataSet.Old : dataSet.Current;
    auto it = record.find(&field);
    if (mode != bmWrite && it != record.end() && it->second.HasValue) {
      WriteBuffer(it->second.Bytes.data(), static_cast<int64_t>(it->second.Bytes.size()));
      SetPosition(0);
    }
    if (mode == bmWrite) static_cast<TBlobField&>(field).SetModified(true);
  }
  ~TestBlobStream() override {
    if (FMode == bmRead) return;
    FDataSet.Track(&FField);
    auto& slot = FDataSet.Current[&FField];
    const auto* bytes = static_cast<const unsigned char*>(Memory());
    slot.Bytes.assign(bytes, bytes + Size());
    slot.HasValue = Size() > 0;
  }

 private:
  TestRecordDataSet& FDataSet;
  TField& FField;
  TBlobStreamMode FMode;
};

inline std::unique_ptr<TStream> TestRecordDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  return std::make_unique<TestBlobStream>(*this, *field, mode);
}
