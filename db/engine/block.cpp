/*
 * Converts a BLOB block between its stored bytes and the working fields callers change. Read
 * unscrambles the bytes, copies header and data, then parses the header into fields; Write first
 * puts the fields back into StoredHeader, then copies and scrambles. Between the two the fields
 * hold the current values and StoredHeader may lag behind. Edits raise Modified; Initialize, Read
 * and Write clear it.
 */
#include "db/engine/block.h"

#include <algorithm>
#include <cstring>

#include "db/engine/blob_file.h"
#include "db/support/errors.h"
#include "db/support/scrambler.h"
#include "platform/base/byte_order.h"

using namespace kestrova;

TBlock::TBlock(TBlobFile* file) : BlobFile(file), FDataSize(file->GetBlockBufferSize()) {
  // The size stays fixed for the block's life, even if the file's block size changes later.
  // make_unique zeroes the bytes.
  Data = std::make_unique<uint8_t[]>(static_cast<std::size_t>(FDataSize));
}

TBlock::~TBlock() = default;

// BlockNumber and UseCount keep their values, so a caller reusing a block resets them itself.
void TBlock::Initialize() {
  StoredHeader.fill(0);
  std::memset(Data.get(), 0, static_cast<std::size_t>(FDataSize));
  BlockLength = 0;
  BlobSignature = 0;
  BlobLength = 0;
  PrevBlockNumber = 0;
  NextBlockNumber = 0;
  Modified = false;
}

void TBlock::Copy(const TBlock& other) {
  BlockNumber = other.BlockNumber;
  StoredHeader = other.StoredHeader;
  // The two blocks may differ in size: a 512-byte block copying a 1024-byte one takes the first
  // 512 bytes.
  std::memcpy(Data.get(), other.Data.get(), static_cast<std::size_t>(std::min(FDataSize, other.FDataSize)));
  BlockLength = other.BlockLength;
  BlobSignature = other.BlobSignature;
  BlobLength = other.BlobLength;
  PrevBlockNumber = other.PrevBlockNumber;
  NextBlockNumber = other.NextBlockNumber;
  Modified = other.Modified;
}

void TBlock::Read(uint8_t* bytes) {
  // Header and data were scrambled as two buffers, each from the scrambler's start.
  if (BlobFile->GetEncrypted()) {
    DecryptBuffer(bytes, kestrova::BlockHeaderSize, TScramblerSeeds::GetTableSeeds());
    DecryptBuffer(bytes + kestrova::BlockHeaderSize, static_cast<std::size_t>(FDataSize),
                  TScramblerSeeds::GetTableSeeds());
  }
  std::memcpy(StoredHeader.data(), bytes, StoredHeader.size());
  std::memcpy(Data.get(), bytes + kestrova::BlockHeaderSize, static_cast<std::size_t>(FDataSize));
  TakeHeaderFields();
  Modified = false;
}

void TBlock::Write(uint8_t* bytes) {
  // The five fields take 4 + 4 + 2 + 4 + 4 = 18 bytes and so overwrite the whole header, leaving
  // nothing stale in it.
  PutLittleEndian<int32_t>(StoredHeader.data() + PrevBlockOffset, PrevBlockNumber);
  PutLittleEndian<int32_t>(StoredHeader.data() + NextBlockOffset, NextBlockNumber);
  PutLittleEndian<uint16_t>(StoredHeader.data() + BlockLengthOffset, BlockLength);
  PutLittleEndian<int32_t>(StoredHeader.data() + SignatureOffset, BlobSignature);
  PutLittleEndian<int32_t>(StoredHeader.data() + BlobLengthOffset, BlobLength);
  std::memcpy(bytes, StoredHeader.data(), StoredHeader.size());
  std::memcpy(bytes + kestrova::BlockHeaderSize, Data.get(), static_cast<std::size_t>(FDataSize));
  if (BlobFile->GetEncrypted()) {
    // Only the caller's copy is scrambled; StoredHeader and Data stay readable for further use.
    EncryptBuffer(bytes, kestrova::BlockHeaderSize, TScramblerSeeds::GetTableSeeds());
    EncryptBuffer(bytes + kestrova::BlockHeaderSize, static_cast<std::size_t>(FDataSize),
                  TScramblerSeeds::GetTableSeeds());
  }
  Modified = false;
}

int32_t TBlock::GetBlockData(int32_t offset, int32_t count, void* destination) const {
  if (count < 0 || count > FDataSize || offset < 0 || offset > FDataSize) RaiseInvalidLength();
  // A stored length may claim more than the block holds (a damaged file): the copy never
  // passes the data area, whatever the offset.
  const int32_t held = std::min<int32_t>(BlockLength, FDataSize);
  // With 100 bytes held, offset 90 and count 20 copy 10; offset 120 gives -20, which becomes 0.
  // The check above keeps count from being negative, as clamp needs.
  const int32_t copied = std::clamp(held - offset, 0, count);
  if (copied > 0) std::memcpy(destination, Data.get() + offset, static_cast<std::size_t>(copied));
  return copied;
}

void TBlock::PutBlockData(int32_t offset, int32_t count, const void* source) {
  // Subtracting count, already known to be in range, avoids the overflow offset + count could
  // have. With 512 data bytes and count 12, offset 500 passes and 501 raises.
  if (count < 0 || count > FDataSize || offset < 0 || offset > FDataSize - count) RaiseInvalidLength();
  if (count > 0) std::memcpy(Data.get() + offset, source, static_cast<std::size_t>(count));
  // The length is set, not merely extended: putting 10 bytes at offset 0 of a block holding 200
  // leaves 10.
  BlockLength = static_cast<uint16_t>(offset + count);
  Modified = true;
}

void TBlock::TruncateBlockData(int32_t length) {
  if (length < 0 || length > FDataSize) RaiseInvalidLength();
  SetBlockLength(static_cast<uint16_t>(length));
  uint8_t* tail = Data.get() + length;
  const std::size_t rest = static_cast<std::size_t>(FDataSize - length);
  // Stale bytes can follow an unchanged length, so the tail is tested by itself; one already zero
  // does not mark the block.
  if (std::any_of(tail, tail + rest, [](uint8_t b) { return b != 0; })) {
    std::memset(tail, 0, rest);
    Modified = true;
  }
}

void TBlock::SetBlockLength(uint16_t value) {
  if (BlockLength == value) return;
  BlockLength = value;
  Modified = true;
}

void TBlock::SetBlobSignature(int32_t value) {
  if (BlobSignature == value) return;
  BlobSignature = value;
  Modified = true;
}

void TBlock::SetBlobLength(int32_t value) {
  if (BlobLength == value) return;
  BlobLength = value;
  Modified = true;
}

void TBlock::SetPrevBlockNumber(int32_t value) {
  if (PrevBlockNumber == value) return;
  PrevBlockNumber = value;
  Modified = true;
}

void TBlock::SetNextBlockNumber(int32_t value) {
  if (NextBlockNumber == value) return;
  NextBlockNumber = value;
  Modified = true;
}

void TBlock::RaiseInvalidLength() const {
  BlobFile->RaiseBlobError(QORVEX_INVALIDBLOBLEN);
}

// Values are taken as stored, unchecked, which is why GetBlockData caps BlockLength itself.
void TBlock::TakeHeaderFields() {
  PrevBlockNumber = GetLittleEndian<int32_t>(StoredHeader.data() + PrevBlockOffset);
  NextBlockNumber = GetLittleEndian<int32_t>(StoredHeader.data() + NextBlockOffset);
  BlockLength = GetLittleEndian<uint16_t>(StoredHeader.data() + BlockLengthOffset);
  BlobSignature = GetLittleEndian<int32_t>(StoredHeader.data() + SignatureOffset);
  BlobLength = GetLittleEndian<int32_t>(StoredHeader.data() + BlobLengthOffset);
}

// Comparing instead of subtracting keeps numbers far apart from overflowing.
int32_t CompareBlockNums(const TBlock& block, int32_t blockNumber) {
  return block.BlockNumber < blockNumber ? -1 : (block.BlockNumber > blockNumber ? 1 : 0);
}
