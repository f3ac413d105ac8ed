// The block cache of TBlobFile, and the free-block chain: every block the engine reads or
// writes passes through it.
#include <algorithm>
#include <cstring>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"

using namespace kestrova;

namespace {

// The blocks at the head of the recency list that a lookup tries before searching.
constexpr int32_t RecentLookups = 4;
// When nothing can be evicted, the cache grows by this many blocks instead of failing.
constexpr int32_t CapacityGrowth = 32;
// Read and write buffers grow in steps of this many bytes.
constexpr int32_t IOBufferStep = 4096;

const TDataSession* SessionOf(const TDataTable* table) {
  if (table == nullptr || table->Directory == nullptr) return nullptr;
  return table->Directory->Session;
}

}  // namespace

int32_t TBlobFile::ConfiguredCapacity() const {
  const TDataSession* session = SessionOf(Table);
  if (session == nullptr) return 0;
  int32_t capacity = session->MaxTableBlobBufferCount;
  if (FBlockSize > 0) capacity = std::min(session->MaxTableBlobBufferSize / FBlockSize, capacity);
  return std::max(capacity, 0);
}

int64_t TBlobFile::BlockPosition(int32_t blockNumber) const {
  return BlobHeaderSize + int64_t{blockNumber - 1} * FBlockSize;
}

bool TBlobFile::GetBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count, TBlock*& block) {
  block = nullptr;
  if (blockNumber < 1) RaiseBlobError(QORVEX_MEMOCORRUPT);
  if (blockNumber == Header.NextNewBlock) {
    if (blockNumber > MaxBlockNumber || BlockPosition(blockNumber + 1) > MaxBlobFileEnd) {
      RaiseBlobError(QORVEX_TABLEFULL);
    }
    // A cached block at or past the new number means the cache no longer matches the file.
    if (FBlocks.Highest() >= blockNumber) RaiseBlobError(QORVEX_MEMOCORRUPT);
    std::unique_ptr<TBlock> fresh = GetNewBlockBuffer(blockNumber);
    TBlock* appended = AddBlockBuffer(std::move(fresh));
    appended->IncUseCount();
    ++FCacheHits;
    Header.NextNewBlock = blockNumber + 1;
    Header.HeaderModified = 1;
    block = appended;
    return true;
  }

  TBlock* found = FindFirstBlockBuffer(blockNumber);
  if (found == nullptr) found = FindBlockBuffer(blockNumber);
  if (found != nullptr) {
    MoveToFirstBlockBuffer(found);
    ++FCacheHits;
    found->IncUseCount();
    block = found;
    return true;
  }

  const TDataSession* session = SessionOf(Table);
  if (cursor != nullptr && session != nullptr && !session->StrictChangeDetection && cursor->ReadLockTable()) {
    return false;
  }
  // With the read lock the header is current: a number past the blocks names no block.
  if (blockNumber >= Header.NextNewBlock) RaiseBlobError(QORVEX_MEMOCORRUPT);
  int32_t blocks = 1;
  if (readAhead) {
    blocks = std::clamp(std::min(FReadAheadBlocks, count), 1, Header.NextNewBlock - blockNumber);
    // The run stops at the next cached block: blocks this table appended may not have reached
    // the file yet (they are cached until written), and cached ones need no read anyway.
    for (int32_t next = 1; next < blocks; ++next) {
      if (FindBlockBuffer(blockNumber + next) != nullptr) blocks = next;
    }
  }
  TBlock* read = ReadBlockBuffers(blockNumber, blocks, blockNumber);
  if (read == nullptr || read->BlockNumber != blockNumber) RaiseBlobError(QORVEX_MEMOCORRUPT);
  read->IncUseCount();
  block = read;
  return true;
}

void TBlobFile::PutBlock(TBlock* block) {
  if (block == nullptr) return;
  block->DecUseCount();
  FBlocks.Release(block, [this](std::unique_ptr<TBlock>& owned) { FBlockStack.ReturnBlockInstance(owned); });
}

TBlock* TBlobFile::TakeBlankBlock(int32_t blockNumber) {
  TBlock* block = FindBlockBuffer(blockNumber);
  if (block != nullptr) {
    MoveToFirstBlockBuffer(block);
  } else {
    std::unique_ptr<TBlock> fresh = GetNewBlockBuffer(blockNumber);
    fresh->Initialize();
    block = AddBlockBuffer(std::move(fresh));
  }
  block->IncUseCount();
  return block;
}

TBlock* TBlobFile::TakeBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count) {
  TBlock* block = nullptr;
  while (!GetBlock(cursor, blockNumber, readAhead, count, block)) {
  }
  return block;
}

// ---------------------------------------------------------------------------------------------
// The free-block chain: a stack, the last block freed is the first reused.

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  return Header.NextFreeBlock != 0 ? static_cast<int32_t>(Header.NextFreeBlock)
                                   : static_cast<int32_t>(Header.NextNewBlock);
}

void TBlobFile::SetNextFreeBlockNumber(int32_t blockNumber) {
  if (Header.NextFreeBlock == blockNumber) return;
  Header.NextFreeBlock = blockNumber;
  Header.HeaderModified = 1;
}

void TBlobFile::GetNextFreeBlock(TDataCursor* cursor, TBlock*& block) {
  block = nullptr;
  if (!FFreedBlocks.empty()) {
    // Its bytes are all rewritten: it is not read.
    block = TakeBlankBlock(FFreedBlocks.back());
    FFreedBlocks.pop_back();
    FFreedFirstBlocks.Erase(block->BlockNumber);
    FKeptContents.Erase(block->BlockNumber);
    block->Initialize();
    TakenBlocks().Insert(block->BlockNumber);
    return;
  }
  // Taking the block may find the table changed: the head is read again each time.
  while (!GetBlock(cursor, GetNextFreeBlockNumber(), false, 1, block)) {
  }
  const int32_t next = block->NextBlockNumber;
  // A head that leads outside the file would hand out that block later, or a live one.
  if (next < 0 || next > GetPhysicalBlocksUsed() || next == block->BlockNumber) {
    PutBlock(block);
    block = nullptr;
    RaiseBlobError(QORVEX_MEMOCORRUPT);
  }
  SetNextFreeBlockNumber(next);
  block->Initialize();
  TakenBlocks().Insert(block->BlockNumber);
}

void TBlobFile::SetNextFreeBlock(TBlock& block) {
  ++FBlocksGeneration;
  block.SetNextBlockNumber(Header.NextFreeBlock);
  SetNextFreeBlockNumber(block.BlockNumber);
  FTaken.Erase(block.BlockNumber);
}

// ---------------------------------------------------------------------------------------------
// Flushing and sizing.

bool TBlobFile::FlushBlockBuffers() {
  // The blocks written may be evicted again.
  const auto returning = FBlocks.ReturnUnchangedOnExit();
  const std::vector<TBlock*> dirty = FBlocks.Dirty([this](int32_t number) { return BlockPosition(number); },
                                                   FReadWindowPosition, FReadWindowLength);
  if (dirty.empty()) return false;
  std::size_t first = 0;
  while (first < dirty.size()) {
    std::size_t last = first + 1;
    while (last < dirty.size() && dirty[last]->BlockNumber == dirty[last - 1]->BlockNumber + 1 &&
           static_cast<int64_t>(last - first + 1) * FBlockSize <= INT32_MAX) {
      ++last;
    }
    const int32_t length = static_cast<int32_t>(last - first) * FBlockSize;
    ResizeBuffer(length, IOBufferStep, FWriteBuffer, FWriteBufferSize);
    for (std::size_t i = first; i < last; ++i) dirty[i]->Write(FWriteBuffer.get() + (i - first) * FBlockSize);
    try {
      THandlerLock lock(*this);
      // A run cut short is written whole once more: a block part old and part new belongs to no
      // chain.
      bool rewritten = false;
      WriteWhole(BlockPosition(dirty[first]->BlockNumber), FWriteBuffer.get(), length, rewritten);
    } catch (...) {
      // Changes that did not reach the file stay changes: the blocks must not be evicted as
      // if they had been written.
      for (std::size_t i = first; i < dirty.size(); ++i) dirty[i]->Modified = true;
      throw;
    }
    if (Table != nullptr) Table->HeadersWritten = true;
    ++FPhysicalWrites;
    first = last;
  }
  return true;
}

void TBlobFile::FreeBlockBuffers() {
  ++FBlocksGeneration;
  FBlocks.Clear([this](std::unique_ptr<TBlock>& owned) { FBlockStack.ReturnBlockInstance(owned); });
  // Blocks taken and not written go with the cache; the header read again does not count them.
  FTaken.Clear();
}

void TBlobFile::AdjustBlockBuffers() {
  const int32_t target = ConfiguredCapacity();
  while (FBlocks.Count() > target && DeleteLastBlockBuffer()) {
  }
  FCapacity = std::max(FBlocks.Count(), target);
}

std::unique_ptr<TBlock> TBlobFile::GetNewBlockInstance() {
  return FBlockStack.GetNewBlockInstance();
}

void TBlobFile::ReturnBlockInstance(std::unique_ptr<TBlock>& block) {
  FBlockStack.ReturnBlockInstance(block);
}

// ---------------------------------------------------------------------------------------------
// The cache's steps.

TBlock* TBlobFile::FindFirstBlockBuffer(int32_t blockNumber) const {
  return FBlocks.FindRecent(blockNumber, RecentLookups);
}

TBlock* TBlobFile::FindBlockBuffer(int32_t blockNumber) const {
  return FBlocks.Find(blockNumber);
}

std::unique_ptr<TBlock> TBlobFile::CreateNewBlockBuffer(int32_t blockNumber) {
  std::unique_ptr<TBlock> block = FBlockStack.GetNewBlockInstance();
  block->BlockNumber = blockNumber;
  return block;
}

void TBlobFile::InsertAsFirstBlockBuffer(TBlock* block) {
  FBlocks.InsertAsFirst(block);
}

void TBlobFile::MoveToFirstBlockBuffer(TBlock* block) {
  FBlocks.MoveToFirst(block);
}

void TBlobFile::DeleteBlockBuffer(TBlock* block) {
  FBlocks.Unlink(block);
}

TBlock* TBlobFile::FindBlockBufferToDelete() const {
  return FBlocks.FindToDelete();
}

std::unique_ptr<TBlock> TBlobFile::TakeBlockBuffer(TBlock* block) {
  std::unique_ptr<TBlock> owned = FBlocks.Take(block);
  if (!owned) RaiseBlobError(QORVEX_MEMOCORRUPT);
  return owned;
}

std::unique_ptr<TBlock> TBlobFile::GetNewBlockBuffer(int32_t blockNumber) {
  if (FBlocks.Count() >= FCapacity) return ClearLastBlockBuffer(blockNumber);
  return CreateNewBlockBuffer(blockNumber);
}

std::unique_ptr<TBlock> TBlobFile::ClearLastBlockBuffer(int32_t blockNumber) {
  TBlock* victim = FindBlockBufferToDelete();
  // Inside a transaction the changes must stay in the cache until it ends.
  if (victim == nullptr && (Table == nullptr || !Table->TransactionLocked)) {
    FlushBlockBuffers();
    victim = FindBlockBufferToDelete();
  }
  if (victim == nullptr) {
    FCapacity += CapacityGrowth;
    return CreateNewBlockBuffer(blockNumber);
  }
  std::unique_ptr<TBlock> block = TakeBlockBuffer(victim);
  block->BlockNumber = blockNumber;
  block->Initialize();
  return block;
}

TBlock* TBlobFile::AddBlockBuffer(std::unique_ptr<TBlock> block) {
  return FBlocks.Add(std::move(block));
}

bool TBlobFile::DeleteLastBlockBuffer() {
  TBlock* victim = FindBlockBufferToDelete();
  if (victim == nullptr) {
    FlushBlockBuffers();
    victim = FindBlockBufferToDelete();
  }
  if (victim == nullptr) return false;
  std::unique_ptr<TBlock> block = TakeBlockBuffer(victim);
  FBlockStack.ReturnBlockInstance(block);
  return true;
}

TBlock* TBlobFile::ReadBlockBuffers(int32_t firstBlock, int32_t count, int32_t wanted) {
  ++FReadRequests;
  const int32_t length = count * FBlockSize;
  const int64_t position = BlockPosition(firstBlock);
  struct TReadWindow {
    TBlobFile& File;
    ~TReadWindow() {
      File.FReadWindowPosition = 0;
      File.FReadWindowLength = 0;
    }
  } window{*this};
  FReadWindowPosition = position;
  FReadWindowLength = length;
  ResizeBuffer(length, IOBufferStep, FReadBuffer, FReadBufferSize);
  // Blocks appended and written by this table only may lie beyond the end of the file as long
  // as the table alone writes it.
  const bool allowShort = Table != nullptr && (Exclusive || Table->TransactionLocked) && Table->HeadersWritten;
  int32_t done = 0;
  {
    THandlerLock lock(*this);
    if (Seek(position, 0) != position) RaiseBlobError(QORVEX_READERR);
    done = Read(FReadBuffer.get(), length, allowShort);
  }
  ++FPhysicalReads;
  const int32_t whole = done / FBlockSize;
  TBlock* result = nullptr;
  // From the last block down to the first, so that the one asked for is merged last and no
  // eviction of this run can take it.
  for (int32_t i = whole - 1; i >= 0; --i) {
    const int32_t number = firstBlock + i;
    uint8_t* bytes = FReadBuffer.get() + static_cast<std::size_t>(i) * FBlockSize;
    TBlock* merged = FindBlockBuffer(number);
    if (merged != nullptr) {
      // A changed block or one a caller holds keeps what it has.
      if (!merged->Modified && merged->UseCount == 0) merged->Read(bytes);
    } else {
      std::unique_ptr<TBlock> fresh = GetNewBlockBuffer(number);
      fresh->Read(bytes);
      merged = AddBlockBuffer(std::move(fresh));
    }
    if (number == wanted) result = merged;
  }
  return result;
}
