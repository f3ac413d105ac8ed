/*
 * Tests a table's image, the byte string a cursor hands out through BeginBufferLoad,
 * LoadFromBuffer and EndBufferLoad and takes back through BeginBufferSave, SaveToBuffer and
 * EndBufferSave. The fixture's TakeImage and PutImage wrap these two call sequences; Records and
 * TableBytes supply what is compared afterwards, live records seen through a cursor or the files'
 * bytes on disk. An image begins with a four-byte size and the data part, followed by a four-byte
 * size and the index part. Further tests cover images that are refused, empty or discarded, and
 * the last one makes the writing fail at one file operation after another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cursor/blob_test_support.h"
#include "cursor/cursor_test_support.h"
#include "db/engine/blob_file.h"
#include "db/engine/data_file.h"

namespace kestrova::engine_tests {
namespace {

class TableImageTest : public TCursorTest {
 protected:
  // The image as the table stream reads it, in chunks of an odd size.
  static std::vector<uint8_t> TakeImage(TDataCursor& cursor) {
    cursor.BeginBufferLoad();
    // The size has to be read between the begin and end calls: after EndBufferLoad it is 0.
    std::vector<uint8_t> image(static_cast<std::size_t>(cursor.GetBufferSize()));
    int32_t position = 0;
    while (position < static_cast<int32_t>(image.size())) {
      // The last chunk comes back shorter than asked: of 4,096 bytes, four calls give 1,000 and
      // the fifth gives 96.
      const int32_t copied = cursor.LoadFromBuffer(image.data() + position, position, 1000);
      EXPECT_GT(copied, 0);
      position += copied;
    }
    // A read at the very end returns 0, which is how a stream reading the image learns that it is
    // finished.
    EXPECT_EQ(cursor.LoadFromBuffer(image.data(), position, 10), 0);
    cursor.EndBufferLoad();
    return image;
  }

  static void PutImage(TDataCursor& cursor, const std::vector<uint8_t>& image) {
    cursor.BeginBufferSave();
    // A save of no bytes from a null pointer has to be accepted. For an empty image it is the one
    // SaveToBuffer call made, since the loop below does not run.
    cursor.SaveToBuffer(nullptr, 0, 0);
    for (int32_t position = 0; position < static_cast<int32_t>(image.size()); position += 777) {
      // The last chunk is cut to what is left: 4,096 bytes go in as five chunks of 777 and one of
      // 211.
      const int32_t count = std::min<int32_t>(777, static_cast<int32_t>(image.size()) - position);
      EXPECT_EQ(cursor.SaveToBuffer(image.data() + position, position, count), count);
    }
    cursor.EndBufferSave();
  }

  // The live records' bytes by record number.
  static std::map<int32_t, std::vector<uint8_t>> Records(TDataCursor& cursor) {
    // Keyed by record number, so two tables compare equal only if their records also lie at the
    // same places and their deleted records leave the same gaps.
    std::map<int32_t, std::vector<uint8_t>> records;
    for (int32_t number = 1; number <= cursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      EXPECT_TRUE(cursor.GetRecord(number, false, 1, record));
      if (!record->GetIsDeleted()) {
        // The bytes are copied because the record goes back to the cursor at the end of this pass,
        // deleted or not.
        records[number].assign(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + cursor.RecordBufferSize);
      }
      cursor.PutRecord(record);
    }
    return records;
  }

  std::string FileBytes(const std::string& name) {
    // Binary mode keeps the bytes as they are. A file that does not exist reads as an empty
    // string, so TableBytes also works for a table without a BLOB file.
    std::ifstream in(Temp.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string TableBytes(const std::string& table) {
    return FileBytes(table + ".DAT") + FileBytes(table + ".IDX") + FileBytes(table + ".BLB");
  }

  void FillPool(TDataCursor& cursor, int32_t count) {
    TPoolWriter writer(cursor);
    // The second value repeats after 50 records (0, 7, 14 up to 49, then 6) and the third after 5,
    // so larger tables hold duplicates in both.
    for (int32_t i = 0; i < count; ++i) writer.Append({"Player " + std::to_string(i), i * 7 % 50, "T" + std::to_string(i % 5)});
    // From four records on, one is deleted, so 300 appended records leave 299 live ones; a table
    // filled with 3 keeps them all.
    if (count > 3) writer.Delete(2);
    cursor.FlushBuffers(true, false, true, true, true);
  }
};

TEST_F(TableImageTest, AnImageGivesATableOfTheSameStructureTheSameRecords) {
  CreatePool("Source");
  TDataCursor& source = OpenCursor("Source", true);
  FillPool(source, 300);
  const std::vector<uint8_t> image = TakeImage(source);
  // Two parts behind their sizes, padded to whole steps of 4,096 bytes.
  const int64_t parts = source.GetDataFileSize() + source.GetIndexFileSize() + 8;
  // Integer division rounds up to the next step: 5,000 bytes of parts become 8,192, while exactly
  // 4,096 stay 4,096.
  EXPECT_EQ(static_cast<int64_t>(image.size()), (parts + 4095) / 4096 * 4096);
  CreatePool("Target");
  TDataCursor& target = OpenCursor("Target", true);
  const int32_t stampBefore = target.Table->DataFile->Header.LastUpdateStamp;
  PutImage(target, image);
  EXPECT_EQ(Records(target), Records(source));
  EXPECT_EQ(target.GetRecordCount(), 299);
  // Equal records say nothing about the index, so the index file that came with the image is
  // checked on its own.
  TIndexChecker checker(target, *target.Table->IndexFile);
  EXPECT_EQ(checker.CheckFile(), "");
  // The stamp goes on from the target's own, whatever the image's said.
  EXPECT_EQ(target.Table->DataFile->Header.LastUpdateStamp, stampBefore + 1);
  target.CloseCursor();
  // The padding at the image's end must not reach the file: its length on disk is the source's own
  // data size, not one rounded up to 4,096.
  EXPECT_EQ(std::filesystem::file_size(Temp.File("Target.DAT")), static_cast<uintmax_t>(source.GetDataFileSize()));
}

TEST_F(TableImageTest, BlobsTravelWithTheImage) {
  CreateBlobTable(Directory, "Source");
  TDataCursor& source = OpenCursor("Source", true);
  TBlobPoster poster(source);
  // The lengths run from 0 to 703 bytes in steps of 37, so an empty memo is among them, and the
  // deletion below leaves a gap in the BLOB table too.
  for (int32_t i = 0; i < 20; ++i) poster.Append({{NotesField, std::string(static_cast<std::size_t>(i * 37), 'n')}});
  poster.Delete(3);
  const std::vector<uint8_t> image = TakeImage(source);
  CreateBlobTable(Directory, "Target");
  TDataCursor& target = OpenCursor("Target", true);
  PutImage(target, image);
  TBlobPoster reader(target);
  // The reader has posted nothing itself, so it takes over the contents expected from the source's
  // poster before checking the target against them.
  reader.Model = poster.Model;
  reader.Check();
}

TEST_F(TableImageTest, ASmallerImageCutsTheFilesToItsSizes) {
  CreatePool("Small");
  TDataCursor& small = OpenCursor("Small", true);
  FillPool(small, 3);
  const std::vector<uint8_t> image = TakeImage(small);
  CreatePool("Large");
  TDataCursor& large = OpenCursor("Large", true);
  // The large table must start out longer than the image, or a save that overwrites without
  // cutting would pass unnoticed.
  FillPool(large, 2000);
  PutImage(large, image);
  large.CloseCursor();
  EXPECT_EQ(std::filesystem::file_size(Temp.File("Large.DAT")), static_cast<uintmax_t>(small.GetDataFileSize()));
  EXPECT_EQ(std::filesystem::file_size(Temp.File("Large.IDX")), static_cast<uintmax_t>(small.GetIndexFileSize()));
  // Opened afresh, with its first-use checks, the table holds the small table's records only.
  TDataCursor& again = OpenCursor("Large", true);
  EXPECT_EQ(Records(again), Records(small));
}

TEST_F(TableImageTest, ImagesThatDoNotFitTheTableAreRefusedBeforeAnythingIsWritten) {
  CreatePool("Source");
  TDataCursor& source = OpenCursor("Source", true);
  FillPool(source, 50);
  const std::vector<uint8_t> image = TakeImage(source);
  CreateBlobTable(Directory, "Blobs");
  TDataCursor& blobs = OpenCursor("Blobs", true);
  // This image is sound in itself and is refused for its structure alone, unlike the damaged ones
  // below.
  const std::vector<uint8_t> otherStructure = TakeImage(blobs);
  int32_t dataSize;
  // The first four bytes are the data part's size, from which the cases below work out where the
  // index part begins.
  std::memcpy(&dataSize, image.data(), 4);
  struct TCase {
    const char* What;
    std::vector<uint8_t> Image;
  };
  std::vector<TCase> cases;
  cases.push_back({"another structure", otherStructure});
  // The data part ends at dataSize + 4 and the index size takes four more bytes, so this cut
  // leaves 92 bytes of the index part.
  cases.push_back({"cut inside the index part", std::vector<uint8_t>(image.begin(), image.begin() + dataSize + 100)});
  cases.push_back({"cut inside the data part", std::vector<uint8_t>(image.begin(), image.begin() + 500)});
  // -1 is negative, INT32_MAX overflows a 32-bit sum as soon as the four size bytes are added, and
  // the last two values move the place where the index size is looked for.
  for (int32_t bad : {-1, INT32_MAX, dataSize - 58, dataSize + 4096}) {
    std::vector<uint8_t> changed = image;
    std::memcpy(changed.data(), &bad, 4);
    cases.push_back({"a data size that does not fit", changed});
  }
  {
    std::vector<uint8_t> changed = image;
    // Still positive, but added to the index part's offset in 32 bits it overflows, so a check
    // that sums before comparing could take it for a small value.
    const int32_t huge = INT32_MAX - 8;
    std::memcpy(changed.data() + 4 + dataSize, &huge, 4);
    cases.push_back({"an index size past the buffer", changed});
  }
  CreatePool("Target");
  TDataCursor& target = OpenCursor("Target", true);
  FillPool(target, 10);
  // The table is closed around both readings of its bytes, so that a change held back until the
  // close would show up as well.
  target.CloseCursor();
  const std::string before = TableBytes("Target");
  target.OpenCursor();
  // One cursor goes through all cases without being reopened, so a refused image must also leave
  // it able to begin the next save.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(RaisedCode([&] { PutImage(target, c.Image); }), QORVEX_HEADERCORRUPT);
  }
  target.CloseCursor();
  EXPECT_EQ(TableBytes("Target"), before);
}

TEST_F(TableImageTest, AnEmptyImageEmptiesTheTable) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  FillPool(cursor, 40);
  const int32_t stampBefore = cursor.Table->DataFile->Header.LastUpdateStamp;
  PutImage(cursor, {});
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  // The count of used records is 0 too: the 40 records are gone from the file, not just marked as
  // deleted.
  EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 0);
  EXPECT_GT(cursor.Table->DataFile->Header.LastUpdateStamp, stampBefore);
}

TEST_F(TableImageTest, ADiscardedSaveWritesNothingAndReleasesTheTable) {
  CreatePool("Pool");
  TDataCursor& writer = OpenCursor("Pool", false);
  writer.WriteLockTable();
  FillPool(writer, 20);
  writer.WriteUnlockTable();
  writer.CloseCursor();
  const std::string before = TableBytes("Pool");
  writer.OpenCursor();
  writer.BeginBufferSave();
  // More than one 4,096-byte step has been handed over when the save is discarded, and none of it
  // may reach the files.
  const std::vector<uint8_t> half(5000, 0xEE);
  writer.SaveToBuffer(half.data(), 0, static_cast<int32_t>(half.size()));
  writer.DiscardBufferSave();
  EXPECT_EQ(writer.GetBufferSize(), 0);
  // The write lock is gone: another session takes it.
  TDataSession otherSession{false};
  // The other session gets its own directory object on the same path, so it competes for the
  // table's locks as a separate user would.
  TDataDirectory otherDirectory{&otherSession};
  otherDirectory.DirectoryPath = Directory.DirectoryPath;
  TDataCursor other(&otherDirectory);
  other.SetTableName("Pool");
  other.OpenCursor();
  EXPECT_NO_THROW(other.WriteLockTable());
  other.WriteUnlockTable();
  other.CloseCursor();
  writer.CloseCursor();
  EXPECT_EQ(TableBytes("Pool"), before);
}

TEST_F(TableImageTest, AnExclusiveTablesImageHoldsItsCachedChanges) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  TPoolWriter writer(cursor);
  // Unlike FillPool, nothing is flushed here, so the image has to include what the cursor still
  // holds in memory.
  for (int32_t i = 0; i < 25; ++i) writer.Append({"Cached " + std::to_string(i), i, "C"});
  const std::vector<uint8_t> image = TakeImage(cursor);
  CreatePool("Copy");
  TDataCursor& copy = OpenCursor("Copy", true);
  PutImage(copy, image);
  EXPECT_EQ(copy.GetRecordCount(), 25);
  EXPECT_EQ(Records(copy), Records(cursor));
}

// An exclusive table's memo rewritten, its old chain still waiting for the record replacing it
// to be written, when an image replaces the files: the chain belongs to the files replaced, and
// none of the image's blocks is freed for it.
TEST_F(TableImageTest, AChainReplacedBeforeAnImageIsNotFreedInIt) {
  CreateBlobTable(Directory, "Source");
  TDataCursor& source = OpenCursor("Source", true);
  TBlobPoster poster(source);
  for (int32_t i = 0; i < 10; ++i) poster.Append({{NotesField, std::string(static_cast<std::size_t>(200 + i * 10), 's')}});
  const std::vector<uint8_t> image = TakeImage(source);
  CreateBlobTable(Directory, "Target");
  {
    TDataCursor& filler = OpenCursor("Target", true);
    TBlobPoster target(filler);
    // These memos are 300 bytes long and the source's 200 to 290, so the two tables' BLOB files
    // differ in content.
    for (int32_t i = 0; i < 10; ++i) target.Append({{NotesField, std::string(300, 't')}});
    filler.CloseCursor();
  }
  TDataCursor& target = OpenCursor("Target", true);
  std::vector<uint8_t> buffer(target.RecordBufferSize);
  target.SetToBegin();
  ASSERT_EQ(target.GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(target.GetCurrentRecord(buffer.data(), true), 0);
  int32_t size = 0;
  ASSERT_EQ(target.OpenBlob(NotesField, buffer.data(), 2, false, true, size), 0);
  // Cutting the memo to nothing before writing nine new bytes is what lets go of its old chain;
  // ModifyRecord then passes the changed buffer on.
  ASSERT_EQ(target.TruncateBlob(NotesField, buffer.data(), 0, false), 0);
  ASSERT_EQ(target.PutBlob(NotesField, buffer.data(), 0, "rewritten", 9, false), 0);
  target.ModifyRecord(buffer.data(), true, false);
  // Without a chain still waiting at this point, the rest of the test would prove nothing, so it
  // stops here.
  ASSERT_TRUE(target.Table->BlobFile->HasReleasedChains());
  PutImage(target, image);
  // Closing and reopening makes the check read the files as they were left, including anything the
  // close itself did with the waiting chain.
  target.CloseCursor();
  TBlobPoster reader(OpenCursor("Target", true));
  reader.Model = poster.Model;
  reader.Check();
}

TEST_F(TableImageTest, LoadingCopiesUpToTheEnd) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  cursor.BeginBufferLoad();
  const int32_t size = cursor.GetBufferSize();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> bytes(100);
  // A request past the end is shortened: 100 bytes asked for at 30 before the end give 30.
  // Positions at the end, beyond it or below 0 give 0 and raise no error.
  EXPECT_EQ(cursor.LoadFromBuffer(bytes.data(), size - 30, 100), 30);
  EXPECT_EQ(cursor.LoadFromBuffer(bytes.data(), size, 100), 0);
  EXPECT_EQ(cursor.LoadFromBuffer(bytes.data(), size + 5000, 100), 0);
  EXPECT_EQ(cursor.LoadFromBuffer(bytes.data(), -1, 100), 0);
  cursor.EndBufferLoad();
  EXPECT_EQ(cursor.GetBufferSize(), 0);
}

// Writing an image fails at each read, write, short write and sync in turn: a fault that struck
// is reported, and the table then holds its old records or the image's, or (a failure between
// the three files, which only a journal could avoid) is refused at its first open for the repair:
// for the sign of the failed write its files carry, or for headers that do not agree.
TEST_F(TableImageTest, AFailedImageWriteIsReportedAndLeavesOldRecordsNewRecordsOrARefusal) {
  CreatePool("Source");
  TDataCursor& source = OpenCursor("Source", true);
  FillPool(source, 30);
  const std::vector<uint8_t> image = TakeImage(source);
  const auto after = Records(source);
  source.CloseCursor();
  CreatePool("Base");
  TDataCursor& base = OpenCursor("Base", true);
  FillPool(base, 10);
  const auto before = Records(base);
  base.CloseCursor();
  auto copyTable = [&](const std::string& from, const std::string& to) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      // A table without memos has no BLOB file, and copying a missing file would throw.
      if (!std::filesystem::exists(Temp.File(from + extension))) continue;
      std::filesystem::copy_file(Temp.File(from + extension), Temp.File(to + extension),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  };
  int tableNumber = 0;
  int refused = 0;
  for (bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const TSweptFault& fault : SweptFaults) {
      // The loop has no bound of its own: k names the operation that fails, and it rises until a
      // pass ends without the fault striking. If the save makes 12 writes, passes 1 to 12 fail and
      // pass 13 runs through.
      for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(std::string(fault.What) + " " + std::to_string(k) + (force ? ", forced flush" : ""));
        // A fresh copy for each pass keeps the damage of one failure from reaching the next.
        const std::string name = "Sweep" + std::to_string(++tableNumber);
        copyTable("Base", name);
        TDataCursor& cursor = OpenCursor(name, false);
        // The fault is set after the table is opened, so the operations counted are those of
        // PutImage.
        FsInjectFault(fault.Operation, k, EIO, fault.ShortBytes);
        uint16_t raised = 0;
        try {
          PutImage(cursor, image);
        } catch (const EQORVEXEngineError& error) {
          raised = error.ErrorCode;
        }
        const bool struck = FsFaultStruck(fault.Operation);
        // The faults are cleared before the close, so that closing and reopening judge the table
        // on a working file system.
        FsClearFaults();
        if (struck) {
          EXPECT_NE(raised, 0);
        }
        // After a failed write the close may fail as well; that is allowed, since the verdict
        // comes from the reopening below.
        try {
          cursor.CloseCursor();
        } catch (const EQORVEXEngineError&) {
        }
        try {
          TDataCursor& reopened = OpenCursor(name, true);
          const auto records = Records(reopened);
          EXPECT_TRUE(records == before || records == after);
          // Old records are acceptable only together with a reported error; a save that raised
          // nothing must have stored the new ones.
          if (raised == 0) {
            EXPECT_EQ(records, after);
          }
          reopened.CloseCursor();
        } catch (const EQORVEXEngineError& error) {
          EXPECT_NE(raised, 0);
          EXPECT_TRUE(error.ErrorCode == QORVEX_NEEDREPAIR || error.ErrorCode == QORVEX_HEADERCORRUPT)
              << error.Message();
          ++refused;
        }
        if (!struck) break;
        // Ends the test if a fault still strikes at the 200th operation, so that the sweep cannot
        // run on forever.
        ASSERT_LT(k, 200u);
      }
    }
  }
  // The session belongs to the fixture and not to this test's loop, so its setting is put back.
  Session.SetForceBufferFlush(false);
  RecordProperty("failed image writes refused at the first open", refused);
}

}  // namespace
}  // namespace kestrova::engine_tests
