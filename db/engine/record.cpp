#include "db/engine/record.h"

#include <algorithm>
#include <cstring>

#include "db/engine/data_file.h"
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

TRecord::TRecord(TDataFile* file) : File(file) {
  SetRecordSize(static_cast<uint16_t>(file->GetRecordSize()));
  Initialize(false);
}

TRecord::~TRecord() = default;

void TRecord::Initialize(bool newId) {
  std::memset(RecordBuffer.get(), 0, RecordSize);
  if (newId) WriteInt32(RecordBuffer.get() + RecordIDOffset, File->GetNextFreeRecordID());
  WriteInt32(RecordBuffer.get() + RecordNumberOffset, RecordNumber);
  Modified = false;
}

void TRecord::Read(uint8_t* buffer) {
  if (File->GetEncrypted()) DecryptBuffer(buffer, RecordSize, TScramblerSeeds::GetTableSeeds());
  std::memcpy(RecordBuffer.get(), buffer, RecordSize);
  if (!GetIsDeleted()) WriteInt32(RecordBuffer.get() + RecordNumberOffset, RecordNumber);
  Modified = false;
}

void TRecord::Write(uint8_t* buffer) {
  std::memcpy(buffer, RecordBuffer.get(), RecordSize);
  if (File->GetEncrypted()) EncryptBuffer(buffer, RecordSize, TScramblerSeeds::GetTableSeeds());
  Modified = false;
}

void TRecord::SetRecordNumber(int32_t recordNumber) {
  if (recordNumber == RecordNumber) return;
  RecordNumber = recordNumber;
  if (!GetIsDeleted()) WriteInt32(RecordBuffer.get() + RecordNumberOffset, recordNumber);
}

void TRecord::SetIsDeleted(bool deleted) {
  RecordBuffer[RecordStatusOffset] = deleted ? kestrova::RecordDeleted : kestrova::RecordLive;
  Modified = true;
}

bool TRecord::GetIsDeleted() const {
  return RecordBuffer[RecordStatusOffset] != kestrova::RecordLive;
}

void TRecord::SetRecordID(int32_t id) {
  WriteInt32(RecordBuffer.get() + RecordIDOffset, id);
  Modified = true;
}

int32_t TRecord::GetRecordID() const {
  return ReadInt32(RecordBuffer.get() + RecordIDOffset);
}

void TRecord::SetNextFreeRecord(int32_t recordNumber) {
  WriteInt32(RecordBuffer.get() + RecordNumberOffset, recordNumber);
  Modified = true;
}

int32_t TRecord::GetNextFreeRecord() const {
  return GetIsDeleted() ? ReadInt32(RecordBuffer.get() + RecordNumberOffset) : 0;
}

void TRecord::CopyRecordBuffer(const uint8_t* buffer) {
  if (RecordSize > kestrova::FirstFieldOffset) {
    std::memcpy(RecordBuffer.get() + kestrova::FirstFieldOffset, buffer + kestrova::FirstFieldOffset,
                RecordSize - kestrova::FirstFieldOffset);
  }
  Modified = true;
}

void TRecord::Copy(const TRecord& other) {
  File = other.File;
  Modified = other.Modified;
  RecordNumber = other.RecordNumber;
  std::memcpy(RecordBuffer.get(), other.RecordBuffer.get(), std::min(RecordSize, other.RecordSize));
}

bool TRecord::IsEqualTo(const TRecord& other) const {
  return RecordSize == other.RecordSize &&
         RecordBuffer[RecordStatusOffset] == other.RecordBuffer[RecordStatusOffset] &&
         std::memcmp(RecordBuffer.get(), other.RecordBuffer.get(), RecordSize) == 0;
}

bool TRecord::IsEqualToRecordBuffer(const uint8_t* buffer) const {
  return std::memcmp(RecordBuffer.get(), buffer, RecordSize) == 0;
}

void TRecord::SetRecordSize(uint16_t size) {
  // The buffer always holds the record's fixed part, so that status, number and ID can be read
  // and written whatever the size.
  const int32_t needed = std::max<int32_t>(size, kestrova::FirstFieldOffset);
  if (size == RecordSize && RecordBuffer) return;
  if (needed > RecordBufferSize || !RecordBuffer)
    ResizeBuffer(needed, BufferStep, RecordBuffer, RecordBufferSize);
  RecordSize = size;
}

void TRecord::SetSortKeySize(int32_t size) {
  if (size > SortKeyBufferSize) ResizeBuffer(size, BufferStep, SortKeyBuffer, SortKeyBufferSize);
  SortKeySize = size;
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
