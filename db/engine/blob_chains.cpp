// The chains of TBlobFile: each BLOB is a chain of blocks, linked both ways, whose first block
// carries the BLOB's length; freeing one pushes its blocks on the free chain.
#include <algorithm>
#include <unordered_set>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"

using namespace kestrova;

namespace {

// Blocks of data needed for length bytes, at least 1.
int32_t BlocksFor(int32_t length, int32_t dataSize) {
  if (length <= 0 || dataSize <= 0) return 1;
  return static_cast<int32_t>((int64_t{length} + dataSize - 1) / dataSize);
}

}  // namespace

void TBlobFile::CheckChainLink(int32_t blockNumber) const {
  if (blockNumber <= 0 || blockNumber > GetPhysicalBlocksUsed()) RaiseBlobError(QORVEX_MEMOCORRUPT);
}

void TBlobFile::FreeBlobBlocks(TDataCursor* cursor, int32_t& firstBlock, int32_t signature,
                               int32_t recordNumber, bool adoptSignature) {
  if (firstBlock == 0) return;
  CheckChainLink(firstBlock);
  TBlock* block = TakeBlock(cursor, firstBlock, false, 1);
  if (block->BlobSignature != signature) {
    if (!adoptSignature) {
      PutBlock(block);
      RaiseBlobError(QORVEX_MEMOCORRUPT);
    }
    block->SetBlobSignature(signature);
  }
  FreeNextBlocks(cursor, block, adoptSignature, recordNumber, signature,
                 BlocksFor(block->BlobLength, GetBlockBufferSize()));
  firstBlock = 0;
}

void TBlobFile::FreeNextBlocks(TDataCursor* cursor, TBlock* block, bool adoptSignature, int32_t /*recordNumber*/,
                               int32_t signature, int32_t readAheadCount) {
  int32_t readAhead = readAheadCount < 2 ? 1 : readAheadCount - 1;
  // Every block of the chain once: a link back to a block already freed would lead into the
  // free chain and free its blocks a second time.
  std::unordered_set<int32_t> visited{block->BlockNumber};
  TBlock* current = block;
  try {
    while (current->NextBlockNumber != 0) {
      const int32_t next = current->NextBlockNumber;
      CheckChainLink(next);
      if (!visited.insert(next).second) RaiseBlobError(QORVEX_MEMOCORRUPT);
      TBlock* following = TakeBlock(cursor, next, true, readAhead);
      readAhead = std::max(1, readAhead - 1);
      if (following->UseCount > 1) {
        PutBlock(following);
        RaiseBlobError(QORVEX_MEMOCORRUPT);
      }
      if (following->BlobSignature != signature) {
        if (!adoptSignature) {
          PutBlock(following);
          RaiseBlobError(QORVEX_MEMOCORRUPT);
        }
        following->SetBlobSignature(signature);
      }
      SetNextFreeBlock(*current);
      PutBlock(current);
      current = following;
    }
  } catch (...) {
    PutBlock(current);
    throw;
  }
  SetNextFreeBlock(*current);
  PutBlock(current);
}

bool TBlobFile::RepairBlobBlocks(TDataCursor* /*cursor*/, bool /*verifyOnly*/, int32_t& firstBlock,
                                 int32_t /*signature*/, int32_t /*recordNumber*/, bool /*adoptSignature*/) {
  if (firstBlock == 0) return true;
  const std::string database = Table != nullptr ? Table->GetProperDataDirectoryName() : std::string();
  const std::string table = Table != nullptr ? Table->TableName : FileName;
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, database, table, {}, {}, "BLOB chain repair is not available yet");
}
