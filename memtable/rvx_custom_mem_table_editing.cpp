// The memory table's editing: new rows, posting and deleting with the unique-key check and
// the auto-increment counter, record versions with undo, nested transactions and check
// points, emptying and packing the table, and the per-field modified flags.
#include <algorithm>
#include <exception>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_blob_stream.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "platform/data/field.h"
#include "platform/data/master_data_link.h"

namespace {

// Thrown when an operation needs a row and there is none: by ActiveStoredRecord for posts of edits
// and deletes, and by VersionRecord for version access.
const char* const MsgNoCurrentRecord = "No current record.";

}  // namespace

// With a minimum of 1 the maximum becomes 0, so DrawAutoInc hands out 1 first. The field is looked
// up again because the counter only works through FAutoIncField.
void TrvxCustomMemTable::ResetAutoInc() {
  FAutoIncField = nullptr;
  // One below the minimum, so that the first row draws the minimum; wraps like the counter.
  FCommon->SetAutoIncMax(static_cast<int32_t>(int64_t{FCommon->GetAutoIncMin()} - 1));
  CheckAutoInc();
}

// The first ftAutoInc field wins and later ones are ignored. The cached pointer is what
// DrawAutoInc and PostAutoInc test; while it is null both do nothing.
bool TrvxCustomMemTable::CheckAutoInc() {
  FAutoIncField = nullptr;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields().Fields(i);
    if (field.DataType() == ftAutoInc) {
      FAutoIncField = &field;
      return true;
    }
  }
  return false;
}

void TrvxCustomMemTable::EmptyTable() {
  Progress(0, mtpcEmpty);
  DisableControls();
  try {
    FCommon->EmptyTables();
  } catch (...) {
    // The failure path repeats the closing steps, because the DisableControls count must be
    // balanced and the progress must reach 100 before the error goes on.
    EnableControls();
    Progress(100, mtpcEmpty);
    throw;
  }
  EnableControls();
  Progress(100, mtpcEmpty);
}

// Clears this table's view of the rows: buffers, indexes and cursor. The previous state is put
// back on success and on failure, so a caller that was already in another state finds it
// unchanged.
void TrvxCustomMemTable::InternalEmptyTable() {
  const TrvxState saved = GetTableState();
  SetTableState(mtstEmpty);
  try {
    // The rows are going: a pending change has nowhere to go.
    if (State() == dsEdit || State() == dsInsert) Cancel();
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    FIndexes->EmptyAll();
    SetCurRec(-1);
  } catch (...) {
    SetTableState(saved);
    throw;
  }
  SetTableState(saved);
}

// Remembers the row number before the dataset moves to the new record. InternalPost uses it later
// as the place of an inserted row.
void TrvxCustomMemTable::DoBeforeInsert() {
  FInsertRecNo = RecNo();
  TDataSet::DoBeforeInsert();
}

// ---------------------------------------------------------------------------------------------
// New rows and the auto-increment counter

void TrvxCustomMemTable::DoOnNewRecord() {
  // A detail row starts with its master's key values. The detail field list is preferred and the
  // index field list is the fallback; with both empty nothing is copied.
  if (FMasterLink->Active() && !FMasterLink->Fields().empty() &&
      (FDetailFieldList.Count() > 0 || FIndexFieldList.Count() > 0)) {
    const TrvxFieldList& list = FDetailFieldList.Count() > 0 ? FDetailFieldList : FIndexFieldList;
    const auto& masterFields = FMasterLink->Fields();
    // Fields are paired by position and the shorter list decides: three detail fields against two
    // master fields copy two values.
    const int32_t count = std::min<int32_t>(list.Count(), static_cast<int32_t>(masterFields.size()));
    for (int32_t i = 0; i < count; ++i)
      list.Fields(i)->SetValue(masterFields[static_cast<std::size_t>(i)]->Value());
  }
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields().Fields(i);
    // The text is the value: the field converts it, nothing evaluates it.
    if (field.DataType() != ftLargeint && !field.DefaultExpression().empty())
      field.SetAsString(field.DefaultExpression());
  }
  // The order decides who wins: default texts overwrite copied master values, handlers called by
  // the base class see both, and the auto-increment number is put in last.
  TDataSet::DoOnNewRecord();
  DrawAutoInc();
}

// Only proposes a number and leaves the maximum alone. With a maximum of 7 the new row gets 8; if
// it is cancelled, the next new row gets 8 again. PostAutoInc moves the maximum.
void TrvxCustomMemTable::DrawAutoInc() {
  if (FAutoIncField == nullptr || FIgnoreAutoIncPopulation) return;
  TrvxCommon::TLockGuard hold(*FCommon);
  // The sum is made in 64 bits so that adding 1 to the largest int32_t is not a signed overflow.
  const auto next = static_cast<int32_t>(int64_t{FCommon->GetAutoIncMax()} + 1);
  PopulateField(GetActiveRecord(), FAutoIncField, Variant(next));
}

// Raises the maximum to the value being posted, never lowers it. With a maximum of 7, posting 50
// makes the next draw 51, while posting 3 changes nothing. A null field is ignored.
void TrvxCustomMemTable::PostAutoInc() {
  if (FAutoIncField == nullptr) return;
  TrvxCommon::TLockGuard hold(*FCommon);
  if (FAutoIncField->IsNull()) return;
  const int32_t value = FAutoIncField->AsInteger();
  if (value > FCommon->GetAutoIncMax()) FCommon->SetAutoIncMax(value);
}

void TrvxCustomMemTable::DoBeforePost() {
  // Before BeforePost, whose handlers read the record as it will be posted.
  StoreBlobStreams();
  TDataSet::DoBeforePost();
  // Comes after the handlers, so a number they assign is counted too.
  PostAutoInc();
}

// ---------------------------------------------------------------------------------------------
// Posting and deleting

PrvxRecord TrvxCustomMemTable::ActiveStoredRecord(int32_t& position) {
  PrvxRecord stored = StoredRecordOf(BufferRecord(ActiveBuffer()));
  if (stored == nullptr) throw EMemTableError(MsgNoCurrentRecord);
  TrvxIndex* index = GetCurIndex();
  position = GetCurRec();
  // The cursor position is only a first guess. It is used if it is in range and the index holds
  // this very row there; otherwise the index is searched.
  if (position < 0 || position >= index->Count() || index->Items(position) != stored)
    index->SearchRecord(stored, position, false);
  return stored;
}

// Shared by InternalPost and InternalAddRecord; both hold the lock. The uniqueness check comes
// first, so a duplicate key is refused before anything is allocated or stored. A recordPos of -1
// means append.
PrvxRecord TrvxCustomMemTable::StoreNewRecord(PrvxRecord buffer, int32_t recordPos) {
  FIndexes->CheckRecordUniqueness(buffer, nullptr);
  PrvxRecord record = FCommon->_InternalCopyRecord(buffer, true);
  // A new row has no history, whatever link the buffer carried.
  record->PrevRecordVersion = nullptr;
  try {
    // Stored before the indexes hear of it: a refused append must leave no index holding a
    // row the store does not have.
    FCommon->AppendRecord(record);
  } catch (...) {
    FCommon->_InternalFreeRecord(record, true, false);
    throw;
  }
  record->TransactionLevel = FCommon->GetTransactionLevel();
  record->Flag |= kestrova::rvxRecordOwned;
  try {
    FCommon->ReflectToIndexes(this, mtiuhInsert, nullptr, record, recordPos, false);
  } catch (...) {
    // Some indexes may already have taken the row when one fails, so it is removed from them
    // before the store frees it; otherwise they would keep a dangling pointer.
    FCommon->ReflectToIndexes(this, mtiuhDelete, record, nullptr, -1, true);
    FCommon->_InternalDeleteRecord(record);
    throw;
  }
  // Done only after both steps that can fail, so that a refused post leaves the buffer with its
  // values.
  FCommon->_InternalFreeRecordVarLengths(buffer);
  FCommon->SetIsDataModified(true);
  return record;
}

// An edit overwrites the stored row in place, so pointers to it stay valid; an insert goes through
// StoreNewRecord. The lock covers the check, the version and the index update together, so no
// other holder of the lock can slip in a row between them.
void TrvxCustomMemTable::InternalPost() {
  TDataSet::InternalPost();
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord buffer = BufferRecord(ActiveBuffer());
  if (State() == dsEdit) {
    int32_t position;
    PrvxRecord stored = ActiveStoredRecord(position);
    // The stored row is passed along so that the edited record is not taken for a duplicate of
    // itself.
    FIndexes->CheckRecordUniqueness(buffer, stored);
    // The buffer may have been filled before another table changed the row's history.
    buffer->PrevRecordVersion = stored->PrevRecordVersion;
    PrvxRecord version = nullptr;
    // Posting without a change adds no version and keeps the update status.
    if (Modified()) {
      buffer->UpdateStatus = usModified;
      // In mtvmAllSinceCheckPoint mode each changed post adds a version. In other modes only the
      // first does: three edits then leave one version, the row as it was before the first edit.
      if (FCommon->GetEnableVersioning() &&
          (FCommon->GetVersioningMode() == mtvmAllSinceCheckPoint || stored->PrevRecordVersion == nullptr)) {
        version = FCommon->_InternalCopyRecord(stored, true);
        version->Flag |= kestrova::rvxRecordOwned;
        buffer->PrevRecordVersion = version;
      }
      FCommon->SetIsDataModified(true);
    }
    try {
      // Must run before the transfer below: at this point the stored row still has the old values
      // and the buffer the new ones.
      FCommon->ReflectToIndexes(this, mtiuhEdit, stored, buffer, position, false);
    } catch (...) {
      if (version != nullptr) {
        // Unhooks the version that was just made, so the buffer points at the older history again
        // and not at freed memory.
        buffer->PrevRecordVersion = version->PrevRecordVersion;
        FCommon->_InternalFreeRecord(version, true, false);
      }
      throw;
    }
    // The indexes gave the row its new place; the buffer still carries the old one.
    const int32_t recordNo = stored->RecordNo;
    FCommon->_InternalTransferRecord(buffer, stored);
    stored->RecordNo = recordNo;
    stored->Flag |= kestrova::rvxRecordOwned;
    stored->TransactionLevel = FCommon->GetTransactionLevel();
  } else if (State() == dsInsert) {
    const int32_t recordPos = GetBookmarkFlag(ActiveBuffer()) == bfEOF ? -1 : FInsertRecNo;
    // Reset first, so that a value of 0 or more after StoreNewRecord can only be the position
    // reported for this insert.
    SetReposRec(-1);
    StoreNewRecord(buffer, recordPos);
    // The posted row is the one the cursor shows afterwards.
    if (GetReposRec() >= 0) SetCurRec(GetReposRec());
  }
  FCommon->ClearModifiedFlags();
  EndBlobStreams();
}

void TrvxCustomMemTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  TrvxCommon::TLockGuard hold(*FCommon);
  SetReposRec(-1);
  // The row-order index takes a 1-based row number: the row goes where the cursor stands.
  StoreNewRecord(BufferRecord(buffer), append ? -1 : GetCurRec() + 1);
  if (GetReposRec() >= 0) SetCurRec(GetReposRec());
}

// With versioning on, the row leaves the indexes but stays in the store, marked usDeleted, with a
// copy of its former state as previous version. CheckPointRecord frees it later. Without
// versioning it is freed at once.
void TrvxCustomMemTable::InternalDelete() {
  TrvxCommon::TLockGuard hold(*FCommon);
  int32_t position;
  PrvxRecord stored = ActiveStoredRecord(position);
  FCommon->ReflectToIndexes(this, mtiuhDelete, stored, nullptr, position, false);
  if (FCommon->GetEnableVersioning()) {
    PrvxRecord version = FCommon->_InternalCopyRecord(stored, true);
    version->Flag |= kestrova::rvxRecordOwned;
    // The copy was taken before the status changes, so it keeps the status the row had before
    // deletion.
    stored->PrevRecordVersion = version;
    stored->UpdateStatus = usDeleted;
    stored->TransactionLevel = FCommon->GetTransactionLevel();
    FCommon->SetDeletedCount(FCommon->GetDeletedCount() + 1);
  } else {
    FCommon->_InternalDeleteRecord(stored);
  }
  FCommon->SetIsDataModified(true);
  EndBlobStreams();
}

// Streams are ended before the base class cancels, so none of them can still write into the
// abandoned record.
void TrvxCustomMemTable::InternalCancel() {
  EndBlobStreams();
  TDataSet::InternalCancel();
  FCommon->ClearModifiedFlags();
}

// ---------------------------------------------------------------------------------------------
// BLOB streams that may still write

void TrvxCustomMemTable::AddBlobStream(TrvxBlobStream* stream) {
  FBlobStreams.push_back(stream);
}

void TrvxCustomMemTable::RemoveBlobStream(TrvxBlobStream* stream) noexcept {
  std::erase(FBlobStreams, stream);
}

// Writes the content of open streams into the record being posted. Streams working on other
// records are left alone.
void TrvxCustomMemTable::StoreBlobStreams() {
  if (FBlobStreams.empty()) return;
  const PrvxRecord edited = BufferRecord(ActiveBuffer());
  // A copy: a handler the store calls may end streams.
  const std::vector<TrvxBlobStream*> streams = FBlobStreams;
  for (TrvxBlobStream* stream : streams) {
    // The pointer may be stale by now, so it is looked up in the live list before it is
    // dereferenced.
    const bool listed = std::find(FBlobStreams.begin(), FBlobStreams.end(), stream) != FBlobStreams.end();
    if (listed && stream->FWorkRecord == edited) stream->StoreInRecord();
  }
}

template <class TPredicate>
void TrvxCustomMemTable::EndBlobStreamsIf(TPredicate ends) noexcept {
  // Runs backwards because erasing an entry shifts only those behind it, which have been visited.
  // Each stream is off the list before LeaveRecord is called.
  for (std::size_t i = FBlobStreams.size(); i-- > 0;) {
    TrvxBlobStream* stream = FBlobStreams[i];
    if (!ends(*stream)) continue;
    FBlobStreams.erase(FBlobStreams.begin() + static_cast<std::ptrdiff_t>(i));
    stream->LeaveRecord();
  }
}

// A null record ends every listed stream; otherwise only those working on that record end.
void TrvxCustomMemTable::EndBlobStreams(PrvxRecord record) noexcept {
  if (FBlobStreams.empty()) return;
  EndBlobStreamsIf(
      [record](const TrvxBlobStream& stream) { return record == nullptr || stream.FWorkRecord == record; });
}

// Ends streams opened on an override record once that record is no longer the current override.
void TrvxCustomMemTable::EndOverrideBlobStreams() noexcept {
  if (FBlobStreams.empty()) return;
  const PrvxRecord current = GetOverrideRecord();
  EndBlobStreamsIf([current](const TrvxBlobStream& stream) {
    return stream.FOnOverrideRecord && stream.FWorkRecord != current;
  });
}

void TrvxCustomMemTable::RefreshOtherTables() {
  if (!FAttachedAutoRefresh) return;
  FCommon->RefreshTables(this);
}

void TrvxCustomMemTable::DoAfterPost() {
  RefreshOtherTables();
  // A position of -1 means there is nothing to move to. It is cleared after use so that a later
  // post does not jump to an old place.
  if (FAutoReposition && GetReposRec() >= 0) {
    SetCurRec(GetReposRec());
    SetReposRec(-1);
    Resync({});
  }
  TDataSet::DoAfterPost();
}

void TrvxCustomMemTable::DoAfterDelete() {
  RefreshOtherTables();
  SetReposRec(-1);
  TDataSet::DoAfterDelete();
}

TUpdateStatus TrvxCustomMemTable::UpdateStatus() {
  TrvxCommon::TLockGuard hold(*FCommon);
  if (Active()) {
    if (PrvxRecord record = GetActiveRecord()) return record->UpdateStatus;
  }
  return TDataSet::UpdateStatus();
}

// ---------------------------------------------------------------------------------------------
// Versions

bool TrvxCustomMemTable::GetIsVersioning() {
  return FCommon->GetEnableVersioning();
}

// Version 0 or less is the active record; higher numbers step back through the history and stop at
// the oldest. With two older versions, 1 and 2 give those and 5 gives the same as 2. A row without
// history yields the active record for any number.
PrvxRecord TrvxCustomMemTable::VersionRecord(int32_t version) {
  PrvxRecord record = Active() ? GetActiveRecord() : nullptr;
  if (record == nullptr) throw EMemTableError(MsgNoCurrentRecord);
  if (version <= 0) return record;
  PrvxRecord stored = StoredRecordOf(record);
  PrvxRecord current = stored != nullptr ? stored : record;
  for (int32_t n = 0; n < version && current->PrevRecordVersion != nullptr; ++n)
    current = current->PrevRecordVersion;
  return current == stored ? record : current;
}

int32_t TrvxCustomMemTable::GetVersionCount() {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord record = VersionRecord(0);
  PrvxRecord stored = StoredRecordOf(record);
  // Starts at 1 for the current state, so a row with two older versions reports 3.
  int32_t count = 1;
  for (PrvxRecord v = (stored != nullptr ? stored : record)->PrevRecordVersion; v != nullptr;
       v = v->PrevRecordVersion)
    ++count;
  return count;
}

Variant TrvxCustomMemTable::GetVersionFieldData(TField* field, int32_t version) {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord record = VersionRecord(version);
  const PrvxRecord saved = GetOverrideRecord();
  // The field reads through the override record, so pointing it at the version is enough. The
  // former override is restored on both paths, which also lets such calls nest.
  SetOverrideRecord(record);
  try {
    Variant value = field->Value();
    SetOverrideRecord(saved);
    return value;
  } catch (...) {
    SetOverrideRecord(saved);
    throw;
  }
}

// Same override technique as GetVersionFieldData, but it writes, and returns the value the field
// had before.
Variant TrvxCustomMemTable::SetVersionFieldData(TField* field, int32_t version, const Variant& value) {
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord record = VersionRecord(version);
  const PrvxRecord saved = GetOverrideRecord();
  SetOverrideRecord(record);
  try {
    Variant old = field->Value();
    field->SetValue(value);
    SetOverrideRecord(saved);
    return old;
  } catch (...) {
    SetOverrideRecord(saved);
    throw;
  }
}

TUpdateStatus TrvxCustomMemTable::GetVersionStatus(int32_t version) {
  TrvxCommon::TLockGuard hold(*FCommon);
  return VersionRecord(version)->UpdateStatus;
}

TUpdateStatus TrvxCustomMemTable::SetVersionStatus(int32_t version, TUpdateStatus status) {
  TrvxCommon::TLockGuard hold(*FCommon);
  FCommon->BeforeRowsChange();
  PrvxRecord record = VersionRecord(version);
  const TUpdateStatus old = record->UpdateStatus;
  record->UpdateStatus = status;
  return old;
}

// Counts afresh because an undo or rollback can change the status of rows in either direction.
// Empty slots in the store are skipped.
void TrvxCustomMemTable::RecountDeleted() {
  int32_t count = 0;
  for (PrvxRecord record : FCommon->Records())
    if (record != nullptr && record->UpdateStatus == usDeleted) ++count;
  FCommon->SetDeletedCount(count);
}

void TrvxCustomMemTable::Undo() {
  if (!FCommon->GetEnableVersioning()) return;
  {
    TrvxCommon::TLockGuard hold(*FCommon);
    PrvxRecord record = Active() ? GetActiveRecord() : nullptr;
    if (record == nullptr) return;
    // Works on the stored row, not on the view's buffer, which is a copy; the Refresh below brings
    // the result into view.
    FCommon->Undo(StoredRecordOf(record));
    RecountDeleted();
  }
  Refresh();
}

// ---------------------------------------------------------------------------------------------
// Transactions

void TrvxCustomMemTable::StartTransaction() {
  if (!Active()) return;
  if (!FCommon->GetEnableVersioning() || FCommon->GetVersioningMode() != mtvmAllSinceCheckPoint)
    throw EMemTableError("Transactioning requires multiversion versioning.");
  FCommon->IncTransactionLevel();
}

void TrvxCustomMemTable::Commit() {
  TrvxCommon::TLockGuard hold(*FCommon);
  if (!Active() || FCommon->GetTransactionLevel() <= 0) return;
  FCommon->Commit();
  // Lowered after the commit, which needs to see the level it ends. One call ends one level: from
  // 2 it goes to 1.
  FCommon->DecTransactionLevel();
  FCommon->RebuildIndexes();
  Refresh();
}

void TrvxCustomMemTable::Rollback() {
  TrvxCommon::TLockGuard hold(*FCommon);
  if (!Active() || FCommon->GetTransactionLevel() <= 0) return;
  // Brings the cursor in line with the active row while the rows are still unchanged;
  // CursorPosChanged later declares that position outdated.
  UpdateCursorPos();
  FCommon->Rollback();
  FCommon->DecTransactionLevel();
  RecountDeleted();
  FCommon->RebuildIndexes();
  CursorPosChanged();
  Refresh();
}

// ---------------------------------------------------------------------------------------------
// Check points, packing and modified flags

void TrvxCustomMemTable::CheckPoint() {
  if (FAttachedTo != nullptr) throw EMemTableError("Cannot checkpoint attached table.");
  if (Active()) UpdateCursorPos();
  Progress(0, mtpcCheckPoint);
  std::exception_ptr error;
  FCommon->Lock();
  try {
    const bool versioning = FCommon->GetEnableVersioning();
    FCommon->SetEnableVersioning(false);
    SetTableState(mtstCheckPoint);
    if (Active()) ClearBuffers();
    const int32_t count = FCommon->RecordCount();
    for (int32_t slot = count - 1; slot >= 0; --slot) {
      // Reports at every hundredth slot: with 250 rows, slots 200, 100 and 0 give 80, 40 and 0.
      // The product is 64-bit because slot * 100 would overflow int32_t beyond about 21 million
      // rows.
      if (slot % 100 == 0) Progress(static_cast<int32_t>(int64_t{slot} * 100 / count), mtpcCheckPoint);
      CheckPointRecord(slot);
    }
    FCommon->SetDeletedCount(0);
    FCommon->SetEnableVersioning(versioning);
  } catch (...) {
    error = std::current_exception();
  }
  FCommon->Unlock();
  try {
    if (Active()) First();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  Progress(100, mtpcCheckPoint);
  SetTableState(mtstBrowse);
  if (error) std::rethrow_exception(error);
}

void TrvxCustomMemTable::CheckPointRecord(int32_t recordIndex) {
  TrvxCommon::TLockGuard hold(*FCommon);
  FCommon->BeforeRowsChange();
  PrvxRecord record = FCommon->GetRecord(recordIndex);
  // Empty slots and rows flagged to be skipped keep their state, history included.
  if (record == nullptr || (record->Flag & kestrova::rvxRecordSkipCheckPoint) != 0) return;
  FCommon->_InternalFreeRecord(record->PrevRecordVersion, true, true);
  // Cleared at once, as the versions it pointed to have just been freed.
  record->PrevRecordVersion = nullptr;
  if (record->UpdateStatus == usDeleted) {
    FCommon->ReflectToIndexes(nullptr, mtiuhDelete, record, nullptr, -1, true);
    FCommon->_InternalDeleteRecord(record);
  } else {
    record->UpdateStatus = usUnmodified;
  }
}

// The order matters: rows marked usDeleted occupy the store until CheckPoint frees them, so
// packing comes last. For an attached table CheckPoint throws and nothing is packed.
void TrvxCustomMemTable::PackTable() {
  Cancel();
  Commit();
  CheckPoint();
  Progress(0, mtpcPack);
  SetTableState(mtstPack);
  DisableControls();
  std::exception_ptr error;
  try {
    if (Active()) ClearBuffers();
    FCommon->_InternalPackRecords();
    if (Active()) First();
  } catch (...) {
    error = std::current_exception();
  }
  EnableControls();
  Progress(100, mtpcPack);
  SetTableState(mtstBrowse);
  if (error) std::rethrow_exception(error);
}

// Resets the per-field flags and the table's modified mark. The update status of the rows is not
// touched; CheckPoint does that.
void TrvxCustomMemTable::ClearModified() {
  TrvxCommon::TLockGuard hold(*FCommon);
  FCommon->ClearModifiedFlags();
  FCommon->SetIsDataModified(false);
}

// The flags last only for the current edit, since InternalPost and InternalCancel both clear them.
bool TrvxCustomMemTable::GetModifiedFlags(int32_t fieldIndex) {
  TrvxCommon::TLockGuard hold(*FCommon);
  return FCommon->GetModifiedFlag(fieldIndex);
}
