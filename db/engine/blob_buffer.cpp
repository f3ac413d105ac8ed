#include "db/engine/blob_buffer.h"

#include <algorithm>
#include <cstring>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"

using namespace kestrova;

namespace {

// Blocks of data needed for length bytes, at least 1.
int32_t BlocksFor(int64_t length, int32_t dataSize) {
  if (length <= 0 || dataSize <= 0) return 1;
  return static_cast<int32_t>(std::min<int64_t>((length + dataSize - 1) / dataSize, INT32_MAX));
}

// Whether a chain's blocks name one block twice: the chain leads back into itself.
bool RepeatsABlock(std::vector<int32_t> blocks) {
  std::sort(blocks.begin(), blocks.end());
  return std::adjacent_find(blocks.begin(), blocks.end()) != blocks.end();
}

// The blocks a walk holds, given back on every path.
class THeldBlocks {
 public:
  explicit THeldBlocks(TDataTable& table) : FTable(table) {}
  ~THeldBlocks() { PutAll(); }
  THeldBlocks(const THeldBlocks&) = delete;
  THeldBlocks& operator=(const THeldBlocks&) = delete;

  void Hold(TBlock* block) { FBlocks.push_back(block); }
  void PutAll() {
    for (TBlock* block : FBlocks) FTable.PutBlock(block);
    FBlocks.clear();
  }
  void PutLast() {
    FTable.PutBlock(FBlocks.back());
    FBlocks.pop_back();
  }
  std::vector<TBlock*>& Blocks() { return FBlocks; }

 private:
  TDataTable& FTable;
  std::vector<TBlock*> FBlocks;
};

}  // namespace

TBlobBuffer::TBlobBuffer(TDataCursor* cursor) : Cursor(cursor) {}

TBlobBuffer::~TBlobBuffer() = default;

void TBlobBuffer::SetSize(int32_t size) {
  if (size == Size) return;
  Buffer.resize(static_cast<std::size_t>(size), 0);
  Size = size;
  Modified = true;
}

void TBlobBuffer::SaveBuffer() {
  OldBuffer = Buffer;
  OldSize = Size;
}

void TBlobBuffer::Read() {
  if (FirstBlock == 0) return;
  TDataTable& table = *Cursor->Table;
  TBlobFile& file = *table.BlobFile;
  const int32_t dataSize = file.GetBlockBufferSize();
  for (;;) {
    // The reference comes from a record on disk: it must name a block the file holds, or the
    // fetch would append one.
    const int32_t blocksUsed = file.GetPhysicalBlocksUsed();
    if (FirstBlock < 0 || FirstBlock > blocksUsed) file.RaiseBlobError(QORVEX_MEMOCORRUPT);
    THeldBlocks held(table);
    TBlock* block = nullptr;
    const uint64_t generation = file.GetBlocksGeneration();
    if (!table.GetBlock(Cursor, FirstBlock, false, 1, block)) continue;
    held.Hold(block);
    if (block->BlobSignature != Signature || file.IsFreedChain(FirstBlock)) {
      file.RaiseBlobError(QORVEX_KEYORRECDELETED);
    }
    const int32_t length = block->BlobLength;
    // No chain holds more than the file's blocks carry: a larger length is damage, and must not
    // size the buffer.
    if (length < 0 || length > int64_t{blocksUsed} * dataSize) file.RaiseBlobError(QORVEX_MEMOCORRUPT);
    std::vector<uint8_t> content(static_cast<std::size_t>(length), 0);
    std::vector<int32_t> chain{FirstBlock};
    chain.reserve(static_cast<std::size_t>(BlocksFor(length, dataSize)));
    int32_t copied = 0;
    bool restart = false;
    // Each step copies a block's worth of the length or ends the walk, so a chain that leads back
    // into itself ends too; it is told apart by its blocks afterwards.
    for (;;) {
      if (block->BlockLength > dataSize) file.RaiseBlobError(QORVEX_MEMOCORRUPT);
      const int32_t wanted = std::min(dataSize, length - copied);
      const int32_t got = block->GetBlockData(0, wanted, content.data() + copied);
      copied += got;
      if (copied >= length || block->NextBlockNumber == 0 || got < wanted) break;
      const int32_t next = block->NextBlockNumber;
      if (next < 0 || next > blocksUsed) file.RaiseBlobError(QORVEX_MEMOCORRUPT);
      chain.push_back(next);
      held.PutLast();
      if (!table.GetBlock(Cursor, next, true, BlocksFor(length - copied, dataSize), block)) {
        restart = true;
        break;
      }
      held.Hold(block);
      if (block->BlobSignature != Signature) file.RaiseBlobError(QORVEX_KEYORRECDELETED);
    }
    if (restart) continue;
    held.PutAll();
    if (RepeatsABlock(chain)) file.RaiseBlobError(QORVEX_MEMOCORRUPT);
    if (copied < length) file.RaiseBlobError(QORVEX_ENDOFBLOB);
    Buffer = std::move(content);
    Size = length;
    Modified = false;
    // Blocks read before a block was freed or the cache dropped on the way may not hold: none are
    // kept then.
    if (generation != file.GetBlocksGeneration()) chain.clear();
    LastRead = {FirstBlock, Signature, generation, std::move(chain)};
    return;
  }
}

void TBlobBuffer::Write() {
  TDataTable& table = *Cursor->Table;
  TBlobFile& file = *table.BlobFile;
  const int32_t dataSize = file.GetBlockBufferSize();
  THeldBlocks held(table);
  try {
    int32_t written = 0;
    TBlock* previous = nullptr;
    do {
      TBlock* block = nullptr;
      table.GetNextFreeBlock(Cursor, block);
      held.Hold(block);
      block->SetBlobSignature(Signature);
      block->SetBlobLength(previous == nullptr ? Size : 0);
      if (previous != nullptr) {
        previous->SetNextBlockNumber(block->BlockNumber);
        block->SetPrevBlockNumber(previous->BlockNumber);
      }
      const int32_t count = std::min(dataSize, Size - written);
      block->PutBlockData(0, count, Buffer.data() + written);
      written += count;
      previous = block;
    } while (written < Size);
  } catch (...) {
    // Back on the free chain in the reverse order of taking: the chain is as it was, blocks
    // appended meanwhile now lead it.
    std::vector<TBlock*>& blocks = held.Blocks();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      (*it)->Initialize();
      table.SetNextFreeBlock(**it);
      (*it)->Modified = true;
    }
    throw;
  }
  FirstBlock = held.Blocks().front()->BlockNumber;
  held.PutAll();
  Modified = false;
}

void TBlobBuffer::Remove() {
  FirstBlock = 0;
  Modified = false;
}
