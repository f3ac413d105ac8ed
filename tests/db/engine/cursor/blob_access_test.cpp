#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "blob_test_support.h"
#include "cursor_test_support.h"
#include "platform/base/byte_order.h"

namespace kestrova::engine_tests {
namespace {

class BlobAccessTest : public TCursorTest {
 protected:
  TDataCursor& OpenBlobTable(const std::string& name, bool encrypted = false, uint16_t blockSize = SmallBlockSize) {
    CreateBlobTable(Directory, name, blockSize, encrypted);
    if (encrypted) Session.AddPassword("secret");
    return OpenCursor(name, true);
  }

  static std::string Pattern(int32_t size, uint32_t seed) {
    std::string text(static_cast<std::size_t>(size), '\0');
    for (int32_t i = 0; i < size; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>('a' + (seed + i) % 26);
    return text;
  }

  // The BLOB of the field of every record, in the cursor's order; nothing left open.
  static std::vector<std::string> EveryBlob(TDataCursor& cursor, int32_t field) {
    std::vector<std::string> contents;
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(field, record.data(), 0, false, true, size), 0);
      std::string content(static_cast<std::size_t>(size), '\0');
      int32_t read = 0;
      EXPECT_EQ(cursor.GetBlob(field, record.data(), 0, content.data(), size, read, false), 0);
      EXPECT_EQ(cursor.FreeBlob(field, record.data(), false, true), 0);
      contents.push_back(content);
    }
    return contents;
  }

  std::string FileBytes(const std::string& name) {
    std::ifstream in(Temp.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(BlobAccessTest, ReadsAtTheEndReportTheBytesThatExist) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  TBlobPoster poster(cursor);
  const int32_t number = poster.Append({{NotesField, "0123456789"}});
  std::vector<uint8_t> record = poster.Stored(number);
  int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(NotesField, record.data(), 0, false, false, size), 0);
  EXPECT_EQ(size, 10);
  struct TCase {
    int32_t Offset;
    int32_t Count;
    uint16_t Status;
    int32_t Read;
  };
  const TCase cases[] = {{0, 20, QORVEX_ENDOFBLOB, 10}, {9, 20, QORVEX_ENDOFBLOB, 1}, {10, 20, QORVEX_ENDOFBLOB, 0},
                         {3, 4, 0, 4},  {50, 1, QORVEX_ENDOFBLOB, 0},  {-1, 4, QORVEX_INVALIDBLOBOFFSET, 0},
                         {0, -4, QORVEX_INVALIDBLOBLEN, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "/" + std::to_string(c.Count));
    char out[32] = {};
    int32_t read = -1;
    EXPECT_EQ(cursor.GetBlob(NotesField, record.data(), c.Offset, out, c.Count, read, false), c.Status);
    EXPECT_EQ(read, c.Read);
    if (c.Read > 0) {
      EXPECT_EQ(std::string(out, static_cast<std::size_t>(c.Read)), std::string("0123456789").substr(c.Offset, c.Read));
    }
  }
  // Writes: negative places and ends past the largest BLOB are refused and change nothing.
  EXPECT_EQ(cursor.PutBlob(NotesField, record.data(), -1, "x", 1, false), QORVEX_INVALIDBLOBOFFSET);
  EXPECT_EQ(cursor.PutBlob(NotesField, record.data(), 0, "x", -1, false), QORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(cursor.PutBlob(NotesField, record.data(), INT32_MAX, "x", 1, false), QORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(cursor.TruncateBlob(NotesField, record.data(), -1, false), QORVEX_INVALIDBLOBLEN);
  ASSERT_EQ(cursor.GetBlobSize(NotesField, record.data(), size, false), 0);
  EXPECT_EQ(size, 10);
  // A write past the end grows the BLOB, the gap zeroed.
  EXPECT_EQ(cursor.PutBlob(NotesField, record.data(), 12, "ab", 2, false), 0);
  ASSERT_EQ(cursor.GetBlobSize(NotesField, record.data(), size, false), 0);
  EXPECT_EQ(size, 14);
  char out[14];
  int32_t read = 0;
  EXPECT_EQ(cursor.GetBlob(NotesField, record.data(), 0, out, 14, read, false), 0);
  EXPECT_EQ(std::string(out, 14), std::string("0123456789\0\0ab", 14));
  EXPECT_EQ(cursor.FreeBlob(NotesField, record.data(), false, false), 0);
}

TEST_F(BlobAccessTest, FieldsAndHandlesAreCheckedBeforeUse) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
  int32_t size = 0;
  int32_t read = 0;
  char out[4];
  EXPECT_EQ(cursor.OpenBlob(NameField, record.data(), 0, false, false, size), QORVEX_NOTABLOB);
  EXPECT_EQ(cursor.OpenBlob(0, record.data(), 0, false, false, size), QORVEX_NOTABLOB);
  EXPECT_EQ(cursor.OpenBlob(9, record.data(), 0, true, false, size), QORVEX_NOTABLOB);
  EXPECT_EQ(cursor.GetBlob(NotesField, record.data(), 0, out, 4, read, false), QORVEX_INVALIDBLOBHANDLE);
  EXPECT_EQ(cursor.FreeBlob(NotesField, record.data(), false, false), QORVEX_INVALIDBLOBHANDLE);
  // A negative reference that names no open buffer of this cursor.
  const TFieldDefinition& notes = FieldAt(cursor, NotesField);
  const int32_t stale = -77;
  std::memcpy(record.data() + notes.Offset + 1, &stale, 4);
  EXPECT_EQ(cursor.OpenBlob(NotesField, record.data(), 0, false, false, size), QORVEX_INVALIDBLOBOFFSET);
  EXPECT_EQ(cursor.TruncateBlob(NotesField, record.data(), 0, false), QORVEX_INVALIDBLOBHANDLE);
  EXPECT_FALSE(cursor.ValidBlobHandle(NotesField, record.data(), false));
}

TEST_F(BlobAccessTest, ASecondOpenSharesTheBufferUntilTheLastFree) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  TBlobPoster poster(cursor);
  const int32_t number = poster.Append({{PhotoField, Pattern(300, 3)}});
  std::vector<uint8_t> record = poster.Stored(number);
  const TFieldDefinition& photo = FieldAt(cursor, PhotoField);
  int32_t stored;
  std::memcpy(&stored, record.data() + photo.Offset + 1, 4);
  int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(PhotoField, record.data(), 0, false, false, size), 0);
  ASSERT_EQ(cursor.OpenBlob(PhotoField, record.data(), 0, false, false, size), 0);
  EXPECT_EQ(size, 300);
  ASSERT_EQ(cursor.BlobBuffers.size(), 1u);
  EXPECT_EQ(cursor.BlobBuffers[0]->UseCount, 2);
  EXPECT_EQ(cursor.FreeBlob(PhotoField, record.data(), false, false), 0);
  EXPECT_TRUE(cursor.ValidBlobHandle(PhotoField, record.data(), false));
  EXPECT_EQ(cursor.FreeBlob(PhotoField, record.data(), false, false), 0);
  int32_t reference;
  std::memcpy(&reference, record.data() + photo.Offset + 1, 4);
  EXPECT_EQ(reference, stored);
  EXPECT_EQ(record[photo.Offset], 1);
  EXPECT_TRUE(cursor.BlobBuffers.empty());
}

// An open BLOB counts at most TBlobBuffer::MaxUseCount opens; the next open of it is refused as
// one BLOB too many, so that the frees of the counted opens end the buffer at the last of them,
// its content whole until then.
TEST_F(BlobAccessTest, AnOpenPastABlobsUseCeilingIsRefusedAndTheBlobLastsToTheLastFree) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  TBlobPoster poster(cursor);
  const std::string content = Pattern(300, 5);
  std::vector<uint8_t> record = poster.Stored(poster.Append({{PhotoField, content}}));
  int32_t size = 0;
  int32_t granted = 0;
  uint16_t status = 0;
  while (granted <= TBlobBuffer::MaxUseCount &&
         (status = cursor.OpenBlob(PhotoField, record.data(), 0, false, false, size)) == 0) {
    ++granted;
  }
  EXPECT_EQ(status, QORVEX_OPENBLOBLIMIT);
  EXPECT_EQ(granted, TBlobBuffer::MaxUseCount);
  for (int32_t i = 1; i < granted; ++i) ASSERT_EQ(cursor.FreeBlob(PhotoField, record.data(), false, false), 0);
  ASSERT_EQ(cursor.BlobBuffers.size(), 1u);
  EXPECT_EQ(cursor.BlobBuffers[0]->UseCount, 1);
  std::string read(content.size(), '\0');
  int32_t count = 0;
  EXPECT_EQ(cursor.GetBlob(PhotoField, record.data(), 0, read.data(), 300, count, false), 0);
  EXPECT_EQ(read, content);
  EXPECT_EQ(cursor.FreeBlob(PhotoField, record.data(), false, false), 0);
  EXPECT_TRUE(cursor.BlobBuffers.empty());
}

TEST_F(BlobAccessTest, The129thOpenBlobIsRefused) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  std::vector<std::vector<uint8_t>> records(TDataCursor::MaxOpenBlobs + 1,
                                            std::vector<uint8_t>(cursor.RecordBufferSize, 0));
  int32_t size = 0;
  for (int32_t i = 0; i < TDataCursor::MaxOpenBlobs; ++i) {
    ASSERT_EQ(cursor.OpenBlob(NotesField, records[static_cast<std::size_t>(i)].data(), 0, false, false, size), 0);
  }
  EXPECT_EQ(cursor.OpenBlob(NotesField, records.back().data(), 0, false, false, size), QORVEX_OPENBLOBLIMIT);
  EXPECT_EQ(cursor.FreeBlob(NotesField, records.front().data(), false, false), 0);
  EXPECT_EQ(cursor.OpenBlob(NotesField, records.back().data(), 0, false, false, size), 0);
  cursor.FreeAllBlobs(true, false);
  EXPECT_TRUE(cursor.BlobBuffers.empty());
}

TEST_F(BlobAccessTest, ARewriteWritesNewBlocksAndThenFreesTheOldOnes) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  TBlobPoster poster(cursor);
  TBlobFile& file = *cursor.Table->BlobFile;
  const int32_t number = poster.Append({{NotesField, Pattern(3 * 46, 1)}});
  EXPECT_EQ(file.GetPhysicalBlocksUsed(), 3);
  // Three blocks rewritten as one: the new block comes from the end of the file, the three old
  // ones go to the free chain once the record names the new one.
  poster.Modify(number, {{NotesField, "short"}});
  EXPECT_EQ(file.GetPhysicalBlocksUsed(), 4);
  int32_t free = 0;
  for (int32_t block = file.Header.NextFreeBlock; block != 0; ++free) {
    TBlock* held = nullptr;
    ASSERT_TRUE(file.GetBlock(&cursor, block, false, 1, held));
    block = held->NextBlockNumber;
    file.PutBlock(held);
  }
  EXPECT_EQ(free, 3);
  poster.Check();
  // The next rewrite reuses the freed blocks instead of growing the file.
  poster.Modify(number, {{NotesField, Pattern(2 * 46, 2)}});
  EXPECT_EQ(file.GetPhysicalBlocksUsed(), 4);
  // Emptying a BLOB frees its chain and leaves the field null with no reference.
  poster.Modify(number, {{NotesField, ""}});
  std::vector<uint8_t> record = poster.Stored(number);
  const TFieldDefinition& notes = FieldAt(cursor, NotesField);
  int32_t reference;
  std::memcpy(&reference, record.data() + notes.Offset + 1, 4);
  EXPECT_EQ(reference, 0);
  EXPECT_EQ(record[notes.Offset], 0);
  poster.Check();
}

TEST_F(BlobAccessTest, RandomWritesKeepChainsAndContentsWhole) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  TBlobPoster poster(cursor);
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int32_t> sizes(0, 700);
  for (int batch = 0; batch < 12; ++batch) {
    for (int step = 0; step < 15; ++step) {
      const int32_t action = static_cast<int32_t>(random() % 10);
      std::map<int32_t, std::string> blobs;
      if (random() % 3 != 0) blobs[NotesField] = Pattern(sizes(random), random());
      if (random() % 3 != 0) blobs[PhotoField] = Pattern(sizes(random), random());
      if (poster.Model.empty() || action < 4) {
        poster.Append(blobs);
      } else {
        auto it = poster.Model.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(random() % poster.Model.size()));
        if (action < 8) {
          poster.Modify(it->first, blobs);
        } else {
          poster.Delete(it->first);
        }
      }
    }
    SCOPED_TRACE("batch " + std::to_string(batch));
    poster.Check();
  }
  cursor.CloseCursor();
  TDataCursor& again = OpenCursor("Pool", true);
  TBlobPoster reopened(again);
  reopened.Model = poster.Model;
  reopened.Check();
}

TEST_F(BlobAccessTest, AnotherProgramsRewriteIsSeenAsAChange) {
  CreateBlobTable(Directory, "Pool");
  TDataCursor& writer = OpenCursor("Pool", false);
  TBlobPoster poster(writer);
  writer.WriteLockTable();
  const int32_t number = poster.Append({{NotesField, Pattern(200, 4)}});
  writer.WriteUnlockTable();
  // A second session stands for another program sharing the table.
  TDataSession otherSession{false};
  TDataDirectory otherDirectory{&otherSession};
  otherDirectory.DirectoryPath = Directory.DirectoryPath;
  TDataCursor reader(&otherDirectory);
  reader.SetTableName("Pool");
  reader.OpenCursor();
  TBlobPoster readerView(reader);
  std::vector<uint8_t> old = readerView.Stored(number);
  writer.WriteLockTable();
  poster.Modify(number, {{NotesField, Pattern(100, 5)}});
  writer.WriteUnlockTable();
  int32_t size = 0;
  EXPECT_EQ(RaisedCode([&] { reader.OpenBlob(NotesField, old.data(), 0, false, true, size); }),
            QORVEX_KEYORRECDELETED);
  EXPECT_TRUE(reader.BlobBuffers.empty());
  // The record read again opens the new content.
  EXPECT_EQ(readerView.Read(number, NotesField), Pattern(100, 5));
  reader.CloseCursor();
}

TEST_F(BlobAccessTest, AnEncryptedTablesBlocksAreScrambledOnDisk) {
  TDataCursor& cursor = OpenBlobTable("Secret", true);
  TBlobPoster poster(cursor);
  const std::string content(400, 'Q');
  const int32_t number = poster.Append({{NotesField, content}});
  cursor.CloseCursor();
  const std::string bytes = FileBytes("Secret.BLB");
  EXPECT_EQ(bytes.find(std::string(40, 'Q')), std::string::npos);
  TDataCursor& again = OpenCursor("Secret", true);
  TBlobPoster reader(again);
  EXPECT_EQ(reader.Read(number, NotesField), content);
}

// Damage done to a BLOB file behind the engine's back: each read, rewrite and delete of the
// damaged BLOB raises the engine's error, and the other record's BLOB stays whole.
TEST_F(BlobAccessTest, DamagedChainsGiveTheEnginesErrorAndChangeNothingElse) {
  struct TCase {
    const char* What;
    // Changes one block of the victim's three-block chain (numbers 1, 2, 3).
    int32_t Block;
    std::function<void(TBlock&)> Damage;
    // Or the victim record's reference.
    int32_t Reference = 0;
  };
  const TCase cases[] = {
      {"a block that points to itself", 2, [](TBlock& b) { b.SetNextBlockNumber(2); }},
      {"a cycle of two blocks", 2, [](TBlock& b) { b.SetNextBlockNumber(1); }},
      {"a link past the blocks used", 1, [](TBlock& b) { b.SetNextBlockNumber(99); }},
      {"a negative link", 1, [](TBlock& b) { b.SetNextBlockNumber(-3); }},
      {"a length larger than the file", 1, [](TBlock& b) { b.SetBlobLength(1000000000); }},
      {"a block length above the data size", 1, [](TBlock& b) { b.SetBlockLength(300); }},
      {"a signature of another BLOB", 2, [](TBlock& b) { b.SetBlobSignature(12345); }},
      {"a chain shorter than its length", 1, [](TBlock& b) { b.SetBlobLength(4 * 46); }},
      {"a reference past the blocks used", 0, nullptr, 99},
      {"a reference to the next new block", 0, nullptr, 6},
  };
  int tableNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "Pool" + std::to_string(++tableNumber);
    TDataCursor& cursor = OpenBlobTable(name);
    TBlobPoster poster(cursor);
    const int32_t victim = poster.Append({{NotesField, Pattern(3 * 46, 7)}});
    const int32_t bystander = poster.Append({{NotesField, Pattern(2 * 46, 8)}});
    TBlobFile& file = *cursor.Table->BlobFile;
    if (c.Damage) {
      TBlock* block = nullptr;
      ASSERT_TRUE(file.GetBlock(&cursor, c.Block, false, 1, block));
      c.Damage(*block);
      file.PutBlock(block);
    } else {
      TRecord* record = nullptr;
      ASSERT_TRUE(cursor.GetRecord(victim, false, 1, record));
      std::memcpy(record->GetRecordBufferPtr() + FieldAt(cursor, NotesField).Offset + 1, &c.Reference, 4);
      record->Modified = true;
      cursor.PutRecord(record);
    }
    cursor.FlushBuffers(true, false, true, true, true);
    const int32_t blocksBefore = file.GetPhysicalBlocksUsed();
    const int32_t freeHeadBefore = file.Header.NextFreeBlock;
    const uint16_t allowed[] = {QORVEX_MEMOCORRUPT, QORVEX_KEYORRECDELETED, QORVEX_ENDOFBLOB};
    auto isEngineError = [&](uint16_t code) { return std::find(std::begin(allowed), std::end(allowed), code) != std::end(allowed); };
    std::vector<uint8_t> record = poster.Stored(victim);
    int32_t size = 0;
    EXPECT_PRED1(isEngineError, RaisedCode([&] { cursor.OpenBlob(NotesField, record.data(), 2, false, true, size); }));
    EXPECT_PRED1(isEngineError, RaisedCode([&] { poster.Modify(victim, {{NotesField, "new"}}); }));
    cursor.FreeAllBlobs(true, false);
    EXPECT_PRED1(isEngineError, RaisedCode([&] { poster.Delete(victim); }));
    cursor.FreeAllBlobs(true, false);
    // Nothing was allocated, freed or appended on the way.
    EXPECT_EQ(file.GetPhysicalBlocksUsed(), blocksBefore);
    EXPECT_EQ(file.Header.NextFreeBlock, freeHeadBefore);
    EXPECT_EQ(poster.Read(bystander, NotesField), Pattern(2 * 46, 8));
    cursor.CloseCursor();
  }
}

TEST_F(BlobAccessTest, ACloneCarriesItsOwnCopiesOfTheBlobs) {
  TDataCursor& cursor = OpenBlobTable("Pool");
  TBlobPoster poster(cursor);
  const int32_t number = poster.Append({{NotesField, Pattern(200, 9)}});
  const std::vector<uint8_t> stored = poster.Stored(number);
  // Opened afresh, the cursor sees the record the poster wrote behind its back.
  cursor.CloseCursor();
  cursor.OpenCursor();
  cursor.SetToBegin();
  std::vector<uint8_t> current(cursor.RecordBufferSize);
  ASSERT_EQ(cursor.GetNextRecord(current.data()), 0);
  std::vector<uint8_t> copy(cursor.RecordBufferSize);
  ASSERT_EQ(cursor.CloneCurrentRecord(copy.data()), 0);
  // The copy holds an open BLOB of its own; the record it came from is as it was.
  EXPECT_TRUE(cursor.ValidBlobHandle(NotesField, copy.data(), false));
  EXPECT_FALSE(cursor.ValidBlobHandle(PhotoField, copy.data(), false));
  ASSERT_EQ(cursor.BlobBuffers.size(), 1u);
  EXPECT_TRUE(cursor.BlobBuffers[0]->Modified);
  std::string content(200, '\0');
  int32_t read = 0;
  EXPECT_EQ(cursor.GetBlob(NotesField, copy.data(), 0, content.data(), 200, read, false), 0);
  EXPECT_EQ(content, Pattern(200, 9));
  EXPECT_EQ(poster.Stored(number), stored);
  EXPECT_EQ(std::memcmp(cursor.GetCurrentRecordBuffer(), stored.data(), stored.size()), 0);
  cursor.FreeAllBlobs(true, false);
}

TEST_F(BlobAccessTest, ACopysBlobGoesWithThePostOrCancelOfTheCopy) {
  TDataCursor& cursor = OpenBlobTable("Copies");
  TBlobPoster poster(cursor);
  poster.Append({{NotesField, Pattern(100, 4)}});
  cursor.CloseCursor();
  cursor.OpenCursor();
  std::vector<uint8_t> current(cursor.RecordBufferSize);
  std::vector<uint8_t> copy(cursor.RecordBufferSize);
  // More copies are posted than BLOBs can be open at once.
  for (int32_t i = 0; i < TDataCursor::MaxOpenBlobs + 2; ++i) {
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(current.data()), 0);
    ASSERT_EQ(cursor.CloneCurrentRecord(copy.data()), 0);
    cursor.AppendRecord(copy.data(), true);
    ASSERT_TRUE(cursor.BlobBuffers.empty()) << "after copy " << i;
  }
  ASSERT_EQ(cursor.CloneCurrentRecord(copy.data()), 0);
  cursor.FreeAllBlobs(false, false);
  EXPECT_TRUE(cursor.BlobBuffers.empty());
  int32_t records = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(current.data()) == 0) {
    ++records;
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(NotesField, current.data(), 0, false, true, size), 0);
    std::string content(static_cast<std::size_t>(size), '\0');
    int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(NotesField, current.data(), 0, content.data(), size, read, false), 0);
    EXPECT_EQ(content, Pattern(100, 4));
    cursor.FreeAllBlobs(false, false);
  }
  EXPECT_EQ(records, TDataCursor::MaxOpenBlobs + 3);
}

TEST_F(BlobAccessTest, DamagedHeadersAreRefusedAtTheFirstOpen) {
  struct TCase {
    const char* What;
    int32_t Offset;  // in the header: 9 the free chain's head, 13 the next new block
    int32_t Value;
  };
  const TCase cases[] = {{"a free chain head past the blocks", 9, 99},
                         {"a negative free chain head", 9, -1},
                         {"a next new block of 0", 13, 0},
                         {"more blocks than the file holds", 13, 99}};
  int tableNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "Pool" + std::to_string(++tableNumber);
    TDataCursor& cursor = OpenBlobTable(name);
    TBlobPoster poster(cursor);
    poster.Append({{NotesField, Pattern(100, 1)}});
    cursor.CloseCursor();
    std::string bytes = FileBytes(name + ".BLB");
    std::memcpy(bytes.data() + c.Offset, &c.Value, 4);
    std::ofstream(Temp.File(name + ".BLB"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(RaisedCode([&] { OpenCursor(name, true); }), QORVEX_HEADERCORRUPT);
  }
}

}  // namespace
}  // namespace kestrova::engine_tests

namespace kestrova::engine_tests {
namespace {

// Rows appended one after another on one open cursor, each with its BLOBs written into the new
// record's buffer: the append stores them and lets go of their buffers, whether they were opened
// to be freed with the post or not (the record buffer names their blocks afterwards, so nothing
// else could free them), and no number of rows runs into the limit of BLOBs open at one time.
TEST_F(BlobAccessTest, AppendsOfAnyNumberOfRowsKeepNoBlobOpen) {
  struct TCase {
    const char* Name;
    bool AutoFree;
    bool Empty;
    bool Exclusive;
  };
  const TCase cases[] = {{"kept open", false, false, false},
                         {"kept open, empty", false, true, false},
                         {"freed with the post", true, false, false},
                         {"kept open, exclusive", false, false, true}};
  constexpr int32_t rows = 300;
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Keyed" + std::to_string(n++);
    CreateKeyedBlobTable(Directory, name);
    TDataCursor& cursor = OpenCursor(name, c.Exclusive);
    auto contentOf = [&](int32_t key, int32_t field) {
      return c.Empty ? std::string() : Pattern(key % 150 + (field == 3 ? 1 : 0), static_cast<uint32_t>(key));
    };
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    for (int32_t key = 1; key <= rows; ++key) {
      cursor.InitRecord(record.data());
      cursor.PutField(1, record.data(), &key, false, false);
      for (int32_t field : {2, 3}) {
        const std::string content = contentOf(key, field);
        int32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(field, record.data(), 2, false, c.AutoFree, size), 0);
        ASSERT_EQ(cursor.PutBlob(field, record.data(), 0, content.data(), static_cast<int32_t>(content.size()), false),
                  0);
      }
      ASSERT_NO_THROW(cursor.AppendRecord(record.data(), true)) << "row " << key;
      ASSERT_TRUE(cursor.BlobBuffers.empty()) << "row " << key;
    }
    int32_t expected = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t key = 0;
      bool isNull = true;
      cursor.GetField(1, record.data(), &key, isNull);
      ASSERT_EQ(key, ++expected);
      for (int32_t field : {2, 3}) {
        int32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(field, record.data(), 0, false, true, size), 0);
        std::string content(static_cast<std::size_t>(size), '\0');
        int32_t read = 0;
        EXPECT_EQ(cursor.GetBlob(field, record.data(), 0, content.data(), size, read, false), 0);
        EXPECT_EQ(content, contentOf(key, field)) << "row " << key << " field " << field;
        EXPECT_EQ(cursor.FreeBlob(field, record.data(), false, true), 0);
      }
    }
    EXPECT_EQ(expected, rows);
    TIndexChecker checker(cursor, *cursor.Table->IndexFile);
    EXPECT_EQ(checker.CheckBlobChains(), "");
  }
}

// A BLOB still open for another record (here read and kept open) is that record's: a record
// appended or changed beside it keeps its own BLOB, or none.
TEST_F(BlobAccessTest, ABlobOpenForAnotherRecordStaysOutOfThePostedOne) {
  TDataCursor& cursor = OpenBlobTable("Beside");
  TBlobPoster poster(cursor);
  const int32_t first = poster.Append({{NotesField, Pattern(120, 1)}});
  // Opened afresh, the cursor sees the record the poster wrote behind its back.
  cursor.CloseCursor();
  cursor.OpenCursor();
  std::vector<uint8_t> kept = poster.Stored(first);
  int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(NotesField, kept.data(), 1, false, false, size), 0);
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  cursor.InitRecord(record.data());
  cursor.AppendRecord(record.data(), true);
  bool isNull = false;
  std::array<uint8_t, 64> reference{};
  cursor.GetField(NotesField, record.data(), reference.data(), isNull);
  EXPECT_TRUE(isNull);
  cursor.InitRecord(record.data());
  ASSERT_EQ(cursor.OpenBlob(NotesField, record.data(), 2, false, false, size), 0);
  ASSERT_EQ(cursor.PutBlob(NotesField, record.data(), 0, "own", 3, false), 0);
  cursor.AppendRecord(record.data(), true);
  EXPECT_TRUE(cursor.ValidBlobHandle(NotesField, kept.data(), false));
  EXPECT_EQ(cursor.FreeBlob(NotesField, kept.data(), false, false), 0);
  std::vector<std::string> notes;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    ASSERT_EQ(cursor.OpenBlob(NotesField, record.data(), 0, false, true, size), 0);
    std::string content(static_cast<std::size_t>(size), '\0');
    int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(NotesField, record.data(), 0, content.data(), size, read, false), 0);
    notes.push_back(content);
    cursor.FreeAllBlobs(false, false);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{Pattern(120, 1), "", "own"}));
  TIndexChecker checker(cursor, *cursor.Table->IndexFile);
  EXPECT_EQ(checker.CheckBlobChains(), "");
}

// A BLOB open for another record and changed there (as a read kept open and written through
// would) is not the post's of the record beside it: an append and an edit of that very record
// through another buffer store their own values, no post is refused, and the stored chain its own
// record names stays whole. Posted with the record that names it, it is stored as any change.
TEST_F(BlobAccessTest, AChangedBlobOfAnotherRecordSitsOutThePost) {
  TDataCursor& cursor = OpenBlobTable("SitsOut");
  TBlobPoster poster(cursor);
  const int32_t first = poster.Append({{NotesField, Pattern(120, 1)}});
  cursor.CloseCursor();
  cursor.OpenCursor();
  std::vector<uint8_t> kept = poster.Stored(first);
  int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(NotesField, kept.data(), 1, false, false, size), 0);
  ASSERT_EQ(cursor.PutBlob(NotesField, kept.data(), 0, "LATE", 4, false), 0);
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  cursor.InitRecord(record.data());
  ASSERT_EQ(cursor.OpenBlob(NotesField, record.data(), 2, false, false, size), 0);
  ASSERT_EQ(cursor.PutBlob(NotesField, record.data(), 0, "own", 3, false), 0);
  ASSERT_NO_THROW(cursor.AppendRecord(record.data(), true));
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
  std::string name = "renamed";
  cursor.PutField(NameField, record.data(), name.data(), false, false);
  ASSERT_NO_THROW(cursor.ModifyRecord(record.data(), true, true));
  EXPECT_EQ(EveryBlob(cursor, NotesField), (std::vector<std::string>{Pattern(120, 1), "own"}));
  TIndexChecker checker(cursor, *cursor.Table->IndexFile);
  EXPECT_EQ(checker.CheckBlobChains(), "");
  // The changed BLOB waited, open and changed, for its own record.
  ASSERT_TRUE(cursor.ValidBlobHandle(NotesField, kept.data(), false));
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  const int32_t reference = cursor.FieldDefinitions[NotesField - 1].Offset + 1;
  PutLittleEndian<int32_t>(record.data() + reference, GetLittleEndian<int32_t>(kept.data() + reference));
  ASSERT_NO_THROW(cursor.ModifyRecord(record.data(), true, true));
  EXPECT_EQ(cursor.FreeBlob(NotesField, kept.data(), false, false), 0);
  EXPECT_TRUE(cursor.BlobBuffers.empty());
  const std::string late = "LATE" + Pattern(120, 1).substr(4);
  EXPECT_EQ(EveryBlob(cursor, NotesField), (std::vector<std::string>{late, "own"}));
  // The exclusive table frees the chain the post replaced once a flush has written the record.
  cursor.FlushBuffers(true, false, false, false, false);
  EXPECT_EQ(checker.CheckBlobChains(), "");
}

// A record whose BLOB field names a buffer the cursor no longer holds (freed since it was opened)
// is refused with 10030 by an append and by an edit, before anything changes: stored, it would
// name no BLOB at all.
TEST_F(BlobAccessTest, ARecordNamingAFreedBlobIsNotStored) {
  TDataCursor& cursor = OpenBlobTable("Freed");
  TBlobPoster poster(cursor);
  poster.Append({{NotesField, Pattern(60, 2)}});
  cursor.CloseCursor();
  cursor.OpenCursor();
  for (bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edit" : "append");
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    if (edit) {
      cursor.SetToBegin();
      ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
      ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    } else {
      cursor.InitRecord(record.data());
    }
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(NotesField, record.data(), 2, false, false, size), 0);
    ASSERT_EQ(cursor.PutBlob(NotesField, record.data(), 0, "gone", 4, false), 0);
    cursor.FreeAllBlobs(true, false);
    EXPECT_EQ(RaisedCode([&] {
                if (edit) {
                  cursor.ModifyRecord(record.data(), true, true);
                } else {
                  cursor.AppendRecord(record.data(), true);
                }
              }),
              QORVEX_INVALIDBLOBHANDLE);
    if (edit) cursor.CancelRecord();
    EXPECT_EQ(EveryBlob(cursor, NotesField), std::vector<std::string>{Pattern(60, 2)});
  }
  TIndexChecker checker(cursor, *cursor.Table->IndexFile);
  EXPECT_EQ(checker.CheckBlobChains(), "");
}

// An append whose record is stored before a later step fails (here the cursor's filter raises
// when it meets the new record): the row is stored with its BLOBs, and the caller's buffer names
// the stored chains as after a whole append, never the buffers the append freed once the record
// was stored. Posted again, it is refused as the key it repeats.
TEST_F(BlobAccessTest, AnAppendThatFailsAfterItsRecordIsStoredNamesNoFreedBlob) {
  for (bool autoFree : {false, true}) {
    SCOPED_TRACE(autoFree ? "freed with the post" : "kept open");
    const std::string name = autoFree ? "StoredA" : "StoredB";
    CreateKeyedBlobTable(Directory, name);
    TDataCursor& cursor = OpenCursor(name);
    bool raising = false;
    TFilter* filter = AddRaisingFilter(cursor, raising);
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.InitRecord(record.data());
    const int32_t key = 1;
    cursor.PutField(1, record.data(), &key, false, false);
    for (int32_t field : {2, 3}) {
      int32_t size = 0;
      ASSERT_EQ(cursor.OpenBlob(field, record.data(), 2, false, autoFree, size), 0);
      ASSERT_EQ(cursor.PutBlob(field, record.data(), 0, Pattern(90, field).data(), 90, false), 0);
    }
    raising = true;
    EXPECT_ANY_THROW(cursor.AppendRecord(record.data(), true));
    raising = false;
    cursor.DropFilter(filter);
    ASSERT_EQ(cursor.GetRecordCount(), 1) << "the failure came before the record was stored";
    EXPECT_TRUE(cursor.BlobBuffers.empty());
    std::vector<uint8_t> stored(cursor.RecordBufferSize);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(stored.data()), 0);
    for (int32_t field : {2, 3}) {
      SCOPED_TRACE("field " + std::to_string(field));
      const int32_t offset = cursor.FieldDefinitions[static_cast<std::size_t>(field - 1)].Offset;
      EXPECT_FALSE(cursor.ValidBlobHandle(field, record.data(), false));
      EXPECT_EQ(std::memcmp(record.data() + offset, stored.data() + offset, 9), 0);
      EXPECT_EQ(EveryBlob(cursor, field), std::vector<std::string>{Pattern(90, field)});
    }
    EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(record.data(), true); }), QORVEX_KEYVIOL);
    TIndexChecker checker(cursor, *cursor.Table->IndexFile);
    EXPECT_EQ(checker.CheckBlobChains(), "");
    EXPECT_EQ(checker.CheckFile(), "");
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
