// The chains of TBlobFile: each BLOB is a chain of blocks, linked both ways, whose first block
// carries the BLOB's length; freeing one pushes its blocks on the free chain.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"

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

// ---------------------------------------------------------------------------------------------
// Released chains.

uint64_t TBlobFile::RecordsStored() const {
  return Table != nullptr && Table->DataFile != nullptr ? Table->DataFile->GetRecordsStored() : 0;
}

kestrova::TNumberedSet& TBlobFile::TakenBlocks() {
  const uint64_t writes = RecordsStored();
  if (writes != FTakenSince) {
    // A record written since may name any of them, unless the failed flush that wrote it had it
    // cut off again.
    if (Table == nullptr || Table->DataFile == nullptr || Table->DataFile->RecordsStoredSince(FTakenSince)) {
      FTaken.Clear();
    }
    FTakenSince = writes;
  }
  return FTaken;
}

bool TBlobFile::HasTakenBlocks() {
  return !TakenBlocks().Empty();
}

void TBlobFile::ReleaseChain(int32_t firstBlock, int32_t signature, const TChainRead* read) {
  if (firstBlock == 0) return;
  TReleasedChain chain;
  chain.FirstBlock = firstBlock;
  chain.Signature = signature;
  // A chain's blocks are taken together, so its first one tells for the whole chain.
  chain.NeverOnDisk = TakenBlocks().Contains(firstBlock);
  chain.ChangesAtRelease = RecordChangesMark();
  chain.Standing = FStandings;
  // Noted while the chain is in the cache (its record was just read or written): freed later,
  // it need not be read again.
  CachedChainBlocks(chain);
  if (chain.Blocks.empty() && read != nullptr && !read->Blocks.empty() && read->FirstBlock == firstBlock &&
      read->Signature == signature && read->BlocksGeneration == FBlocksGeneration) {
    chain.Blocks = read->Blocks;
  }
  FReleased.push_back(std::move(chain));
}

void TBlobFile::TakeBackRelease(int32_t firstBlock) {
  for (auto it = FReleased.rbegin(); it != FReleased.rend(); ++it) {
    if (it->FirstBlock != firstBlock) continue;
    const auto place = std::next(it).base();
    if (static_cast<std::size_t>(place - FReleased.begin()) < FPassedChains) --FPassedChains;
    FReleased.erase(place);
    return;
  }
}

bool TBlobFile::NoRecordOnDiskNames(const TReleasedChain& chain) const {
  // The record that replaced a chain was in the cache, changed, when the chain was released:
  // once every record changed before then is written, it is the one on disk.
  return chain.NeverOnDisk || RecordChangesWrittenSince(chain.ChangesAtRelease);
}

uint64_t TBlobFile::RecordChangesMark() const {
  return Table != nullptr && Table->DataFile != nullptr ? Table->DataFile->GetChangesMark() : 0;
}

bool TBlobFile::RecordChangesWrittenSince(uint64_t mark) const {
  return Table != nullptr && Table->DataFile != nullptr && Table->DataFile->ChangesWrittenSince(mark);
}

void TBlobFile::CachedChainBlocks(TReleasedChain& chain) const {
  // No chain holds more blocks than the file: one that seems to loops back.
  const int32_t used = GetPhysicalBlocksUsed();
  for (int32_t number = chain.FirstBlock; number != 0;) {
    const TBlock* block = FindBlockBuffer(number);
    if (block == nullptr || block->BlobSignature != chain.Signature ||
        static_cast<int32_t>(chain.Blocks.size()) >= used) {
      chain.Blocks.clear();
      return;
    }
    chain.Blocks.push_back(number);
    number = block->NextBlockNumber;
  }
}

bool TBlobFile::ReleasedChainBlocks(TReleasedChain& chain) {
  if (!chain.Blocks.empty()) return true;
  try {
    CheckChainLink(chain.FirstBlock);
    TBlock* block = TakeBlock(nullptr, chain.FirstBlock, false, 1);
    const int32_t length = block->BlobLength;
    bool sound = block->BlobSignature == chain.Signature;
    int32_t next = block->NextBlockNumber;
    PutBlock(block);
    chain.Blocks.push_back(chain.FirstBlock);
    int32_t readAhead = std::max(1, BlocksFor(length, GetBlockBufferSize()) - 1);
    // Every block of the chain once: a link back would lead into blocks freed already.
    std::unordered_set<int32_t> visited{chain.FirstBlock};
    while (sound && next != 0) {
      if (next < 0 || next > GetPhysicalBlocksUsed() || !visited.insert(next).second) {
        sound = false;
        break;
      }
      block = TakeBlock(nullptr, next, true, readAhead);
      readAhead = std::max(1, readAhead - 1);
      sound = block->BlobSignature == chain.Signature;
      chain.Blocks.push_back(next);
      next = block->NextBlockNumber;
      PutBlock(block);
    }
    if (!sound) chain.Blocks.clear();
    return sound;
  } catch (const EQORVEXEngineError& error) {
    chain.Blocks.clear();
    // Damage is the repair's; a failed read is the caller's.
    if (error.ErrorCode == QORVEX_MEMOCORRUPT) return false;
    throw;
  }
}

void TBlobFile::FreeUnnamedChains() {
  KeepFreedChains();
  // The chains the last pass left were named on disk then, and stay so until records are
  // written again: until then only the chains released since need a look.
  const std::size_t from =
      RecordChangesWrittenSince(FChangesAtLastPass) ? 0 : std::min(FPassedChains, FReleased.size());
  // Each chain to free has its blocks noted first, those not in the cache read: a read that
  // fails then has changed nothing. A chain that breaks its rules is left as it is, its blocks
  // out of use until the repair.
  bool any = false;
  for (std::size_t i = from; i < FReleased.size(); ++i) {
    TReleasedChain& chain = FReleased[i];
    if (!NoRecordOnDiskNames(chain)) continue;
    any = true;
    chain.Damaged = !ReleasedChainBlocks(chain);
  }
  FChangesAtLastPass = RecordChangesMark();
  if (any) {
    ++FBlocksGeneration;
    FFreeing = true;
    FFreedMark = FFreedBlocks.size();
    std::size_t kept = from;
    for (std::size_t i = from; i < FReleased.size(); ++i) {
      TReleasedChain& chain = FReleased[i];
      if (!NoRecordOnDiskNames(chain)) {
        if (kept != i) FReleased[kept] = std::move(chain);
        ++kept;
        continue;
      }
      if (!chain.Damaged) {
        // The first block last, so that it is the first reused: a new chain takes the blocks
        // in the old one's order.
        FFreedBlocks.insert(FFreedBlocks.end(), chain.Blocks.rbegin(), chain.Blocks.rend());
        FFreedFirstBlocks.Insert(chain.FirstBlock);
        if (chain.Standing == FStandings) {
          for (int32_t number : chain.Blocks) FKeptContents.Insert(number);
        }
      }
      FFreedChains.push_back(std::move(chain));
    }
    FReleased.resize(kept);
  }
  FPassedChains = FReleased.size();
}

bool TBlobFile::IsFreedChain(int32_t firstBlock) const {
  return FFreedFirstBlocks.Contains(firstBlock);
}

void TBlobFile::LinkFreedBlocks() {
  if (!FFreeing) {
    FFreeing = true;
    FFreedMark = FFreedBlocks.size();
  }
  if (FLinked.empty()) FFreedHead = Header.NextFreeBlock;
  while (!FFreedBlocks.empty()) {
    const int32_t number = FFreedBlocks.back();
    // A block whose chain may yet be given back keeps its contents, so that RestoreFreedChains
    // can give the chain back whole; the others are not read for a link.
    TBlock* block = FKeptContents.Contains(number) ? TakeBlock(nullptr, number, false, 1) : TakeBlankBlock(number);
    const bool first = FFreedFirstBlocks.Contains(number);
    FLinked.push_back({number, block->NextBlockNumber, block->BlobSignature, first, FKeptContents.Contains(number)});
    FFreedBlocks.pop_back();
    FFreedFirstBlocks.Erase(number);
    FKeptContents.Erase(number);
    SetNextFreeBlock(*block);
    // A first block loses its signature, so that a reader still holding the old record finds
    // the BLOB changed (8708), not the freed chain.
    if (first) block->SetBlobSignature(0);
    block->Modified = true;
    PutBlock(block);
  }
}

void TBlobFile::ReleasesStand() {
  ++FStandings;
  FKeptContents.Clear();
}

void TBlobFile::KeepFreedChains() {
  FFreedChains.clear();
  FLinked.clear();
  FFreeing = false;
}

void TBlobFile::RestoreFreedChains() noexcept {
  if (!FFreeing) return;
  // The links in the reverse order of linking, each block as it was and waiting again: its
  // bytes are written again with the next flush, whatever part of them reached the file.
  for (auto it = FLinked.rbegin(); it != FLinked.rend(); ++it) {
    try {
      TBlock* block = TakeBlock(nullptr, it->Number, false, 1);
      block->SetNextBlockNumber(it->Next);
      block->SetBlobSignature(it->Signature);
      block->Modified = true;
      PutBlock(block);
    } catch (...) {
    }
    FFreedBlocks.push_back(it->Number);
    if (it->First) FFreedFirstBlocks.Insert(it->Number);
    if (it->Kept) FKeptContents.Insert(it->Number);
  }
  if (!FLinked.empty()) {
    Header.NextFreeBlock = FFreedHead;
    Header.HeaderModified = 1;
  }
  // The chains freed are released again.
  FFreedBlocks.resize(std::min(FFreedBlocks.size(), FFreedMark));
  for (TReleasedChain& chain : FFreedChains) {
    FFreedFirstBlocks.Erase(chain.FirstBlock);
    for (int32_t number : chain.Blocks) FKeptContents.Erase(number);
    chain.Damaged = false;
    FReleased.push_back(std::move(chain));
  }
  KeepFreedChains();
}

void TBlobFile::DropReleasedChains() {
  FReleased.clear();
  FPassedChains = 0;
  FFreedBlocks.clear();
  FFreedFirstBlocks.Clear();
  FKeptContents.Clear();
  KeepFreedChains();
}

void TBlobFile::ReturnTakenBlocks() {
  try {
    LinkFreedBlocks();
  } catch (...) {
    RestoreFreedChains();
    throw;
  }
  KeepFreedChains();
  const kestrova::TNumberedSet& taken = TakenBlocks();
  // Their chains, released or not, go with them.
  std::erase_if(FReleased, [&](const TReleasedChain& chain) { return taken.Contains(chain.FirstBlock); });
  FPassedChains = 0;
  for (int32_t number : taken.Numbers()) {
    TBlock* block = TakeBlock(nullptr, number, false, 1);
    block->Initialize();
    SetNextFreeBlock(*block);
    block->Modified = true;
    PutBlock(block);
  }
}
namespace {

// One finding of a chain check: logged with the record's number, and ", error fixed" when
// it is mended.
class TChainLog {
 public:
  TChainLog(TDataCursor* cursor, bool verifyOnly, int32_t recordNumber)
      : FCursor(cursor), FVerifyOnly(verifyOnly), FRecordNumber(recordNumber) {}

  void Report(const std::string& text) {
    FSound = false;
    if (FCursor == nullptr) return;
    FCursor->DoRepairLog(text + std::to_string(FRecordNumber) + (FVerifyOnly ? "" : ", error fixed"));
  }
  bool Sound() const { return FSound; }

 private:
  TDataCursor* FCursor;
  bool FVerifyOnly;
  int32_t FRecordNumber;
  bool FSound = true;
};

constexpr char InvalidOffset[] = "Invalid BLOB offset in BLOB file for physical record # ";
constexpr char SizeMismatch[] = "BLOB size mismatch in BLOB file for physical record # ";
constexpr char InvalidBlockSize[] = "Invalid block size in BLOB file for physical record # ";
constexpr char InvalidPointer[] = "Invalid intra-block pointer in BLOB file for physical record # ";
constexpr char RecursivePointer[] = "Recursive intra-block pointer in BLOB file for physical record # ";

}  // namespace

bool TBlobFile::RepairBlobBlocks(TDataCursor* cursor, bool verifyOnly, int32_t& firstBlock, int32_t signature,
                                 int32_t recordNumber, bool adoptSignature) {
  if (firstBlock == 0) return true;
  TChainLog log(cursor, verifyOnly, recordNumber);
  const bool repair = !verifyOnly;
  // A reference outside the file is the damage repair is for: reported, never followed.
  if (firstBlock < 0 || firstBlock > GetPhysicalBlocksUsed()) {
    log.Report(InvalidOffset);
    if (repair) firstBlock = 0;
    return false;
  }
  const int32_t dataSize = GetBlockBufferSize();
  TBlock* first = TakeBlock(cursor, firstBlock, false, 1);
  std::vector<TBlock*> held{first};
  auto giveBack = [&] {
    for (TBlock* block : held) PutBlock(block);
  };
  try {
    if (first->BlobSignature != signature) {
      if (!adoptSignature) {
        log.Report(InvalidOffset);
        giveBack();
        if (repair) firstBlock = 0;
        return false;
      }
      if (repair) first->SetBlobSignature(signature);
    }
    const int32_t length = first->BlobLength;
    if (length <= 0) {
      log.Report(SizeMismatch);
      giveBack();
      if (repair) firstBlock = 0;
      return false;
    }
    if (repair) first->SetPrevBlockNumber(0);
    std::unordered_set<int32_t> visited{firstBlock};
    int64_t remaining = length;
    int64_t sum = 0;
    TBlock* current = first;
    for (;;) {
      const int32_t used = std::min<int32_t>(current->BlockLength, dataSize);
      sum += used;
      remaining -= used;
      const int32_t next = current->NextBlockNumber;
      if (next == 0) break;
      const int64_t expected = std::min<int64_t>(dataSize, remaining + used);
      if (current->BlockLength != expected) {
        log.Report(InvalidBlockSize);
        if (repair) current->SetNextBlockNumber(0);
        break;
      }
      if (next < 0 || next > GetPhysicalBlocksUsed()) {
        log.Report(InvalidPointer);
        if (repair) current->SetNextBlockNumber(0);
        break;
      }
      if (!visited.insert(next).second) {
        log.Report(RecursivePointer);
        if (repair) current->SetNextBlockNumber(0);
        break;
      }
      const int32_t toRead = static_cast<int32_t>(std::clamp<int64_t>(remaining, 1, INT32_MAX));
      TBlock* following = TakeBlock(cursor, next, true, BlocksFor(toRead, dataSize));
      held.push_back(following);
      if (following->BlobSignature != signature) {
        if (!adoptSignature) {
          log.Report(InvalidPointer);
          if (repair) current->SetNextBlockNumber(0);
          break;
        }
        if (repair) following->SetBlobSignature(signature);
      }
      if (repair) following->SetPrevBlockNumber(current->BlockNumber);
      current = following;
    }
    if (sum != length) {
      log.Report(SizeMismatch);
      if (repair) first->SetBlobLength(static_cast<int32_t>(sum));
    }
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
  return log.Sound();
}
