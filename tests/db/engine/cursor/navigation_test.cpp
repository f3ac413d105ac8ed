// Index selection, positioning and reading: statuses and buffers at the edges, skips, logical
// and physical record numbers, and a randomized test of every order against a sorted copy of
// the rows. The randomized test runs a fixed seed by default; set KESTROVA_CURSOR_SEED to run
// another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/record.h"
#include "db/support/records_bitmap.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// An unset or empty variable gives the fixed default seed. Text that does not begin with a number
// becomes seed 0, because strtoul reports no error here.
uint32_t Seed() {
  const char* text = std::getenv("KESTROVA_CURSOR_SEED");
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261212u;
}

}  // namespace

// Fill writes a table and keeps its live rows in Rows. ExpectedOrder then derives from Rows the
// sequence that a cursor must produce, so the tests compare the engine's navigation with a plain
// sort. Each Fill replaces Rows, so the expected order describes only the table filled last.
class CursorNavigationTest : public TCursorTest {
 protected:
  // Creates the pool table with the rows, deleting the rows of the given indexes afterwards.
  void Fill(const std::string& name, const std::vector<TPoolRow>& rows, const std::vector<int32_t>& deleted = {},
            uint16_t languageId = 0, bool withoutPrimary = false) {
    CreatePool(name, languageId, withoutPrimary);
    TDataCursor& writer = OpenCursor(name, true);
    TPoolWriter pool(writer);
    std::vector<int32_t> numbers;
    // Append returns the record number given to the row. The deleted list counts rows from 0
    // instead, so index 2 stands for the third row and has to be translated through numbers.
    for (const TPoolRow& row : rows) numbers.push_back(pool.Append(row));
    // Deleting starts only after the last append, so no row of this fill can move into a freed
    // slot and the numbers collected above stay valid.
    for (int32_t index : deleted) pool.Delete(numbers[static_cast<std::size_t>(index)]);
    // Taken after the deletions, so that Rows holds just the rows a walk should still meet.
    Rows = pool.Written;
    writer.CloseCursor();
    // Drops the closed writer from the fixture's list. The writer reference must not be used after
    // this.
    Cursors.pop_back();
  }

  // The 0xAA filling lets AllZero prove that a call cleared the buffer. A buffer that started as
  // zeros would pass even if the call never touched it.
  std::vector<uint8_t> Buffer(const TDataCursor& cursor) const {
    return std::vector<uint8_t>(cursor.RecordBufferSize, 0xAA);
  }

  static bool AllZero(const std::vector<uint8_t>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; });
  }

  // The record numbers of the live rows in the order of the cursor's current index.
  std::vector<int32_t> ExpectedOrder(TDataCursor& cursor) const {
    std::vector<int32_t> order;
    for (const auto& [number, row] : Rows) order.push_back(number);
    // Physical order needs no sort, since Rows already yields its record numbers in ascending
    // order.
    if (cursor.GetIsPhysicalNavigation()) return order;
    // Keys are built and compared by the cursor itself, so case, language and null rules match the
    // index under test, while the sort stays independent of the stored tree. Comparing the whole
    // KeySize includes the record ID that ends a non-unique key, which gives rows with equal
    // fields a definite order.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      std::array<uint8_t, MaxKeySize> keyA{};
      std::array<uint8_t, MaxKeySize> keyB{};
      const std::vector<uint8_t>& rowA = Rows.at(a);
      const std::vector<uint8_t>& rowB = Rows.at(b);
      cursor.GetKeyValues(rowA.data(), keyA.data(), rowA.data());
      cursor.GetKeyValues(rowB.data(), keyB.data(), rowB.data());
      return cursor.CompareKeys(keyA.data(), keyB.data(), cursor.KeySize) < 0;
    });
    return order;
  }

  // The record number in the cursor's current record (0 for none).
  static int32_t Current(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    // A status other than 0 counts as no record, so a cursor standing before the first or after
    // the last row also gives 0.
    if (cursor.GetCurrentRecord(buffer.data()) != 0) return 0;
    return TDataCursor::GetRecordNo(buffer.data());
  }

  // Points rise with the row, so ordering by points repeats the order of appending. Names do not:
  // as text, P10 comes before P2. No row is named P0, since i starts at 1.
  static std::vector<TPoolRow> SimpleRows(int32_t count) {
    std::vector<TPoolRow> rows;
    for (int32_t i = 1; i <= count; ++i) rows.push_back({"P" + std::to_string(i), i, "T"});
    return rows;
  }
};

// Leaving out the primary index puts the cursor in physical order, so one body checks both ways of
// navigating. The buffer is refilled before each read because the read before it has already
// zeroed it.
TEST_F(CursorNavigationTest, AnEmptyTableGivesItsStatusesWithZeroedBuffers) {
  for (bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical order" : "primary index");
    const std::string name = physical ? "EmptyRaw" : "Empty";
    Fill(name, {}, {}, 0, physical);
    TDataCursor& cursor = OpenCursor(name);
    EXPECT_EQ(cursor.GetIsPhysicalNavigation(), physical);
    std::vector<uint8_t> buffer = Buffer(cursor);
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), QORVEX_NOCURRREC);
    EXPECT_TRUE(AllZero(buffer));
    buffer = Buffer(cursor);
    EXPECT_EQ(cursor.GetNextRecord(buffer.data()), QORVEX_EOF);
    EXPECT_TRUE(AllZero(buffer));
    buffer = Buffer(cursor);
    EXPECT_EQ(cursor.GetPriorRecord(buffer.data()), QORVEX_BOF);
    EXPECT_TRUE(AllZero(buffer));
    buffer = Buffer(cursor);
    EXPECT_EQ(cursor.CloneCurrentRecord(buffer.data()), QORVEX_NOCURRREC);
    EXPECT_TRUE(AllZero(buffer));
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    EXPECT_EQ(cursor.GetRecordNumber(), 0);
    // With no rows, both edges hold at once, and even record number 1 is out of reach.
    EXPECT_TRUE(cursor.Bof && cursor.Eof);
    EXPECT_FALSE(cursor.SetToRecordNumber(1));
  }
}

TEST_F(CursorNavigationTest, SetToBeginStandsOnTheFirstRecordWithBofSet) {
  Fill("Pool", SimpleRows(4));
  TDataCursor& cursor = OpenCursor("Pool");
  cursor.SetIndexName("ByPoints");
  const std::vector<int32_t> order = ExpectedOrder(cursor);
  cursor.SetToBegin();
  EXPECT_TRUE(cursor.Bof);
  std::vector<uint8_t> buffer = Buffer(cursor);
  // Bof hides the first record from GetCurrentRecord although the cursor is placed there. The next
  // GetNextRecord then returns that first record and does not step over it, which is what lets the
  // loops in this file start with SetToBegin.
  EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), QORVEX_BOF);
  EXPECT_TRUE(AllZero(buffer));
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), order[0]);
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  // The end mirrors the beginning: the current record reads as Eof, and the first GetPriorRecord
  // returns the last of the 4 rows without skipping it.
  cursor.SetToEnd();
  EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), QORVEX_EOF);
  ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), order.back());
  EXPECT_EQ(cursor.GetRecordNumber(), 4);
  // The copy of a record starts a new one: no ID unless IDs are kept.
  ASSERT_EQ(cursor.CloneCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), 0);
  EXPECT_EQ(NameOf(cursor, buffer.data()), NameOf(cursor, Rows.at(order.back()).data()));
  // With automatic values suppressed, the clone keeps the ID of its source, where the clone above
  // came back with ID 0.
  cursor.SetSuppressAutoIncValues(true);
  ASSERT_EQ(cursor.CloneCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), TDataCursor::GetRecordID(Rows.at(order.back()).data()));
}

TEST_F(CursorNavigationTest, SkipsStopAtTheEdgesAndNumbersOutsideTheTableSetTheFlags) {
  for (bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical order" : "primary index");
    const std::string name = physical ? "Raw" : "Keyed";
    Fill(name, SimpleRows(8), {}, 0, physical);
    TDataCursor& cursor = OpenCursor(name);
    const std::vector<int32_t> order = ExpectedOrder(cursor);
    ASSERT_TRUE(cursor.SetToRecordNumber(6));
    // 6 + 5 would be 11, but only 8 rows exist, so the cursor stops on row 8 and sets Eof to show
    // that the skip was cut short.
    cursor.SkipIndexKeys(5);
    EXPECT_TRUE(cursor.Eof);
    EXPECT_FALSE(cursor.Bof);
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order.back());
    EXPECT_EQ(cursor.GetRecordNumber(), 8);
    ASSERT_TRUE(cursor.SetToRecordNumber(3));
    // 3 - 7 would be -4, so the cursor stops on row 1 with Bof set.
    cursor.SkipIndexKeys(-7);
    EXPECT_TRUE(cursor.Bof);
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order.front());
    // Valid logical numbers run from 1 to 8. Either neighbour, 0 or 9, returns false and sets the
    // flag of the edge it lies beyond; 9 also leaves the cursor on the last row.
    EXPECT_FALSE(cursor.SetToRecordNumber(0));
    EXPECT_TRUE(cursor.Bof);
    EXPECT_FALSE(cursor.SetToRecordNumber(9));
    EXPECT_TRUE(cursor.Eof);
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order.back());
  }
}

TEST_F(CursorNavigationTest, APhysicalNumberOnADeletedSlotLandsOnTheNearestLiveOne) {
  // Slots 3 and 4 deleted, then the last two: without a primary index no slot is reused.
  Fill("Raw", SimpleRows(8), {2, 3, 6, 7}, 0, true);
  TDataCursor& cursor = OpenCursor("Raw");
  ASSERT_TRUE(cursor.GetIsPhysicalNavigation());
  // Slots 1, 2, 5 and 6 remain. The count covers live rows, not slots.
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  // The search goes forward first: from deleted slot 3 it passes 4 and lands on 5, which is the
  // third live row and so has logical number 3.
  cursor.GotoPhysicalRecordNumber(3);
  EXPECT_EQ(cursor.PhysicalRecordNumber, 5);
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  // No live slot follows 7, so the search turns back and lands on 6, the fourth live row.
  cursor.GotoPhysicalRecordNumber(7);
  EXPECT_EQ(cursor.PhysicalRecordNumber, 6);
  EXPECT_EQ(cursor.GetRecordNumber(), 4);
  // A stale bookmark far past the slots in use stands for the last slot.
  for (int32_t stale : {9, 1000, INT32_MAX}) {
    cursor.GotoPhysicalRecordNumber(stale);
    EXPECT_EQ(cursor.PhysicalRecordNumber, 6);
    EXPECT_EQ(cursor.GetRecordNumber(), 4);
  }
  // A number below the first slot is treated as slot 1, not as an error.
  cursor.GotoPhysicalRecordNumber(-5);
  EXPECT_EQ(cursor.PhysicalRecordNumber, 1);
  cursor.SetToEnd();
  std::vector<uint8_t> buffer = Buffer(cursor);
  ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), 6);
  EXPECT_EQ(cursor.GetRecordNumber(), 4);
  EXPECT_EQ(cursor.GetBookmarkSize(), 4);
}

TEST_F(CursorNavigationTest, SelectingTheCurrentIndexChangesNothingAndAnEmptyNameWithoutPrimaryIsPhysical) {
  Fill("Pool", SimpleRows(6));
  TDataCursor& cursor = OpenCursor("Pool");
  cursor.SetIndexName("ByPoints");
  ASSERT_TRUE(cursor.SetToRecordNumber(3));
  const int32_t standing = cursor.GetPhysicalRecordNumber();
  std::array<uint8_t, MaxKeySize> begin{};
  std::array<uint8_t, MaxKeySize> end{};
  const std::vector<int32_t> order = ExpectedOrder(cursor);
  // The bounds are the keys of the second and fifth rows by points. Both ends belong to the range,
  // so it holds 4 rows, among them the third, where the cursor stands.
  cursor.GetKeyValues(Rows.at(order[1]).data(), begin.data(), Rows.at(order[1]).data());
  cursor.GetKeyValues(Rows.at(order[4]).data(), end.data(), Rows.at(order[4]).data());
  cursor.SetBeginIndexRange(begin.data());
  cursor.SetEndIndexRange(end.data());
  cursor.ActivateRange();
  cursor.RefreshRangeAndFilters();
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  // Index names match without regard to case, so this names the index already in use. It must be a
  // no-op: a real switch would drop the range.
  cursor.SetIndexName("bypoints");
  EXPECT_TRUE(cursor.RangeActive);
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), standing);
  // A failed selection is not free of effects: the range is gone afterwards, though the old index
  // stays selected.
  EXPECT_EQ(RaisedCode([&] { cursor.SetIndexName("NoSuchIndex"); }), QORVEX_INVALIDINDEXNAME);
  EXPECT_FALSE(cursor.RangeActive);
  EXPECT_EQ(cursor.IndexName, "ByPoints");
  // Changing the order keeps the cursor on the same physical record; only its place among its
  // neighbours differs.
  cursor.SetIndexName("ByTeamName");
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), standing);
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.IndexPosition, 0);
  // The bookmark size depends on the current order, 5 bytes here and 4 in physical order below, so
  // a caller has to ask again after switching the index.
  EXPECT_EQ(cursor.GetBookmarkSize(), 5);

  Fill("Raw", SimpleRows(3), {}, 0, true);
  TDataCursor& raw = OpenCursor("Raw");
  raw.SetIndexName("ByName");
  raw.SetIndexName("");
  EXPECT_TRUE(raw.GetIsPhysicalNavigation());
  EXPECT_EQ(raw.GetBookmarkSize(), 4);
  EXPECT_EQ(raw.GetRecordCount(), 3);
}

TEST_F(CursorNavigationTest, ARangeLimitsNumbersCountsAndMoves) {
  Fill("Pool", SimpleRows(12));
  TDataCursor& cursor = OpenCursor("Pool");
  const std::vector<int32_t> order = ExpectedOrder(cursor);
  std::array<uint8_t, MaxKeySize> begin{};
  std::array<uint8_t, MaxKeySize> end{};
  cursor.GetKeyValues(Rows.at(order[4]).data(), begin.data(), Rows.at(order[4]).data());
  cursor.GetKeyValues(Rows.at(order[8]).data(), end.data(), Rows.at(order[8]).data());
  cursor.SetBeginIndexRange(begin.data());
  cursor.SetEndIndexRange(end.data());
  cursor.ActivateRange();
  cursor.RefreshRangeAndFilters();
  // These two numbers count within the whole index: order[4] is the fifth key and order[8] the
  // ninth, which makes 9 - 5 + 1 = 5 rows.
  EXPECT_EQ(cursor.RangeFirstNumber, 5);
  EXPECT_EQ(cursor.RangeLastNumber, 9);
  EXPECT_EQ(cursor.GetRecordCount(), 5);
  // Logical numbers restart at 1 inside the range, so number 3 is the seventh key of the index,
  // order[6].
  ASSERT_TRUE(cursor.SetToRecordNumber(3));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order[6]);
  cursor.SetToBegin();
  std::vector<int32_t> walked;
  std::vector<uint8_t> buffer = Buffer(cursor);
  while (cursor.GetNextRecord(buffer.data()) == 0) walked.push_back(TDataCursor::GetRecordNo(buffer.data()));
  EXPECT_EQ(walked, std::vector<int32_t>(order.begin() + 4, order.begin() + 9));
  // A begin key above the end key leaves nothing.
  cursor.SetBeginIndexRange(end.data());
  cursor.SetEndIndexRange(begin.data());
  // The range is still active, but its numbers and count follow the new keys only after this
  // refresh.
  cursor.RefreshRangeAndFilters();
  EXPECT_EQ(cursor.GetRecordCount(), 0);
}

// Random rows, some deleted, under every index and in physical order: every walk, logical
// number and skip lands where the sorted copy says.
TEST_F(CursorNavigationTest, EveryOrderAgreesWithASortedCopy) {
  const uint32_t seed = Seed();
  // Puts the seed in every failure message, so that a failing run can be repeated through the
  // environment variable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Enough rows for trees of many leaves under a root, read through the small default cache.
  constexpr int32_t RowCount = 2500;
  // Spellings that differ only in case or in an umlaut make the order depend on how the index
  // compares text, which is why the same rows are tried under two languages.
  const char* teams[] = {"Ducks", "ducks", "Bears", "Owls", "Zebras", "Äpfel", "apfel"};
  std::vector<TPoolRow> rows;
  for (int32_t i = 0; i < RowCount; ++i) {
    std::string name = std::string(1, static_cast<char>('a' + random() % 26)) + std::to_string(i);
    if (random() % 3 == 0) name[0] = static_cast<char>(name[0] - 'a' + 'A');
    // Points take just 40 values, -10 to 29, over 2500 rows, so the points index is full of equal
    // fields. The braces also fix the order of the two draws, points before team, so one seed
    // always gives the same rows.
    rows.push_back({name, static_cast<int32_t>(random() % 40) - 10, teams[random() % 7]});
  }
  std::vector<int32_t> deleted;
  // About a quarter of the rows go. They are drawn once, before the language loop, so both tables
  // lose the same ones.
  for (int32_t i = 0; i < RowCount; ++i) {
    if (random() % 4 == 0) deleted.push_back(i);
  }
  for (uint16_t language : {uint16_t{0}, GermanLanguage}) {
    SCOPED_TRACE("language " + std::to_string(language));
    const std::string name = language == 0 ? "Model" : "ModelDe";
    Fill(name, rows, deleted, language);
    TDataCursor& cursor = OpenCursor(name);
    // Position 0 is the primary index and 1 to 3 are the secondary ones; the last entry walks the
    // data file without an index.
    for (uint8_t position : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, TDataCursor::PhysicalOrderPosition}) {
      SCOPED_TRACE("position " + std::to_string(position));
      cursor.SetIndexPos(position);
      const std::vector<int32_t> order = ExpectedOrder(cursor);
      const auto count = static_cast<int32_t>(order.size());
      ASSERT_EQ(cursor.GetRecordCount(), count);
      std::vector<int32_t> walked;
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer.data()) == 0) {
        walked.push_back(TDataCursor::GetRecordNo(buffer.data()));
        // Checked at each step, not only at the end, so a wrong logical number shows up at the row
        // where it first appears.
        ASSERT_EQ(cursor.GetRecordNumber(), static_cast<int32_t>(walked.size()));
      }
      ASSERT_EQ(walked, order);
      std::vector<int32_t> backwards;
      // The backward walk is reversed and held against the same order, which catches a fault in
      // stepping back that a forward walk cannot show.
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(buffer.data()) == 0) backwards.push_back(TDataCursor::GetRecordNo(buffer.data()));
      std::reverse(backwards.begin(), backwards.end());
      ASSERT_EQ(backwards, order);
      for (int32_t trial = 0; trial < 60; ++trial) {
        const int32_t number = 1 + static_cast<int32_t>(random() % count);
        ASSERT_TRUE(cursor.SetToRecordNumber(number));
        ASSERT_EQ(Current(cursor), order[static_cast<std::size_t>(number - 1)]);
        // The remainder, 0 to 60, is made signed before 30 is taken off, giving skips from -30 to
        // 30.
        const int32_t skip = static_cast<int32_t>(random() % 61) - 30;
        cursor.SkipIndexKeys(skip);
        // For example, with 1800 rows, number 1790 and skip 25 give 1815, which is clamped to
        // 1800.
        const int32_t target = std::clamp(number + skip, 1, count);
        ASSERT_EQ(cursor.GetPhysicalRecordNumber(), order[static_cast<std::size_t>(target - 1)]) << number << skip;
        ASSERT_EQ(cursor.GetRecordNumber(), target);
        // The flags mark an attempt to pass an edge, not a landing on it: from 1790 of 1800, a
        // skip of 10 reaches the last row with Eof still false, while 11 sets it. A skip of 0 asks
        // for no move, so the flags are not compared.
        if (skip != 0) {
          ASSERT_EQ(cursor.Eof, number + skip > count);
          ASSERT_EQ(cursor.Bof, number + skip < 1);
        }
      }
    }
  }
}

// A non-unique index of 522 bytes of key fields has keys of 526 bytes with the record ID: the
// range keys and bookmarks hold them whole.
TEST_F(CursorNavigationTest, RangeKeysAndBookmarksHoldTheWidestKey) {
  std::vector<TFieldDefinition> fields = {Field(1, "A", dtString, 250), Field(2, "B", dtString, 250),
                                          Field(3, "C", dtString, 16)};
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  indexes[1] = IndexOn("Wide", {1, 2, 3}, false);
  TDataCursor creator(&Directory);
  creator.SetTableName("Wide");
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, 3, fields.data(), 1, indexes.data(), true, nullptr, {}, {},
                      false);
  // Each string takes its length plus 2 bytes: 252 + 252 + 18 = 522. The record ID adds 4, for
  // 526, which the next check shows to be MaxKeySize.
  ASSERT_EQ(indexes[1].KeySize, 252 + 252 + 18 + 4);
  TDataCursor& writer = OpenCursor("Wide", true);
  writer.SetIndexName("Wide");
  ASSERT_EQ(writer.KeySize, MaxKeySize);
  std::vector<uint8_t> record(writer.RecordBufferSize, 0);
  std::array<uint8_t, MaxKeySize> key{};
  for (int32_t i = 1; i <= 20; ++i) {
    // All field bytes of a record hold one letter, from b for i = 1 to u for i = 20, so the keys
    // rise with i and key 20 is the last. Only index keys are added; no record is written.
    std::fill(record.begin() + FirstFieldOffset, record.end(), static_cast<uint8_t>('a' + i));
    TDataCursor::PutRecordID(record.data(), i);
    writer.GetKeyValues(record.data(), key.data(), record.data());
    writer.AddIndexKey(key.data(), i);
  }
  // Since no rows were appended, the record count has to be set by hand to agree with the 20 keys.
  writer.SetActualRecordCount(20);
  std::array<uint8_t, MaxKeySize> low{};
  std::array<uint8_t, MaxKeySize> high{};
  writer.FillAllLowBytes(low.data());
  writer.FillAllHighBytes(high.data());
  // The high key serves briefly as the begin key so that its last byte, 0xFF, can be checked: a
  // key buffer that was too short would lose it. The low key then replaces it, and the range spans
  // all 20 keys.
  writer.SetBeginIndexRange(high.data());
  writer.SetEndIndexRange(high.data());
  EXPECT_EQ(writer.RangeBeginKey[MaxKeySize - 1], 0xFF);
  writer.SetBeginIndexRange(low.data());
  writer.ActivateRange();
  writer.RefreshRangeAndFilters();
  EXPECT_EQ(writer.GetRecordCount(), 20);
  writer.GotoLastIndexPosition();
  std::array<uint8_t, MaxKeySize> bookmark{};
  writer.GetBookmark(bookmark.data());
  const auto size = static_cast<std::size_t>(writer.GetBookmarkSize());
  // Compares the saved bookmark with the key entry the cursor stands on over the full bookmark
  // size, so a cut-off tail would show as a difference.
  EXPECT_EQ(writer.CompareBookmarks(std::span(bookmark).first(size), {writer.GetKeyEntryPtr(), size}), 0);
  // Moves away from the last key first. Ending at number 20 afterwards can then only come from the
  // search.
  writer.GotoFirstIndexPosition();
  // The keys name no records in the data file: the search alone, without reading one.
  EXPECT_TRUE(writer.FindIndexKey(bookmark.data(), false, false));
  EXPECT_EQ(writer.GetRecordNumber(), 20);
}

TEST_F(CursorNavigationTest, AWalkThroughASmallCacheReadsEachLiveRowAsItStandsWhenReached) {
  // Many times more rows than the cache holds, deleted rows inside its blocks and the table's
  // last rows deleted; halfway another cursor changes rows ahead of the walk and the one the walk
  // stands on.
  Session.MaxTableDataBufferCount = 8;
  constexpr int32_t Count = 240;
  std::vector<int32_t> deleted;
  for (int32_t i = 0; i < Count; ++i) {
    // Every seventh row goes, starting with record number 4, and so do numbers 236 to 240. That is
    // 34 + 5 = 39 rows, leaving 201.
    if (i % 7 == 3 || i >= Count - 5) deleted.push_back(i);
  }
  Fill("Raw", SimpleRows(Count), deleted, 0, true);
  TDataCursor& walker = OpenCursor("Raw");
  TDataCursor& writer = OpenCursor("Raw");
  ASSERT_TRUE(walker.GetIsPhysicalNavigation());
  std::map<int32_t, int32_t> points;
  // SimpleRows gives row i the points i, and without reuse of slots row i has record number i, so
  // the number itself is the expected value at the start.
  for (const auto& [number, row] : Rows) points[number] = number;
  // Writes through the second cursor and notes the new value in points, so the walk is checked
  // against the table as it stands at that moment. A failed ASSERT leaves only this lambda, not
  // the test.
  const auto change = [&](int32_t number, int32_t value) {
    writer.GotoPhysicalRecordNumber(number);
    std::vector<uint8_t> row = Buffer(writer);
    ASSERT_EQ(writer.GetCurrentRecord(row.data()), 0);
    ASSERT_EQ(writer.GetCurrentRecord(row.data(), true), 0);
    ASSERT_EQ(TDataCursor::GetRecordNo(row.data()), number);
    writer.PutField(3, row.data(), &value, false, false);
    writer.ModifyRecord(row.data(), true, false);
    points[number] = value;
  };
  std::vector<int32_t> seen;
  std::vector<uint8_t> buffer = Buffer(walker);
  walker.SetToBegin();
  while (walker.GetNextRecord(buffer.data()) == 0) {
    const int32_t number = TDataCursor::GetRecordNo(buffer.data());
    int32_t value = 0;
    bool isNull = true;
    walker.GetField(3, buffer.data(), &value, isNull);
    ASSERT_FALSE(isNull) << number;
    EXPECT_EQ(value, points.at(number)) << number;
    seen.push_back(number);
    if (seen.size() == 100) {
      // The next row, one two ahead (the first live row after a deleted one) and one far ahead.
      for (int32_t ahead : {number + 1, number + 2, number + 90}) {
        if (points.count(ahead) != 0) change(ahead, 10000 + ahead);
      }
      // This row has already been checked and recorded. Changing it under the walker shows that
      // GetCurrentRecord returns the new value, -1, and not the contents read a moment earlier.
      change(number, -1);
      std::vector<uint8_t> current = Buffer(walker);
      ASSERT_EQ(walker.GetCurrentRecord(current.data()), 0);
      walker.GetField(3, current.data(), &value, isNull);
      EXPECT_EQ(value, -1);
    }
  }
  // Comparing the whole sequence proves that the changes made midway neither repeated a row, nor
  // lost one, nor led the walk onto a deleted slot.
  EXPECT_EQ(seen, ExpectedOrder(walker));
  EXPECT_EQ(seen.size(), Rows.size());
}
