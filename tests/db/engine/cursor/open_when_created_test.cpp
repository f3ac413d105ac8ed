// A cursor that creates its table with OpenWhenCreated is left open on it exactly as a close and
// an OpenCursor(false) right after the creation would leave it: the same fields, buffer, order,
// position and text-index parameters, the same rows after appends, inside and outside a
// transaction, and on disk the same stored rows and parameters once closed.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/table_lock_test_support.h"

namespace kestrova::engine_tests {
namespace {

struct TCreateCase {
  const char* Name;
  bool InMemory;
  bool Temporary;
  bool ResultSet;
  bool InTransaction;
  bool WithBlob;
};

// What a cursor shows of its table: field layout, buffer size, order, count and the rows' points.
struct TView {
  int32_t FieldCount = 0;
  int32_t BufferSize = 0;
  int32_t IndexPosition = 0;
  int32_t RecordCount = 0;
  bool Open = false;
  std::vector<std::string> Fields;
  std::vector<int32_t> Points;
  int32_t StopWords = 0;

  bool operator==(const TView&) const = default;
};

// Adds the cursor's rows in its present order and its stop-word count to the view.
void ReadRowsAndWords(TDataCursor& cursor, TView& view) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    int32_t value = 0;
    bool isNull = true;
    cursor.GetField(2, buffer.data(), &value, isNull);
    view.Points.push_back(isNull ? -1 : value);
  }
  cursor.GetTextIndexParams();
  view.StopWords = cursor.StopWords.Count();
}

class OpenWhenCreatedTest : public TTableLockTest, public ::testing::WithParamInterface<TCreateCase> {
 protected:
  // Creates the table through one cursor, the one way or the other, appends rows and describes
  // what the cursor shows; the cursor is closed at the end.
  TView CreateAndUse(const std::string& name, bool openWhenCreated) {
    const TCreateCase& c = GetParam();
    std::vector<TFieldDefinition> fields = PoolFields(c.WithBlob);
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetInMemory(c.InMemory);
    cursor.SetIsTemporary(c.Temporary);
    cursor.SetIsResultSet(c.ResultSet);
    cursor.OpenWhenCreated = openWhenCreated;
    if (c.InTransaction) Directory.StartTransaction(false);
    cursor.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                       indexes.data(), true, nullptr, {}, {}, false);
    EXPECT_EQ(cursor.IsOpen, openWhenCreated);
    cursor.OpenCursor(false);
    TView view;
    view.Open = cursor.IsOpen;
    view.FieldCount = cursor.GetPhysicalFieldCount();
    view.BufferSize = cursor.RecordBufferSize;
    view.IndexPosition = cursor.IndexPosition;
    for (int32_t number = 1; number <= view.FieldCount; ++number) {
      TFieldDefinition field{};
      cursor.GetFieldDefinition(number, field);
      view.Fields.push_back(field.Name.Get() + "/" + std::to_string(field.DataType) + "/" + std::to_string(field.Offset));
    }
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    for (int32_t points : {30, 10, 20}) {
      cursor.InitRecord(buffer.data());
      cursor.PutField(2, buffer.data(), &points, false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    view.RecordCount = cursor.GetRecordCount();
    ReadRowsAndWords(cursor, view);
    if (c.InTransaction) Directory.CommitTransaction(true, false, false);
    cursor.CloseCursor(false);
    return view;
  }
};

// What a fresh cursor finds stored in a closed table.
TView StoredView(TDataDirectory& directory, const std::string& name) {
  TDataCursor cursor(&directory);
  cursor.SetTableName(name);
  cursor.OpenCursor(false);
  TView view;
  view.Open = cursor.IsOpen;
  view.FieldCount = cursor.GetPhysicalFieldCount();
  view.BufferSize = cursor.RecordBufferSize;
  view.RecordCount = cursor.GetRecordCount();
  cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
  ReadRowsAndWords(cursor, view);
  cursor.CloseCursor(false);
  return view;
}

TEST_P(OpenWhenCreatedTest, TheCursorIsLeftAsACloseAndReopenLeavesIt) {
  const TView reopened = CreateAndUse("Reopened", false);
  const TView leftOpen = CreateAndUse("LeftOpen", true);
  EXPECT_TRUE(leftOpen.Open);
  EXPECT_EQ(leftOpen, reopened);
  EXPECT_EQ(leftOpen.Points, (std::vector<int32_t>{30, 10, 20}));
  EXPECT_GT(leftOpen.StopWords, 0);
  const TCreateCase& c = GetParam();
  if (c.InMemory || c.Temporary) return;
  // Closed and opened again, the stored tables hold the same.
  EXPECT_EQ(StoredView(Directory, "LeftOpen"), StoredView(Directory, "Reopened"));
  EXPECT_EQ(StoredView(Directory, "LeftOpen").Points, (std::vector<int32_t>{30, 10, 20}));
}

const TCreateCase Cases[] = {
    {"MemoryResult", true, true, true, false, false},
    {"MemoryResultInTransaction", true, true, true, true, false},
    {"DiskTable", false, false, false, false, false},
    {"DiskTableWithBlobs", false, false, false, false, true},
    {"DiskTableInTransaction", false, false, false, true, false},
    {"DiskTemporaryResult", false, true, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Tables, OpenWhenCreatedTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TCreateCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace kestrova::engine_tests
