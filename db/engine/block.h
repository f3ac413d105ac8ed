// TBlock, one block of a BLOB file held in memory: its 18-byte header (chain links, bytes used,
// the BLOB's signature and, in a chain's first block, the BLOB's length) and its data bytes,
// with its place in the file's block cache. Blocks belong to their BLOB file's cache and are lent
// to one caller at a time; used by the table's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

class TBlobFile;

class TBlock {
 public:
  // The block's header as the file holds it, little-endian.
  static constexpr int32_t PrevBlockOffset = 0;
  static constexpr int32_t NextBlockOffset = 4;
  static constexpr int32_t BlockLengthOffset = 8;
  static constexpr int32_t SignatureOffset = 10;
  static constexpr int32_t BlobLengthOffset = 14;

  // A zeroed block numbered 0, with data bytes for the file's block size.
  explicit TBlock(TBlobFile* file);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  virtual ~TBlock();

  // Zeroes header, data and working fields, and clears Modified.
  void Initialize();
  // Takes the other block's number, header, fields and data.
  void Copy(const TBlock& other);
  // Takes a block as the file holds it (header, then data); the caller's bytes are unscrambled
  // in place for an encrypted table. Not modified afterwards.
  void Read(uint8_t* bytes);
  // Lays out the block as the file holds it (scrambled for an encrypted table) into the caller's
  // bytes and clears Modified.
  void Write(uint8_t* bytes);
  // Copies up to count bytes from offset of the data into destination: no more than the block
  // holds past offset. A count above the data size raises 10029. The count copied.
  int32_t GetBlockData(int32_t offset, int32_t count, void* destination) const;
  // Stores count bytes at offset; BlockLength becomes offset + count. Bytes that would not fit
  // the data area raise 10029.
  void PutBlockData(int32_t offset, int32_t count, const void* source);
  // Ends the data at length, zeroing what follows; a length above the data size raises 10029.
  void TruncateBlockData(int32_t length);

  // Each marks the block modified only when the value changes.
  void SetBlockLength(uint16_t value);
  void SetBlobSignature(int32_t value);
  void SetBlobLength(int32_t value);
  void SetPrevBlockNumber(int32_t value);
  void SetNextBlockNumber(int32_t value);

  void IncUseCount() { ++UseCount; }
  // Stops at 0.
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }
  void ClearUseCount() { UseCount = 0; }
  int32_t DataSize() const { return FDataSize; }

  // Not owned: the file owns its blocks, or lends them.
  TBlobFile* BlobFile;
  bool Modified = false;
  // Set aside by the cache's eviction search as changed or held (see TNumberedCache).
  bool CacheParked = false;
  uint16_t UseCount = 0;
  int32_t BlockNumber = 0;
  std::array<uint8_t, 18> StoredHeader{};
  std::unique_ptr<uint8_t[]> Data;
  uint16_t BlockLength = 0;
  int32_t BlobSignature = 0;
  int32_t BlobLength = 0;
  int32_t PrevBlockNumber = 0;
  int32_t NextBlockNumber = 0;
  // Neighbours in the cache's most-recently-used list (towards the most and the least recent).
  TBlock* PrevBuffer = nullptr;
  TBlock* NextBuffer = nullptr;
  // The cached block numbered one more, when cached (see TNumberedCache).
  TBlock* HigherNumbered = nullptr;

 private:
  [[noreturn]] void RaiseInvalidLength() const;
  void TakeHeaderFields();

  int32_t FDataSize = 0;
};

// -1, 0 or 1 as the block's number is below, equal to or above the number.
int32_t CompareBlockNums(const TBlock& block, int32_t blockNumber);
