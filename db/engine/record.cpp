#include "db/engine/record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/engine/data_file.h"
#include "db/engine/record_pool.h"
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
constexpr std::size_t InlineBufferOffset = (sizeof(TRecord) + kestrova::RecordBlockGranule - 1) /
                                           kestrova::RecordBlockGranule * kestrova::RecordBlockGranule;
static_assert(alignof(TRecord) <= kestrova::RecordBlockGranule);

std::unique_ptr<TRecord> TRecord::Create(TDataFile* file) {
  const int32_t needed = std::max<int32_t>(file->GetRecordSize(), kestrova::FirstFieldOffset);
  // Whole granules: the block holds nothing but the record and its bytes.
  const auto granule = static_cast<int32_t>(kestrova::RecordBlockGranule);
  const int32_t inlineSize = (needed + granule - 1) / granule * granule;
  const std::size_t blockBytes = InlineBufferOffset + static_cast<std::size_t>(inlineSize);
  void* block = kestrova::TakeRecordBlock(blockBytes);
  try {
    return std::unique_ptr<TRecord>(::new (block)
                                        TRecord(file, inlineSize, static_cast<uint32_t>(blockBytes)));
  } catch (...) {
    kestrova::GiveRecordBlock(block, blockBytes);
    throw;
  }
}

void TRecord::operator delete(TRecord* record, std::destroying_delete_t) noexcept {
  const std::size_t blockBytes = record->FBlockBytes;
  record->~TRecord();
  kestrova::GiveRecordBlock(record, blockBytes);
}

TRecord::TRecord(TDataFile* file) : File(file) {
  SetRecordSize(static_cast<uint16_t>(file->GetRecordSize()));
  Initialize(false);
}

TRecord::TRecord(TDataFile* file, int32_t inlineSize, uint32_t blockBytes)
    : File(file),
      RecordBuffer(reinterpret_cast<uint8_t*>(this) + InlineBufferOffset),
      RecordBufferSize(inlineSize),
      FBlockBytes(blockBytes) {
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
  if (File->GetEncrypted()) DecryptBuffer(buffer, RecordSize, TScramblerSeeds::GetTableSeeds());
  std::memcpy(RecordBuffer, buffer, RecordSize);
  if (!GetIsDeleted()) WriteInt32(RecordBuffer + RecordNumberOffset, RecordNumber);
  Modified = false;
}

void TRecord::Write(uint8_t* buffer) {
  std::memcpy(buffer, RecordBuffer, RecordSize);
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
  std::memcpy(RecordBuffer, other.RecordBuffer, std::min(RecordSize, other.RecordSize));
}

bool TRecord::IsEqualTo(const TRecord& other) const {
  return RecordSize == other.RecordSize &&
         RecordBuffer[RecordStatusOffset] == other.RecordBuffer[RecordStatusOffset] &&
         std::memcmp(RecordBuffer, other.RecordBuffer, RecordSize) == 0;
}

bool TRecord::IsEqualToRecordBuffer(const uint8_t* buffer) const {
  return std::memcmp(RecordBuffer, buffer, RecordSize) == 0;
}

void TRecord::SetRecordSize(uint16_t size) {
  // The buffer always holds the record's fixed part, so that status, number and ID can be read
  // and written whatever the size.
  const int32_t needed = std::max<int32_t>(size, kestrova::FirstFieldOffset);
  if (needed > RecordBufferSize) {
    // Grown like ResizeBuffer: zero-filled, the bytes held so far kept.
    std::unique_ptr<uint8_t[]>& grown = Extras().GrownBuffer;
    if (grown) {
      ResizeBuffer(needed, BufferStep, grown, RecordBufferSize);
    } else {
      int32_t grownSize = 0;
      ResizeBuffer(needed, BufferStep, grown, grownSize);
      if (RecordBufferSize > 0) {
        std::memcpy(grown.get(), RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
      }
      RecordBufferSize = grownSize;
    }
    RecordBuffer = grown.get();
  }
  RecordSize = size;
}

void TRecord::SetSortKeySize(int32_t size) {
  TExtras& extras = Extras();
  if (size > extras.SortKeyBufferSize)
    ResizeBuffer(size, BufferStep, extras.SortKeyBuffer, extras.SortKeyBufferSize);
  extras.SortKeySize = size;
}

TRecord::TExtras& TRecord::Extras() {
  if (!FExtras) FExtras = std::make_unique<TExtras>();
  return *FExtras;
}

void TRecord::IncUseCount() {
  ++UseCount;
}

void TRecord::DecUseCount() {
  if (UseCount > 0) --UseCount;
}

void TRecord::ClearUseCount() {
  UseCount = 0;
}
