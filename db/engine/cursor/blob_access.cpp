// TDataCursor: the BLOB values of a record buffer, opened into buffers of the cursor, read and
// written there, and written to the BLOB file when the record is posted.
#include <algorithm>
#include <cstring>

#include "db/engine/blob_buffer.h"
#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/qorvexen.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/byte_order.h"

using namespace kestrova;

namespace {

// The reference of the BLOB field whose null byte lies at offset, and its change.
int32_t ReferenceAt(const uint8_t* record, int32_t offset) {
  return GetLittleEndian<int32_t>(record + offset + BlobReferenceOffset);
}

void StoreReferenceAt(uint8_t* record, int32_t offset, int32_t reference, bool present) {
  record[offset] = present ? 1 : 0;
  PutLittleEndian<int32_t>(record + offset + BlobReferenceOffset, reference);
}

int32_t FieldReference(const uint8_t* record, const TFieldDefinition& field) {
  return ReferenceAt(record, field.Offset);
}

void StoreReference(uint8_t* record, const TFieldDefinition& field, int32_t reference, bool present) {
  StoreReferenceAt(record, field.Offset, reference, present);
}

// The handle an open reference names; 0 for a reference that is not one.
int32_t HandleOf(int32_t reference) {
  return reference < 0 && reference != INT32_MIN ? -reference : 0;
}

// Whether the field is a BLOB field whose reference lies within a record buffer of the cursor.
bool HasBlobPlace(const TDataCursor& cursor, const TFieldDefinition& field) {
  return field.DataType == dtBlob && field.Offset >= FirstFieldOffset &&
         field.Offset + 1 + 2 * sizeof(int32_t) <= cursor.RecordBufferSize;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Finding fields and buffers.

namespace {

// The cursor's view of one BLOB field of a record buffer: its definition and open buffer.
struct TBlobFieldAccess {
  TFieldDefinition Field;
  TBlobBuffer* Buffer = nullptr;
};

// The definition of a BLOB field by position; false when there is none or it is no BLOB.
bool FindBlobField(TDataCursor& cursor, int32_t fieldNo, bool physicalNumbering, TFieldDefinition& field) {
  if (cursor.Table == nullptr) return false;
  if (physicalNumbering) {
    if (!cursor.Table->GetFieldDefinitionByPos(fieldNo, field)) return false;
  } else {
    if (fieldNo < 1 || fieldNo > cursor.LogicalFieldCount) return false;
    field = cursor.FieldDefinitions[static_cast<std::size_t>(fieldNo - 1)];
  }
  return HasBlobPlace(cursor, field);
}

TBlobBuffer* FindBuffer(TDataCursor& cursor, int32_t handle) {
  if (handle == 0) return nullptr;
  for (auto& buffer : cursor.BlobBuffers) {
    if (buffer->Handle == handle) return buffer.get();
  }
  return nullptr;
}

// Where the buffer's field lies in a record of the numbering the caller uses (the offset of its
// null byte), found by the field's number; -1 when there is no such field.
int32_t FieldOffsetOfBuffer(TDataCursor& cursor, const TBlobBuffer& buffer, bool physicalNumbering) {
  if (physicalNumbering) {
    TFieldDefinition field;
    return cursor.Table->GetFieldDefinitionByNumber(buffer.FieldNumber, field) ? int32_t{field.Offset} : -1;
  }
  for (const TFieldDefinition& candidate : cursor.FieldDefinitions) {
    if (candidate.FieldNo == buffer.FieldNumber) return candidate.Offset;
  }
  return -1;
}

// The open BLOB of a field: status 10753 for a field that is no BLOB field, 10030 for one that
// holds no handle of an open buffer.
uint16_t OpenBlobOf(TDataCursor& cursor, int32_t fieldNo, const uint8_t* record, bool physicalNumbering,
                    TBlobFieldAccess& access) {
  if (!FindBlobField(cursor, fieldNo, physicalNumbering, access.Field)) return QORVEX_NOTABLOB;
  access.Buffer = FindBuffer(cursor, HandleOf(FieldReference(record, access.Field)));
  return access.Buffer == nullptr ? QORVEX_INVALIDBLOBHANDLE : 0;
}

// A buffer for the BLOB of a field of the record, not yet read, named by firstBlock.
std::unique_ptr<TBlobBuffer> NewBlobBuffer(TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record,
                                           int32_t firstBlock, uint8_t openMode, bool autoFree) {
  auto buffer = std::make_unique<TBlobBuffer>(&cursor);
  buffer->FieldNumber = field.FieldNo;
  buffer->FirstBlock = firstBlock;
  buffer->OpenMode = openMode;
  buffer->AutoFree = autoFree;
  buffer->Signature = GetLittleEndian<int32_t>(record + field.Offset + BlobSignatureOffset);
  buffer->FirstBlockSignature = buffer->Signature;
  buffer->RecordNumber = TDataCursor::GetRecordNo(record);
  return buffer;
}

void StoreHandle(uint8_t* record, const TBlobFieldAccess& access) {
  StoreReference(record, access.Field, -access.Buffer->Handle, access.Buffer->Size > 0);
}

}  // namespace

bool TDataCursor::ValidBlobBufferHandle(int32_t handle) const {
  if (handle == 0) return false;
  return std::any_of(BlobBuffers.begin(), BlobBuffers.end(),
                     [&](const auto& buffer) { return buffer->Handle == handle; });
}

bool TDataCursor::ValidBlobHandle(int32_t fieldNo, const uint8_t* record, bool physicalNumbering) {
  TBlobFieldAccess access;
  return OpenBlobOf(*this, fieldNo, record, physicalNumbering, access) == 0;
}

bool TDataCursor::RecordNamesBlob(const uint8_t* record, const TBlobBuffer& buffer, bool physicalNumbering) {
  const int32_t offset = FieldOffsetOfBuffer(*this, buffer, physicalNumbering);
  return offset >= 0 && HandleOf(ReferenceAt(record, offset)) == buffer.Handle;
}

void TDataCursor::TakeStoredBlobChains(const uint8_t* stored) {
  for (auto& buffer : BlobBuffers) {
    if (!buffer->Modified || buffer->RecordNumber != GetRecordNo(stored)) continue;
    const int32_t offset = FieldOffsetOfBuffer(*this, *buffer, false);
    if (offset < 0) continue;
    const int32_t reference = ReferenceAt(stored, offset);
    if (reference < 0 || reference == buffer->FirstBlock) continue;
    buffer->FirstBlock = reference;
    buffer->FirstBlockSignature = GetLittleEndian<int32_t>(stored + offset + BlobSignatureOffset);
  }
}

void TDataCursor::CheckBlobHandlesHeld(const uint8_t* record) const {
  if (GetBlobFieldCount() == 0) return;
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (!HasBlobPlace(*this, field) || FieldReference(record, field) >= 0) continue;
    if (!ValidBlobBufferHandle(HandleOf(FieldReference(record, field)))) {
      RaiseCursorError(QORVEX_INVALIDBLOBHANDLE, field.Name.Get());
    }
  }
}

bool TDataCursor::MatchesCurrentRecord(const uint8_t* buffer) const {
  if (CurrentRecord->IsEqualToRecordBuffer(buffer)) return true;
  if (BlobBuffers.empty()) return false;
  // Reading a BLOB puts its handle where the record held the BLOB's first block; the buffer
  // opened then still knows that block, and with the signature bytes untouched the field says
  // what the stored record says unless someone else changed it.
  std::vector<uint8_t> asRead(buffer, buffer + RecordBufferSize);
  bool opened = false;
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (!HasBlobPlace(*this, field)) continue;
    const int32_t handle = HandleOf(FieldReference(asRead.data(), field));
    if (handle == 0) continue;
    const auto open = std::find_if(BlobBuffers.begin(), BlobBuffers.end(),
                                   [&](const auto& held) { return held->Handle == handle; });
    if (open == BlobBuffers.end() || (*open)->FieldNumber != field.FieldNo) return false;
    StoreReference(asRead.data(), field, (*open)->FirstBlock, (*open)->FirstBlock != 0);
    opened = true;
  }
  return opened && CurrentRecord->IsEqualToRecordBuffer(asRead.data());
}

// ---------------------------------------------------------------------------------------------
// Opening and freeing.

uint16_t TDataCursor::OpenBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool physicalNumbering,
                               bool autoFree, int32_t& size, bool fromReply) {
  size = 0;
  if (ServerKeepsBlobs()) return RemoteOpenBlob(fieldNo, record, openMode, physicalNumbering, autoFree, size);
  if (fromReply && GetIsRemote()) return OpenReceivedBlob(fieldNo, record, openMode, autoFree, size);
  // A server that sends the content holds no read lock of the client's.
  if (GetIsRemote()) return OpenBlobBuffer(fieldNo, record, openMode, physicalNumbering, autoFree, size);
  OpenTable();
  return ReadOperation(true, [&]() -> uint16_t {
    return OpenBlobBuffer(fieldNo, record, openMode, physicalNumbering, autoFree, size);
  });
}

uint16_t TDataCursor::OpenBlobBuffer(int32_t fieldNo, uint8_t* record, uint8_t openMode,
                                     bool physicalNumbering, bool autoFree, int32_t& size) {
  TBlobFieldAccess access;
  if (!FindBlobField(*this, fieldNo, physicalNumbering, access.Field)) return QORVEX_NOTABLOB;
  const int32_t reference = FieldReference(record, access.Field);
  if (reference < 0) {
    TBlobBuffer* open = FindBuffer(*this, HandleOf(reference));
    if (open == nullptr) return QORVEX_INVALIDBLOBOFFSET;
    if (open->UseCount == TBlobBuffer::MaxUseCount) return QORVEX_OPENBLOBLIMIT;
    if (openMode == 2 && autoFree != open->AutoFree) {
      open->AutoFree = autoFree;
      if (autoFree) open->IncUseCount();
    } else {
      open->IncUseCount();
    }
    size = open->Size;
    return 0;
  }
  if (static_cast<int32_t>(BlobBuffers.size()) >= MaxOpenBlobs) return QORVEX_OPENBLOBLIMIT;
  // The server opens its own buffer first; its reply names it in the record and, for a stored
  // BLOB, carries the content.
  if (GetIsRemote()) {
    if (const uint16_t status = RemoteOpenClientBlob(fieldNo, record, openMode, physicalNumbering, autoFree))
      return status;
  }
  auto buffer = NewBlobBuffer(*this, access.Field, record, reference, openMode, autoFree);
  if (GetIsRemote()) {
    buffer->RemoteHandle = HandleOf(FieldReference(record, access.Field));
    // A server that names no open buffer of its own answers nothing the client could free.
    if (buffer->RemoteHandle == 0) RaiseError(QORVEX_UNCOMPRESS);
    if (reference != 0) UnpackBlobContent(*buffer);
  } else {
    buffer->Read();
    if (IsTextIndexed(buffer->FieldNumber)) buffer->SaveBuffer();
  }
  access.Buffer = AddBlobBuffer(std::move(buffer));
  StoreHandle(record, access);
  size = access.Buffer->Size;
  return 0;
}

uint16_t TDataCursor::OpenReceivedBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool autoFree,
                                       int32_t& size) {
  // The record came from the server with its BLOBs open there: the reference is the server's
  // handle, never one of this cursor's, and the content follows in the reply being read.
  TBlobFieldAccess access;
  if (!FindBlobField(*this, fieldNo, false, access.Field)) return QORVEX_NOTABLOB;
  const int32_t serverHandle = HandleOf(FieldReference(record, access.Field));
  if (serverHandle == 0) RaiseError(QORVEX_UNCOMPRESS);
  if (static_cast<int32_t>(BlobBuffers.size()) >= MaxOpenBlobs) return QORVEX_OPENBLOBLIMIT;
  // A received BLOB is a new one: no chain of the table holds it yet.
  auto buffer = NewBlobBuffer(*this, access.Field, record, 0, openMode, autoFree);
  buffer->RemoteHandle = serverHandle;
  UnpackBlobContent(*buffer);
  access.Buffer = AddBlobBuffer(std::move(buffer));
  StoreHandle(record, access);
  size = access.Buffer->Size;
  return 0;
}

TBlobBuffer* TDataCursor::AddBlobBuffer(std::unique_ptr<TBlobBuffer> buffer) {
  buffer->IncUseCount();
  // Handles are never 0 and not reused while the counter has not come round.
  do {
    LastBlobHandle = LastBlobHandle == INT32_MAX ? 1 : LastBlobHandle + 1;
  } while (ValidBlobBufferHandle(LastBlobHandle));
  buffer->Handle = LastBlobHandle;
  BlobBuffers.push_back(std::move(buffer));
  return BlobBuffers.back().get();
}

uint16_t TDataCursor::FreeBlob(int32_t fieldNo, uint8_t* record, bool physicalNumbering, bool autoFree) {
  if (ServerKeepsBlobs()) return RemoteFreeBlob(fieldNo, record, physicalNumbering, autoFree);
  TBlobFieldAccess access;
  if (const uint16_t status = OpenBlobOf(*this, fieldNo, record, physicalNumbering, access)) return status;
  access.Buffer->DecUseCount();
  if (access.Buffer->UseCount > 0) return 0;
  if (GetIsRemote()) {
    // The server frees its buffer by its own reference; refused, the BLOB stays open here too.
    // A server that holds the buffer no more has nothing left to give back, and the copy here
    // goes as well: an append lets go of the buffers its record names (its record holds their
    // chains), while the client's record still names them.
    StoreReference(record, access.Field, -access.Buffer->RemoteHandle, access.Buffer->Size > 0);
    const uint16_t status = RemoteFreeClientBlob(fieldNo, record, physicalNumbering, autoFree);
    if (status != 0 && status != QORVEX_INVALIDBLOBHANDLE) {
      access.Buffer->IncUseCount();
      StoreHandle(record, access);
      return status;
    }
  }
  StoreReference(record, access.Field, access.Buffer->FirstBlock, access.Buffer->FirstBlock != 0);
  std::erase_if(BlobBuffers, [&](const auto& buffer) { return buffer.get() == access.Buffer; });
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing an open BLOB. Offsets, counts and lengths come from callers: negative ones
// and ends past the largest BLOB are refused before anything is touched.

uint16_t TDataCursor::GetBlob(int32_t fieldNo, uint8_t* record, int32_t offset, void* destination, int32_t count,
                              int32_t& countRead, bool physicalNumbering) {
  countRead = 0;
  if (ServerKeepsBlobs())
    return RemoteGetBlob(fieldNo, record, offset, destination, count, countRead, physicalNumbering);
  TBlobFieldAccess access;
  if (const uint16_t status = OpenBlobOf(*this, fieldNo, record, physicalNumbering, access)) return status;
  if (offset < 0) return QORVEX_INVALIDBLOBOFFSET;
  if (count < 0) return QORVEX_INVALIDBLOBLEN;
  const TBlobBuffer& buffer = *access.Buffer;
  const int32_t available = offset >= buffer.Size ? 0 : buffer.Size - offset;
  countRead = std::min(count, available);
  if (countRead > 0) std::memcpy(destination, buffer.Buffer.data() + offset, static_cast<std::size_t>(countRead));
  return countRead < count ? QORVEX_ENDOFBLOB : 0;
}

uint16_t TDataCursor::PutBlob(int32_t fieldNo, uint8_t* record, int32_t offset, const void* source, int32_t count,
                              bool physicalNumbering) {
  if (ServerKeepsBlobs()) return RemotePutBlob(fieldNo, record, offset, source, count, physicalNumbering);
  TBlobFieldAccess access;
  if (const uint16_t status = OpenBlobOf(*this, fieldNo, record, physicalNumbering, access)) return status;
  if (offset < 0) return QORVEX_INVALIDBLOBOFFSET;
  if (count < 0 || int64_t{offset} + count > TBlobBuffer::MaxSize) return QORVEX_INVALIDBLOBLEN;
  TBlobBuffer& buffer = *access.Buffer;
  if (offset + count > buffer.Size) buffer.SetSize(offset + count);
  if (count > 0) std::memcpy(buffer.Buffer.data() + offset, source, static_cast<std::size_t>(count));
  buffer.Modified = true;
  StoreHandle(record, access);
  return 0;
}

uint16_t TDataCursor::TruncateBlob(int32_t fieldNo, uint8_t* record, int32_t length, bool physicalNumbering) {
  if (ServerKeepsBlobs()) return RemoteTruncateBlob(fieldNo, record, length, physicalNumbering);
  TBlobFieldAccess access;
  if (const uint16_t status = OpenBlobOf(*this, fieldNo, record, physicalNumbering, access)) return status;
  if (length < 0) return QORVEX_INVALIDBLOBLEN;
  access.Buffer->SetSize(length);
  StoreHandle(record, access);
  return 0;
}

uint16_t TDataCursor::GetBlobSize(int32_t fieldNo, const uint8_t* record, int32_t& size, bool physicalNumbering) {
  size = 0;
  if (ServerKeepsBlobs()) return RemoteGetBlobSize(fieldNo, record, size, physicalNumbering);
  TBlobFieldAccess access;
  if (const uint16_t status = OpenBlobOf(*this, fieldNo, record, physicalNumbering, access)) return status;
  size = access.Buffer->Size;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Posting, cancelling and deleting records.

void TDataCursor::UpdateBlobSignatures(uint8_t* record, bool physicalNumbering) {
  // A server gives the signatures of the contents it stores.
  if (GetIsRemote()) return;
  for (auto& buffer : BlobBuffers) {
    if (!buffer->Modified) continue;
    buffer->Signature = OpenTable().GetNextFreeBlobSignature();
    const int32_t offset = FieldOffsetOfBuffer(*this, *buffer, physicalNumbering);
    if (offset >= 0) PutLittleEndian<int32_t>(record + offset + BlobSignatureOffset, buffer->Signature);
  }
}

bool TDataCursor::FlushBlobBuffers() {
  if (GetIsRemote()) return PackTravellingBlobs();
  // A post that ended without releasing or discarding: its new chains name no stored record.
  if (!BlobChainChanges.empty()) DiscardWrittenBlobs();
  bool any = false;
  int32_t recordNumber = 0;
  try {
    for (auto& buffer : BlobBuffers) {
      if (!buffer->Modified) continue;
      if (any && buffer->RecordNumber != recordNumber) Table->BlobFile->RaiseBlobError(QORVEX_MEMOCORRUPT);
      recordNumber = buffer->RecordNumber;
      any = true;
      TBlobChainChange change;
      change.Handle = buffer->Handle;
      change.RecordNumber = buffer->RecordNumber;
      change.OldFirstBlock = buffer->FirstBlock;
      change.OldSignature = buffer->FirstBlockSignature;
      // The old chain stays as it is until the record naming the new one is stored: a failure
      // in between leaves the stored record with a whole BLOB.
      if (buffer->Size == 0) {
        buffer->Remove();
      } else {
        buffer->Write();
      }
      change.NewFirstBlock = buffer->FirstBlock;
      change.NewSignature = buffer->Signature;
      buffer->FirstBlockSignature = buffer->Signature;
      BlobChainChanges.push_back(change);
    }
    if (any) WriteNewChains();
  } catch (...) {
    DiscardWrittenBlobs();
    throw;
  }
  return any;
}

bool TDataCursor::PackTravellingBlobs() {
  // The changed contents go with the record to a server that takes them (from 3.11): their
  // count, then per buffer the server's reference, the auto-free flag, the size and, unless the
  // BLOB is now empty, the content.
  std::vector<TBlobBuffer*> modified;
  for (auto& buffer : BlobBuffers) {
    if (!buffer->Modified) continue;
    if (!modified.empty() && buffer->RecordNumber != modified.front()->RecordNumber)
      RaiseCursorError(QORVEX_MEMOCORRUPT);
    modified.push_back(buffer.get());
  }
  TDataSession& session = RemoteSession();
  const auto count = static_cast<int32_t>(modified.size());
  session.Pack(&count, sizeof(count));
  for (const TBlobBuffer* buffer : modified) {
    const uint8_t autoFree = buffer->AutoFree ? 1 : 0;
    session.Pack(&buffer->RemoteHandle, sizeof(buffer->RemoteHandle));
    session.Pack(&autoFree, 1);
    session.Pack(&buffer->Size, sizeof(buffer->Size));
    if (buffer->Size > 0) session.Pack(buffer->Buffer.data(), buffer->Size);
  }
  return count > 0;
}

std::vector<uint8_t> TDataCursor::RecordForServer(const uint8_t* record) const {
  std::vector<uint8_t> copy(record, record + RecordBufferSize);
  for (const TFieldDefinition& field : FieldDefinitions) {
    if (!HasBlobPlace(*this, field) || FieldReference(copy.data(), field) >= 0) continue;
    const int32_t handle = HandleOf(FieldReference(copy.data(), field));
    const auto open = std::find_if(BlobBuffers.begin(), BlobBuffers.end(),
                                   [&](const auto& buffer) { return buffer->Handle == handle; });
    // A handle this cursor no longer holds (a buffer a post freed) could name another BLOB on
    // the server, whose handles are counted apart: it is refused before anything is sent.
    if (open == BlobBuffers.end()) RaiseCursorError(QORVEX_INVALIDBLOBHANDLE);
    PutLittleEndian<int32_t>(copy.data() + field.Offset + BlobReferenceOffset, -(*open)->RemoteHandle);
  }
  return copy;
}

void TDataCursor::WriteNewChains() {
  // Where the post's flush will write the record, the new chains and the header that allocates
  // them reach the file first: a failure or crash before the record is written then leaves the
  // old record with its old chain, and one after it the new record with its new chain; either
  // way at most unused blocks are left for the repair. Exclusive cursors and transactions write
  // everything later, in one flush, in the same order.
  if (Exclusive || Table->GetTransactionInProgress() || Table->ReadOnly) return;
  Table->WriteNewBlobBlocks();
  // The cursor's own write must not be taken for another program's.
  SynchLastUpdateStamps();
}

void TDataCursor::UpdateBlobBlocks(uint8_t* record, bool physicalNumbering) {
  for (auto& buffer : BlobBuffers) {
    const int32_t offset = FieldOffsetOfBuffer(*this, *buffer, physicalNumbering);
    // Only the record's own BLOBs: a buffer still open for another record of the same field
    // would otherwise give this record that record's chain.
    if (offset < 0 || HandleOf(ReferenceAt(record, offset)) != buffer->Handle) continue;
    StoreReferenceAt(record, offset, buffer->FirstBlock, buffer->FirstBlock != 0);
  }
}

void TDataCursor::ReleaseReplacedBlobs() {
  std::vector<TBlobChainChange> changes;
  changes.swap(BlobChainChanges);
  if (Table == nullptr || !Table->BlobFile->IsOpen) return;
  for (const TBlobChainChange& change : changes) {
    if (change.OldFirstBlock == change.NewFirstBlock) continue;
    // The buffer that wrote the new chain read the old one first, most often.
    const TBlobBuffer* buffer = FindBuffer(*this, change.Handle);
    Table->BlobFile->ReleaseChain(change.OldFirstBlock, change.OldSignature,
                                  buffer != nullptr ? &buffer->LastRead : nullptr);
  }
}

void TDataCursor::TakeBackReleasedBlobs(const std::vector<TBlobChainChange>& changes) {
  if (Table != nullptr && Table->BlobFile->IsOpen) {
    for (const TBlobChainChange& change : changes) {
      if (change.OldFirstBlock != change.NewFirstBlock) Table->BlobFile->TakeBackRelease(change.OldFirstBlock);
    }
  }
  BlobChainChanges = changes;
}

void TDataCursor::DiscardWrittenBlobs() {
  std::vector<TBlobChainChange> changes;
  changes.swap(BlobChainChanges);
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    // The new chain may be named by the record on disk until the undone record is written
    // again: it is freed only then.
    if (it->NewFirstBlock != it->OldFirstBlock && Table != nullptr && Table->BlobFile->IsOpen) {
      Table->BlobFile->ReleaseChain(it->NewFirstBlock, it->NewSignature);
    }
    // A buffer still open names its old chain again, and its content is still to be written.
    if (TBlobBuffer* buffer = FindBuffer(*this, it->Handle)) {
      buffer->FirstBlock = it->OldFirstBlock;
      buffer->FirstBlockSignature = it->OldSignature;
      buffer->Signature = it->OldSignature;
      buffer->Modified = true;
    }
  }
}

void TDataCursor::FreeAllBlobs(bool all, bool clientOnly) {
  // A server that keeps the BLOBs frees its own buffers; the client has none of them.
  if (GetIsRemote() && !clientOnly && IsOpen) RemoteFreeAllBlobs(all);
  for (std::size_t i = BlobBuffers.size(); i-- > 0;) {
    if (all || BlobBuffers[i]->AutoFree) BlobBuffers.erase(BlobBuffers.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TDataCursor::CancelAllBlobs(uint8_t* record) {
  for (int32_t position = 1; position <= LogicalFieldCount; ++position) {
    const TFieldDefinition& field = FieldDefinitions[static_cast<std::size_t>(position - 1)];
    if (field.DataType != dtBlob) continue;
    // An open BLOB that is empty reads as null, and is freed all the same: its buffer would
    // otherwise stay open until the cursor closes.
    while (ValidBlobHandle(position, record, false)) {
      CheckBlobStatus(FreeBlob(position, record, false, true), field.Name.Get());
    }
  }
}

void TDataCursor::DeleteAllBlobs(uint8_t* record) {
  const int32_t fieldCount = OpenTable().GetFieldCount();
  for (int32_t position = 1; position <= fieldCount; ++position) {
    TFieldDefinition field;
    if (!FindBlobField(*this, position, true, field)) continue;
    int32_t size = 0;
    CheckBlobStatus(OpenBlob(position, record, 2, true, true, size), field.Name.Get());
    CheckBlobStatus(TruncateBlob(position, record, 0, true), field.Name.Get());
  }
}

void TDataCursor::OpenClonedBlobs(uint8_t* record) {
  // Every non-null BLOB of the copy is open on the server, and its content follows in field order.
  for (int32_t position = 1; position <= LogicalFieldCount; ++position) {
    TFieldDefinition field;
    if (!FindBlobField(*this, position, false, field)) continue;
    if (record[field.Offset] == 0) {
      // An empty copy sends no content: the field starts without a BLOB.
      if (FieldReference(record, field) < 0) StoreReference(record, field, 0, false);
      continue;
    }
    int32_t size = 0;
    CheckBlobStatus(OpenBlob(position, record, 1, false, true, size, true), field.Name.Get());
  }
}

void TDataCursor::CopyBlobValue(int32_t fieldNo, uint8_t* source, uint8_t* destination) {
  TFieldDefinition field;
  GetFieldDefinition(fieldNo, field);
  const std::string name = field.Name.Get();
  int32_t size = 0;
  CheckBlobStatus(OpenBlob(fieldNo, source, 0, false, false, size), name);
  try {
    std::vector<uint8_t> content(static_cast<std::size_t>(size));
    int32_t read = 0;
    CheckBlobStatus(GetBlob(fieldNo, source, 0, content.data(), size, read, false), name);
    int32_t ignored = 0;
    // The copy's BLOB lives and dies with the new record: freed by its post or its cancel.
    CheckBlobStatus(OpenBlob(fieldNo, destination, 1, false, true, ignored), name);
    CheckBlobStatus(PutBlob(fieldNo, destination, 0, content.data(), size, false), name);
  } catch (...) {
    FreeBlob(fieldNo, source, false, false);
    throw;
  }
  CheckBlobStatus(FreeBlob(fieldNo, source, false, false), name);
}
