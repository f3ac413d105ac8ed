// TBlobFile, the BLOB file (".BLB") of a table with BLOB fields: its 512-byte header (update
// stamp, free-block chain, block counter) and the file's life cycle. Owned by its TDataTable and
// used by that table's thread only; other programs are kept apart by the table's locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/engine/internal_locks.h"
#include "db/engine/packed_fields.h"
#include "db/support/file_handler.h"

class TBlock;
class TDataCursor;
class TDataTable;

namespace kestrova {

inline constexpr int32_t BlobHeaderSize = 512;
inline constexpr uint8_t CurrentBlobVersion = 5;
// Every block starts with this many bytes of chain links, length and signature.
inline constexpr int32_t BlockHeaderSize = 18;

}  // namespace kestrova

// All integers are little-endian, as the file holds them.
struct TBlobHeader {
  kestrova::TUnaligned<int32_t> LastUpdateStamp;
  uint8_t Reserved1[4] = {};
  uint8_t VersionNum = 0;
  // Head of the chain of freed blocks, 0 when it is empty.
  kestrova::TUnaligned<int32_t> NextFreeBlock;
  // The number the next block appended gets; the blocks in use are 1 to this - 1.
  kestrova::TUnaligned<int32_t> NextNewBlock;
  uint8_t HeaderModified = 0;  // meaningful in memory only
  uint8_t Reserved2[494] = {};
};

static_assert(sizeof(TBlobHeader) == kestrova::BlobHeaderSize, "the BLOB header is a file record");
static_assert(alignof(TBlobHeader) == 1);
static_assert(offsetof(TBlobHeader, VersionNum) == 8);
static_assert(offsetof(TBlobHeader, NextFreeBlock) == 9);
static_assert(offsetof(TBlobHeader, NextNewBlock) == 13);
static_assert(offsetof(TBlobHeader, HeaderModified) == 17);

class TBlobFile : public TFileHandler {
 public:
  explicit TBlobFile(TDataTable* table);
  ~TBlobFile() override;

  // ---- Header and file. Errors carry the table's database and name as contexts.

  // Opens the file and reads its header; nothing when open. A file shorter than a header raises
  // 8961, a header of another version 12035; on any failure the file is closed again.
  void OpenFile() override;
  void CloseFile() override;
  // Creates the file with a new header (no blocks, empty free chain) and opens it exclusively;
  // the header reaches the disk with the next WriteHeader.
  void CreateFile() override;
  void ReadHeader();
  // Writes the header with a new stamp when forced or changed; whether it wrote.
  bool WriteHeader(bool force);
  void UpdateHeaderStamp();
  void GetHeader(TBlobHeader& header) const { header = Header; }
  // Empties the file: cuts it back to the header and resets the block counter and free chain.
  void ClearHeader();
  // Raises 12035 for another version and 8961 for a free chain that names no block of the file.
  void CheckHeader() const;
  // Re-reads the header; when another program changed the stamp, takes it and returns true.
  bool CheckForChanges();
  // Walks the header's rules, logging every fault through the cursor, and unless verifyOnly
  // corrects what can be corrected; true when nothing was wrong.
  bool RepairHeader(TDataCursor* cursor, bool verifyOnly);
  // The header copy that a database server sends with the table's static information.
  void UnpackStaticTableInfo();
  int32_t GetLastUpdateStamp() const { return Header.LastUpdateStamp; }
  int32_t GetPhysicalBlocksUsed() const { return Header.NextNewBlock - 1; }
  // The logical size: the header and the blocks in use.
  int64_t GetFileSize() const;
  // The table's BLOB block size; 0 stands for 512.
  void SetBlockSize(int32_t blockSize);
  int32_t GetBlockSize() const { return FBlockSize; }

  // ---- Blocks and chains. Not available yet: each raises an engine error naming the table.

  // The block with its use count raised (give it back with PutBlock); false when the table was
  // found changed on the way. readAhead reads up to count blocks on a miss.
  bool GetBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count, TBlock*& block);
  void PutBlock(TBlock* block);
  void GetNextFreeBlock(TDataCursor* cursor, TBlock*& block);
  void SetNextFreeBlock(TBlock& block);
  // Frees the chain from firstBlock (then 0); a block of another signature raises 8963 unless
  // adoptSignature.
  void FreeBlobBlocks(TDataCursor* cursor, int32_t& firstBlock, int32_t signature, int32_t recordNumber,
                      bool adoptSignature);
  void FreeNextBlocks(TDataCursor* cursor, TBlock* block, bool adoptSignature, int32_t recordNumber,
                      int32_t signature, int32_t readAheadCount);
  // Checks (and unless verifyOnly repairs) one record's chain; true when it was sound.
  bool RepairBlobBlocks(TDataCursor* cursor, bool verifyOnly, int32_t& firstBlock, int32_t signature,
                        int32_t recordNumber, bool adoptSignature);

  // ---- Locks between programs, at the same bytes as the index file's: the internal write lock
  // covers every read-lock slot. Each tries as every internal lock does (see
  // kestrova::InternalLockAttempts); whether it succeeded.

  static constexpr int64_t WriteLockOffset = kestrova::SlotWriteLockOffset;
  static constexpr int64_t WriteLockLength = kestrova::SlotWriteLockLength;
  static constexpr int64_t ReadLockBase = kestrova::SlotReadLockBase;
  bool WriteLock();
  bool WriteUnLock();
  // Draws a read-lock slot (1 to 65,535) for every attempt; slot receives the one locked.
  bool ReadLock(uint16_t& slot);
  bool ReadUnlock(uint16_t slot);

  // ---- The block cache. It holds no blocks yet: flushing writes nothing.

  bool FlushBlockBuffers();
  void FreeBlockBuffers();
  void AdjustBlockBuffers();
  int64_t GetBlockCacheHits() const { return FCacheHits; }
  int64_t GetBlockReadRequests() const { return FReadRequests; }
  int64_t GetBlockReads() const { return FPhysicalReads; }
  int64_t GetBlockWrites() const { return FPhysicalWrites; }

  // Not owned: the table owns its files.
  TDataTable* const Table;
  TBlobHeader Header;

 private:
  [[noreturn]] void RaiseBlobError(uint16_t code) const;
  bool GetEncrypted() const;
  void ReadStoredHeader(TBlobHeader& header);
  void SetUpNewHeader();

  int32_t FBlockSize = 512;
  int64_t FCacheHits = 0;
  int64_t FReadRequests = 0;
  int64_t FPhysicalReads = 0;
  int64_t FPhysicalWrites = 0;
};
