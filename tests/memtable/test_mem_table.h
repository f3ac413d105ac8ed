// A memory table of the tests: a dataset with fields and definitions that owns a record store
// and its indexes and plays the table's part towards them (field lists, filters, cursor
// state), with helpers that write values into records and post rows as the table does.
// One thread.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memtable/rvx_common.h"
#include "memtable/rvx_field_list.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_store_client.h"
#include "memtable/rvxmemtable.h"
#include "platform/base/bcd.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/data/field_factory.h"
#include "platform/io/strings.h"
#include "platform/base/text.h"
#include "platform/data/variant.h"
#include "platform/data/wide_string_field.h"

// A store passed in is not owned and has to outlive the table, unless it calls DetachFromStore
// first. Fields, then Open(), then indexes and rows is the order the helpers expect, because
// record offsets come from the layout.
class TestMemTable : public TDataSet, public TrvxStoreClient {
 public:
  // A table that owns its store (with `store` nullptr) or one attached to another store.
  explicit TestMemTable(TrvxCommon* store = nullptr) : TDataSet(nullptr) {
    if (store == nullptr) {
      // The store receives this table while FStore and FIndexes are still null, so its constructor
      // can't call back through GetCommon or GetIndexes.
      FOwnStore = std::make_unique<TrvxCommon>(this);
      store = FOwnStore.get();
    }
    FStore = store;
    FStore->AttachTable(this);
    FIndexes = std::make_unique<TrvxIndexes>(this);
    // The row order index has no key fields and becomes the current index at once, so Edit has an
    // index to search even when no sort index was added.
    auto rowOrder = std::make_unique<TrvxIndex>("__MT__ROWORDER", this, "", TrvxMemTableCompareOptions{},
                                                mtitNonSorted, true);
    rowOrder->SetRowOrder(true);
    SetCurIndex(FIndexes->AddIndex(std::move(rowOrder)));
  }
  ~TestMemTable() override {
    // FStore is null once the store has detached the table, and there is then nothing to sign off
    // from. The indexes go next, while an owned store still exists: FOwnStore is destroyed only
    // after this body.
    if (FStore != nullptr) FStore->DeAttachTable(this);
    FIndexes.reset();
  }

  void InitFieldDefs() override {}

  // A definition and its field, numbered after the definition.
  TField& AddField(const std::string& name, TFieldType type, int size = 0) {
    TFieldDef& def = FieldDefs().Add(name, type, size);
    return *CreateFieldForDef(def, *this, this, false);
  }
  // A calculated field at the offset of the calculated area.
  TField& AddCalcField(const std::string& name, TFieldType type, int offset) {
    // No definition stands behind this field, so the caller picks its offset. CalcSize does not
    // grow with it; a test sets CalcSize to cover the last calculated field.
    TField* field = CreateFieldOfType(type, *this, name);
    field->SetFieldKind(fkCalculated);
    field->SetDataSet(this);
    field->SetOffset(offset);
    return *field;
  }

  // Lays out the record (as the owner does) and opens.
  void Open() {
    // An attached table uses the layout its store already has, so the owner is opened first.
    // Fields added after this call are not in the layout.
    if (FOwnStore != nullptr) FStore->LayoutRecord(FieldCount());
    SetState(dsBrowse);
    SetCurRec(-1);
  }
  void Close() { SetState(dsInactive); }

  // An index on the fields, added to the collection and built.
  TrvxIndex& AddSortIndex(const std::string& name, const std::string& fields,
                          TrvxMemTableCompareOptions options = {}) {
    TrvxIndex* index =
        FIndexes->AddIndex(std::make_unique<TrvxIndex>(name, this, fields, options, mtitSorted, false));
    // Rows stored before the index was added get into it here; later rows arrive through
    // ReflectToIndexes. The collection owns the index, so the returned reference lasts only as
    // long as the index stays in it.
    index->Rebuild();
    return *index;
  }
  TrvxIndex& RowOrder() { return *FIndexes->RowOrderIndex(); }

  // TrvxStoreClient
  TDataSet& GetDataSet() override { return *this; }
  TrvxCommon& GetCommon() override { return *FStore; }
  TrvxIndexes& GetIndexes() override { return *FIndexes; }
  int32_t GetCalcFieldsSize() override { return CalcSize; }
  void DoSetupField(const TFieldDef& def, uint8_t& flags) override {
    if (OnSetupField) OnSetupField(def, flags);
  }
  bool DoCompareFields(TField* field, std::span<const uint8_t> key, std::span<const uint8_t> value,
                       TFieldType type, TrvxifoOptions options, bool& fullCompare, int32_t& result) override {
    // False means that no handler is set, and result and fullCompare are left untouched;
    // DoDecompressField answers in the same way.
    if (!OnCompareFields) return false;
    result = OnCompareFields(field, key, value, type, options, fullCompare);
    return true;
  }
  bool DoDecompressField(TField* field, std::span<const uint8_t> data,
                         std::vector<uint8_t>& result) override {
    if (!OnDecompressField) return false;
    result = OnDecompressField(field, data);
    return true;
  }
  bool HasOnFilterIndex() const override { return static_cast<bool>(OnFilterIndex); }
  // Calling an empty std::function throws std::bad_function_call, so callers ask HasOnFilterIndex
  // first.
  void DoFilterIndex(TrvxIndex& index, bool& accept) override { OnFilterIndex(index, accept); }
  void CloseTable() override {
    ++CloseCalls;
    Close();
  }
  void RefreshTable() override { ++RefreshCalls; }
  void ResyncTable() override { ++ResyncCalls; }
  void InternalEmptyTable() override {
    FIndexes->EmptyAll();
    SetCurRec(-1);
  }
  void UpdateIndexes() override {
    for (int32_t i = 0; i < FIndexes->Count(); ++i) {
      // Indexes that report themselves as ordered are left alone; only the others pay for a
      // rebuild.
      if (!FIndexes->GetIndex(i)->Ordered()) FIndexes->GetIndex(i)->Rebuild();
    }
  }
  void DetachFromStore() override {
    Detached = true;
    // Clearing the pointer keeps the destructor from calling a store that is going away. After
    // this the record helpers can't be used, since they go through FStore.
    FStore = nullptr;
  }
  void Progress(int32_t percent, TrvxProgressCode code) override { ProgressCalls.push_back({percent, code}); }
  void BuildFieldList(TrvxFieldList& list, const std::string& fieldNames) override {
    list.Clear();
    for (const std::string& item : Split(fieldNames)) {
      std::string name = item;
      TrvxifoOptions options;
      // An item is a field name with optional letters after a colon, in either case. "Name:cd;Id"
      // gives Name compared without case and descending, and Id with no options. Letters not
      // listed below are ignored.
      const std::size_t colon = item.find(':');
      if (colon != std::string::npos) {
        name = item.substr(0, colon);
        for (char letter : AnsiUpperCase(item.substr(colon + 1))) {
          if (letter == 'C') options.Include(mtifoCaseInsensitive);
          if (letter == 'D') options.Include(mtifoDescending);
          if (letter == 'N') options.Include(mtifoIgnoreNull);
          if (letter == 'P') options.Include(mtifoPartial);
          if (letter == 'L') options.Include(mtifoIgnoreLocale);
        }
      }
      list.Add(&FieldByName(name), options);
    }
    for (int32_t i = 0; i < list.Count(); ++i) {
      // Offsets are copied from the store as they are now, so a list built before a new layout has
      // to be built again.
      list.SetOffsets(i, FStore->GetFieldDataOffset(*list.Fields(i)));
      list.SetFieldNos(i, list.Fields(i)->FieldNo());
    }
  }
  // Without a RowFilter every record passes; the force argument makes no difference here.
  bool FilterRecord(PrvxRecord record, bool /*force*/) override { return !RowFilter || RowFilter(record); }
  bool FilterExpression(PrvxRecord, TExprParser&) override { return true; }
  void RecalcRecord(PrvxRecord) override { ++RecalcCalls; }
  TrvxIndex* AddAutoIndex(const std::string& name, const std::string& fieldNames,
                          TIndexOptions options) override {
    return &AddSortIndex(name, fieldNames, IndexOptions2CompareOptions(options));
  }

  // Values in records.
  uint8_t* Slot(PrvxRecord record, const std::string& field) {
    // A slot starts with a presence byte, zero for null, and a fixed-length value follows from
    // slot + 1. A variable-length field keeps a pointer to a separate block instead, reached
    // through GetVarLengthBlock.
    return FStore->GetFieldPointer(record, FieldByName(field));
  }
  bool IsVarLength(const std::string& field) {
    return (FStore->GetFieldFlags(FieldByName(field).FieldNo()) & kestrova::rvxFieldVarLength) != 0;
  }
  // Writes the value in the stored form of the field's type; Null clears it.
  void Put(PrvxRecord record, const std::string& name, const Variant& value) {
    TField& field = FieldByName(name);
    uint8_t* slot = Slot(record, name);
    const bool varLength = IsVarLength(name);
    // The old block is released first, or overwriting its pointer would leak it. The pointer is
    // cleared as well, because the null case returns early and would otherwise leave it dangling.
    // The slot must therefore hold either null or a block of its own.
    if (varLength) {
      kestrova::VarLengthFree(kestrova::GetVarLengthBlock(slot));
      kestrova::SetVarLengthBlock(slot, nullptr);
    }
    if (VarIsNull(value)) {
      // Only the presence byte changes for a fixed-length field; the old value bytes stay behind
      // it, so readers must test the byte first.
      slot[0] = 0;
      return;
    }
    // The buffer starts as zeros, so text shorter than the field is followed by zero bytes.
    std::vector<uint8_t> bytes(
        static_cast<std::size_t>(TrvxCommon::GetFieldSize(field.DataType(), field.Size())));
    switch (field.DataType()) {
      case ftString:
      case ftFixedChar:
      case ftGuid: {
        // Text is cut to the field's size in bytes: "abcdef" in a field of size 4 is stored as
        // "abcd". A variable-length block holds just the text and one zero byte, so "abc" takes 4
        // bytes.
        const std::string text = value.AsString().substr(0, static_cast<std::size_t>(field.Size()));
        std::memcpy(bytes.data(), text.data(), text.size());
        if (varLength) bytes.resize(text.size() + 1);
        break;
      }
      case ftWideString: {
        const std::u16string text = kestrova::AnsiToUtf16(value.AsString());
        kestrova::WideStringToStored(text, bytes.data(), field.Size());
        break;
      }
      case ftSmallint:
      case ftWord:
      case ftBoolean: {
        // Word values share the signed path because the two bytes are the same: 65535 becomes -1,
        // stored as FF FF. A boolean also takes two bytes, holding 1 or 0.
        const auto v = static_cast<int16_t>(field.DataType() == ftBoolean ? (value.AsBoolean() ? 1 : 0)
                                                                          : value.AsInteger());
        std::memcpy(bytes.data(), &v, sizeof v);
        break;
      }
      case ftInteger:
      case ftAutoInc:
      case ftDate:
      case ftTime: {
        const int32_t v = value.AsInteger();
        std::memcpy(bytes.data(), &v, sizeof v);
        break;
      }
      case ftLargeint: {
        const int64_t v = value.AsInt64();
        std::memcpy(bytes.data(), &v, sizeof v);
        break;
      }
      case ftFloat:
      case ftCurrency:
      case ftDateTime: {
        const double v = value.AsDouble();
        std::memcpy(bytes.data(), &v, sizeof v);
        break;
      }
      case ftBCD: {
        TBcd bcd;
        // The value passes through Currency, so at most four decimals survive.
        CurrToBCD(value.AsCurrency(), bcd);
        std::memcpy(bytes.data(), &bcd, sizeof bcd);
        break;
      }
      // Other types are stored as present with zero bytes.
      default:
        break;
    }
    slot[0] = kestrova::rvxValuePresent;
    if (varLength) {
      kestrova::SetVarLengthBlock(
          slot, kestrova::VarLengthCreateFrom(bytes.data(), static_cast<int32_t>(bytes.size())));
    } else {
      std::memcpy(slot + 1, bytes.data(), bytes.size());
    }
  }
  int32_t GetInt(PrvxRecord record, const std::string& name) {
    // The presence byte is not checked, so for a null field this returns whatever bytes are there;
    // ask IsNull first. Four bytes are read, which suits the types Put writes as int32_t.
    int32_t v;
    std::memcpy(&v, Slot(record, name) + 1, sizeof v);
    return v;
  }
  bool IsNull(PrvxRecord record, const std::string& name) { return Slot(record, name)[0] == 0; }
  std::string GetString(PrvxRecord record, const std::string& name) {
    const uint8_t* slot = Slot(record, name);
    if (slot[0] == 0) return {};
    const uint8_t* value = slot + 1;
    if (IsVarLength(name)) {
      const uint8_t* block = kestrova::GetVarLengthBlock(slot);
      if (block == nullptr) return {};
      value = kestrova::VarLengthData(block);
    }
    // Reading stops at the first zero byte, which Put leaves after variable-length text.
    return reinterpret_cast<const char*>(value);
  }

  // A new record with the values of the fields named, in order.
  PrvxRecord NewRow(const std::vector<std::pair<std::string, Variant>>& values) {
    PrvxRecord record = FStore->_InternalAllocRecord();
    for (const auto& [name, value] : values) Put(record, name, value);
    return record;
  }
  // Stores a new row as a post of an appended row does: indexes first learn of it at the end.
  PrvxRecord Append(const std::vector<std::pair<std::string, Variant>>& values) {
    TrvxCommon::TLockGuard hold(*FStore);
    PrvxRecord record = NewRow(values);
    try {
      // The check runs before the store or an index knows the record, so a duplicate key only
      // costs freeing it and the table stays as it was.
      FIndexes->CheckRecordUniqueness(record, nullptr);
    } catch (...) {
      FStore->_InternalFreeRecord(record, true, false);
      throw;
    }
    FStore->AppendRecord(record);
    record->TransactionLevel = FStore->GetTransactionLevel();
    FStore->ReflectToIndexes(this, mtiuhInsert, nullptr, record, -1, false);
    return record;
  }
  // Posts an edit of a stored row as the table does: unique check, version, indexes, transfer.
  void Edit(PrvxRecord stored, const std::vector<std::pair<std::string, Variant>>& values) {
    TrvxCommon::TLockGuard hold(*FStore);
    PrvxRecord buffer = FStore->_InternalAllocRecord();
    // Changes go into a copy so that the stored row keeps its old values until the indexes have
    // been updated. Put frees blocks in the buffer, which therefore needs blocks of its own.
    FStore->_InternalMoveRecord(stored, buffer);
    for (const auto& [name, value] : values) Put(buffer, name, value);
    try {
      // The stored row is passed along as the one being replaced, where Append passes nullptr.
      FIndexes->CheckRecordUniqueness(buffer, stored);
    } catch (...) {
      FStore->_InternalFreeRecord(buffer, true, false);
      throw;
    }
    buffer->UpdateStatus = usModified;
    // With mtvmAllSinceCheckPoint each edit saves the old values: changing 1 to 2 and then to 3
    // copies 1, then 2. In other modes a copy is made only while the row has no earlier version,
    // so just the 1 is kept.
    if (FStore->GetEnableVersioning() &&
        (FStore->GetVersioningMode() == mtvmAllSinceCheckPoint || stored->PrevRecordVersion == nullptr)) {
      PrvxRecord version = FStore->_InternalCopyRecord(stored, true);
      version->Flag |= kestrova::rvxRecordOwned;
      buffer->PrevRecordVersion = version;
    }
    // The buffer was filled at the cursor's position in the current index.
    int32_t position = -1;
    GetCurIndex()->SearchRecord(stored, position, false);
    buffer->RecordNo = position;
    // The indexes are told while stored still has the old key and buffer the new one; transferring
    // first would lose the old key. The transfer then writes into the same record, so pointers to
    // it stay valid.
    FStore->ReflectToIndexes(this, mtiuhEdit, stored, buffer, position, false);
    FStore->_InternalTransferRecord(buffer, stored);
    stored->Flag |= kestrova::rvxRecordOwned;
    stored->TransactionLevel = FStore->GetTransactionLevel();
    FStore->_InternalFreeRecord(buffer, true, false);
  }
  // Deletes a stored row as the table does, keeping it as deleted under versioning.
  void Delete(PrvxRecord stored) {
    TrvxCommon::TLockGuard hold(*FStore);
    // The indexes let go of the row first, while its values and memory are still intact.
    FStore->ReflectToIndexes(this, mtiuhDelete, stored, nullptr, -1, false);
    if (FStore->GetEnableVersioning()) {
      PrvxRecord version = FStore->_InternalCopyRecord(stored, true);
      version->Flag |= kestrova::rvxRecordOwned;
      // The copy goes between the row and its older versions: stored -> A becomes stored -> copy
      // -> A. The copy has to take over the link before stored is pointed at the copy.
      version->PrevRecordVersion = stored->PrevRecordVersion;
      stored->PrevRecordVersion = version;
      stored->UpdateStatus = usDeleted;
      stored->TransactionLevel = FStore->GetTransactionLevel();
    } else {
      FStore->_InternalDeleteRecord(stored);
    }
  }

  // The integer values of a field along an index.
  std::vector<int32_t> Column(TrvxIndex& index, const std::string& field) {
    std::vector<int32_t> result;
    // Nulls are not skipped, so the field should be an integer type with a value in each row.
    for (PrvxRecord record : index.References()) result.push_back(GetInt(record, field));
    return result;
  }

  static std::vector<std::string> Split(const std::string& names) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Blank items are dropped: "A; B;;C" gives A, B and C. After a trailing semicolon start equals
    // the size, which yields one empty item and ends the loop.
    while (start <= names.size() && !names.empty()) {
      const std::size_t end = names.find(';', start);
      const std::string item =
          Trim(names.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (!item.empty()) result.push_back(item);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }

  int32_t CalcSize = 0;
  std::function<void(const TFieldDef&, uint8_t&)> OnSetupField;
  std::function<int32_t(TField*, std::span<const uint8_t>, std::span<const uint8_t>, TFieldType,
                        TrvxifoOptions, bool&)>
      OnCompareFields;
  std::function<std::vector<uint8_t>(TField*, std::span<const uint8_t>)> OnDecompressField;
  std::function<void(TrvxIndex&, bool&)> OnFilterIndex;
  std::function<bool(PrvxRecord)> RowFilter;
  std::vector<std::pair<int32_t, TrvxProgressCode>> ProgressCalls;
  int CloseCalls = 0;
  int RefreshCalls = 0;
  int ResyncCalls = 0;
  int RecalcCalls = 0;
  bool Detached = false;

 private:
  std::unique_ptr<TrvxCommon> FOwnStore;
  // Points to FOwnStore or to another table's store, and is null after DetachFromStore.
  TrvxCommon* FStore = nullptr;
  std::unique_ptr<TrvxIndexes> FIndexes;
};
