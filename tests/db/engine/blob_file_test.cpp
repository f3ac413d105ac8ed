/*
 * Drives the file that keeps BLOB data in chains of fixed-size blocks, from appending and freeing
 * to caching and repair. The header holds the number of the next new block and the head of the
 * free chain, which allocation uses up before the file grows. A block comes back from GetBlock or
 * GetNextFreeBlock held and is released with PutBlock, so the tests pair the two before they flush
 * or drop buffers. Damage is written into held blocks through their setters, and later calls must
 * refuse or mend it.
 */
#include "db/engine/blob_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "db/engine/block.h"
#include "engine_test_support.h"

namespace kestrova::engine_tests {
namespace {

class BlobFileTest : public TEngineTest {
 protected:
  // A table with a memo field, created exclusively, so that its BLOB file is open.
  TDataTable& NewBlobTable(const std::string& name, uint16_t blockSize = 0, bool encrypted = false) {
    // The table is held through a pointer, so the returned reference stays good when the list
    // grows and moves its elements.
    Tables.push_back(std::make_unique<TDataTable>(&Directory));
    TDataTable& table = *Tables.back();
    table.TableName = name;
    table.Exclusive = true;
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    const std::vector<TFieldDefinition> fields =
        LayOut({Field(1, "Entrant", dtString, 20), Field(2, "Notes", dtBlob, 0, sbMemo)});
    table.CreateTable(0, 0, 1, 0, encrypted, encrypted ? "secret" : "", {}, blockSize, fields, 0, indexes, false);
    return table;
  }

  // Writes out cached changes, then closes and opens the table. Callers read table.BlobFile again
  // afterwards instead of keeping an earlier reference.
  static void Reopen(TDataTable& table) {
    table.FlushBuffers(false, true, true, true, false);
    table.CloseTable(false);
    table.OpenTable();
  }

  // A new block from the free chain (or the end of the file), held by the caller.
  static TBlock& NewBlock(TBlobFile& file) {
    TBlock* block = nullptr;
    file.GetNextFreeBlock(nullptr, block);
    return *block;
  }

  // Builds a chain of count blocks of the signature and returns the first block's number.
  static int32_t MakeChain(TBlobFile& file, int32_t count, int32_t signature, std::vector<int32_t>* numbers = nullptr) {
    std::vector<TBlock*> blocks;
    // All blocks are taken before the first link is written, because a block must name the one
    // after it; count blocks are therefore held at the same time.
    for (int32_t i = 0; i < count; ++i) blocks.push_back(&NewBlock(file));
    const int32_t dataSize = file.GetBlockBufferSize();
    for (int32_t i = 0; i < count; ++i) {
      TBlock& block = *blocks[static_cast<std::size_t>(i)];
      block.SetBlobSignature(signature);
      block.SetPrevBlockNumber(i == 0 ? 0 : blocks[static_cast<std::size_t>(i - 1)]->BlockNumber);
      block.SetNextBlockNumber(i + 1 < count ? blocks[static_cast<std::size_t>(i + 1)]->BlockNumber : 0);
      // The first block alone carries the length of the whole BLOB: three blocks of 46 data bytes
      // give 138.
      if (i == 0) block.SetBlobLength(dataSize * count);
      std::vector<uint8_t> bytes(static_cast<std::size_t>(dataSize), static_cast<uint8_t>(signature + i));
      block.PutBlockData(0, dataSize, bytes.data());
      if (numbers != nullptr) numbers->push_back(block.BlockNumber);
    }
    const int32_t first = blocks.front()->BlockNumber;
    for (TBlock* block : blocks) file.PutBlock(block);
    return first;
  }

  // Fetches an existing block by number and leaves it held; the caller must give it back with
  // PutBlock.
  static TBlock& Held(TBlobFile& file, int32_t number) {
    TBlock* block = nullptr;
    EXPECT_TRUE(file.GetBlock(nullptr, number, false, 1, block));
    return *block;
  }
};

TEST_F(BlobFileTest, ANewFileAppendsItsFirstBlockAfterTheHeader) {
  TDataTable& table = NewBlobTable("Pool");
  TBlobFile& file = *table.BlobFile;
  EXPECT_EQ(file.Header.NextNewBlock, 1);
  EXPECT_EQ(file.GetFileSize(), 512);
  // Block size 0 in the data header stands for 512: 494 data bytes.
  EXPECT_EQ(file.GetBlockSize(), 512);
  // A block has 18 bytes besides its data: 512 - 18 = 494 here, and 64 - 18 = 46 in the tests with
  // small blocks.
  EXPECT_EQ(file.GetBlockBufferSize(), 494);
  EXPECT_EQ(file.GetReadAheadBlocks(), 32);
  TBlock& block = NewBlock(file);
  EXPECT_EQ(block.BlockNumber, 1);
  EXPECT_EQ(file.Header.NextNewBlock, 2);
  EXPECT_EQ(file.Header.NextFreeBlock, 0);
  const uint8_t text[] = "bracket";
  // sizeof takes in the closing zero, so 8 bytes are stored and the text can be compared as a
  // string after the reopen.
  block.PutBlockData(0, sizeof text, text);
  file.PutBlock(&block);
  Reopen(table);
  EXPECT_EQ(std::filesystem::file_size(Temp.File("Pool.BLB")), 512u + 512u);
  TBlock& again = Held(*table.BlobFile, 1);
  uint8_t back[sizeof text] = {};
  EXPECT_EQ(again.GetBlockData(0, sizeof back, back), static_cast<int32_t>(sizeof text));
  EXPECT_STREQ(reinterpret_cast<const char*>(back), "bracket");
  table.BlobFile->PutBlock(&again);
}

TEST_F(BlobFileTest, FreeingAChainStacksItsBlocksLastFirst) {
  TDataTable& table = NewBlobTable("Pool", 64);
  TBlobFile& file = *table.BlobFile;
  std::vector<int32_t> chain;
  int32_t first = MakeChain(file, 3, 7, &chain);
  // The first block's number goes in by reference and comes back as 0, so the caller no longer
  // names a chain that is free.
  file.FreeBlobBlocks(nullptr, first, 7, 1, false);
  EXPECT_EQ(first, 0);
  // A -> B -> C freed: the head is C, C's next B, B's next A, A's next 0.
  EXPECT_EQ(file.Header.NextFreeBlock, chain[2]);
  EXPECT_EQ(file.GetNextFreeBlockNumber(), chain[2]);
  for (int i = 2; i >= 0; --i) {
    TBlock& block = Held(file, chain[static_cast<std::size_t>(i)]);
    EXPECT_EQ(block.NextBlockNumber, i == 0 ? 0 : chain[static_cast<std::size_t>(i - 1)]);
    file.PutBlock(&block);
  }
  // Reuse takes them back in that order, zeroed; then the file grows again.
  for (int i = 2; i >= 0; --i) {
    TBlock& block = NewBlock(file);
    EXPECT_EQ(block.BlockNumber, chain[static_cast<std::size_t>(i)]);
    EXPECT_EQ(block.BlobSignature, 0);
    file.PutBlock(&block);
  }
  TBlock& grown = NewBlock(file);
  EXPECT_EQ(grown.BlockNumber, 4);
  file.PutBlock(&grown);
}

TEST_F(BlobFileTest, DamagedChainsAreRefusedBeforeTheyAreFollowed) {
  struct TCase {
    const char* What;
    int Block;  // the place in the chain of the damaged block
    std::function<void(TBlock&, const std::vector<int32_t>&)> Damage;
  };
  // The chain has three blocks, so 999 and -4 lie outside the file, and the two backward links
  // would make following the chain endless.
  const TCase cases[] = {
      {"a block that points to itself", 1,
       [](TBlock& block, const std::vector<int32_t>& chain) { block.SetNextBlockNumber(chain[1]); }},
      {"a block that points back to the first", 2,
       [](TBlock& block, const std::vector<int32_t>& chain) { block.SetNextBlockNumber(chain[0]); }},
      {"a link past the file", 1, [](TBlock& block, const std::vector<int32_t>&) { block.SetNextBlockNumber(999); }},
      {"a negative link", 1, [](TBlock& block, const std::vector<int32_t>&) { block.SetNextBlockNumber(-4); }},
      {"another BLOB's block", 2, [](TBlock& block, const std::vector<int32_t>&) { block.SetBlobSignature(8); }},
  };
  int tableNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDataTable& table = NewBlobTable("Pool" + std::to_string(++tableNumber), 64);
    TBlobFile& file = *table.BlobFile;
    std::vector<int32_t> chain;
    int32_t first = MakeChain(file, 3, 7, &chain);
    TBlock& damaged = Held(file, chain[static_cast<std::size_t>(c.Block)]);
    c.Damage(damaged, chain);
    file.PutBlock(&damaged);
    EXPECT_EQ(RaisedCode([&] { file.FreeBlobBlocks(nullptr, first, 7, 1, false); }), QORVEX_MEMOCORRUPT);
    // Nothing stays held: every block can be flushed and dropped.
    file.FlushBlockBuffers();
    file.FreeBlockBuffers();
    EXPECT_EQ(file.GetCachedBlockCount(), 0);
  }
}

TEST_F(BlobFileTest, BlockNumbersOutsideTheFileAreRefused) {
  TDataTable& table = NewBlobTable("Pool", 64);
  TBlobFile& file = *table.BlobFile;
  // Blocks 1 and 2 exist after this, so 5 lies past the end, and 0 is the value for no block.
  MakeChain(file, 2, 1);
  TBlock* block = nullptr;
  EXPECT_EQ(RaisedCode([&] { file.GetBlock(nullptr, 0, false, 1, block); }), QORVEX_MEMOCORRUPT);
  EXPECT_EQ(RaisedCode([&] { file.GetBlock(nullptr, 5, false, 1, block); }), QORVEX_MEMOCORRUPT);
  EXPECT_EQ(block, nullptr);
  // A free chain whose head leads outside the file is never followed.
  file.Header.NextFreeBlock = 2;
  TBlock& head = Held(file, 2);
  head.SetNextBlockNumber(40);
  file.PutBlock(&head);
  // The head, block 2, lies in the file; it is its link to 40 that must be noticed before the
  // block is handed out.
  EXPECT_EQ(RaisedCode([&] { file.GetNextFreeBlock(nullptr, block); }), QORVEX_MEMOCORRUPT);
  EXPECT_EQ(block, nullptr);
  // The file's byte limit: no block may end past 4,000,000,000.
  file.Header.NextNewBlock = static_cast<int32_t>((MaxBlobFileEnd - BlobHeaderSize) / 64) + 1;
  // Cleared so that allocation goes to the end of the file; the damaged free chain would otherwise
  // be met first.
  file.Header.NextFreeBlock = 0;
  // (4,000,000,000 - 512) / 64 is 62,499,992 blocks, so the next one would start exactly at the
  // limit.
  EXPECT_EQ(RaisedCode([&] { file.GetNextFreeBlock(nullptr, block); }), QORVEX_TABLEFULL);
}

TEST_F(BlobFileTest, BlockDataStaysInsideTheBlock) {
  TDataTable& table = NewBlobTable("Pool", 64);
  TBlock& block = NewBlock(*table.BlobFile);
  ASSERT_EQ(block.DataSize(), 46);
  uint8_t bytes[64] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(RaisedCode([&] { block.PutBlockData(0, 47, bytes); }), QORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(RaisedCode([&] { block.PutBlockData(40, 8, bytes); }), QORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(RaisedCode([&] { block.GetBlockData(0, 47, bytes); }), QORVEX_INVALIDBLOBLEN);
  block.PutBlockData(10, 8, bytes);
  // Writing past the current end stretches the block's length to 10 + 8 = 18, counting the
  // untouched bytes before the offset.
  EXPECT_EQ(block.BlockLength, 18);
  uint8_t back[46] = {};
  // From an offset, no more than the block holds past it.
  EXPECT_EQ(block.GetBlockData(12, 46, back), 6);
  // Offset 12 is two bytes into the data written at 10, so the first byte read is 3, and 18 - 12
  // leaves 6 to read.
  EXPECT_EQ(back[0], 3);
  // A length claimed past the data area (a damaged file) never reads beyond it.
  block.BlockLength = 60000;
  EXPECT_EQ(block.GetBlockData(40, 46, back), 6);
  block.TruncateBlockData(12);
  EXPECT_EQ(block.BlockLength, 12);
  EXPECT_EQ(block.GetBlockData(0, 46, back), 12);
  EXPECT_EQ(back[10], 1);
  // Truncating also clears what lies past the new end; this byte held a 3 before.
  EXPECT_EQ(block.Data[12], 0);
  EXPECT_EQ(RaisedCode([&] { block.TruncateBlockData(47); }), QORVEX_INVALIDBLOBLEN);
  table.BlobFile->PutBlock(&block);
}

// Random writes through a cache much smaller than the file, with reopening, against a map of
// what every block must hold; encrypted and plain.
TEST_F(BlobFileTest, TheCacheKeepsEveryBlockAsAModelDoes) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    // Room for five blocks of 64 bytes, so blocks keep being pushed out and read back.
    // AdjustBlockBuffers below applies the limit to the open file.
    Session.MaxTableBlobBufferSize = 64 * 5;
    TDataTable& table = NewBlobTable(encrypted ? "Secret" : "Plain", 64, encrypted);
    table.BlobFile->AdjustBlockBuffers();
    std::map<int32_t, std::vector<uint8_t>> model;
    std::mt19937 random(encrypted ? 7 : 3);
    for (int step = 0; step < 600; ++step) {
      // Taken anew at each step, since the step before may have closed and reopened the table.
      TBlobFile& file = *table.BlobFile;
      const int action = static_cast<int>(random() % 10);
      // Of ten actions, 0 to 2 add a block, 3 to 7 read one, 8 reads and rewrites one, and 9
      // reopens the table. An empty model forces an add, as there would be no block to pick.
      if (action < 3 || model.empty()) {
        TBlock& block = NewBlock(file);
        std::vector<uint8_t> bytes(static_cast<std::size_t>(random() % 47));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        block.PutBlockData(0, static_cast<int32_t>(bytes.size()), bytes.data());
        model[block.BlockNumber] = bytes;
        file.PutBlock(&block);
      } else if (action < 9) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(nullptr, it->first, action % 2 == 0, 8, block));
        std::vector<uint8_t> back(46);
        back.resize(static_cast<std::size_t>(block->GetBlockData(0, 46, back.data())));
        ASSERT_EQ(back, it->second) << "block " << it->first << " at step " << step;
        if (action == 8) {
          it->second.assign(it->second.size(), static_cast<uint8_t>(step));
          block->PutBlockData(0, static_cast<int32_t>(it->second.size()), it->second.data());
        }
        file.PutBlock(block);
      } else {
        Reopen(table);
      }
    }
    EXPECT_LE(table.BlobFile->GetCachedBlockCount(), table.BlobFile->GetBlockCacheCapacity());
    EXPECT_GT(table.BlobFile->GetBlockReads(), 0);
  }
}

}  // namespace
}  // namespace kestrova::engine_tests

namespace kestrova::engine_tests {
namespace {

// Repair calls come in pairs: with the verify argument true they report and change nothing, with
// false they mend. Both return false when damage was found, even if it has been mended by then.
class BlobRepairTest : public BlobFileTest {};

TEST_F(BlobRepairTest, AHalfBlockAtTheEndIsCutAndTheCountersFollowTheFile) {
  TDataTable& table = NewBlobTable("Pool", 64);
  MakeChain(*table.BlobFile, 2, 1);
  // The two blocks must be on disk before the half block is appended through a separate handle, or
  // its place in the file would be wrong.
  table.FlushBuffers(false, true, true, true, false);
  TBlobFile& file = *table.BlobFile;
  // 512 + 2.5 blocks on disk, a header that claims 5 blocks and a free head past them.
  {
    std::FILE* out = std::fopen(Temp.File("Pool.BLB").c_str(), "ab");
    const char half[32] = {};
    std::fwrite(half, 1, sizeof half, out);
    std::fclose(out);
  }
  // 6 claims blocks 1 to 5, and repair brings it down to 3, one past the two whole blocks. The
  // free head 4 then points outside the file and is dropped.
  file.Header.NextNewBlock = 6;
  file.Header.NextFreeBlock = 4;
  EXPECT_FALSE(file.RepairHeader(nullptr, true));
  EXPECT_EQ(file.Header.NextNewBlock, 6) << "verifying changes nothing";
  EXPECT_FALSE(file.RepairHeader(nullptr, false));
  EXPECT_EQ(std::filesystem::file_size(Temp.File("Pool.BLB")), 512u + 2 * 64u);
  EXPECT_EQ(file.Header.NextNewBlock, 3);
  EXPECT_EQ(file.Header.NextFreeBlock, 0);
  EXPECT_TRUE(file.RepairHeader(nullptr, true));
}

TEST_F(BlobRepairTest, ChainChecksFindAndMendEachDamage) {
  struct TCase {
    const char* What;
    std::function<void(TBlobFile&, const std::vector<int32_t>&)> Damage;
    bool KeepsReference;      // after repair, the record still names the chain
    int32_t LengthAfter;      // the first block's length after repair (0: not checked)
  };
  auto change = [](TBlobFile& file, int32_t number, const std::function<void(TBlock&)>& edit) {
    TBlock& block = Held(file, number);
    edit(block);
    file.PutBlock(&block);
  };
  const int32_t whole = 3 * 46;
  // Repair keeps the sound front part of a chain. A first block that is foreign or has no length
  // loses the whole chain, so the reference becomes 0. A short middle block ends it at 46 + 10 =
  // 56 bytes, and a link past the file or a foreign third block at 92. A link back to the start or
  // a wrong total leaves all 138.
  const TCase cases[] = {
      {"another BLOB's first block",
       [&](TBlobFile& f, const std::vector<int32_t>& c) { change(f, c[0], [](TBlock& b) { b.SetBlobSignature(9); }); },
       false, 0},
      {"no length", [&](TBlobFile& f, const std::vector<int32_t>& c) { change(f, c[0], [](TBlock& b) { b.SetBlobLength(0); }); },
       false, 0},
      {"a short middle block",
       [&](TBlobFile& f, const std::vector<int32_t>& c) { change(f, c[1], [](TBlock& b) { b.SetBlockLength(10); }); },
       true, 46 + 10},
      {"a link past the file",
       [&](TBlobFile& f, const std::vector<int32_t>& c) { change(f, c[1], [](TBlock& b) { b.SetNextBlockNumber(77); }); },
       true, 2 * 46},
      {"a link back into the chain",
       [&](TBlobFile& f, const std::vector<int32_t>& c) {
         change(f, c[2], [&](TBlock& b) { b.SetNextBlockNumber(c[0]); });
       },
       true, whole},
      {"another BLOB's block in the chain",
       [&](TBlobFile& f, const std::vector<int32_t>& c) { change(f, c[2], [](TBlock& b) { b.SetBlobSignature(9); }); },
       true, 2 * 46},
      {"a wrong total length",
       [&](TBlobFile& f, const std::vector<int32_t>& c) { change(f, c[0], [](TBlock& b) { b.SetBlobLength(500); }); },
       true, whole},
  };
  int tableNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDataTable& table = NewBlobTable("Chain" + std::to_string(++tableNumber), 64);
    TBlobFile& file = *table.BlobFile;
    std::vector<int32_t> chain;
    const int32_t first = MakeChain(file, 3, 7, &chain);
    c.Damage(file, chain);
    // A copy, because repair may set it to 0 while first is still needed for comparison.
    int32_t reference = first;
    EXPECT_FALSE(file.RepairBlobBlocks(nullptr, true, reference, 7, 1, false));
    EXPECT_EQ(reference, first) << "verifying changes nothing";
    EXPECT_FALSE(file.RepairBlobBlocks(nullptr, false, reference, 7, 1, false));
    EXPECT_EQ(reference != 0, c.KeepsReference);
    if (c.KeepsReference) {
      TBlock& head = Held(file, first);
      EXPECT_EQ(head.BlobLength, c.LengthAfter);
      EXPECT_EQ(head.PrevBlockNumber, 0);
      file.PutBlock(&head);
      // Mended, the chain is sound and can be freed.
      EXPECT_TRUE(file.RepairBlobBlocks(nullptr, true, reference, 7, 1, false));
      file.FreeBlobBlocks(nullptr, reference, 7, 1, false);
    }
    file.FreeBlockBuffers();
  }
  // A sound chain is reported sound; another signature is taken over when asked.
  TDataTable& table = NewBlobTable("Sound", 64);
  int32_t first = MakeChain(*table.BlobFile, 3, 7);
  EXPECT_TRUE(table.BlobFile->RepairBlobBlocks(nullptr, true, first, 7, 1, false));
  // The last argument lets repair put signature 8 in place of 7. This counts as sound, and the
  // check after it passes under 8 without that leave.
  EXPECT_TRUE(table.BlobFile->RepairBlobBlocks(nullptr, false, first, 8, 1, true));
  EXPECT_TRUE(table.BlobFile->RepairBlobBlocks(nullptr, true, first, 8, 1, false));
}

}  // namespace
}  // namespace kestrova::engine_tests
