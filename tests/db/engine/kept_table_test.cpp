// A table kept with its caches between the session's uses of it: it holds no handle and no lock,
// so another user (another program, or another session of this process) may append to it,
// restructure, empty, rename or delete it, or open it exclusively; the next use here sees what
// that user left, never the kept caches of before.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_header.h"
#include "table_lock_test_support.h"

namespace kestrova::engine_tests {
namespace {

constexpr int32_t PointsField = 2;

std::vector<TFieldDefinition> PoolFields(bool withBonus) {
  std::vector<TFieldDefinition> fields = {Field(1, "Entrant", dtString, 20), Field(2, "Points", dtInteger)};
  if (withBonus) fields.push_back(Field(3, "Bonus", dtInteger));
  return LayOut(fields);
}

void Append(TDataCursor& cursor, int32_t points) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.InitRecord(buffer.data());
  cursor.PutField(PointsField, buffer.data(), &points, false, false);
  cursor.AppendRecord(buffer.data(), false);
}

// The table's points in physical order, read through a shared cursor of the database.
std::vector<int32_t> PointsIn(TDataDirectory& directory, const std::string& name) {
  TDataCursor cursor(&directory);
  cursor.SetTableName(name);
  cursor.OpenCursor();
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  std::vector<int32_t> points;
  cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    int32_t value = 0;
    bool isNull = true;
    cursor.GetField(PointsField, buffer.data(), &value, isNull);
    points.push_back(isNull ? -1 : value);
  }
  cursor.CloseCursor();
  return points;
}

int32_t FieldCountOf(TDataDirectory& directory, const std::string& name) {
  TDataCursor cursor(&directory);
  cursor.SetTableName(name);
  cursor.OpenCursor();
  const int32_t count = cursor.GetPhysicalFieldCount();
  cursor.CloseCursor();
  return count;
}

// A cursor of the peer's database on the table, exclusive when asked.
void OpenPeerCursor(TDataCursor& cursor, const std::string& name, bool exclusive) {
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.OpenCursor();
}

// Creates the pool table `name` with no rows and leaves cursor open on it, exclusive when asked.
void CreatePoolTable(TDataCursor& cursor, const std::string& name, bool exclusive, bool withBonus = false) {
  std::vector<TFieldDefinition> fields = PoolFields(withBonus);
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                     indexes.data(), true, nullptr, {}, {}, true);
  cursor.CloseCursor();
  OpenPeerCursor(cursor, name, exclusive);
}

// Creates the shared pool table `name` holding the points, its cursor closed again.
void CreatePoolWithPoints(TDataDirectory& directory, const std::string& name,
                          std::initializer_list<int32_t> points) {
  TDataCursor cursor(&directory);
  CreatePoolTable(cursor, name, true);
  for (int32_t point : points) Append(cursor, point);
  cursor.CloseCursor();
}

class KeptTableTest : public TTableLockTest, public ::testing::WithParamInterface<TPeer> {
 protected:
  void SetUp() override {
    TTableLockTest::SetUp();
    CreatePoolWithPoints(Directory, "Pool", {10, 20, 30});
    // Read once shared: the table is then kept with its caches full.
    ASSERT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{10, 20, 30}));
    ASSERT_EQ(Directory.KeptTables.size(), 1u);
    ASSERT_TRUE(Directory.DataTables.empty());
  }

  // Runs the peer's change on the kept table; 1 when it went through.
  int Peer(const std::function<void(TDataDirectory&)>& change) {
    return RunPeer(
        GetParam(), "Pool",
        [&](TDataTable& unopened) {
          change(*unopened.Directory);
          return 1;
        },
        false);
  }

  // The peer appends the points to the kept table through a shared cursor; 1 when it went through.
  int PeerAppends(int32_t points) {
    return Peer([points](TDataDirectory& directory) {
      TDataCursor cursor(&directory);
      OpenPeerCursor(cursor, "Pool", false);
      Append(cursor, points);
      cursor.CloseCursor();
    });
  }
};

TEST_P(KeptTableTest, AKeptTableHoldsNoHandleAndNoLock) {
  const TDataTable& kept = *Directory.KeptTables.front();
  EXPECT_FALSE(kept.IsOpen);
  EXPECT_FALSE(kept.DataFile->IsOpen);
  EXPECT_FALSE(kept.IndexFile->IsOpen);
  EXPECT_EQ(kept.DataFile->FileObject, nullptr);
  // Unchanged, the next use takes the kept table back.
  const TDataTable* before = Directory.KeptTables.front().get();
  TDataCursor cursor(&Directory);
  OpenPeerCursor(cursor, "Pool", false);
  ASSERT_EQ(Directory.DataTables.size(), 1u);
  EXPECT_EQ(Directory.DataTables.front().get(), before);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.CloseCursor();
}

TEST_P(KeptTableTest, AnotherUsersAppendIsSeen) {
  EXPECT_EQ(PeerAppends(40), 1);
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{10, 20, 30, 40}));
}

TEST_P(KeptTableTest, AnotherUsersExclusiveOpenIsNotRefusedAndItsChangeIsSeen) {
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              TDataCursor cursor(&directory);
              OpenPeerCursor(cursor, "Pool", true);
              std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
              cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
              cursor.SetToBegin();
              ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
              cursor.DeleteRecord(buffer.data(), false);
              Append(cursor, 50);
              cursor.CloseCursor();
            }),
            1);
  std::vector<int32_t> points = PointsIn(Directory, "Pool");
  std::sort(points.begin(), points.end());
  EXPECT_EQ(points, (std::vector<int32_t>{20, 30, 50}));
}

TEST_P(KeptTableTest, AnotherUsersEmptyingIsSeen) {
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              TDataCursor cursor(&directory);
              OpenPeerCursor(cursor, "Pool", true);
              cursor.EmptyTable();
              cursor.CloseCursor();
            }),
            1);
  EXPECT_TRUE(PointsIn(Directory, "Pool").empty());
}

TEST_P(KeptTableTest, AnotherUsersRestructureIsSeen) {
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              std::vector<TFieldDefinition> fields = PoolFields(true);
              std::array<TIndexDefinition, IndexSlotCount> indexes{};
              TDataCursor cursor(&directory);
              cursor.SetTableName("Pool");
              cursor.SetExclusive(true);
              cursor.RestructureTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()),
                                      fields.data(), 0, indexes.data(), true, -1, nullptr, {}, {}, true,
                                      false, false);
              OpenPeerCursor(cursor, "Pool", false);
              Append(cursor, 60);
              cursor.CloseCursor();
            }),
            1);
  EXPECT_EQ(FieldCountOf(Directory, "Pool"), 3);
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{10, 20, 30, 60}));
}

TEST_P(KeptTableTest, AnotherUsersRenameIsSeen) {
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              TDataCursor cursor(&directory);
              cursor.SetTableName("Pool");
              cursor.RenameTable("Moved");
            }),
            1);
  EXPECT_EQ(RaisedCode([&] { PointsIn(Directory, "Pool"); }), QORVEX_OSENOENT);
  EXPECT_TRUE(Directory.DataTables.empty());
  EXPECT_TRUE(Directory.KeptTables.empty());
  EXPECT_EQ(PointsIn(Directory, "Moved"), (std::vector<int32_t>{10, 20, 30}));
}

TEST_P(KeptTableTest, AnotherUsersDeleteIsSeenAndANewTableOfTheNameIsReadAsNew) {
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              TDataCursor cursor(&directory);
              cursor.SetTableName("Pool");
              cursor.DeleteTable();
            }),
            1);
  EXPECT_EQ(RaisedCode([&] { PointsIn(Directory, "Pool"); }), QORVEX_OSENOENT);
  // Made again under the same name with the same layout, one record: nothing of the kept
  // caches shows through.
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              TDataCursor cursor(&directory);
              CreatePoolTable(cursor, "Pool", false);
              Append(cursor, 70);
              cursor.CloseCursor();
            }),
            1);
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{70}));
}

TEST_P(KeptTableTest, ARecordChangedInPlaceIsSeen) {
  EXPECT_EQ(Peer([](TDataDirectory& directory) {
              TDataCursor cursor(&directory);
              OpenPeerCursor(cursor, "Pool", false);
              std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
              cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
              cursor.SetToBegin();
              ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
              ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
              const int32_t points = 25;
              cursor.PutField(PointsField, buffer.data(), &points, false, false);
              cursor.ModifyRecord(buffer.data(), true, false);
              cursor.CloseCursor();
            }),
            1);
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{10, 25, 30}));
}

// The kept table of the name; null when there is none.
const TDataTable* KeptTable(const TDataDirectory& directory, const std::string& name) {
  for (const auto& table : directory.KeptTables) {
    if (table->TableName == name) return table.get();
  }
  return nullptr;
}

TEST_P(KeptTableTest, AChangeIsSeenWhenAWiderTableWasResumedInBetween) {
  {
    TDataCursor cursor(&Directory);
    CreatePoolTable(cursor, "Wide", true, true);
    Append(cursor, 1);
    cursor.CloseCursor();
  }
  // Each resume of Pool now reads its stored state after Wide's, which is longer.
  for (int use = 0; use < 2; ++use) {
    SCOPED_TRACE(use);
    EXPECT_EQ(PointsIn(Directory, "Wide"), (std::vector<int32_t>{1}));
    EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_NE(KeptTable(Directory, "Pool"), nullptr);
  }
  EXPECT_EQ(PeerAppends(40), 1);
  EXPECT_EQ(PointsIn(Directory, "Wide"), (std::vector<int32_t>{1}));
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{10, 20, 30, 40}));
}

INSTANTIATE_TEST_SUITE_P(Peers, KeptTableTest, ::testing::Values(TPeer::Program, TPeer::Session), PeerName);

using KeptTableAloneTest = TTableLockTest;

TEST_F(KeptTableAloneTest, AnExclusiveUseTakesTheKeptTableBackAndIsNotKept) {
  CreatePoolWithPoints(Directory, "Pool", {5});
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{5}));
  ASSERT_EQ(Directory.KeptTables.size(), 1u);
  const TDataTable* kept = Directory.KeptTables.front().get();
  TDataCursor cursor(&Directory);
  OpenPeerCursor(cursor, "Pool", true);
  EXPECT_TRUE(Directory.KeptTables.empty());
  ASSERT_EQ(Directory.DataTables.size(), 1u);
  EXPECT_EQ(Directory.DataTables.front().get(), kept);
  Append(cursor, 6);
  cursor.CloseCursor();
  EXPECT_TRUE(Directory.DataTables.empty());
  EXPECT_TRUE(Directory.KeptTables.empty());
  // What the exclusive use wrote is on disk: another program reads it.
  EXPECT_EQ(RunPeer(TPeer::Program, "Pool", [](TDataTable& peer) { return peer.GetActualRecordCount(); }), 2);
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{5, 6}));
}

TEST_F(KeptTableAloneTest, AnotherUsersExclusiveHoldRefusesTheKeptTableUntilItEnds) {
  CreatePoolWithPoints(Directory, "Pool", {5});
  ASSERT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{5}));
  ASSERT_EQ(Directory.KeptTables.size(), 1u);
  // Another session holds the table exclusively while this one uses its kept table.
  uint16_t refused = 0;
  EXPECT_EQ(RunPeer(
                TPeer::Session, "Pool",
                [&](TDataTable&) {
                  refused = RaisedCode([&] { PointsIn(Directory, "Pool"); });
                  return 1;
                },
                true, true),
            1);
  EXPECT_EQ(refused, QORVEX_OSEACCES);
  // The refusal held nothing: the next use reads the table, and another program then still takes it
  // exclusively.
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{5}));
  EXPECT_EQ(RunPeer(TPeer::Program, "Pool", [](TDataTable& peer) { return peer.GetActualRecordCount(); }, true, true),
            1);
}

TEST_F(KeptTableAloneTest, AHeaderDamagedWhileKeptIsReportedAtEveryUse) {
  CreatePoolWithPoints(Directory, "Pool", {5});
  // Taken back twice: the second use finds the stored state that already passed the checks.
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{5}));
  EXPECT_EQ(PointsIn(Directory, "Pool"), (std::vector<int32_t>{5}));
  ASSERT_EQ(Directory.KeptTables.size(), 1u);
  // Damage in place, the file's size unchanged: the header counts records past the file's end.
  const std::string path = Directory.DirectoryPath + "Pool.DAT";
  std::string bytes = ReadWholeFile(path).value_or(std::string());
  ASSERT_GT(bytes.size(), sizeof(TDataHeader));
  const int32_t nextNewRecord = 4;
  std::memcpy(bytes.data() + offsetof(TDataHeader, NextNewRecord), &nextNewRecord, sizeof(nextNewRecord));
  WriteWholeFile(path, bytes);
  for (int use = 0; use < 2; ++use) {
    SCOPED_TRACE(use);
    EXPECT_EQ(RaisedCode([&] { PointsIn(Directory, "Pool"); }), QORVEX_HEADERCORRUPT);
  }
}

TEST_F(KeptTableAloneTest, NoMoreThanTheLimitAreKeptAndTheOldestGoFirst) {
  const std::size_t count = TDataDirectory::MaxKeptTables + 2;
  for (std::size_t i = 0; i < count; ++i)
    CreatePoolWithPoints(Directory, "T" + std::to_string(i), {static_cast<int32_t>(i)});
  for (std::size_t i = 0; i < count; ++i) PointsIn(Directory, "T" + std::to_string(i));
  EXPECT_EQ(Directory.KeptTables.size(), TDataDirectory::MaxKeptTables);
  EXPECT_EQ(Directory.KeptTables.front()->TableName, "T2");
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(PointsIn(Directory, "T" + std::to_string(i)), (std::vector<int32_t>{static_cast<int32_t>(i)}));
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
