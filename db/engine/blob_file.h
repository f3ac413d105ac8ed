// TBlobFile, the BLOB file (".BLB") of a table with BLOB fields: its 512-byte header (update
// stamp, free-block chain, block counter), its blocks and their cache, the chains of blocks that
// hold each BLOB, and the file's life cycle. Owned by its TDataTable and used by that table's
// thread only; other programs are kept apart by the table's locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "db/engine/internal_locks.h"
#include "db/engine/block.h"
#include "db/engine/block_stack.h"
#include "db/engine/numbered_cache.h"
#include "db/engine/numbered_set.h"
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
// No block is numbered past this, and no block ends past this byte of the file.
inline constexpr int32_t MaxBlockNumber = 2000000000;
inline constexpr int64_t MaxBlobFileEnd = 4000000000;

struct TChainRead;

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
  // 8961, a header of another version 12035; on any failure the file is closed again. Sizes the
  // block cache from the session's settings and the read-ahead to 16,384 bytes of blocks.
  void OpenFile() override;
  // With notForRepair false, the open of table repair: a header whose only fault is its version
  // is taken, for repair to name and mend; another version with more wrong still raises 12035.
  void OpenFile(bool notForRepair);
  void CloseFile() override;
  // Creates the file with a new header (no blocks, empty free chain) and opens it exclusively;
  // the header reaches the disk with the next WriteHeader.
  void CreateFile() override;
  void ReadHeader();
  // Writes the header with a new stamp when forced or changed; whether it wrote.
  bool WriteHeader(bool force);
  void UpdateHeaderStamp();
  void GetHeader(TBlobHeader& header) const { header = Header; }
  // Emptying the file takes two steps, which a table takes for its three files together
  // (TDataTable::ClearHeaders), dropping the caches between them. This one writes the header of
  // an empty file, its block counter and free chain reset, in place of the stored one; the blocks
  // behind it stay, unused, and so do the caches. A failure puts the header in memory back as it
  // was and raises; afterwards, the function returned puts it back so.
  std::function<void()> WriteEmptiedHeader();
  // Cuts the file back to the header, durably when the session forces flushes.
  void CutBehindHeader();
  // Raises 12035 for another version and 8961 for a free chain that names no block of the file
  // or a block count the file does not hold.
  void CheckHeader() const;
  // Re-reads the header; when another program changed the stamp, takes it and returns true.
  bool CheckForChanges();
  // Walks the header's rules, logging every fault through the cursor, and unless verifyOnly
  // corrects what can be corrected; true when nothing was wrong.
  bool RepairHeader(TDataCursor* cursor, bool verifyOnly);
  // The header copy that a database server sends with the table's static information.
  void UnpackStaticTableInfo();
  int32_t GetLastUpdateStamp() const { return Header.LastUpdateStamp; }
  // A damaged counter below 1 counts no blocks rather than overflowing.
  int32_t GetPhysicalBlocksUsed() const { return Header.NextNewBlock > 0 ? Header.NextNewBlock - 1 : 0; }
  // The logical size: the header and the blocks in use.
  int64_t GetFileSize() const;
  // The table's BLOB block size; 0 stands for 512. Cached blocks of another size are dropped.
  void SetBlockSize(int32_t blockSize);
  int32_t GetBlockSize() const { return FBlockSize; }
  // The data bytes of one block: the block size less its header.
  int32_t GetBlockBufferSize() const { return FBlockSize - kestrova::BlockHeaderSize; }
  // Whether the table's files are scrambled.
  bool GetEncrypted() const;
  // Raises the engine error with the table's database and name as contexts.
  [[noreturn]] void RaiseBlobError(uint16_t code) const;

  // ---- Blocks and chains.

  // The block with its use count raised (give it back with PutBlock); false, with no block,
  // when taking the table's read lock on a miss found it changed by another program (the
  // caller starts again). Block 0, a number past the blocks or a block that does not come back
  // raise 8963; the next new block is appended (9479 past the file's limits). readAhead reads up
  // to count consecutive blocks (at most 16,384 bytes) on a miss.
  bool GetBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count, TBlock*& block);
  void PutBlock(TBlock* block);
  // The head of the free chain, or the next new block when the chain is empty.
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t blockNumber);
  // Takes a freed block (see FreeUnnamedChains), else the block at the head of the free chain
  // (or appends one), zeroed and held; a free chain that leads outside the file raises 8963.
  void GetNextFreeBlock(TDataCursor* cursor, TBlock*& block);
  // Pushes the block on the free chain: the last block freed is the first reused.
  void SetNextFreeBlock(TBlock& block);
  // Frees the chain from firstBlock (then 0); a block of another signature raises 8963 unless
  // adoptSignature (then it takes the signature). A chain that leads outside the file or back
  // into itself raises 8963 before it is followed.
  void FreeBlobBlocks(TDataCursor* cursor, int32_t& firstBlock, int32_t signature, int32_t recordNumber,
                      bool adoptSignature);
  // Frees block (held by the caller) and the blocks after it; reads ahead readAheadCount - 1
  // blocks at first, one fewer at each step.
  void FreeNextBlocks(TDataCursor* cursor, TBlock* block, bool adoptSignature, int32_t recordNumber,
                      int32_t signature, int32_t readAheadCount);
  // Checks (and unless verifyOnly repairs) one record's chain; true when it was sound.
  bool RepairBlobBlocks(TDataCursor* cursor, bool verifyOnly, int32_t& firstBlock, int32_t signature,
                        int32_t recordNumber, bool adoptSignature);

  // ---- Chains a change has replaced or given up: released, and freed once no record on disk
  // names them. A chain written since a record last reached the file was never named on disk: it
  // is freed as soon as a flush leaves the change in the caches. Any other chain keeps its blocks
  // until the record replacing it is written, which the data file tells by every record changed
  // before the release having reached the file (TDataFile::ChangesWrittenSince): reused before,
  // they could reach the file while the record naming them is still the one there. A flush that
  // passes over a changed record frees none of the chains released before. NoRecordOnDiskNames
  // is that rule, FreeUnnamedChains the only freeing. Freed blocks serve the next new chains
  // first, without being read (GetNextFreeBlock); LinkFreedBlocks puts those left on the free
  // chain.

  // read: the chain as a reader last found it, if known; its blocks are noted when the cache no
  // longer holds them, so that the chain need not be read again to be freed.
  void ReleaseChain(int32_t firstBlock, int32_t signature, const kestrova::TChainRead* read = nullptr);
  // Takes back the release of the chain (the change that released it is undone).
  void TakeBackRelease(int32_t firstBlock);
  bool HasReleasedChains() const { return !FReleased.empty(); }
  // The released chains not freed yet.
  std::size_t ReleasedChainCount() const { return FReleased.size(); }
  // Frees every released chain that no record on disk names; the others stay released. A chain
  // whose blocks break its rules is left as it is, for the repair; a read that fails takes back
  // what was freed and raises. Requires: the table's write lock is held.
  void FreeUnnamedChains();
  // The changes that released chains so far are done: none of their releases is taken back.
  void ReleasesStand();
  // Whether freed blocks wait for new chains or LinkFreedBlocks.
  bool HasFreedBlocks() const { return !FFreedBlocks.empty(); }
  // Puts the freed blocks that no new chain took on the free chain, as the file's other programs
  // and its repair expect to find them; a read that fails raises, with what was linked so far
  // kept for RestoreFreedChains.
  void LinkFreedBlocks();
  // The freeing and linking since the last KeepFreedChains stand.
  void KeepFreedChains();
  // Puts back what the freeing and linking since the last KeepFreedChains changed: those
  // chains are released again. Never raises.
  void RestoreFreedChains() noexcept;
  // Forgets the releases and the freed blocks not linked: the changes that made them are gone
  // (a rollback, a closing, an emptied or replaced file).
  void DropReleasedChains();
  // Whether the chain that started at firstBlock was freed and its first block not reused or
  // linked since: a reader holding a record that named it reads a BLOB changed since (8708).
  bool IsFreedChain(int32_t firstBlock) const;

  // ---- The blocks taken from the free chain or appended since a record was last written (and
  // not cut off again): the blocks of new chains that no record on disk names.

  bool HasTakenBlocks();
  // Puts every block taken since back on the free chain, emptied, and forgets the releases of
  // their chains: for a change whose records will never be written (a commit that failed before
  // it wrote them, or whose records written were cut off again). Requires: the cache is dropped
  // afterwards, since cached records may name those blocks.
  void ReturnTakenBlocks();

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

  // ---- The block cache: blocks sorted by number, and a most-recently-used list.

  // Writes the changed blocks that nobody holds, each run of consecutive blocks with one write;
  // whether anything was written.
  bool FlushBlockBuffers();
  // Drops every cached block, changes included; held blocks stay valid until given back.
  void FreeBlockBuffers();
  // Re-applies the capacity rule after a session setting changed.
  void AdjustBlockBuffers();
  std::unique_ptr<TBlock> GetNewBlockInstance();
  void ReturnBlockInstance(std::unique_ptr<TBlock>& block);
  int32_t GetBlockCacheCapacity() const { return FCapacity; }
  int32_t GetCachedBlockCount() const { return FBlocks.Count(); }
  // Counts the changes after which a chain read before may no longer hold the blocks it held:
  // the cache dropped (another program's change, a closing, another block size) and blocks freed.
  uint64_t GetBlocksGeneration() const { return FBlocksGeneration; }
  int32_t GetReadAheadBlocks() const { return FReadAheadBlocks; }
  int64_t GetBlockCacheHits() const { return FCacheHits; }
  int64_t GetBlockReadRequests() const { return FReadRequests; }
  int64_t GetBlockReads() const { return FPhysicalReads; }
  int64_t GetBlockWrites() const { return FPhysicalWrites; }

  // Not owned: the table owns its files.
  TDataTable* const Table;
  TBlobHeader Header;

 private:
  // The table's files are about to change (see TDataTable::BeforeFilesWrite).
  void BeforeWrite() override;
  void ReadStoredHeader(TBlobHeader& header);
  // Raises 12035 unless the header read would pass its checks with the current version.
  void CheckRepairableVersion();
  void SetUpNewHeader();
  int32_t ConfiguredCapacity() const;
  // The cache's capacity from the session's settings, and 16,384 bytes of blocks to read ahead.
  void SizeBlockCache();
  int64_t BlockPosition(int32_t blockNumber) const;
  // Takes a block, starting again as long as the table is found changed on the way.
  TBlock* TakeBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count);
  // A next pointer that names no block of the file raises 8963.
  void CheckChainLink(int32_t blockNumber) const;
  struct TReleasedChain;
  // The rule of when a released chain may be freed: whether no record on disk can name it.
  bool NoRecordOnDiskNames(const TReleasedChain& chain) const;
  // The data file's mark of the records changed so far, and whether every record changed before
  // a mark has been written since (see TDataFile::ChangesWrittenSince); never without one.
  uint64_t RecordChangesMark() const;
  bool RecordChangesWrittenSince(uint64_t mark) const;
  // Notes the chain's blocks in order when the cache holds them all; none otherwise.
  void CachedChainBlocks(TReleasedChain& chain) const;
  // Notes the chain's blocks in order, reading those not in the cache, unless noted already;
  // false, with none noted, when the chain breaks its rules.
  bool ReleasedChainBlocks(TReleasedChain& chain);
  // The blocks taken since a record was last written that is on disk (emptied when one has
  // been since).
  kestrova::TNumberedSet& TakenBlocks();
  uint64_t RecordsStored() const;
  // The block held, from the cache or a buffer that is not read: its bytes are all to be
  // written. Requires: a block of the file.
  TBlock* TakeBlankBlock(int32_t blockNumber);

  // The cache's steps.
  TBlock* FindFirstBlockBuffer(int32_t blockNumber) const;
  TBlock* FindBlockBuffer(int32_t blockNumber) const;
  std::unique_ptr<TBlock> CreateNewBlockBuffer(int32_t blockNumber);
  void InsertAsFirstBlockBuffer(TBlock* block);
  void MoveToFirstBlockBuffer(TBlock* block);
  void DeleteBlockBuffer(TBlock* block);
  TBlock* FindBlockBufferToDelete() const;
  std::unique_ptr<TBlock> TakeBlockBuffer(TBlock* block);
  std::unique_ptr<TBlock> GetNewBlockBuffer(int32_t blockNumber);
  std::unique_ptr<TBlock> ClearLastBlockBuffer(int32_t blockNumber);
  TBlock* AddBlockBuffer(std::unique_ptr<TBlock> block);
  bool DeleteLastBlockBuffer();
  TBlock* ReadBlockBuffers(int32_t firstBlock, int32_t count, int32_t wanted);

  int32_t FBlockSize = 512;
  std::unique_ptr<uint8_t[]> FReadBuffer;
  int32_t FReadBufferSize = 0;
  std::unique_ptr<uint8_t[]> FWriteBuffer;
  int32_t FWriteBufferSize = 0;
  // The cached blocks by number, their most-recently-used list, and the blocks dropped
  // while a caller still held them (each goes back to the free list when its last user puts it).
  struct TBlockLinks {
    static int32_t Number(const TBlock& block) { return block.BlockNumber; }
    static TBlock*& Newer(TBlock& block) { return block.PrevBuffer; }
    static TBlock*& Older(TBlock& block) { return block.NextBuffer; }
    static bool& Parked(TBlock& block) { return block.CacheParked; }
    static TBlock*& Higher(TBlock& block) { return block.HigherNumbered; }
    static constexpr uint16_t CorruptCode = QORVEX_MEMOCORRUPT;
  };
  kestrova::TNumberedCache<TBlock, TBlockLinks> FBlocks;
  int32_t FCapacity = 0;
  int32_t FReadAheadBlocks = 1;
  TBlockStack FBlockStack{this};
  // The bytes of a read in progress: a flush meanwhile leaves their blocks alone.
  int64_t FReadWindowPosition = 0;
  int64_t FReadWindowLength = 0;
  // The released chains, and their blocks once noted.
  struct TReleasedChain {
    int32_t FirstBlock = 0;
    int32_t Signature = 0;
    // Written since a record last reached the file: never named on disk.
    bool NeverOnDisk = false;
    // The data file's mark of the records changed at the release (see RecordChangesMark).
    uint64_t ChangesAtRelease = 0;
    std::vector<int32_t> Blocks;
    // Found breaking the rules of a chain when its blocks were to be noted.
    bool Damaged = false;
    // FStandings when it was released: until ReleasesStand counts on, the change that released
    // it may be undone.
    uint64_t Standing = 0;
  };
  std::vector<TReleasedChain> FReleased;
  // The released chains the last pass of FreeUnnamedChains left, first in FReleased, and the
  // data file's mark of the records changed then.
  std::size_t FPassedChains = 0;
  uint64_t FChangesAtLastPass = 0;
  // The blocks freed and not yet reused or linked, the next one to reuse last, and the first
  // blocks of their chains.
  std::vector<int32_t> FFreedBlocks;
  kestrova::TNumberedSet FFreedFirstBlocks;
  // The freed blocks whose chains may yet be given back (see ReleasesStand), and the count of
  // ReleasesStand.
  kestrova::TNumberedSet FKeptContents;
  uint64_t FStandings = 0;
  // What the freeing and linking since the last KeepFreedChains changed: the chains freed, the
  // freed blocks waiting before, the free chain's head before, and each linked block as it was.
  bool FFreeing = false;
  std::vector<TReleasedChain> FFreedChains;
  std::size_t FFreedMark = 0;
  int32_t FFreedHead = 0;
  struct TLinkedBlock {
    int32_t Number = 0;
    int32_t Next = 0;
    int32_t Signature = 0;
    // The first block of a freed chain (see IsFreedChain).
    bool First = false;
    // Its chain may yet be given back (see FKeptContents).
    bool Kept = false;
  };
  std::vector<TLinkedBlock> FLinked;
  // See TakenBlocks(): valid while the data file's writes that stored records are FTakenSince.
  kestrova::TNumberedSet FTaken;
  uint64_t FTakenSince = 0;
  int64_t FCacheHits = 0;
  int64_t FReadRequests = 0;
  int64_t FPhysicalReads = 0;
  int64_t FPhysicalWrites = 0;
  uint64_t FBlocksGeneration = 0;
};
