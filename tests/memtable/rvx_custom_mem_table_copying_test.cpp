/*
 * Exercises moving rows between a memory table and other datasets, then ordering, exporting and
 * rearranging rows inside the table. The tests build small sources whose rows are named after
 * their ids, run one operation, and read a whole column back to compare order and content
 * together. Failure paths get the same weight as results: after an exception the tests look at the
 * rows, the table state, the index switch and the dataset state. Larger cases keep a plain vector
 * beside the table and apply the same change to both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "memtable/error_message.h"
#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/array_data_set.h"
#include "platform/data/field.h"
#include "platform/data/wide_string_field.h"

namespace {

using memtable_test::AddField;
using memtable_test::MessageOf;

// An array dataset with the fields Id (integer) and Name (string 20) and the given rows.
TComponentPtr<TestArrayDataSet> MakeSource(int rows, int firstId = 1) {
  // The dataset comes back open and on its first row. Names follow the ids, so MakeSource(2) gives
  // row1 and row2, and MakeSource(3, 32766) gives row32766 to row32768.
  TComponentPtr<TestArrayDataSet> source = MakeComponent<TestArrayDataSet>();
  source->FieldDefs().Add("Id", ftInteger, 0);
  source->FieldDefs().Add("Name", ftString, 20);
  source->Open();
  for (int i = 0; i < rows; ++i)
    source->AppendRecord({Variant(firstId + i), Variant("row" + std::to_string(firstId + i))});
  source->First();
  return source;
}

// Reads in the order of whatever index or sort is current, so the result checks order as well as
// content. The walk moves the cursor to the end, and a null value appears as an empty string.
std::vector<std::string> Column(TDataSet& dataSet, const std::string& name) {
  std::vector<std::string> values;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
    values.push_back(dataSet.FieldByName(name).AsString());
  return values;
}

// The shared table has its two fields but is still closed, so a test can add indexes or change
// settings before it opens the table itself.
class CopyingTest : public ::testing::Test {
 protected:
  // The default member initializer of Table runs before this body, so the component already exists
  // when the fields are added.
  CopyingTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 20);
  }
  // The values go by position, so their order must match the order in which the constructor added
  // the fields.
  void Append(int id, const std::string& name) { Table->AppendRecord({Variant(id), Variant(name)}); }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

// ---------------------------------------------------------------------------------------------
// Loading from and saving to another dataset

TEST_F(CopyingTest, LoadWithStructureTakesTheSourcesFieldsAndRowsAndLeavesTheSourceAsItWas) {
  // A fresh table without fields is used instead of the fixture's, so that the two fields found
  // afterwards can only have come from the source.
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  auto source = MakeSource(3);
  // Closing the source makes the load open it for itself; the later check that it is inactive
  // shows that the load also closes it again.
  source->Close();
  table->LoadFromDataSet(source.get(), {mtcpoStructure});
  ASSERT_TRUE(table->Active());
  EXPECT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(table->FieldByName("Name").DataType(), ftString);
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"row1", "row2", "row3"}));
  EXPECT_EQ(table->LoadedCount(), 3);
  EXPECT_TRUE(table->LoadedCompletely());
  EXPECT_FALSE(source->Active());
  EXPECT_EQ(table->GetTableState(), mtstBrowse);
  EXPECT_FALSE(table->IgnoreReadOnly());
}

TEST_F(CopyingTest, LoadReplacesTheRowsUnlessAppendingAndRefusesAppendWithStructure) {
  Table->Open();
  Append(9, "old");
  auto source = MakeSource(2);
  // With no options the two loaded rows replace "old". The append that follows adds the same two
  // again, which makes 2 + 2 = 4 rows.
  Table->LoadFromDataSet(source.get(), {});
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"row1", "row2"}));
  Table->LoadFromDataSet(source.get(), {mtcpoAppend});
  EXPECT_EQ(Table->RecordCount(), 4);
  // Copying properties counts as copying structure here: both combinations are refused with the
  // same message, and the row count afterwards shows that no row was added or dropped.
  for (auto options : {TrvxMemTableCopyTableOptions{mtcpoAppend, mtcpoStructure},
                       TrvxMemTableCopyTableOptions{mtcpoAppend, mtcpoProperties}}) {
    EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->LoadFromDataSet(source.get(), options); }),
              "Cannot both append and copy structure.");
  }
  EXPECT_EQ(Table->RecordCount(), 4);
}

TEST_F(CopyingTest, LoadLimitStopsTheCopyAndTellsWhetherTheSourceWasFinished) {
  struct TCase {
    int SourceRows;
    int Copied;
    bool Completely;
  };
  // The limit is 10. With 25 rows the copy stops at 10 and reports an unfinished source, while
  // exactly 10 rows also reach the limit but count as complete. The flag therefore tells whether
  // rows were left over, not whether the limit was reached.
  for (const TCase& c : {TCase{25, 10, false}, TCase{9, 9, true}, TCase{10, 10, true}, TCase{0, 0, true}}) {
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    table->SetLoadLimit(10);
    auto source = MakeSource(c.SourceRows);
    table->LoadFromDataSet(source.get(), {mtcpoStructure});
    EXPECT_EQ(table->RecordCount(), c.Copied) << c.SourceRows;
    EXPECT_EQ(table->LoadedCount(), c.Copied) << c.SourceRows;
    EXPECT_EQ(table->LoadedCompletely(), c.Completely) << c.SourceRows;
  }
}

TEST(MemTableCopying, AutoIncrementNumbersAreCopiedIntoAnEmptyTableAndDrawnAfreshOnAppend) {
  TComponentPtr<TrvxMemTable> source = MakeComponent<TrvxMemTable>();
  AddField(*source, "No", ftAutoInc);
  AddField(*source, "Name", ftString, 10);
  // Numbering starts at 10, so a, b and c get 10, 11 and 12. Deleting b then leaves a gap that
  // shows whether a copy keeps the numbers or draws new ones.
  source->SetAutoIncMinValue(10);
  source->Open();
  for (const char* name : {"a", "b", "c"}) {
    source->Append();
    source->FieldByName("Name").SetAsString(name);
    source->Post();
  }
  ASSERT_TRUE(source->Locate("Name", Variant("b"), {}));
  source->Delete();

  TComponentPtr<TrvxMemTable> copy = MakeComponent<TrvxMemTable>();
  copy->LoadFromDataSet(source.get(), {mtcpoStructure});
  // The gap survives, so the numbers were copied; numbers drawn afresh would have been
  // consecutive.
  EXPECT_EQ(Column(*copy, "No"), (std::vector<std::string>{"10", "12"}));
  // The appended rows cannot reuse 10 and 12. They get 13 and 14, which continue from the highest
  // number that was copied in.
  copy->LoadFromDataSet(source.get(), {mtcpoAppend});
  EXPECT_EQ(Column(*copy, "No"), (std::vector<std::string>{"10", "12", "13", "14"}));
  EXPECT_EQ(Column(*copy, "Name"), (std::vector<std::string>{"a", "c", "a", "c"}));
}

// A failed open of the source must not cost the table its rows, and every switch comes back.
TEST_F(CopyingTest, SourceThatCannotOpenLeavesTheRowsAndTheSwitches) {
  Table->Open();
  Append(1, "kept");
  Table->AddIndex("ById", "Id", {ixUnique});
  auto source = MakeSource(2);
  source->Close();
  // The source is closed at this point, so the load has to open it and runs into this handler,
  // which throws.
  source->BeforeOpen = [](TDataSet&) { DatabaseError("Cannot open"); };
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->LoadFromDataSet(source.get(), {}); }), "Cannot open");
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"kept"}));
  // The load may switch off indexes, controls and read-only checks while it works, so each of
  // these is looked at after the exception, on the source as well where it applies.
  EXPECT_TRUE(Table->EnableIndexes());
  EXPECT_FALSE(Table->IgnoreReadOnly());
  EXPECT_FALSE(Table->ControlsDisabled());
  EXPECT_FALSE(source->ControlsDisabled());
  EXPECT_EQ(Table->GetTableState(), mtstBrowse);
}

TEST_F(CopyingTest, TheLoadAndSaveEventsAreToldOfADatasetAndMayRefuse) {
  Table->Open();
  Append(1, "kept");
  std::vector<TrvxMemTableStorageType> told;
  // The handler runs while the table is already in its load state and gets a null stream, because
  // the partner is a dataset. Throwing from it is how a handler refuses the operation.
  Table->OnLoad = [&](TrvxCustomMemTable& table, TrvxMemTableStorageType type, TStream* stream) {
    told.push_back(type);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(table.GetTableState(), mtstLoad);
    throw EMemTableError("not now");
  };
  Table->OnSave = [&](TrvxCustomMemTable& table, TrvxMemTableStorageType type, TStream*) {
    told.push_back(type);
    EXPECT_EQ(table.GetTableState(), mtstSave);
    throw EMemTableError("not now");
  };
  auto other = MakeSource(2);
  EXPECT_THROW(Table->LoadFromDataSet(other.get(), {}), EMemTableError);
  EXPECT_THROW(Table->SaveToDataSet(other.get(), {}), EMemTableError);
  // Both handlers were called once, the load first, and both were given the dataset storage type.
  EXPECT_EQ(told, (std::vector<TrvxMemTableStorageType>{mtstDataSet, mtstDataSet}));
  EXPECT_EQ(Table->GetTableState(), mtstBrowse);
  EXPECT_TRUE(Table->EnableIndexes());
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"kept"}));
  // The refused save came before any row was written, so the destination still holds just its own
  // two rows.
  EXPECT_EQ(other->RecordCount(), 2);
}

// The indexes follow the table again after a copy that failed half-way: the rows copied so far
// are in them, and a unique index refuses a duplicate.
TEST_F(CopyingTest, CopyFailingHalfWayLeavesTheIndexesEnabledAndHoldingTheCopiedRows) {
  Table->Open();
  Table->AddIndex("ById", "Id", {ixUnique});
  auto source = MakeSource(5);
  int seen = 0;
  Table->OnLoadRecord = [&](TrvxCustomMemTable&, bool&) {
    // The exception comes on the third row, so rows 1 and 2 are already posted when the load
    // breaks off.
    if (++seen == 3) throw EMemTableError("refused");
  };
  EXPECT_THROW(Table->LoadFromDataSet(source.get(), {}), EMemTableError);
  Table->OnLoadRecord = nullptr;
  EXPECT_TRUE(Table->EnableIndexes());
  // The row being filled when the handler threw must not stay pending, or the table would still be
  // in an insert state.
  EXPECT_EQ(Table->State(), dsBrowse);
  // Walking through the index, rather than in row order, shows that the two copied rows really are
  // in it.
  Table->SetIndexName("ById");
  EXPECT_EQ(Column(*Table, "Id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_THROW(Append(2, "again"), EMemTableDupKey);
  EXPECT_EQ(Table->RecordCount(), 2);
}

TEST_F(CopyingTest, IgnoredErrorsKeepTheFieldAsItWasAndDropARowThatCannotPost) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "Id", ftSmallint);
  AddField(*table, "Name", ftString, 20);
  table->Open();
  auto source = MakeSource(3, 32766);  // 32768 does not fit a small integer
  table->LoadFromDataSet(source.get(), {mtcpoIgnoreErrors});
  // The value that does not fit costs just its own field: the third row is still posted, with an
  // empty Id and its Name intact.
  EXPECT_EQ(Column(*table, "Id"), (std::vector<std::string>{"32766", "32767", ""}));
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"row32766", "row32767", "row32768"}));
  // The same source without the ignore option makes the load throw, and the table must still come
  // back to browsing.
  EXPECT_THROW(table->LoadFromDataSet(source.get(), {}), std::exception);
  EXPECT_EQ(table->State(), dsBrowse);

  auto destination = MakeSource(0);
  // One post of the destination is made to fail. That takes row "a", so "b" is the single row
  // saved and SavedCount is 1, not 2.
  destination->PostFailures = 1;
  Table->Open();
  Append(1, "a");
  Append(2, "b");
  Table->SaveToDataSet(destination.get(), {mtcpoIgnoreErrors});
  EXPECT_EQ(Table->SavedCount(), 1);
  EXPECT_EQ(Column(*destination, "Name"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(destination->State(), dsBrowse);
}

TEST_F(CopyingTest, SaveAppendsTheRowsUpToTheLimitAndClosesADestinationThatWasClosed) {
  Table->Open();
  for (int i = 1; i <= 4; ++i) Append(i, "n" + std::to_string(i));
  // The destination already has a row with id 100. Finding it in front of 1, 2 and 3 afterwards
  // shows that saving adds to the existing rows and does not replace them.
  auto destination = MakeSource(1, 100);
  destination->Close();
  // Four rows are waiting and the limit is three, so the row with id 4 stays behind.
  Table->SetSaveLimit(3);
  Table->SaveToDataSet(destination.get(), {});
  EXPECT_EQ(Table->SavedCount(), 3);
  EXPECT_FALSE(destination->Active());
  destination->Open();
  EXPECT_EQ(Column(*destination, "Id"), (std::vector<std::string>{"100", "1", "2", "3"}));
  EXPECT_EQ(Table->GetTableState(), mtstBrowse);
}

TEST_F(CopyingTest, UpdateEditsRowsFoundByKeyAndAppendsTheOthersAsTheFlagsAllow) {
  Table->Open();
  Append(2, "two*");
  Append(5, "five");
  struct TCase {
    TrvxMemTableUpdateFlags Flags;
    std::vector<std::string> Names;
  };
  // The table holds ids 2 and 5, the destination 1 to 3. Id 2 is found and can be edited, id 5 is
  // not and can be appended. Edit alone leaves out "five", append alone leaves "row2" unchanged,
  // and an empty set of flags acts like both together.
  for (const TCase& c :
       {TCase{{}, {"row1", "two*", "row3", "five"}}, TCase{{mtufEdit}, {"row1", "two*", "row3"}},
        TCase{{mtufAppend}, {"row1", "row2", "row3", "five"}}}) {
    auto destination = MakeSource(3);
    Table->UpdateToDataSet(destination.get(), "Id", c.Flags);
    EXPECT_EQ(Column(*destination, "Name"), c.Names);
  }
  // A closed table is opened for the walk; the edit in progress is posted first.
  Table->Edit();
  // The new value is still unposted when the update starts, yet "five*" must arrive in the
  // destination.
  Table->FieldByName("Name").SetAsString("five*");
  auto destination = MakeSource(3);
  Table->UpdateToDataSet(destination.get(), "Id");
  EXPECT_EQ(Column(*destination, "Name"), (std::vector<std::string>{"row1", "two*", "row3", "five*"}));
  Table->Close();
  // Closing dropped the table's rows, so the reopened table has nothing to append. The destination
  // keeps its single row, and the table stays open afterwards.
  destination = MakeSource(1);
  Table->UpdateToDataSet(destination.get(), "Id", {mtufAppend});
  EXPECT_TRUE(Table->Active());
  EXPECT_EQ(Column(*destination, "Id"), (std::vector<std::string>{"1"}));
}

TEST_F(CopyingTest, UpdateRecordsStopsAtTheLimitAndAnswersTheRowsPosted) {
  Table->Open();
  for (int i = 1; i <= 4; ++i) Append(i, "n" + std::to_string(i));
  auto destination = MakeSource(0);
  // The limit of 3 stops the walk before the fourth row, and the answer equals the number of rows
  // in the destination.
  EXPECT_EQ(Table->UpdateRecords(Table.get(), destination.get(), "Id", 3, {mtufEdit, mtufAppend}), 3);
  EXPECT_EQ(destination->RecordCount(), 3);
  // With the same dataset on both sides there is nothing to do, and the answer is 0.
  EXPECT_EQ(Table->UpdateRecords(Table.get(), Table.get(), "Id", 0, {mtufEdit, mtufAppend}), 0);
  EXPECT_EQ(Table->GetTableState(), mtstBrowse);
}

TEST(MemTableCopying, StringsAndWideStringsConvertThroughUtf8OnlyWhenAsked) {
  TComponentPtr<TestArrayDataSet> source = MakeComponent<TestArrayDataSet>();
  source->FieldDefs().Add("Text", ftString, 20);
  source->Open();
  source->AppendRecord({Variant(std::string("caf\xC3\xA9"))});  // "café" in UTF-8
  TComponentPtr<TrvxMemTable> wide = MakeComponent<TrvxMemTable>();
  AddField(*wide, "Text", ftWideString, 20);
  wide->Open();
  source->First();
  // The last argument asks for the UTF-8 conversion: the five bytes become four characters, with
  // the two bytes C3 A9 joined into one.
  wide->CopyRecords(source.get(), wide.get(), 0, false, true);
  wide->First();
  // The cast to a reference throws if the field is of another class, so this line also checks the
  // field type.
  EXPECT_EQ(dynamic_cast<TWideStringField&>(wide->FieldByName("Text")).AsWideString(), u"caf\u00E9");

  // Back into a string field: the UTF-8 bytes again.
  TComponentPtr<TrvxMemTable> narrow = MakeComponent<TrvxMemTable>();
  AddField(*narrow, "Text", ftString, 20);
  narrow->Open();
  wide->First();
  narrow->CopyRecords(wide.get(), narrow.get(), 0, false, true);
  // Without UTF-8 the text goes as it is.
  wide->First();
  narrow->CopyRecords(wide.get(), narrow.get(), 0, false, false);
  // The first row went back through UTF-8 and has the two bytes again. The second was copied
  // without it and holds the character as the single byte E9.
  EXPECT_EQ(Column(*narrow, "Text"), (std::vector<std::string>{"caf\xC3\xA9", "caf\xE9"}));
}

TEST_F(CopyingTest, CopyRecordsAsksTheRowEventsAndReportsProgress) {
  Table->Open();
  for (int i = 1; i <= 250; ++i) Append(i, "n");
  auto destination = MakeSource(0);
  std::vector<int32_t> percents;
  Table->OnProgress = [&](TrvxCustomMemTable&, int32_t percent, TrvxProgressCode code) {
    // Other operations may report progress under their own codes, so just the copy's reports are
    // collected.
    if (code == mtpcCopy) percents.push_back(percent);
  };
  Table->OnSaveRecord = [](TrvxCustomMemTable& table, bool& accept) {
    // Half of the 250 rows are turned down, which gives the 125 copied rows expected below.
    accept = table.FieldByName("Id").AsInteger() % 2 == 0;
  };
  Table->First();
  EXPECT_EQ(Table->CopyRecords(Table.get(), destination.get(), 0, false, false), 125);
  // The percentages count rows visited, not rows accepted: 100 of 250 is 40 and 200 of 250 is 80.
  // With only 125 rows accepted, a count of those could not give these steps.
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 40, 80, 100}));
  EXPECT_EQ(Table->CopyRecords(nullptr, destination.get(), 0, false, false), 0);
}

TEST_F(CopyingTest, AssignRecordCopiesTheCurrentRowIntoTheCurrentRow) {
  Table->Open();
  Append(1, "a");
  auto source = MakeSource(2);
  // The source stands on row2 and the table on its only row, "a". That row is overwritten and no
  // row is added.
  source->Last();
  Table->AssignRecord(source.get(), Table.get());
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"row2"}));
  // Refusing the record leaves the target row as it was: the source now stands on row1, but the
  // table still shows row2 and is not left in edit state.
  Table->OnLoadRecord = [](TrvxCustomMemTable&, bool& accept) { accept = false; };
  source->First();
  Table->AssignRecord(source.get(), Table.get());
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"row2"}));
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(CopyingTest, FieldPropertiesGoToTheFieldsOfTheSameName) {
  TComponentPtr<TrvxMemTable> other = MakeComponent<TrvxMemTable>();
  AddField(*other, "Name", ftString, 20).SetDisplayLabel("Player");
  other->FieldByName("Name").SetReadOnly(true);
  Table->CopyFieldsProperties(other.get(), Table.get());
  EXPECT_EQ(Table->FieldByName("Name").DisplayLabel(), "Player");
  EXPECT_TRUE(Table->FieldByName("Name").ReadOnly());
  // The other table has no Id field, so the Id here keeps its own label, which is its name.
  EXPECT_EQ(Table->FieldByName("Id").DisplayLabel(), "Id");
}

// ---------------------------------------------------------------------------------------------
// Sorting

TEST_F(CopyingTest, SortOrdersByTheSortFieldsFollowsLaterPostsAndAnEmptyListGivesRowOrder) {
  Table->Open();
  // A fixed seed gives the same ids on each run. Drawn from 0 to 999, they may repeat, which is
  // why the sorted result is compared by Id and not by Name.
  std::mt19937 random(7);
  std::vector<int> model;
  for (int i = 0; i < 60; ++i) {
    const int id = static_cast<int>(random() % 1000);
    model.push_back(id);
    Append(id, "r" + std::to_string(i));
  }
  // Taken before any sorting, this is the order that must come back once the sort is removed.
  std::vector<std::string> rowOrder = Column(*Table, "Name");
  Table->SetSortFields("Id");
  Table->Sort({mtcoDescending});
  // These rows are posted while the sort is active and have to land at their sorted places without
  // another call to Sort.
  for (int i = 0; i < 10; ++i) {
    const int id = static_cast<int>(random() % 1000);
    model.push_back(id);
    Append(id, "late");
  }
  std::sort(model.begin(), model.end(), std::greater<>());
  std::vector<std::string> expected;
  for (int id : model) expected.push_back(std::to_string(id));
  EXPECT_EQ(Column(*Table, "Id"), expected);
  // The sort does not show up as a named index.
  EXPECT_TRUE(Table->IndexName().empty());

  // A list of blanks counts as empty, so sorting by it drops the sort index.
  Table->SetSortFields(" ");
  Table->SortDefault();
  EXPECT_EQ(Table->GetSortIndex(), nullptr);
  std::vector<std::string> names = Column(*Table, "Name");
  // The ten "late" rows come last in row order. Cutting the list to the first 60 names leaves the
  // rows recorded before the sort.
  names.resize(rowOrder.size());
  EXPECT_EQ(names, rowOrder);
}

TEST_F(CopyingTest, SortOnUsesItsOwnFieldsAndKeepsTheRange) {
  Table->Open();
  // All three rows share Id 1, so the stored sort field could not order them; an ordered result
  // must come from the fields given to SortOn.
  for (const char* name : {"c", "a", "b"}) Append(1, name);
  Table->SetSortFields("Id");
  Table->SortOn("Name", {});
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"a", "b", "c"}));
  // The fields passed to SortOn serve that one call and do not replace the stored sort fields.
  EXPECT_EQ(Table->SortFields(), "Id");
  Table->SortOn("Name", {mtcoDescending});
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"c", "b", "a"}));
  Table->SortOn("", {});
  EXPECT_EQ(Column(*Table, "Name"), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(Table->GetCurIndex(), Table->Indexes().RowOrderIndex());
  Table->Close();
  EXPECT_THROW(Table->SortOn("Name", {}), EDatabaseError);
}

// ---------------------------------------------------------------------------------------------
// Row export and row order

TEST_F(CopyingTest, GetRowsAnswersTheRowsThereAreAndNeverMoreThanAsked) {
  Table->Open();
  for (int i = 1; i <= 5; ++i) Append(i, "n" + std::to_string(i));
  struct TCase {
    int32_t Rows;
    int32_t Start;  // RecNo before the call
    int32_t Expected;
  };
  // Five rows exist. A count of -1 means all rows from the cursor on, so starting at 2 gives 4,
  // and INT_MAX is cut down to the same 4. Other negative counts, like zero, give no rows.
  for (const TCase& c : {TCase{-1, 2, 4}, TCase{2, 2, 2}, TCase{INT_MAX, 2, 4}, TCase{-5, 1, 0},
                         TCase{0, 3, 0}, TCase{-1, 5, 1}}) {
    Table->SetRecNo(c.Start);
    Variant rows = Table->GetRows(c.Rows, Variant(), Variant());
    ASSERT_EQ(VarArrayDimCount(rows), 2);
    // The first dimension runs over the fields and the second over the rows, both from 0. An empty
    // result has a high bound of -1, so adding 1 gives the row count.
    EXPECT_EQ(VarArrayHighBound(rows, 1), 1);
    EXPECT_EQ(VarArrayHighBound(rows, 2) + 1, c.Expected) << c.Rows << " from " << c.Start;
    if (c.Expected > 0) {
      // Ids were given in row order from 1, so the first exported Id equals the starting RecNo.
      EXPECT_EQ(VarArrayGet(rows, {0, 0}).AsInteger(), c.Start);
    }
  }
}

TEST_F(CopyingTest, GetRowsStartsWhereAskedAndExportsTheFieldsNamedOrNumbered) {
  Table->Open();
  for (int i = 1; i <= 3; ++i) Append(i, "n" + std::to_string(i));
  // The cursor is on the row appended last, so it is row 3 whose name becomes null.
  Table->Edit();
  Table->FieldByName("Name").Clear();
  Table->Post();
  // As a start, 1 stands for the first row and 2 for the last one, not for a record number: the
  // null found here belongs to row 3, while row 2 still has the name n2.
  Variant last = Table->GetRows(-1, Variant(2), Variant("Name"));
  EXPECT_EQ(VarArrayHighBound(last, 1), 0);
  EXPECT_TRUE(VarIsNull(VarArrayGet(last, {0, 0})));
  // Field numbers count from 1, and the result keeps the order asked for, so Name comes before Id.
  Variant first = Table->GetRows(1, Variant(1), VarArrayOf({Variant(2), Variant(1)}));
  EXPECT_EQ(VarArrayGet(first, {0, 0}).AsString(), "n1");
  EXPECT_EQ(VarArrayGet(first, {1, 0}).AsInteger(), 1);
  Table->SetRecNo(2);
  TBookmark mark = Table->GetBookmark();
  // The cursor moves away from row 2, so getting Id 2 below depends on the bookmark bytes alone.
  Table->First();
  Variant bytes = VarArrayCreate({0, static_cast<int32_t>(mark.size()) - 1}, varByte);
  std::copy(mark.begin(), mark.end(), VarArrayLock(bytes).begin());
  Variant fromMark = Table->GetRows(1, bytes, VarArrayOf({Variant("Id")}));
  EXPECT_EQ(VarArrayGet(fromMark, {0, 0}).AsInteger(), 2);
  EXPECT_THROW(Table->GetRows(1, Variant(1), Variant("Missing")), EDatabaseError);
  EXPECT_THROW(Table->GetRows(1, Variant(1), Variant(9)), EDatabaseError);
}

TEST_F(CopyingTest, MoveRecordPutsTheRowInFrontOfTheRowThatHeldTheTarget) {
  struct TCase {
    int32_t From, To;
    bool Moved;
    std::vector<std::string> Order;
  };
  // Moving 1 to 3 puts A in front of C, and moving 4 to 2 puts D in front of B. Moving 1 to 2
  // succeeds but changes nothing, since A already stands in front of B. Equal or out-of-range
  // positions are refused.
  for (const TCase& c :
       {TCase{1, 3, true, {"B", "A", "C", "D"}}, TCase{4, 2, true, {"A", "D", "B", "C"}},
        TCase{1, 2, true, {"A", "B", "C", "D"}}, TCase{2, 2, false, {"A", "B", "C", "D"}},
        TCase{0, 2, false, {"A", "B", "C", "D"}}, TCase{1, 5, false, {"A", "B", "C", "D"}}}) {
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "Name", ftString, 5);
    table->Open();
    for (const char* name : {"A", "B", "C", "D"}) table->AppendRecord({Variant(name)});
    EXPECT_EQ(table->MoveRecord(c.From, c.To), c.Moved) << c.From << "->" << c.To;
    table->Refresh();
    EXPECT_EQ(Column(*table, "Name"), c.Order) << c.From << "->" << c.To;
  }
}

TEST_F(CopyingTest, RandomMovesFollowAListModelAndNeedRowOrder) {
  Table->Open();
  std::vector<std::string> model;
  for (int i = 0; i < 40; ++i) {
    model.push_back("r" + std::to_string(i));
    Append(i, model.back());
  }
  std::mt19937 random(11);
  for (int step = 0; step < 200; ++step) {
    // The values run from 0 to 41 for 40 rows, so 0 and 41 are the invalid ones.
    const auto from = static_cast<int32_t>(random() % 42);  // now and then out of range
    const auto to = static_cast<int32_t>(random() % 42);
    const bool valid = from != to && from >= 1 && to >= 1 && from <= 40 && to <= 40;
    ASSERT_EQ(Table->MoveRecord(from, to), valid);
    if (!valid) continue;
    const std::string row = model[static_cast<std::size_t>(from - 1)];
    model.erase(model.begin() + (from - 1));
    // Erasing a row above the target shifts the target up by one, hence to - 2; otherwise its
    // index is to - 1. For 1 to 3 the row goes in at index 1, right in front of the old third row.
    model.insert(model.begin() + (from < to ? to - 2 : to - 1), row);
  }
  Table->Refresh();
  EXPECT_EQ(Column(*Table, "Name"), model);
  // Moved rows are still found by their bookmarks and located.
  ASSERT_TRUE(Table->Locate("Name", Variant("r7"), {}));
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 7);
  Table->SetSortFields("Id");
  Table->Sort({});
  // Both positions exist, but with a sort active the move is refused, because it applies to row
  // order.
  EXPECT_FALSE(Table->MoveRecord(1, 2));
}

TEST_F(CopyingTest, ResetForgetsTheStructure) {
  Table->Open();
  Append(1, "a");
  // An index, an index choice and a filter are set up first, so that Reset has something of each
  // kind to clear.
  Table->AddIndex("ById", "Id", {});
  Table->SetIndexName("ById");
  Table->SetFiltered(true);
  Table->Reset();
  EXPECT_FALSE(Table->Active());
  EXPECT_EQ(Table->FieldCount(), 0);
  EXPECT_EQ(Table->FieldDefs().Count(), 0);
  EXPECT_EQ(Table->IndexDefs().Count(), 0);
  EXPECT_TRUE(Table->IndexName().empty());
  EXPECT_FALSE(Table->Filtered());
  // The table takes a new structure after the reset and opens with no trace of the old row.
  AddField(*Table, "Other", ftInteger);
  Table->Open();
  EXPECT_EQ(Table->RecordCount(), 0);
}

}  // namespace
