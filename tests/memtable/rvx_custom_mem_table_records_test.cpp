/*
 * Exercises a memory table through its public dataset interface: walking rows in index order,
 * following bookmarks, and writing and reading fields of many types. The first fixture holds a
 * small table with two descending indexes; the second holds one column per field type and runs
 * once for each performance mode, while the plain tests build their own tables. A test defines
 * fields and settings on the closed table, opens it, adds rows, and then moves the cursor with
 * First or calls Refresh before it reads. Values reach a row either through Edit and the field
 * objects, which Cancel undoes, or by the Populate methods straight into a stored record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "memtable/error_message.h"
#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/bcd_field.h"
#include "platform/base/date_time.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/data/wide_string_field.h"

namespace {

using memtable_test::AddField;
using memtable_test::AddRow;
using memtable_test::DeleteRow;
using memtable_test::EditRowKeepingVersion;

using memtable_test::MessageOf;

// A memory table that shows what the dataset framework keeps to itself.
class TExposedMemTable : public TrvxMemTable {
 public:
  using TrvxCustomMemTable::GetRecordSize;
  using TrvxMemTable::TrvxMemTable;
};

// Fixture for tests about order, record numbers and bookmarks. PointsTot and Potential each have
// an index, so one set of rows can be walked in two different orders.
class StandingsWalkTest : public ::testing::Test {
 protected:
  // The table gets its fields and index definitions here but stays closed, so that a test can
  // still pick an index or switch versioning on before Open, or look at the closed table itself.
  StandingsWalkTest() {
    AddField(Table, "Id", ftInteger);
    AddField(Table, "Name", ftString, 30);
    AddField(Table, "PointsTot", ftInteger);
    AddField(Table, "Potential", ftInteger);
    Table.IndexDefs().Add("IndexPointsDesc", "PointsTot", {ixDescending});
    Table.IndexDefs().Add("IndexPotentialDesc", "Potential", {ixDescending});
  }

  // Returns the stored record, which a test needs later to delete or edit that very row. The name
  // follows from the id, so id 7 is stored as "P7".
  PrvxRecord Add(int32_t id, int32_t points, int32_t potential) {
    return AddRow(
        Table,
        {{"Id", id}, {"Name", "P" + std::to_string(id)}, {"PointsTot", points}, {"Potential", potential}});
  }
  int32_t Id() { return Table.FieldByName("Id").AsInteger(); }

  TrvxMemTable Table{nullptr};
};

}  // namespace

// An open table without rows stands at both ends at once. Its record number is -1, not 0, its
// bookmark is empty, and reading a field gives null instead of raising.
TEST_F(StandingsWalkTest, AnEmptyTableHasNoRowsAndNoRecordNumber) {
  Table.Open();
  Table.First();
  EXPECT_TRUE(Table.Eof());
  EXPECT_TRUE(Table.Bof());
  EXPECT_TRUE(Table.IsEmpty());
  EXPECT_EQ(Table.RecNo(), -1);
  EXPECT_EQ(Table.RecordCount(), 0);
  EXPECT_TRUE(Table.GetBookmark().empty());
  EXPECT_EQ(Table.GetActiveRecord(), nullptr);
  EXPECT_TRUE(Table.FieldByName("Id").IsNull());
}

// Relies on the fixture leaving the table closed: there is deliberately no Open before the call.
TEST_F(StandingsWalkTest, RecordCountOfAClosedTableIsRefused) {
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table.RecordCount(); }),
            "Cannot perform this operation on a closed dataset");
}

TEST_F(StandingsWalkTest, DescendingWalkWithRecordNumbers) {
  // Only the field is named here. The descending order comes from the index defined on PointsTot
  // in the fixture.
  Table.SetIndexFieldNames("PointsTot");
  Table.Open();
  Add(1, 5, 0);
  Add(2, 9, 0);
  Add(3, 7, 0);
  std::vector<int32_t> points;
  std::vector<int> recNos;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    points.push_back(Table.FieldByName("PointsTot").AsInteger());
    recNos.push_back(Table.RecNo());
  }
  EXPECT_EQ(points, (std::vector<int32_t>{9, 7, 5}));
  // Record numbers are one-based positions in the active index order, not ids: the row with 9
  // points is number 1 although it was added second.
  EXPECT_EQ(recNos, (std::vector<int>{1, 2, 3}));
  std::vector<int32_t> backwards;
  for (Table.Last(); !Table.Bof(); Table.Prior())
    backwards.push_back(Table.FieldByName("PointsTot").AsInteger());
  EXPECT_EQ(backwards, (std::vector<int32_t>{5, 7, 9}));
  EXPECT_EQ(Table.RecordCount(), 3);
}

TEST_F(StandingsWalkTest, RecordNumbersMoveTheCursorAndAfterScrollSeesTheNewRow) {
  Table.SetIndexFieldNames("PointsTot");
  Table.Open();
  // Points are 10 to 50 for ids 1 to 5, so in descending order position 1 is id 5, position 4 is
  // id 2 and position 5 is id 1.
  for (int32_t id = 1; id <= 5; ++id) Add(id, id * 10, 0);
  Table.First();
  std::vector<int32_t> seen;
  // Set after First, so that the list holds only the scrolls caused by the record number moves
  // below.
  Table.AfterScroll = [&](TDataSet&) { seen.push_back(Id()); };
  Table.SetRecNo(4);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(Table.RecNo(), 4);
  EXPECT_EQ(seen, (std::vector<int32_t>{2}));
  // Outside the rows or on the current row nothing happens.
  for (int value : {0, 6, 4}) Table.SetRecNo(value);
  EXPECT_EQ(seen.size(), 1u);
  Table.Next();
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(Table.RecNo(), 5);
}

TEST_F(StandingsWalkTest, FindFirstAndFindNextWalkTheRowsInIndexOrder) {
  Table.SetIndexFieldNames("PointsTot");
  Table.Open();
  Add(1, 1, 0);
  Add(2, 3, 0);
  Add(3, 2, 0);
  std::vector<int32_t> ids;
  // The loop ends when FindNext finds no further row. That failed call is what makes Found false
  // below, and the cursor can still be moved by FindLast and FindPrior afterwards.
  for (bool found = Table.FindFirst(); found; found = Table.FindNext()) ids.push_back(Id());
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_FALSE(Table.Found());
  EXPECT_TRUE(Table.FindLast());
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(Table.FindPrior());
  EXPECT_EQ(Id(), 3);
}

// By points the rows run 2, 3, 1 and by potential 1, 3, 2. Id 3 is in the middle both times while
// the other two swap ends, which is what turns the comparison result round after the switch.
TEST_F(StandingsWalkTest, ABookmarkSurvivesAnIndexSwitch) {
  Table.Open();
  Add(1, 5, 30);
  Add(2, 9, 10);
  Add(3, 7, 20);
  Table.SetIndexName("IndexPointsDesc");
  Table.First();
  Table.Next();
  ASSERT_EQ(Id(), 3);
  const TBookmark middle = Table.GetBookmark();
  Table.Last();
  const TBookmark last = Table.GetBookmark();
  // The result tells which row comes first in the order active at the time of the call: -1 while
  // points decide, 1 for the same two bookmarks once potential decides.
  EXPECT_EQ(Table.CompareBookmarks(middle, last), -1);
  EXPECT_EQ(Table.CompareBookmarks(last, middle), 1);
  EXPECT_EQ(Table.CompareBookmarks(middle, middle), 0);

  // The switch keeps the cursor on its row, and the bookmark still leads to its row.
  Table.SetIndexName("IndexPotentialDesc");
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(Table.RecNo(), 1);
  Table.GotoBookmark(middle);
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(Table.RecNo(), 2);
  EXPECT_EQ(Table.CompareBookmarks(middle, last), 1);
  // Without an index the rows stand in the order they were added, so id 3 moves from number 2 to
  // number 3 while the cursor stays on it.
  Table.SetIndexName("");
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(Table.RecNo(), 3);
}

TEST_F(StandingsWalkTest, BookmarksOfGoneRowsAreInvalidAndNeverFollowed) {
  Table.Open();
  PrvxRecord first = Add(1, 5, 0);
  Add(2, 9, 0);
  Table.First();
  const TBookmark deleted = Table.GetBookmark();
  Table.Last();
  const TBookmark kept = Table.GetBookmark();
  DeleteRow(Table, first);
  // The freed slot is taken by a new row: a record pointer would now name that row.
  Add(3, 1, 0);
  EXPECT_FALSE(Table.BookmarkValid(deleted));
  EXPECT_TRUE(Table.BookmarkValid(kept));
  // Comparing with a bookmark that names no row gives 0, so 0 alone does not prove that two
  // bookmarks name the same row.
  EXPECT_EQ(Table.CompareBookmarks(deleted, kept), 0);
  Table.Refresh();
  // The cursor is put on id 3 first, so that the jump to the deleted row's bookmark can be seen to
  // leave it there.
  Table.Last();
  Table.GotoBookmark(deleted);
  EXPECT_EQ(Id(), 3);
  Table.GotoBookmark(kept);
  EXPECT_EQ(Id(), 2);

  // One bookmark is too short, and one is filled with 0xFF bytes that match no row. Both must be
  // reported invalid without raising.
  const std::vector<TBookmark> malformed = {TBookmark(3, 0), TBookmark(8, 0xFF)};
  for (const TBookmark& bookmark : malformed) EXPECT_FALSE(Table.BookmarkValid(bookmark));
  // A bookmark of another store names nothing here even when the ids match.
  TrvxMemTable other(nullptr);
  AddField(other, "Id", ftInteger);
  other.Open();
  AddRow(other, {{"Id", 7}});
  AddRow(other, {{"Id", 8}});
  other.Last();
  EXPECT_FALSE(Table.BookmarkValid(other.GetBookmark()));
  // Emptying the store draws a new data id: old bookmarks name nothing.
  Table.Close();
  Table.Open();
  Add(9, 1, 0);
  EXPECT_FALSE(Table.BookmarkValid(kept));
}

// A bookmark of another size (of a table of the database engine, or cut short) names no row: the
// cursor stays, and not a byte past the bookmark is read (each is a heap block of exactly its
// size, so that such a read is a sanitizer's report). An export from such a start begins where
// the table stands.
TEST_F(StandingsWalkTest, ABookmarkOfAnotherSizeLeavesTheCursorWhereItIs) {
  Table.Open();
  for (int32_t id = 1; id <= 3; ++id) Add(id, id * 10, 0);
  // With no index active, record 3 is id 3. Its bookmark supplies the bytes that are cut short
  // below.
  Table.SetRecNo(3);
  const TBookmark third = Table.GetBookmark();
  for (const std::size_t size : {std::size_t{1}, std::size_t{4}, std::size_t{5}, third.size() - 1}) {
    SCOPED_TRACE(size);
    TBookmark foreign(third.begin(), third.begin() + static_cast<std::ptrdiff_t>(size));
    foreign.shrink_to_fit();
    // The cursor is moved to id 1, away from the row the cut bookmark was made from. Following the
    // fragment by mistake would show up as id 3.
    Table.First();
    Table.GotoBookmark(foreign);
    EXPECT_EQ(Id(), 1);
    EXPECT_FALSE(Table.BookmarkValid(foreign));
    EXPECT_EQ(Table.CompareBookmarks(foreign, third), 0);
    // The bounds of a variant array are inclusive, so a bookmark of 5 bytes needs the range 0 to
    // 4.
    Variant start = VarArrayCreate({0, static_cast<int32_t>(size) - 1}, varByte);
    std::copy(foreign.begin(), foreign.end(), VarArrayLock(start).begin());
    // Asks for one row of the Id column. Since the start names no row, the export begins at the
    // cursor, which gives id 1.
    Variant rows = Table.GetRows(1, start, Variant("Id"));
    EXPECT_EQ(VarArrayGet(rows, {0, 0}).AsInteger(), 1);
  }
  Table.GotoBookmark(third);
  EXPECT_EQ(Id(), 3);
}

TEST_F(StandingsWalkTest, ABookmarkStillLeadsToItsRowAfterARollbackReplacedTheRecord) {
  Table.SetEnableVersioning(true);
  Table.SetVersioningMode(mtvmAllSinceCheckPoint);
  Table.Open();
  Add(1, 5, 0);
  PrvxRecord second = Add(2, 9, 0);
  Table.Last();
  const TBookmark bookmark = Table.GetBookmark();
  TrvxCommon& store = Table.GetCommon();
  // The id is copied before the edit and the rollback. Afterwards the old pointer is only compared
  // with the record found, never followed.
  const int32_t uniqueId = second->UniqueRecordID;
  // The level is raised before the edit, so that the edit belongs to the transaction that Rollback
  // undoes.
  store.IncTransactionLevel();
  EditRowKeepingVersion(Table, second, {{"PointsTot", 99}});
  {
    // One lock covers the rollback, the return to the former level and the index rebuild. The
    // rebuild comes last because the rollback has put another record in the row's place, and the
    // indexes must lead to that one.
    TrvxCommon::TLockGuard hold(store);
    store.Rollback();
    store.DecTransactionLevel();
    store.RebuildIndexes();
  }
  // The row now lives in another record (the one before the edit).
  EXPECT_NE(store.FindUniqueRecord(uniqueId), nullptr);
  EXPECT_NE(store.FindUniqueRecord(uniqueId), second);
  EXPECT_TRUE(Table.BookmarkValid(bookmark));
  Table.Refresh();
  Table.First();
  Table.GotoBookmark(bookmark);
  EXPECT_EQ(Id(), 2);
  // The value from before the edit is back: 9, not 99.
  EXPECT_EQ(Table.FieldByName("PointsTot").AsInteger(), 9);
}

// Compares the table with a plain vector of rows that is sorted by the standard library. The fixed
// seed gives the same rows, deletions and probes on each run, so a failure can be repeated.
TEST_F(StandingsWalkTest, RandomRowsWalkInEveryIndexOrderAsASortedModelSays) {
  std::mt19937 random(20240321);
  Table.Open();
  struct TRow {
    int32_t Id, Points, Potential;
  };
  std::vector<TRow> rows;
  std::map<int32_t, PrvxRecord> records;
  for (int32_t id = 1; id <= 300; ++id) {
    // Initializers in braces are evaluated from left to right, so points are drawn before
    // potential. With 300 rows and only 25 possible point values, ties are certain.
    const TRow row{id, static_cast<int32_t>(random() % 25), static_cast<int32_t>(random() % 60)};
    rows.push_back(row);
    records[id] = Add(row.Id, row.Points, row.Potential);
  }
  // Delete a third of them; their bookmarks go invalid, the others stay valid.
  std::map<int32_t, TBookmark> bookmarks;
  // All bookmarks are taken before the deletions and the index switches, and are used again after
  // both.
  for (Table.First(); !Table.Eof(); Table.Next()) bookmarks[Id()] = Table.GetBookmark();
  std::vector<TRow> kept;
  for (const TRow& row : rows) {
    if (random() % 3 == 0) {
      DeleteRow(Table, records[row.Id]);
    } else {
      kept.push_back(row);
    }
  }
  Table.Refresh();
  for (const auto& [id, bookmark] : bookmarks) {
    // The capture names id anew because C++17 does not let a lambda capture a structured binding
    // directly.
    const bool alive = std::any_of(kept.begin(), kept.end(), [id = id](const TRow& r) { return r.Id == id; });
    EXPECT_EQ(Table.BookmarkValid(bookmark), alive) << id;
  }

  struct TOrder {
    const char* Index;
    std::function<int32_t(const TRow&)> Key;
  };
  // Each key is chosen so that the same descending sort fits all three orders. Without an index
  // the rows run by rising id, so the id is negated: 1, 2, 3 become -1, -2, -3.
  const std::vector<TOrder> orders = {{"", [](const TRow& r) { return -r.Id; }},
                                      {"IndexPointsDesc", [](const TRow& r) { return r.Points; }},
                                      {"IndexPotentialDesc", [](const TRow& r) { return r.Potential; }}};
  for (const TOrder& order : orders) {
    SCOPED_TRACE(order.Index);
    Table.SetIndexName(order.Index);
    std::vector<int32_t> expectedKeys;
    for (const TRow& row : kept) expectedKeys.push_back(order.Key(row));
    std::sort(expectedKeys.begin(), expectedKeys.end(), std::greater<>());
    std::vector<int32_t> ids;
    std::vector<int32_t> keys;
    for (Table.First(); !Table.Eof(); Table.Next()) {
      ids.push_back(Id());
      keys.push_back(order.Key(TRow{Id(), Table.FieldByName("PointsTot").AsInteger(),
                                    Table.FieldByName("Potential").AsInteger()}));
      ASSERT_EQ(Table.RecNo(), static_cast<int>(ids.size()));
    }
    // Keys are compared and not ids, because the model does not say in which order rows with equal
    // keys come.
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(Table.RecordCount(), static_cast<int>(kept.size()));
    std::vector<int32_t> backwards;
    // The backward walk is compared by id, so rows with equal keys must also come in exactly the
    // reverse of their forward order.
    for (Table.Last(); !Table.Bof(); Table.Prior()) backwards.push_back(Id());
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, ids);
    // Bookmarks and record numbers agree with the walk.
    for (int probe = 0; probe < 20; ++probe) {
      // Positions in the vector count from zero and record numbers from one, hence the added 1
      // below. The modulo needs at least one row left after the deletions.
      const auto position = static_cast<int>(random() % ids.size());
      Table.SetRecNo(position + 1);
      ASSERT_EQ(Id(), ids[static_cast<size_t>(position)]);
      const TBookmark bookmark = bookmarks[Id()];
      // Leaves the row first, so that the bookmark and not the earlier SetRecNo brings the cursor
      // back to it.
      Table.First();
      Table.GotoBookmark(bookmark);
      EXPECT_EQ(Id(), ids[static_cast<size_t>(position)]);
      EXPECT_EQ(Table.RecNo(), position + 1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Field data

namespace {

// One column of the field data tests: its definition, a sample value, and how to compare and store
// that value. CompareText is set for the string and guid columns as well as for the bytes columns.
struct TFieldCase {
  const char* Name;
  TFieldType Type;
  int Size;
  Variant Value;
  // Bytes fields compare by their bytes, the others by value.
  bool CompareText = false;
  // PopulateField stores values of this type.
  bool Populates = true;
};

TDateTime Day() {
  return EncodeDate(2024, 3, 21);
}
// Carries a quarter of a second, so that a field dropping the milliseconds would not compare
// equal.
TDateTime Moment() {
  return EncodeDate(2024, 3, 21) + EncodeTime(13, 45, 30, 250);
}

// The samples are picked to expose lossy storage. 65535 does not fit a signed 16-bit number,
// 9007199254740993 is 2^53 + 1 and would lose its last digit in a double, and the Raw value has a
// zero byte inside, so it is built with an explicit length of 4. The Wide literal is split after
// \xEF because the following "c" would otherwise be read as another hex digit.
std::vector<TFieldCase> FieldCases() {
  return {
      {"Str", ftString, 20, Variant("Kestrova"), true},
      {"LongStr", ftString, 30, Variant("A name longer than twelve"), true},
      {"Fixed", ftFixedChar, 10, Variant("abc"), true},
      {"Wide", ftWideString, 16,
       Variant("\xDCn\xEF"
               "cod\xE9 wide txt"),
       true},
      {"Small", ftSmallint, 0, Variant(int16_t{-1234})},
      {"Int", ftInteger, 0, Variant(int32_t{123456789})},
      {"Word", ftWord, 0, Variant(int32_t{65535})},
      {"Auto", ftAutoInc, 0, Variant(int32_t{42})},
      {"Large", ftLargeint, 0, Variant(int64_t{9007199254740993})},
      {"Bool", ftBoolean, 0, Variant(true)},
      {"Float", ftFloat, 0, Variant(3.25)},
      {"Money", ftCurrency, 0, Variant(12.5)},
      {"Bcd", ftBCD, 2, Variant(Currency(123.45))},
      {"Date", ftDate, 0, Variant::FromDateTime(Day())},
      {"Time", ftTime, 0, Variant::FromDateTime(EncodeTime(13, 45, 30, 250))},
      {"Stamp", ftDateTime, 0, Variant::FromDateTime(Moment())},
      {"SqlStamp", ftTimeStamp, 0, Variant::FromDateTime(Moment())},
      {"Guid", ftGuid, 38, Variant("{12345678-1234-1234-1234-123456789ABC}"), true},
      {"Raw", ftBytes, 4, Variant(std::string("\x01\x00\x03\x04", 4)), true, false},
      {"VarRaw", ftVarBytes, 8, Variant(std::string("\x05\x06\x07", 3)), true, false},
  };
}

// A failed ASSERT leaves only this function, so a null field is reported without being compared
// and the caller goes on with its next column.
void ExpectValue(TField& field, const TFieldCase& c) {
  SCOPED_TRACE(c.Name);
  ASSERT_FALSE(field.IsNull());
  if (c.CompareText) {
    EXPECT_EQ(field.AsString(), c.Value.AsString());
  } else {
    EXPECT_EQ(VarCompareValue(field.Value(), c.Value), vrEqual) << field.AsString();
  }
}

// Fixture with a column for each field case, run in each performance mode. The mode decides
// whether a long string lives in the record itself or in a block of its own.
class FieldDataTest : public ::testing::TestWithParam<TrvxPerformance> {
 protected:
  FieldDataTest() {
    Table.SetName("memAll");
    AddField(Table, "Id", ftInteger);
    for (const TFieldCase& c : Cases) {
      TField& field = AddField(Table, c.Name, c.Type, c.Size);
      // Only the BCD field has a precision to set; the cast gives null for the other types. It is
      // set before Open, like the sizes.
      if (auto* bcd = dynamic_cast<TBCDField*>(&field)) bcd->SetPrecision(10);
    }
    // The mode is chosen while the table is closed, before Open fixes how its records are laid
    // out.
    Table.SetPerformance(GetParam());
    Table.Open();
  }

  std::vector<TFieldCase> Cases = FieldCases();
  TExposedMemTable Table{nullptr};
};

}  // namespace

TEST_P(FieldDataTest, EveryTypeIsWrittenAndReadThroughTheFields) {
  AddRow(Table, {{"Id", 1}});
  Table.First();
  Table.Edit();
  // All columns are written before the first one is read back, so a write that spilled into a
  // neighbouring column would be noticed.
  for (const TFieldCase& c : Cases) Table.FieldByName(c.Name).SetValue(c.Value);
  for (const TFieldCase& c : Cases) ExpectValue(Table.FieldByName(c.Name), c);
  // Null through the fields, then a value again.
  for (const TFieldCase& c : Cases) {
    TField& field = Table.FieldByName(c.Name);
    field.Clear();
    EXPECT_TRUE(field.IsNull()) << c.Name;
    field.SetValue(c.Value);
  }
  for (const TFieldCase& c : Cases) ExpectValue(Table.FieldByName(c.Name), c);
  // Nothing was stored: cancelling shows the row as it is.
  Table.Cancel();
  for (const TFieldCase& c : Cases) EXPECT_TRUE(Table.FieldByName(c.Name).IsNull()) << c.Name;
}

TEST_P(FieldDataTest, StoredValuesAreReadInEveryRowOfTheWalk) {
  for (int32_t id = 1; id <= 3; ++id) {
    PrvxRecord row = AddRow(Table, {{"Id", id}});
    for (const TFieldCase& c : Cases) {
      // Stores into the record directly, without Edit or Post. The bytes columns are left out here
      // and in the walk below.
      if (c.Populates) Table.PopulateField(row, &Table.FieldByName(c.Name), c.Value);
    }
  }
  int rows = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    ++rows;
    for (const TFieldCase& c : Cases) {
      if (c.Populates) ExpectValue(Table.FieldByName(c.Name), c);
    }
  }
  EXPECT_EQ(rows, 3);
}

// The stored block holds all 200 characters and the field's size of 30 applies on reading. In the
// fast mode the string has its place inside the record, so the call stores nothing and the field
// stays null.
TEST_P(FieldDataTest, AStoredValueLongerThanTheFieldIsCutWhenRead) {
  const bool varLength = GetParam() != mtpfFast;
  PrvxRecord row = AddRow(Table, {{"Id", 1}});
  const std::string longValue(200, 'x');
  Table.PopulateVarLength(row, &Table.FieldByName("LongStr"), longValue.data(),
                          static_cast<int32_t>(longValue.size()));
  Table.First();
  if (varLength) {
    EXPECT_EQ(Table.FieldByName("LongStr").AsString(), std::string(30, 'x'));
  } else {
    // An in-line slot takes no block.
    EXPECT_TRUE(Table.FieldByName("LongStr").IsNull());
  }
}

INSTANTIATE_TEST_SUITE_P(PerformanceModes, FieldDataTest,
                         ::testing::Values(mtpfFast, mtpfBalanced, mtpfSmall));

// Goes through the refusals one at a time: not editing, a read-only field, then a read-only table,
// which is reported with the field's message. Making the table read-only does not end the edit
// already begun, and IgnoreReadOnly lets the write through.
TEST(MemTableFieldData, WritesOutsideTheEditStatesAndToReadOnlyFieldsAreRefused) {
  TrvxMemTable table(nullptr);
  table.SetName("memT");
  AddField(table, "Id", ftInteger);
  AddField(table, "Name", ftString, 10);
  table.Open();
  AddRow(table, {{"Id", 1}, {"Name", "Ann"}});
  table.First();
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { table.FieldByName("Name").SetAsString("Bob"); }),
            "memT: Dataset is not in edit mode.");
  table.Edit();
  table.FieldByName("Name").SetReadOnly(true);
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { table.FieldByName("Name").SetAsString("Bob"); }),
            "Field Name is read only");
  table.FieldByName("Name").SetReadOnly(false);
  table.SetReadOnly(true);
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { table.FieldByName("Id").SetAsInteger(2); }),
            "Field Id is read only");
  table.SetIgnoreReadOnly(true);
  table.FieldByName("Id").SetAsInteger(2);
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Ann");
  table.Cancel();
  // IgnoreReadOnly lets field writes pass but does not make the table report itself as modifiable.
  EXPECT_FALSE(table.CanModify());
}

TEST(MemTableFieldData, ARefusedValueLeavesTheFieldAsItWas) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  TField& points = AddField(table, "Points", ftInteger);
  table.Open();
  AddRow(table, {{"Id", 1}});
  table.First();
  table.Edit();
  // The handler sees the new value through the field itself, before it is accepted. Raising from
  // it must bring back what was there: null the first time, 7 the second.
  points.OnValidate = [](TField& field) {
    if (field.AsInteger() < 0) throw EDatabaseError("negative");
  };
  EXPECT_THROW(points.SetAsInteger(-5), EDatabaseError);
  EXPECT_TRUE(points.IsNull());
  points.SetAsInteger(7);
  EXPECT_THROW(points.SetAsInteger(-5), EDatabaseError);
  EXPECT_EQ(points.AsInteger(), 7);
  table.Cancel();
}

TEST(MemTableFieldData, ModifiedFlagsFollowTheFieldsWritten) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  AddField(table, "Name", ftString, 10);
  table.Open();
  AddRow(table, {{"Id", 1}});
  // Flags are cleared after the row is added, so that only the write to Name can set one. They are
  // numbered by field position: 0 is Id, 1 is Name.
  table.GetCommon().ClearModifiedFlags();
  table.First();
  table.Edit();
  table.FieldByName("Name").SetAsString("x");
  EXPECT_FALSE(table.GetCommon().GetModifiedFlag(0));
  EXPECT_TRUE(table.GetCommon().GetModifiedFlag(1));
  EXPECT_TRUE(table.Modified());
  table.Cancel();
}

TEST(MemTableFieldData, CalculatedFieldsAreComputedForEveryFetchedRow) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  TField& twice = *CreateFieldOfType(ftInteger, table, "Twice");
  twice.SetFieldKind(fkCalculated);
  twice.SetDataSet(&table);
  TField& label = *CreateFieldOfType(ftWideString, table, "Label");
  // Four characters are kept, so the text "#1abcdef" set by the handler reads as "#1ab".
  label.SetSize(4);
  label.SetFieldKind(fkCalculated);
  label.SetDataSet(&table);
  int calculations = 0;
  table.OnCalcFields = [&](TDataSet& dataSet) {
    ++calculations;
    const int32_t id = dataSet.FieldByName("Id").AsInteger();
    dataSet.FieldByName("Twice").SetAsInteger(2 * id);
    dataSet.FieldByName("Label").SetAsString("#" + std::to_string(id) + "abcdef");
  };
  table.Open();
  for (int32_t id = 1; id <= 3; ++id) AddRow(table, {{"Id", id}});
  std::vector<int32_t> values;
  std::vector<std::string> labels;
  for (table.First(); !table.Eof(); table.Next()) {
    values.push_back(twice.AsInteger());
    labels.push_back(label.AsString());
  }
  EXPECT_EQ(values, (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(labels, (std::vector<std::string>{"#1ab", "#2ab", "#3ab"}));
  // A lower bound only: each of the three rows is calculated at least once, but a row may be
  // calculated again when it is fetched again.
  EXPECT_GE(calculations, 3);
  // Outside the OnCalcFields handler a calculated field is refused like any other while browsing.
  // The message has no table name in front because this table was given none.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { twice.SetAsInteger(1); }), "Dataset is not in edit mode.");
}

TEST(MemTableFieldData, RecordsBeyondSixtyFourKilobytesKeepTheirWholeSize) {
  TExposedMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  // 70000 is beyond the 65535 that 16 bits can count; a size kept in 16 bits would wrap to 4464.
  AddField(table, "Notes", ftString, 70000);
  table.Open();
  EXPECT_GT(table.GetRecordSize(), 70000);
  AddRow(table, {{"Id", 1}});
  table.First();
  table.Edit();
  const std::string text(70000, 'n');
  table.FieldByName("Notes").SetAsString(text);
  EXPECT_EQ(table.FieldByName("Notes").AsString(), text);
  table.Cancel();
}

TEST(MemTablePopulate, ValuesAreConvertedToTheStoredForm) {
  TrvxMemTable table(nullptr);
  AddField(table, "Name", ftString, 5);
  AddField(table, "Small", ftSmallint);
  AddField(table, "Large", ftLargeint);
  AddField(table, "When", ftDate);
  table.Open();
  PrvxRecord row = AddRow(table, {});
  table.PopulateField(row, &table.FieldByName("Name"), Variant("Longer than five"));
  // The largest 64-bit number cannot pass through a double unchanged, so reading it back exactly
  // shows that it was stored as an integer.
  table.PopulateField(row, &table.FieldByName("Large"), Variant(int64_t{9223372036854775807}));
  table.PopulateField(row, &table.FieldByName("When"), Variant("2024-03-21"));
  table.First();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Longe");
  EXPECT_EQ(table.FieldByName("Large").AsLargeInt(), int64_t{9223372036854775807});
  EXPECT_EQ(table.FieldByName("When").AsDateTime(), EncodeDate(2024, 3, 21));
  // A number that 16 bits cannot hold is refused rather than stored as another.
  EXPECT_THROW(table.PopulateField(row, &table.FieldByName("Small"), Variant(int32_t{70000})),
               EVariantOverflowError);
  // A fraction is cut toward zero for an integer field: -2.75 is stored as -2, not rounded to -3.
  table.PopulateField(row, &table.FieldByName("Large"), Variant(-2.75));
  table.PopulateField(row, &table.FieldByName("Name"), Null());
  // The cursor is already on this row, so Refresh is needed to read the stored record again after
  // it was changed directly.
  table.Refresh();
  EXPECT_EQ(table.FieldByName("Large").AsLargeInt(), -2);
  EXPECT_TRUE(table.FieldByName("Name").IsNull());
}

TEST(MemTablePopulate, RecordValuesMustMatchTheFieldsNamed) {
  TrvxMemTable table(nullptr);
  AddField(table, "A", ftInteger);
  AddField(table, "B", ftInteger);
  table.Open();
  PrvxRecord row = AddRow(table, {});
  table.PopulateRecord(row, "A;B", VarArrayOf({Variant(1), Variant(2)}));
  // A single field takes a bare value instead of an array. Only B changes, from 2 to 5, and A
  // keeps its 1.
  table.PopulateRecord(row, "B", Variant(5));
  table.First();
  EXPECT_EQ(table.FieldByName("A").AsInteger(), 1);
  EXPECT_EQ(table.FieldByName("B").AsInteger(), 5);
  // The three refusals are a bare value for two fields, an empty field list, and an array of two
  // dimensions (2 by 2) where a flat list is expected.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { table.PopulateRecord(row, "A;B", Variant(1)); }),
            "More fields than values");
  EXPECT_EQ(MessageOf<EMemTableError>([&] { table.PopulateRecord(row, "", Variant(1)); }),
            "There must be at least one field");
  EXPECT_EQ(MessageOf<EMemTableError>([&] {
              table.PopulateRecord(row, "A", VarArrayCreate({0, 1, 0, 1}, varVariant));
            }),
            "Values variant array has invalid dimension count");
}

TEST(MemTableRecordTag, TagsNeedACurrentRecordAndReachTheStoredRow) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  table.Open();
  EXPECT_EQ(MessageOf<EMemTableError>([&] { table.GetRecordTag(); }), "No current record.");
  EXPECT_EQ(MessageOf<EMemTableError>([&] { table.SetRecordTag(1); }), "No current record.");
  PrvxRecord row = AddRow(table, {{"Id", 1}});
  table.First();
  // A tag needs no Edit: it goes straight to the stored record, as the read through the row
  // pointer shows.
  table.SetRecordTag(17);
  EXPECT_EQ(table.GetRecordTag(), 17);
  EXPECT_EQ(row->Tag, 17);
}

TEST(MemTablePopulate, AnIntegerIsConvertedBeforeItsSlotChanges) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  table.Open();
  PrvxRecord row = AddRow(table, {{"Id", 5}});
  TField* id = &table.FieldByName("Id");
  table.GetCommon().ClearModifiedFlags();
  struct TCase {
    Variant Value;
    bool Refused;
    int32_t Stored;
  };
  // The cases run in order on one row, and Stored is what the field holds after each. True is
  // stored as -1, and the two refused cases, 2^40 being too large for 32 bits and a word that is
  // no number, must leave that -1 in place.
  const TCase cases[] = {
      {Variant(int32_t{-7}), false, -7},        {Variant("12"), false, 12},
      {Variant(int16_t{300}), false, 300},      {Variant(true), false, -1},
      {Variant(int64_t{1} << 40), true, -1},    {Variant("twelve"), true, -1},
      {Variant(int32_t{2147483647}), false, 2147483647},
  };
  for (const TCase& each : cases) {
    if (each.Refused) {
      // Any exception type will do, since an overflow and unreadable text are different kinds of
      // failure.
      EXPECT_ANY_THROW(table.PopulateField(row, id, each.Value)) << VarToStr(each.Value);
    } else {
      table.PopulateField(row, id, each.Value);
    }
    table.Refresh();
    // A refused value leaves the one written before it.
    EXPECT_EQ(id->AsInteger(), each.Stored) << VarToStr(each.Value);
  }
  EXPECT_TRUE(table.GetCommon().GetModifiedFlag(0));
  table.PopulateField(row, id, Null());
  table.Refresh();
  EXPECT_TRUE(id->IsNull());
}

TEST(MemTableFieldData, AFieldIsReadFromItsSlotOfTheCurrentLayout) {
  // The same field objects change size and place between two opens; every read after the
  // second open follows the new layout.
  TrvxMemTable table(nullptr);
  TField& name = AddField(table, "Name", ftString, 4);
  TField& id = AddField(table, "Id", ftInteger);
  table.Open();
  AddRow(table, {{"Name", "abcd"}, {"Id", 1}});
  table.First();
  EXPECT_EQ(name.AsString(), "abcd");
  EXPECT_EQ(id.AsInteger(), 1);
  table.Close();
  // The table is closed and emptied before the size changes, so no row of the old layout is left
  // when Name grows from 4 to 12.
  table.EmptyTable();
  name.SetSize(12);
  table.Open();
  AddRow(table, {{"Name", "abcdefghijkl"}, {"Id", 2}});
  table.First();
  EXPECT_EQ(name.AsString(), "abcdefghijkl");
  EXPECT_EQ(id.AsInteger(), 2);
  // A second table on the store reads its own field objects from the owner's layout.
  TrvxMemTable other(nullptr);
  table.Close();
  // The limit is set while the table is closed, before the second table attaches to it. The owner
  // is then opened first, since the other one reads from its store.
  table.SetAttachMaxCount(2);
  AddField(other, "Name", ftString, 12);
  AddField(other, "Id", ftInteger);
  other.SetAttachedTo(&table);
  table.Open();
  other.Open();
  // The row is added through the owner only, so the values the second table shows must come from
  // the shared store.
  AddRow(table, {{"Name", "mnopqrstuvwx"}, {"Id", 3}});
  other.First();
  EXPECT_EQ(other.FieldByName("Name").AsString(), "mnopqrstuvwx");
  EXPECT_EQ(other.FieldByName("Id").AsInteger(), 3);
  // The attached table is closed before its owner goes away. Being declared later, it is also
  // destroyed first.
  other.Close();
}
