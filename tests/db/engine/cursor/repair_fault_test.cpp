// Tables left by a write that failed part-way through a change of a record with BLOBs, taken as
// they were on disk at the failure (a crash there): verification either finds the table sound
// or names its damage, and repair gives back every record committed before the failed change,
// with the change itself whole or not at all.
#include <cerrno>
#include <filesystem>

#include "db/engine/cursor/maintenance_test_support.h"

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

}  // namespace
}  // namespace kestrova::engine_tests
