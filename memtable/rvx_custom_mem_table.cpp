// The memory table's life cycle: creation and destruction, opening and closing, fields and
// definitions, attaching to another table's store, and the properties kept by the store.
#include "memtable/rvx_custom_mem_table.h"

#include <exception>
#include <utility>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_delta_handler.h"
#include "memtable/rvx_custom_stream_format.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "platform/data/bcd_field.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/data/master_data_link.h"
#include "platform/io/memory_stream.h"

namespace {

const char* const MsgTooManyFieldDefs = "Too many fielddefs. Please raise RVX_MAX_FIELDS value.";

}  // namespace

// A new table starts on a store of its own. FOwnedCommon owns that store, while FCommon points to
// the store in use, which belongs to another table after SetAttachedTo.
TrvxCustomMemTable::TrvxCustomMemTable(TComponent* owner) : TDataSet(owner) {
  FOwnedCommon = std::make_unique<TrvxCommon>(this);
  FCommon = FOwnedCommon.get();
  FCommon->AttachTable(this);
  try {
    FIndexes = std::make_unique<TrvxIndexes>(this);
    auto rowOrder = std::make_unique<TrvxIndex>("__MT__ROWORDER", this, "", TrvxMemTableCompareOptions{},
                                                mtitNonSorted, true);
    rowOrder->SetRowOrder(true);
    // The row order index is the one the table falls back to whenever it closes or changes its
    // store.
    SetCurIndex(FIndexes->AddIndex(std::move(rowOrder)));
    FIndexDefs = std::make_unique<TIndexDefs>(this);
    FMasterLink = std::make_unique<TMasterDataLink>(this);
    FMasterLink->OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
  } catch (...) {
    // The store would otherwise close a table that was never made.
    FCommon->DeAttachTable(this);
    throw;
  }
}

// The table closes first, while its store and indexes still exist; then the links to other
// components go, and the members last.
TrvxCustomMemTable::~TrvxCustomMemTable() {
  EndBlobStreams();
  CloseOnDestroy();
  FFormDataStream.reset();
  if (FDeltaHandler != nullptr) {
    // The handler may outlive the table. With its pointer cleared, its getters raise their own
    // error instead of reaching into a freed table.
    FDeltaHandler->SetDataSet(nullptr);
    FDeltaHandler->RemoveFreeNotification(this);
    FDeltaHandler = nullptr;
  }
  FMasterLink.reset();
  if (FAttachedTo != nullptr) {
    FAttachedTo->RemoveFreeNotification(this);
    FAttachedTo = nullptr;
  }
  // Leave the store first: freeing an own store closes the tables still attached to it and
  // moves them onto stores of their own, and this table must not be among them.
  FCommon->DeAttachTable(this);
  FCommon = nullptr;
  FOwnedCommon.reset();
  FIndexes.reset();
  FIndexDefs.reset();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TrvxCustomMemTable::Loaded() {
  if (FDesignActivation) {
    TDataSet::Loaded();
    return;
  }
  // Makes SetActive(true) do nothing while the inherited Loaded runs. It is cleared on both paths,
  // or later attempts to open the table would be ignored as well.
  FIgnoreActivation = true;
  try {
    TDataSet::Loaded();
  } catch (...) {
    FIgnoreActivation = false;
    throw;
  }
  FIgnoreActivation = false;
}

void TrvxCustomMemTable::SetActive(bool value) {
  if (value && FIgnoreActivation) return;
  // Saved before the inherited call, because closing a table that owns its store empties it.
  if (!value && FPersistent) SavePersistent();
  TDataSet::SetActive(value);
}

// True when the table has fields that were not made by default on opening. InternalOpen then
// derives the definitions from the fields instead of the fields from the definitions.
bool TrvxCustomMemTable::HasPersistentFields() const {
  return FieldCount() > 0 && !DefaultFields();
}

// Only the store's owner lays out the records, so an attached table opens the owner first. The
// owner settles fields and definitions from each other, binds the fields and then has the store
// compute the layout; an attached table with default fields makes them from the definitions copied
// from its owner.
void TrvxCustomMemTable::InternalOpen() {
  TrvxStoreClient* storeOwner = FCommon->Owner();
  const bool ownsStore = storeOwner == this;
  if (!ownsStore && storeOwner != nullptr && !storeOwner->GetDataSet().Active())
    storeOwner->GetDataSet().Open();
  // Set before the steps that may raise, so that an InternalClose after a failed open still
  // discards what was begun.
  FOpenBegun = true;
  TrvxCommon::TLockGuard hold(*FCommon);
  InternalInitFieldDefs();
  if (ownsStore) {
    if (!HasPersistentFields()) {
      if (FieldDefs().Count() == 0) throw EMemTableError("There must be at least one field");
      CreateFields();
    } else {
      CreateFieldDefs();
    }
    ResetAutoInc();
  } else if (!HasPersistentFields()) {
    CreateFields();
  }
  SetBookmarkSize(8);
  BindFields(true);
  if (ownsStore) FCommon->LayoutRecord(FieldCount());
  FCursorOpen = true;
  SettlePlainWalk();
  SetCurRec(-1);
  SetReposRec(-1);
  CreateIndexes();
  // Master fields are resolved when MasterFields is set on the open table.
  FMasterFieldList.Clear();
  if (FDetailFields.empty()) {
    FDetailFieldList.Clear();
  } else {
    BuildFieldList(FDetailFieldList, FDetailFields);
  }
  ClearBuffers();
  // Lets the next close run the inherited before-close step again.
  FBeforeCloseCalled = false;
}

void TrvxCustomMemTable::InternalInitFieldDefs() {
  // An attached table takes the definitions and the auto-increment field as they stand in the
  // table it is attached to; its own fields have no say in them.
  if (FAttachedTo != nullptr) {
    FAutoIncField = FAttachedTo->AutoIncField();
    FieldDefs().Assign(FAttachedTo->FieldDefs());
    return;
  }
  if (HasPersistentFields()) CreateFieldDefs();
  ResetAutoInc();
}

void TrvxCustomMemTable::CreateFieldDefs() {
  TFieldDefs& defs = FieldDefs();
  defs.BeginUpdate();
  try {
    defs.Clear();
    for (int i = 0; i < FieldCount(); ++i) {
      const TField& field = Fields().Fields(i);
      // Calculated and lookup fields get no definition, as their values are worked out rather than
      // stored as data.
      if (field.FieldKind() != fkData && field.FieldKind() != fkInternalCalc) continue;
      defs.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
  } catch (...) {
    // Matches BeginUpdate on the failing path too, or the definitions would stay in their updating
    // state.
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
}

// The order counts: the indexes and the filter are ready before an index is chosen, and the data
// kept on the form or in the persistent store is loaded before the inherited step tells others
// that the table is open. A nested call returns at once through FInAfterOpen.
void TrvxCustomMemTable::DoAfterOpen() {
  if (FInAfterOpen) return;
  FInAfterOpen = true;
  try {
    FIndexes->MarkAllDirty();
    UpdateIndexes();
    BuildFilter(FFilterParser, Filter(), FilterOptions());
    SetIsFiltered();
    if (!FIndexFieldNames.empty()) {
      // A copy is passed because the setter may assign the very member the text comes from. Field
      // names win over an index name when both are set.
      SetIndexFieldNames(std::string(FIndexFieldNames));
    } else if (!FIndexName.empty()) {
      SetIndexName(std::string(FIndexName));
    }
    if (FFormDataStream != nullptr) {
      // Taken out of the member first, so the data is loaded once at most, and is dropped unread
      // when FStoreDataOnForm is off.
      std::unique_ptr<TMemoryStream> formData = std::move(FFormDataStream);
      if (FStoreDataOnForm) LoadFromStreamViaFormat(*formData, FFormFormat);
    }
    LoadPersistent();
    TDataSet::DoAfterOpen();
  } catch (...) {
    FInAfterOpen = false;
    // The field variables are brought up to date even after a failure. An error raised here is
    // swallowed, so that the caller gets the first one.
    if (FAutoUpdateFieldVariables) {
      try {
        UpdateFieldVariables();
      } catch (...) {
      }
    }
    throw;
  }
  FInAfterOpen = false;
  if (FAutoUpdateFieldVariables) UpdateFieldVariables();
}

// A pending edit is cancelled on each call, but the inherited step runs once per opening:
// InternalClose calls this method only if nobody has done so yet.
void TrvxCustomMemTable::DoBeforeClose() {
  if (State() == dsEdit || State() == dsInsert) Cancel();
  if (!FBeforeCloseCalled) TDataSet::DoBeforeClose();
  FBeforeCloseCalled = true;
}

// Takes the table down completely even when a step of the discarding part fails; that error is
// kept and raised at the very end, so the table does not stay half open.
void TrvxCustomMemTable::InternalClose() {
  // The record buffers, the key buffers and maybe the fields go now.
  EndBlobStreams();
  SettleBrowsedRow();
  std::exception_ptr error;
  // A table that never began to open (field definitions read on a closed table) has nothing
  // to discard, and a table being destroyed tells nobody.
  if (FOpenBegun) {
    try {
      if (!FBeforeCloseCalled && !ComponentState().Contains(csDestroying)) DoBeforeClose();
      TrvxCommon::TLockGuard hold(*FCommon);
      // The rows go only with the owner, which also closes the tables on its store. An attached
      // table that closes leaves the rows to the others.
      if (FCommon->Owner() == this) {
        EmptyTable();
        FCommon->CloseTables(this);
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  FOpenBegun = false;
  SetCurRec(-1);
  DestroyIndexes();
  // The current index may have been one of those just destroyed, so the table goes back to the row
  // order.
  SetCurIndex(FIndexes->RowOrderIndex());
  // The lists may name default fields that are about to go.
  FIndexFieldList.Clear();
  FMasterFieldList.Clear();
  FDetailFieldList.Clear();
  FCursorOpen = false;
  SettlePlainWalk();
  BindFields(false);
  // Cleared before the key records are freed, so that it cannot be left pointing at one of them.
  FCurKeyRecord = nullptr;
  FreeKeyRecords();
  FFilterParser.reset();
  // Fields made by the open go with it; persistent fields stay for the next one.
  if (DefaultFields()) DestroyFields();
  if (error) std::rethrow_exception(error);
}

// Each pointer is set to null once its record is freed, so a second call finds nothing to free.
// The records go back through FCommon, so this must run before the table leaves that store.
void TrvxCustomMemTable::FreeKeyRecords() noexcept {
  for (PrvxRecord& record : FKeyRecords) {
    if (record != nullptr) FCommon->_InternalFreeRecord(record, true, false);
    record = nullptr;
  }
}

// A change of structure affects everything on the shared store, so one active table is enough to
// close them all, not just this one.
void TrvxCustomMemTable::DoCheckInActive() {
  if (FCommon->IsAnyTableActive()) FCommon->CloseTables(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Structure

void TrvxCustomMemTable::CreateTable() {
  // Existing definitions win: they are filled from the data fields only when there are none. Then
  // the fields the table made are replaced by new ones made from the definitions.
  DoCheckInActive();
  TFieldDefs& defs = FieldDefs();
  if (defs.Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      const TField& field = Fields().Fields(i);
      if (field.FieldKind() == fkData)
        defs.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
  }
  // Checked before anything is destroyed, so that too many definitions leave the indexes and
  // fields as they were.
  if (defs.Count() > RVX_MAX_FIELDS) throw EMemTableError(MsgTooManyFieldDefs);
  DestroyIndexes();
  // Fields made in code belong to their makers; only those the table made are made again.
  DestroyFields();
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs[i];
    // A field that survived DestroyFields keeps its name, and its definition makes no second one.
    if (def.DataType() == ftUnknown || def.Attributes().Contains(faHiddenCol) || FindField(def.Name()))
      continue;
    CreateFieldForDef(def, *this, this, true);
  }
  CreateIndexes();
  ResetAutoInc();
}

// Copies the structure, not the rows. The definitions are copied and filtered first, then fields
// are made from them, and then the chosen lookup and calculated fields are added, which have no
// definition to come from. A null source only closes the tables.
void TrvxCustomMemTable::CreateTableAs(TDataSet* source, TrvxMemTableCopyTableOptions options) {
  DoCheckInActive();
  if (source == nullptr) return;
  if (!source->Active()) source->FieldDefs().Update();
  if (source->FieldDefs().Count() > RVX_MAX_FIELDS) throw EMemTableError(MsgTooManyFieldDefs);
  // Through a copy, so that a table may copy itself.
  TFieldDefs copied;
  copied.Assign(source->FieldDefs());
  TFieldDefs& defs = FieldDefs();
  defs.Assign(copied);
  // Backwards, because a deletion shifts the later entries down: after deleting 3, the next one
  // looked at is 2, which has not moved.
  for (int i = defs.Count() - 1; i >= 0; --i) {
    TFieldDef& def = defs[i];
    if (!rvxSupportedFieldTypes.Contains(def.DataType()) ||
        (options.Contains(mtcpoOnlyActiveFields) && source->FindField(def.Name()) == nullptr)) {
      defs.Delete(i);
    } else if (options.Contains(mtcpoStringAsWideString) &&
               (def.DataType() == ftString || def.DataType() == ftFixedChar)) {
      def.SetDataType(ftWideString);
    }
  }
  DestroyFields();
  // Without persistent fields in the source none are made here, and this table gets default fields
  // when it opens.
  if (source->FieldCount() > 0 && !source->DefaultFields()) {
    for (int i = 0; i < defs.Count(); ++i) {
      const TFieldDef& def = defs[i];
      if (!HasFieldClass(def.DataType()) || def.Attributes().Contains(faHiddenCol) || FindField(def.Name())) {
        continue;
      }
      CreateFieldForDef(def, *this, this, true);
    }
  }
  for (int i = 0; i < source->FieldCount(); ++i) {
    TField& field = source->Fields().Fields(i);
    if ((field.FieldKind() == fkLookup && options.Contains(mtcpoLookup)) ||
        (field.FieldKind() == fkCalculated && options.Contains(mtcpoCalculated))) {
      CreateFieldAs(&field);
    }
  }
  if (options.Contains(mtcpoProperties)) CopyFieldsProperties(source);
  ResetAutoInc();
}

void TrvxCustomMemTable::DeleteTable() {
  DoCheckInActive();
  DestroyFields();
}

// Makes a field of the same type, kind and lookup settings, or answers null for a type the table
// cannot hold. The new field belongs to the table's owner when there is one, otherwise to the
// table.
TField* TrvxCustomMemTable::CreateFieldAs(TField* field) {
  if (field == nullptr || !rvxSupportedFieldTypes.Contains(field->DataType()) ||
      !HasFieldClass(field->DataType())) {
    return nullptr;
  }
  TComponent& owner = Owner() != nullptr ? *Owner() : static_cast<TComponent&>(*this);
  TField* made = CreateFieldOfType(field->DataType(), owner, field->FieldName());
  try {
    if (made->Size() != field->Size()) made->SetSize(field->Size());
    made->SetFieldKind(field->FieldKind());
    made->SetKeyFields(field->KeyFields());
    made->SetLookupDataSet(field->LookupDataSet());
    made->SetLookupResultField(field->LookupResultField());
    made->SetLookupKeyFields(field->LookupKeyFields());
    const auto* bcd = dynamic_cast<const TBCDField*>(field);
    if (auto* madeBcd = dynamic_cast<TBCDField*>(made); bcd != nullptr && madeBcd != nullptr) {
      madeBcd->SetPrecision(bcd->Precision());
    }
    // Joins the table last, when its settings are complete. If any step raises, the field is
    // freed, since nobody else holds it yet.
    made->SetDataSet(this);
  } catch (...) {
    FreeComponent(made);
    throw;
  }
  return made;
}

// ---------------------------------------------------------------------------------------------
// Attaching

void TrvxCustomMemTable::MakeOwnStore() {
  // Overwrites FCommon without leaving the store it pointed to, so callers must have left that
  // store already. The new store holds none of the old rows.
  FOwnedCommon = std::make_unique<TrvxCommon>(this);
  FCommon = FOwnedCommon.get();
  FCommon->AttachTable(this);
  SetCurIndex(FIndexes->RowOrderIndex());
}

// Leaves the shared store while FCommon still points to it, and only then replaces it with a new
// one.
void TrvxCustomMemTable::Detach() {
  FCommon->DeAttachTable(this);
  if (FAttachedTo != nullptr) {
    FAttachedTo->RemoveFreeNotification(this);
    FAttachedTo = nullptr;
  }
  MakeOwnStore();
}

// Unlike Detach, this does not call DeAttachTable: leaving the store's list is up to the store
// that lets the table go.
void TrvxCustomMemTable::DetachFromStore() {
  // Only a store of another table lets its tables go this way; this table's own store is
  // left only by the destructor.
  if (FOwnedCommon != nullptr && FCommon == FOwnedCommon.get()) return;
  if (FAttachedTo != nullptr) {
    FAttachedTo->RemoveFreeNotification(this);
    FAttachedTo = nullptr;
  }
  MakeOwnStore();
}

// Closes the table, goes back to an own store if it was attached, then swaps that store for the
// one of the new table. A null value stops after the first two steps.
void TrvxCustomMemTable::SetAttachedTo(TrvxCustomMemTable* value) {
  if (value == FAttachedTo) return;
  if (value == this) throw EMemTableError("Cant attach memorytable to it self.");
  Close();
  if (FAttachedTo != nullptr) Detach();
  if (value == nullptr) return;
  // Attachments are one level deep: if B is attached to A, C may attach to A but not to B. At this
  // point the table is already closed and detached from its former table.
  if (value->AttachedTo() != nullptr) {
    throw EMemTableError("Cant attach to another table which itself is an attachment.");
  }
  if (TrvxIndex* sortIndex = GetSortIndex()) FIndexes->DeleteIndex(sortIndex);
  // Freeing the own store moves the tables attached to it onto stores of their own.
  FCommon->DeAttachTable(this);
  FCommon = nullptr;
  FOwnedCommon.reset();
  try {
    FCommon = &value->GetCommon();
    FCommon->AttachTable(this);
  } catch (...) {
    // FCommon is null or useless here, and other methods use it without a check, so a failed
    // attachment must end with a store of its own.
    MakeOwnStore();
    throw;
  }
  FAttachedTo = value;
  // Asks to be told when the other table is freed; Notification then detaches this one before the
  // store goes.
  value->FreeNotification(this);
  SetCurIndex(FIndexes->RowOrderIndex());
  FieldDefs().Assign(value->FieldDefs());
  for (int i = 0; i < value->FieldCount(); ++i) {
    TField& field = value->Fields().Fields(i);
    // A field already here under the same name is kept with its own settings; only the missing
    // ones are copied.
    if (FindField(field.FieldName()) != nullptr) continue;
    if (TField* made = CreateFieldAs(&field)) CopyFieldProperties(&field, made);
  }
}

void TrvxCustomMemTable::SetStandalone(bool value) {
  TrvxCommon::TLockGuard hold(*FCommon);
  // Setting the present value again is accepted even on an open or attached table, as this test
  // comes before the two that raise.
  if (value == FCommon->GetStandalone()) return;
  if (Active()) throw EMemTableError("Table must be closed for this operation.");
  if (FAttachedTo != nullptr) throw EMemTableError("Table is attached to another table.");
  FCommon->SetStandalone(value);
}

void TrvxCustomMemTable::Notification(TComponent* component, TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation != opRemove || component == nullptr) return;
  if (component == this) Close();
  // The link is tested for null because a notification can arrive before the constructor has made
  // it or after the destructor has freed it.
  if (FMasterLink != nullptr && FMasterLink->DataSource() == component) FMasterLink->SetDataSource(nullptr);
  if (FDeltaHandler != nullptr && component == FDeltaHandler) {
    FDeltaHandler->SetDataSet(nullptr);
    FDeltaHandler = nullptr;
  }
  if (FAttachedTo != nullptr && component == FAttachedTo) {
    // The store goes with the table that owns it: this table must not stay on it.
    Close();
    Detach();
  }
  for (TrvxCustomStreamFormat** format :
       {&FDefaultFormat, &FCommaTextFormat, &FPersistentFormat, &FFormFormat, &FAllDataFormat}) {
    // No early exit, because one format may serve several of these properties and each must let go
    // of it.
    if (*format != nullptr && component == *format) *format = nullptr;
  }
}

// The old handler is let go before the new one is linked, and the free notification makes
// Notification clear the pointer if the handler is freed first.
void TrvxCustomMemTable::SetDeltaHandler(TrvxCustomDeltaHandler* value) {
  if (value == FDeltaHandler) return;
  if (FDeltaHandler != nullptr) {
    FDeltaHandler->SetDataSet(nullptr);
    FDeltaHandler->RemoveFreeNotification(this);
  }
  FDeltaHandler = value;
  if (value != nullptr) {
    value->SetDataSet(this);
    value->FreeNotification(this);
  }
}

void TrvxCustomMemTable::SetFormat(TrvxCustomStreamFormat*& reference, TrvxCustomStreamFormat* value) {
  // The link stays when a format is replaced: another property may still name it.
  reference = value;
  if (value != nullptr) value->FreeNotification(this);
}

// ---------------------------------------------------------------------------------------------
// Progress, locking, notifications, field variables

void TrvxCustomMemTable::Progress(int32_t percent, TrvxProgressCode code) {
  if (OnProgress && FProgressFlags.Contains(code)) OnProgress(*this, percent, code);
}

// Must be paired with Unlock. The store is held before protection begins, and DataEvent keeps
// events from the data sources while the store reports it as protected.
void TrvxCustomMemTable::Lock() {
  FCommon->Lock();
  FCommon->BeginThreadProtect();
}

void TrvxCustomMemTable::Unlock() {
  // In reverse order, so that protection ends while the store is still held.
  FCommon->EndThreadProtect();
  FCommon->Unlock();
}

void TrvxCustomMemTable::DataEvent(TDataEvent event, std::intptr_t info) {
  // FCommon is null for a short while in SetAttachedTo and in the destructor; events then take the
  // inherited way.
  if (FCommon == nullptr || !FCommon->ThreadProtected(FCursorOpen)) {
    TDataSet::DataEvent(event, info);
    return;
  }
  // No data source hears of anything while the store is held; the dataset's own record of a
  // changed field stays, or an edit would be cancelled as unmodified.
  if (event == deFieldChange) {
    // For a field change, info carries the field's address.
    auto* field = reinterpret_cast<TField*>(info);
    if (field == nullptr) return;
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) SetModified(true);
    // Calculated fields are worked out again here, since the inherited handling that is passed
    // over would otherwise leave them showing the old value.
    if (State() != dsSetKey && field->FieldKind() == fkData && CalcFieldsSize() != 0 && AutoCalcFields() &&
        ActiveBuffer() != nullptr) {
      GetCalcFields(ActiveBuffer());
    }
    field->Change();
  } else if (event == dePropertyChange) {
    // Marks the definitions as out of date, so that they are read again when next updated.
    FieldDefs().SetUpdated(false);
  }
}

// Gives each field the table's name plus its own and hands it to the table's owner: field ID of
// table Orders becomes OrdersID. A name the owner already has is skipped, so running this again
// does no harm to fields handed over before.
void TrvxCustomMemTable::UpdateFieldVariables() {
  TComponent* owner = Owner();
  if (owner == nullptr || ComponentCount() == 0 || owner->ComponentCount() == 0) return;
  for (int i = FieldCount() - 1; i >= 0; --i) {
    TField& field = Fields().Fields(i);
    const std::string name = Name() + field.FieldName();
    if (owner->FindComponent(name) != nullptr) continue;
    field.SetName(name);
    // Ownership moves through the pointer. It is empty when the table does not own the field, and
    // then only the name has changed.
    if (TComponentPtr<TComponent> taken = RemoveComponent(&field)) owner->InsertComponent(std::move(taken));
  }
}

void TrvxCustomMemTable::SetAutoUpdateFieldVariables(bool value) {
  if (value == FAutoUpdateFieldVariables) return;
  FAutoUpdateFieldVariables = value;
  // Turning it on acts at once on an open table; turning it off takes back no names.
  if (value && Active()) UpdateFieldVariables();
}

// ---------------------------------------------------------------------------------------------
// The store's settings and counters

int32_t TrvxCustomMemTable::AttachMaxCount() {
  // This and the accessors after it keep nothing in the table. They go to the store in use, so a
  // value set through one table holds for every table on that store, and attaching or detaching
  // changes what they answer.
  return FCommon->GetAttachMaxCount();
}
void TrvxCustomMemTable::SetAttachMaxCount(int32_t value) {
  FCommon->SetAttachMaxCount(value);
}
bool TrvxCustomMemTable::Standalone() {
  return FCommon->GetStandalone();
}
TrvxPerformance TrvxCustomMemTable::Performance() {
  return FCommon->GetPerformance();
}
void TrvxCustomMemTable::SetPerformance(TrvxPerformance value) {
  FCommon->SetPerformance(value);
}
int32_t TrvxCustomMemTable::AutoIncMinValue() {
  return FCommon->GetAutoIncMin();
}
void TrvxCustomMemTable::SetAutoIncMinValue(int32_t value) {
  FCommon->SetAutoIncMin(value);
}
bool TrvxCustomMemTable::EnableVersioning() {
  return FCommon->GetEnableVersioning();
}
void TrvxCustomMemTable::SetEnableVersioning(bool value) {
  FCommon->SetEnableVersioning(value);
}
TrvxVersioningMode TrvxCustomMemTable::VersioningMode() {
  return FCommon->GetVersioningMode();
}
void TrvxCustomMemTable::SetVersioningMode(TrvxVersioningMode value) {
  FCommon->SetVersioningMode(value);
}
int32_t TrvxCustomMemTable::LanguageID() {
  return FCommon->GetLanguageID();
}
void TrvxCustomMemTable::SetLanguageID(int32_t value) {
  FCommon->SetLanguageID(value);
}
int32_t TrvxCustomMemTable::SortID() {
  return FCommon->GetSortID();
}
void TrvxCustomMemTable::SetSortID(int32_t value) {
  FCommon->SetSortID(value);
}
int32_t TrvxCustomMemTable::SubLanguageID() {
  return FCommon->GetSubLanguageID();
}
void TrvxCustomMemTable::SetSubLanguageID(int32_t value) {
  FCommon->SetSubLanguageID(value);
}
int32_t TrvxCustomMemTable::LocaleID() {
  return FCommon->GetLocaleID();
}
void TrvxCustomMemTable::SetLocaleID(int32_t value) {
  FCommon->SetLocaleID(value);
}
int32_t TrvxCustomMemTable::GetAttachCount() {
  return FCommon->GetAttachCount();
}
int32_t TrvxCustomMemTable::GetCapacity() {
  return FCommon->GetCapacity();
}
void TrvxCustomMemTable::SetCapacity(int32_t value) {
  FCommon->SetCapacity(value);
}
bool TrvxCustomMemTable::GetIsDataModified() {
  return FCommon->GetIsDataModified();
}
void TrvxCustomMemTable::SetIsDataModified(bool value) {
  FCommon->SetIsDataModified(value);
}
int32_t TrvxCustomMemTable::GetTransactionLevel() {
  return FCommon->GetTransactionLevel();
}
int32_t TrvxCustomMemTable::GetDeletedRecordsCount() {
  return FCommon->GetDeletedRecordsCount();
}
// Answers the upper end of the store's auto-increment range; GetAutoIncMin answers the lower.
int32_t TrvxCustomMemTable::GetAutoIncValue() {
  return FCommon->GetAutoIncMax();
}
int32_t TrvxCustomMemTable::GetAutoIncMin() {
  return FCommon->GetAutoIncMin();
}

// ---------------------------------------------------------------------------------------------
// Handlers of the table that the store and the indexes call

void TrvxCustomMemTable::DoSetupField(const TFieldDef& fieldDef, uint8_t& fieldFlags) {
  // The flags come in by reference with the caller's values, and stay so without a handler.
  if (OnSetupField) OnSetupField(*this, fieldDef, fieldFlags);
}

// False means that there is no handler and the caller has to compare by itself; result is then
// untouched. With a handler, result starts at 0, so one that leaves it alone reports the values as
// equal.
bool TrvxCustomMemTable::DoCompareFields(TField* field, std::span<const uint8_t> keyField,
                                         std::span<const uint8_t> aField, TFieldType fieldType,
                                         TrvxifoOptions options, bool& fullCompare, int32_t& result) {
  if (!OnCompareFields) return false;
  result = 0;
  OnCompareFields(*this, field, keyField, aField, fieldType, options, fullCompare, result);
  return true;
}

bool TrvxCustomMemTable::DoDecompressField(TField* field, std::span<const uint8_t> data,
                                           std::vector<uint8_t>& result) {
  if (!OnDecompressField) return false;
  // The handler works in place on a copy, so the record's own bytes stay as they are. One that
  // changes nothing hands back the stored bytes.
  result.assign(data.begin(), data.end());
  OnDecompressField(*this, field, result);
  return true;
}

// Without a handler, accept keeps the caller's value.
void TrvxCustomMemTable::DoFilterIndex(TrvxIndex& index, bool& accept) {
  if (OnFilterIndex) OnFilterIndex(*this, index, accept);
}
