/*
 * Runs the part of a dataset that does not depend on where records come from: a ring of record
 * buffers over the descendant's cursor, the state machine for browsing and editing, and the events
 * sent to data sources. Navigation and editing first settle a pending edit, then move the cursor
 * through the Internal operations, refill the ring with GetRecord and announce the result through
 * DataEvent. FActiveRecord, FRecordCount and FCurrentRecord index the ring and must be kept in
 * step whenever buffers move. FCurrentRecord is the entry the descendant's cursor stands on, or -1
 * when that is not known. The ring holds one spare buffer beyond FBufferCount, into which the next
 * fetch or new record goes.
 */
#include "platform/data/data_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "platform/data/application.h"
#include "platform/data/blob_field.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/io/stream.h"
#include "platform/base/text.h"

namespace {

// The most records a ring holds, whatever the links ask for.
constexpr int MaxBufferCount = 1024;

// dsSetKey counts as an edit mode here, so UpdateRecord and ClearFields accept it, while Post and
// Cancel below go no further in that state.
bool InEditModes(TDataSetState state) {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

// The range test depends on the order of the TFieldType enumerators: a type placed between ftBlob
// and ftTypedBinary becomes a BLOB type here.
bool IsBlobType(TFieldType type) {
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

// Whether a field class of one type reads a column of the other: the types share their native
// buffer format.
bool SameFieldFamily(TFieldType fieldType, TFieldType columnType) {
  if (fieldType == columnType) return true;
  const auto either = [&](TFieldType a, TFieldType b) {
    return (fieldType == a || fieldType == b) && (columnType == a || columnType == b);
  };
  // Each pair works both ways: an ftInteger field may read an ftAutoInc column, and an ftAutoInc
  // field an ftInteger column.
  return either(ftString, ftFixedChar) || either(ftInteger, ftAutoInc) ||
         (IsBlobType(fieldType) && IsBlobType(columnType));
}

// Types whose native buffer is as long as the declared size.
bool SizedType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftBytes ||
         type == ftVarBytes;
}

// Runs `body`, then `after` also when `body` raises; the body's exception wins over one of
// `after`, as the first failure is the one worth reporting.
template <class Body, class After>
void TryFinally(Body&& body, After&& after) {
  try {
    body();
  } catch (...) {
    try {
      after();
    } catch (...) {
    }
    throw;
  }
  // On the normal path `after` runs outside the try block, so its own exception reaches the
  // caller.
  after();
}

// Collects the first exception of several steps that must all run.
class TFirstError {
 public:
  template <class Step>
  void Run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!FError) FError = std::current_exception();
    }
  }
  void Raise() {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  std::exception_ptr FError;
};

}  // namespace

// Cuts one name out of a list separated by semicolons and moves `pos` behind it. For "ID; Name"
// the first call gives "ID" and sets pos to 3, the second gives "Name" and sets pos to 8, the
// length, which ends the caller's loop. A trailing semicolon adds no empty name, but two in a row
// do. `pos` must not be greater than the length.
std::string ExtractFieldName(std::string_view fields, std::size_t& pos) {
  std::size_t end = fields.find(';', pos);
  if (end == std::string_view::npos) end = fields.size();
  std::string name = Trim(fields.substr(pos, end - pos));
  pos = end < fields.size() ? end + 1 : end;
  return name;
}

// ---- Construction and destruction

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      FFields(std::make_unique<TFields>(this)),
      FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  if (FInternalOpenComplete || !FBuffers.empty()) {
    // The record buffers and whatever InternalOpen acquired can only be released by the derived
    // class's overrides, which no longer exist here: continuing would leak them or worse.
    std::fprintf(stderr,
                 "Fatal: dataset '%s' was destroyed while open; every dataset class must call "
                 "CloseOnDestroy() first in its destructor\n",
                 Name().c_str());
    std::abort();
  }
  while (!FDataSources.empty()) {
    try {
      // RemoveDataSource takes the source off the list before it does anything that can raise, so
      // this loop ends even when every removal fails.
      RemoveDataSource(FDataSources.back());
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
  // The component tree frees the owned fields after this body: they must not reach back.
  FFields->Clear();
}

void TDataSet::CloseOnDestroy() noexcept {
  // The mark has to come before SetActive: it makes the close happen even while loading, and it
  // keeps BeforeClose and AfterClose from firing on an object that is being destroyed.
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
  if (FInternalOpenComplete || !FBuffers.empty()) {
    // The close above stopped before the cursor was closed.
    FState = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
  while (!FDataSources.empty()) {
    try {
      RemoveDataSource(FDataSources.back());
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
}

// ---- State, opening and closing

void TDataSet::CheckActive() const {
  if (!Active()) RaiseClosed();
}

void TDataSet::RaiseClosed() const {
  DatabaseError("Cannot perform this operation on a closed dataset", const_cast<TDataSet*>(this));
}

void TDataSet::CheckInactive() const {
  if (Active())
    DatabaseError("Cannot perform this operation on an open dataset", const_cast<TDataSet*>(this));
}

void TDataSet::SetState(TDataSetState state) {
  // Setting the state it already has neither clears FModified nor sends an event.
  if (FState == state) return;
  FState = state;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches the state without telling the data sources; while FTempStateCount is above zero,
// DataEvent passes nothing on to them. FModified is stacked, so calls may nest. Each call needs
// one RestoreState with the returned state, also when an exception passes through.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState saved = FState;
  FState = state;
  ++FTempStateCount;
  FTempModified.push_back(FModified);
  FModified = false;
  return saved;
}

void TDataSet::RestoreState(TDataSetState state) {
  FState = state;
  if (FTempStateCount > 0) --FTempStateCount;
  if (!FTempModified.empty()) {
    FModified = FTempModified.back();
    FTempModified.pop_back();
  }
}

void TDataSet::SetActive(bool value) {
  const TComponentState componentState = ComponentState();
  if (componentState.Contains(csLoading) && !componentState.Contains(csDestroying)) {
    // While loading, only the wish is stored; Loaded opens the dataset once its properties are
    // complete.
    FStreamedActive = value;
    return;
  }
  if (Active() == value) return;
  if (value) {
    // Outside the try block, so a handler that raises stops the opening before there is anything
    // to close.
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // Nothing stays half open: the descendant's close releases what its open acquired.
      try {
        SetState(dsInactive);
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    // Links become active on this change, so it comes after OpenCursor has opened the cursor and
    // set up the ring.
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = componentState.Contains(csDestroying);
    if (!destroying) DoBeforeClose();
    // The state changes first, so that links turn inactive while the buffers still exist; the
    // cursor is then closed even if a link raised.
    TryFinally([&] { SetState(dsInactive); }, [&] { CloseCursor(); });
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  // The base clears csLoading. Without that first, SetActive would only store the value again.
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TDataSet::OpenCursor(bool infoQuery) {
  // An info query reads the field definitions alone: InternalOpen is not called and no ring is
  // built.
  if (infoQuery) {
    InternalInitFieldDefs();
  } else if (FState != dsOpening) {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Read before InternalOpen, which may create fields. When there were none beforehand,
  // CloseCursor later destroys the default ones.
  FDefaultFields = FieldCount() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  UpdateBufferCount();
  // Filling the ring passes through ActivateBuffers, which clears FBOF, yet the active record is
  // the first one, so the flag is set afterwards.
  FBOF = true;
}

void TDataSet::CloseCursor() {
  // Every step runs even when one fails, so that a failed close still frees the ring.
  TFirstError error;
  error.Run([&] { SetBlockReadSize(0); });
  FInternalOpenComplete = false;
  error.Run([&] { FreeFieldBuffers(); });
  // The counts drop to zero before the buffers are released, so no index refers to a buffer that
  // is gone. Modified BLOB fields were closed just before, while their records still existed.
  ClearBuffers();
  error.Run([&] { SetBufListSize(0); });
  error.Run([&] { InternalClose(); });
  FBufferCount = 0;
  if (FDefaultFields) error.Run([&] { DestroyFields(); });
  FDefaultFields = false;
  error.Raise();
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    // On a closed dataset the cursor is opened just for the query, and CloseCursor runs even when
    // the query raises.
    TryFinally([&] { OpenCursor(true); }, [&] { CloseCursor(); });
  }
}

// ---- Fields

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const {
  // Names are appended to what `list` already holds, which lets ValidateLookupInfo collect two
  // lists in one vector. An empty string adds nothing.
  std::size_t pos = 0;
  while (pos < fieldNames.size()) list.push_back(&FieldByName(ExtractFieldName(fieldNames, pos)));
}

Variant TDataSet::FieldValues(std::string_view fieldNames) const {
  // One name gives the plain value. With a semicolon the result is an array counted from 0, so
  // "ID;Name" gives elements 0 and 1.
  if (fieldNames.find(';') == std::string_view::npos) return FieldByName(fieldNames).Value();
  std::vector<TField*> fields;
  GetFieldList(fields, fieldNames);
  Variant result = VarArrayCreate({0, static_cast<int32_t>(fields.size()) - 1}, varVariant);
  for (std::size_t i = 0; i < fields.size(); ++i)
    VarArrayPut(result, fields[i]->Value(), {static_cast<int32_t>(i)});
  return result;
}

void TDataSet::SetFieldValues(std::string_view fieldNames, const Variant& value) {
  if (fieldNames.find(';') == std::string_view::npos) {
    FieldByName(fieldNames).SetValue(value);
    return;
  }
  std::vector<TField*> fields;
  GetFieldList(fields, fieldNames);
  // `value` must be an array counted from 0 with an element for each name. Fields are set one
  // after another, so when one raises, those before it keep their new values.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i]->SetValue(VarArrayGet(value, {static_cast<int32_t>(i)}));
  }
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    const TFieldDef& def = FFieldDefs->Items(i);
    if (def.DataType() == ftUnknown || def.Attributes().Contains(faHiddenCol)) continue;
    CreateFieldForDef(def, *this, this, true);
  }
}

void TDataSet::DestroyFields() {
  // Goes from the last field down, so that a field leaving the list does not shift the ones still
  // to be visited. Fields without an owner are passed over, because FreeComponent raises for them.
  for (int i = FFields->Count() - 1; i >= 0; --i) {
    TField& field = FFields->Fields(i);
    if (field.DefaultField() && field.Owner() != nullptr) FreeComponent(&field);
  }
}

// Connects the fields to the columns, or with `binding` false resets their field numbers to 0. It
// also lays out the calculated part of the record from scratch, so it must see every field in one
// pass.
void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (int i = 0; i < FFields->Count(); ++i) {
    TField& field = FFields->Fields(i);
    if (!binding) {
      field.SetFieldNo(0);
      continue;
    }
    switch (field.FieldKind()) {
      case fkCalculated:
      case fkLookup:
        field.SetFieldNo(-1);
        // Each calculated or lookup field takes DataSize() + 1 bytes. Two such fields of 4 and 8
        // bytes get offsets 0 and 5, and FCalcFieldsSize ends at 14.
        field.SetOffset(FCalcFieldsSize);
        FCalcFieldsSize += field.DataSize() + 1;
        if (field.FieldKind() == fkLookup) ValidateLookupInfo(field);
        break;
      case fkData:
      case fkInternalCalc: {
        const int index = FFieldDefs->IndexOf(field.FieldName());
        if (index < 0) DatabaseError("Field '" + field.DisplayName() + "' not found", this);
        const TFieldDef& def = FFieldDefs->Items(index);
        if (!SameFieldFamily(field.DataType(), def.DataType())) {
          DatabaseError("Field '" + field.DisplayName() + "' does not have the type of its column", this);
        }
        // The record holds the column's size: a field of another size would read or write past
        // its value.
        if (SizedType(field.DataType()) && field.Size() != def.Size()) {
          DatabaseError("Field '" + field.DisplayName() + "' has size " + IntToStr(field.Size()) +
                            ", its column " + IntToStr(def.Size()),
                        this);
        }
        if (field.FieldKind() == fkInternalCalc) FInternalCalcFields = true;
        field.SetFieldNo(def.FieldNo());
        break;
      }
      case fkAggregate:
        field.SetFieldNo(0);
        break;
    }
  }
}

void TDataSet::ValidateLookupInfo(TField& field) {
  TDataSet* lookup = field.LookupDataSet();
  if (lookup == nullptr || field.KeyFields().empty() || field.LookupKeyFields().empty() ||
      field.LookupResultField().empty()) {
    DatabaseError("Lookup information for field '" + field.DisplayName() + "' is incomplete", this);
  }
  // A dataset that looks itself up would open itself while it opens.
  if (lookup == this) DatabaseError("Circular data links are not allowed.", this);
  // The collected fields are not used afterwards; the calls are there to resolve each name now, at
  // binding, instead of at the first lookup. The lookup dataset is opened in between, since its
  // own names are resolved next.
  std::vector<TField*> fields;
  GetFieldList(fields, field.KeyFields());
  lookup->Open();
  lookup->GetFieldList(fields, field.LookupKeyFields());
  lookup->FieldByName(field.LookupResultField());
}

// ---- Field data

bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  // A null buffer leaves nothing to convert into, so it goes straight to the native overload.
  if (nativeFormat || buffer == nullptr) return GetFieldData(field, buffer);
  std::vector<unsigned char> native(static_cast<std::size_t>(field->DataSize()) + 4, 0);
  // Without a value the caller's buffer stays as it was.
  if (!GetFieldData(field, native.data())) return false;
  DataConvert(field, native.data(), buffer, false);
  return true;
}

bool TDataSet::GetFieldData(int, void*) {
  return false;
}

bool TDataSet::InPlaceSlot(const TField&, int&, int&) {
  return false;
}

bool TDataSet::GetFieldDataInPlace(TField*, const std::uint8_t*&, int&) {
  return false;
}

void TDataSet::SetFieldData(TField*, const void*) {}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  // Converted into a zeroed buffer first, so the descendant is handed the native format only. A
  // null buffer took the branch above and reaches the descendant as null.
  std::vector<unsigned char> native(static_cast<std::size_t>(field->DataSize()) + 4, 0);
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

void TDataSet::DataConvert(TField* field, const void* source, void* destination, bool) {
  // The base copies the bytes unchanged in both directions and ignores the direction flag. The two
  // buffers must not overlap.
  std::memcpy(destination, source, static_cast<std::size_t>(field->DataSize()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseError("Field '" + field->DisplayName() + "' has no BLOB storage in this dataset", this);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // The field is read as it looks in `state`, without any data source hearing of the switch. The
  // former state returns on both the normal and the failing path.
  TDataSetState saved = SetTempState(state);
  try {
    Variant result = field->Value();
    RestoreState(saved);
    return result;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  TDataSetState saved = SetTempState(state);
  try {
    field->SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  // This also brings back the former FModified, so a value written here does not by itself mark
  // the record as changed.
  RestoreState(saved);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

int TDataSet::Translate(const char* source, char* destination, bool) {
  const std::size_t length = std::strlen(source);
  // The base translates nothing. It moves the text with its terminator, 4 bytes for "abc", and
  // answers the length without it, 3. Overlapping buffers are allowed, and a translation in place
  // needs no copy.
  if (destination != source) std::memmove(destination, source, length + 1);
  return static_cast<int>(length);
}

TUpdateStatus TDataSet::UpdateStatus() {
  return usUnmodified;
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields->Count(); ++i) {
    TField& field = FFields->Fields(i);
    // Only data fields that can be written are checked. The first empty one gets the focus before
    // the exception, and later ones are not looked at.
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
      field.FocusControl();
      DatabaseError("Field '" + field.DisplayName() + "' must have a value", this);
    }
  }
}

// ---- The ring

void TDataSet::SetBufListSize(int size) {
  const int old = static_cast<int>(FBuffers.size());
  if (size == old) return;
  WithdrawInPlaceRow();
  if (size < old) {
    TFirstError error;
    // Buffers are freed from the end. The list shrinks even when one of them raises, and the first
    // exception follows afterwards.
    for (int i = old - 1; i >= size; --i)
      error.Run([&] { FreeRecordBuffer(FBuffers[static_cast<std::size_t>(i)]); });
    FBuffers.resize(static_cast<std::size_t>(size));
    error.Raise();
    return;
  }
  // With the room reserved beforehand, push_back cannot fail after a buffer was allocated, which
  // would leave that buffer without a holder.
  FBuffers.reserve(static_cast<std::size_t>(size));
  try {
    while (static_cast<int>(FBuffers.size()) < size) FBuffers.push_back(AllocRecordBuffer());
  } catch (...) {
    // Only the buffers added by this call are released again; the ring keeps its old size and
    // records.
    while (static_cast<int>(FBuffers.size()) > old) {
      TRecordBuffer buffer = FBuffers.back();
      FBuffers.pop_back();
      try {
        FreeRecordBuffer(buffer);
      } catch (...) {
      }
    }
    throw;
  }
}

// Walks the live lists, not copies, so `f` must not connect or disconnect a source or a link.
template <class F>
void TDataSet::ForEachLink(F&& f) const {
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FDataLinks) f(link);
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The ring serves the largest link and has at least one record. Links showing 5 and 12 records
  // give 12, hence 13 buffers with the spare.
  int count = 1;
  ForEachLink([&](TDataLink* link) { count = std::max(count, link->FBufferCount); });
  SetBufferCount(count);
}

void TDataSet::AdjustFirstRecord(int delta) {
  if (delta == 0) return;
  ForEachLink([&](TDataLink* link) {
    // Inactive links are left alone: their start is 0 and is worked out when they become active.
    if (link->FActive) link->FFirstRecord += delta;
  });
}

void TDataSet::SetBufferCount(int value) {
  // Changes the ring's size while the active record stays the same. Suppose 10 records, active
  // record 7, a window starting at 5 and a new size of 3: delta is 5, so entry 5 moves to 0, the
  // active record becomes 2, the window starts at 0 and 3 records remain.
  value = std::min(value, MaxBufferCount);
  if (value == FBufferCount) return;
  if (FBufferCount > value && FRecordCount > 0) {
    // Keep the records from the first one that the active record or a link's window needs.
    int delta = FActiveRecord;
    ForEachLink([&](TDataLink* link) {
      if (link->FActive && link->FFirstRecord < delta) delta = link->FFirstRecord;
    });
    std::rotate(FBuffers.begin(), FBuffers.begin() + delta, FBuffers.end());
    FActiveRecord -= delta;
    FRecordCount = std::min(FRecordCount - delta, value);
    if (FCurrentRecord != -1) FCurrentRecord -= delta;
    if (FCurrentRecord < 0 || FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    AdjustFirstRecord(-delta);
  }
  // One buffer more than the ring shows: GetNextRecord, GetPriorRecord and Insert use
  // FBuffers[FRecordCount], which must exist even when the ring is full.
  SetBufListSize(value + 1);
  FBufferCount = value;
  GetNextRecords();
  // Records fetched in front push the others back, so the windows move by the same number.
  // GetPriorRecord has already moved FActiveRecord.
  AdjustFirstRecord(GetPriorRecords());
}

void TDataSet::RotateBuffers(int curIndex, int newIndex) {
  auto begin = FBuffers.begin();
  // Moves one buffer to a new place while the others keep their order; only the pointers move, not
  // the record contents. In a ring A B C D, moving 3 to 0 gives D A B C, and moving 0 to 3 gives B
  // C D A.
  if (curIndex < newIndex) {
    std::rotate(begin + curIndex, begin + curIndex + 1, begin + newIndex + 1);
  } else {
    std::rotate(begin + newIndex, begin + curIndex, begin + curIndex + 1);
  }
}

void TDataSet::ActivateBuffers() {
  // The ring now holds exactly the record at entry 0, and nothing is known yet about either end.
  FRecordCount = 1;
  FActiveRecord = 0;
  FEOF = false;
  FBOF = false;
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  // Both flags set together describe an empty dataset. The buffers themselves stay allocated.
  FBOF = true;
  FEOF = true;
}

void TDataSet::PlaceCursor(int index) {
  TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(index)];
  // A record flagged as standing at an end has no position of its own, so the cursor goes to that
  // end. Any other is found through its buffer.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  // Noted only after the cursor has moved, so a move that raises does not record a position that
  // was not reached.
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    // The cursor may stand anywhere in the ring, so it is first put on the last entry; the fetch
    // then continues from there.
    SetCurrentRecord(FRecordCount - 1);
    // The cursor sits on the record being inserted before its neighbour: that neighbour is next.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], mode, true) == grOK;
  if (!ok) {
    // The failed fetch may have moved the cursor, so its position counts as unknown. The records
    // in the ring stay as they were.
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // A full ring gives up its oldest record: A B C with D in the spare becomes B C D with A in
    // the spare. FActiveRecord keeps its index and so means the next record; MoveBy and
    // StepThroughRing count on that and report the scroll.
    MoveBuffer(0, FRecordCount);
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The fetched record moves from the spare to the front. In a ring with room the active
    // record's index goes up by one to stay on the same record; in a full ring the last record
    // drops into the spare instead.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::Resync(TResyncMode mode) {
  if (FBuffers.empty()) return;
  TRecordBuffer spare = FBuffers[static_cast<std::size_t>(FRecordCount)];
  // With rmExact the record under the cursor must still exist. Otherwise its successor and then
  // its predecessor will do, and if there is none the dataset is shown as empty.
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records wanted in front of the found one: half the ring for rmCenter, 2 in a
  // ring of 5, else as many as before, so that the active record keeps its row. Taken now, because
  // ActivateBuffers resets FActiveRecord.
  int count = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // Has to come before ActivateBuffers, which changes FRecordCount and with it the place of the
  // spare.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  // The record just fetched is where the cursor stands.
  FCurrentRecord = 0;
  TryFinally(
      [&] {
        while (count > 0 && GetPriorRecord()) --count;
        // The rest of the ring is filled forward. Near the end of the data that is not enough, so
        // records in front fill what remains.
        GetNextRecords();
        GetPriorRecords();
      },
      [&] { DataEvent(deDataSetChange, 0); });
}

// ---- Navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // An empty ring also keeps GetNextRecord from moving the cursor back to an old entry after
  // InternalFirst.
  ClearBuffers();
  TryFinally(
      [&] {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
      },
      [&] {
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  TryFinally(
      [&] {
        InternalLast();
        GetPriorRecord();
        // Every record put in front moves FActiveRecord up by one, so the last record stays active
        // at the end of the ring.
        GetPriorRecords();
      },
      [&] {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

void TDataSet::Next() {
  if (FBlockReadSize > 0) {
    BlockReadNext();
  } else if (FState == dsBrowse && FDataSources.empty()) {
    StepForward();
  } else {
    MoveBy(1);
  }
}

void TDataSet::Prior() {
  MoveBy(-1);
}

int TDataSet::StepForward() {
  CheckActive();
  DoBeforeScroll();
  // BeforeScroll has already fired at this point, also when there is nothing left to step to.
  if (FEOF) return 0;
  FBOF = false;
  // A one-record ring whose cursor stands on its record: the descendant may refill it in place,
  // a scroll by one as the ring's own step would be. Every other step leaves this function, so
  // that the walk's own step keeps few registers.
  if (FActiveRecord < FRecordCount - 1 || FBufferCount != 1 || FRecordCount != 1 || FCurrentRecord != 0)
      [[unlikely]] {
    return StepThroughRing();
  }
  bool refilled = false;
  try {
    refilled = RefillNextInPlace(FBuffers[0]);
  } catch (...) {
    AfterStepFailed();
    throw;
  }
  // No refill in place, so the ordinary step decides whether a next record exists and sets FEOF if
  // not.
  if (!refilled) [[unlikely]] return StepThroughRing();
  SourceEvent(deDataSetScroll, -1);
  DoAfterScroll();
  return 1;
}

void TDataSet::AfterStepFailed() noexcept {
  // Keeps the order of a normal step, event then AfterScroll, but drops what they raise, so that
  // the caller rethrows the failure of the step itself.
  try {
    SourceEvent(deDataSetScroll, 0);
    DoAfterScroll();
  } catch (...) {
  }
}

int TDataSet::StepThroughRing() {
  int result = 0;
  int scrollCount = 0;
  // MoveBy's loop for one step.
  TryFinally(
      [&] {
        // The next record is already in the ring: no fetch, and the windows need no shift.
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
          result = 1;
          return;
        }
        // Worked out before the fetch, because GetNextRecord may itself fill the last free place.
        const int scroll = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetNextRecord()) {
          FEOF = true;
          return;
        }
        scrollCount = -scroll;
        FActiveRecord = FRecordCount - 1;
        result = 1;
      },
      [&] {
        SourceEvent(deDataSetScroll, scrollCount);
        DoAfterScroll();
      });
  return result;
}

// Answers how far it really went, with the sign of the direction: MoveBy(5) with two records left
// gives 2 and sets FEOF.
int TDataSet::MoveBy(int distance) {
  if (distance == 1 && FState == dsBrowse && FDataSources.empty()) return StepForward();
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  // At the end it would move towards, nothing changes and AfterScroll does not fire, although
  // BeforeScroll did.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int scrollCount = 0;
    TryFinally(
        [&] {
          while (distance > 0) {
            if (FActiveRecord < FRecordCount - 1) {
              ++FActiveRecord;
            } else {
              // A full ring scrolls: the links' windows move with it.
              const int scroll = FRecordCount < FBufferCount ? 0 : 1;
              if (!GetNextRecord()) {
                FEOF = true;
                break;
              }
              // Only a full ring loses a record per fetch. Three fetches past the end of a full
              // ring give -3, and the links move their windows by that.
              scrollCount -= scroll;
              // GetNextRecord appended the record; it becomes the active one.
              FActiveRecord = FRecordCount - 1;
            }
            --distance;
            ++result;
          }
          while (distance < 0) {
            if (FActiveRecord > 0) {
              --FActiveRecord;
            } else {
              const int scroll = FRecordCount < FBufferCount ? 0 : 1;
              if (!GetPriorRecord()) {
                FBOF = true;
                break;
              }
              scrollCount += scroll;
              // In a ring with room GetPriorRecord raised the index to stay on the old record; the
              // one just fetched is wanted instead.
              FActiveRecord = 0;
            }
            ++distance;
            --result;
          }
        },
        [&] {
          SourceEvent(deDataSetScroll, scrollCount);
          DoAfterScroll();
        });
  }
  return result;
}

void TDataSet::Refresh() {
  DoBeforeRefresh();
  CheckBrowseMode();
  // Puts the descendant's cursor on the active record, so that Resync starts from there and not
  // from wherever the last fetch ended.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  DoAfterRefresh();
}

bool TDataSet::IsSequenced() {
  return true;
}

// ---- Editing

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", const_cast<TDataSet*>(this));
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  // Repeats until the operation succeeds or the error leaves the loop. Without a handler the
  // action stays daFail and the error goes on to the caller. Any action besides daFail and daAbort
  // means another try, with the cursor placed again. Exceptions other than EDatabaseError are not
  // caught.
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::CheckBrowseModeFully() {
  CheckActive();
  SourceEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // The controls hand over their pending values first, which may set FModified; the choice
      // between Post and Cancel is made only after that.
      UpdateRecord();
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!InEditModes(FState)) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // There is no record to edit in an empty dataset, so a new one is begun.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  // Follows a successful InternalEdit, so a refused edit leaves the dataset browsing.
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  // All of this runs before the ring is touched: a handler or check that raises leaves the records
  // shown unchanged.
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::RestoreAfterFailedNewRecord() noexcept {
  // Each step runs on its own: the failure that brought us here is the one to report.
  TFirstError ignored;
  ignored.Run([&] { UpdateCursorPos(); });
  ignored.Run([&] { InternalCancel(); });
  ignored.Run([&] { FreeFieldBuffers(); });
  ignored.Run([&] { SetState(dsBrowse); });
  ignored.Run([&] { Resync({}); });
}

void TDataSet::EndInsertAppend() {
  // The state comes before OnNewRecord, because the handler fills in fields and needs an edit
  // state for that.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    RestoreAfterFailedNewRecord();
    throw;
  }
  // What OnNewRecord filled in is the new record's starting point, not a change of it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Must be read before the buffers move, since the active entry is then the new record.
  const TBookmark oldCurrent = GetBookmark();
  const int oldRecordCount = FRecordCount;
  // The spare buffer moves in at the active place; the entries from there on move up one.
  MoveBuffer(FRecordCount, FActiveRecord);
  if (FCurrentRecord >= FActiveRecord) ++FCurrentRecord;
  TRecordBuffer buffer = ActiveBuffer();
  try {
    InitRecord(buffer);
    if (FRecordCount == 0) {
      SetBookmarkFlag(buffer, bfBOF);
    } else if (!oldCurrent.empty()) {
      // The new record carries the bookmark of the record it goes in front of, while its flag
      // stays bfInserted. That is how PlaceCursor finds the position.
      SetBookmarkData(buffer, oldCurrent.data());
    }
    // A B C in a ring of 5 with entry 1 active becomes A N B C and 4 records. In a full ring of 3
    // it becomes A N B, with C in the spare.
    if (FRecordCount < FBufferCount) ++FRecordCount;
    // A full ring pushed its last record out into the spare buffer.
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    InternalInsert();
  } catch (...) {
    // Still browsing: the ring goes back as it was.
    FRecordCount = oldRecordCount;
    MoveBuffer(FActiveRecord, FRecordCount);
    CursorPosChanged();
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  try {
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    // The bfEOF flag sends the cursor to the end, so this collects the last records in front of
    // the new one, which stays active as the last entry. FEOF remains true from ClearBuffers.
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    // Still browsing, on a ring that was emptied: show the last records again.
    ClearBuffers();
    try {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
      FEOF = true;
      DataEvent(deDataSetChange, 0);
    } catch (...) {
    }
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Post() {
  // Fetches the pending values of the controls, and raises outside the edit modes.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  // Reached only when the record was accepted. If posting fails, the dataset stays in its edit
  // state with the BLOB changes still there.
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Noted before the state changes. Giving up a new record makes another one active, which counts
  // as a scroll; giving up an edit does not.
  const bool scrollEvents = FState == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not stored yet, so there is nothing to delete and it is
  // cancelled instead.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // When the deleted record's place holds nothing, Resync takes the next record, or the prior one
  // after deleting the last.
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  AddRecord(values, false);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  AddRecord(values, true);
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  const TBookmark oldCurrent = append ? TBookmark() : GetBookmark();
  // The record is only visiting the ring, so the data sources get no events until EnableControls
  // runs, which happens on failure too.
  DisableControls();
  TryFinally(
      [&] {
        // The new record is built in the spare buffer, placed at the active entry for the time
        // being so that the fields read and write it, and handed to InternalAddRecord.
        MoveBuffer(FRecordCount, FActiveRecord);
        // Entries have shifted, so the remembered cursor entry may name another record.
        // FRecordCount stays as it is, since the new record is not counted as part of the ring.
        CursorPosChanged();
        TRecordBuffer buffer = ActiveBuffer();
        try {
          InitRecord(buffer);
          if (append) {
            SetBookmarkFlag(buffer, bfEOF);
          } else if (FRecordCount == 0) {
            SetBookmarkFlag(buffer, bfBOF);
          } else if (!oldCurrent.empty()) {
            SetBookmarkData(buffer, oldCurrent.data());
          }
          SetState(dsInsert);
          DoOnNewRecord();
          SetFields(values);
          DoBeforePost();
          CheckOperation([&] { InternalAddRecord(buffer, append); }, OnPostError);
        } catch (...) {
          // The new record is given up as a cancel would; the failure that brought us here is
          // the one to report.
          TFirstError ignored;
          ignored.Run([&] { InternalCancel(); });
          ignored.Run([&] { FreeFieldBuffers(); });
          ignored.Run([&] { SetState(dsBrowse); });
          MoveBuffer(FActiveRecord, FRecordCount);
          CursorPosChanged();
          throw;
        }
        FreeFieldBuffers();
        SetState(dsBrowse);
        // The buffer returns to the spare place; Resync then reads the stored record back from the
        // descendant.
        MoveBuffer(FActiveRecord, FRecordCount);
        // The descendant left its cursor on the new record.
        CursorPosChanged();
        Resync({});
        DoAfterPost();
        DoAfterScroll();
      },
      [&] { EnableControls(); });
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  // Values go by position in the field list. Fields beyond the last value keep what InitRecord and
  // OnNewRecord gave them.
  for (std::size_t i = 0; i < values.size(); ++i) FFields->Fields(static_cast<int>(i)).AssignValue(values[i]);
}

void TDataSet::ClearFields() {
  if (!InEditModes(FState)) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deCheckBrowseMode, 0);
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  // In dsSetKey the buffer holds search values, not a record, so nothing is calculated from it.
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

void TDataSet::FreeFieldBuffers() {
  for (int i = 0; i < FFields->Count(); ++i) {
    auto* blob = dynamic_cast<TBlobField*>(&FFields->Fields(i));
    // Only changed BLOB fields are closed. The flag is cleared last, so a close that raises leaves
    // the field marked.
    if (blob != nullptr && blob->Modified()) {
      CloseBlob(blob);
      blob->SetModified(false);
    }
  }
}

// ---- Bookmarks

bool TDataSet::BookmarkAvailable() {
  // A new record carries another flag than bfCurrent until it is posted, so it has no bookmark.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark stands for no position, and GotoBookmark does nothing with it.
  if (!BookmarkAvailable()) return {};
  TBookmark bookmark(static_cast<std::size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) {
  return 0;
}

// ---- Calculated and lookup fields

void TDataSet::CalculateInTempState(TRecordBuffer buffer) {
  const TDataSetState saved = SetTempState(dsCalcFields);
  // Values that OnCalcFields assigns in here reach no data source, and FModified is put back
  // afterwards, so calculating does not make a record look edited.
  TryFinally([&] { CalculateFields(buffer); }, [&] { RestoreState(saved); });
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  FCalcBuffer = buffer;
  // In dsInternalCalc nothing is cleared and no lookup runs, only the handler. Otherwise lookups
  // come before the handler, which can therefore use their values.
  if (FState != dsInternalCalc) {
    ClearCalcFields(buffer);
    for (int i = 0; i < FFields->Count(); ++i) {
      TField& field = FFields->Fields(i);
      if (field.FieldKind() == fkLookup) CalcLookupValue(field);
    }
  }
  DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField& field) {
  TDataSet* lookup = field.LookupDataSet();
  // With the lookup dataset closed, the field keeps the state ClearCalcFields left it in.
  if (lookup == nullptr || !lookup->Active()) return;
  field.SetValue(
      lookup->Lookup(field.LookupKeyFields(), FieldValues(field.KeyFields()), field.LookupResultField()));
}

// ---- Filters and searching

void TDataSet::SetFiltered(bool value) {
  // The base only stores this setting, like the other filter settings below; a descendant that
  // filters has to override the setters to act on a change.
  FFiltered = value;
}

void TDataSet::SetFilterText(const std::string& text) {
  FFilterText = text;
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  FFilterOptions = options;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  FOnFilterRecord = handler;
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  return false;
}

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Null();
}

// ---- Block read

void TDataSet::SetBlockReadSize(int value) {
  if (value > 0) {
    CheckActive();
    // DataEvent is silent in dsBlockRead, so the sources do not hear of entering this state. They
    // do hear of the return to dsBrowse.
    SetState(dsBlockRead);
  } else if (FState == dsBlockRead) {
    SetState(dsBrowse);
  }
  FBlockReadSize = value;
}

void TDataSet::BlockReadNext() {
  MoveBy(1);
}

// ---- Data events and links

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field == nullptr) break;
      // Calculated and lookup fields do not count as a change of the record, so assigning them
      // alone does not lead to a post.
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
      if (FState != dsSetKey && field->FieldKind() == fkData && FCalcFieldsSize != 0 && FAutoCalcFields &&
          ActiveBuffer() != nullptr) {
        GetCalcFields(ActiveBuffer());
      }
      // Comes after the recalculation, so whatever reacts to the change sees calculated values
      // that match it.
      field->Change();
      break;
    }
    case dePropertyChange:
      FFieldDefs->SetUpdated(false);
      break;
    default:
      break;
  }
  if (FDisableCount == 0 && FTempStateCount == 0 && FState != dsBlockRead) {
    // The sources as they stand now, as a handler may connect or disconnect data sources;
    // none or one needs no copy of the list.
    if (FDataSources.empty()) return;
    if (FDataSources.size() == 1) {
      TDataSource* source = FDataSources.front();
      source->DataEvent(event, info);
      return;
    }
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources) source->DataEvent(event, info);
  } else if (FDisableCount > 0 &&
             ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange)) {
    // While controls are disabled, events are dropped. A close or a new layout needs more than a
    // data change afterwards, so the one event that EnableControls sends is raised to
    // deLayoutChange.
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  // Only the outermost call notes the state; nested calls just count.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  if (FDisableState != FState) DataEvent(deUpdateState, 0);
  // Sent only if the dataset was open at both ends. If it was opened or closed meanwhile, the
  // state event alone brings the links up to date.
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) {
  // The visited set stops at a cycle that some descendant let in without this check.
  std::unordered_set<TDataSource*> visited;
  // Follows the chain from source to dataset to that dataset's own source. If an orders dataset
  // follows customers, a source on orders is linked to both, so customers must not take it as
  // master.
  while (dataSource != nullptr && visited.insert(dataSource).second) {
    TDataSet* dataSet = dataSource->DataSet();
    if (dataSet == nullptr) break;
    if (dataSet == this) return true;
    dataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* dataSource) {
  FDataSources.push_back(dataSource);
  dataSource->FDataSet = this;
  // The ring grows before the links are told, so a link that becomes active finds enough buffers.
  UpdateBufferCount();
  dataSource->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
  // Cleared first, so that UpdateState finds the source without a dataset. The ring is resized
  // last, when the source's links no longer count.
  dataSource->FDataSet = nullptr;
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), dataSource), FDataSources.end());
  dataSource->UpdateState();
  UpdateBufferCount();
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>&, std::vector<TField*>&) {}

// ---- What descendants supply

void TDataSet::NotSupported(const char* operation) const {
  // Raised by the operations a dataset cannot work without. The others in this section have a
  // harmless default, and overriding them is optional.
  DatabaseError(std::string(operation) + " is not supported by this dataset", const_cast<TDataSet*>(this));
}

TRecordBuffer TDataSet::AllocRecordBuffer() {
  NotSupported("AllocRecordBuffer");
}
void TDataSet::FreeRecordBuffer(TRecordBuffer&) {
  NotSupported("FreeRecordBuffer");
}
bool TDataSet::RefillNextInPlace(TRecordBuffer) {
  // Answering false sends StepForward through the ring, so a descendant can leave this out without
  // losing records.
  return false;
}

TGetResult TDataSet::GetRecord(TRecordBuffer, TGetMode, bool) {
  NotSupported("GetRecord");
}
int TDataSet::GetRecordSize() {
  NotSupported("GetRecordSize");
}
void TDataSet::InternalOpen() {
  NotSupported("InternalOpen");
}
void TDataSet::InternalClose() {}
void TDataSet::InternalInitFieldDefs() {}
bool TDataSet::IsCursorOpen() {
  // As long as this is false UpdateBufferCount returns at once, so a descendant must answer true
  // once its cursor is open or it gets no ring.
  return false;
}
void TDataSet::InternalFirst() {
  NotSupported("InternalFirst");
}
void TDataSet::InternalLast() {
  NotSupported("InternalLast");
}
void TDataSet::InternalSetToRecord(TRecordBuffer) {
  NotSupported("InternalSetToRecord");
}
void TDataSet::InternalGotoBookmark(std::span<const std::uint8_t>) {
  NotSupported("InternalGotoBookmark");
}
void TDataSet::GetBookmarkData(TRecordBuffer, void*) {
  NotSupported("GetBookmarkData");
}
void TDataSet::SetBookmarkData(TRecordBuffer, const void*) {
  NotSupported("SetBookmarkData");
}
TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) {
  NotSupported("GetBookmarkFlag");
}
void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {
  NotSupported("SetBookmarkFlag");
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // The starting flag for a new record; Insert, Append and AddRecord replace it when the record
  // stands at an end.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::InternalInitRecord(TRecordBuffer) {}
void TDataSet::ClearCalcFields(TRecordBuffer) {}
void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
  NotSupported("InternalAddRecord");
}
void TDataSet::InternalDelete() {
  NotSupported("InternalDelete");
}
void TDataSet::InternalPost() {
  // An override that does not call this base loses the check for required fields.
  CheckRequiredFields();
}
void TDataSet::InternalEdit() {}
void TDataSet::InternalInsert() {}
void TDataSet::InternalCancel() {}
void TDataSet::InternalRefresh() {}
void TDataSet::InternalHandleException() {
  Application().HandleException(this);
}
int TDataSet::GetRecordCount() {
  return -1;
}
int TDataSet::GetRecNo() {
  return -1;
}
void TDataSet::SetRecNo(int) {}
bool TDataSet::GetIsIndexField(TField*) {
  return false;
}
TDataSource* TDataSet::GetDataSource() {
  // No master; this also ends the walk in IsLinkedTo.
  return nullptr;
}
void TDataSet::CloseBlob(TField*) {}

// ---- Event steps

namespace {
void Fire(const TDataSetNotifyEvent& event, TDataSet& dataSet) {
  // An event without a handler is skipped. Exceptions pass through, which is how a Before handler
  // can stop an operation.
  if (event) event(dataSet);
}
}  // namespace

void TDataSet::DoAfterCancel() {
  Fire(AfterCancel, *this);
}
void TDataSet::DoAfterClose() {
  Fire(AfterClose, *this);
}
void TDataSet::DoAfterDelete() {
  Fire(AfterDelete, *this);
}
void TDataSet::DoAfterEdit() {
  Fire(AfterEdit, *this);
}
void TDataSet::DoAfterInsert() {
  Fire(AfterInsert, *this);
}
void TDataSet::DoAfterOpen() {
  Fire(AfterOpen, *this);
}
void TDataSet::DoAfterPost() {
  Fire(AfterPost, *this);
}
void TDataSet::DoAfterRefresh() {
  Fire(AfterRefresh, *this);
}
void TDataSet::DoAfterScroll() {
  Fire(AfterScroll, *this);
}
void TDataSet::DoBeforeCancel() {
  Fire(BeforeCancel, *this);
}
void TDataSet::DoBeforeClose() {
  Fire(BeforeClose, *this);
}
void TDataSet::DoBeforeDelete() {
  Fire(BeforeDelete, *this);
}
void TDataSet::DoBeforeEdit() {
  Fire(BeforeEdit, *this);
}
void TDataSet::DoBeforeInsert() {
  Fire(BeforeInsert, *this);
}
void TDataSet::DoBeforeOpen() {
  Fire(BeforeOpen, *this);
}
void TDataSet::DoBeforePost() {
  Fire(BeforePost, *this);
}
void TDataSet::DoBeforeRefresh() {
  // Refresh calls this before it settles a pending edit, so the handler may still find the dataset
  // in an edit state.
  Fire(BeforeRefresh, *this);
}
void TDataSet::DoBeforeScroll() {
  Fire(BeforeScroll, *this);
}
void TDataSet::DoOnCalcFields() {
  Fire(OnCalcFields, *this);
}
void TDataSet::DoOnNewRecord() {
  Fire(OnNewRecord, *this);
}
