/*
 * Holds one record in memory as the byte image of a table file's record, with its number and a
 * modified flag. Create puts the object and its buffer into one arena block, and GrowBuffer moves
 * the bytes to a separate allocation once they outgrow it. Read and Write carry the image between
 * this buffer and the caller's, decrypting or encrypting for an encrypted table. The four number
 * bytes hold the record's own number while it is live and the deleted-record chain's link
 * afterwards, so the status is tested before they are refreshed or read as a link.
 */
#include "db/engine/record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/engine/data_file.h"
#include "db/engine/record_arena.h"
#include "db/support/os_layer.h"
#include "db/support/scrambler.h"

using kestrova::RecordIDOffset;
using kestrova::RecordNumberOffset;
using kestrova::RecordStatusOffset;

namespace {

int32_t ReadInt32(const uint8_t* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void WriteInt32(uint8_t* bytes, int32_t value) {
  std::memcpy(bytes, &value, sizeof(value));
}

}  // namespace

// The inline buffer starts at the first aligned byte after the record.
constexpr std::size_t InlineBufferOffset =
    (sizeof(TRecord) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

std::unique_ptr<TRecord> TRecord::Create(TDataFile* file) {
  const int32_t needed = std::max<int32_t>(file->GetRecordSize(), kestrova::FirstFieldOffset);
  // Rounded up to whole steps: a size one byte past a multiple of BufferStep takes a full further
  // step.
  const int32_t inlineSize = (needed + BufferStep - 1) / BufferStep * BufferStep;
  void* block = file->GetRecordArena().Allocate(InlineBufferOffset + static_cast<std::size_t>(inlineSize));
  try {
    return std::unique_ptr<TRecord>(::new (block) TRecord(file, inlineSize));
  } catch (...) {
    // No TRecord exists yet when its constructor throws, so operator delete will not run and the
    // block must go back here.
    kestrova::TRecordArena::Free(block);
    throw;
  }
}

void TRecord::operator delete(void* block) noexcept {
  kestrova::TRecordArena::Free(block);
}

TRecord::TRecord(TDataFile* file) : File(file) {
  // The size comes first because Initialize clears RecordSize bytes.
  SetRecordSize(static_cast<uint16_t>(file->GetRecordSize()));
  Initialize(false);
}

TRecord::TRecord(TDataFile* file, int32_t inlineSize)
    : File(file),
      RecordBuffer(reinterpret_cast<uint8_t*>(this) + InlineBufferOffset),
      RecordBufferSize(inlineSize) {
  std::memset(RecordBuffer, 0, static_cast<std::size_t>(inlineSize));
  SetRecordSize(static_cast<uint16_t>(file->GetRecordSize()));
  Initialize(false);
}

TRecord::~TRecord() = default;

void TRecord::Initialize(bool newId) {
  std::memset(RecordBuffer, 0, RecordSize);
  if (newId) WriteInt32(RecordBuffer + RecordIDOffset, File->GetNextFreeRecordID());
  WriteInt32(RecordBuffer + RecordNumberOffset, RecordNumber);
  Modified = false;
}

void TRecord::Read(uint8_t* buffer) {
  // Decrypts in place, so the caller's buffer holds plain bytes afterwards.
  if (File->GetEncrypted()) DecryptBuffer(buffer, RecordSize, TScramblerSeeds::GetTableSeeds());
  std::memcpy(RecordBuffer, buffer, RecordSize);
  // In a deleted record these bytes are the chain link just read, which must survive.
  if (!GetIsDeleted()) WriteInt32(RecordBuffer + RecordNumberOffset, RecordNumber);
  Modified = false;
}

void TRecord::Write(uint8_t* buffer) {
  std::memcpy(buffer, RecordBuffer, RecordSize);
  // Only the caller's copy is encrypted; RecordBuffer stays readable.
  if (File->GetEncrypted()) EncryptBuffer(buffer, RecordSize, TScramblerSeeds::GetTableSeeds());
  Modified = false;
}

void TRecord::SetRecordNumber(int32_t recordNumber) {
  if (recordNumber == RecordNumber) return;
  RecordNumber = recordNumber;
  if (!GetIsDeleted()) WriteInt32(RecordBuffer + RecordNumberOffset, recordNumber);
}

void TRecord::SetIsDeleted(bool deleted) {
  RecordBuffer[RecordStatusOffset] = deleted ? kestrova::RecordDeleted : kestrova::RecordLive;
  Modified = true;
}

bool TRecord::GetIsDeleted() const {
  return RecordBuffer[RecordStatusOffset] != kestrova::RecordLive;
}

void TRecord::SetRecordID(int32_t id) {
  WriteInt32(RecordBuffer + RecordIDOffset, id);
  Modified = true;
}

int32_t TRecord::GetRecordID() const {
  return ReadInt32(RecordBuffer + RecordIDOffset);
}

void TRecord::SetNextFreeRecord(int32_t recordNumber) {
  WriteInt32(RecordBuffer + RecordNumberOffset, recordNumber);
  Modified = true;
}

int32_t TRecord::GetNextFreeRecord() const {
  return GetIsDeleted() ? ReadInt32(RecordBuffer + RecordNumberOffset) : 0;
}

// Takes the fields from a whole record image but keeps this record's own status, number and ID,
// the nine bytes before the first field.
void TRecord::CopyRecordBuffer(const uint8_t* buffer) {
  if (RecordSize > kestrova::FirstFieldOffset) {
    std::memcpy(RecordBuffer + kestrova::FirstFieldOffset, buffer + kestrova::FirstFieldOffset,
                RecordSize - kestrova::FirstFieldOffset);
  }
  Modified = true;
}

void TRecord::Copy(const TRecord& other) {
  File = other.File;
  Modified = other.Modified;
  RecordNumber = other.RecordNumber;
  // The smaller size bounds the copy, so differing sizes overrun neither buffer.
  std::memcpy(RecordBuffer, other.RecordBuffer, std::min(RecordSize, other.RecordSize));
}

// The header counts too: equal fields under different record numbers or IDs compare as unequal.
bool TRecord::IsEqualTo(const TRecord& other) const {
  return RecordSize == other.RecordSize &&
         RecordBuffer[RecordStatusOffset] == other.RecordBuffer[RecordStatusOffset] &&
         std::memcmp(RecordBuffer, other.RecordBuffer, RecordSize) == 0;
}

bool TRecord::IsEqualToRecordBuffer(const uint8_t* buffer) const {
  return std::memcmp(RecordBuffer, buffer, RecordSize) == 0;
}

void TRecord::GrowBuffer(uint16_t size) {
  static_assert(FirstFieldBytes == kestrova::FirstFieldOffset);
  // Even a tiny record gets room for its header, which the accessors read and write whatever
  // RecordSize is.
  const int32_t needed = std::max<int32_t>(size, FirstFieldBytes);
  if (needed <= RecordBufferSize) return;
  // Grown like ResizeBuffer: zero-filled, the bytes held so far kept.
  if (FGrownBuffer) {
    ResizeBuffer(needed, BufferStep, FGrownBuffer, RecordBufferSize);
  } else {
    // The bytes held so far are not FGrownBuffer's, so ResizeBuffer cannot carry them over and
    // they are copied by hand.
    int32_t grownSize = 0;
    ResizeBuffer(needed, BufferStep, FGrownBuffer, grownSize);
    if (RecordBufferSize > 0) {
      std::memcpy(FGrownBuffer.get(), RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
    }
    RecordBufferSize = grownSize;
  }
  // Resizing may move the storage, so the pointer is taken afresh.
  RecordBuffer = FGrownBuffer.get();
}

void TRecord::SetSortKeySize(int32_t size) {
  // The buffer only grows; a shorter key keeps the larger one.
  if (size > SortKeyBufferSize) ResizeBuffer(size, BufferStep, SortKeyBuffer, SortKeyBufferSize);
  SortKeySize = size;
}

void TRecord::ClearUseCount() {
  UseCount = 0;
}
