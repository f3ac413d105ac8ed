/*
 * Checks the indexes of an in-memory table: how they sort, search, filter, refuse duplicates and
 * follow changes to rows. A fixture opens a small three-field table, and each test adds indexes to
 * it, changes rows through the table and compares the index order with literal lists or a simple
 * model kept in standard containers. Search keys are loose rows that the fixture frees after the
 * test. Several tests depend on the order of calls, since an index can be out of order until it is
 * rebuilt, and a deleted row can be freed while an index is still in use. The last tests compare
 * two ways of sorting and share one store between two tables.
 */
#include "memtable/error_message.h"
#include "memtable/rvx_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_indexes.h"
#include "memtable/test_mem_table.h"
#include "platform/data/index_def.h"

namespace {

using memtable_test::MessageOf;

// Compared as a whole string with the message of the thrown error, so a change of wording in the
// library fails the tests that use it.
const char* const DupKey = "Duplicate index value. Operation aborted.";

// GoogleTest builds a new fixture for each test, so no rows, indexes or settings carry over from
// one test to the next.
class Indexes : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.AddField("Id", ftInteger);
    Table.AddField("Points", ftInteger);
    Table.AddField("Name", ftString, 20);
    Table.Open();
  }
  // Rows made by Key are not appended to the table, so the fixture has to free them. It does so
  // here, while Table and its store still exist to take them back.
  void TearDown() override {
    for (PrvxRecord r : Keys) Table.GetCommon()._InternalFreeRecord(r, true, true);
  }
  // Makes a loose row in the layout of Table and remembers it, so a test can build a key inside a
  // call without freeing it. The pointer is good until TearDown. A test with a table of its own
  // makes and frees its keys by hand.
  PrvxRecord Key(const std::vector<std::pair<std::string, Variant>>& values) {
    Keys.push_back(Table.NewRow(values));
    return Keys.back();
  }
  std::vector<std::string> Names(TrvxIndex& index) {
    std::vector<std::string> result;
    for (PrvxRecord r : index.References()) result.push_back(Table.GetString(r, "Name"));
    return result;
  }
  // Walks the slots of the store and skips the null ones. The result is in slot order, which
  // differs from append order once a freed slot has been reused, so tests that need append order
  // keep their own list.
  std::vector<PrvxRecord> LiveRows() {
    std::vector<PrvxRecord> rows;
    for (PrvxRecord r : Table.GetCommon().Records()) {
      if (r != nullptr) rows.push_back(r);
    }
    return rows;
  }
  TestMemTable Table;
  // Plain pointers to the loose rows; the fixture owns them and TearDown frees them.
  std::vector<PrvxRecord> Keys;
};

}  // namespace

TEST_F(Indexes, StandingsWalkDownwardsWithANewRowBeforeItsEqualKeys) {
  TIndexDefs defs;
  defs.Add("IndexPointsDesc", "Points", {ixDescending});
  TrvxIndex* byPoints = Table.GetIndexes().Add(defs[0]);
  byPoints->Rebuild();
  Table.SetCurIndex(byPoints);
  const int totals[] = {40, 55, 55, 30};
  for (int i = 0; i < 4; ++i) Table.Append({{"Id", i + 1}, {"Points", totals[i]}});
  // Id 2 goes in front of Id 1, Id 3 goes in front of its equal Id 2, and Id 4 with 30 points goes
  // last. That gives 3, 2, 1, 4, while the row-order index keeps 1, 2, 3, 4.
  EXPECT_EQ(Table.Column(*byPoints, "Points"), (std::vector<int32_t>{55, 55, 40, 30}));
  EXPECT_EQ(Table.Column(*byPoints, "Id"), (std::vector<int32_t>{3, 2, 1, 4}));
  EXPECT_EQ(Table.Column(Table.RowOrder(), "Id"), (std::vector<int32_t>{1, 2, 3, 4}));
  // The current index tells the table where the last row went.
  EXPECT_EQ(Table.GetReposRec(), 3);
  // RecordNo of a row is its position in the index that placed it; the tie rules of the sort
  // depend on this field.
  EXPECT_EQ(byPoints->Items(3)->RecordNo, 3);
}

TEST_F(Indexes, ADefinitionsDescendingFieldsAreAllFieldsUnlessItNamesSome) {
  TIndexDefs defs;
  defs.Add("All", "Points;Name", {ixDescending, ixCaseInsensitive});
  TIndexDef& some = defs.Add("Some", "Points;Name", {ixDescending, ixCaseInsensitive, ixUnique});
  // Naming fields narrows the option to them: Name alone descends and Points alone ignores case.
  // The first definition names none, so both of its fields get both options.
  some.SetDescFields("Name");
  some.SetCaseInsFields("Points");
  TrvxIndex* all = Table.GetIndexes().Add(defs[0]);
  TrvxIndex* named = Table.GetIndexes().Add(defs[1]);
  EXPECT_EQ(all->IndexFieldList().Options(0), (TrvxifoOptions{mtifoDescending, mtifoCaseInsensitive}));
  EXPECT_EQ(all->IndexFieldList().Options(1), (TrvxifoOptions{mtifoDescending, mtifoCaseInsensitive}));
  EXPECT_EQ(named->IndexFieldList().Options(0), TrvxifoOptions{mtifoCaseInsensitive});
  EXPECT_EQ(named->IndexFieldList().Options(1), TrvxifoOptions{mtifoDescending});
  // The options of the index as a whole still hold all three flags, although descending and
  // case-insensitive each apply to one field here.
  EXPECT_EQ(named->IndexOptions(),
            (TrvxMemTableCompareOptions{mtcoDescending, mtcoCaseInsensitive, mtcoUnique}));
  EXPECT_EQ(named->IndexType(), mtitSorted);
  EXPECT_FALSE(named->Internal());
  // A definition without fields is refused when it is added, before there is anything to sort.
  TIndexDef& empty = defs.Add("Empty", "", {});
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table.GetIndexes().Add(empty); }),
            "Missing Name or FieldNames in IndexDef!");
}

TEST_F(Indexes, SortAndKeySearchesAgreeWithAPlainModel) {
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 random(7001);
  // The sizes include the empty and one-row tables and both sides of twenty rows, where searches
  // change from scanning to bisecting.
  for (int n : {0, 1, 5, 6, 19, 20, 21, 22, 45, 300}) {
    SCOPED_TRACE(n);
    TestMemTable table;
    table.AddField("Points", ftInteger);
    table.Open();
    // Values run from 0 to 11, so the larger tables are full of equal keys.
    for (int i = 0; i < n; ++i) table.Append({{"Points", static_cast<int32_t>(random() % 12)}});
    for (bool descending : {false, true}) {
      SCOPED_TRACE(descending);
      TrvxMemTableCompareOptions options;
      if (descending) options.Include(mtcoDescending);
      TrvxIndex& index = table.AddSortIndex(descending ? "D" : "A", "Points", options);
      std::vector<int32_t> points = table.Column(index, "Points");
      std::vector<int32_t> model = points;
      std::sort(model.begin(), model.end());
      if (descending) std::reverse(model.begin(), model.end());
      ASSERT_EQ(points, model);
      // The model is a sorted copy of the index's own column, so it would also match if a row were
      // listed twice in place of another. Counting distinct pointers rules that out.
      std::set<PrvxRecord> held(index.References().begin(), index.References().end());
      ASSERT_EQ(held.size(), static_cast<std::size_t>(n));
      // Keys -1 and 12 lie outside the stored values, so both ends are searched for keys that
      // cannot be there.
      for (int32_t k = -1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        PrvxRecord key = table.NewRow({{"Points", k}});
        // Tells whether a value comes ahead of the key in the direction of this index. In a
        // descending column 5, 3, 3, 1 with key 4, only 5 does, so the expected nearest position
        // is 1.
        auto before = [&](int32_t v) { return descending ? v > k : v < k; };
        const auto firstNotBefore =
            std::find_if(points.begin(), points.end(), [&](int32_t v) { return !before(v); });
        const auto firstEqual = std::find(points.begin(), points.end(), k);
        int32_t position;
        bool found;
        const int32_t exact = index.Search(nullptr, key, false, false, position, found);
        if (firstEqual != points.end()) {
          EXPECT_TRUE(found);
          EXPECT_EQ(exact, 0);
          // With several equal keys an exact search has to give the first of them, not whichever
          // one a bisection happens to meet.
          EXPECT_EQ(position, firstEqual - points.begin());
        } else {
          EXPECT_FALSE(found);
          // A miss returns a nonzero comparison, except in an empty index, where nothing is
          // compared and the answer stays 0.
          EXPECT_EQ(exact != 0, n != 0);
        }
        const int32_t nearest = index.Search(nullptr, key, true, false, position, found);
        // An empty index gives -1. Otherwise the position is where the key would be inserted,
        // which can be n, one past the last row, so a caller must check it before using it with
        // Items.
        EXPECT_EQ(position, n == 0 ? -1 : firstNotBefore - points.begin());
        // The answer is the last comparison made: 0 on the key, positive past the end.
        if (firstNotBefore == points.end()) {
          EXPECT_TRUE(n == 0 ? nearest == 0 : nearest > 0);
        } else if (*firstNotBefore == k) {
          EXPECT_EQ(nearest, 0);
        }
        // The key belongs to the local table, not to the fixture, so it goes back to that store
        // before the table is destroyed.
        table.GetCommon()._InternalFreeRecord(key, true, true);
      }
    }
  }
}

TEST_F(Indexes, TwentyRowsAreScannedAndTwentyOneBisected) {
  TrvxIndex& index = Table.AddSortIndex("ByPoints", "Points");
  PrvxRecord key = Key({{"Points", 3}});
  for (int i = 0; i < 20; ++i) Table.Append({{"Points", i}});
  // Tells the two search methods apart by the number of progress calls, since both find the key at
  // position 3. The list is cleared first so that calls from appending or sorting are not counted.
  auto searchProgress = [&] {
    Table.ProgressCalls.clear();
    int32_t position;
    bool found;
    index.Search(nullptr, key, false, false, position, found);
    EXPECT_EQ(position, 3);
    return Table.ProgressCalls.size();
  };
  EXPECT_EQ(searchProgress(), 3u);  // start, the scan's first step, end
  Table.Append({{"Points", 20}});
  EXPECT_EQ(searchProgress(), 2u);  // start, end
  EXPECT_EQ(Table.ProgressCalls.front(), std::make_pair(0, mtpcSearch));
  EXPECT_EQ(Table.ProgressCalls.back(), std::make_pair(100, mtpcSearch));
  // A search has to put the table back into the browse state when it is done.
  EXPECT_EQ(Table.GetTableState(), mtstBrowse);
}

TEST_F(Indexes, NearestAndExactSearchesBetweenRows) {
  TrvxIndex& index = Table.AddSortIndex("ByName", "Name");
  for (const char* name : {"Adams", "Baker", "Clark"}) Table.Append({{"Name", name}});
  int32_t position;
  bool found;
  // Bz falls between Baker and Clark, so the search stops at Clark, position 2. The result is
  // negative because the key is less than the row it was last compared with.
  EXPECT_LT(index.Search(nullptr, Key({{"Name", "Bz"}}), true, false, position, found), 0);
  EXPECT_EQ(position, 2);
  index.Search(nullptr, Key({{"Name", "Bz"}}), false, false, position, found);
  EXPECT_FALSE(found);
  // A nearest search matches the start of a value.
  EXPECT_EQ(index.Search(nullptr, Key({{"Name", "Ba"}}), true, false, position, found), 0);
  EXPECT_EQ(position, 1);
  EXPECT_GT(index.Search(nullptr, Key({{"Name", "Zed"}}), true, false, position, found), 0);
  // Position 3 is one past the last of three rows, so no row stands there.
  EXPECT_EQ(position, 3);
}

TEST_F(Indexes, MaintainedIndexesFollowRandomChangesLikeAModel) {
  std::mt19937 random(99);
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  TrvxIndex& byNameDesc = Table.AddSortIndex("ByNameDesc", "Name", {mtcoDescending});
  // Mirrors the row-order index: appended rows go to the end, deleted ones are taken out and edits
  // change nothing.
  std::vector<PrvxRecord> rowOrder;
  int nextId = 0;
  for (int step = 0; step < 400; ++step) {
    std::vector<PrvxRecord> live = LiveRows();
    const int action = static_cast<int>(random() % 10);
    // With fewer than three rows the step appends, so edits and deletes have rows to pick from.
    // Otherwise half of the steps append and a fifth delete, so the table grows by about 120 rows
    // and passes the twenty at which searches start to bisect.
    if (action < 5 || live.size() < 3) {
      const int32_t points = static_cast<int32_t>(random() % 8);
      // One to three copies of one letter make many names that are equal or are the beginning of
      // another, such as A and AA.
      const std::string name(1 + random() % 3, static_cast<char>('A' + random() % 3));
      PrvxRecord row = Table.Append({{"Id", nextId++}, {"Points", points}, {"Name", name}});
      rowOrder.push_back(row);
      // A new row goes before the rows that hold its key.
      const std::vector<int32_t> column = Table.Column(byPoints, "Points");
      ASSERT_EQ(byPoints.FindRecordNumber(row),
                std::find(column.begin(), column.end(), points) - column.begin());
    } else if (action < 8) {
      PrvxRecord row = live[random() % live.size()];
      // Has to be read before the edit, which overwrites the value in place.
      const int32_t before = Table.GetInt(row, "Points");
      const int32_t points = static_cast<int32_t>(random() % 8);
      Table.Edit(row, {{"Points", points}, {"Name", std::string(1 + random() % 3, 'B')}});
      // A row whose key changed goes before the rows that hold its new key; one whose key
      // stayed does not move.
      const std::vector<int32_t> column = Table.Column(byPoints, "Points");
      if (points != before) {
        ASSERT_EQ(byPoints.FindRecordNumber(row),
                  std::find(column.begin(), column.end(), points) - column.begin());
      }
    } else {
      PrvxRecord row = live[random() % live.size()];
      // Taken out of the model first, since Delete can free the row and leave this pointer
      // dangling.
      std::erase(rowOrder, row);
      Table.Delete(row);
    }
    live = LiveRows();
    ASSERT_EQ(byPoints.Count(), static_cast<int32_t>(live.size()));
    const std::vector<int32_t> points = Table.Column(byPoints, "Points");
    ASSERT_TRUE(std::is_sorted(points.begin(), points.end()));
    std::vector<std::string> names = Names(byNameDesc);
    // Reading the names backwards turns the descending order into the ascending one that is_sorted
    // expects.
    ASSERT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
    // Sets are compared because sortedness alone would not show a lost or a leftover row.
    ASSERT_EQ(std::set<PrvxRecord>(byNameDesc.References().begin(), byNameDesc.References().end()),
              std::set<PrvxRecord>(live.begin(), live.end()));
    ASSERT_EQ(Table.RowOrder().References().ToVector(), rowOrder);
    ASSERT_TRUE(byPoints.Ordered());
  }
}

TEST_F(Indexes, ADescendingStringIndexKeepsPrefixesInTheirPlace) {
  TrvxIndex& index = Table.AddSortIndex("ByName", "Name", {mtcoDescending});
  // Enough rows that insertion positions are found by bisection as well as by scanning.
  for (int round = 0; round < 2; ++round) {
    // Names that begin with each other are the hard case. A nearest search takes a prefix for a
    // match, and if inserting a row did the same, AB could land among the ABA rows.
    for (const char* name : {"AB", "ABA", "AB", "A", "ABAB", "ABA", "B", "AB"})
      Table.Append({{"Name", name}});
    std::vector<std::string> names = Names(index);
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << ::testing::PrintToString(names);
    // The first round ends with 18 rows, so the inserts of the second round cross the limit of
    // twenty.
    for (int i = 0; i < 10; ++i) Table.Append({{"Name", "C" + std::to_string(i)}});
  }
  int32_t position;
  bool found;
  index.Search(nullptr, Key({{"Name", "ABA"}}), false, false, position, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(Table.GetString(index.Items(position), "Name"), "ABA");
  // The search gives the first ABA, so the row just before it is the next larger name, ABAB.
  EXPECT_EQ(Table.GetString(index.Items(position - 1), "Name"), "ABAB");
}

TEST_F(Indexes, UniqueIndexesRefuseDuplicatesWhenSortedAndWhenRowsArePosted) {
  Table.Append({{"Id", 1}});
  Table.Append({{"Id", 2}});
  PrvxRecord third = Table.Append({{"Id", 1}});
  EXPECT_EQ(MessageOf<EMemTableDupKey>([&] { Table.AddSortIndex("ById", "Id", {mtcoUnique}); }), DupKey);
  Table.Delete(third);
  // The refused sort left the index in the collection, where it can be looked up by name. Once the
  // duplicate row is gone, a rebuild succeeds.
  TrvxIndex& byId = *Table.GetIndexes().Get("ById");
  byId.Rebuild();
  ASSERT_EQ(byId.Count(), 2);

  EXPECT_EQ(MessageOf<EMemTableDupKey>([&] { Table.Append({{"Id", 2}}); }), DupKey);
  // The refused append leaves no live row behind; the deleted count is subtracted because slots of
  // removed rows may still be counted.
  EXPECT_EQ(Table.GetCommon().RecordCount() - Table.GetCommon().DeletedRecordCount(), 2);
  EXPECT_EQ(byId.Count(), 2);
  PrvxRecord first = byId.Items(0);
  EXPECT_NO_THROW(Table.Edit(first, {{"Points", 5}}));  // its own key does not count
  EXPECT_EQ(MessageOf<EMemTableDupKey>([&] { Table.Edit(first, {{"Id", 2}}); }), DupKey);
  // The refused edit leaves the stored value as it was.
  EXPECT_EQ(Table.GetInt(first, "Id"), 1);

  // Indexes that are not maintained check nothing.
  Table.SetEnableIndexes(false);
  EXPECT_NO_THROW(Table.GetIndexes().CheckRecordUniqueness(Key({{"Id", 2}}), nullptr));
  Table.SetEnableIndexes(true);
  TrvxIndex& loose = Table.AddSortIndex("Loose", "Points", {mtcoUnique, mtcoNonMaintained});
  (void)loose;
  // Id 3 is new, so ById accepts the row. Points 5 is already held by the first row, but Loose is
  // not maintained and so does not object.
  Table.Append({{"Id", 3}, {"Points", 5}});
}

TEST_F(Indexes, AUniqueCheckSeesEveryRowOfTheKeyNotOnlyTheFirst) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points", {mtcoUnique});
  PrvxRecord a = Table.Append({{"Points", 1}});
  // A duplicate that came in while the index was not checked.
  Table.SetEnableIndexes(false);
  PrvxRecord b = Table.Append({{"Points", 1}});
  Table.SetEnableIndexes(true);
  // The references are set by hand and the index is marked as ordered, because a rebuild would
  // refuse the duplicate.
  byPoints.References().Assign({a, b});
  byPoints.SetOrdered(true);
  PrvxRecord edit = Key({{"Points", 1}});
  // With a left out the check must find b, and with b left out it must find a. A check that
  // stopped at the first row of the key would miss the other when that first row is the one left
  // out.
  EXPECT_THROW(Table.GetIndexes().CheckRecordUniqueness(edit, a), EMemTableDupKey);
  EXPECT_THROW(Table.GetIndexes().CheckRecordUniqueness(edit, b), EMemTableDupKey);
}

TEST_F(Indexes, EditingAKeyMovesTheRowAndTellsTheTableWhere) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  Table.SetCurIndex(&byPoints);
  PrvxRecord moving = Table.Append({{"Id", 1}, {"Points", 10}});
  for (int i = 2; i <= 5; ++i) Table.Append({{"Id", i}, {"Points", i * 10}});
  Table.Edit(moving, {{"Points", 45}});
  // The row leaves position 0 and the rest close up, so 45 belongs at position 3. Counted with its
  // old place still in the list, it would be 4.
  EXPECT_EQ(Table.Column(byPoints, "Points"), (std::vector<int32_t>{20, 30, 40, 45, 50}));
  EXPECT_EQ(Table.GetReposRec(), 3);
  // An edit that leaves the key alone must neither move the row nor change the position reported
  // to the table.
  Table.Edit(moving, {{"Name", "same key"}});
  EXPECT_EQ(Table.Column(byPoints, "Points"), (std::vector<int32_t>{20, 30, 40, 45, 50}));
  EXPECT_EQ(Table.GetReposRec(), 3);
}

TEST_F(Indexes, DeletingUnderVersioningKeepsTheRowWhereDeletedRowsAreShown) {
  Table.GetCommon().SetEnableVersioning(true);
  TrvxIndex& live = Table.AddSortIndex("Live", "Points");
  TrvxIndex& all = Table.AddSortIndex("All", "Points");
  // The status set decides which rows an index holds. The index named Live keeps the default,
  // which leaves out deleted rows.
  all.SetUpdateStatusSet({usUnmodified, usModified, usInserted, usDeleted});
  TrvxIndex& deletedOnly = Table.AddSortIndex("Deleted", "Points");
  deletedOnly.SetUpdateStatusSet({usDeleted});
  PrvxRecord row = Table.Append({{"Points", 1}});
  Table.Append({{"Points", 2}});
  Table.Delete(row);
  EXPECT_EQ(Table.Column(live, "Points"), std::vector<int32_t>{2});
  EXPECT_EQ(Table.Column(all, "Points"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Table.Column(deletedOnly, "Points"), std::vector<int32_t>{1});
  // The row can still be read after the delete because versioning keeps its record in the store.
  EXPECT_EQ(row->UpdateStatus, usDeleted);
  // A reload takes deleted rows only while versioning is on.
  all.Rebuild();
  EXPECT_EQ(all.Count(), 2);
  Table.GetCommon().SetEnableVersioning(false);
  all.Rebuild();
  EXPECT_EQ(all.Count(), 1);
}

TEST_F(Indexes, IndexesThatAreNotMaintainedNeverKeepADeletedRow) {
  TrvxIndex& loose = Table.AddSortIndex("Loose", "Points", {mtcoNonMaintained});
  TrvxIndex& other = Table.AddSortIndex("Other", "Points");
  std::vector<PrvxRecord> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(Table.Append({{"Points", i}}));
  EXPECT_EQ(loose.Count(), 0);  // built before the rows, never told of them
  loose.Rebuild();
  EXPECT_EQ(loose.Count(), 5);
  Table.Delete(rows[2]);
  // Removing a row from an index that is not maintained also marks it as out of order, so it has
  // to be rebuilt before its order counts again.
  EXPECT_FALSE(loose.Ordered());
  EXPECT_EQ(loose.Count(), 4);
  EXPECT_EQ(loose.FindRecordNumber(rows[2]), -1);
  // The deleted row is freed: a scan of the index must not meet it.
  int32_t position;
  bool found;
  loose.Search(nullptr, Key({{"Points", 4}}), false, false, position, found);
  EXPECT_TRUE(found);
  // With indexes switched off, only the current index follows a delete, but no index keeps it.
  Table.SetEnableIndexes(false);
  Table.Delete(rows[3]);
  EXPECT_EQ(other.FindRecordNumber(rows[3]), -1);
  EXPECT_FALSE(other.Ordered());
  // The row-order index is the current one here, so it follows the delete and stays in order,
  // while Other loses the row and is marked as out of order.
  EXPECT_TRUE(Table.RowOrder().Ordered());
  EXPECT_EQ(Table.RowOrder().Count(), 3);
  Table.Append({{"Points", 9}});
  // An append with indexes switched off reaches no index, not even the current one, which keeps
  // its three rows and is marked as out of order.
  EXPECT_EQ(Table.RowOrder().Count(), 3);
  EXPECT_FALSE(Table.RowOrder().Ordered());
  Table.SetEnableIndexes(true);
  // Brings the indexes that fell out of order up to date, so the row with 9 points shows up in
  // both.
  Table.UpdateIndexes();
  EXPECT_EQ(Table.Column(other, "Points"), (std::vector<int32_t>{0, 1, 4, 9}));
  EXPECT_EQ(Table.RowOrder().Count(), 4);
}

TEST_F(Indexes, RecordsAreFoundByIdentityInEveryKindOfIndex) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  std::vector<PrvxRecord> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(Table.Append({{"Id", i}, {"Points", i % 2}}));
  // Reused slots break the slot order of the row-order index.
  Table.Delete(rows[1]);
  Table.Delete(rows[8]);
  PrvxRecord reused = Table.Append({{"Id", 100}, {"Points", 1}});
  // The new row takes slot 8 but stands last in row order, so the RecordIDs run 0, 2 to 7, 9, 10,
  // 11, 8. Looking one up by bisecting on RecordID would fail here.
  EXPECT_EQ(reused->RecordID, 8);
  int32_t position;
  for (PrvxRecord row : LiveRows()) {
    Table.RowOrder().SearchRecordID(row->RecordID, position);
    EXPECT_EQ(Table.RowOrder().Items(position), row);
    PrvxRecord buffer = Key({});
    // Half of the rows share each Points value, so the key cannot tell them apart. The search has
    // to match the identity that the copy carries along with the values.
    Table.GetCommon()._InternalMoveRecord(row, buffer);
    byPoints.SearchRecord(buffer, position, false);
    EXPECT_EQ(byPoints.Items(position), row);
    Table.RowOrder().SearchRecord(buffer, position, false);
    EXPECT_EQ(Table.RowOrder().Items(position), row);
  }
  // Slot 1 was freed and not reused, so its RecordID leads to no row.
  Table.RowOrder().SearchRecordID(1, position);
  EXPECT_EQ(position, -1);
  // Rows with 1 point exist, but a loose key is none of them, so a search by identity finds
  // nothing.
  byPoints.SearchRecord(Key({{"Points", 1}}), position, false);
  EXPECT_EQ(position, -1);
}

TEST_F(Indexes, FilteredIndexesHoldOnlyTheRowsTheirFilterAccepts) {
  for (int i = 0; i < 6; ++i) Table.Append({{"Points", i}});
  // Built by hand so that the filter can be set before the index joins the collection.
  auto index =
      std::make_unique<TrvxIndex>("Even", &Table, "Points", TrvxMemTableCompareOptions{}, mtitSorted, false);
  index->SetIsFiltered(true);
  PrvxRecord seen = nullptr;
  index->SetFilterFunc([&](TrvxStoreClient& dataSet, TrvxIndex&, bool& accept) {
    // The table points its override record at the row being tested, and the filter reads the row
    // from there.
    seen = dataSet.GetOverrideRecord();
    accept = Table.GetInt(seen, "Points") % 2 == 0;
  });
  // The collection takes over the index and the local pointer is left empty, so the test goes on
  // with the returned reference.
  TrvxIndex& even = *Table.GetIndexes().AddIndex(std::move(index));
  EXPECT_FALSE(even.Ordered());
  even.Rebuild();
  EXPECT_EQ(Table.Column(even, "Points"), (std::vector<int32_t>{0, 2, 4}));
  EXPECT_NE(seen, nullptr);
  // The override record must be cleared after filtering, or later reads of the table would go to
  // the last row tested.
  EXPECT_EQ(Table.GetOverrideRecord(), nullptr);
  Table.Append({{"Points", 7}});
  Table.Append({{"Points", 8}});
  EXPECT_EQ(Table.Column(even, "Points"), (std::vector<int32_t>{0, 2, 4, 8}));
  // The table's own index filter applies to every index it is asked about.
  Table.OnFilterIndex = [&](TrvxIndex&, bool& accept) {
    accept = Table.GetInt(Table.GetOverrideRecord(), "Points") > 3;
  };
  even.Rebuild();
  // A row has to pass both filters: 0 and 2 fail the table's, 7 fails the index's, and 4 and 8
  // remain.
  EXPECT_EQ(Table.Column(even, "Points"), (std::vector<int32_t>{4, 8}));
}

TEST_F(Indexes, SearchesThatRespectTheTableFilterSkipHiddenRows) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  // Each Points value covers three Ids, so 4 points belong to Ids 12, 13 and 14, at positions 12
  // to 14 of the index.
  for (int i = 0; i < 30; ++i) Table.Append({{"Id", i}, {"Points", i / 3}});
  // Rows of equal keys lie newest first: of Ids 14, 13, 12 only the last is visible.
  Table.RowFilter = [&](PrvxRecord r) { return Table.GetInt(r, "Id") % 3 == 0; };
  Table.SetIsFilteredValue(true);
  int32_t position;
  bool found;
  // Bisection (30 rows): the first visible row of the key.
  EXPECT_EQ(byPoints.Search(nullptr, Key({{"Points", 4}}), false, true, position, found), 0);
  EXPECT_TRUE(found);
  // Id 12 stands last of its three equal rows, so the search has to step over two hidden ones to
  // reach it.
  EXPECT_EQ(Table.GetInt(byPoints.Items(position), "Id"), 12);
  EXPECT_EQ(Table.GetInt(byPoints.Items(position), "Points"), 4);
  // Nothing visible holds the key: not found.
  Table.RowFilter = [&](PrvxRecord r) { return Table.GetInt(r, "Points") != 4; };
  byPoints.Search(nullptr, Key({{"Points", 4}}), false, true, position, found);
  EXPECT_FALSE(found);
  // A nearest search moves on to the next visible row.
  EXPECT_LT(byPoints.Search(nullptr, Key({{"Points", 4}}), true, true, position, found), 0);
  EXPECT_EQ(Table.GetInt(byPoints.Items(position), "Points"), 5);
  // Without respecting the filter the hidden rows count.
  byPoints.Search(nullptr, Key({{"Points", 4}}), false, false, position, found);
  EXPECT_TRUE(found);
}

TEST_F(Indexes, EnablingAnIndexOutOfOrderRebuildsItAndRebuildsKeepTheCursorInside) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  for (int i = 0; i < 4; ++i) Table.Append({{"Points", 4 - i}});
  byPoints.Clear();
  byPoints.SetEnabled(false);
  EXPECT_EQ(byPoints.Count(), 0);
  // Enabling rebuilds the index because Clear left it out of order; the rows are read again from
  // the store.
  byPoints.SetEnabled(true);
  EXPECT_EQ(Table.Column(byPoints, "Points"), (std::vector<int32_t>{1, 2, 3, 4}));
  Table.SetCurIndex(&byPoints);
  // Position 10 is past the four rows, so the rebuild has to pull the cursor back to the last one,
  // position 3.
  Table.SetCurRec(10);
  byPoints.Rebuild();
  EXPECT_EQ(Table.GetCurRec(), 3);
  Table.Close();
  byPoints.Clear();
  // On a closed table a rebuild still succeeds and leaves an empty index that counts as ordered.
  byPoints.Rebuild();
  EXPECT_TRUE(byPoints.Ordered());
  EXPECT_EQ(byPoints.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// The collection

TEST_F(Indexes, TheCollectionFindsRemovesAndClearsIndexes) {
  TrvxIndexes& indexes = Table.GetIndexes();
  TrvxIndex& a = Table.AddSortIndex("ByPoints", "Points;Name");
  TrvxIndex& b = Table.AddSortIndex("ByName", "Name");
  // The row-order index takes the first place in the collection and is counted too.
  EXPECT_EQ(indexes.Count(), 3);
  EXPECT_EQ(indexes.Get("bypoints"), &a);
  EXPECT_EQ(indexes.Get("none"), nullptr);
  EXPECT_EQ(indexes.GetByFieldNames("points;NAME"), &a);
  // Field names match in any case, but the space after the semicolon makes this a different text.
  EXPECT_EQ(indexes.GetByFieldNames("Points; Name"), nullptr);
  EXPECT_EQ(indexes.GetIndex(0), &Table.RowOrder());
  EXPECT_EQ(indexes.GetIndex(3), nullptr);
  // The row-order index cannot be deleted: the call returns null and the index stays.
  EXPECT_EQ(indexes.DeleteIndex(&Table.RowOrder()), nullptr);
  Table.SetCurIndex(&b);
  Table.SetSortIndex(&b);
  // Delete hands the index to the caller, which keeps b valid for the checks below. The table must
  // stop using it, so the current index falls back to row order and the sort index to none.
  std::unique_ptr<TrvxIndex> removed = indexes.Delete("BYNAME");
  EXPECT_EQ(removed.get(), &b);
  EXPECT_EQ(Table.GetCurIndex(), &Table.RowOrder());
  EXPECT_EQ(Table.GetSortIndex(), nullptr);
  EXPECT_EQ(indexes.Delete("BYNAME"), nullptr);
  Table.Append({{"Points", 1}});
  indexes.MarkAllDirty();
  EXPECT_FALSE(a.Ordered());
  indexes.ReBuild("byPoints");
  EXPECT_TRUE(a.Ordered());
  // Empties the references of the index but not the table, so rebuilding finds the row again.
  indexes.Empty("ByPoints");
  EXPECT_EQ(a.Count(), 0);
  indexes.ReBuildAll();
  EXPECT_EQ(a.Count(), 1);
  Table.SetCurIndex(&a);
  // Removes all indexes but the row-order one, which stays and loses its references. The reference
  // a is not used after this.
  indexes.Clear();
  EXPECT_EQ(indexes.Count(), 1);
  EXPECT_EQ(Table.GetCurIndex(), &Table.RowOrder());
  EXPECT_EQ(Table.RowOrder().Count(), 0);
}

TEST_F(Indexes, ATableSearchGoesThroughAnIndexThatBeginsWithItsFields) {
  for (int i = 0; i < 25; ++i)
    Table.Append({{"Id", i}, {"Points", (i * 7) % 10}, {"Name", "N" + std::to_string(i)}});
  TrvxIndex& byPoints = Table.AddSortIndex("ByPointsName", "Points;Name");
  TrvxFieldList list;
  Table.BuildFieldList(list, "Points");
  int32_t position;
  bool found;
  // Ids 9 and 19 both have 3 points, and N19 sorts before N9, so the index leads to Id 19. A plain
  // scan in row order would stop at Id 9, so the position shows which way the search went.
  EXPECT_EQ(Table.GetIndexes().Search(list, Key({{"Points", 3}}), false, false, false, position, found), 0);
  ASSERT_TRUE(found);
  // The answer is a position in the current index (row order): the first row of the key in
  // the index it went through.
  const std::vector<int32_t> column = Table.Column(byPoints, "Points");
  EXPECT_EQ(Table.RowOrder().Items(position),
            byPoints.Items(std::find(column.begin(), column.end(), 3) - column.begin()));
  EXPECT_EQ(Table.GetInt(Table.RowOrder().Items(position), "Points"), 3);
  Table.GetIndexes().Search(list, Key({{"Points", 11}}), false, false, false, position, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(position, -1);
  // No index on the fields: the table may add one.
  Table.BuildFieldList(list, "Name");
  // The third flag lets the table add an index of its own. It is named after the field, ignores
  // case and stays in the collection.
  EXPECT_EQ(Table.GetIndexes().Search(list, Key({{"Name", "N12"}}), false, false, true, position, found), 0);
  EXPECT_EQ(Table.GetInt(Table.RowOrder().Items(position), "Id"), 12);
  TrvxIndex* automatic = Table.GetIndexes().Get("__MT__AUTO_Name");
  ASSERT_NE(automatic, nullptr);
  EXPECT_TRUE(automatic->IndexFieldList().Options(0).Contains(mtifoCaseInsensitive));
}

TEST_F(Indexes, ASmallTableIsScannedInTheOrderOfTheCurrentIndex) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points", {mtcoDescending});
  Table.SetCurIndex(&byPoints);
  for (int i = 0; i < 6; ++i) Table.Append({{"Id", i}, {"Name", i % 2 == 0 ? "even" : "odd"}, {"Points", i}});
  TrvxFieldList list;
  Table.BuildFieldList(list, "Name");
  int32_t position;
  bool found;
  Table.GetIndexes().Search(list, Key({{"Name", "ODD"}}), false, false, true, position, found);
  EXPECT_FALSE(found);  // case counts
  // The C after the colon makes the field compare without regard to case, so ODD now matches odd.
  Table.BuildFieldList(list, "Name:C");
  Table.GetIndexes().Search(list, Key({{"Name", "ODD"}}), false, false, true, position, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(position, 0);  // Id 5 comes first in descending points
  // The search was allowed to add an index, but with six rows the table scans instead of building
  // one.
  EXPECT_EQ(Table.GetIndexes().Get("__MT__AUTO_Name"), nullptr);
}

TEST_F(Indexes, SortingBreaksTiesOnlyBetweenRowsNoIndexHasPlaced) {
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  PrvxRecord a = Key({{"Points", 1}});
  PrvxRecord b = Key({{"Points", 1}});
  // These rows were not appended, so the test gives them RecordIDs by hand; the tie-break compares
  // those.
  a->RecordID = 4;
  b->RecordID = 9;
  // Without the tie flag, equal keys compare as 0. With it, the smaller RecordID comes first as
  // long as at least one of the two rows has no position yet.
  EXPECT_EQ(byPoints.CompareRecords(byPoints.IndexFieldList(), a, b, false, false), 0);
  EXPECT_LT(byPoints.CompareRecords(byPoints.IndexFieldList(), a, b, true, false), 0);
  EXPECT_GT(byPoints.CompareRecords(byPoints.IndexFieldList(), b, a, true, false), 0);
  b->RecordNo = 0;
  EXPECT_LT(byPoints.CompareRecords(byPoints.IndexFieldList(), a, b, true, false), 0);
  EXPECT_GT(byPoints.CompareRecords(byPoints.IndexFieldList(), b, a, true, false), 0);
  a->RecordNo = 5;
  // Both rows now have a position, 5 and 0, so the tie stays at 0 even with the flag set.
  EXPECT_EQ(byPoints.CompareRecords(byPoints.IndexFieldList(), a, b, true, false), 0);
  // The tie follows the direction of the first field.
  TrvxIndex& down = Table.AddSortIndex("Down", "Points", {mtcoDescending});
  a->RecordNo = -1;
  // One row is unplaced again, so RecordID decides, but descending order turns the sign: 4 now
  // comes after 9.
  EXPECT_GT(down.CompareRecords(down.IndexFieldList(), a, b, true, false), 0);
}

TEST_F(Indexes, TheSortHandlesOrderedReversedAndEqualInput) {
  std::vector<int32_t> values;
  // Rising, falling and constant runs are the inputs on which a simple quicksort with poorly
  // chosen pivots slows down or recurses deeply.
  for (int i = 0; i < 700; ++i) values.push_back(i);
  for (int i = 0; i < 700; ++i) values.push_back(700 - i);
  for (int i = 0; i < 700; ++i) values.push_back(5);
  for (int32_t v : values) Table.Append({{"Points", v}});
  TrvxIndex& byPoints = Table.AddSortIndex("ByPoints", "Points");
  // The column is read before values is sorted in place, and the sorted copy of the input then
  // serves as the expected result.
  const std::vector<int32_t> sorted = Table.Column(byPoints, "Points");
  std::sort(values.begin(), values.end());
  EXPECT_EQ(sorted, values);
  EXPECT_EQ(Table.ProgressCalls.back(), std::make_pair(100, mtpcSort));
  EXPECT_EQ(Table.GetTableState(), mtstBrowse);
}

// A one-integer index sorts through its own comparison; an index on the same field and a field
// equal in every row compares alike through the general one. Both must leave the rows, equal
// keys, nulls and rows an index has placed included, in the very same order.
TEST_F(Indexes, AOneIntegerSortOrdersRowsAsTheGeneralComparisonDoes) {
  std::mt19937 random(4507);
  for (int i = 0; i < 600; ++i) {
    // The first two rows hold values: their comparison is the one that finds no handler.
    const uint32_t draw = i < 2 ? 4 : random() % 9;
    // A draw of 8 stores a null, so about one row in nine has no value. Id is 1 in every row, so
    // the second field of the two-field index never decides an order.
    Table.Append({{"Id", 1}, {"Points", draw == 8 ? Null() : Variant(static_cast<int32_t>(draw))}});
  }
  // Every third row stands where some index placed it.
  int32_t n = 0;
  // The condition increments n before the result is read, so rows 0, 3 and 6 get positions 1, 4
  // and 7 and the others get -1. Two placed rows with equal keys compare as 0, so their order
  // depends on the steps of the sort itself.
  for (PrvxRecord r : LiveRows()) r->RecordNo = n++ % 3 == 0 ? n : -1;
  const std::vector<TrvxMemTableCompareOptions> cases = {
      {}, {mtcoDescending}, {mtcoIgnoreNullKey}, {mtcoDescending, mtcoIgnoreNullKey}};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const std::string suffix = std::to_string(c);
    TrvxIndex& one = Table.AddSortIndex("One" + suffix, "Points", cases[c]);
    TrvxIndex& two = Table.AddSortIndex("Two" + suffix, "Points;Id", cases[c]);
    ASSERT_EQ(one.Count(), 600);
    EXPECT_TRUE(one.References().ToVector() == two.References().ToVector());
  }
}

// With no row placed, a one-integer sort may take any way to its order: it still matches the
// general comparison over negative, extreme and equal values and nulls, in every option.
TEST_F(Indexes, AOneIntegerSortOfUnplacedRowsOrdersThemAsTheGeneralComparisonDoes) {
  // The smallest and largest integers catch a comparison made by subtraction: the smallest minus 1
  // does not fit into 32 bits and would give the wrong sign.
  const int32_t values[] = {0, -1, 1, 7, -7, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  std::mt19937 random(9127);
  for (int i = 0; i < 700; ++i) {
    const uint32_t draw = i < 2 ? 3 : random() % 8;
    Table.Append({{"Id", 1}, {"Points", draw == 7 ? Null() : Variant(values[draw])}});
  }
  // With no row placed, ties between equal keys fall to RecordID, so the order is fixed by the
  // rows and not by the way the sort reaches it.
  for (PrvxRecord r : LiveRows()) r->RecordNo = -1;
  const std::vector<TrvxMemTableCompareOptions> cases = {
      {}, {mtcoDescending}, {mtcoIgnoreNullKey}, {mtcoDescending, mtcoIgnoreNullKey}};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const std::string suffix = std::to_string(c);
    TrvxIndex& one = Table.AddSortIndex("Unplaced" + suffix, "Points", cases[c]);
    TrvxIndex& two = Table.AddSortIndex("UnplacedTwo" + suffix, "Points;Id", cases[c]);
    ASSERT_EQ(one.Count(), 700);
    EXPECT_TRUE(one.References().ToVector() == two.References().ToVector());
  }
}

TEST_F(Indexes, TheStoreAppliesIndexWorkToEveryOpenTableOnIt) {
  Table.Close();
  // Leaves room for the owner and one more table on the store.
  Table.GetCommon().SetAttachMaxCount(2);
  // Works on the store of Table. As a local it is destroyed before the fixture's table, so the
  // store outlives it.
  TestMemTable attached(&Table.GetCommon());
  // An attached table has fields of its own over the owner's layout.
  attached.AddField("Id", ftInteger);
  attached.AddField("Points", ftInteger);
  Table.Open();
  TrvxIndex& mine = Table.AddSortIndex("Mine", "Points");
  TrvxIndex& theirs = attached.AddSortIndex("Theirs", "Points", {mtcoDescending});
  attached.Open();
  for (int i = 0; i < 3; ++i) Table.Append({{"Points", i}});
  // The append goes through the owner, yet the index of the attached table receives the rows too.
  // Table can read that index because both tables share one store.
  EXPECT_EQ(Table.Column(theirs, "Points"), (std::vector<int32_t>{2, 1, 0}));
  TrvxCommon& store = Table.GetCommon();
  store.MarkIndexesDirty();
  EXPECT_FALSE(mine.Ordered());
  EXPECT_FALSE(theirs.Ordered());
  store.UpdateIndexes();
  EXPECT_TRUE(theirs.Ordered());
  // Drops the references of the indexes on both tables but keeps the rows, so RebuildIndexes can
  // fill them again.
  store.ClearIndexes();
  EXPECT_EQ(mine.Count(), 0);
  EXPECT_EQ(theirs.Count(), 0);
  store.RebuildIndexes();
  EXPECT_EQ(Table.Column(mine, "Points"), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(attached.Column(theirs, "Points"), (std::vector<int32_t>{2, 1, 0}));
  // A closed table is left out.
  attached.Close();
  Table.Append({{"Points", 3}});
  EXPECT_EQ(theirs.Count(), 3);
  EXPECT_EQ(mine.Count(), 4);
  // Read before emptying, so that the changed number afterwards shows that the store now counts as
  // holding other data.
  const int32_t dataId = store.DataID();
  store.EmptyTables();
  EXPECT_EQ(mine.Count(), 0);
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_NE(store.DataID(), dataId);
  EXPECT_EQ(theirs.Count(), 3);  // closed: its references are dropped when it opens again
  // The index still lists three rows that the store no longer holds, so they are dropped before
  // the attached table goes out of scope.
  theirs.Clear();
}
