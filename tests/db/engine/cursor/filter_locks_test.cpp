// The table's read lock around a cursor's filters: rating and building a filter that an index
// answers gives the lock back, so other cursors of the process and other sessions can still
// append to the table.
#include <gtest/gtest.h>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

struct TFilterCase {
  const char* Text;
  int32_t Visible;
};

// Points run 0 .. 5; each condition is answered by the "ByPoints" or the primary index.
const TFilterCase FilterCases[] = {
    {"Points = 1", 1},
    {"Points >= 2 AND Points <= 4", 3},
    {"Points BETWEEN 1 AND 3", 3},
    {"Points IN (0, 5)", 2},
    {"ID = 3", 1},
};

}  // namespace

class FilterLocksTest : public TCursorTest, public ::testing::WithParamInterface<TFilterCase> {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    // A lock left held then refuses an append at once instead of after the long default wait.
    InternalLockAttempts = 3;
    InternalLockWaitMilliseconds = 1;
    Session.LockRetries = 1;
    Session.LockWait = 1;
    CreatePool("Pool");
    TDataCursor& writer = OpenCursor("Pool", true);
    TPoolWriter pool(writer);
    for (int32_t i = 0; i <= 5; ++i) pool.Append({"P" + std::to_string(i), i, "T"});
    writer.CloseCursor();
    Cursors.pop_back();
  }

  void TearDown() override {
    TCursorTest::TearDown();
    InternalLockAttempts = DefaultInternalLockAttempts;
    InternalLockWaitMilliseconds = DefaultInternalLockWaitMilliseconds;
  }

  static void Append(TDataCursor& cursor, int32_t points) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.InitRecord(buffer.data());
    const std::string name = "N" + std::to_string(points);
    cursor.PutField(2, buffer.data(), name.c_str(), false, false);
    cursor.PutField(3, buffer.data(), &points, false, false);
    cursor.PutField(4, buffer.data(), "U", false, false);
    cursor.AppendRecord(buffer.data(), true);
  }

  static int32_t VisibleRows(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    int32_t rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) ++rows;
    return rows;
  }
};

TEST_P(FilterLocksTest, AnIndexAnsweredFilterLeavesTheTableUnlocked) {
  TDataCursor& reader = OpenCursor("Pool");
  TFilter* handle = nullptr;
  reader.AddFilter(0, GetParam().Text, nullptr, false, nullptr, false, true, true, false, false, handle);
  ASSERT_NE(handle->OptimizeLevel, olNone);
  EXPECT_FALSE(reader.Table->ReadLocked) << "after adding the filter";
  reader.ActivateFilter(handle);
  EXPECT_FALSE(reader.Table->ReadLocked) << "after activating the filter";
  EXPECT_EQ(VisibleRows(reader), GetParam().Visible);
  EXPECT_FALSE(reader.Table->ReadLocked) << "after reading";

  // Another cursor of this session shares the table's locks; another session opens it anew.
  TDataCursor& sameSession = OpenCursor("Pool");
  Append(sameSession, 10);
  TDataSession otherSession(false);
  TDataDirectory otherDirectory(&otherSession);
  otherDirectory.DirectoryPath = Directory.DirectoryPath;
  {
    TDataCursor other(&otherDirectory);
    other.SetTableName("Pool");
    other.OpenCursor();
    Append(other, 11);
    other.CloseCursor();
  }
  // The filtered cursor still reads, and sees none of the new rows, which its filter refuses.
  EXPECT_EQ(VisibleRows(reader), GetParam().Visible);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FilterLocksTest, ::testing::ValuesIn(FilterCases));
