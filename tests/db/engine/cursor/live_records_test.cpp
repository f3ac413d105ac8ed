// The live records a table keeps for its next cursor: each cursor opened in physical order
// shows exactly the records a plain model holds, through this cursor's appends, changes and
// deletes, a rolled back transaction, another session's writes and keys written past the
// record edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "cursor_test_support.h"

namespace kestrova::engine_tests {
namespace {

class TLiveRecordsTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    // Every read looks at the stamps on disk, so that another session's writes are seen.
    Session.StrictChangeDetection = true;
    // Without a primary index a cursor walks in physical order, over the live records.
    CreatePool("Pool", 0, true);
  }

  static void Append(TDataCursor& cursor, int32_t points) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.InitRecord(buffer.data());
    // The team and name index is unique: each record its own name.
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "N%d", points);
    cursor.PutField(2, buffer.data(), name.data(), false, false);
    cursor.PutField(3, buffer.data(), &points, false, false);
    cursor.AppendRecord(buffer.data(), false);
  }

  // The points of the cursor's records in its order.
  static std::vector<int32_t> Points(TDataCursor& cursor) {
    std::vector<int32_t> points;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) points.push_back(PointsOf(cursor, buffer.data()));
    return points;
  }

  static int32_t PointsOf(TDataCursor& cursor, const uint8_t* buffer) {
    int32_t value = 0;
    bool isNull = true;
    cursor.GetField(3, buffer, &value, isNull);
    return value;
  }

  // Finds the record of these points and deletes it, or adds delta to its points.
  static void Change(TDataCursor& cursor, int32_t points, bool remove, int32_t delta = 0) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (PointsOf(cursor, buffer.data()) != points) continue;
      if (remove) {
        cursor.DeleteRecord(buffer.data(), false);
      } else {
        const int32_t changed = points + delta;
        cursor.PutField(3, buffer.data(), &changed, false, false);
        cursor.ModifyRecord(buffer.data(), true, false);
      }
      return;
    }
    ADD_FAILURE() << "no record of " << points;
  }

  // What a cursor opened now shows, sorted.
  std::vector<int32_t> FreshView() {
    TDataCursor& cursor = OpenCursor("Pool");
    std::vector<int32_t> points = Points(cursor);
    cursor.CloseCursor();
    std::sort(points.begin(), points.end());
    return points;
  }

  static std::vector<int32_t> Sorted(const std::multiset<int32_t>& model) { return {model.begin(), model.end()}; }
};

TEST_F(TLiveRecordsTest, EveryNewCursorShowsTheModelsRecords) {
  std::mt19937 random(44);
  std::multiset<int32_t> model;
  // Held open for the whole test, so that the table and its kept records stay; each change is
  // made through a cursor of its own, opened on them.
  TDataCursor& holder = OpenCursor("Pool");
  TDataCursor* writer = nullptr;
  int32_t next = 1;
  writer = &OpenCursor("Pool");
  for (int32_t i = 0; i < 30; ++i) {
    Append(*writer, next);
    model.insert(next++);
  }
  auto pick = [&]() {
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    return *it;
  };
  for (int32_t step = 0; step < 240; ++step) {
    SCOPED_TRACE(step);
    writer->CloseCursor();
    writer = &OpenCursor("Pool");
    const uint32_t what = random() % 10;
    if (what < 3 || model.size() < 5) {
      Append(*writer, next);
      model.insert(next++);
    } else if (what < 6) {
      const int32_t points = pick();
      Change(*writer, points, true);
      model.erase(model.find(points));
    } else if (what == 6) {
      const int32_t points = pick();
      Change(*writer, points, false, 100000);
      model.erase(model.find(points));
      model.insert(points + 100000);
    } else if (what == 7) {
      // A transaction's deletes and appends, taken back.
      Directory.StartTransaction(false);
      Change(*writer, pick(), true);
      Append(*writer, 999999);
      EXPECT_EQ(FreshView().size(), model.size());
      Directory.RollbackTransaction(false);
    } else if (what == 8) {
      // Another session of this program deletes one record and appends one.
      TDataSession session(false);
      session.StrictChangeDetection = true;
      TDataDirectory directory(&session);
      directory.DirectoryPath = Directory.DirectoryPath;
      TDataCursor other(&directory);
      other.SetTableName("Pool");
      other.OpenCursor();
      const int32_t points = pick();
      Change(other, points, true);
      model.erase(model.find(points));
      Append(other, next);
      model.insert(next++);
      other.CloseCursor();
    } else {
      // Keys of the index of all slots written past the record edits: a record of this
      // cursor's table deleted by hand.
      const int32_t points = pick();
      TDataCursor& raw = OpenCursor("Pool");
      raw.WriteLockTable();
      TPoolWriter rows(raw);
      std::vector<uint8_t> buffer(raw.RecordBufferSize);
      raw.SetToBegin();
      while (raw.GetNextRecord(buffer.data()) == 0) {
        if (PointsOf(raw, buffer.data()) != points) continue;
        rows.Written[raw.GetPhysicalRecordNumber()] = buffer;
        rows.Delete(raw.GetPhysicalRecordNumber());
        break;
      }
      raw.FlushBuffers(false, false, false, false, false);
      raw.WriteUnlockTable();
      raw.CloseCursor();
      model.erase(model.find(points));
    }
    ASSERT_EQ(FreshView(), Sorted(model));
  }
  writer->CloseCursor();
  holder.CloseCursor();
}

}  // namespace
}  // namespace kestrova::engine_tests
