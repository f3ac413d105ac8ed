/*
 * Tests the index file from its bytes on disk up to the searches of a cursor. Most tests make a
 * table, add indexes and keys through cursors, flush or reopen, and then compare three views: the
 * file object's own counters, the bytes read past the engine, and the trees as TIndexChecker walks
 * them. Changes stay in the header and the page cache until a flush or close, so a test must flush
 * before it reads the disk. A page got from a cursor is given back with PutPage.
 */
#include "db/engine/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "db/support/key_encodings.h"
#include "db/support/os_layer.h"
#include "index_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// Makes a five-byte key, the size the tests give their integer indexes: a leading 1, then the four
// bytes that FlipIntegerBits writes for the value.
std::string IntegerKey(int32_t value) {
  std::string key(5, '\0');
  key[0] = 1;
  FlipIntegerBits(value, key.data() + 1);
  return key;
}

// The key of the deleted-records index. Its first byte stays 0, unlike that of IntegerKey, and the
// record ID takes the other four.
std::string SlotKey(int32_t recordId) {
  std::string key(DeletedKeySize, '\0');
  FlipIntegerBits(recordId, key.data() + 1);
  return key;
}

// Copied out because the offsets used, such as 9 for the page counter, are not aligned for an
// int32_t.
int32_t Int32At(const std::string& bytes, std::size_t offset) {
  int32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// The stored definition of a slot in a header image.
TIndexDefinition StoredSlot(const std::string& header, int32_t slot) {
  TIndexDefinition definition;
  // The slots start at byte 14 and take 120 bytes each, so slot 2 starts at 254.
  std::memcpy(&definition, header.data() + 14 + 120 * slot, sizeof(definition));
  return definition;
}

}  // namespace

class IndexFileTest : public TIndexTest {
 protected:
  // Adds every value from first to last, both included, with the value itself as the record
  // number; first must therefore be above 0 for a real record.
  void AddKeys(TDataCursor& cursor, int32_t first, int32_t last) {
    for (int32_t value = first; value <= last; ++value) cursor.AddIndexKey(Bytes(IntegerKey(value)), value);
  }

  // Opens the table's closed files again, shared with other programs.
  void OpenShared(TDataTable& table) {
    // The flags must be changed on the table and both of its files before the files open, because
    // the way they are opened follows from them.
    table.Exclusive = false;
    table.DataFile->Exclusive = false;
    table.IndexFile->Exclusive = false;
    table.DataFile->OpenFile();
    table.IndexFile->OpenFile();
  }
};

TEST_F(IndexFileTest, ANewIndexFileIsOneHeaderWithTheSystemSlots) {
  TDataTable& table = NewIndexedTable("Fresh");
  const std::string bytes = IndexDiskBytes(table);
  // The header alone takes one page of 4096 bytes. Byte 8 holds the version, the four bytes from 9
  // the number of the next new page and byte 13 the count of secondary indexes, which leaves out
  // the system slots.
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[8], 5);
  EXPECT_EQ(Int32At(bytes, 9), 1);
  EXPECT_EQ(bytes[13], 0);
  const TIndexDefinition deleted = StoredSlot(bytes, DeletedIndexSlot);
  EXPECT_EQ(deleted.Name.Get(), "Sys Deleted");
  EXPECT_EQ(deleted.KeySize, 5);
  EXPECT_EQ(deleted.Compression, 0);
  const TIndexDefinition text = StoredSlot(bytes, TextIndexSlot);
  EXPECT_EQ(text.Name.Get(), "Sys Text");
  EXPECT_EQ(text.KeySize, 68);
  EXPECT_EQ(text.Compression, 3);
  EXPECT_EQ(table.IndexFile->GetFileSize(), 4096);

  auto cursor = NewCursor(table, DeletedIndexSlot);
  cursor->AddIndexKey(Bytes(SlotKey(1)), 1);
  // Page 0 would be the header, so the first page handed out is 1. It lies at byte 4096 and makes
  // the file 8192 bytes long once flushed.
  EXPECT_EQ(table.IndexFile->GetRootPageNumber(DeletedIndexSlot), 1);
  table.FlushBuffers(false, false, false, false, false);
  const std::string written = IndexDiskBytes(table);
  ASSERT_EQ(written.size(), 8192u);
  EXPECT_EQ(written[4096], TPage::RootLeafPageType);
  EXPECT_EQ(written[4097], 1);
  EXPECT_EQ(table.IndexFile->GetFileSize(), 8192);
}

TEST_F(IndexFileTest, TheHeaderComesBackAfterReopening) {
  TDataTable& table = NewIndexedTable("Kept");
  TIndexFile& file = *table.IndexFile;
  TIndexDefinition primary = RawIndex("", 5, true, 0);
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  file.AddPrimaryIndex(primary);
  file.AddSecondaryIndex(RawIndex("ByValue", 9, false, 3, true));
  file.SetActualRecordCount(42);
  // Read after all the changes, so the single step it has risen by after Reopen comes from the
  // header write of the closing.
  const int32_t stamp = file.GetLastUpdateStamp();
  Reopen(table);
  EXPECT_EQ(file.GetLastUpdateStamp(), stamp + 1);
  EXPECT_EQ(file.Header.HeaderModified, 0);
  EXPECT_EQ(file.GetActualRecordCount(), 42);
  EXPECT_EQ(file.GetIndexCount(), 1);
  EXPECT_FALSE(file.GetNoPrimaryIndex());
  EXPECT_TRUE(file.GetKeyUnique(0));
  EXPECT_EQ(file.GetKeyFieldCount(0), 1);
  TIndexDefinition secondary;
  file.GetIndexDefinition(1, secondary);
  EXPECT_EQ(secondary.Name.Get(), "ByValue");
  EXPECT_EQ(secondary.KeySize, 9);
  EXPECT_EQ(secondary.Compression, 3);
  EXPECT_TRUE(file.GetKeyDescending(1));
  // Index names are found whatever their case: the index was added as "ByValue".
  EXPECT_TRUE(file.IndexExists("BYVALUE"));
  EXPECT_FALSE(file.IndexExists("Other"));

  // The table without a primary index keeps the flag in the index file.
  table.SetNoPrimaryIndex(true);
  // Setting the flag drops the key field of the primary index at once, before anything is written.
  EXPECT_EQ(file.GetKeyFieldCount(0), 0);
  Reopen(table);
  EXPECT_TRUE(table.GetNoPrimaryIndex());
}

// The stored key size of a slot: two bytes at offset 31 of its 120-byte definition.
void SetSlotKeySize(std::string& bytes, int slot, uint16_t size) {
  // For slot 3 this is byte 405. The low byte goes first, so 527 is stored as 0x0F, 0x02.
  const std::size_t at = 14 + 120 * static_cast<std::size_t>(slot) + 31;
  bytes[at] = static_cast<char>(size & 0xFF);
  bytes[at + 1] = static_cast<char>(size >> 8);
}

TEST_F(IndexFileTest, ADamagedHeaderIsRefused) {
  TDataTable& table = NewIndexedTable("Damaged");
  // The file is closed first, so that its bytes can be replaced and each OpenFile below reads them
  // anew.
  table.IndexFile->CloseFile();
  const std::string intact = IndexDiskBytes(table);
  // Each case damages a fresh copy of the sound bytes. Slots 1 to 30 are for secondaries, so a
  // count of 31 would run into the deleted-records slot. The page counter of the file-limit case
  // reads 0x00100000, or 1,048,576 pages, which at 4096 bytes each is more than 4,000,000,000
  // bytes. An old version has its own code; all other damage gives the corrupt-header one.
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Damage;
    uint16_t Code;
  } cases[] = {
      {"version 4", [](std::string& b) { b[8] = 4; }, QORVEX_OLDVERSION},
      {"31 secondary indexes", [](std::string& b) { b[13] = 31; }, QORVEX_HEADERCORRUPT},
      {"32 secondary indexes", [](std::string& b) { b[13] = 32; }, QORVEX_HEADERCORRUPT},
      {"255 secondary indexes", [](std::string& b) { b[13] = static_cast<char>(255); }, QORVEX_HEADERCORRUPT},
      {"no page counter", [](std::string& b) { std::memset(&b[9], 0, 4); }, QORVEX_HEADERCORRUPT},
      {"pages past the file limit", [](std::string& b) { b[9] = 0, b[10] = 0, b[11] = 0x10, b[12] = 0; },
       QORVEX_HEADERCORRUPT},
      {"a temporary slot", [](std::string& b) { b[14 + 120 * 3 + 101] = 1; }, QORVEX_HEADERCORRUPT},
      {"shorter than a header", [](std::string& b) { b.resize(100); }, QORVEX_HEADERCORRUPT},
      // An empty slot's key size is used by its first key insertion: it must fit the key buffers.
      {"empty slot 3 with a key of 527 bytes", [](std::string& b) { SetSlotKeySize(b, 3, 527); },
       QORVEX_HEADERCORRUPT},
      {"empty slot 3 with a key of 65,535 bytes", [](std::string& b) { SetSlotKeySize(b, 3, 65535); },
       QORVEX_HEADERCORRUPT},
      {"the full-text slot with a key of 527 bytes", [](std::string& b) { SetSlotKeySize(b, 32, 527); },
       QORVEX_HEADERCORRUPT},
      {"the deleted-records slot with a key of 6 bytes", [](std::string& b) { SetSlotKeySize(b, 31, 6); },
       QORVEX_HEADERCORRUPT},
      {"17 key fields", [](std::string& b) { b[14 + 120 * 3 + 37] = 17; }, QORVEX_HEADERCORRUPT},
      {"compression 4", [](std::string& b) { b[14 + 120 * 3 + 36] = 4; }, QORVEX_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = intact;
    c.Damage(bytes);
    PutIndexDiskBytes(table, bytes);
    EXPECT_EQ(RaisedCode([&] { table.IndexFile->OpenFile(); }), c.Code);
    // A refused open must leave the file closed, or the next case would start from a half-open
    // one.
    EXPECT_FALSE(table.IndexFile->IsOpen);
  }
  // The sound bytes open again, so the refusals came from the damage and left nothing behind that
  // hinders a later open.
  PutIndexDiskBytes(table, intact);
  table.IndexFile->OpenFile();
  EXPECT_TRUE(table.IndexFile->IsOpen);
}

TEST_F(IndexFileTest, ATemporaryIndexAmongPermanentOnesNeverReachesTheFile) {
  // The temporary index keeps its pages in a file of its own in this directory, so it has to be
  // set before the index is added.
  Session.PrivateDirectory = Temp.Path() + "/";
  TDataTable& table = NewIndexedTable("Mixed");
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("First", 5, true, 0));
  // The last argument makes this index temporary. It stands between the two others so that memory
  // and file number them differently: "Second" is slot 3 in memory and slot 2 on disk.
  file.AddSecondaryIndex(RawIndex("Passing", 5, true, 0, false, 0, true));
  file.AddSecondaryIndex(RawIndex("Second", 5, true, 1));
  ASSERT_EQ(file.GetIndexCount(), 3);
  ASSERT_TRUE(file.GetIsTemporary(2));
  const std::string temporaryName = file.GetTemporaryFileName();
  // A search that may start only at position 0 tests for a prefix, here the private directory.
  EXPECT_EQ(temporaryName.rfind(Temp.Path() + "/", 0), 0u);
  EXPECT_TRUE(OSFileExists(temporaryName));

  auto first = NewCursor(table, 1);
  auto passing = NewCursor(table, 2);
  auto second = NewCursor(table, 3);
  AddKeys(*first, 1, 400);
  AddKeys(*passing, 1, 700);
  AddKeys(*second, 1000, 1600);
  table.FlushBuffers(false, false, false, false, false);
  file.FlushPageBuffers(true);
  EXPECT_EQ(TIndexChecker(*first, file).CheckFile(), "");

  // The file holds the permanent indexes as slots 1 and 2, and no page of the temporary one.
  const std::string stored = IndexDiskBytes(table);
  EXPECT_EQ(stored[13], 2);
  EXPECT_EQ(StoredSlot(stored, 1).Name.Get(), "First");
  EXPECT_EQ(StoredSlot(stored, 2).Name.Get(), "Second");
  // Only the slot number changes on the way to disk; the root page of "Second" must stay the same,
  // since its pages do not move.
  EXPECT_EQ(StoredSlot(stored, 2).RootPage, file.GetRootPageNumber(3));
  const std::string zeros(120, '\0');
  EXPECT_EQ(stored.substr(14 + 120 * 3, 120), zeros);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(file.GetFileSize()));

  // Another program's header write is taken with the temporary index still in its slot.
  std::string newer = stored;
  const int32_t stamp = Int32At(stored, 0) + 1;
  // The stamp in the first four bytes tells one header write from the next. Raising it by one
  // makes the file look as if another program had written it, and CheckForChanges then reads the
  // header again.
  std::memcpy(&newer[0], &stamp, 4);
  PutIndexDiskBytes(table, newer);
  EXPECT_TRUE(file.CheckForChanges());
  // The header just read has two indexes, yet the temporary one must be fitted back into slot 2
  // and "Second" moved up to 3. If either were lost, the open cursors on slots 2 and 3 would
  // search the wrong tree.
  EXPECT_TRUE(file.GetIsTemporary(2));
  EXPECT_EQ(file.GetIndexCount(), 3);
  EXPECT_TRUE(passing->SearchIndexKeys(Bytes(IntegerKey(650))));
  EXPECT_TRUE(second->SearchIndexKeys(Bytes(IntegerKey(1500))));

  // Closing removes the temporary index and its file; the permanent ones stay whole.
  Reopen(table);
  EXPECT_FALSE(OSFileExists(temporaryName));
  EXPECT_EQ(file.GetIndexCount(), 2);
  TIndexDefinition moved;
  // With the temporary index gone, memory and file agree again and "Second" is slot 2. It holds
  // keys 1000 to 1600, so 1600 is found and 999, just below the first, is not.
  file.GetIndexDefinition(2, moved);
  EXPECT_EQ(moved.Name.Get(), "Second");
  auto reopened = NewCursor(table, 2);
  EXPECT_EQ(TIndexChecker(*reopened, file).CheckFile(), "");
  EXPECT_TRUE(reopened->SearchIndexKeys(Bytes(IntegerKey(1600))));
  EXPECT_FALSE(reopened->SearchIndexKeys(Bytes(IntegerKey(999))));
}

// Here no permanent index follows the temporary one, so no later definition moves into its place
// on disk. Its slot must still be written empty, or the file would name an index whose pages it
// does not hold.
TEST_F(IndexFileTest, ATemporaryLastSlotIsWrittenAsZeros) {
  Session.PrivateDirectory = Temp.Path() + "/";
  TDataTable& table = NewIndexedTable("LastTemporary");
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("Kept", 5, true, 0));
  file.AddSecondaryIndex(RawIndex("Passing", 5, true, 0, false, 0, true));
  file.WriteHeader(false);
  const std::string stored = IndexDiskBytes(table);
  EXPECT_EQ(stored[13], 1);
  EXPECT_EQ(stored.substr(14 + 120 * 2, 120), std::string(120, '\0'));
  EXPECT_EQ(StoredSlot(stored, 1).Name.Get(), "Kept");
}

TEST_F(IndexFileTest, ATemporaryIndexLeavesTheFreedPagesOfItsSlotForTheNextIndex) {
  Session.PrivateDirectory = Temp.Path() + "/";
  TDataTable& table = NewIndexedTable("Reuse");
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("Gone", 5, true, 0));
  auto cursor = NewCursor(table, 1);
  AddKeys(*cursor, 1, 2000);
  // Removing every key frees the pages of the tree but does not shorten the file. They stay
  // chained from slot 1, and the count and the head of that chain are kept for the comparisons
  // below.
  for (int32_t value = 1; value <= 2000; ++value) cursor->RemoveIndexKey(Bytes(IntegerKey(value)));
  const int32_t pages = file.GetPhysicalPagesUsed();
  const int32_t chain = file.GetNextFreePageNumber(1);
  ASSERT_GT(pages, 3);
  file.DeleteIndex(1, true);
  EXPECT_EQ(file.GetIndexCount(), 0);

  file.AddSecondaryIndex(RawIndex("Passing", 5, true, 0, false, 0, true));
  // The temporary index starts at page 1 of its own file and must not draw on the chain of the
  // permanent file, whose page count therefore stays as it was.
  EXPECT_EQ(file.GetNextFreePageNumber(1), 1);
  SelectIndex(*cursor, file, 1);
  AddKeys(*cursor, 1, 1500);
  EXPECT_EQ(file.GetPhysicalPagesUsed(), pages);
  table.FlushBuffers(false, false, false, false, false);
  // The slot on disk keeps the head of the old chain although a temporary index uses the slot in
  // memory. If its own page number were written instead, the freed pages would be lost.
  EXPECT_EQ(StoredSlot(IndexDiskBytes(table), 1).NextFreePage, chain);

  Reopen(table);
  EXPECT_EQ(file.GetNextFreePageNumber(1), chain);
  file.AddSecondaryIndex(RawIndex("Again", 5, true, 0));
  SelectIndex(*cursor, file, 1);
  AddKeys(*cursor, 1, 1500);
  // The 1500 new keys need no more pages than the 2000 removed ones left, so the file does not
  // grow.
  EXPECT_EQ(file.GetPhysicalPagesUsed(), pages);
  EXPECT_EQ(TIndexChecker(*cursor, file).CheckFile(), "");
}

TEST_F(IndexFileTest, DeletingAnIndexMovesTheLaterSlotsDownWithTheirPages) {
  TDataTable& table = NewIndexedTable("Shift");
  TIndexFile& file = *table.IndexFile;
  // Fills every secondary slot, so the next index is refused with the limit code.
  for (int32_t i = 1; i <= 30; ++i) file.AddSecondaryIndex(RawIndex("I" + std::to_string(i), 5, true, 0));
  EXPECT_EQ(RaisedCode([&] { file.AddSecondaryIndex(RawIndex("I31", 5, true, 0)); }), QORVEX_INDEXLIMIT);
  auto third = NewCursor(table, 3);
  AddKeys(*third, 1, 500);
  file.DeleteIndex(1, true);
  EXPECT_EQ(file.GetIndexCount(), 29);
  for (int32_t slot = 1; slot <= 29; ++slot) {
    TIndexDefinition definition;
    file.GetIndexDefinition(slot, definition);
    // Each later index moves down by one: slot 1 now holds "I2" and slot 29 holds "I30".
    EXPECT_EQ(definition.Name.Get(), "I" + std::to_string(slot + 1));
  }
  TIndexDefinition removed;
  file.GetIndexDefinition(30, removed);
  // The removed definition is not wiped but ends up in slot 30, the one that became free behind
  // the count.
  EXPECT_EQ(removed.Name.Get(), "I1");
  // The cached, unwritten pages of the third index moved with it.
  SelectIndex(*third, file, 2);
  EXPECT_TRUE(third->SearchIndexKeys(Bytes(IntegerKey(250))));
  Reopen(table);
  // After Reopen the pages come from the file, so this shows that they were also written under
  // their new slot.
  EXPECT_TRUE(third->SearchIndexKeys(Bytes(IntegerKey(500))));
  EXPECT_EQ(TIndexChecker(*third, file).CheckFile(), "");
}

TEST_F(IndexFileTest, NewIndexDefinitionsAreChecked) {
  TDataTable& table = NewTable("Definitions");
  // A real field list is needed because key fields are checked against it: field 2 is a BLOB and
  // cannot be a key.
  table.DataFile->CreateDataFile(
      0, 0, 0, 0, false, {}, {}, 0,
      LayOut({Field(1, "Value", dtInteger), Field(2, "Notes", dtBlob, 0, sbMemo)}));
  table.IndexFile->CreateFile();
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("Name", 5, true, 0));
  TIndexDefinition blob = RawIndex("Notes", 5, true, 0);
  blob.KeyFieldCount = 1;
  blob.KeyFields[0] = 2;
  TIndexDefinition wide = RawIndex("Wide", 5, true, 0);
  // One more than the 16 key fields a definition has room for.
  wide.KeyFieldCount = 17;
  struct TCase {
    const char* Name;
    TIndexDefinition Definition;
    uint16_t Code;
  } cases[] = {
      {"empty name", RawIndex("", 5, true, 0), QORVEX_INDEXNAMEREQUIRED},
      {"blank name", RawIndex("   ", 5, true, 0), QORVEX_INDEXNAMEREQUIRED},
      {"digit first", RawIndex("1st", 5, true, 0), QORVEX_INVALIDINDEXNAME},
      {"underscore first", RawIndex("_x", 5, true, 0), QORVEX_INVALIDINDEXNAME},
      {"taken name", RawIndex(" NAME ", 5, true, 0), QORVEX_INDEXEXISTS},
      {"BLOB key field", blob, QORVEX_SEARCHCOLREQD},
      {"17 key fields", wide, QORVEX_INDEXLIMIT},
  };
  // "Name" is already there. The taken name " NAME " matches it although it has blanks around it
  // and another case, and three blanks count as no name at all. A refused definition must leave
  // the count at 1.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RaisedCode([&] { file.AddSecondaryIndex(c.Definition); }), c.Code);
    EXPECT_EQ(file.GetIndexCount(), 1);
  }
  // A name may start with a letter outside ASCII, here the byte 0xC4; only the digit and the
  // underscore were refused.
  file.AddSecondaryIndex(RawIndex("\xC4rger", 5, true, 0));
  EXPECT_EQ(file.GetIndexCount(), 2);

  EXPECT_EQ(RaisedCode([&] { file.AddPrimaryIndex(blob); }), QORVEX_SEARCHCOLREQD);
  EXPECT_EQ(RaisedCode([&] { file.AddPrimaryIndex(wide); }), QORVEX_INDEXLIMIT);
  // A definition without key fields is accepted as a primary index and means that the table has
  // none, so a real one can still be set afterwards.
  file.AddPrimaryIndex(RawIndex("", 0, true, 0));
  EXPECT_TRUE(file.GetNoPrimaryIndex());
  // Asks for an index that is temporary and not unique. AddPrimaryIndex overrules both, since the
  // primary index must be unique and permanent.
  TIndexDefinition primary = RawIndex("Ignored", 5, false, 0, false, 0, true);
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  file.AddPrimaryIndex(primary);
  EXPECT_FALSE(file.GetNoPrimaryIndex());
  EXPECT_TRUE(file.GetKeyUnique(0));
  EXPECT_FALSE(file.GetIsTemporary(0));
  // Once a real primary index is there, a second is refused and does not replace the first.
  EXPECT_EQ(RaisedCode([&] { file.AddPrimaryIndex(primary); }), QORVEX_PRIMARYKEYREDEFINE);
}

TEST_F(IndexFileTest, FreedPagesReadBackEmptyAndChained) {
  TDataTable& table = NewIndexedTable("Freed");
  auto cursor = NewCursor(table, DeletedIndexSlot);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 3; ++i) {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetNextFreePage(page));
    // Each page gets a type and one key, so that the check for empty pages after the freeing has
    // something to find if they are not cleared.
    page->SetPageType(TPage::LeafPageType);
    int32_t pos = 0;
    page->InsertKeyEntry(Bytes(SlotKey(i + 1)), pos);
    page->SetRecordNumber(pos, i + 1);
    numbers.push_back(page->PageNumber);
    cursor->PutPage(page);
  }
  table.FlushBuffers(false, false, false, false, false);
  for (int32_t number : numbers) {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetPage(number, false, page));
    // A freed page goes to the head of the chain. Freed as 1, 2, 3, the pages link 3 to 2 to 1,
    // and the right page of page 1 is 0, which ends the chain.
    cursor->SetNextFreePage(*page);
    cursor->PutPage(page);
  }
  // Reopening makes the pages come from disk, so the loop below sees what was written and not what
  // was cached.
  Reopen(table);
  EXPECT_EQ(table.IndexFile->GetNextFreePageNumber(DeletedIndexSlot), numbers[2]);
  for (int32_t i = 2; i >= 0; --i) {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetPage(numbers[static_cast<std::size_t>(i)], false, page));
    EXPECT_EQ(page->KeyCount, 0);
    EXPECT_EQ(page->RightPage, i == 0 ? 0 : numbers[static_cast<std::size_t>(i - 1)]);
    cursor->PutPage(page);
  }
  // The chain hands its pages out again before the file grows.
  for (int32_t i = 2; i >= 0; --i) {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetNextFreePage(page));
    EXPECT_EQ(page->PageNumber, numbers[static_cast<std::size_t>(i)]);
    cursor->PutPage(page);
  }
  // With the chain used up, the next page is a new one at the end of the file, number 4.
  EXPECT_EQ(table.IndexFile->GetNextFreePageNumber(DeletedIndexSlot), 4);
}

TEST_F(IndexFileTest, AFreeChainThatLeadsIntoATreeIsRefused) {
  TDataTable& table = NewIndexedTable("BadChain");
  auto cursor = NewCursor(table, DeletedIndexSlot);
  for (int32_t id = 1; id <= 3; ++id) cursor->AddIndexKey(Bytes(SlotKey(id)), id);
  const int32_t root = table.IndexFile->GetRootPageNumber(DeletedIndexSlot);
  // Points the free chain at a page that is in use. Handing it out would overwrite the root of a
  // live tree, so GetNextFreePage has to look at the page it finds and refuse it.
  table.IndexFile->SetNextFreePageNumber(DeletedIndexSlot, root);
  TPage* page = nullptr;
  EXPECT_EQ(RaisedCode([&] { cursor->GetNextFreePage(page); }), QORVEX_INDEXCORRUPT);
  // Also when the page has to come from the file.
  Reopen(table);
  table.IndexFile->SetNextFreePageNumber(DeletedIndexSlot, root);
  EXPECT_EQ(RaisedCode([&] { cursor->GetNextFreePage(page); }), QORVEX_INDEXCORRUPT);
  EXPECT_EQ(page, nullptr);
}

TEST_F(IndexFileTest, RawPageChainsSurviveReopening) {
  TDataTable& table = NewIndexedTable("Raw");
  auto cursor = NewCursor(table, TextIndexSlot);
  std::vector<int32_t> numbers;
  TPage* previous = nullptr;
  for (int32_t i = 0; i < 3; ++i) {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetNextFreePage(page));
    page->SetPageType(TPage::RawPageType);
    std::memset(page->GetRawDataPtr(), 'a' + i, TPage::DataSize);
    numbers.push_back(page->PageNumber);
    // A page can be linked only when the number of its successor is known, so each is held until
    // the next has been taken. The last one keeps 0 as its right page.
    if (previous != nullptr) {
      previous->SetRightPageNumber(page->PageNumber);
      cursor->PutPage(previous);
    }
    previous = page;
  }
  cursor->PutPage(previous);
  cursor->SetDataRootPageNumber(numbers[0]);
  Reopen(table);
  TPage* page = nullptr;
  ASSERT_TRUE(cursor->GetDataRootPage(page));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(page->PageType, TPage::RawPageType);
    EXPECT_EQ(page->PageNumber, numbers[static_cast<std::size_t>(i)]);
    EXPECT_EQ(page->GetRawDataPtr()[0], 'a' + i);
    // The first and last bytes are checked because raw data fills the whole data area of the page,
    // with no room kept for keys.
    EXPECT_EQ(page->GetRawDataPtr()[TPage::DataSize - 1], 'a' + i);
    const int32_t next = page->RightPage;
    cursor->PutPage(page);
    // 0 ends the chain and is no page to ask for: GetPage raises on it.
    if (next == 0) break;
    ASSERT_TRUE(cursor->GetPage(next, false, page));
  }
  EXPECT_EQ(TIndexChecker(*cursor, *table.IndexFile).CheckFile(), "");
}

TEST_F(IndexFileTest, ConsecutiveChangedPagesGoOutInOneWrite) {
  // Room for 1024 pages, set before the table is made, so that no page is evicted, and thereby
  // written, ahead of the flush that is counted.
  Session.MaxTableIndexBufferSize = 1024 * TIndexFile::CacheBytesPerPage;
  TDataTable& table = NewIndexedTable("Runs");
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("Values", 5, true, 0));
  auto cursor = NewCursor(table, 1);
  AddKeys(*cursor, 1, 3000);
  ASSERT_GT(file.GetPhysicalPagesUsed(), 5);
  const int64_t writes = file.GetPageWrites();
  EXPECT_TRUE(file.FlushPageBuffers(false));
  // The counter counts writes and not pages: the whole run of changed pages adds one. The second
  // flush finds nothing changed and returns false.
  EXPECT_EQ(file.GetPageWrites(), writes + 1);
  EXPECT_FALSE(file.FlushPageBuffers(false));
  // Pages 2 and 5 are not neighbours, so they need a write each, which brings the total to three.
  for (int32_t number : {2, 5}) {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetPage(number, false, page));
    page->Modified = true;
    cursor->PutPage(page);
  }
  EXPECT_TRUE(file.FlushPageBuffers(false));
  EXPECT_EQ(file.GetPageWrites(), writes + 3);
}

TEST_F(IndexFileTest, ASmallCacheEvictsAndReadsPagesBack) {
  TDataTable& table = NewIndexedTable("Small");
  TIndexFile& file = *table.IndexFile;
  EXPECT_EQ(file.GetPageCacheCapacity(1), 2);
  file.AddSecondaryIndex(RawIndex("Values", 5, true, 0));
  auto cursor = NewCursor(table, 1);
  // Scattered keys, so that the descents need pages that were evicted.
  for (int32_t i = 0; i < 5000; ++i) {
    // 7919 and 5000 share no factor, so each value from 0 to 4999 comes up exactly once, in the
    // order 0, 2919, 838 and so on. The record number is the value plus one, as 0 is no record.
    const int32_t value = (i * 7919) % 5000;
    cursor->AddIndexKey(Bytes(IntegerKey(value)), value + 1);
  }
  // Compared with the present capacity and not with 2, because the cache may grow while keys are
  // added; the flush below must bring it back to 2.
  EXPECT_LE(file.GetCachedPageCount(1), file.GetPageCacheCapacity(1));
  EXPECT_GT(file.GetPageReads(), 0);
  EXPECT_GT(file.GetPageWrites(), 0);
  table.FlushBuffers(true, false, false, false, false);
  EXPECT_LE(file.GetCachedPageCount(1), 2);
  EXPECT_EQ(file.GetPageCacheCapacity(1), 2);
  EXPECT_EQ(TIndexChecker(*cursor, file).CheckFile(), "");
}

TEST_F(IndexFileTest, AnEncryptedTableScramblesTheHeaderAndThePages) {
  TDataTable& table = NewIndexedTable("Hidden", false, true);
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("Values", 5, true, 0));
  auto cursor = NewCursor(table, 1);
  AddKeys(*cursor, 1, 100);
  table.FlushBuffers(false, false, false, false, false);
  const std::string bytes = IndexDiskBytes(table);
  // Index names would be readable in a plain header, and a plain root page would start with its
  // type byte. The searches after Reopen show that both parts are also turned back when read.
  EXPECT_EQ(bytes.find("Sys Deleted"), std::string::npos);
  EXPECT_EQ(bytes.find("Values"), std::string::npos);
  EXPECT_NE(bytes[4096], TPage::RootLeafPageType);
  Reopen(table);
  TIndexDefinition definition;
  file.GetIndexDefinition(1, definition);
  EXPECT_EQ(definition.Name.Get(), "Values");
  EXPECT_TRUE(cursor->SearchIndexKeys(Bytes(IntegerKey(77))));
}

TEST_F(IndexFileTest, ClearingTheHeaderEmptiesEveryIndex) {
  TDataTable& table = NewIndexedTable("Emptied");
  TIndexFile& file = *table.IndexFile;
  file.AddSecondaryIndex(RawIndex("Values", 5, true, 0));
  auto cursor = NewCursor(table, 1);
  AddKeys(*cursor, 1, 2000);
  file.SetActualRecordCount(2000);
  // Flushed first, so that there are pages on disk for ClearHeader to cut off; the file must
  // shrink to the header alone.
  table.FlushBuffers(false, false, false, false, false);
  file.ClearHeader();
  EXPECT_EQ(IndexDiskBytes(table).size(), 4096u);
  EXPECT_EQ(file.GetPhysicalPagesUsed(), 0);
  EXPECT_EQ(file.GetRootPageNumber(1), 0);
  EXPECT_EQ(file.GetNextFreePageNumber(1), 1);
  EXPECT_EQ(file.GetActualRecordCount(), 0);
  // Cached pages have to go as well, or a search could still meet the old tree. The definition of
  // the index stays, so the same cursor can add keys again at once.
  EXPECT_EQ(file.GetCachedPageCount(1), 0);
  EXPECT_EQ(file.GetIndexCount(), 1);
  AddKeys(*cursor, 5, 6);
  table.FlushBuffers(false, false, false, false, false);
  Reopen(table);
  EXPECT_EQ(TIndexChecker(*cursor, file).CheckFile(), "");
  // Two keys fit on one page, which is page 1 again.
  EXPECT_EQ(file.GetPhysicalPagesUsed(), 1);
}

TEST_F(IndexFileTest, PageNumbersOutsideTheFileRaise) {
  TDataTable& table = NewIndexedTable("Bounds");
  auto cursor = NewCursor(table, DeletedIndexSlot);
  cursor->AddIndexKey(Bytes(SlotKey(1)), 1);
  TPage* page = nullptr;
  // The file has page 1 alone. Number 0 is the header, 3 lies past the end and -4 is no page; each
  // must raise before the caller gets a page.
  EXPECT_EQ(RaisedCode([&] { cursor->GetPage(0, false, page); }), QORVEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { cursor->GetPage(3, false, page); }), QORVEX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { cursor->GetPage(-4, false, page); }), QORVEX_INDEXCORRUPT);
  EXPECT_EQ(page, nullptr);
  // The last page that ends within 4,000,000,000 bytes is the last one there is.
  table.IndexFile->Header.NextNewPage = 976561;
  ASSERT_TRUE(cursor->GetNextFreePage(page));
  EXPECT_EQ(page->PageNumber, 976561);
  cursor->PutPage(page);
  EXPECT_EQ(RaisedCode([&] { cursor->GetNextFreePage(page); }), QORVEX_TABLEFULL);
  table.IndexFile->FreePageBuffers(false);
  // Page 1 is the only one in the file, so the counter goes back to 2 before the table is closed.
  table.IndexFile->Header.NextNewPage = 2;
}

TEST_F(IndexFileTest, AnotherProgramsHeaderWriteDropsTheCachedPages) {
  TDataTable& table = NewIndexedTable("Shared");
  table.IndexFile->AddSecondaryIndex(RawIndex("Values", 5, true, 0));
  auto cursor = NewCursor(table, 1);
  AddKeys(*cursor, 1, 100);
  table.FlushBuffers(false, false, false, false, false);
  table.IndexFile->CloseFile();
  table.DataFile->CloseFile();
  OpenShared(table);
  // The cursor was made while the table was exclusive and has to follow it into sharing.
  cursor->Exclusive = false;
  EXPECT_TRUE(cursor->SearchIndexKeys(Bytes(IntegerKey(50))));
  // The search has to leave pages in the cache, or finding it empty later would prove nothing.
  EXPECT_GT(table.IndexFile->GetCachedPageCount(1), 0);
  // ReadLockTable returns whether another program changed the table since it was last read, not
  // whether the lock was taken; the lock shows in ReadLockSlot, which is 0 without one.
  EXPECT_FALSE(table.ReadLockTable());
  EXPECT_NE(table.ReadLockSlot, 0);
  table.ReadUnlockTable();

  std::string bytes = IndexDiskBytes(table);
  const int32_t stamp = Int32At(bytes, 0) + 1;
  std::memcpy(&bytes[0], &stamp, 4);
  PutIndexDiskBytes(table, bytes);
  // Changes are noticed as the lock is taken, so the cached pages are gone before a search under
  // this lock can use them.
  EXPECT_TRUE(table.ReadLockTable());
  EXPECT_EQ(table.IndexFile->GetCachedPageCount(1), 0);
  EXPECT_EQ(table.IndexFile->GetLastUpdateStamp(), stamp);
  table.ReadUnlockTable();
  EXPECT_TRUE(cursor->SearchIndexKeys(Bytes(IntegerKey(100))));
}

TEST_F(IndexFileTest, TheLocksOfTheIndexFileAreTakenAndGiven) {
  TDataTable& table = NewIndexedTable("Locks");
  TIndexFile& file = *table.IndexFile;
  uint16_t slot = 0;
  // The lock takes one of several places and reports which, counted from 1; ReadUnLock needs that
  // number to release the same one.
  ASSERT_TRUE(file.ReadLock(slot));
  EXPECT_GE(slot, 1);
  EXPECT_TRUE(file.ReadUnLock(slot));
  ASSERT_TRUE(file.WriteLock());
  EXPECT_TRUE(file.WriteUnLock());
  // The write lock has been given back already, so a second release has nothing to release and
  // returns false.
  EXPECT_FALSE(file.WriteUnLock());
}
