/*
 * Visits the stored rows slot by slot, pairs each with its oldest version, reduces the pair to one
 * status and hands that to a virtual operation. While an operation runs, FCurrentRecord and
 * FBaseRecord name the two versions, and the value getters read a field by making one of them the
 * table's override record for the length of the read. Both pointers are null outside the walk,
 * which is how the getters know that there is no row to read.
 */
#include "memtable/rvx_custom_delta_handler.h"

#include <exception>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "platform/data/field.h"

namespace {

const char* const MsgNoCurrentRecord = "No current record.";

}  // namespace

void TrvxCustomDeltaHandler::CheckDataSet() const {
  if (FDataSet == nullptr) throw EMemTableError("Delta handler is not assigned to any memorytables.");
}

void TrvxCustomDeltaHandler::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == FDataSet) FDataSet = nullptr;
}

// The net change between the two versions: a row inserted and then deleted counts as usUnmodified,
// one inserted and then modified stays usInserted. A row with a single version is its own base, so
// its own status comes back.
TUpdateStatus TrvxCustomDeltaHandler::ResolvedStatus(PrvxRecord record, PrvxRecord base) {
  if (record->UpdateStatus == usDeleted) return base->UpdateStatus == usInserted ? usUnmodified : usDeleted;
  if (base->UpdateStatus == usInserted) return usInserted;
  return record->UpdateStatus;
}

// The operations get status by reference, so a retry may go elsewhere: a ModifyRecord that leaves
// usInserted and sets retry is followed by InsertRecord.
void TrvxCustomDeltaHandler::CallOperation(TUpdateStatus status) {
  bool retry;
  do {
    retry = false;
    switch (status) {
      case usModified:
        ModifyRecord(retry, status);
        break;
      case usInserted:
        InsertRecord(retry, status);
        break;
      case usDeleted:
        DeleteRecord(retry, status);
        break;
      case usUnmodified:
        UnmodifiedRecord(retry, status);
        break;
    }
  } while (retry);
}

void TrvxCustomDeltaHandler::Resolve() {
  CheckDataSet();
  TrvxCustomMemTable& table = *FDataSet;
  TrvxCommon& store = table.GetCommon();
  const bool autoRefresh = table.AttachedAutoRefresh();
  table.SetAttachedAutoRefresh(false);
  // Held back until the pointers are cleared and the refresh setting is restored. The walk's error
  // wins over one from the refresh.
  std::exception_ptr error;
  {
    TrvxCommon::TLockGuard hold(store);
    try {
      // By slot, every time: an operation may change the rows it is told of.
      for (int32_t slot = 0; slot < store.RecordCount(); ++slot) {
        PrvxRecord record = store.GetRecord(slot);
        if (record == nullptr) continue;
        PrvxRecord base = record;
        while (base->PrevRecordVersion != nullptr) base = base->PrevRecordVersion;
        FCurrentRecord = record;
        FBaseRecord = base;
        CallOperation(ResolvedStatus(record, base));
      }
    } catch (...) {
      error = std::current_exception();
    }
    FCurrentRecord = nullptr;
    FBaseRecord = nullptr;
  }
  // The store's hold ended with the block above, so the refresh runs outside it.
  table.SetAttachedAutoRefresh(autoRefresh);
  try {
    if (autoRefresh) store.RefreshTables(nullptr);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

int32_t TrvxCustomDeltaHandler::GetFieldCount() const {
  CheckDataSet();
  return FDataSet->FieldCount();
}

PrvxRecord TrvxCustomDeltaHandler::CheckedCurrentRecord() const {
  CheckDataSet();
  if (FCurrentRecord == nullptr) throw EMemTableError(MsgNoCurrentRecord);
  return FCurrentRecord;
}

// The former override record comes back on both paths; otherwise the table would go on reading its
// fields from this record.
Variant TrvxCustomDeltaHandler::ValueIn(PrvxRecord record, TField* field) {
  const PrvxRecord saved = FDataSet->GetOverrideRecord();
  FDataSet->SetOverrideRecord(record);
  try {
    Variant value = field->IsNull() ? Null() : field->Value();
    FDataSet->SetOverrideRecord(saved);
    return value;
  } catch (...) {
    FDataSet->SetOverrideRecord(saved);
    throw;
  }
}

Variant TrvxCustomDeltaHandler::GetOrigValues(int32_t fieldIndex) {
  // Called for its checks alone: Resolve sets both pointers together, so a current record means
  // that FBaseRecord is set too.
  CheckedCurrentRecord();
  return ValueIn(FBaseRecord, GetFields(fieldIndex));
}

Variant TrvxCustomDeltaHandler::GetOrigValuesByName(const std::string& fieldName) {
  CheckedCurrentRecord();
  return ValueIn(FBaseRecord, &FDataSet->FieldByName(fieldName));
}

Variant TrvxCustomDeltaHandler::GetValues(int32_t fieldIndex) {
  TField* field = GetFields(fieldIndex);
  Variant value = ValueIn(CheckedCurrentRecord(), field);
  // Only current values pass through the event; the original values are answered as stored.
  if (OnGetValue) OnGetValue(*this, field, value);
  return value;
}

Variant TrvxCustomDeltaHandler::GetValuesByName(const std::string& fieldName) {
  CheckDataSet();
  TField* field = &FDataSet->FieldByName(fieldName);
  Variant value = ValueIn(CheckedCurrentRecord(), field);
  if (OnGetValue) OnGetValue(*this, field, value);
  return value;
}

std::string TrvxCustomDeltaHandler::GetFieldNames(int32_t fieldIndex) const {
  return GetFields(fieldIndex)->FieldName();
}

TField* TrvxCustomDeltaHandler::GetFields(int32_t fieldIndex) const {
  CheckDataSet();
  return &FDataSet->Fields().Fields(fieldIndex);
}

int32_t TrvxCustomDeltaHandler::GetRecordNo() const {
  return CheckedCurrentRecord()->RecordNo + 1;
}

int32_t TrvxCustomDeltaHandler::GetUniqueRecordID() const {
  return CheckedCurrentRecord()->UniqueRecordID;
}
