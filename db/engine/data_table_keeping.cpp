// A table kept across its closes: the files' handles close (so the table holds no lock and no
// open file that would refuse another program's delete, rename, restructure, emptying or
// exclusive open), while the caches, headers and field definitions stay for the next open of the
// session. A table is kept only when its files' update stamps are the ones its caches know. The
// next open reopens the handles and, under the table's read lock (which the first cursor's open
// takes over, with nothing left to detect), keeps the caches only when the stored headers, the field
// definitions and the files' sizes are byte for byte what they were at the close; anything else
// (another program's change, a replaced or restructured table) drops them, and the table opens
// as new. A shared table's caches are validated once more by the header stamps under the lock,
// as every operation's change detection does.

#include <cstddef>
#include <cstring>

#include "db/engine/blob_file.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "db/engine/qorvexen.h"
#include "db/support/os_layer.h"

namespace {

// The file's size, then count bytes from its start (fewer when the file is shorter), written
// into state at length, which moves past them. Whether the stored update stamp, which every
// header starts with, is the one known in memory. Requires: state holds count + 8 bytes from
// length.
bool AppendStored(TFileHandler& file, int32_t count, int32_t knownStamp, std::vector<uint8_t>& state,
                  std::size_t& length) {
  const int64_t size = file.GetSize();
  uint8_t* const at = state.data() + length;
  std::memcpy(at, &size, sizeof(size));
  int32_t read = 0;
  {
    kestrova::THandlerLock lock(file);
    if (file.Seek(0, 0) == 0) read = file.Read(at + sizeof(size), count, true);
  }
  if (read < 0) read = 0;
  length += sizeof(size) + static_cast<std::size_t>(read);
  int32_t stamp = 0;
  if (read < static_cast<int32_t>(sizeof(stamp))) return false;
  std::memcpy(&stamp, at + sizeof(size), sizeof(stamp));
  return stamp == knownStamp;
}

// The update stamps the caches know, with whether the BLOB file is open.
std::vector<int32_t> KnownStamps(const TDataFile& data, const TIndexFile& index, const TBlobFile& blob) {
  std::vector<int32_t> stamps{data.GetLastUpdateStamp(), index.GetLastUpdateStamp(), blob.IsOpen ? 1 : 0};
  if (blob.IsOpen) stamps.push_back(blob.GetLastUpdateStamp());
  return stamps;
}

// The files' stored state (see AppendStored) read into the start of state, which only ever
// grows: read at every resume and at every close after a write, it then neither allocates nor
// clears bytes that the reads overwrite. length is the state's size; the bytes after it are
// left over. Whether every stored stamp is the one known in memory.
bool ReadStoredState(const TDataTable& table, std::vector<uint8_t>& state, std::size_t& length) {
  const int32_t dataCount = kestrova::DataHeaderSize + kestrova::FieldDefinitionSize * table.DataFile->GetFieldCount();
  const bool blob = table.BlobFile->IsOpen;
  const std::size_t most = 3 * sizeof(int64_t) + static_cast<std::size_t>(dataCount) + kestrova::IndexHeaderSize +
                           (blob ? kestrova::BlobHeaderSize : 0);
  if (state.size() < most) state.resize(most);
  length = 0;
  bool asKnown = AppendStored(*table.DataFile, dataCount, table.DataFile->GetLastUpdateStamp(), state, length);
  asKnown = AppendStored(*table.IndexFile, kestrova::IndexHeaderSize, table.IndexFile->GetLastUpdateStamp(), state,
                         length) &&
            asKnown;
  if (blob) {
    asKnown = AppendStored(*table.BlobFile, kestrova::BlobHeaderSize, table.BlobFile->GetLastUpdateStamp(), state,
                           length) &&
              asKnown;
  }
  return asKnown;
}

// Whether the data header in the stored state carries the write sign (see ReadStoredState: the
// data file's size comes first).
bool CarriesWriteSign(const std::vector<uint8_t>& state) {
  const std::size_t at = sizeof(int64_t) + offsetof(TDataHeader, WriteSign);
  return state.size() > at && state[at] != 0;
}

// The files' stored state as the kept one is held: exactly its length.
bool ReadStoredState(const TDataTable& table, std::vector<uint8_t>& state) {
  std::size_t length = 0;
  const bool asKnown = ReadStoredState(table, state, length);
  state.resize(length);
  return asKnown;
}

// The buffer a resume reads the stored state into, to compare it with the kept one.
std::vector<uint8_t>& ResumeScratch() {
  thread_local std::vector<uint8_t> scratch;
  return scratch;
}

}  // namespace

bool TDataTable::GetCanKeep() const {
  // A shared table's writes reach its files as each operation ends, so at the last close the
  // caches are what the files hold, written or not.
  return KeepWhenClosed && IsOpen && !GetIsRemote() && !InMemory && !IsTemporary && !ReadOnly &&
         !Exclusive && !IndexMissing && !DiscardIndexFile && !OpenedForRepair && !TransactionInProgress &&
         ImageState == TImageState::None && DataFile->IsOpen && IndexFile->IsOpen && !HasTemporaryIndex();
}

bool TDataTable::HasTemporaryIndex() const {
  TIndexDefinition definition{};
  for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
    GetIndexDefinition(slot, definition);
    if (definition.Temporary != 0) return true;
  }
  return false;
}

void TDataTable::CloseHandles() {
  // The handlers' own closes: the file objects' closes would drop the caches. The descriptors
  // are parked, holding no lock, for the resume.
  const kestrova::TDescriptorParking parking;
  if (BlobFile->IsOpen) BlobFile->TFileHandler::CloseFile();
  IndexFile->TFileHandler::CloseFile();
  DataFile->TFileHandler::CloseFile();
}

bool TDataTable::UnchangedSinceResume() const {
  return !KeptStoredState.empty() && !HeadersWritten && ResumedGeneration == LiveRecordsGeneration &&
         ResumedStamps == KnownStamps(*DataFile, *IndexFile, *BlobFile);
}

void TDataTable::KeepFiles() {
  ReleaseAllLocks();
  // Nothing written and nothing read anew since the resume: the caches still describe the state
  // read then, and the next resume compares the files with that state all the same.
  bool asKnown = UnchangedSinceResume();
  if (!asKnown) {
    KeptStatePassedChecks = false;
    try {
      asKnown = ReadStoredState(*this, KeptStoredState);
    } catch (...) {
      asKnown = false;
    }
  }
  ResumedStamps.clear();
  // A state that cannot be read cannot be compared; one that another program changed since this
  // table last looked is newer than the caches: the table closes as usual. So does one whose
  // files carry the write sign, which the next open judges as a first open does.
  if (!asKnown || CarriesWriteSign(KeptStoredState)) {
    KeptStoredState.clear();
    CloseFiles();
    return;
  }
  CloseHandles();
  HeadersWritten = false;
  IsOpen = false;
  Kept = true;
}

bool TDataTable::ResumeKeptFiles() {
  AssignTableParams();
  bool locked = false;
  try {
    DataFile->TFileHandler::OpenFile();
    IndexFile->TFileHandler::OpenFile();
    if (HasBlobFields()) BlobFile->TFileHandler::OpenFile();
    TakeReadOnlyFromFiles();
    locked = LockForResume();
    std::vector<uint8_t>& stored = ResumeScratch();
    std::size_t length = 0;
    const bool asKnown = ReadStoredState(*this, stored, length);
    if (asKnown && length == KeptStoredState.size() &&
        std::memcmp(stored.data(), KeptStoredState.data(), length) == 0) {
      ResumedGeneration = LiveRecordsGeneration;
      ResumedStamps = KnownStamps(*DataFile, *IndexFile, *BlobFile);
      Kept = false;
      IsOpen = true;
      ReadLocked = locked;
      ResumedUnderReadLock = locked;
      return true;
    }
  } catch (...) {
    // A file that is gone or refused: the ordinary open reports it.
  }
  if (locked) UnlockAfterResume();
  ResumedStamps.clear();
  CloseHandles();
  return false;
}

bool TDataTable::LockForResume() {
  // The conditions of ReadLockTable, which the first cursor's open would take right after; a
  // table opened inside a transaction takes the transaction's lock instead.
  if ((Directory != nullptr && Directory->InTransaction) || UserReadLocked || UserWriteLocked || TransactionLocked || WriteLocked || ReadLocked || Exclusive ||
      ReadOnlyAttribute) {
    return false;
  }
  try {
    TakeReadSlots(ReadLockSlot, BlobReadLockSlot);
    return true;
  } catch (...) {
    // Not had in time: the state is compared without it, and the cursor's open waits as before.
    return false;
  }
}

void TDataTable::UnlockAfterResume() noexcept {
  const uint16_t indexSlot = ReadLockSlot;
  const uint16_t blobSlot = BlobReadLockSlot;
  ReadLockSlot = 0;
  BlobReadLockSlot = 0;
  try {
    ReleaseReadSlots(indexSlot, blobSlot);
  } catch (...) {
    // Closing the handles, which follows, drops the lock.
  }
}

bool TDataTable::HandOverResumeLock(int64_t& dataFileSize) {
  dataFileSize = -1;
  if (!ResumedUnderReadLock || !ReadLocked) return false;
  ResumedUnderReadLock = false;
  // The state starts with the data file's size (see AppendStored).
  if (KeptStoredState.size() >= sizeof(dataFileSize)) std::memcpy(&dataFileSize, KeptStoredState.data(), sizeof(dataFileSize));
  return true;
}

void TDataTable::DropKeptState() {
  if (!Kept) return;
  Kept = false;
  KeptStoredState.clear();
  KeptStatePassedChecks = false;
  ResumedStamps.clear();
  // The handles are closed already; the file objects' closes drop the caches and headers.
  BlobFile->CloseFile();
  CloseFiles();
  for (const TFileHandler* file : {static_cast<const TFileHandler*>(DataFile.get()),
                                   static_cast<const TFileHandler*>(IndexFile.get()),
                                   static_cast<const TFileHandler*>(BlobFile.get())}) {
    OSFileForgetParked(file->FileName);
  }
}
