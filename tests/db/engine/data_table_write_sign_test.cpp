// The write sign against a power cut (see TPowerCutWatch): with the session's flushes durable,
// every kind of change of a table keeps the sign on disk from before its first write until all of
// it is on disk, and returns with nothing left to the system's buffers; so does a commit whose
// flush its caller forces. A new table reaches the disk whole before its header makes it a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/cursor/league_changes_test_support.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/power_cut_watch.h"
#include "db/support/word_lists.h"
#include "platform/io/file_system.h"

namespace kestrova::engine_tests {
namespace {

using test_support::TPowerCutWatch;

constexpr char League[] = "LEAGUE";

// A change of the league made on a cursor opened for it (exclusive when asked), which it closes.
struct TDurableChange {
  const char* What;
  bool Exclusive;
  std::function<void(TDataCursor&, TLeagueContents&)> Run;
  // What the table needs first, unwatched.
  std::function<void()> Prepare = {};
};

class DurableWriteSignTest : public TLeagueChangeTest {
 protected:
  void SetUp() override {
    TLeagueChangeTest::SetUp();
    // The folder as the system names it, which the recorder's descriptors lead to.
    Folder = std::filesystem::canonical(Temp.Path()).string();
  }

  void TearDown() override {
    FsRecordCalls({});
    TLeagueChangeTest::TearDown();
  }

  // What a power cut could make of the change, made with the session's flushes durable (or only
  // the commit forced, with commitForced).
  std::vector<std::string> WatchChange(const TDurableChange& change, bool commitForced = false) {
    if (change.Prepare) change.Prepare();
    Session.SetForceBufferFlush(!commitForced);
    TLeagueContents after = Contents(League);
    TDataCursor cursor(&Directory);
    cursor.SetTableName(League);
    cursor.SetExclusive(change.Exclusive);
    cursor.OpenCursor();
    std::vector<std::string> faults;
    {
      TPowerCutWatch watch(Folder, League, false);
      if (commitForced) {
        Directory.StartTransaction(false);
        change.Run(cursor, after);
        Directory.CommitTransaction(true, true, false);
      } else {
        change.Run(cursor, after);
      }
      if (cursor.IsOpen) cursor.CloseCursor();
      faults = watch.Faults();
    }
    Session.SetForceBufferFlush(false);
    if (!change.Exclusive) {
      EXPECT_EQ(Contents(League), after) << change.What;
    }
    return faults;
  }

  // Gives the row the points: with no index on them, a change of the data file alone.
  static void SetPoints(TDataCursor& cursor, int32_t id, int32_t points, TLeagueContents& after) {
    std::vector<uint8_t> buffer = FindRow(cursor, id);
    ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
    cursor.PutField(3, buffer.data(), &points, false, false);
    after[id].Points = points;
    cursor.ModifyRecord(buffer.data(), true, false);
  }

  // The table's image, as the table stream reads it.
  static std::vector<uint8_t> TakeImage(TDataCursor& cursor) {
    cursor.BeginBufferLoad();
    std::vector<uint8_t> image(static_cast<std::size_t>(cursor.GetBufferSize()));
    cursor.LoadFromBuffer(image.data(), 0, static_cast<int32_t>(image.size()));
    cursor.EndBufferLoad();
    return image;
  }

  static void PutImage(TDataCursor& cursor, std::vector<uint8_t> image) {
    cursor.BeginBufferSave();
    cursor.SaveToBuffer(image.data(), 0, static_cast<int32_t>(image.size()));
    cursor.EndBufferSave();
  }

  void DeleteIndex(const char* name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(League);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    cursor.DeleteIndex(name, true);
    cursor.CloseCursor();
  }

  std::string Folder;
};

TEST_F(DurableWriteSignTest, EveryChangeReachesTheDiskBetweenTheSignAndItsClearing) {
  const std::string longNotes(700, 'u');
  const TDurableChange changes[] = {
      {"a row appended", false, [](TDataCursor& c, TLeagueContents& a) { Append(c, LeagueRow(20), a); }},
      {"a row appended without BLOBs", false,
       [](TDataCursor& c, TLeagueContents& a) {
         TLeagueRow row = LeagueRow(21);
         row.Notes.clear();
         row.Photo.clear();
         Append(c, row, a);
       }},
      {"a name changed", false,
       [](TDataCursor& c, TLeagueContents& a) { Edit(c, 2, "Renamed", nullptr, a); }},
      {"a memo made longer", false,
       [&](TDataCursor& c, TLeagueContents& a) { Edit(c, 1, "U", &longNotes, a); }},
      {"a memo emptied", false,
       [](TDataCursor& c, TLeagueContents& a) {
         const std::string none;
         Edit(c, 2, "Emptied", &none, a);
       }},
      {"points changed where no index holds them", false,
       [](TDataCursor& c, TLeagueContents& a) { SetPoints(c, 3, 99, a); },
       [this] { DeleteIndex("ByPoints"); }},
      {"a row deleted", false, [](TDataCursor& c, TLeagueContents& a) { Delete(c, 5, a); }},
      {"a transaction committed", false,
       [this](TDataCursor& c, TLeagueContents& a) {
         Directory.StartTransaction(false);
         TransactionChanges(c, a);
         Directory.CommitTransaction(true, false, false);
       }},
      {"an exclusive table's changes written at its close", true,
       [&](TDataCursor& c, TLeagueContents& a) {
         Edit(c, 1, "U", &longNotes, a);
         Delete(c, 6, a);
         Append(c, LeagueRow(16), a);
       }},
      {"rows imported", false, [this](TDataCursor& c, TLeagueContents& a) { Import(c, a); }},
      {"the table emptied", true, [](TDataCursor& c, TLeagueContents&) { c.EmptyTable(); }},
      {"an index added", true,
       [](TDataCursor& c, TLeagueContents&) {
         TIndexDefinition index = IndexOn("ByTeam", {4}, false);
         c.AddSecondaryIndex(index, false);
       }},
      {"an index deleted", true, [](TDataCursor& c, TLeagueContents&) { c.DeleteIndex("ByPoints", true); }},
      {"an image written over the table", true,
       [](TDataCursor& c, TLeagueContents&) { PutImage(c, TakeImage(c)); }},
      {"text-index parameters", true,
       [](TDataCursor& c, TLeagueContents&) {
         c.SetTextIndexParams(nullptr, TCharSet{' ', '#'}, GetDefaultTextIndexIncludeChars());
       }},
  };
  CreateLeague(League);
  FillLeague(League, 8, {4});
  const auto clean = TableBytes(League);
  for (const TDurableChange& change : changes) {
    RestoreTable(League, clean);
    EXPECT_EQ(WatchChange(change), std::vector<std::string>{}) << change.What;
  }
}

TEST_F(DurableWriteSignTest, ACommitItsCallerForcesIsDurableAsWhenTheSessionForcesEveryFlush) {
  const std::string longNotes(700, 'u');
  const TDurableChange change = {"a transaction committed with its flush forced", false,
                                 [&](TDataCursor& c, TLeagueContents& a) {
                                   Edit(c, 1, "U", &longNotes, a);
                                   Delete(c, 3, a);
                                   Append(c, LeagueRow(17), a);
                                 }};
  CreateLeague(League);
  FillLeague(League, 8, {4});
  EXPECT_EQ(WatchChange(change, true), std::vector<std::string>{});
}

TEST_F(DurableWriteSignTest, AChangeWhoseSyncFailsLeavesItsRowsWholeOrTheTableRefusedUntilRepaired) {
  // A change of the data file alone, whose header clears the sign: every sync it makes fails in
  // turn.
  CreateLeague(League);
  FillLeague(League, 8, {4});
  DeleteIndex("ByPoints");
  const auto clean = TableBytes(League);
  const TLeagueContents before = Contents(League);
  Session.SetForceBufferFlush(true);
  uint64_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k));
    RestoreTable(League, clean);
    TLeagueContents after = before;
    bool struck = false;
    uint16_t code = 0;
    {
      TDataCursor cursor(&Directory);
      cursor.SetTableName(League);
      cursor.OpenCursor();
      FsInjectFault(TFsFaultOperation::Sync, k, EIO);
      code = RaisedCode([&] { SetPoints(cursor, 3, 99, after); });
      struck = FsFaultStruck(TFsFaultOperation::Sync);
      FsClearFaults();
      RaisedCode([&] { cursor.CloseCursor(); });
    }
    if (!struck) {
      EXPECT_EQ(code, 0);
      break;
    }
    EXPECT_NE(code, 0) << "a failed sync reported as success";
    TLeagueContents left = Contents(League);
    EXPECT_TRUE(left == before || left == after);
    if (NeedsRepair(League)) {
      const TRepairRun repair = RepairNamed(League, false);
      left = Contents(League);
      EXPECT_TRUE(left == before || left == after) << repair.Text();
    }
    // In step now, and it takes the next change.
    EXPECT_TRUE(RepairNamed(League, true).Valid);
    TDataCursor cursor(&Directory);
    cursor.SetTableName(League);
    cursor.OpenCursor();
    EXPECT_EQ(RaisedCode([&] { SetPoints(cursor, 5, 77, left); }), 0);
    cursor.CloseCursor();
    EXPECT_EQ(Contents(League), left);
    ASSERT_LT(k, 20u);
  }
  Session.SetForceBufferFlush(false);
  // The sign's sync, the records' before the header that clears it, and the header's.
  EXPECT_GT(k, 3u);
}

TEST_F(DurableWriteSignTest, ANewTablesHeaderFollowsTheRestOfItsFilesToTheDisk) {
  Session.SetForceBufferFlush(true);
  std::vector<std::string> faults;
  {
    TPowerCutWatch watch(Folder, League, true);
    CreateLeague(League);
    faults = watch.Faults();
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrova::engine_tests
