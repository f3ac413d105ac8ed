#include "db/engine/data_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/engine/unfinished_creation.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/scrambler.h"
#include "platform/base/date_time.h"
#include "platform/base/text.h"

using namespace kestrova;

namespace {

int32_t NextCounter(int32_t value) {
  return value >= MaxRecordID ? 1 : value + 1;
}

// The characters of a header text, scrambled or unscrambled alike (the mixing is its own inverse).
template <std::size_t Capacity>
void ScrambleText(TPackedString<Capacity>& text) {
  EncryptBuffer(text.Chars, text.Size(), TScramblerSeeds::GetTextSeeds());
}

template <std::size_t Capacity>
std::string PlainText(TPackedString<Capacity> text, bool scrambled) {
  if (scrambled) ScrambleText(text);
  return text.Get();
}

// Shared by every data file of the program, so that no two lists of definitions share a stamp.
uint64_t NewFieldsStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A creation stamp (see TDataHeader::CreationStamp), never 0: a table created again in the same
// file, by this program or another, draws another one but once in 2^24 - 1 times. Drawn from a
// sequence seeded once from the system's randomness, so that creating a table (every SQL result
// table is one) costs no system call, and mixed with the clock: a process forked from this one
// goes on from the same place in the sequence.
uint32_t NewCreationStamp() {
  static const uint64_t seed = [] {
    try {
      std::random_device device;
      return (uint64_t{device()} << 32) ^ device();
    } catch (...) {
      // Without the system's randomness, the clock still differs from one program's start to
      // another's.
      return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }();
  static std::atomic<uint64_t> count{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t drawn = count.fetch_add(1, std::memory_order_relaxed) + 1;
  // Mixed as splitmix64 mixes: neighbouring counts, and one count drawn at two moments, give
  // unrelated stamps.
  uint64_t mixed = (seed ^ now) + drawn * 0x9E3779B97F4A7C15ULL;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
  mixed ^= mixed >> 31;
  const auto stamp = static_cast<uint32_t>(mixed & 0xFFFFFF);
  return stamp != 0 ? stamp : 1;
}

}  // namespace

TDataFile::TDataFile(TDataTable* table) : Table(table), FFieldsStamp(NewFieldsStamp()), FRecordStack(this) {}

void TDataFile::FieldsChanged() {
  FFieldsStamp = NewFieldsStamp();
}

TDataFile::~TDataFile() {
  try {
    CloseFile();
  } catch (...) {
    // Closing reports nothing worth raising from a destructor.
  }
}

// ---------------------------------------------------------------------------------------------
// Header and file.

void TDataFile::OpenFile() {
  OpenFile(true);
}

void TDataFile::OpenFile(bool notForRepair) {
  if (IsOpen) return;
  FFieldDefinitions.clear();
  FieldsChanged();
  StoredEncrypted = -1;
  TFileHandler::OpenFile();
  try {
    if (GetSize() < DataHeaderSize) RaiseDataError(QORVEX_HEADERCORRUPT);
    ReadHeader();
    // The size is taken after the header: another program may be appending, and it writes its
    // records before the header that counts them, so a size read first could miss records the
    // header then counts.
    const int64_t fileSize = GetSize();
    if (notForRepair) {
      CheckHeaderVersion();
      CheckHeaderLimits(Header, fileSize);
      // No password could ever open such a table: its Encrypted byte is damaged.
      if (Header.Encrypted != 0 && Header.Password.Length == 0) RaiseDataError(QORVEX_HEADERCORRUPT);
    } else {
      if (Header.FieldCount > MaxFieldCount ||
          DataHeaderSize + int64_t{FieldDefinitionSize} * Header.FieldCount > fileSize)
        RaiseDataError(QORVEX_HEADERCORRUPT);
      TakeEncryptionForRepair();
    }
    FFieldDefinitions.assign(Header.FieldCount, TFieldDefinition{});
    ReadFields();
    if (!notForRepair) CheckRepairableVersion();
    ResetRecordCache();
  } catch (const EQORVEXEngineError& error) {
    CloseFile();
    // What a cut creation left is no table, as the database counts it: the open says so, as for
    // a missing file, rather than naming damage that no repair could mend.
    const bool headerRefused =
        error.ErrorCode == QORVEX_HEADERCORRUPT || error.ErrorCode == QORVEX_OLDVERSION;
    if (headerRefused && !InMemory && IsUnfinishedCreation(FileName)) RaiseCode(QORVEX_OSENOENT);
    throw;
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TDataFile::CloseFile() {
  FreeAllRecords();
  FFieldDefinitions.clear();
  FieldsChanged();
  TFileHandler::CloseFile();
}

void TDataFile::CreateDataFile(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                               uint16_t userMinorVersion, bool encrypted, const std::string& password,
                               const std::string& description, uint16_t blobBlockSize,
                               std::span<const TFieldDefinition> fields) {
  CheckPasswordGiven(encrypted, password);
  if (fields.size() > static_cast<std::size_t>(MaxFieldCount)) RaiseDataError(QORVEX_FLDLIMIT);
  TDataHeader header;
  header.LanguageID = languageId;
  header.SortID = sortId;
  header.UserMajorVersion = userMajorVersion;
  header.UserMinorVersion = userMinorVersion;
  header.Encrypted = encrypted ? 1 : 0;
  header.BlobBlockSize = blobBlockSize;
  int32_t blobFields = 0;
  int32_t recordSize = FirstFieldOffset;
  for (const TFieldDefinition& field : fields) {
    if (field.DataType == dtBlob && ++blobFields > MaxBlobFields) RaiseDataError(QORVEX_BLOBLIMIT);
    if (IsStoredField(field)) recordSize += field.PhysicalSize + 1;
  }
  if (recordSize > MaxRecordSize) RaiseDataError(QORVEX_RECTOOBIG);
  header.FieldCount = static_cast<uint16_t>(fields.size());
  header.BlobFieldCount = static_cast<uint16_t>(blobFields);
  header.VersionNum = CurrentTableVersion;
  header.NextFreeRecord = 0;
  header.NextNewRecord = 1;
  header.LastRecordID = 0;
  header.LastUpdateStamp = 0;
  header.RecordSize = static_cast<uint16_t>(recordSize);
  header.HeaderModified = 1;
  const uint32_t stamp = NewCreationStamp();
  for (int i = 0; i < 3; ++i) header.CreationStamp[i] = static_cast<uint8_t>(stamp >> (8 * i));

  FreeRecordBuffers();
  Header = header;
  StorePasswordAndDescription(password, description);
  FFieldDefinitions.assign(fields.begin(), fields.end());
  FieldsChanged();
  FieldsModified = true;
  ResetRecordCache();
  CreateFile();
}

uint32_t TDataFile::GetCreationStamp() const {
  const uint8_t* stamp = Header.CreationStamp;
  return stamp[0] | (uint32_t{stamp[1]} << 8) | (uint32_t{stamp[2]} << 16);
}

void TDataFile::ReadHeader() {
  {
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseDataError(QORVEX_READERR);
    Read(&Header, DataHeaderSize);
  }
  TakeStoredWriteSign();
  Header.HeaderModified = 0;
}

void TDataFile::TakeStoredWriteSign() {
  FStoredWriteSign = Header.WriteSign != 0;
  Header.WriteSign = 0;
}

void TDataFile::WriteSign(bool set) {
  const uint8_t sign = set ? 1 : 0;
  {
    // Called before another write of this file too (BeforeWrite), between its seek and its
    // transfer: the position is given back.
    THandlerLock lock(*this);
    const int64_t position = GetPos();
    const int64_t at = offsetof(TDataHeader, WriteSign);
    if (Seek(at, 0) != at) RaiseDataError(QORVEX_WRITEERR);
    try {
      TFileHandler::Write(&sign, 1);
    } catch (...) {
      Seek(position, 0);
      throw;
    }
    if (Seek(position, 0) != position) RaiseDataError(QORVEX_WRITEERR);
  }
  FStoredWriteSign = set;
}

void TDataFile::BeforeWrite() {
  if (Table != nullptr) Table->BeforeFilesWrite();
}

bool TDataFile::WriteHeader(bool force) {
  if (!force && Header.HeaderModified == 0) return false;
  Header.LastUpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Header.LastUpdateStamp) + 1);
  Header.EngineVersion = EngineVersionScaled;
  Header.LastUpdated = Now() - DayNumberOf18991230;
  // A header written while the table's files are out of step keeps the sign they carry; the one
  // that ends the change clears it.
  const bool sign = Table != nullptr && Table->KeepsWriteSign();
  Header.WriteSign = sign ? 1 : 0;
  try {
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseDataError(QORVEX_WRITEERR);
    Write(&Header, DataHeaderSize);
  } catch (...) {
    Header.WriteSign = 0;
    throw;
  }
  Header.WriteSign = 0;
  FStoredWriteSign = sign;
  Table->HeadersWritten = true;
  Header.HeaderModified = 0;
  return true;
}

void TDataFile::UpdateHeaderStamp() {
  Header.LastUpdateStamp = static_cast<int32_t>(static_cast<uint32_t>(Header.LastUpdateStamp) + 1);
  Header.HeaderModified = 1;
  Table->HeadersWritten = true;
}

bool TDataFile::CheckForChanges() {
  TDataHeader header;
  {
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) RaiseDataError(QORVEX_READERR);
    Read(&header, DataHeaderSize);
  }
  // The sign comes and goes with another program's flush, which moves the stamp at its end; a
  // sign left by one cut off before it is read all the same.
  FStoredWriteSign = header.WriteSign != 0;
  header.WriteSign = 0;
  if (header.LastUpdateStamp == Header.LastUpdateStamp) return false;
  // The records and definitions in memory are laid out by the known header; a header that
  // changes them, or breaks the limits, is not taken.
  if (header.RecordSize != Header.RecordSize || header.FieldCount != Header.FieldCount ||
      header.VersionNum != Header.VersionNum) {
    RaiseDataError(QORVEX_HEADERCORRUPT);
  }
  CheckHeaderLimits(header, -1);
  Header = header;
  Header.HeaderModified = 0;
  return true;
}

void TDataFile::ClearHeader() {
  WriteEmptiedHeader();
  CutBehindHeader();
}

std::function<void()> TDataFile::WriteEmptiedHeader() {
  std::function<void()> takeBack = [this, before = Header] { Header = before; };
  Header.LastUpdateStamp = 0;
  Header.NextFreeRecord = 0;
  Header.NextNewRecord = 1;
  Header.LastRecordID = 0;
  Header.HeaderModified = 1;
  WriteHeaderOrTakeBack([this] { WriteHeader(true); }, takeBack);
  // The emptied table's stamps start again; its header is written once more with the next.
  Header.LastUpdateStamp = 0;
  Header.HeaderModified = 1;
  return takeBack;
}

void TDataFile::CutBehindHeader() {
  CutBehind(DataHeaderSize + int64_t{FieldDefinitionSize} * Header.FieldCount,
                                Session().ForceBufferFlush);
}

int32_t TDataFile::ReadStoredNextNewRecord() {
  TDataHeader stored;
  THandlerLock lock(*this);
  if (Seek(0, 0) != 0) RaiseDataError(QORVEX_READERR);
  Read(&stored, DataHeaderSize);
  return stored.NextNewRecord;
}

int32_t TDataFile::FirstRecordToCut(int32_t storedNextNewRecord) const {
  // A record appended since and written when the full cache made room is on disk alone: the cut
  // keeps it and every record before it, which the cache or the file holds.
  for (int32_t number = Header.NextNewRecord - 1; number >= storedNextNewRecord; --number) {
    if (FindRecordBuffer(number) == nullptr) return number + 1;
  }
  return storedNextNewRecord;
}

bool TDataFile::RecordsStoredSince(uint64_t mark) const {
  if (FRecordsStored == mark) return false;
  // The stores since mark are among those since the records written were forgotten, and every
  // record those wrote is cut off.
  return mark < FStoredAtForget || FLowestRecordWritten < FCutFrom;
}

void TDataFile::CutToStoredHeader() noexcept {
  try {
    TDataHeader stored;
    THandlerLock lock(*this);
    if (Seek(0, 0) != 0) return;
    Read(&stored, DataHeaderSize);
    if (stored.RecordSize != Header.RecordSize || stored.FieldCount != Header.FieldCount) return;
    const int32_t firstCut = FirstRecordToCut(std::max<int32_t>(stored.NextNewRecord, 1));
    const int64_t end = RecordPosition(firstCut);
    if (GetSize() > end) {
      if (Seek(end, 0) != end) return;
      Write(nullptr, 0);
    }
    FCutFrom = firstCut;
    // The records cut off are no longer on disk: the caches, which may go on, write them again
    // with the header that counts them.
    for (TRecord* record : FRecords.Sorted()) {
      if (record->RecordNumber >= firstCut) record->Modified = true;
    }
  } catch (...) {
    // The records past the header stay; the open refuses the file until the repair.
  }
}

void TDataFile::ReadFields() {
  const int32_t size = FieldDefinitionSize * Header.FieldCount;
  FFieldDefinitions.resize(Header.FieldCount);
  // Before the read, which can fail with the list already changed.
  FieldsChanged();
  if (size > 0) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    {
      THandlerLock lock(*this);
      if (Seek(DataHeaderSize, 0) != DataHeaderSize) RaiseDataError(QORVEX_READERR);
      Read(buffer.data(), size);
    }
    if (GetEncrypted()) DecryptBuffer(buffer.data(), buffer.size(), TScramblerSeeds::GetTableSeeds());
    std::memcpy(FFieldDefinitions.data(), buffer.data(), buffer.size());
  }
  FieldsModified = false;
}

bool TDataFile::WriteFields() {
  if (!FieldsModified) return false;
  const int32_t size = FieldDefinitionSize * static_cast<int32_t>(FFieldDefinitions.size());
  if (size > 0) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    std::memcpy(buffer.data(), FFieldDefinitions.data(), buffer.size());
    if (GetEncrypted()) EncryptBuffer(buffer.data(), buffer.size(), TScramblerSeeds::GetTableSeeds());
    THandlerLock lock(*this);
    if (Seek(DataHeaderSize, 0) != DataHeaderSize) RaiseDataError(QORVEX_WRITEERR);
    Write(buffer.data(), size);
  }
  if (Session().ForceBufferFlush) Flush();
  FieldsModified = false;
  return true;
}

void TDataFile::GetHeader(TDataHeader& header) const {
  header = Header;
}

void TDataFile::UpdateHeader(const std::string& password, const std::string& description,
                             int32_t lastRecordId, uint16_t userMajorVersion, uint16_t userMinorVersion) {
  CheckPasswordGiven(GetEncrypted(), password);
  StorePasswordAndDescription(password, description);
  Header.LastRecordID = lastRecordId;
  Header.UserMajorVersion = userMajorVersion;
  Header.UserMinorVersion = userMinorVersion;
  Header.HeaderModified = 1;
}

void TDataFile::CheckHeaderVersion() {
  if (Header.VersionNum != CurrentTableVersion) RaiseDataError(QORVEX_OLDVERSION);
}

int32_t TDataFile::GetBlobBlockSize() const {
  const int32_t size = Header.BlobBlockSize;
  return size == 0 ? DefaultBlobBlockSize : size;
}

int64_t TDataFile::GetFileSize() const {
  return int64_t{GetPhysicalRecordsUsed()} * Header.RecordSize +
         int64_t{FieldDefinitionSize} * Header.FieldCount + DataHeaderSize;
}

double TDataFile::GetLastUpdated() const {
  return Header.LastUpdated + DayNumberOf18991230;
}

std::string TDataFile::GetDescription() const {
  return PlainText(Header.Description, GetEncrypted());
}

std::string TDataFile::GetPassword() const {
  return GetEncrypted() ? PlainText(Header.Password, true) : std::string();
}

std::string TDataFile::GetTableName() const {
  return Table != nullptr ? Table->TableName : std::string();
}

std::string TDataFile::GetProperDataDirectoryName() const {
  return Table != nullptr ? Table->GetProperDataDirectoryName() : std::string();
}

// ---------------------------------------------------------------------------------------------
// Field definitions.

bool TDataFile::GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) const {
  if (position < 1 || position > static_cast<int32_t>(FFieldDefinitions.size())) return false;
  definition = FFieldDefinitions[static_cast<std::size_t>(position - 1)];
  return true;
}

bool TDataFile::GetFieldDefinitionByNumber(uint16_t fieldNo, TFieldDefinition& definition) const {
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i].FieldNo != fieldNo) continue;
    definition = FFieldDefinitions[i];
    definition.Position = static_cast<uint16_t>(i + 1);
    return true;
  }
  return false;
}

const TFieldDefinition* TDataFile::FieldDefinitionAt(int32_t position) const {
  if (position < 1 || position > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[static_cast<std::size_t>(position - 1)];
}

const TFieldDefinition* TDataFile::SearchFieldDefinition(uint16_t fieldNo) const {
  const auto at = std::find_if(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                               [&](const TFieldDefinition& field) { return field.FieldNo == fieldNo; });
  return at != FFieldDefinitions.end() ? &*at : nullptr;
}

bool TDataFile::GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) const {
  const int32_t position = GetFieldNumber(name);
  if (position == 0) return false;
  definition = FFieldDefinitions[static_cast<std::size_t>(position - 1)];
  definition.Position = static_cast<uint16_t>(position);
  return true;
}

int32_t TDataFile::GetFieldNumber(const std::string& name) const {
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (SameText(FFieldDefinitions[i].Name.Get(), name)) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

void TDataFile::UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition) {
  if (position < 1 || position > static_cast<int32_t>(FFieldDefinitions.size())) return;
  TFieldDefinition& stored = FFieldDefinitions[static_cast<std::size_t>(position - 1)];
  stored.FieldNo = definition.FieldNo;
  stored.Name = definition.Name;
  stored.SubType = definition.SubType;
  stored.Description = definition.Description;
  stored.Required = definition.Required;
  stored.MinValue = definition.MinValue;
  stored.MaxValue = definition.MaxValue;
  stored.DefaultValue = definition.DefaultValue;
  FieldsChanged();
  FieldsModified = true;
}

// ---------------------------------------------------------------------------------------------
// Record numbers and record IDs.

int32_t TDataFile::GetNextFreeRecordNumber() const {
  if (Header.NextFreeRecord != 0 && !Table->GetNoPrimaryIndex()) return Header.NextFreeRecord;
  return Header.NextNewRecord;
}

void TDataFile::SetNextFreeRecordNumber(int32_t recordNumber) {
  if (Header.NextFreeRecord == recordNumber) return;
  Header.NextFreeRecord = recordNumber;
  Header.HeaderModified = 1;
}

bool TDataFile::GetNextFreeRecord(TDataCursor* cursor, TRecord*& record) {
  record = nullptr;
  const int32_t recordNumber = GetNextFreeRecordNumber();
  const bool reuse = recordNumber != Header.NextNewRecord;
  // A head outside the table would otherwise be taken for a slot to overwrite.
  if (reuse && (recordNumber < 1 || recordNumber >= Header.NextNewRecord)) RaiseDataError(QORVEX_FILECORRUPT);
  TRecord* fetched = nullptr;
  if (!GetRecord(cursor, recordNumber, false, false, 1, fetched)) return false;
  const int32_t link = fetched->GetNextFreeRecord();
  // Only a deleted record whose link stays inside the table may be reused: a damaged chain must
  // never lead an insertion over a live record.
  if (reuse &&
      (!fetched->GetIsDeleted() || link < 0 || link >= Header.NextNewRecord || link == recordNumber)) {
    PutRecord(fetched);
    RaiseDataError(QORVEX_FILECORRUPT);
  }
  SetNextFreeRecordNumber(link);
  record = fetched;
  return true;
}

void TDataFile::SetNextFreeRecord(TRecord& record) {
  record.SetIsDeleted(true);
  const int32_t head = Header.NextFreeRecord;
  record.SetNextFreeRecord(GetNextFreeRecordNumber() == Header.NextNewRecord ? 0 : head);
  SetNextFreeRecordNumber(record.RecordNumber);
}

int32_t TDataFile::GetNextFreeRecordID() {
  if (Header.LastRecordID >= MaxRecordID) RaiseDataError(QORVEX_FLDLIMIT);
  ++Header.LastRecordID;
  Header.HeaderModified = 1;
  return Header.LastRecordID;
}

void TDataFile::SetNextFreeRecordID(int32_t id) {
  if (Header.LastRecordID == id) return;
  Header.LastRecordID = id;
  Header.HeaderModified = 1;
}

int32_t TDataFile::GetNextFreeBlobSignature() {
  Header.LastBlobSignature = NextCounter(Header.LastBlobSignature);
  Header.HeaderModified = 1;
  return Header.LastBlobSignature;
}

// ---------------------------------------------------------------------------------------------
// A table of a database server.

void TDataFile::UnpackStaticTableInfo() {
  TDataHeader header;
  if (Table->Unpack(&header, DataHeaderSize) != DataHeaderSize) RaiseError(QORVEX_UNCOMPRESS);
  if (header.FieldCount > MaxFieldCount) RaiseDataError(QORVEX_HEADERCORRUPT);
  std::vector<TFieldDefinition> fields(header.FieldCount);
  for (TFieldDefinition& field : fields) {
    if (Table->Unpack(&field, FieldDefinitionSize) != FieldDefinitionSize) RaiseError(QORVEX_UNCOMPRESS);
  }
  CheckServerTableInfo(header, fields);
  Header = header;
  Header.HeaderModified = 0;
  FFieldDefinitions = std::move(fields);
  FieldsChanged();
  FieldsModified = false;
}

template <typename TUnpack>
void TDataFile::UnpackVariableInfo(TUnpack unpack) {
  int32_t recordCount = 0;
  int32_t lastRecordId = 0;
  double lastUpdated = 0.0;
  if (unpack(&recordCount, 4) != 4 || unpack(&lastRecordId, 4) != 4 || unpack(&lastUpdated, 8) != 8) {
    RaiseError(QORVEX_UNCOMPRESS);
  }
  if (recordCount < 0 || recordCount > MaxPhysicalRecords) RaiseDataError(QORVEX_HEADERCORRUPT);
  Header.NextNewRecord = recordCount + 1;
  Header.LastRecordID = lastRecordId;
  Header.LastUpdated = lastUpdated - DayNumberOf18991230;
}

void TDataFile::UnpackVariableTableInfo() {
  UnpackVariableInfo([this](void* destination, int32_t size) { return Table->Unpack(destination, size); });
}

void TDataFile::LocalUnpackVariableTableInfo(TDataCursor& cursor) {
  UnpackVariableInfo(
      [&cursor](void* destination, int32_t size) { return cursor.LocalUnpack(destination, size); });
}

// ---------------------------------------------------------------------------------------------
// Helpers.

// ---------------------------------------------------------------------------------------------
// Locks.

bool TDataFile::UserWriteLockRecord(int32_t recordNumber) {
  return LockRegion(RecordLockOffset(recordNumber), 1, true);
}

bool TDataFile::UserWriteUnlockRecord(int32_t recordNumber) {
  return LockRegion(RecordLockOffset(recordNumber), 1, false);
}

// Higher record numbers lie at lower bytes: the run's first byte is its last record's.
bool TDataFile::UserWriteLockRecords(int32_t first, int32_t count) {
  return LockBytes(RecordLockOffset(first + count - 1), count, true);
}

bool TDataFile::UserWriteUnlockRecords(int32_t first, int32_t count) {
  return LockBytes(RecordLockOffset(first + count - 1), count, false);
}

std::size_t TDataFile::UserWriteUnlockRecordRuns(const std::vector<std::pair<int32_t, int32_t>>& runs) {
  // From the highest records down is from the lowest bytes up.
  std::vector<std::pair<int64_t, int64_t>> bytes;
  bytes.reserve(runs.size());
  for (const auto& [first, count] : runs) bytes.emplace_back(RecordLockOffset(first + count - 1), count);
  return UnlockByteRuns(bytes);
}

bool TDataFile::UserWriteLockTable() {
  return LockRegion(TableLockOffset, TableLockLength, true);
}

bool TDataFile::UserWriteUnlockTable() {
  return LockRegion(TableLockOffset, TableLockLength, false);
}

bool TDataFile::UserLockSemaphore(int32_t semaphore) {
  return LockRegion(SemaphoreOffset(semaphore), 1, true);
}

bool TDataFile::UserUnlockSemaphore(int32_t semaphore) {
  return LockRegion(SemaphoreOffset(semaphore), 1, false);
}

bool TDataFile::WriteLock() {
  return RetryInternalLock([&] { return LockRegion(WriteLockOffset, 1, true); }, [&] { return IsOpen; });
}

bool TDataFile::WriteUnlock() {
  return LockRegion(WriteLockOffset, 1, false);
}

void TDataFile::RaiseDataError(uint16_t code) const {
  RaiseError(code, {}, {}, GetProperDataDirectoryName(), GetTableName());
}

const TDataSession& TDataFile::Session() const {
  if (Table == nullptr || Table->Directory == nullptr || Table->Directory->Session == nullptr) {
    RaiseError(QORVEX_NOTINITIALIZED);
  }
  return *Table->Directory->Session;
}

void TDataFile::CheckHeaderLimits(const TDataHeader& header, int64_t fileSize) const {
  const int64_t definitionsEnd = DataHeaderSize + int64_t{FieldDefinitionSize} * header.FieldCount;
  const int64_t recordsEnd = definitionsEnd + (int64_t{header.NextNewRecord} - 1) * header.RecordSize;
  const bool damaged = header.RecordSize < FirstFieldOffset || header.FieldCount > MaxFieldCount ||
                       header.NextNewRecord < 1 || header.NextNewRecord - 1 > MaxPhysicalRecords ||
                       recordsEnd > MaxDataFileEnd || header.NextFreeRecord < 0 ||
                       header.NextFreeRecord >= header.NextNewRecord ||
                       (fileSize >= 0 && (definitionsEnd > fileSize || recordsEnd > fileSize));
  if (damaged) RaiseDataError(QORVEX_HEADERCORRUPT);
}

void TDataFile::CheckPasswordGiven(bool encrypted, const std::string& password) const {
  // An encrypted table is opened only with its password, and an empty one is never taken.
  if (encrypted && password.empty()) RaiseDataError(QORVEX_INVALIDPASSWORD);
}

void TDataFile::StorePasswordAndDescription(const std::string& password, const std::string& description) {
  if (GetEncrypted()) {
    Header.Password.Set(std::string_view(password).substr(0, MaxTablePasswordLength));
    ScrambleText(Header.Password);
    Header.Description.Set(std::string_view(description).substr(0, MaxTableDescriptionLength));
    ScrambleText(Header.Description);
  } else {
    Header.Password.Set({});
    Header.Description.Set(std::string_view(description).substr(0, MaxTableDescriptionLength));
  }
}

void TDataFile::ResetRecordCache() {
  ReadAheadRecords = std::max(1, ReadAheadBytes / std::max<int32_t>(Header.RecordSize, 1));
  FCacheHits = 0;
  FReadRequests = 0;
  FPhysicalReads = 0;
  FPhysicalWrites = 0;
  ForgetRecordsWritten();
  FCapacity = ConfiguredCapacity();
}

int32_t TDataFile::ConfiguredCapacity() const {
  const TDataSession& session = Session();
  int32_t capacity = session.MaxTableDataBufferCount;
  if (Header.RecordSize > 0)
    capacity = std::min(session.MaxTableDataBufferSize / Header.RecordSize, capacity);
  return std::max(capacity, 0);
}

int64_t TDataFile::RecordPosition(int32_t recordNumber) const {
  return DataHeaderSize + int64_t{FieldDefinitionSize} * Header.FieldCount +
         (int64_t{recordNumber} - 1) * Header.RecordSize;
}
