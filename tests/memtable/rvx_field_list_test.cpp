/*
 * Exercises the ordered field list and the record comparison that reads it, on one opened table
 * with two string columns and an integer. The comparison tests take scratch records from Row, and
 * Compare turns a text such as "Name;Points:D" into a list before it hands both records to the
 * table's common part. The sign of the result tells how the key stands to the row, and the letter
 * after a colon sets an option for that one field.
 */
#include "memtable/rvx_field_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/test_mem_table.h"
#include "platform/base/exceptions.h"

namespace {

class FieldLists : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.AddField("Name", ftString, 20);
    Table.AddField("Points", ftInteger);
    Table.AddField("Note", ftString, 40);
    Table.GetCommon().SetPerformance(mtpfBalanced);  // Note lives in a block
    Table.Open();
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the table that made the records still
    // exists to free them. Only records made through Row are listed here; a row stored by Append
    // is left to the table.
    for (PrvxRecord r : Scratch) Table.GetCommon()._InternalFreeRecord(r, true, true);
  }
  PrvxRecord Row(const std::vector<std::pair<std::string, Variant>>& values) {
    Scratch.push_back(Table.NewRow(values));
    return Scratch.back();
  }
  // A maxFields of 0 compares the whole list, while 1 ends after the first field even when that
  // field is equal. The list is built anew on each call, so options given in one text do not carry
  // over to the next comparison.
  int32_t Compare(const std::string& fields, PrvxRecord key, PrvxRecord row, bool ignoreNull = false,
                  bool partial = false, TrvxCompareHow how = chBreakNE, int32_t maxFields = 0) {
    TrvxFieldList list;
    Table.BuildFieldList(list, fields);
    return Table.GetCommon()._InternalCompareRecords(list, maxFields, key, row, ignoreNull, partial, how);
  }
  static int Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

  TestMemTable Table;
  std::vector<PrvxRecord> Scratch;
};

}  // namespace

TEST_F(FieldLists, EntriesAreAddedCopiedMergedAndMatched) {
  TField* name = &Table.FieldByName("Name");
  TField* points = &Table.FieldByName("Points");
  TrvxFieldList list;
  EXPECT_EQ(list.Add(name, {mtifoCaseInsensitive}), 0);
  EXPECT_EQ(list.Add(points, {}), 1);
  list.SetOffsets(1, 22);
  list.SetFieldNos(1, 2);
  EXPECT_EQ(list.IndexOf(points), 1);
  EXPECT_EQ(list.IndexOf(&Table.FieldByName("Note")), -1);

  TrvxFieldList copy;
  // The target starts with an entry of its own, so a count of 2 with Name in front proves that
  // AssignTo replaces the content and does not append.
  copy.Add(points, {});
  list.AssignTo(copy);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Fields(0), name);
  EXPECT_EQ(copy.Offsets(1), 22);
  EXPECT_EQ(copy.FieldNos(1), 2);
  EXPECT_EQ(copy.Options(0), TrvxifoOptions{mtifoCaseInsensitive});

  TrvxFieldList shorter;
  shorter.Add(name, {mtifoDescending});
  // Merging is a union over the entries both lists have: the shorter list keeps its descending
  // option and gains the case-insensitive one. Its missing second entry is no error.
  list.MergeOptionsTo(shorter);
  EXPECT_EQ(shorter.Options(0), (TrvxifoOptions{mtifoDescending, mtifoCaseInsensitive}));
  // Entry 0 has different options in the two lists by now, so the prefix test passes on the fields
  // alone.
  EXPECT_TRUE(list.BeginsWith(shorter));
  EXPECT_FALSE(shorter.BeginsWith(list));
  TrvxFieldList other;
  other.Add(points, {});
  EXPECT_FALSE(list.BeginsWith(other));

  list.ClearOptions();
  EXPECT_TRUE(list.Options(0).Empty());
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_THROW(list.Fields(0), ERangeError);
}

TEST_F(FieldLists, HoldAtMostTheFieldLimit) {
  TrvxFieldList list;
  TField* name = &Table.FieldByName("Name");
  // The same field goes in every time, which shows that the list accepts duplicates and that the
  // limit counts entries, not distinct fields.
  for (int i = 0; i < RVX_MAX_FIELDS; ++i) list.Add(name, {});
  try {
    list.Add(name, {});
    ADD_FAILURE() << "no error";
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Too many fielddefs. Please raise RVX_MAX_FIELDS value.");
  }
  // A refused Add must leave the list as it was.
  EXPECT_EQ(list.Count(), RVX_MAX_FIELDS);
}

TEST_F(FieldLists, NullsSortFirstAscendingAndLastDescending) {
  PrvxRecord null = Row({{"Points", Null()}});
  PrvxRecord five = Row({{"Points", 5}});
  EXPECT_EQ(Compare("Points", null, five), -1);
  EXPECT_EQ(Compare("Points", five, null), 1);
  EXPECT_EQ(Compare("Points", null, null), 0);
  EXPECT_EQ(Compare("Points:D", null, five), 1);
  EXPECT_EQ(Compare("Points:D", five, null), -1);
  // Other break conditions drop the descending option.
  EXPECT_EQ(Compare("Points:D", null, five, false, false, chBreakLT), -1);
}

TEST_F(FieldLists, NullKeysAreSkippedWhenAsked) {
  PrvxRecord key = Row({{"Name", Null()}, {"Points", 5}});
  PrvxRecord row = Row({{"Name", "Ann"}, {"Points", 7}});
  EXPECT_EQ(Compare("Name;Points", key, row), -1);        // the null decides
  EXPECT_EQ(Compare("Name;Points", key, row, true), -1);  // skipped: 5 < 7 decides
  EXPECT_EQ(Compare("Name:N;Points", key, row), -1);      // the same through the option
  EXPECT_EQ(Compare("Name:N", key, row), 0);              // nothing left: equal
  PrvxRecord nullRow = Row({{"Name", "Bob"}, {"Points", Null()}});
  EXPECT_EQ(Compare("Points", key, nullRow, true), 1);  // a null row is not skipped
}

TEST_F(FieldLists, BreakConditionsStopAtTheirFirstMatchingField) {
  PrvxRecord key = Row({{"Name", "Ann"}, {"Points", 9}});
  PrvxRecord row = Row({{"Name", "Bob"}, {"Points", 1}});
  EXPECT_EQ(Sign(Compare("Name;Points", key, row, false, false, chBreakNE)), -1);
  // Ann < Bob already satisfies this condition at the first field, so Points, where 9 > 1 would
  // give the opposite sign, is not reached.
  EXPECT_EQ(Sign(Compare("Name;Points", key, row, false, false, chBreakLT)), -1);
  EXPECT_EQ(Sign(Compare("Name;Points", key, row, false, false, chBreakGT)), 1);  // the last field's result
  EXPECT_EQ(Sign(Compare("Points;Name", key, row, false, false, chBreakGT)), 1);
  // 9 > 1 does not meet "less or equal", so the comparison goes on to Name, where Ann < Bob gives
  // the negative result.
  EXPECT_EQ(Sign(Compare("Points;Name", key, row, false, false, chBreakLTE)), -1);
  EXPECT_EQ(Sign(Compare("Name;Points", key, row, false, false, chBreakGTE)), 1);
  EXPECT_EQ(Sign(Compare("Name;Points", key, row, false, false, chBreakNE, 1)), -1);
  PrvxRecord same = Row({{"Name", "Ann"}, {"Points", 1}});
  EXPECT_EQ(Sign(Compare("Name;Points", key, same, false, false, chBreakNE, 1)), 0);
  EXPECT_EQ(Sign(Compare("Name;Points", key, same)), 1);
}

TEST_F(FieldLists, PartialComparisonStopsAtTheFirstShortenedString) {
  PrvxRecord key = Row({{"Name", "Jo"}, {"Points", 1}});
  PrvxRecord row = Row({{"Name", "Jones"}, {"Points", 2}});
  // Only the two characters of "Jo" are compared with "Jones". The match also ends the comparison,
  // since going on to Points would give 1 < 2 and a negative result.
  EXPECT_EQ(Compare("Name;Points", key, row, false, true), 0);
  EXPECT_EQ(Sign(Compare("Name;Points", key, row)), -1);
  EXPECT_EQ(Compare("Name:P;Points", key, row), 0);
}

TEST_F(FieldLists, VariableLengthValuesOfAnEditBufferComeFromItsStoredRecord) {
  ASSERT_TRUE(Table.IsVarLength("Note"));
  PrvxRecord stored = Table.Append({{"Note", "stored"}});
  PrvxRecord buffer = Row({});
  // The buffer takes over the identity of the stored row along with its fields, and the Note text
  // is then found through that RecordID. Changing the id below is therefore enough to make the
  // same bytes unreadable.
  Table.GetCommon()._InternalMoveRecord(stored, buffer);
  PrvxRecord key = Row({{"Note", "stored"}});
  EXPECT_EQ(Compare("Note", key, buffer), 0);
  PrvxRecord orphan = Row({});
  Table.GetCommon()._InternalMoveRecord(stored, orphan);
  orphan->RecordID = -1;
  try {
    Compare("Note", key, orphan);
    ADD_FAILURE() << "no error";
  } catch (const EMemTableInvalidRecord& e) {
    EXPECT_EQ(e.Message(), "Invalid record ");
  }
  orphan->RecordID = 5;  // names no stored row
  EXPECT_THROW(Compare("Note", key, orphan), EMemTableInvalidRecord);
}

TEST_F(FieldLists, TheTableHandlersTakeTheStorePlace) {
  PrvxRecord a = Row({{"Name", "b"}, {"Points", 1}});
  PrvxRecord b = Row({{"Name", "a"}, {"Points", 2}});
  std::vector<TFieldType> seen;
  Table.OnCompareFields = [&](TField*, std::span<const uint8_t>, std::span<const uint8_t>, TFieldType type,
                              TrvxifoOptions options, bool&) {
    seen.push_back(type);
    return options.Contains(mtifoDescending) ? 7 : 0;
  };
  // The handler returns 0 for Name, so the comparison moves on to Points, whose descending option
  // makes it return 7. The 7 comes back unchanged: a handler has to apply the direction itself.
  EXPECT_EQ(Compare("Name;Points:D", a, b), 7);
  EXPECT_EQ(seen, (std::vector<TFieldType>{ftString, ftInteger}));
  // The handler refers to a local vector, and the table outlives this test body.
  Table.OnCompareFields = nullptr;

  // A compressed field is expanded by the table's handler before it is compared.
  TestMemTable small;
  small.AddField("Code", ftString, 30);
  small.GetCommon().SetPerformance(mtpfSmall);
  small.Open();
  PrvxRecord x = small.NewRow({{"Code", "1"}});
  PrvxRecord y = small.NewRow({{"Code", "2"}});
  // Stored, "1" sorts before "2". The handler turns x into "3", so a positive result can only come
  // from the expanded values.
  small.OnDecompressField = [](TField*, std::span<const uint8_t> data) {
    std::vector<uint8_t> result(data.begin(), data.end());
    if (!result.empty() && result[0] == '1') result[0] = '3';
    return result;
  };
  TrvxFieldList list;
  small.BuildFieldList(list, "Code");
  EXPECT_GT(small.GetCommon()._InternalCompareRecords(list, 0, x, y, false, false, chBreakNE), 0);
  // These records were made by the local table, so they are freed through it here and not through
  // Scratch.
  small.GetCommon()._InternalFreeRecord(x, true, true);
  small.GetCommon()._InternalFreeRecord(y, true, true);
}

TEST_F(FieldLists, AnInvalidLocaleFailsWhenStringsAreCompared) {
  Table.GetCommon().SetLocaleID(0x0411);  // accepted when set
  PrvxRecord a = Row({{"Name", "a"}, {"Points", 1}});
  PrvxRecord b = Row({{"Name", "b"}, {"Points", 2}});
  EXPECT_EQ(Compare("Points", a, b), -1);
  // The locale matters only once a string is compared: Points went through above, and the L option
  // on Name below avoids the failure too.
  EXPECT_THROW(Compare("Name", a, b), EMemTableInvalidLocale);
  EXPECT_EQ(Sign(Compare("Name:L", a, b)), -1);
}
