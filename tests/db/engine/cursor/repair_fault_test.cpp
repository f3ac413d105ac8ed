// Tables left by a write that failed part-way through a change of a record with BLOBs, taken as
// they were on disk at the failure (a crash there): verification either finds the table sound
// or names its damage, and repair gives back every record committed before the failed change,
// with the change itself whole or not at all. And a repair whose own reads, writes, syncs or
// renames fail: it keeps nothing it did.
#include <cerrno>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>

#include "db/engine/cursor/maintenance_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_header.h"
#include "test_support/child_process.h"

namespace kestrova::engine_tests {
namespace {

constexpr char League[] = "LEAGUE";
constexpr char Crash[] = "CRASH";

class RepairFaultTest : public TMaintenanceTest {
 protected:
  // The table files as the disk holds them now, under the crash table's name.
  void TakeCrashCopy() {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      std::filesystem::copy_file(Temp.File(std::string(League) + extension), Temp.File(std::string(Crash) + extension),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  static std::string Describe(const TLeagueContents& contents, const TLeagueContents& expected) {
    std::string text;
    for (const auto& [id, row] : contents) {
      auto found = expected.find(id);
      if (found == expected.end()) { text += "extra " + std::to_string(id) + "\n"; continue; }
      if (!(found->second == row))
        text += "differs " + std::to_string(id) + " notes " + std::to_string(row.Notes.size()) + "/" +
                std::to_string(found->second.Notes.size()) + " photo " + std::to_string(row.Photo.size()) + "/" +
                std::to_string(found->second.Photo.size()) + "\n";
    }
    for (const auto& [id, row] : expected) if (!contents.count(id)) text += "missing " + std::to_string(id) + "\n";
    return text;
  }

  // Stands the cursor on the live record with the ID; its buffer.
  static std::vector<uint8_t> Find(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordID(buffer.data()) == id) return buffer;
    }
    ADD_FAILURE() << "no record " << id;
    return buffer;
  }
};

TEST_F(RepairFaultTest, ACrashAtAnyWriteOfAChangeIsVerifiedAndRepairedToTheCommittedRecords) {
  struct Operation {
    const char* What;
    // Runs the change on the open cursor; the contents it leaves when it succeeds.
    std::function<void(TDataCursor&, TLeagueContents&)> Run;
  };
  const Operation operations[] = {
      {"append",
       [](TDataCursor& cursor, TLeagueContents& after) {
         const int32_t id = cursor.GetLastRecordID() + 1;
         AppendLeagueRow(cursor, LeagueRow(13));
         after[id] = LeagueRow(13);
       }},
      {"BLOB rewrite",
       [](TDataCursor& cursor, TLeagueContents& after) {
         std::vector<uint8_t> buffer = Find(cursor, 2);
         const std::string notes(300, 'z');
         PutBlobText(cursor, buffer, LeagueNotes, notes);
         cursor.ModifyRecord(buffer.data(), true, false);
         cursor.FreeAllBlobs();
         after[2].Notes = notes;
       }},
      {"delete",
       [](TDataCursor& cursor, TLeagueContents& after) {
         std::vector<uint8_t> buffer = Find(cursor, 5);
         cursor.DeleteRecord(buffer.data(), false);
         after.erase(5);
       }},
  };
  struct Fault {
    const char* What;
    TFsFaultOperation Operation;
    int64_t ShortBytes;
  };
  const Fault faults[] = {{"write", TFsFaultOperation::Write, -1}, {"short write", TFsFaultOperation::Write, 7}};
  CreateLeague(League);
  FillLeague(League, 8, {4});
  const TLeagueContents committed = Contents(League);
  const auto clean = TableBytes(League);
  int damaged = 0;
  int struck = 0;
  for (const Operation& operation : operations) {
    for (const Fault& fault : faults) {
      for (int nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE(std::string(operation.What) + ", " + fault.What + " " + std::to_string(nth));
        PutFileBytes("LEAGUE.DAT", clean[0]);
        PutFileBytes("LEAGUE.IDX", clean[1]);
        PutFileBytes("LEAGUE.BLB", clean[2]);
        TLeagueContents after = committed;
        {
          TDataCursor cursor(&Directory);
          cursor.SetTableName(League);
          // Shared: each change reaches the files before it returns.
          cursor.OpenCursor();
          FsInjectFault(fault.Operation, static_cast<uint64_t>(nth), EIO, fault.ShortBytes);
          const uint16_t code = RaisedCode([&] { operation.Run(cursor, after); });
          const bool hit = FsFaultStruck(fault.Operation);
          FsClearFaults();
          if (!hit) break;
          ++struck;
          // A struck write the change recovered from (a retry, a write of nothing it needs) may
          // leave it done; what counts is that the files hold it whole or not at all.
          static_cast<void>(code);
          TakeCrashCopy();
          try {
            cursor.CloseCursor();
          } catch (const EQORVEXEngineError&) {
          }
        }
        const TRepairRun verified = RepairNamed(Crash, true);
        if (!verified.Valid) {
          ++damaged;
          // More than the two lines of an intact table: the damage is named.
          EXPECT_GT(verified.Log.size(), 2u) << verified.Text();
        }
        RepairNamed(Crash, false);
        const TRepairRun again = RepairNamed(Crash, true);
        EXPECT_TRUE(again.Valid) << again.Text();
        const TLeagueContents contents = Contents(Crash);
        EXPECT_TRUE(contents == committed || contents == after) << verified.Text() << Describe(contents, after);
      }
    }
  }
  EXPECT_GT(struck, 20);
  RecordProperty("crash copies that needed repair", damaged);
}

// A repair that meets a failed call cannot tell a block it could not read from a broken chain:
// whatever it did on that word is put back. Each read, write, short write, sync and rename of a
// repair fails once in turn, with forced flushes off and on, on a sound table (plain and forced
// rebuild), on one whose indexes need rebuilding and on one whose damage the repair refuses
// (it puts the table back with renames). No struck repair answers true. After each the table is
// as it was found or repaired whole: verification finds it so, every record reads back with its
// memo, the backups an optimise kept are untouched, nothing is left under another name, and a
// plain repair then completes.
TEST_F(RepairFaultTest, AFailedCallOfARepairLeavesTheTableAsFoundOrRepaired) {
  struct TVariant {
    const char* What;
    std::array<std::string, 3> Found;
    bool Force;
    bool Refused;
    // As found, the table opens for reading (its damage shows to the repair only).
    bool OpensAsFound = true;
  };
  struct Fault {
    const char* What;
    TFsFaultOperation Operation;
    int64_t ShortBytes;
  };
  const Fault faults[] = {{"read", TFsFaultOperation::Read, -1},
                          {"write", TFsFaultOperation::Write, -1},
                          {"short write", TFsFaultOperation::Write, 7},
                          {"sync", TFsFaultOperation::Sync, -1},
                          {"rename", TFsFaultOperation::Rename, -1}};
  CreateLeague(League, nullptr, true);
  FillLeague(League, 8, {4});
  const TLeagueContents committed = Contents(League);
  const auto sound = TableBytes(League);
  auto editIndexHeader = [](std::array<std::string, 3> files, const std::function<void(TIndexHeader&)>& edit) {
    TIndexHeader header;
    std::memcpy(&header, files[1].data(), sizeof(header));
    edit(header);
    std::memcpy(files[1].data(), &header, sizeof(header));
    return files;
  };
  // The index counts fewer records than the table holds: every index is rebuilt.
  const auto lostEntries = editIndexHeader(sound, [](TIndexHeader& h) { h.RecordCount = 3; });
  // A unique index whose settings had to be mended, which two records break: the repair
  // refuses and puts the table back.
  auto refused = editIndexHeader(sound, [](TIndexHeader& h) { h.Indexes[2].Compression = 9; });
  {
    std::string& bytes = refused[0];
    TDataHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    TFieldDefinition name;
    std::memcpy(&name, bytes.data() + DataHeaderSize + FieldDefinitionSize, sizeof(name));
    const std::size_t first = DataHeaderSize + static_cast<std::size_t>(FieldDefinitionSize) * header.FieldCount;
    auto record = [&](int32_t n) { return bytes.data() + first + static_cast<std::size_t>(n - 1) * header.RecordSize; };
    // Records 1 and 5 play for one team: with one name they share their key in ByTeamName.
    std::memcpy(record(5) + name.Offset, record(1) + name.Offset, static_cast<std::size_t>(name.PhysicalSize) + 1);
  }
  // An index file cut short of its header: the repair makes it anew.
  auto lostHeader = sound;
  lostHeader[1].resize(100);
  const TVariant variants[] = {{"sound table", sound, false, false},
                               {"sound table, forced rebuild", sound, true, false},
                               {"lost index entries", lostEntries, false, false},
                               {"lost index header", lostHeader, false, false, false},
                               {"damage the repair refuses", refused, false, true}};
  const std::map<std::string, std::string> backups = {
      {"LEAGUE.DBK", "data kept by an optimise"}, {"LEAGUE.IBK", "index kept"}, {"LEAGUE.BBK", "BLOBs kept"}};
  std::set<std::string> names;
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) names.insert(std::string(League) + extension);
  for (const auto& [name, bytes] : backups) names.insert(name);
  int struck = 0;
  int leftAsFound = 0;
  for (const bool forceFlush : {false, true}) {
    Session.SetForceBufferFlush(forceFlush);
    for (const TVariant& variant : variants) {
      const auto& found = variant.Found;
      const bool damaged = found != sound;
      const bool fixable = !variant.Refused;
      for (const Fault& fault : faults) {
        // Flushes add syncs, not reads: the reads are swept once.
        if (forceFlush && fault.Operation == TFsFaultOperation::Read) continue;
        for (uint64_t nth = 1;; ++nth) {
          SCOPED_TRACE(std::string(variant.What) + ", " + fault.What + " " + std::to_string(nth) +
                       (forceFlush ? ", forced flushes" : ""));
          PutFileBytes("LEAGUE.DAT", found[0]);
          PutFileBytes("LEAGUE.IDX", found[1]);
          PutFileBytes("LEAGUE.BLB", found[2]);
          for (const auto& [name, bytes] : backups) PutFileBytes(name, bytes);
          FsInjectFault(fault.Operation, nth, EIO, fault.ShortBytes);
          TRepairRun run;
          const uint16_t code = RaisedCode([&] { run = RepairNamed(League, false, variant.Force); });
          const bool hit = FsFaultStruck(fault.Operation);
          FsClearFaults();
          if (!hit) break;
          ++struck;
          const bool asFound = TableBytes(League) == found;
          if (asFound) ++leftAsFound;
          // Not even a repair that got past its failure (a read retried) answers for the table.
          EXPECT_TRUE(code != 0 || !run.Valid) << run.Text();
          const TRepairRun verified = RepairNamed(League, true);
          EXPECT_TRUE(asFound || (fixable && verified.Valid)) << run.Text() << verified.Text();
          EXPECT_TRUE(!asFound || verified.Valid == !damaged) << verified.Text();
          // Damage the open names keeps the refused table from being read row by row.
          if (fixable && (!asFound || variant.OpensAsFound)) {
            EXPECT_EQ(Contents(League), committed);
          }
          for (const auto& [name, bytes] : backups) EXPECT_TRUE(FileBytes(name) == bytes) << name;
          std::set<std::string> present;
          for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
            present.insert(entry.path().filename().string());
          EXPECT_EQ(present, names);
          if (!fixable) continue;
          RepairNamed(League, false);
          const TRepairRun after = RepairNamed(League, true);
          EXPECT_TRUE(after.Valid) << after.Text();
        }
      }
    }
  }
  EXPECT_GT(struck, 100);
  RecordProperty("struck repairs that left the table as found", leftAsFound);
}

// A repair that makes anew an index file cut short of its header, killed at any of its writes:
// the next open reads every record or is refused, and the next repair, which the refused program
// runs, mends the table with every record as it was.
TEST_F(RepairFaultTest, ARepairOfALostIndexHeaderKilledAtAnyWriteIsEndedByTheNextRepair) {
  CreateLeague(League, nullptr, true);
  FillLeague(League, 8, {4});
  const TLeagueContents committed = Contents(League);
  auto found = TableBytes(League);
  found[1].resize(100);
  const std::string folder = Temp.Path();
  for (uint64_t write = 1;; ++write) {
    SCOPED_TRACE("killed at write " + std::to_string(write));
    ASSERT_LT(write, 200u);
    PutFileBytes("LEAGUE.DAT", found[0]);
    PutFileBytes("LEAGUE.IDX", found[1]);
    PutFileBytes("LEAGUE.BLB", found[2]);
    const int status = test_support::RunInChild([&] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      TDataCursor cursor(session.OpenDataDirectory({}, folder, false));
      cursor.SetTableName(League);
      cursor.SetExclusive(true);
      FsInjectFault(TFsFaultOperation::Write, write, FsFaultEndsProcess);
      cursor.RepairTable(false, false, false, false, false);
      FsClearFaults();
      return 0;
    });
    ASSERT_TRUE(status == 0 || status == FsFaultEndExitCode) << status;
    TLeagueContents read;
    if (RaisedCode([&] { read = Contents(League); }) == 0) {
      EXPECT_EQ(read, committed);
    }
    if (status == 0) {
      EXPECT_TRUE(RepairNamed(League, true).Valid);
      break;
    }
    RepairNamed(League, false);
    const TRepairRun after = RepairNamed(League, true);
    EXPECT_TRUE(after.Valid) << after.Text();
    EXPECT_EQ(Contents(League), committed);
  }
}

// A verification that could not read every part of a sound table does not answer for it: each
// read failing in turn, it answers false (or raises), says why, and changes nothing.
TEST_F(RepairFaultTest, AVerificationThatMissesAReadDoesNotFindTheTableSound) {
  CreateLeague(League, nullptr, true);
  FillLeague(League, 8, {4});
  const auto sound = TableBytes(League);
  int struck = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth));
    FsInjectFault(TFsFaultOperation::Read, nth, EIO);
    TRepairRun run;
    const uint16_t code = RaisedCode([&] { run = RepairNamed(League, true); });
    const bool hit = FsFaultStruck(TFsFaultOperation::Read);
    FsClearFaults();
    EXPECT_TRUE(TableBytes(League) == sound);
    if (!hit) {
      EXPECT_TRUE(run.Valid) << run.Text();
      break;
    }
    ++struck;
    EXPECT_TRUE(code != 0 || !run.Valid) << run.Text();
    if (code == 0) {
      EXPECT_TRUE(run.Logged("A read of the table's files failed")) << run.Text();
    }
  }
  EXPECT_GT(struck, 20);
}

}  // namespace
}  // namespace kestrova::engine_tests
