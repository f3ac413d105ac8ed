/*
 * Runs a table object against real files in a temporary directory and checks both the object's
 * state and what is left on disk. The fixture's helpers build a small table, with or without a
 * memo field, and the tests then open, close, rename, empty, back up or delete it. Much of the
 * checking is done through a second table object or after a reopen, so that the values come from
 * the files and not from memory. Opens and closes are counted, and the files close with the last
 * use. The later fixture feeds the session's receive buffer with length-prefixed items and lets a
 * table that was not opened unpack its headers and counts from them.
 */
#include "db/engine/data_table.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "db/engine/blob_file.h"
#include "db/engine/data_file.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "engine_test_support.h"
#include "index_test_support.h"

namespace kestrova::engine_tests {
namespace {

namespace fs = std::filesystem;

// The helpers build on each other: Fields supplies the layout, Create makes a table from it and
// leaves it open, and CreateOnDisk wraps Create so that only the files remain.
class DataTableTest : public TEngineTest {
 protected:
  // The memo field decides whether the table has a BLOB file at all: without it no Pool.BLB
  // appears on disk, with it the file is created along with the others.
  std::vector<TFieldDefinition> Fields(bool withBlob = false) {
    std::vector<TFieldDefinition> fields = {Field(1, "Entrant", dtString, 20), Field(2, "Points", dtInteger)};
    if (withBlob) fields.push_back(Field(3, "Notes", dtBlob, 0, sbMemo));
    return LayOut(fields);
  }

  // Creates the table through a table object of its own, with one secondary index, and closes it.
  void CreateOnDisk(const std::string& name, bool withBlob = false) {
    TDataTable table(&Directory);
    table.TableName = name;
    table.Exclusive = true;
    Create(table, withBlob);
    // Create leaves the table open for exclusive use, which would refuse any later opener, so the
    // close is what makes the files available to the test.
    table.CloseTable(false);
  }

  // Leaves the table open with one use, so the caller owes one CloseTable. Slot 0 of the index
  // array stays blank and ByEntrant sits in slot 1; secondary is the number of secondary indexes
  // and has to agree with the slots filled. The 3 and 4 are the user major and minor version that
  // tests read back.
  void Create(TDataTable& table, bool withBlob = false, uint8_t secondary = 1) {
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[1] = RawIndex("ByEntrant", 21, false, 0);
    const std::vector<TFieldDefinition> fields = Fields(withBlob);
    table.CreateTable(0, 0, 3, 4, false, {}, "Office pool", 0, fields, secondary, indexes, false);
  }

  // Appends one record with a recognisable byte to the open table.
  void AppendRecord(TDataTable& table) {
    // A failing ASSERT returns from this helper only, not from the calling test, which would then
    // go on without the record.
    TRecord* record = nullptr;
    ASSERT_TRUE(table.DataFile->GetNextFreeRecord(nullptr, record));
    record->GetRecordBufferPtr()[FirstFieldOffset] = 1;
    record->Modified = true;
    table.DataFile->PutRecord(record);
  }

  // Looks at the directory itself, so a check through Exists does not depend on what a table
  // object believes about its files.
  std::string PathOf(const std::string& file) const { return Temp.File(file); }
  bool Exists(const std::string& file) const { return fs::exists(PathOf(file)); }
};

// Creation counts as the first use: UseCount is 1 without a call of OpenTable, and a single
// CloseTable is enough to close the files.
TEST_F(DataTableTest, CreatedTableIsOpenWithOneUseAndKeepsItsHeaderAcrossCloseAndReopen) {
  {
    TDataTable table(&Directory);
    table.TableName = "Pool";
    table.Exclusive = true;
    Create(table);
    EXPECT_TRUE(table.IsOpen);
    EXPECT_EQ(table.UseCount, 1);
    AppendRecord(table);
    table.FlushBuffers(false, false, false, false, false);
    table.CloseTable(false);
    // The file objects outlive the close. Only their IsOpen flags drop, which is why DataFile and
    // IndexFile can still be dereferenced here.
    EXPECT_FALSE(table.IsOpen);
    EXPECT_FALSE(table.DataFile->IsOpen);
    EXPECT_FALSE(table.IndexFile->IsOpen);
  }
  EXPECT_TRUE(Exists("Pool.DAT"));
  EXPECT_TRUE(Exists("Pool.IDX"));
  EXPECT_FALSE(Exists("Pool.BLB"));

  // A fresh object carries nothing over from the one destroyed above, so the versions,
  // description, fields and index below have to come from the files.
  TDataTable again(&Directory);
  again.TableName = "Pool";
  again.OpenTable();
  EXPECT_FALSE(again.IndexMissing);
  EXPECT_EQ(again.DataFile->GetFieldCount(), 2);
  EXPECT_EQ(again.DataFile->GetUserMajorVersion(), 3);
  EXPECT_EQ(again.DataFile->GetUserMinorVersion(), 4);
  EXPECT_EQ(again.DataFile->GetDescription(), "Office pool");
  EXPECT_EQ(again.DataFile->GetPhysicalRecordsUsed(), 1);
  TFieldDefinition field;
  ASSERT_TRUE(again.DataFile->GetFieldDefinitionByPos(2, field));
  EXPECT_EQ(field.Name.Get(), "Points");
  EXPECT_EQ(again.IndexFile->GetIndexCount(), 1);
  EXPECT_TRUE(again.IndexFile->IndexExists("ByEntrant"));
  // With no BLOB field there is no BLOB file, and the size is reported as 0 instead of raising an
  // error.
  EXPECT_EQ(again.GetBlobFileSize(), 0);
  again.CloseTable(false);
}

// The data ending is recognised in any mix of case and replaced: "pool.dat" gives "pool.DAT", not
// "pool.dat.DAT". Another ending counts as part of the name, so "pool.v1" becomes "pool.v1.DAT".
// The case of the base name is kept.
TEST_F(DataTableTest, FileNamesReplaceTheDataEndingOrAppendTheExtension) {
  struct TCase {
    std::string TableName, Data, Index, Blob;
  } cases[] = {
      {"Pool", "Pool.DAT", "Pool.IDX", "Pool.BLB"},
      {"pool.dat", "pool.DAT", "pool.IDX", "pool.BLB"},
      {"Pool.Dat", "Pool.DAT", "Pool.IDX", "Pool.BLB"},
      {"pool.v1", "pool.v1.DAT", "pool.v1.IDX", "pool.v1.BLB"},
  };
  for (const TCase& c : cases) {
    TDataTable table(&Directory);
    table.TableName = c.TableName;
    // Settles the three names without opening anything; none of these tables exists on disk. The
    // expected paths join DirectoryPath and the name directly, with no separator added between
    // them.
    table.AssignTableParams();
    EXPECT_EQ(table.DataFile->FileName, Directory.DirectoryPath + c.Data);
    EXPECT_EQ(table.IndexFile->FileName, Directory.DirectoryPath + c.Index);
    EXPECT_EQ(table.BlobFile->FileName, Directory.DirectoryPath + c.Blob);
  }
}

// A lost index file does not stop the open, but its definitions are lost with it: ByEntrant is
// gone, the count is 0, and the new file consists of the header alone. IndexMissing is how a
// caller learns of this.
TEST_F(DataTableTest, MissingIndexFileIsCreatedEmptyAndMarked) {
  CreateOnDisk("Pool");
  fs::remove(PathOf("Pool.IDX"));
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.OpenTable();
  EXPECT_TRUE(table.IsOpen);
  EXPECT_TRUE(table.IndexMissing);
  EXPECT_TRUE(Exists("Pool.IDX"));
  EXPECT_EQ(fs::file_size(PathOf("Pool.IDX")), static_cast<uintmax_t>(IndexHeaderSize));
  EXPECT_EQ(table.IndexFile->GetIndexCount(), 0);
  // The mark belongs to one use of the table. The close clears it, and the index file created
  // above is then present for the next open.
  table.CloseTable(false);
  EXPECT_FALSE(table.IndexMissing);
}

// Unlike the index, the data file and the BLOB file cannot be replaced by empty ones, so their
// absence makes OpenTable raise an error.
TEST_F(DataTableTest, MissingDataOrBlobFileFailsAndLeavesTheTableClosed) {
  CreateOnDisk("Pool", true);
  EXPECT_TRUE(Exists("Pool.BLB"));
  EXPECT_EQ(fs::file_size(PathOf("Pool.BLB")), static_cast<uintmax_t>(BlobHeaderSize));
  fs::remove(PathOf("Pool.BLB"));
  TDataTable table(&Directory);
  table.TableName = "Pool";
  // The data and index files are still there when the BLOB file is found missing. The failed open
  // has to take back whatever it had reached, leaving both files closed and the use count at 0.
  EXPECT_EQ(RaisedCode([&] { table.OpenTable(); }), QORVEX_OSENOENT);
  EXPECT_FALSE(table.IsOpen);
  EXPECT_EQ(table.UseCount, 0);
  EXPECT_FALSE(table.DataFile->IsOpen);
  EXPECT_FALSE(table.IndexFile->IsOpen);

  TDataTable none(&Directory);
  none.TableName = "Nobody";
  EXPECT_EQ(RaisedCode([&] { none.OpenTable(); }), QORVEX_OSENOENT);
  EXPECT_FALSE(none.IsOpen);
  EXPECT_EQ(none.UseCount, 0);
}

TEST_F(DataTableTest, BlobFileIsCreatedWithItsHeaderAndReopened) {
  CreateOnDisk("Pool", true);
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.OpenTable();
  ASSERT_TRUE(table.BlobFile->IsOpen);
  TBlobHeader header;
  // A new BLOB file is its header and nothing more, so its size equals BlobHeaderSize, and its
  // update stamp starts at 1, not 0.
  table.BlobFile->GetHeader(header);
  EXPECT_EQ(header.VersionNum, CurrentBlobVersion);
  EXPECT_EQ(header.NextNewBlock, 1);
  EXPECT_EQ(header.NextFreeBlock, 0);
  EXPECT_EQ(header.LastUpdateStamp, 1);
  EXPECT_EQ(table.GetBlobFileSize(), BlobHeaderSize);
  EXPECT_EQ(table.GetLastBlobUpdateStamp(), 1);
  table.CloseTable(false);
}

// UseCount runs 1, 2, 1, 0 through this test. Opens and closes must therefore be paired: one close
// too few keeps the files open.
TEST_F(DataTableTest, SecondOpenOnlyCountsAndTheLastCloseClosesTheFiles) {
  CreateOnDisk("Pool");
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.OpenTable();
  table.OpenTable();
  EXPECT_EQ(table.UseCount, 2);
  table.CloseTable(false);
  EXPECT_TRUE(table.IsOpen);
  EXPECT_TRUE(table.DataFile->IsOpen);
  table.CloseTable(false);
  EXPECT_FALSE(table.IsOpen);
  EXPECT_FALSE(table.DataFile->IsOpen);
  EXPECT_EQ(table.UseCount, 0);
}

TEST_F(DataTableTest, ReopeningStartsWithoutTheLocksOfAnEarlierUse) {
  CreateOnDisk("Pool");
  TDataTable table(&Directory);
  table.TableName = "Pool";
  // Slots an earlier use left behind (a lock released by a failing path) must not survive.
  table.ReadLockSlot = 7;
  table.BlobReadLockSlot = 8;
  table.UserReadLockSlot = 9;
  table.UserBlobReadLockSlot = 10;
  // The four slots planted above are all different from 0, so the zeros checked next can only come
  // from the open itself.
  table.OpenTable();
  EXPECT_EQ(table.ReadLockSlot, 0);
  EXPECT_EQ(table.BlobReadLockSlot, 0);
  EXPECT_EQ(table.UserReadLockSlot, 0);
  EXPECT_EQ(table.UserBlobReadLockSlot, 0);
  table.CloseTable(false);

  // A table of a server session: its record and cursor locks are forgotten at close.
  Session.IsRemote = true;
  table.OpenTable();
  // Record 3 is locked in two ways, once as a record lock and once as a cursor's lock. The two are
  // kept apart and have separate checks, so the close must forget both.
  table.UserWriteLockRecord(3);
  table.AddCursorRecordWriteLock(3);
  table.CloseTable(false);
  table.OpenTable();
  EXPECT_FALSE(table.CheckForRecordWriteLock(3));
  EXPECT_FALSE(table.CheckForCursorRecordWriteLock(3));
  table.CloseTable(false);
  // The flag sits in the session, not in the table, so it is put back before the table's
  // destructor runs.
  Session.IsRemote = false;
}

// The first opener's mode against the second's, in one database (the database refuses) and in
// two databases of the process (the files refuse).
TEST_F(DataTableTest, ExclusiveAndSharedOpenMatrix) {
  CreateOnDisk("Pool");
  // The same refusal arrives in two forms. OpenDataTable returns the negated code when its own
  // database already holds the table in a conflicting mode, while a conflict between two databases
  // is raised from the files as the positive code.
  struct TCase {
    bool FirstExclusive, SecondExclusive;
    int16_t SameDatabase;
    uint16_t OtherDatabase;
  } cases[] = {
      {false, false, 0, 0},
      {false, true, -static_cast<int16_t>(QORVEX_OSEACCES), QORVEX_OSEACCES},
      {true, false, -static_cast<int16_t>(QORVEX_OSEACCES), QORVEX_OSEACCES},
      {true, true, -static_cast<int16_t>(QORVEX_OSEACCES), QORVEX_OSEACCES},
  };
  // Sharing works only when both sides ask for it: a single exclusive opener, first or second, is
  // enough for a refusal. The first opener always keeps its table, whatever happens to the others.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstExclusive) + std::to_string(c.SecondExclusive));
    TDataTable* first = nullptr;
    ASSERT_EQ(Directory.OpenDataTable("Pool", first, true, c.FirstExclusive, false, false, false, false, false), 0);
    TDataTable* second = nullptr;
    EXPECT_EQ(Directory.OpenDataTable("Pool", second, true, c.SecondExclusive, false, false, false, false, false),
              c.SameDatabase);
    // Two shared opens in one database give the same table object with UseCount 2. Closing the
    // second brings it back to 1, so the first use is still in force when the other database tries
    // below.
    if (c.SameDatabase == 0) {
      EXPECT_EQ(second, first);
      EXPECT_EQ(first->UseCount, 2);
      Directory.CloseDataTable(second, false, false, false);
    }

    // A second directory object on the same path knows nothing of the tables opened by the first,
    // so it builds its own table object and the conflict has to be detected at the files.
    TDataDirectory other(&Session);
    other.DirectoryPath = Directory.DirectoryPath;
    TDataTable* third = nullptr;
    EXPECT_EQ(RaisedCode([&] {
                other.OpenDataTable("Pool", third, true, c.SecondExclusive, false, false, false, false, false);
              }),
              c.OtherDatabase);
    if (third != nullptr) {
      EXPECT_NE(third, first);
      other.CloseDataTable(third, false, false, false);
    }
    Directory.CloseDataTable(first, false, false, false);
    // The last close takes the table out of the directory's list, which lets the next case open it
    // afresh in another mode.
    EXPECT_TRUE(Directory.DataTables.empty());
  }
}

TEST_F(DataTableTest, RenameWithBackupReplacesAnOlderBackup) {
  CreateOnDisk("Pool", true);
  // Taken before the rename, so that the backup's size can show it is the moved data file and not
  // the short text planted under the same name.
  const uintmax_t dataSize = fs::file_size(PathOf("Pool.DAT"));
  { std::ofstream(PathOf("Pool.DBK")) << "an older backup"; }
  TDataTable table(&Directory);
  table.TableName = "Pool";
  // The table's name stays "Pool"; with the backup flag on, only the endings change: DAT to DBK,
  // IDX to IBK and BLB to BBK. The originals are moved, not copied.
  table.RenameTable("Pool", true);
  EXPECT_FALSE(Exists("Pool.DAT"));
  EXPECT_FALSE(Exists("Pool.IDX"));
  EXPECT_FALSE(Exists("Pool.BLB"));
  ASSERT_TRUE(Exists("Pool.DBK"));
  EXPECT_EQ(fs::file_size(PathOf("Pool.DBK")), dataSize);
  EXPECT_TRUE(Exists("Pool.IBK"));
  EXPECT_TRUE(Exists("Pool.BBK"));
}

TEST_F(DataTableTest, RenameMovesTheFilesThatExistAndNeverReplacesATable) {
  CreateOnDisk("Pool");
  CreateOnDisk("Other");
  TDataTable table(&Directory);
  table.TableName = "Pool";
  // Pool has no BLOB file, and the rename passes over it without failing or leaving an Entries.BLB
  // behind.
  table.RenameTable("Entries", false);
  EXPECT_TRUE(Exists("Entries.DAT"));
  EXPECT_TRUE(Exists("Entries.IDX"));
  EXPECT_FALSE(Exists("Entries.BLB"));
  EXPECT_FALSE(Exists("Pool.DAT"));

  TDataTable entries(&Directory);
  entries.TableName = "Entries";
  // The target already exists, so the rename must fail before it harms either table: both data
  // files are still in place afterwards. Any non-zero code is accepted.
  EXPECT_NE(RaisedCode([&] { entries.RenameTable("Other", false); }), 0);
  EXPECT_TRUE(Exists("Entries.DAT"));
  EXPECT_TRUE(Exists("Other.DAT"));
}

// Both tables are deleted without being opened. Pool has all three files, while Bare has lost its
// index and never had a BLOB file, and neither gap may stop the removal of the data file.
TEST_F(DataTableTest, DeleteRemovesEveryFileAndToleratesAMissingIndex) {
  CreateOnDisk("Pool", true);
  CreateOnDisk("Bare");
  fs::remove(PathOf("Bare.IDX"));
  for (const char* name : {"Pool", "Bare"}) {
    TDataTable table(&Directory);
    table.TableName = name;
    table.DeleteTable();
  }
  for (const char* file : {"Pool.DAT", "Pool.IDX", "Pool.BLB", "Bare.DAT"}) EXPECT_FALSE(Exists(file)) << file;
}

TEST_F(DataTableTest, EmptyTableClearsEveryHeader) {
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.Exclusive = true;
  Create(table, true);
  AppendRecord(table);
  // Writes the record out first, so that EmptyTable has something on disk to clear. The counts are
  // read after a reopen to show that the cleared headers reached the files.
  table.FlushBuffers(false, false, false, false, false);
  table.EmptyTable();
  table.CloseTable(false);
  table.OpenTable();
  EXPECT_EQ(table.DataFile->GetPhysicalRecordsUsed(), 0);
  EXPECT_EQ(table.GetBlobFileSize(), BlobHeaderSize);
  table.CloseTable(false);
}

// Whether the changes were written shows in the data file's write count, and an ordinary table
// shows them again when reopened.
TEST_F(DataTableTest, DiscardDropsOnlyATemporaryTablesChanges) {
  // Written is false for just one combination, temporary together with discard. An ordinary table
  // writes its changes even when the caller asks to discard them.
  struct TCase {
    bool Temporary, Discard;
    bool Written;
  } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Temporary) + std::to_string(c.Discard));
    TDataTable* table = nullptr;
    const std::vector<TFieldDefinition> fields = Fields();
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    ASSERT_EQ(Directory.CreateDataTable("Work", 0, 0, 1, 0, false, {}, {}, 0, fields, 0, indexes, true, false,
                                        c.Temporary, table),
              0);
    // Gets the writes caused by the creation out of the way, so that any rise above writesBefore
    // comes from the appended record alone.
    table->FlushBuffers(false, false, false, false, false);
    const int64_t writesBefore = table->DataFile->GetRecordWrites();
    AppendRecord(*table);
    // The file object survives CloseTable, so its write count can still be read afterwards. The
    // pointer is used before CloseDataTable, which gives the table back to the directory.
    TDataFile* file = table->DataFile.get();
    table->CloseTable(c.Discard);
    EXPECT_EQ(file->GetRecordWrites() > writesBefore, c.Written);
    Directory.CloseDataTable(table, c.Discard, false, false);
    if (c.Temporary) {
      // Clears the way for the next case, which creates Work again. fs::remove returns false for a
      // file that is absent, so it does not matter whether the close already took the files.
      for (const char* name : {"Work.DAT", "Work.IDX"}) fs::remove(PathOf(name));
      continue;
    }
    TDataTable reopened(&Directory);
    reopened.TableName = "Work";
    reopened.OpenTable();
    EXPECT_EQ(reopened.DataFile->GetPhysicalRecordsUsed(), 1);
    reopened.CloseTable(false);
    reopened.DeleteTable();
  }
}

// The definitions include a memo field and one nameless secondary index. The error has to undo the
// creation as a whole, since leftover files or a counted use would stand in the way of the second
// attempt on the same object.
TEST_F(DataTableTest, FailedCreationLeavesTheTableClosedWithoutFiles) {
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.Exclusive = true;
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  indexes[1] = RawIndex("", 21, false, 0);  // a secondary index needs a name
  const std::vector<TFieldDefinition> fields = Fields(true);
  EXPECT_NE(RaisedCode([&] { table.CreateTable(0, 0, 1, 0, false, {}, {}, 0, fields, 1, indexes, false); }), 0);
  EXPECT_FALSE(table.IsOpen);
  EXPECT_EQ(table.UseCount, 0);
  EXPECT_FALSE(table.DataFile->IsOpen);
  EXPECT_FALSE(Exists("Pool.DAT"));
  EXPECT_FALSE(Exists("Pool.IDX"));

  // The same object creates the table once the definitions are sound.
  Create(table);
  EXPECT_TRUE(table.IsOpen);
  EXPECT_EQ(table.UseCount, 1);
  table.CloseTable(false);
  EXPECT_TRUE(Exists("Pool.DAT"));
}

TEST_F(DataTableTest, FlushOutsideATransactionWritesTheBlobHeaderWithANewStamp) {
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.Exclusive = true;
  Create(table, true);
  table.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table.GetLastBlobUpdateStamp(), 1);
  // The stamp moves from 1 to 2 only with this flush; the one before, with all five flags off,
  // left it alone. Flushing the system buffers and freeing the table's own buffers do not count as
  // updates either.
  table.FlushBuffers(false, false, false, true, true);
  EXPECT_EQ(table.GetLastBlobUpdateStamp(), 2);
  table.FlushOSBuffers();
  table.FreeBuffers(true, true);
  EXPECT_EQ(table.GetLastBlobUpdateStamp(), 2);
  table.CloseTable(false);
}

// The table goes out of scope with two uses outstanding. The destructor must close the files
// whatever the count, not just take one use away.
TEST_F(DataTableTest, DestructorClosesAnOpenTable) {
  CreateOnDisk("Pool");
  {
    TDataTable table(&Directory);
    table.TableName = "Pool";
    table.OpenTable();
    table.OpenTable();
  }
  // Every handle is gone: the files can be removed through the registry.
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.DeleteTable();
  EXPECT_FALSE(Exists("Pool.DAT"));
}

TEST_F(DataTableTest, ForwardingOperationsReachTheirFiles) {
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.Exclusive = true;
  Create(table);
  EXPECT_EQ(table.GetFieldCount(), 2);
  EXPECT_EQ(table.GetFieldNumber("Points"), 2);
  EXPECT_EQ(table.GetUserMajorVersion(), 3);
  EXPECT_EQ(table.GetDescription(), "Office pool");
  EXPECT_EQ(table.GetIndexCount(), 1);
  EXPECT_TRUE(table.IndexExists("ByEntrant"));
  EXPECT_EQ(table.GetLastDataUpdateStamp(), table.DataFile->GetLastUpdateStamp());
  EXPECT_EQ(table.GetLastIndexUpdateStamp(), table.IndexFile->GetLastUpdateStamp());
  AppendRecord(table);
  // With record 1 in use, the next free number is 2, even before the flush below.
  EXPECT_EQ(table.GetNextFreeRecordNumber(), 2);
  table.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table.GetDataRecordWrites(), table.DataFile->GetRecordWrites());
  EXPECT_GT(table.GetDataRecordWrites(), 0);

  // Without BLOB fields the BLOB operations leave everything as it is and report success.
  TBlobHeader header;
  // 77 is a marker that no new header would hold (NextNewBlock starts at 1), so finding it again
  // proves the caller's header was not written to. The 5 in first plays the same part further
  // down.
  header.NextNewBlock = 77;
  table.GetBlobHeader(header);
  EXPECT_EQ(header.NextNewBlock, 77);
  EXPECT_EQ(table.GetBlobFileSize(), 0);
  EXPECT_EQ(table.GetLastBlobUpdateStamp(), 0);
  int32_t first = 5;
  table.FreeBlobBlocks(nullptr, first, 1, 1, false);
  EXPECT_TRUE(table.RepairBlobBlocks(nullptr, true, first, 1, 1, false));
  EXPECT_EQ(first, 5);
  table.CloseTable(false);
}

TEST_F(DataTableTest, RestoredIndexReplacesTheChangedOneAndTheBackupCanBeDeleted) {
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.Exclusive = true;
  Create(table);
  // The backup is a full copy of the index file as it is now, with ByEntrant alone. What is added
  // to the index afterwards is not part of it.
  table.InternalBackupIndex();
  ASSERT_TRUE(Exists("Pool.IBK"));
  EXPECT_EQ(fs::file_size(PathOf("Pool.IBK")), fs::file_size(PathOf("Pool.IDX")));

  table.AddSecondaryIndex(RawIndex("ByPoints", 23, false, 0));
  table.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table.GetIndexCount(), 2);
  // With both flags off, the index goes from two definitions back to one and the backup file is
  // kept for further use.
  table.InternalRestoreIndex(false, false);
  EXPECT_EQ(table.GetIndexCount(), 1);
  EXPECT_FALSE(table.IndexExists("ByPoints"));
  EXPECT_TRUE(Exists("Pool.IBK"));

  // Written out after the restore, the header stays the restored one.
  table.FlushBuffers(false, false, true, false, false);
  // The reopen reads the header from disk, so it would reveal a flush that had written back the
  // ByPoints definition still held from before the restore.
  table.CloseTable(false);
  table.OpenTable();
  EXPECT_EQ(table.GetIndexCount(), 1);
  table.InternalRestoreIndex(true, true);
  EXPECT_FALSE(Exists("Pool.IBK"));
  table.InternalRestoreIndex(true, true);  // no backup: nothing to delete
  table.CloseTable(false);
}

TEST_F(DataTableTest, EmptyIndexKeepsTheDefinitionsAndDropsThePages) {
  TDataTable table(&Directory);
  table.TableName = "Pool";
  table.Exclusive = true;
  Create(table);
  // The count is set by hand, without any records, so that EmptyIndex has a value to reset.
  // Compare the missing index file above, where the definitions are lost as well; here ByEntrant
  // stays.
  table.SetActualRecordCount(3);
  table.EmptyIndex();
  EXPECT_EQ(table.GetActualRecordCount(), 0);
  EXPECT_TRUE(table.IndexExists("ByEntrant"));
  EXPECT_EQ(table.GetIndexFileSize(), IndexHeaderSize);
  table.CloseTable(false);
}

// The header copies a server sends for a table: the flags, then the data header with its field
// definitions, the index header and the BLOB header, each one item.
class RemoteTableInfoTest : public DataTableTest {
 protected:
  // Appends a four-byte length in the machine's own byte order and then that many bytes.
  // AddItem(&records, 4), for instance, adds 8 bytes: the length 4, followed by the value.
  void AddItem(const void* bytes, int32_t length) {
    std::vector<uint8_t>& buffer = Session.ReceiveBuffer;
    const auto* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
    buffer.insert(buffer.end(), lengthBytes, lengthBytes + 4);
    const auto* data = static_cast<const uint8_t*>(bytes);
    buffer.insert(buffer.end(), data, data + length);
  }

  // The static information of a table created on disk, as a server sends it.
  void AddStaticInfo(int64_t serverVersion, uint8_t readOnly, uint8_t readOnlyAttribute) {
    // Works from a real table, so the headers sent are ones the engine itself produced. The items
    // go out in the order in which UnpackStaticTableInfo takes them, and that order must be kept
    // on both sides.
    TDataTable source(&Directory);
    source.TableName = "Served";
    source.Exclusive = true;
    Create(source, true);
    // Servers below this version do not send the byte at all, as opposed to sending a 0. A reader
    // that ignored the version would take the next item for this one.
    if (serverVersion >= TDataTable::ReadOnlyFlagServerVersion) AddItem(&readOnly, 1);
    AddItem(&readOnlyAttribute, 1);
    TDataHeader data;
    source.GetDataHeader(data);
    AddItem(&data, DataHeaderSize);
    // Field positions start at 1. Each definition is an item of its own, so the reply holds as
    // many of them as the table has fields, here three.
    for (int32_t position = 1; position <= source.GetFieldCount(); ++position) {
      TFieldDefinition field;
      ASSERT_TRUE(source.GetFieldDefinitionByPos(position, field));
      AddItem(&field, FieldDefinitionSize);
    }
    TIndexHeader index;
    source.GetIndexHeader(index);
    AddItem(&index, IndexHeaderSize);
    TBlobHeader blob;
    source.GetBlobHeader(blob);
    AddItem(&blob, BlobHeaderSize);
    source.CloseTable(true);
  }
};

TEST_F(RemoteTableInfoTest, StaticInfoTakesTheFlagsByServerVersionAndTheThreeHeaders) {
  struct TCase {
    int64_t Version;
    uint8_t ReadOnly, Attribute;
    bool ExpectReadOnly, ExpectAttribute;
  } cases[] = {
      {30800, 1, 0, true, false},
      {30800, 0, 1, true, true},
      {30800, 0, 0, false, false},
      {30700, 0, 0, false, false},  // no ReadOnly byte: the table's own flag stays
      {30700, 0, 1, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Version) + std::to_string(c.ReadOnly) + std::to_string(c.Attribute));
    // The position must go back to 0 along with the clearing; it stands at the end of the previous
    // case's reply, and reading would otherwise start there.
    Session.ReceiveBuffer.clear();
    Session.ReceivePosition = 0;
    Session.RemoteEngineVersion = Currency::FromScaled(c.Version);
    AddStaticInfo(c.Version, c.ReadOnly, c.Attribute);
    TDataTable table(&Directory);
    table.TableName = "Served";
    table.UnpackStaticTableInfo();
    // The reply has to be used up to the last byte. One flag too many or too few taken for the
    // server's version would show here as a mismatch.
    EXPECT_EQ(Session.ReceivePosition, static_cast<int32_t>(Session.ReceiveBuffer.size()));
    // The attribute also makes the table read-only: a flag of 0 with an attribute of 1 gives true
    // for both. A flag of 1 alone leaves the attribute false.
    EXPECT_EQ(table.ReadOnly, c.ExpectReadOnly);
    EXPECT_EQ(table.ReadOnlyAttribute, c.ExpectAttribute);
    EXPECT_EQ(table.GetFieldCount(), 3);
    EXPECT_EQ(table.GetBlobFieldCount(), 1);
    EXPECT_TRUE(table.IndexExists("ByEntrant"));
    EXPECT_EQ(table.GetBlobFileSize(), BlobHeaderSize);
    // AddStaticInfo left the source table's files behind, and the next case creates Served again
    // under the same name.
    fs::remove(PathOf("Served.DAT"));
    fs::remove(PathOf("Served.IDX"));
    fs::remove(PathOf("Served.BLB"));
  }
}

TEST_F(RemoteTableInfoTest, VariableInfoTakesTheCountsAndRefusesDamagedItems) {
  const int32_t records = 12;
  const int32_t lastId = 40;
  const double updated = 45000.5 + 693594.0;
  const int32_t actual = 9;
  AddItem(&records, 4);
  AddItem(&lastId, 4);
  AddItem(&updated, 8);
  AddItem(&actual, 4);
  TDataTable table(&Directory);
  table.TableName = "Served";
  // Takes four items in a fixed order: the record count, the last record ID, the update time and
  // the actual record count. The table is not open; the values go straight into its headers.
  table.UnpackVariableTableInfo();
  EXPECT_EQ(table.DataFile->GetPhysicalRecordsUsed(), 12);
  EXPECT_EQ(table.GetLastRecordID(), 40);
  EXPECT_EQ(table.GetActualRecordCount(), 9);

  // A negative count, and a reply that ends too early.
  Session.ReceiveBuffer.clear();
  Session.ReceivePosition = 0;
  const int32_t negative = -1;
  AddItem(&records, 4);
  AddItem(&lastId, 4);
  AddItem(&updated, 8);
  // Only the last of the four items is bad, so the first three are accepted before the count of -1
  // is refused as a damaged header.
  AddItem(&negative, 4);
  EXPECT_EQ(RaisedCode([&] { table.UnpackVariableTableInfo(); }), QORVEX_HEADERCORRUPT);
  Session.ReceiveBuffer.clear();
  Session.ReceivePosition = 0;
  AddItem(&records, 4);
  AddItem(&lastId, 4);
  AddItem(&updated, 8);
  // The item announces 2 bytes where a four-byte count is due. A wrong length is reported with a
  // code of its own, different from the one for a bad value.
  AddItem(&actual, 2);
  EXPECT_EQ(RaisedCode([&] { table.UnpackVariableTableInfo(); }), QORVEX_UNCOMPRESS);
}

// A temporary table opened again is opened as a temporary file: its files go with the last close.
TEST_F(DataTableTest, TemporaryTableOpenedAgainLeavesNoFilesAfterItsLastClose) {
  CreateOnDisk("Work");
  TDataTable table(&Directory);
  table.TableName = "Work";
  table.Exclusive = true;
  // The files were made by an ordinary table; it is the flag on the opening object that marks them
  // for removal. With two uses, the first close leaves Work.DAT in place and the second removes
  // it.
  table.IsTemporary = true;
  table.OpenTable();
  table.OpenTable();
  table.CloseTable(true);
  EXPECT_TRUE(Exists("Work.DAT"));
  table.CloseTable(true);
  EXPECT_FALSE(Exists("Work.DAT"));
  EXPECT_FALSE(Exists("Work.IDX"));
}

}  // namespace
}  // namespace kestrova::engine_tests
