// TDataCursor: the open flags, opening, cloning, refreshing and closing, change detection, the
// table properties readable while closed, the callbacks and what forwards to the table.
#include <algorithm>
#include <cstring>
#include <exception>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/index_file.h"
#include "db/engine/blob_file.h"
#include "db/engine/page.h"
#include "db/engine/qorvexen.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/records_bitmap.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"
#include "platform/base/text.h"

namespace {

// The text of a header's scrambled short string.
std::string Unscrambled(const std::string& stored) {
  // The decryption works in place, so it runs on a copy and the header's stored text stays
  // scrambled.
  std::string text = stored;
  if (!text.empty()) DecryptBuffer(text.data(), text.size(), TScramblerSeeds::GetTextSeeds());
  return text;
}

// Runs the steps that open a cursor on the table it has just taken; when one fails the cursor
// is closed again and the opening's error goes to the caller.
template <class TSteps>
void OpenOrCloseAgain(TDataCursor& cursor, TSteps steps) {
  try {
    steps();
  } catch (...) {
    try {
      // The table is given back through the normal close, which clears the flags and the callbacks
      // too, so a caller that tries again has to set its callbacks first.
      cursor.CloseCursor(true);
    } catch (...) {
      // The opening's error is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the error of steps() and not one raised
    // by the close.
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open flags.

void TDataCursor::SetExclusive(bool value) {
  // The check comes before the assignment, so a refused call leaves the flag as it was. The flags
  // are handed to the directory when the table is opened, and a later change would not reach that
  // table.
  CheckNotOpen();
  Exclusive = value;
}

void TDataCursor::SetOverrideExclusive(bool value) {
  CheckNotOpen();
  OverrideExclusive = value;
}

void TDataCursor::SetReadOnly(bool value) {
  CheckNotOpen();
  ReadOnly = value;
}

void TDataCursor::SetInMemory(bool value) {
  CheckNotOpen();
  InMemory = value;
}

void TDataCursor::SetTableName(const std::string& value) {
  CheckNotOpen();
  TableName = ToShortString(StripFilePathAndExtension(Trim(value), TDataDirectory::TableExtension));
}

void TDataCursor::SetIsSourceTable(bool value) {
  // Setting the value it already has is accepted even on an open cursor; the check is made for a
  // real change.
  if (value == IsSourceTable) return;
  CheckNotOpen();
  IsSourceTable = value;
}

void TDataCursor::SetIsTemporary(bool value) {
  if (value == IsTemporary) return;
  CheckNotOpen();
  IsTemporary = value;
}

void TDataCursor::SetIsResultSet(bool value) {
  // Unlike the other flags this one may change while the cursor is open. CloseCursor hands the
  // directory the value that stands at the time of the close.
  IsResultSet = value;
}

void TDataCursor::SetSuppressAutoIncValues(bool value) {
  // HasAutoIncField is found while opening and cleared by the close, so on a closed cursor the
  // call is ignored without an error.
  if (!HasAutoIncField || value == SuppressAutoIncValues) return;
  if (GetIsRemote()) {
    const uint8_t flag = value ? 1 : 0;
    // The server is told first: when the request fails, the local flag still agrees with the
    // server's.
    SendCursorRequest(REQUEST_SUPPRESSAUTOINC, [&] { Directory->Pack(&flag, 1); });
  }
  SuppressAutoIncValues = value;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing.

void TDataCursor::OpenCursor(bool alreadyOpenOnServer) {
  // Opening an open cursor does nothing: changed callbacks or flags do not lead to a second
  // opening.
  if (IsOpen) return;
  FieldDefinitions.clear();
  TDataTable* table = nullptr;
  // Failure comes back as a negative status, and its negation is the error code: -5 would raise
  // error 5. The cursor is untouched then apart from its emptied field definitions.
  const int16_t status =
      OwnDirectory().OpenDataTable(TableName, table, !OpenForRepair, Exclusive, OverrideExclusive, InMemory,
                                   IsTemporary, IsResultSet, IsSourceTable);
  if (status < 0) RaiseCursorError(static_cast<uint16_t>(-status));
  // Table and IsOpen are set before the steps run, because CloseCursor returns at once when IsOpen
  // is false and a failed opening would then never give the table back.
  Table = table;
  IsOpen = true;
  OpenOrCloseAgain(*this, [&] {
    if (GetIsRemote()) {
      // This leaves the lambda, not OpenCursor. A remote cursor takes none of the local steps.
      RemoteOpen(alreadyOpenOnServer);
      return;
    }
    OpenLocal();
  });
}

// Builds the cursor's state on a table already stored in Table: header check, password, language,
// stamps, fields, buffers, then index and position. OpenCursor and OpenCreatedTable both end here,
// inside OpenOrCloseAgain, so a step may simply throw.
void TDataCursor::OpenLocal() {
  TDataTable& table = *Table;
  // The caller's wish can be tightened here but not loosened: one true among the three makes the
  // cursor read-only.
  ReadOnly = ReadOnly || table.ReadOnly || table.ReadOnlyAttribute;
  ReadOnlyAttribute = table.ReadOnlyAttribute;
  // A kept table resumed under the read lock has had its stored headers compared, under that
  // lock, with the ones in memory: nothing is left to detect, and the data file's size is known.
  int64_t resumedSize = -1;
  // When this returns true the read lock is already held and this method has to release it. Each
  // way out of the block below does so, and so does the branch that skips the header check.
  const bool resumedLocked = table.HandOverResumeLock(resumedSize);
  // The first user of the table checks the headers for those that follow. A repair and a
  // restructure skip the check, and so does a table whose headers were checked in its transaction.
  if (!OpenForRepair && !Restructuring && table.UseCount == 1 && !table.HeadersCheckedInTransaction()) {
    // The table's own lock: the cursor has no position yet to bring up to date.
    const bool heldBefore = table.ReadLocked && !resumedLocked;
    // heldBefore marks a lock taken by someone else, which has to outlive this method. With
    // ReadLocked true and resumedLocked true it is false, so the resumed lock is released below
    // like one taken here.
    if (!resumedLocked) table.ReadLockTable();
    try {
      // A kept state that passed the checks before passes them again: they read only the
      // stored bytes and size the resume found as they were.
      if (!resumedLocked || !table.KeptStateChecked()) table.CheckHeaders(resumedSize);
    } catch (...) {
      // A failed check leaves the lock as it was found before the error goes on to
      // OpenOrCloseAgain.
      if (!heldBefore) table.ReadUnlockTable();
      throw;
    }
    if (!heldBefore) table.ReadUnlockTable();
    // Noted after CheckHeaders has returned, so a failed check is not remembered as a passed one.
    table.NoteHeadersChecked();
    if (resumedLocked) table.NoteKeptStateChecked();
  } else if (resumedLocked) {
    // No header check was due, as with a second user of the table, but the lock handed over still
    // has to go.
    table.ReadUnlockTable();
  }
  // A repair is asked for the password too, since it returns further down.
  if (table.GetEncrypted()) CheckTablePassword(table.GetPassword());
  LanguageID = table.GetLanguageID();
  SortID = table.GetSortID();
  // A repair names a language that cannot be loaded and reads no key under it.
  if (!OpenForRepair || LanguageID == 0 || OSValidLocale(OSLocaleID(LanguageID, SortID)))
    GetLanguageCharMap(LanguageID, SortID, CollationMap);
  // Taken before the fields, range and position are built: a change that comes later makes the
  // stamps differ, and the next detection finds it.
  SynchLastUpdateStamps();
  // Has to come before the record is sized below, because it sets RecordBufferSize.
  GetPhysicalFields();
  CurrentRecord = table.GetNewRecordInstance();
  CurrentRecord->SetRecordSize(RecordBufferSize);
  CurrentPage = table.GetNewPageInstance();
  CurrentPage->Initialize();
  CurrentEntry = 1;
  LogicalRecordNumber = 1;
  RangeFirstNumber = 1;
  // Without an active range the range is the whole table: with 250 records it runs from 1 to 250.
  RangeLastNumber = table.GetActualRecordCount();
  RangeActive = false;
  // The lowest and the highest byte patterns, so the unset bounds exclude no key bytes.
  RangeBeginKey.fill(0x00);
  RangeEndKey.fill(0xFF);
  FiltersActive = false;
  FilterRecordCount = 0;
  Bof = false;
  Eof = false;
  // A repair gets the buffers and the field definitions but selects no index and moves to no
  // record.
  if (OpenForRepair) return;
  // A missing index is rebuilt first, since the selection below may ask for the primary one.
  if (table.IndexMissing) RebuildMissingIndex();
  ReadOperation(false, [&] {
    // A source table is walked in physical order, any other starts on its primary index.
    SelectIndexSlot(IsSourceTable ? PhysicalOrderPosition : kestrova::PrimaryIndexSlot);
    if (GetIsPhysicalNavigation()) {
      // Physical navigation turns the filters on even though none has been set yet, and builds the
      // bitmap from the range and filters updated just before.
      FiltersActive = true;
      UpdateRange();
      UpdateAllFilters();
      RebuildFilterBitmap();
    }
  });
  SetToBegin();
}

void TDataCursor::CheckTablePassword(const std::string& password) {
  // The callback may be asked any number of times: it ends the loop by supplying the password
  // or by giving up.
  for (;;) {
    // The session is asked before the callback, so a password it already knows causes no prompt.
    // Without a session nothing can be compared, and the loop ends when the callback returns
    // false.
    TDataSession* session = OwnDirectory().Session;
    if (session != nullptr && session->CheckForPassword(password)) return;
    // True from the callback means try again, not that the password is right; the next pass tests
    // it.
    if (PasswordCallback.Function == nullptr || !PasswordCallback.Function(PasswordCallback.UserData, this))
      RaiseCursorError(QORVEX_NOTSUFFTABLERIGHTS);
  }
}

void TDataCursor::CloseCursor(bool discardTemporary) {
  CloseCursor(discardTemporary, true);
}

void TDataCursor::CloseCursor(bool discardTemporary, bool tellServer) {
  // Closing a closed cursor does nothing, which lets error paths call this without asking first.
  if (!IsOpen) return;
  std::exception_ptr failure;
  if (GetIsRemote()) {
    // Two cases send no close request: a result set, and a caller that passed tellServer as false.
    if (!IsResultSet && tellServer) SendFreeRequest(REQUEST_CLOSECURSOR);
    ResizeLocalReceiveBuffer(0);
    FreeAllBlobs(true, true);
    DropAllFilters();
    FiltersActive = false;
    RangeActive = false;
  } else {
    // Changed text-index parameters reach the index file now; the close goes on when that fails,
    // and the failure is reported once the cursor is closed.
    try {
      if (Table != nullptr) WriteTextIndexParams();
    } catch (...) {
      // Kept instead of thrown, since leaving here would keep the table in use and the cursor
      // open.
      failure = std::current_exception();
    }
    // Runs while Table is still set, because the current record and page go back to that table.
    ReleaseLocalState();
  }
  int16_t status = 0;
  if (Table != nullptr) {
    TDataTable* table = Table;
    // The pointer is dropped before the directory is called: if that call throws, a second close
    // does not give the same table back twice.
    Table = nullptr;
    status = Directory->CloseDataTable(table, discardTemporary, IsResultSet, IsSourceTable);
  }
  // The state is cleared before either failure is raised, so the caller that receives one has a
  // closed cursor.
  ClearOpenState();
  // The text-index failure wins over a bad close status, which is then not reported.
  if (failure) std::rethrow_exception(failure);
  if (status < 0) RaiseCursorError(static_cast<uint16_t>(-status));
}

void TDataCursor::ReleaseLocalState() {
  FreeAllBlobs();
  DropAllFilters();
  FiltersActive = false;
  for (auto* bitmap : {&FilterBitmap, &RangeBitmap, &DeletedBitmap}) {
    // The bitmap objects stay with the cursor and are only uncovered; one that was never made is
    // skipped.
    if (*bitmap) (*bitmap)->Uncover();
  }
  RangeActive = false;
  if (Table != nullptr) {
    if (CurrentRecord) Table->ReturnRecordInstance(CurrentRecord);
    if (CurrentPage) Table->ReturnPageInstance(CurrentPage);
  }
  // Zero is not a position in an open table, where entries and record numbers start at 1.
  CurrentEntry = 0;
  LogicalRecordNumber = 0;
  PhysicalRecordNumber = 0;
  RangeFirstNumber = 0;
  RangeLastNumber = 0;
  FilterRecordCount = 0;
  Bof = false;
  Eof = false;
}

// Reopens the cursor on the table it has just created without closing that table. It does the
// cursor's half of a close, keeps the table pointer, and then opens through OpenLocal as any local
// cursor does.
void TDataCursor::OpenCreatedTable() {
  // The close's own steps up to giving up the table: the parameters are written as the close
  // writes them, and the cursor drops what the creation set up.
  try {
    WriteTextIndexParams();
  } catch (...) {
    // On failure the table is given up by an ordinary close that keeps a temporary table.
    CloseCursor(false);
    throw;
  }
  TDataTable* table = Table;
  ReleaseLocalState();
  // This also sets IsOpen to false, which is why the flag is set again below, before the opening
  // steps.
  ClearOpenState();
  // The table stays open and in use, and is taken up as the directory's open takes it up.
  Table = table;
  IsOpen = true;
  OpenOrCloseAgain(*this, [&] {
    // The argument is true when both flags agree: an ordinary table has neither, the source table
    // of a result set has both. A result set that is not a source passes false.
    table->TakeUpCreated(IsResultSet == IsSourceTable);
    OpenLocal();
  });
}

// Resets what belongs to one opening and leaves Table alone, so the caller has to have given it
// back or saved it. The open flags and the table name are not reset, and the cursor can be opened
// again with them.
void TDataCursor::ClearOpenState() {
  // The next table opened has parameters of its own.
  TextParamsRead = false;
  TextParamsModified = false;
  LanguageID = 0;
  SortID = 0;
  FieldDefinitions.clear();
  FreeKeyFieldDefinitions();
  LogicalFieldCount = 0;
  RecordBufferSize = 0;
  HasValidityChecks = false;
  HasDefaults = false;
  HasCalculatedFields = false;
  HasAutoIncField = false;
  // The upgrade's callbacks outlive a close: the upgrade closes and reopens its cursor.
  PasswordCallback.Clear();
  RepairProgressCallback.Clear();
  RepairLogCallback.Clear();
  IndexProgressCallback.Clear();
  CopyProgressCallback.Clear();
  OptimizeProgressCallback.Clear();
  RestructureProgressCallback.Clear();
  DataLostCallback.Clear();
  ImportProgressCallback.Clear();
  ExportProgressCallback.Clear();
  BackupProgressCallback.Clear();
  RestoreProgressCallback.Clear();
  IsOpen = false;
}

// Makes a second cursor on the same table with the same index, range, filters and position.
// Remotely the server makes the copy and the clone opens on the returned handle; locally each
// setting is copied and the position is set at the end.
std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  if (GetIsRemote()) {
    auto clone = std::make_unique<TDataCursor>(Directory, true);
    SendCursorRequest(REQUEST_CLONECURSOR, [&] { PackPosition(); });
    // The handle has to be read from the answer before the clone sends anything of its own.
    UnpackExact(&clone->CursorHandle, 4);
    clone->TableName = TableName;
    clone->Exclusive = Exclusive;
    clone->OverrideExclusive = Exclusive;
    clone->ReadOnly = ReadOnly;
    clone->InMemory = InMemory;
    clone->IndexPosition = IndexPosition;
    // True tells the opening that the server already holds this cursor.
    clone->OpenCursor(true);
    return clone;
  }
  TDataDirectory& directory = OwnDirectory();
  return ReadOperation(true, [&] {
    auto clone = std::make_unique<TDataCursor>(&directory);
    clone->TableName = TableName;
    clone->Exclusive = Exclusive;
    // The original may hold the table exclusively, and the clone has to be let in beside it. The
    // pair also matters in PerformChangeDetection: with both flags true the clone goes on to
    // compare the stamps.
    clone->OverrideExclusive = Exclusive;
    clone->ReadOnly = ReadOnly;
    clone->InMemory = InMemory;
    clone->IsTemporary = IsTemporary;
    clone->IsResultSet = IsResultSet;
    clone->IsSourceTable = IsSourceTable;
    // Set directly, because SetSuppressAutoIncValues ignores the call until an opening has found
    // an auto-increment field.
    clone->SuppressAutoIncValues = SuppressAutoIncValues;
    clone->OpenCursor(false);
    // The opening gave the clone the table's physical fields; the original's own mapping replaces
    // them.
    clone->SetFieldMapping(LogicalFieldCount, FieldDefinitions.data());
    // The index comes before the range, whose bounds are keys of that index.
    clone->SetIndexPos(IndexPosition);
    if (RangeActive) {
      clone->SetBeginIndexRange(RangeBeginKey.data());
      clone->SetEndIndexRange(RangeEndKey.data());
      clone->ActivateRange();
    }
    CopyFiltersTo(*clone);
    // A clone without range or filters already spans the whole table and is spared the rebuild.
    if (RangeActive || !FilterList.empty()) clone->RefreshRangeAndFilters();
    // The position comes last, since selecting the index and refreshing the range and filters
    // would disturb one set earlier.
    clone->SetToDataCursor(*this);
    return clone;
  });
}

void TDataCursor::Refresh() {
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_REFRESH, [&] { PackPosition(); });
    UnpackCursorInfo();
    return;
  }
  ReadOperation(false, [&] {
    // Resynchronize is called without comparing the stamps, so a refresh can rebuild the range and
    // filters even when no change is detected.
    if (!ReadLockTable()) Resynchronize();
  });
}

// ---------------------------------------------------------------------------------------------
// Change detection.

void TDataCursor::SynchLastUpdateStamps() {
  if (Table == nullptr) return;
  DataUpdateStamp = Table->GetLastDataUpdateStamp();
  IndexUpdateStamp = Table->GetLastIndexUpdateStamp();
  BlobUpdateStamp = Table->GetLastBlobUpdateStamp();
  CacheGeneration = Table->GetCacheGeneration();
}

// Only compares and changes nothing: until the caller takes over the new stamps, the same change
// is reported again.
bool TDataCursor::PerformChangeDetection() const {
  if (Table == nullptr) return false;
  // Dropped caches are this process's own doing, which an exclusive cursor must follow too: a
  // rollback takes back what the cursor's range, bitmaps and position were built on.
  if (CacheGeneration != Table->GetCacheGeneration()) return true;
  // An exclusive cursor without the override and a table with the read-only attribute skip the
  // stamps. The cache generation above is compared for them all the same.
  if ((Exclusive && !OverrideExclusive) || ReadOnlyAttribute) return false;
  // A stamp that differs in either direction counts as a change, not just a later one.
  return DataUpdateStamp != Table->GetLastDataUpdateStamp() || IndexUpdateStamp != Table->GetLastIndexUpdateStamp() ||
         BlobUpdateStamp != Table->GetLastBlobUpdateStamp();
}

void TDataCursor::CheckForCursorChanges() {
  // While TUpdateGuard holds the counter above zero the stamps stay old on purpose, so the change
  // is still found by the first check after the rebuild.
  if (GetIsRemote() || FResyncBlocked > 0 || !PerformChangeDetection()) return;
  // The stamps are taken first: a check reached during the resynchronisation does not find the
  // same change again, and a change arriving meanwhile still shows.
  SynchLastUpdateStamps();
  Resynchronize();
}

// Brings range, filters and position up to date with the changed table. When FollowIndex returns
// true, the rebuild and the return to the bookmark are left out.
void TDataCursor::Resynchronize() {
  if (FollowIndex()) return;
  std::array<uint8_t, kestrova::MaxKeySize> bookmark{};
  // The bookmark is taken before the refresh, which rebuilds what the present position is counted
  // in.
  GetBookmark(bookmark.data());
  RefreshRangeAndFilters();
  // The buffer has room for the largest key, but only its first GetBookmarkSize() bytes are the
  // bookmark; the zeros behind them must not be compared.
  SetToBookmark(std::span(bookmark).first(static_cast<std::size_t>(GetBookmarkSize())), true, true);
}

void TDataCursor::CheckForChangeDetection() {
  if (GetIsRemote() || Table == nullptr) return;
  const TDataSession* session = Directory->Session;
  if (session != nullptr && session->StrictChangeDetection) {
    // Strict detection goes through the read lock, the other branch compares the stamps without
    // taking one.
    ReadLockTable();
    // An exclusive cursor takes no lock, yet must follow a rollback.
    if (Exclusive) CheckForCursorChanges();
  } else {
    CheckForCursorChanges();
  }
}

void TDataCursor::GetPhysicalFields() {
  TDataTable& table = OpenTable();
  HasValidityChecks = false;
  HasDefaults = false;
  HasCalculatedFields = false;
  HasAutoIncField = false;
  // Fields beyond MaxLogicalFields are left out of the cursor's list, while the record size
  // remains that of the whole physical record.
  LogicalFieldCount = static_cast<uint16_t>(std::min(table.GetFieldCount(), MaxLogicalFields));
  RecordBufferSize = static_cast<uint16_t>(table.GetRecordSize());
  // Each definition is copied from the table's once, not cleared first and copied after: a
  // statement opens its table's cursor again at once, and these are 768 bytes a field.
  FieldDefinitions.clear();
  // Reserving for the full count keeps emplace_back from moving definitions already filled in.
  FieldDefinitions.reserve(LogicalFieldCount);
  std::string origin = TableName + ".";
  const std::size_t originStem = origin.size();
  for (int32_t position = 1; position <= LogicalFieldCount; ++position) {
    // Positions count from 1. One without a stored definition still gets an empty entry, so that
    // field n stays at index n - 1.
    const TFieldDefinition* stored = table.DataFile->FieldDefinitionAt(position);
    TFieldDefinition& definition = stored != nullptr ? FieldDefinitions.emplace_back(*stored)
                                                     : FieldDefinitions.emplace_back();
    if (kestrova::IsAutoIncField(definition)) HasAutoIncField = true;
    if (definition.Required != 0 || definition.MinValue.Size() != 0 || definition.MaxValue.Size() != 0)
      HasValidityChecks = true;
    if (definition.DefaultValue.Size() != 0) HasDefaults = true;
    // An ordinary table names itself as the origin of its fields. A result set keeps the stored
    // origin name and database and takes a new field number; as a source table it keeps all three.
    if (!IsResultSet) {
      // Cuts the text back to the table's part and reuses its memory: for table Orders the stem is
      // the 7 characters "Orders.", which become "Orders.ID" and then "Orders.Name".
      origin.resize(originStem);
      origin.append(definition.Name.Chars, definition.Name.Size());
      definition.OriginName.Set(origin);
      definition.OriginFieldNo = definition.FieldNo;
      definition.OriginDatabase.Set(Directory->DirectoryPath);
    } else if (!IsSourceTable) {
      definition.OriginFieldNo = definition.FieldNo;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Properties of a closed or open table.

int32_t TDataCursor::GetLastRecordID() {
  // An open table answers from memory. A closed one has its header read for this call, and again
  // for the next property asked.
  if (Table != nullptr) return Table->GetLastRecordID();
  TDataHeader header;
  GetDataHeader(header);
  return header.LastRecordID;
}

uint16_t TDataCursor::GetBlobBlockSize() {
  if (Table != nullptr) return static_cast<uint16_t>(Table->GetBlobBlockSize());
  TDataHeader header;
  GetDataHeader(header);
  return header.BlobBlockSize;
}

uint16_t TDataCursor::GetLanguageID() {
  // Tests IsOpen and not Table, because the answer is the cursor's own copy, which the close
  // resets to 0.
  if (IsOpen) return LanguageID;
  TDataHeader header;
  GetDataHeader(header);
  return header.LanguageID;
}

uint16_t TDataCursor::GetSortID() {
  if (IsOpen) return SortID;
  TDataHeader header;
  GetDataHeader(header);
  return header.SortID;
}

uint16_t TDataCursor::GetUserMajorVersion() {
  if (Table != nullptr) return Table->GetUserMajorVersion();
  TDataHeader header;
  GetDataHeader(header);
  return header.UserMajorVersion;
}

uint16_t TDataCursor::GetUserMinorVersion() {
  if (Table != nullptr) return Table->GetUserMinorVersion();
  TDataHeader header;
  GetDataHeader(header);
  return header.UserMinorVersion;
}

std::string TDataCursor::GetVersionNum() {
  if (Table != nullptr) return VersionToStr(Table->GetVersionNum());
  TDataHeader header;
  GetDataHeader(header);
  return VersionToStr(header.VersionNum);
}

bool TDataCursor::GetEncrypted() {
  if (Table != nullptr) return Table->GetEncrypted();
  TDataHeader header;
  GetDataHeader(header);
  return header.Encrypted != 0;
}

std::string TDataCursor::GetPassword() {
  if (Table != nullptr) return Table->GetPassword();
  TDataHeader header;
  GetDataHeader(header);
  // The password is stored scrambled; a table that is not encrypted answers with an empty text.
  return header.Encrypted != 0 ? Unscrambled(header.Password.Get()) : std::string();
}

std::string TDataCursor::GetDescription() {
  if (Table != nullptr) return Table->GetDescription();
  TDataHeader header;
  GetDataHeader(header);
  // The description is scrambled only in an encrypted table, and unscrambling a plain one would
  // garble it.
  return header.Encrypted != 0 ? Unscrambled(header.Description.Get()) : header.Description.Get();
}

double TDataCursor::GetLastUpdated() {
  if (Table != nullptr) return Table->GetLastUpdated();
  TDataHeader header;
  GetDataHeader(header);
  // The header counts days from another starting day than callers expect, so the constant shifts
  // it. The open table's value above is returned unshifted.
  return header.LastUpdated + kestrova::DayNumberOf18991230;
}

// ---------------------------------------------------------------------------------------------
// What forwards to the table and the session.

int32_t TDataCursor::GetPhysicalRecordsUsed() const {
  return OpenTable().DataFile->GetPhysicalRecordsUsed();
}

int32_t TDataCursor::GetPhysicalPagesUsed() const {
  return OpenTable().IndexFile->GetPhysicalPagesUsed();
}

int32_t TDataCursor::GetPhysicalBlocksUsed() const {
  return OpenTable().BlobFile->GetPhysicalBlocksUsed();
}

int64_t TDataCursor::GetDataFileSize() const {
  return OpenTable().GetDataFileSize();
}

int64_t TDataCursor::GetIndexFileSize() const {
  return OpenTable().GetIndexFileSize();
}

int64_t TDataCursor::GetBlobFileSize() const {
  return OpenTable().GetBlobFileSize();
}

uint16_t TDataCursor::GetProgressPercent() const {
  const TDataSession* session = DirectorySession();
  // Zero without a session; TProgressReport raises it to a step of at least 1.
  return session != nullptr ? session->GetProgressPercent() : 0;
}

int64_t TDataCursor::GetRemoteEngineVersion() const {
  const TDataSession* session = DirectorySession();
  return session != nullptr ? session->RemoteEngineVersion.Scaled() : 0;
}

bool TDataCursor::GetIsRemote() const {
  // The session's own flag, read here: a local walk asks it several times per record.
  return Directory != nullptr && Directory->Session != nullptr && Directory->Session->IsRemote;
}

bool TDataCursor::GetIsLAN() const {
  return Directory != nullptr && Directory->GetIsLAN();
}

bool TDataCursor::GetConnected() const {
  return Directory != nullptr && Directory->GetConnected();
}

std::string TDataCursor::GetProperDataDirectoryName() const {
  return Directory != nullptr ? Directory->GetProperDataDirectoryName() : std::string();
}

uint8_t* TDataCursor::GetCurrentRecordBuffer() {
  // The pointer leads into the cursor's own record, which goes back to the table on close, so it
  // must not be kept beyond that.
  return CurrentRecord ? CurrentRecord->GetRecordBufferPtr() : nullptr;
}

void TDataCursor::VerifyBookmarkPosition(const uint8_t* /*bookmark*/, bool /*bof*/, bool /*eof*/) {}

std::unique_ptr<TRecord> TDataCursor::GetNewRecordInstance() {
  return OpenTable().GetNewRecordInstance();
}

void TDataCursor::ReturnRecordInstance(std::unique_ptr<TRecord>& record) {
  OpenTable().ReturnRecordInstance(record);
}

bool TDataCursor::GetRecord(int32_t recordNumber, bool readAhead, int32_t direction, TRecord*& record) {
  return OpenTable().GetRecord(this, recordNumber, readAhead, true, direction, record);
}

void TDataCursor::PutRecord(TRecord* record) {
  OpenTable().PutRecord(record);
}

bool TDataCursor::GetNextFreeRecord(TRecord*& record) {
  if (!OpenTable().GetNextFreeRecord(this, record)) return false;
  // The record is given this cursor's record size before the caller sees it; on false the caller's
  // pointer is not touched here.
  record->SetRecordSize(RecordBufferSize);
  return true;
}

void TDataCursor::SetNextFreeRecord(TRecord& record) {
  OpenTable().SetNextFreeRecord(record);
}

int32_t TDataCursor::GetNextFreeRecordNumber() const {
  return OpenTable().GetNextFreeRecordNumber();
}

void TDataCursor::SetNextFreeRecordNumber(int32_t recordNumber) {
  OpenTable().SetNextFreeRecordNumber(recordNumber);
}

int32_t TDataCursor::GetNextFreeRecordID() {
  return OpenTable().GetNextFreeRecordID();
}

void TDataCursor::SetNextFreeRecordID(int32_t id) {
  OpenTable().SetNextFreeRecordID(id);
}

uint8_t TDataCursor::GetRecordStatus(const uint8_t* record) {
  return record[kestrova::RecordStatusOffset];
}

void TDataCursor::PutRecordStatus(uint8_t* record, uint8_t status) {
  record[kestrova::RecordStatusOffset] = status;
}

int32_t TDataCursor::GetRecordNo(const uint8_t* record) {
  int32_t value;
  // Copied byte by byte because the number may stand at an unaligned address in the caller's
  // buffer.
  std::memcpy(&value, record + kestrova::RecordNumberOffset, sizeof(value));
  return value;
}

void TDataCursor::PutRecordNo(uint8_t* record, int32_t recordNumber) {
  std::memcpy(record + kestrova::RecordNumberOffset, &recordNumber, sizeof(recordNumber));
}

int32_t TDataCursor::GetRecordID(const uint8_t* record) {
  int32_t value;
  std::memcpy(&value, record + kestrova::RecordIDOffset, sizeof(value));
  return value;
}

void TDataCursor::PutRecordID(uint8_t* record, int32_t id) {
  std::memcpy(record + kestrova::RecordIDOffset, &id, sizeof(id));
}

int32_t TDataCursor::GetBlobSignature(int32_t fieldNo, const uint8_t* record, bool physicalNumbering) {
  TFieldDefinition definition;
  // The same number can mean two fields once a mapping is set: physical numbering asks the table
  // by position, the other asks the cursor's own definitions.
  if (physicalNumbering) {
    OpenTable().GetFieldDefinitionByPos(fieldNo, definition);
  } else {
    GetFieldDefinition(fieldNo, definition);
  }
  int32_t signature;
  std::memcpy(&signature, record + definition.Offset + kestrova::BlobSignatureOffset, sizeof(signature));
  return signature;
}

void TDataCursor::PutBlobSignature(int32_t fieldNo, uint8_t* record, int32_t signature, bool physicalNumbering) {
  TFieldDefinition definition;
  if (physicalNumbering) {
    OpenTable().GetFieldDefinitionByPos(fieldNo, definition);
  } else {
    GetFieldDefinition(fieldNo, definition);
  }
  std::memcpy(record + definition.Offset + kestrova::BlobSignatureOffset, &signature, sizeof(signature));
}

int32_t TDataCursor::GetBlobBlockBufferSize() {
  // A block size of 512 leaves 494 bytes.
  return GetBlobBlockSize() - 18;
}

// ---------------------------------------------------------------------------------------------
// Callbacks.

void TDataCursor::SetPasswordCallback(intptr_t userData, pPasswordCallback callback) {
  // The function comes first in the stored pair, the reverse of the parameters. As ClearOpenState
  // drops it, it has to be set again for each opening.
  PasswordCallback = {callback, userData};
}
void TDataCursor::SetRepairProgressCallback(intptr_t userData, pSteppedProgressCallback callback) {
  RepairProgressCallback = {callback, userData};
}
void TDataCursor::SetRepairLogCallback(intptr_t userData, pLogCallback callback) {
  RepairLogCallback = {callback, userData};
}
void TDataCursor::SetUpgradeProgressCallback(intptr_t userData, pSteppedProgressCallback callback) {
  // This callback and the upgrade log's are not cleared by a close.
  UpgradeProgressCallback = {callback, userData};
}
void TDataCursor::SetUpgradeLogCallback(intptr_t userData, pLogCallback callback) {
  UpgradeLogCallback = {callback, userData};
}
void TDataCursor::SetIndexProgressCallback(intptr_t userData, pProgressCallback callback) {
  IndexProgressCallback = {callback, userData};
}
void TDataCursor::SetCopyProgressCallback(intptr_t userData, pProgressCallback callback) {
  CopyProgressCallback = {callback, userData};
}
void TDataCursor::SetOptimizeProgressCallback(intptr_t userData, pProgressCallback callback) {
  OptimizeProgressCallback = {callback, userData};
}
void TDataCursor::SetRestructureProgressCallback(intptr_t userData, pProgressCallback callback) {
  RestructureProgressCallback = {callback, userData};
}
void TDataCursor::SetDataLostCallback(intptr_t userData, pDataLostCallback callback) {
  DataLostCallback = {callback, userData};
}
void TDataCursor::SetImportProgressCallback(intptr_t userData, pProgressCallback callback) {
  ImportProgressCallback = {callback, userData};
}
void TDataCursor::SetExportProgressCallback(intptr_t userData, pProgressCallback callback) {
  ExportProgressCallback = {callback, userData};
}
void TDataCursor::SetBackupProgressCallback(intptr_t userData, pProgressCallback callback) {
  BackupProgressCallback = {callback, userData};
}
void TDataCursor::SetRestoreProgressCallback(intptr_t userData, pProgressCallback callback) {
  RestoreProgressCallback = {callback, userData};
}

// ---------------------------------------------------------------------------------------------
// The table image travels with the table's transactions and BLOBs.

void TDataCursor::BeginBufferLoad() {
  // An image is read from the files, and a saved one replaces them.
  CheckNotInTransaction();
  // The server begins first: if it refuses, no load is begun on the local table.
  if (GetIsRemote()) SendCursorRequest(REQUEST_BEGINBUFFERLOAD, [] {});
  OpenTable().BeginBufferLoad();
}
void TDataCursor::EndBufferLoad() {
  if (GetIsRemote()) SendCursorRequest(REQUEST_ENDBUFFERLOAD, [] {});
  OpenTable().EndBufferLoad();
}
void TDataCursor::BeginBufferSave() {
  CheckNotInTransaction();
  if (GetIsRemote()) SendCursorRequest(REQUEST_BEGINBUFFERSAVE, [] {});
  OpenTable().BeginBufferSave();
}
void TDataCursor::EndBufferSave() {
  if (GetIsRemote()) {
    // The table packs its image into the request; the server answers with the new table.
    SendCursorRequest(REQUEST_ENDBUFFERSAVE, [&] { OpenTable().EndBufferSave(); });
    // The answer is read in the order it is packed, the table's information before the cursor's.
    UnpackStaticTableInfo();
    UnpackCursorInfo();
    return;
  }
  OpenTable().EndBufferSave();
  // The table's files were replaced: the cursor starts again from their beginning.
  SetToBegin();
  // The refresh follows the move to the beginning, so that the old position is not looked up in
  // the replaced files.
  Refresh();
}
void TDataCursor::DiscardBufferSave() {
  // A server ends its image, whichever it is, without writing it when asked to end a load.
  if (GetIsRemote()) {
    try {
      SendCursorRequest(REQUEST_ENDBUFFERLOAD, [] {});
    } catch (...) {
      // The local image is dropped even when the server cannot be reached, and the request's error
      // still goes to the caller.
      OpenTable().EndBufferSave(true);
      throw;
    }
  }
  // True discards the image, where EndBufferSave passes nothing and has it written.
  OpenTable().EndBufferSave(true);
}
int32_t TDataCursor::LoadFromBuffer(uint8_t* buffer, int32_t offset, int32_t length) {
  return OpenTable().LoadFromBuffer(buffer, offset, length);
}
int32_t TDataCursor::SaveToBuffer(const uint8_t* buffer, int32_t offset, int32_t length) {
  return OpenTable().SaveToBuffer(buffer, offset, length);
}
int32_t TDataCursor::GetBufferSize() {
  // A closed cursor answers 0 here, while loading and saving go through OpenTable and need an open
  // one.
  return Table != nullptr ? Table->GetBufferSize() : 0;
}
