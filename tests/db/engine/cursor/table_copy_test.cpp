// A copy of a table holds each record's values as the source holds them, field by field: every
// kind of field, set or null, with and without a default, in the copy to another table and in
// the rewrite of optimise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"

namespace kestrova::engine_tests {
namespace {

class TableCopyTest : public TCursorTest {
 protected:
  // Defaults on a number, a float and a text: a null value of those becomes the default in a copy,
  // which fills each record from the target's defaults before putting the values that are set.
  void CreateKinds() {
    std::vector<TFieldDefinition> fields = {
        Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 12), Field(3, "Day", dtDate),
        Field(4, "Flag", dtBoolean),             Field(5, "Small", dtSmallInt),  Field(6, "Rate", dtFloat),
        Field(7, "Raw", dtBytes, 6),             Field(8, "At", dtTime),         Field(9, "Stamp", dtTimeStamp),
        Field(10, "Count", dtWord),              Field(11, "Big", dtLargeInt),   Field(12, "Score", dtInteger),
        Field(13, "Note", dtBlob, 0, sbMemo)};
    fields[1].DefaultValue.Set("none");
    fields[4].DefaultValue.Set("7");
    fields[5].DefaultValue.Set("0.25");
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    TDataCursor creator(&Directory);
    creator.SetTableName("Kinds");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                        indexes.data(), true, nullptr, {}, {}, false);
  }

  // Row r puts a value into field f unless (r + f) % nullEvery == 0, which puts null; the values
  // differ from row to row, and a longer text comes before a shorter one.
  void FillKinds(int32_t rows, int32_t nullEvery) {
    TDataCursor& cursor = OpenCursor("Kinds", true);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    for (int32_t r = 1; r <= rows; ++r) {
      cursor.InitRecord(buffer.data());
      for (int32_t f = 2; f <= 12; ++f) {
        if ((r + f) % nullEvery == 0) {
          cursor.PutField(f, buffer.data(), nullptr, false, false);
          continue;
        }
        std::array<uint8_t, 16> value{};
        if (f == 2) {
          const std::string text = std::string(static_cast<std::size_t>(12 - r % 12), 'a' + r % 26);
          std::memcpy(value.data(), text.c_str(), text.size());
        } else if (f == 4) {
          const uint16_t flag = r % 2;
          std::memcpy(value.data(), &flag, sizeof(flag));
        } else {
          for (std::size_t b = 0; b < value.size(); ++b) value[b] = static_cast<uint8_t>(r * 31 + f * 7 + b);
          if (f == 6 || f == 9) {
            const double number = r * 1.5 + f;
            std::memcpy(value.data(), &number, sizeof(number));
          }
        }
        cursor.PutField(f, buffer.data(), value.data(), false, false);
      }
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
    Cursors.clear();
  }

  // Each record's fields as read: null or the value's bytes, by record ID.
  std::vector<std::vector<std::string>> Values(const std::string& name) {
    TDataCursor& cursor = OpenCursor(name, true);
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    std::vector<std::vector<std::string>> rows;
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::vector<std::string> row{std::to_string(TDataCursor::GetRecordID(buffer.data()))};
      for (int32_t f = 2; f <= 12; ++f) {
        std::array<uint8_t, 256> value{};
        bool isNull = false;
        cursor.GetField(f, buffer.data(), value.data(), isNull);
        row.push_back(isNull ? "null"
                             : std::string(reinterpret_cast<const char*>(value.data()), FieldAt(cursor, f).PhysicalSize));
      }
      rows.push_back(row);
    }
    cursor.CloseCursor();
    Cursors.clear();
    return rows;
  }

  // The source's values with its nulls in Name, Small and Rate read as those fields' defaults.
  std::vector<std::vector<std::string>> WithDefaults(std::vector<std::vector<std::string>> rows) {
    TDataCursor& cursor = OpenCursor("Kinds", true);
    std::vector<uint8_t> defaults(cursor.RecordBufferSize, 0);
    cursor.InitRecord(defaults.data());
    for (auto& row : rows) {
      for (const int32_t f : {2, 5, 6}) {
        if (row[static_cast<std::size_t>(f) - 1] != "null") continue;
        std::array<uint8_t, 256> value{};
        bool isNull = true;
        cursor.GetField(f, defaults.data(), value.data(), isNull);
        EXPECT_FALSE(isNull);
        row[static_cast<std::size_t>(f) - 1] =
            std::string(reinterpret_cast<const char*>(value.data()), FieldAt(cursor, f).PhysicalSize);
      }
    }
    cursor.CloseCursor();
    Cursors.clear();
    return rows;
  }
};

TEST_F(TableCopyTest, EveryKindOfFieldIsCopiedSetOrNullWithNullsTakingTheDefaults) {
  for (const int32_t nullEvery : {3, 5, 1000}) {
    SCOPED_TRACE(nullEvery);
    if (Directory.DataTableExists("Kinds", false)) Directory.DeleteDataTable("Kinds", false);
    if (Directory.DataTableExists("Copy", false)) Directory.DeleteDataTable("Copy", false);
    CreateKinds();
    FillKinds(40, nullEvery);
    const std::vector<std::vector<std::string>> source = Values("Kinds");
    ASSERT_EQ(source.size(), 40u);
    const std::vector<std::vector<std::string>> expected = WithDefaults(source);
    if (nullEvery < 1000) {
      EXPECT_NE(expected, source);
    }

    OpenCursor("Kinds").CopyTable("", "Copy", true, false);
    Cursors.clear();
    EXPECT_EQ(Values("Copy"), expected);

    OpenCursor("Kinds", true, false).OptimizeTable("", true, false);
    Cursors.clear();
    EXPECT_EQ(Values("Kinds"), expected);
  }
}

}  // namespace
}  // namespace kestrova::engine_tests
