// Whole-table operations of the cursor: rename, backup and delete; emptying, with a fault at any
// call leaving the rows or none; optimising in the order of an index, with a fault at any rename
// or write leaving a table that opens with every record; copying into the same database, into
// "Memory" and without indexes.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "db/engine/cursor/league_changes_test_support.h"

namespace kestrova::engine_tests {
namespace {

constexpr char League[] = "LEAGUE";

class MaintenanceTest : public TMaintenanceTest {
 protected:
  void SetUp() override {
    TMaintenanceTest::SetUp();
    CreateLeague(League);
    FillLeague(League, 12, {4, 9});
    Original = Contents(League);
    ASSERT_EQ(Original.size(), 10u);
  }

  bool Exists(const std::string& file) const { return std::filesystem::exists(Temp.File(file)); }

  // A closed, exclusive cursor on the table, owned by the fixture.
  TDataCursor& Closed(const std::string& name) { return OpenCursor(name, true, false); }

  bool Verified(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    return cursor.RepairTable(true, false, false, false, false);
  }

  // The live records' IDs in the table's physical order.
  std::vector<int32_t> PhysicalIds(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(TDataCursor::GetRecordID(buffer.data()));
    return ids;
  }

  TLeagueContents Original;
};

TEST_F(MaintenanceTest, RenameBackupAndDeleteMoveOrRemoveEveryFile) {
  Closed(League).RenameTable("CUP");
  for (const char* file : {"LEAGUE.DAT", "LEAGUE.IDX", "LEAGUE.BLB"}) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_EQ(Contents("CUP"), Original);
  Closed("CUP").InternalBackupTable();
  for (const char* file : {"CUP.DBK", "CUP.IBK", "CUP.BBK"}) EXPECT_TRUE(Exists(file)) << file;
  EXPECT_FALSE(Exists("CUP.DAT"));
  CreateLeague("CUP");
  Closed("CUP").DeleteTable();
  for (const char* file : {"CUP.DAT", "CUP.IDX", "CUP.BLB"}) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_TRUE(Exists("CUP.DBK"));
}

// A table split between two names opens under neither: a rename that fails part way takes back
// the files it renamed, and the table opens under its old name with every record. Each rename
// of a rename and of a backup fails in turn, and each write and sync of a rename that copies
// across file systems; the cursor shared and exclusive, forced flushes off and on. A file in
// the way under the new name fails the last rename as well.
TEST_F(MaintenanceTest, AFailedRenameLeavesTheTableWholeUnderItsOldName) {
  struct TRename {
    const char* What;
    bool Backup;
    const char* InTheWay;
  };
  const TRename renames[] = {
      {"rename", false, nullptr}, {"backup", true, nullptr}, {"rename onto a BLOB file", false, "CUP.BLB"}};
  struct TFault {
    const char* What;
    TFsFaultOperation Operation;
    int Error;
    // The rename that moves across file systems instead, 0 for none.
    uint64_t CopyingRename;
  };
  const TFault faults[] = {{"rename", TFsFaultOperation::Rename, EIO, 0},
                           {"write of a copy", TFsFaultOperation::Write, ENOSPC, 2},
                           {"sync of a copy", TFsFaultOperation::Sync, EIO, 3}};
  const auto original = TableBytes(League);
  const char* const others[] = {"CUP.DAT", "CUP.IDX", "CUP.BLB", "LEAGUE.DBK", "LEAGUE.IBK", "LEAGUE.BBK"};
  int failures = 0;
  for (const bool forceFlush : {false, true}) {
    Session.SetForceBufferFlush(forceFlush);
    for (const bool exclusive : {false, true}) {
      for (const TRename& rename : renames) {
        for (const TFault& fault : faults) {
          for (uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(rename.What) + ", " + fault.What + " " + std::to_string(nth) +
                         (exclusive ? ", exclusive" : ", shared") + (forceFlush ? ", forced flushes" : ""));
            for (const char* name : others) std::filesystem::remove(Temp.File(name));
            PutFileBytes("LEAGUE.DAT", original[0]);
            PutFileBytes("LEAGUE.IDX", original[1]);
            PutFileBytes("LEAGUE.BLB", original[2]);
            if (rename.InTheWay != nullptr) PutFileBytes(rename.InTheWay, "in the way");
            if (fault.CopyingRename != 0) FsInjectFault(TFsFaultOperation::Rename, fault.CopyingRename, EXDEV);
            // The file in the way fails the last rename itself; no fault is added to it.
            if (rename.InTheWay == nullptr) FsInjectFault(fault.Operation, nth, fault.Error);
            TDataCursor& cursor = OpenCursor(League, exclusive, false);
            const uint16_t code =
                RaisedCode([&] { rename.Backup ? cursor.InternalBackupTable() : cursor.RenameTable("CUP"); });
            const bool struck = FsFaultStruck(fault.Operation);
            FsClearFaults();
            Cursors.clear();
            if (!struck && rename.InTheWay == nullptr) {
              EXPECT_EQ(code, 0);
              break;
            }
            ++failures;
            EXPECT_NE(code, 0);
            for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
              EXPECT_TRUE(Exists(std::string("LEAGUE") + extension)) << extension;
              const std::string moved = std::string(rename.Backup ? "LEAGUE" : "CUP") +
                                        (rename.Backup ? std::string(".") + extension[1] + "BK" : extension);
              if (moved != (rename.InTheWay != nullptr ? rename.InTheWay : "")) {
                EXPECT_FALSE(Exists(moved)) << moved;
              }
            }
            EXPECT_TRUE(TableBytes(League) == original);
            EXPECT_EQ(Contents(League), Original);
            EXPECT_TRUE(Verified(League));
            // The moves' journals went with them.
            EXPECT_FALSE(Exists("LEAGUE.JNL"));
            EXPECT_FALSE(Exists("CUP.JNL"));
            if (!struck) break;
          }
          if (rename.InTheWay != nullptr) break;
        }
      }
    }
  }
  EXPECT_GT(failures, 40);
}

TEST_F(MaintenanceTest, ATableInUseIsNeitherDeletedNorRenamedNorOpenCursorsAllowed) {
  OpenCursor(League);
  EXPECT_EQ(RaisedCode([&] { Closed(League).DeleteTable(); }), QORVEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Closed(League).RenameTable("CUP"); }), QORVEX_OSEACCES);
  TDataCursor& open = OpenCursor(League);
  EXPECT_EQ(RaisedCode([&] { open.DeleteTable(); }), QORVEX_TABLEOPEN);
  Cursors.clear();
  EXPECT_EQ(Contents(League), Original);
}

TEST_F(MaintenanceTest, EmptyingLeavesATableWithoutRecordsThatTakesNewOnes) {
  TDataCursor& cursor = OpenCursor(League, true);
  cursor.EmptyTable();
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  AppendLeagueRow(cursor, LeagueRow(20));
  cursor.CloseCursor();
  const TLeagueContents contents = Contents(League);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents.begin()->second, LeagueRow(20));
  EXPECT_TRUE(Verified(League));
  TDataCursor& shared = OpenCursor(League, false);
  EXPECT_NE(RaisedCode([&] { shared.EmptyTable(); }), 0);
}

TEST_F(MaintenanceTest, OptimisingWritesTheRecordsInTheIndexOrderWithTheirIds) {
  int32_t lastId = 0;
  {
    TDataCursor& cursor = OpenCursor(League, true);
    lastId = cursor.GetLastRecordID();
    cursor.CloseCursor();
  }
  const auto before = TableBytes(League);
  std::vector<uint16_t> progress;
  TDataCursor& cursor = Closed(League);
  cursor.SetOptimizeProgressCallback(reinterpret_cast<intptr_t>(&progress),
                                     [](intptr_t user, TDataCursor*, uint16_t percent) {
                                       reinterpret_cast<std::vector<uint16_t>*>(user)->push_back(percent);
                                       return true;
                                     });
  cursor.OptimizeTable("ByPoints", false, false);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
  EXPECT_EQ(Contents(League), Original);
  // Physical order is now the index's: points descending, equal points by record ID.
  std::vector<int32_t> expected;
  for (const auto& [id, row] : Original) expected.push_back(id);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](int32_t a, int32_t b) { return Original.at(a).Points > Original.at(b).Points; });
  std::vector<int32_t> physical = PhysicalIds(League);
  EXPECT_EQ(physical.size(), expected.size());
  for (std::size_t i = 1; i < physical.size(); ++i)
    EXPECT_GE(Original.at(physical[i - 1]).Points, Original.at(physical[i]).Points);
  TDataCursor& after = OpenCursor(League, true);
  EXPECT_EQ(after.GetLastRecordID(), lastId);
  after.CloseCursor();
  EXPECT_TRUE(Verified(League));
  // The old files stay as the backup.
  EXPECT_EQ(FileBytes("LEAGUE.DBK"), before[0]);
  EXPECT_EQ(FileBytes("LEAGUE.IBK"), before[1]);
  EXPECT_EQ(FileBytes("LEAGUE.BBK"), before[2]);
  Closed(League).OptimizeTable("", true, false);
  EXPECT_FALSE(Exists("LEAGUE.DBK"));
  EXPECT_EQ(Contents(League), Original);
  EXPECT_TRUE(Verified(League));
}

// A fault at any rename of the replacement, or at any write while the new table is built or
// moved across file systems, leaves the table opening with every record.
TEST_F(MaintenanceTest, AFaultAtAnyRenameOrWriteOfOptimiseLeavesEveryRecord) {
  struct Fault {
    TFsFaultOperation Operation;
    int Error;
    bool AcrossFileSystems;
    int Last;
  };
  // Nine renames: the new files' three beside the table, the old files' three to the backup names
  // and the new files' three in.
  const Fault faults[] = {{TFsFaultOperation::Rename, EIO, false, 9},
                          {TFsFaultOperation::Write, ENOSPC, false, 60},
                          {TFsFaultOperation::Write, ENOSPC, true, 30},
                          {TFsFaultOperation::Sync, EIO, true, 6}};
  int failures = 0;
  for (const Fault& fault : faults) {
    for (int nth = 1; nth <= fault.Last; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(fault.Operation)) + " fault " + std::to_string(nth));
      // The first rename moves the new data file from the private folder beside the table.
      if (fault.AcrossFileSystems) FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
      FsInjectFault(fault.Operation, static_cast<uint64_t>(nth), fault.Error);
      const uint16_t code = RaisedCode([&] { Closed(League).OptimizeTable("ByName", true, false); });
      const bool struck = FsFaultStruck(fault.Operation);
      FsClearFaults();
      Cursors.clear();
      if (struck) {
        EXPECT_NE(code, 0);
        ++failures;
      }
      EXPECT_EQ(Contents(League), Original);
      EXPECT_TRUE(Verified(League));
    }
  }
  EXPECT_GT(failures, 20);
}

// The rebuilt files keep the permissions of the files they replace, built beside the table or
// in a private folder on another file system; a mode that cannot be given refuses the optimise
// before anything moves.
TEST_F(MaintenanceTest, OptimisingKeepsTheModesOfTheTablesFiles) {
  const std::pair<const char*, std::filesystem::perms> modes[] = {
      {"LEAGUE.DAT", std::filesystem::perms(0640)},
      {"LEAGUE.IDX", std::filesystem::perms(0600)},
      {"LEAGUE.BLB", std::filesystem::perms(0600)}};
  for (const auto& [file, mode] : modes) std::filesystem::permissions(Temp.File(file), mode);
  for (const bool acrossFileSystems : {false, true}) {
    SCOPED_TRACE(acrossFileSystems ? "across file systems" : "beside the table");
    if (acrossFileSystems) FsInjectFault(TFsFaultOperation::Rename, 1, EXDEV);
    Closed(League).OptimizeTable("ByName", false, false);
    FsClearFaults();
    Cursors.clear();
    for (const auto& [file, mode] : modes) {
      EXPECT_EQ(std::filesystem::status(Temp.File(file)).permissions(), mode) << file;
    }
    EXPECT_EQ(Contents(League), Original);
  }
  const auto before = TableBytes(League);
  FsInjectFault(TFsFaultOperation::Attributes, 1, EIO);
  EXPECT_EQ(RaisedCode([&] { Closed(League).OptimizeTable("ByName", false, false); }), QORVEX_OSEACCES);
  FsClearFaults();
  Cursors.clear();
  EXPECT_EQ(TableBytes(League), before);
  EXPECT_EQ(Contents(League), Original);
}

TEST_F(MaintenanceTest, CopyingMakesATableWithTheRecordsAndIdsOrNoIndexes) {
  TDataCursor& source = OpenCursor(League);
  std::vector<uint16_t> progress;
  source.SetCopyProgressCallback(reinterpret_cast<intptr_t>(&progress),
                                 [](intptr_t user, TDataCursor*, uint16_t percent) {
                                   reinterpret_cast<std::vector<uint16_t>*>(user)->push_back(percent);
                                   return true;
                                 });
  source.CopyTable("", "COPY", true, false);
  EXPECT_EQ(progress.back(), 100);
  source.CopyTable("", "BARE", false, false);
  source.CopyTable("memory", "INRAM", true, false);
  Cursors.clear();
  EXPECT_EQ(Contents("COPY"), Original);
  EXPECT_TRUE(Verified("COPY"));
  EXPECT_EQ(Contents("BARE"), Original);
  TDataCursor& bare = OpenCursor("BARE");
  EXPECT_TRUE(bare.GetNoPrimaryIndex());
  EXPECT_EQ(bare.GetIndexCount(), 0);
  TDataCursor& copy = OpenCursor("COPY");
  EXPECT_EQ(copy.GetIndexCount(), 3);
  EXPECT_EQ(copy.GetLastRecordID(), 12);
  TDataDirectory* memory = Session.OpenDataDirectory("Memory", {}, true);
  {
    TDataCursor inMemory(memory);
    inMemory.SetTableName("INRAM");
    inMemory.SetInMemory(true);
    inMemory.OpenCursor();
    EXPECT_EQ(inMemory.GetRecordCount(), 10);
  }
  Session.CloseDataDirectory(memory, true);
}

}  // namespace
}  // namespace kestrova::engine_tests

namespace kestrova::engine_tests {
namespace {

TEST_F(MaintenanceTest, OnlyATableWithoutIndexesIsSortedInPlace) {
  const std::vector<int32_t> before = PhysicalIds(League);
  {
    TDataCursor& cursor = OpenCursor(League, true);
    const TFieldDefinition* fields[] = {&cursor.FieldDefinitions[2]};
    cursor.SortRecordBuffers(1, fields, false, false, 0, false, nullptr, false, nullptr, false, nullptr, -1);
    cursor.CloseCursor();
  }
  EXPECT_EQ(PhysicalIds(League), before);
  OpenCursor(League).CopyTable("", "BARE", false, false);
  Cursors.clear();
  {
    TDataCursor& bare = OpenCursor("BARE", true);
    const TFieldDefinition* fields[] = {&bare.FieldDefinitions[2]};
    bare.SortRecordBuffers(1, fields, false, false, 0, false, nullptr, false, nullptr, false, nullptr, -1);
    bare.CloseCursor();
  }
  // The sort numbers its output afresh: the points are read from the records themselves.
  TDataCursor& bare = OpenCursor("BARE");
  bare.SetIndexPos(TDataCursor::PhysicalOrderPosition);
  std::vector<int32_t> points;
  std::vector<uint8_t> buffer(bare.RecordBufferSize);
  bare.SetToBegin();
  while (bare.GetNextRecord(buffer.data()) == 0) {
    int32_t value = 0;
    bool isNull = false;
    bare.GetField(3, buffer.data(), &value, isNull);
    points.push_back(value);
  }
  ASSERT_EQ(points.size(), Original.size());
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
}

// The cursor's own calls that work on a table's files refuse a table a running transaction holds
// before they change anything; the transaction then commits what it did.
TEST_F(MaintenanceTest, CallsOnTheFilesRefuseATableATransactionHolds) {
  OpenCursor(League).CopyTable("", "BARE", false, false);
  Cursors.clear();
  const TLeagueContents bare = Contents("BARE");
  Directory.StartTransaction(false);
  for (const char* name : {League, "BARE"}) {
    TDataCursor& writer = OpenCursor(name);
    AppendLeagueRow(writer, LeagueRow(20));
    writer.CloseCursor();
  }
  const struct {
    const char* What;
    uint16_t Refusal;
    std::function<void()> Call;
  } calls[] = {
      {"sorted in place", QORVEX_TABLEOPEN,
       [&] {
         TDataCursor& cursor = OpenCursor("BARE", true);
         const TFieldDefinition* fields[] = {&cursor.FieldDefinitions[2]};
         cursor.SortRecordBuffers(1, fields, false, false, 0, false, nullptr, false, nullptr, false, nullptr,
                                  -1);
       }},
      {"index emptied", QORVEX_TABLEOPEN, [&] { OpenCursor(League, true).EmptyIndex(); }},
      {"index backed up", QORVEX_TABLEOPEN, [&] { OpenCursor(League, true).InternalBackupIndex(); }},
      {"index put back", QORVEX_TABLEOPEN,
       [&] { OpenCursor(League, true).InternalRestoreIndex(false, false); }},
      {"emptied", QORVEX_TABLEOPEN, [&] { OpenCursor(League, true).EmptyTable(); }},
      {"image written", QORVEX_TABLEOPEN, [&] { OpenCursor(League, true).BeginBufferSave(); }},
      {"files backed up", QORVEX_TABLEOPEN, [&] { Closed(League).InternalBackupTable(); }},
      {"renamed", QORVEX_TABLEOPEN, [&] { Closed(League).RenameTable("CUP"); }},
      {"deleted", QORVEX_TABLEOPEN, [&] { Closed(League).DeleteTable(); }},
      {"repaired", QORVEX_TABLEOPEN, [&] { Closed(League).RepairTable(false, false, false, false, false); }},
      {"optimised", QORVEX_TABLEOPEN, [&] { Closed(League).OptimizeTable({}, true, false); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.What);
    EXPECT_EQ(RaisedCode(call.Call), call.Refusal);
    Cursors.clear();
  }
  EXPECT_FALSE(Exists("LEAGUE.IBK"));
  Directory.CommitTransaction(true, false, false);
  TLeagueContents expected = Original;
  expected.emplace(13, LeagueRow(20));
  EXPECT_EQ(Contents(League), expected);
  EXPECT_TRUE(Verified(League));
  expected = bare;
  expected.emplace(13, LeagueRow(20));
  EXPECT_EQ(Contents("BARE"), expected);
  EXPECT_TRUE(Verified("BARE"));
}

TEST_F(MaintenanceTest, CheckCallbacksGivesTheValueToTheCallbacksInUseOnly) {
  TDataCursor& cursor = Closed(League);
  cursor.SetRepairLogCallback(1, [](intptr_t, TDataCursor*, const std::string&) { return true; });
  cursor.CheckCallbacks(7);
  EXPECT_EQ(cursor.RepairLogCallback.UserData, 7);
  EXPECT_EQ(cursor.CopyProgressCallback.UserData, 0);
  EXPECT_EQ(cursor.PasswordCallback.UserData, 0);
}

}  // namespace
}  // namespace kestrova::engine_tests

namespace kestrova::engine_tests {
namespace {

struct TTableKind {
  const char* What;
  bool Blobs;
  bool Secondary;
};

// How a table is emptied. The changes made before it are not yet written: an exclusive table's
// wait in its caches, a transaction's for its commit; a shared table's are written at once.
struct TEmptyingWay {
  const char* What;
  bool Exclusive;
  bool InTransaction;
  // Through an empty image saved into the table, as the dataset components' table stream does.
  bool ByImage;
};

class EmptyingFaultTest : public TLeagueChangeTest {
 protected:
  // The league's structure, without the BLOB fields or the secondary indexes unless the kind has
  // them, with eight rows of which row 4 is deleted.
  void CreateKind(const std::string& name, const TTableKind& kind) {
    TPoolStructure structure = PoolStructure();
    if (!kind.Secondary) {
      for (std::size_t slot = 1; slot <= structure.SecondaryCount; ++slot) structure.Indexes[slot] = {};
      structure.SecondaryCount = 0;
    }
    if (kind.Blobs) {
      structure.Fields.push_back(Field(5, "Notes", dtBlob, 0, sbMemo));
      structure.Fields.push_back(Field(6, "Photo", dtBlob, 0, sbBinary));
    }
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(structure.Fields.size()),
                       structure.Fields.data(), structure.SecondaryCount, structure.Indexes.data(), true, nullptr, {},
                       {}, false);
    cursor.CloseCursor();
    cursor.OpenCursor();
    TLeagueContents ignored;
    for (int32_t i = 1; i <= 8; ++i) Append(cursor, Row(i, kind), ignored);
    Delete(cursor, 4, ignored);
    cursor.CloseCursor();
  }

  static TLeagueRow Row(int32_t i, const TTableKind& kind) {
    TLeagueRow row = LeagueRow(i);
    if (!kind.Blobs) row.Notes = row.Photo = "";
    return row;
  }

  // Opens the table, makes the changes that wait (see TEmptyingWay) and empties it while the
  // fault strikes the k-th call of its kind (and, with syncToo, the first sync as well); then
  // commits the transaction or closes the exclusive table. kept receives the rows the table holds
  // when the emptying does not take place.
  TStruckChange EmptyStruck(const std::string& name, const TTableKind& kind, const TEmptyingWay& way, bool force,
                            const TSweptFault& fault, uint64_t k, bool syncToo, TLeagueContents& kept) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(way.Exclusive);
    cursor.OpenCursor();
    auto prepare = [&] {
      TLeagueContents changed = kept;
      const std::string notes(300, 'e');
      Append(cursor, Row(20, kind), changed);
      Edit(cursor, 2, "E2", kind.Blobs ? &notes : nullptr, changed);
      // A transaction that fails is rolled back.
      if (!way.InTransaction) kept = changed;
      if (syncToo) FsInjectFault(TFsFaultOperation::Sync, 1, EIO);
    };
    auto empty = [&] {
      if (way.ByImage) {
        cursor.Table->BeginBufferSave();
        cursor.Table->EndBufferSave(false);
      } else {
        cursor.EmptyTable();
      }
    };
    return StrikeChange(cursor, way.Exclusive, way.InTransaction, force, fault, k, empty, prepare);
  }

  // The code that appending a row without BLOBs, or emptying the table, through a cursor of its
  // own raises.
  uint16_t Change(const std::string& name, bool emptying) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(emptying);
    const uint16_t code = RaisedCode([&] {
      cursor.OpenCursor();
      TLeagueContents ignored;
      if (emptying) {
        cursor.EmptyTable();
      } else {
        Append(cursor, LeagueRow(33), ignored);
      }
    });
    try {
      if (cursor.IsOpen) cursor.CloseCursor();
    } catch (const EQORVEXEngineError&) {
    }
    return code;
  }
};

// Emptying a table fails at each of its reads, writes, short writes and syncs in turn (and at
// those of the commit or close after it), on tables with and without BLOB fields and secondary
// indexes: a struck call is never reported as success, and afterwards the table's own check is
// sound and the table holds its rows as before or none; or, where a header the emptying wrote
// could not be put back (its sync failing too), the table refuses every change until it is
// repaired, after which the same holds. KESTROVA_FAULT_SWEEP=full adds every kind of table to
// every way and the forced flushes of every fault.
TEST_F(EmptyingFaultTest, AFailedEmptyingLeavesTheRowsOrNoneOrATableRefusedUntilRepaired) {
  const TTableKind kinds[] = {{"BLOBs and secondary indexes", true, true},
                              {"BLOBs", true, false},
                              {"secondary indexes", false, true},
                              {"neither", false, false}};
  const TEmptyingWay ways[] = {{"exclusive", true, false, false},
                               {"exclusive, in a transaction", true, true, false},
                               {"shared, by an image", false, false, true},
                               {"shared, by an image in a transaction", false, true, true}};
  const bool full = std::getenv("KESTROVA_FAULT_SWEEP") != nullptr;
  int tableNumber = 0;
  int failed = 0;
  int refused = 0;
  for (const TTableKind& kind : kinds) {
    const std::string name = "EMPTIED" + std::to_string(++tableNumber);
    CreateKind(name, kind);
    const TLeagueContents committed = Contents(name);
    const auto clean = TableBytes(name);
    for (const bool force : {false, true}) {
      Session.SetForceBufferFlush(force);
      for (const TEmptyingWay& way : ways) {
        // The other ways are taken with the first kind only, unless full.
        if (!full && &way != &ways[0] && &kind != &kinds[0]) continue;
        for (const TSweptFault& fault : SweptFaults) {
          const bool plainWrite = fault.Operation == TFsFaultOperation::Write && fault.ShortBytes < 0;
          if (fault.Operation == TFsFaultOperation::Sync ? !force : force && !full && !plainWrite) continue;
          for (const bool syncToo : {false, true}) {
            if (syncToo && !(force && plainWrite)) continue;
            for (uint64_t k = 1;; ++k) {
              SCOPED_TRACE(std::string(kind.What) + ", " + way.What + (force ? ", forced, " : ", ") + fault.What +
                           " " + std::to_string(k) + (syncToo ? " and sync 1" : ""));
              RestoreTable(name, clean);
              TLeagueContents kept = committed;
              const auto [code, struck] = EmptyStruck(name, kind, way, force, fault, k, syncToo, kept);
              if (struck) {
                EXPECT_NE(code, 0) << "a struck call reported as success";
              }
              failed += code != 0 ? 1 : 0;
              ASSERT_NO_THROW({
                if (NeedsRepair(name)) {
                  ++refused;
                  EXPECT_NE(code, 0);
                  EXPECT_EQ(Change(name, false), QORVEX_NEEDREPAIR);
                  EXPECT_EQ(Change(name, true), QORVEX_NEEDREPAIR);
                  RepairNamed(name, false);
                  EXPECT_FALSE(NeedsRepair(name));
                }
                const TRepairRun check = RepairNamed(name, true);
                EXPECT_TRUE(check.Valid) << check.Text();
                const TLeagueContents contents = Contents(name);
                EXPECT_TRUE(contents.empty() || (code != 0 && contents == kept)) << contents.size() << " rows";
              });
              if (HasFailure() || !struck) break;
              ASSERT_LT(k, 100u);
            }
          }
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  EXPECT_GT(failed, 0);
  // A header put back whose sync failed leaves the table for the repair.
  EXPECT_GT(refused, 0);
  RecordProperty("failed emptyings", failed);
  RecordProperty("tables left for the repair", refused);
}

}  // namespace
}  // namespace kestrova::engine_tests
