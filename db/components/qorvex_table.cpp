/*
 * Opens a table through an engine cursor and answers questions about the table whether or not it
 * is open. Opening checks the name, configures and opens a cursor, and then selects the index the
 * properties ask for. Information methods go through WithCursor, which borrows the table's own
 * cursor or makes a temporary one, and keeps a database flag set meanwhile. Changes to the name or
 * the access flags require a closed table, and a property change marks the cached definitions as
 * outdated.
 */
#include "db/components/qorvex_table.h"

#include <exception>

#include "db/components/qorvex_database.h"
#include "db/components/qorvex_finally.h"
#include "db/components/qorvex_session.h"
#include "db/components/restructure_field_defs.h"
#include "db/components/restructure_index_defs.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/index_definition.h"
#include "db/support/errors.h"
#include "db/support/string_functions.h"
#include "db/support/word_lists.h"
#include "platform/base/text.h"
#include "platform/data/application.h"
#include "platform/data/master_data_link.h"
#include "platform/io/string_list.h"

using kestrova::WithRestore;

namespace {

constexpr char SNoTableName[] = "Missing table name.";
constexpr char SInMemoryNoFields[] =
    "You must define at least one field before you can open an in-memory table at design-time";
// A database of this name, in any letter case, makes the table an in-memory one; see
// SetDatabaseName.
constexpr char MemoryDatabaseName[] = "Memory";
constexpr std::size_t MaxNameLength = 255;

}  // namespace

TQORVEXTable::TQORVEXTable(TComponent* owner)
    : TQORVEXDBDataSet(owner),
      FIndexDefs(std::make_unique<TIndexDefs>(this)),
      FMasterLink(std::make_unique<TMasterDataLink>(this)),
      FRestructureFieldDefs(std::make_unique<TRestructureFieldDefs>(this)),
      FRestructureIndexDefs(std::make_unique<TRestructureIndexDefs>(this)),
      FStopWords(std::make_unique<TStringList>()) {
  // Both handlers capture this table, so the link must not outlive it; the destructor frees the
  // link itself.
  FMasterLink->OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
}

TQORVEXTable::~TQORVEXTable() {
  // Comes first, while the link and the definitions still exist and calls still reach this class's
  // own overrides.
  CloseOnDestroy();
  FStopWords.reset();
  FMasterLink.reset();
  FRestructureFieldDefs.reset();
  FRestructureIndexDefs.reset();
  FIndexDefs.reset();
}

// ---- Opening and closing

TDataCursor* TQORVEXTable::CreateHandle() {
  if (FTableName.empty()) DatabaseError(SNoTableName, this);
  // Must precede GetHandle: in the designer it may have to create the in-memory table that is
  // about to be opened.
  CheckForMemoryTable(true);
  FIndexDefs->SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = GetHandle();
  // The definitions that name the index are read through this cursor: a second cursor on the
  // table would be refused while this one holds it exclusively.
  std::string indexName;
  // Borrowed only while the index name is looked up, and cleared even if the lookup throws, so it
  // never points to a freed cursor.
  FOpeningCursor = cursor.get();
  WithRestore([&] { indexName = GetIndexParams(FIndexSelection, FIndexByFieldNames); },
              [&] { FOpeningCursor = nullptr; });
  if (!indexName.empty()) cursor->SetIndexName(ToShortString(indexName));
  // Ownership passes to the caller only here; after an earlier exception the unique_ptr frees the
  // cursor.
  return cursor.release();
}

std::unique_ptr<TDataCursor> TQORVEXTable::NewCursor(bool exclusive) {
  // The cursor comes back configured but not open; GetHandle and GetTempCursor open it if needed.
  auto cursor = std::make_unique<TDataCursor>(DBHandle());
  cursor->SetTableName(ToShortString(FTableName));
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(FReadOnly);
  cursor->SetInMemory(FInMemory);
  TQORVEXSession* session = Database() != nullptr ? Database()->Session() : DBSession();
  // The session's address travels as an integer beside the static callback, so the callback can
  // tell which session is being asked for a password.
  cursor->SetPasswordCallback(reinterpret_cast<intptr_t>(session), TQORVEXSession::GetPasswordCallback);
  return cursor;
}

std::unique_ptr<TDataCursor> TQORVEXTable::GetHandle() {
  std::unique_ptr<TDataCursor> cursor = NewCursor(FExclusive);
  cursor->OpenCursor(false);
  // Takes over the state the cursor really got, which GetCanModify then uses. The field is set
  // directly, without the inactive check in SetReadOnly.
  FReadOnly = cursor->ReadOnly;
  return cursor;
}

void TQORVEXTable::PrepareCursor() { CheckMasterRange(); }

void TQORVEXTable::DestroyHandle() {
  // The lookup cursor goes first, then the main handle; only then may the designer's in-memory
  // table be dropped, as no cursor of this component is left on it.
  DestroyLookupCursor();
  TQORVEXDBDataSet::DestroyHandle();
  CheckForMemoryTable(false);
}

void TQORVEXTable::InternalRefresh() {
  TQORVEXDBDataSet::InternalRefresh();
  if (FLookupCursor != nullptr) FLookupCursor->Refresh();
}

// Only the designer makes and drops in-memory tables around opening and closing.
void TQORVEXTable::CheckForMemoryTable(bool opening) {
  if (!Designing() || !FInMemory) return;
  // Thrown outside the try block below, so this message does reach the user.
  if (opening && FieldDefs().Count() == 0) throw Exception(SInMemoryNoFields);
  // A failure here leaves the open or the close to report what is wrong with the table.
  try {
    if (opening && !Exists()) CreateTable();
    if (!opening && Exists()) DeleteTable();
  } catch (const std::exception&) {
  }
}

bool TQORVEXTable::Designing() const { return ComponentState().Contains(csDesigning); }

// ---- Names and flags

void TQORVEXTable::SetTableName(const std::string& value) {
  // During loading the value is stored as it stands: no slash conversion, cut, split or change
  // event.
  if (ComponentState().Contains(csLoading)) {
    FTableName = value;
    return;
  }
  std::string name = ConvertSlashes(value);
  if (name.size() > MaxNameLength) name.resize(MaxNameLength);
  // Compared after conversion and cutting, so another spelling of the same name is accepted even
  // while the table is open.
  if (name == FTableName) return;
  CheckInactive();
  // With "data/orders", the directory "data/" becomes the database name and "orders" the table
  // name. The separator stays with the directory. An in-memory table drops the directory part but
  // keeps its database name.
  if (ContainsDirectory(name)) {
    const std::size_t slash = name.find_last_of("/:");
    const std::string directory = slash == std::string::npos ? std::string{} : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!FInMemory && !name.empty()) SetDatabaseName(directory);
    FTableName = file;
  } else {
    FTableName = name;
  }
  DataEvent(dePropertyChange, 0);
}

void TQORVEXTable::SetDatabaseName(const std::string& value) {
  TQORVEXDBDataSet::SetDatabaseName(value);
  // Derived from the name the base class now reports, so the flag follows each change of database,
  // including one made by SetTableName.
  FInMemory = SameText(DatabaseName(), MemoryDatabaseName);
}

void TQORVEXTable::SetExclusive(bool value) {
  if (value == FExclusive) return;
  CheckInactive();
  FExclusive = value;
}

void TQORVEXTable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

bool TQORVEXTable::GetCanModify() const { return TQORVEXDBDataSet::GetCanModify() && !FReadOnly; }

void TQORVEXTable::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == dePropertyChange) {
    // Outdated before the event is passed on, so whoever reacts to it does not take the old
    // definitions for current.
    FIndexDefs->SetUpdated(false);
    FRestructureFieldDefs->SetUpdated(false);
    FRestructureIndexDefs->SetUpdated(false);
  }
  TQORVEXDBDataSet::DataEvent(event, info);
}

void TQORVEXTable::DefChanged(TDefCollection&) { FStoreDefs = true; }

// ---- Temporary cursors

std::unique_ptr<TDataCursor> TQORVEXTable::GetTempCursor(bool open, bool exclusive, bool) {
  std::unique_ptr<TDataCursor> cursor = NewCursor(exclusive);
  if (open) cursor->OpenCursor(false);
  return cursor;
}

void TQORVEXTable::FreeTempCursor(std::unique_ptr<TDataCursor>& cursor) {
  // The table's own handle is left alone, since only closing the table may end it.
  if (cursor == nullptr || cursor.get() == Handle()) return;
  // Moved out first: the caller's pointer is empty at once, and the cursor is freed even if
  // closing it throws.
  std::unique_ptr<TDataCursor> closing = std::move(cursor);
  if (closing->IsOpen) closing->CloseCursor(true);
}

// Runs the body on the table's own cursor if there is one, ignoring open and exclusive, and leaves
// that cursor open. Otherwise a temporary cursor is made and freed afterwards. The flag is cleared
// on every path, also when the body throws.
void TQORVEXTable::WithCursor(int flag, bool open, bool exclusive, const std::function<void(TDataCursor&)>& body) {
  SetDBFlag(flag, true);
  WithRestore(
      [&] {
        if (TDataCursor* own = OwnCursor()) {
          body(*own);
          return;
        }
        std::unique_ptr<TDataCursor> cursor = GetTempCursor(open, exclusive);
        WithRestore([&] { body(*cursor); }, [&] { FreeTempCursor(cursor); });
      },
      [&] { SetDBFlag(flag, false); });
}

template <typename T>
T TQORVEXTable::Info(bool open, T (TDataCursor::*getter)()) {
  T value{};
  WithCursor(InfoFlag, open, false, [&](TDataCursor& cursor) { value = (cursor.*getter)(); });
  return value;
}

// ---- Information about the table

int32_t TQORVEXTable::PhysicalRecordCount() {
  CheckActive();
  return Handle() != nullptr ? Handle()->GetActualRecordCount() : 0;
}

// These getters pass false for open, so a temporary cursor is configured but not opened for them.
// The text index methods below pass true.
uint16_t TQORVEXTable::BlobBlockSize() { return Info(false, &TDataCursor::GetBlobBlockSize); }
int32_t TQORVEXTable::LastAutoIncValue() { return Info(false, &TDataCursor::GetLastRecordID); }
std::string TQORVEXTable::VersionNum() { return Info(false, &TDataCursor::GetVersionNum); }
uint16_t TQORVEXTable::UserMajorVersion() { return Info(false, &TDataCursor::GetUserMajorVersion); }
uint16_t TQORVEXTable::UserMinorVersion() { return Info(false, &TDataCursor::GetUserMinorVersion); }
uint16_t TQORVEXTable::LanguageID() { return Info(false, &TDataCursor::GetLanguageID); }
uint16_t TQORVEXTable::SortID() { return Info(false, &TDataCursor::GetSortID); }
bool TQORVEXTable::Encrypted() { return Info(false, &TDataCursor::GetEncrypted); }
std::string TQORVEXTable::Password() { return Info(false, &TDataCursor::GetPassword); }
std::string TQORVEXTable::Description() { return Info(false, &TDataCursor::GetDescription); }
double TQORVEXTable::LastUpdated() { return Info(false, &TDataCursor::GetLastUpdated); }

std::string TQORVEXTable::TextIndexFields() {
  std::string fields;
  WithCursor(InfoFlag, true, false, [&](TDataCursor& cursor) {
    TIndexDefinition definition;
    cursor.GetIndexDefinition(kestrova::TextIndexSlot, definition);
    std::string name;
    TIndexOptions options;
    // Decoding yields the name and options as well; only the field list is kept.
    DecodeIndexDefinition(definition, kestrova::TextIndexSlot, name, fields, options);
  });
  return fields;
}

// Refills and returns the table's own list, so a caller who needs the words beyond the next call
// must copy them.
TStringList& TQORVEXTable::TextIndexStopWords() {
  WithCursor(InfoFlag, true, false, [&](TDataCursor& cursor) { FStopWords->Assign(cursor.GetTextStopWords()); });
  return *FStopWords;
}

std::string TQORVEXTable::TextIndexSpaceChars() {
  std::string chars;
  WithCursor(InfoFlag, true, false,
             [&](TDataCursor& cursor) { chars = CharSetToString(cursor.GetTextSpaceChars()); });
  return chars;
}

std::string TQORVEXTable::TextIndexIncludeChars() {
  std::string chars;
  WithCursor(InfoFlag, true, false,
             [&](TDataCursor& cursor) { chars = CharSetToString(cursor.GetTextIncludeChars()); });
  return chars;
}

bool TQORVEXTable::Exists() {
  // An open table answers without asking the directory. A missing name or database handle counts
  // as not existing, not as an error.
  if (Active()) return true;
  if (FTableName.empty()) return false;
  bool exists = false;
  SetDBFlag(InfoFlag, true);
  WithRestore(
      [&] {
        TDataDirectory* directory = DBHandle();
        exists = directory != nullptr && directory->DataTableExists(ToShortString(FTableName), FInMemory);
      },
      [&] { SetDBFlag(InfoFlag, false); });
  return exists;
}

std::string TQORVEXTable::FullTableName() {
  CheckActive();
  TQORVEXDatabase* database = Database();
  std::string directory;
  if (database != nullptr) {
    // A remote database is identified by its name on the server, a local one by its directory;
    // without a database the directory part starts out empty.
    const bool remote = database->Session() != nullptr && database->Session()->SessionType() == stRemote;
    directory = remote ? database->RemoteDatabase() : database->Directory();
  }
  return AddBS(directory) + FTableName;
}
