/*
 * Checks how an in-memory table orders, searches, ranges and filters its rows, and how a detail
 * table follows a master. The first fixture declares fields and index definitions on a closed
 * table; a test then opens it, usually through Fill, picks an index, range or filter, and reads
 * the ids back by walking the cursor. Expected lists therefore check which rows are visible and,
 * unless sorted first, their order. The second fixture links two tables through a data source, so
 * that moving in one changes what the other shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "memtable/error_message.h"
#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace {

using memtable_test::AddField;

using memtable_test::MessageOf;

// The rows in walk order, or sorted where equal keys leave the order to the index.
std::vector<int32_t> SortedIds(TDataSet& table);

// Walks with the table's own cursor, so the index, range and filter in force decide what comes
// back. The cursor ends at Eof, so a test that needs a certain row afterwards must locate it
// again.
std::vector<int32_t> Ids(TDataSet& table) {
  std::vector<int32_t> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("Id").AsInteger());
  return ids;
}

std::vector<int32_t> SortedIds(TDataSet& table) {
  std::vector<int32_t> ids = Ids(table);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Players: Id, Name, Team, Points; indexes by points (descending) and by team and name.
class SearchingTest : public ::testing::Test {
 protected:
  // The table is left closed here, which lets a test set options such as versioning before the
  // first row exists.
  SearchingTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 20);
    AddField(*Table, "Team", ftInteger);
    AddField(*Table, "Points", ftInteger);
    Table->IndexDefs().Add("IndexPointsDesc", "Points", {ixDescending});
    Table->IndexDefs().Add("ByTeamName", "Team;Name", {});
  }

  // Values are matched to fields by position, so they must follow the order of the AddField calls
  // above: Id, Name, Team, Points.
  void Add(int id, const char* name, const Variant& team, int points) {
    Table->AppendRecord({Variant(id), Variant(name), team, Variant(points)});
  }
  // By descending points the ids run 2, 3, 1, 5, 4; by team and name they run 1, 3, 5, 2, 4. Both
  // differ from the append order, so a result tells which index was read. The expected lists below
  // depend on these values.
  void Fill() {
    Table->Open();
    Add(1, "abc", Variant(1), 5);
    Add(2, "Bob", Variant(2), 9);
    Add(3, "Cy", Variant(1), 7);
    Add(4, "Dee", Variant(3), 1);
    Add(5, "Abe", Variant(2), 3);
  }

  // Each test gets a fresh fixture and with it a fresh table, so no rows or settings carry over
  // between tests.
  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

TEST_F(SearchingTest, IndexFieldNamesMatchIgnoringCaseAndUnknownNamesChangeNothing) {
  Fill();
  Table->SetIndexFieldNames("points");
  EXPECT_EQ(Table->IndexName(), "IndexPointsDesc");
  // Points 9, 7, 5, 3, 1 belong to ids 2, 3, 1, 5, 4.
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{2, 3, 1, 5, 4}));
  Table->SetIndexFieldNames("Nothing");
  EXPECT_EQ(Table->IndexName(), "IndexPointsDesc");
  // Unlike an unknown text, an empty one does have an effect: it goes back to row order, in which
  // the rows were appended.
  Table->SetIndexFieldNames("");
  EXPECT_EQ(Table->IndexName(), "");
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(SearchingTest, SwitchingIndexesKeepsTheCurrentRow) {
  Fill();
  ASSERT_TRUE(Table->Locate("Id", Variant(3), {}));
  Table->SetIndexName("ByTeamName");
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 3);
  Table->SetIndexName("IndexPointsDesc");
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 3);
  // RecNo counts from 1 in the current index: row 3 has 7 points and comes second, after the 9 of
  // row 2.
  EXPECT_EQ(Table->RecNo(), 2);
}

TEST_F(SearchingTest, KeySearchesFindExactAndNearestKeys) {
  Fill();
  // No index has been chosen yet, so the table reads in row order, which has no key fields to
  // compare the value with.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->FindKey({Variant(1)}); }),
            "There must be at least one field");
  Table->SetIndexName("ByTeamName");
  EXPECT_TRUE(Table->FindKey({Variant(2), Variant("Bob")}));
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 2);
  EXPECT_TRUE(Table->Found());
  // A failed search also resets Found, which the successful one before it had set.
  EXPECT_FALSE(Table->FindKey({Variant(2), Variant("Zed")}));
  EXPECT_FALSE(Table->Found());
  // No key equals (2, "B"), so the search stops at the first key after it. Within team 2, "Abe"
  // sorts before "B" and "Bob" after, which gives row 2.
  Table->FindNearest({Variant(2), Variant("B")});
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 2);
  // After SetKey the field writes fill a search key rather than the current row, and GotoKey then
  // looks that key up in the current index.
  Table->SetKey();
  Table->FieldByName("Team").SetAsInteger(1);
  Table->FieldByName("Name").SetAsString("Cy");
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 3);
}

TEST_F(SearchingTest, RangesAreInclusiveAndANullStartLimitsNothingWhenIgnored) {
  Fill();
  Table->SetIndexName("ByTeamName");
  // The bounds name only the first of the two index fields, so names are not limited: teams 1 and
  // 2 come back whole, as abc, Cy, Abe, Bob.
  Table->SetRange({Variant(1)}, {Variant(2)});
  EXPECT_TRUE(Table->RangeActive());
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 3, 5, 2}));
  EXPECT_EQ(Table->RecordCount(), 4);
  // The table ignores null range values by default, so only the upper bound counts and the rows of
  // team 1 remain.
  Table->SetRange({Null()}, {Variant(1)});
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 3}));
  Table->CancelRange();
  EXPECT_EQ(Table->RecordCount(), 5);
}

TEST_F(SearchingTest, RangeMatchesANaiveFilterOnRandomRows) {
  Table->Open();
  // The index is current before any row is added, so each row has to be put in its place as it is
  // posted.
  Table->SetIndexName("IndexPointsDesc");
  // The fixed seed gives the same rows and bounds on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<int> points;
  for (int id = 1; id <= 200; ++id) {
    // 200 rows share 50 possible values, so duplicates are certain and a bound can fall on several
    // equal keys.
    points.push_back(static_cast<int>(random() % 50));
    Add(id, "x", Variant(1), points.back());
  }
  for (int round = 0; round < 20; ++round) {
    // The index is descending: the range runs from the higher bound to the lower.
    int high = static_cast<int>(random() % 50);
    int low = static_cast<int>(random() % 50);
    // The two may also be equal, which leaves a range of a single value.
    if (low > high) std::swap(low, high);
    Table->SetRange({Variant(high)}, {Variant(low)});
    std::vector<int32_t> expected;
    // Ids start at 1 and points at index 0, hence i + 1. The list comes out in ascending order.
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i] >= low && points[i] <= high) expected.push_back(static_cast<int32_t>(i + 1));
    std::vector<int32_t> got = Ids(*Table);
    // The walk returns rows by falling points, with ties in an order this test does not fix, so
    // ids are sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << low << ".." << high;
  }
}

TEST_F(SearchingTest, LocateHonoursCaseAndPartialKeysAndLookupLeavesTheCursor) {
  Fill();
  // Without options a match must agree in case, so "ABC" does not find the stored "abc".
  EXPECT_FALSE(Table->Locate("Name", Variant("ABC"), {}));
  EXPECT_TRUE(Table->Locate("Name", Variant("ABC"), {loCaseInsensitive}));
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 1);
  // With loPartialKey a prefix is enough: "De" finds "Dee" in row 4.
  EXPECT_TRUE(Table->Locate("Name", Variant("De"), {loPartialKey}));
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 4);
  // With several fields the array gives one value for each, in the same order. Both must match in
  // one row: team 2 with 3 points is row 5, while row 2 has the same team but 9 points.
  EXPECT_TRUE(Table->Locate("Team;Points", VarArrayOf({Variant(2), Variant(3)}), {}));
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 5);
  // Lookup reads row 2 but leaves the cursor on row 5, where the last Locate put it.
  const Variant found = Table->Lookup("Id", Variant(2), "Name");
  EXPECT_EQ(found.AsString(), "Bob");
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 5);
  EXPECT_TRUE(VarIsNull(Table->Lookup("Id", Variant(99), "Name")));
  // The key values follow the fields of the named index, Team then Name, though that index is not
  // the current one. An unknown index name gives Null instead of an exception.
  EXPECT_EQ(Table->LookupByIndex("ByTeamName", VarArrayOf({Variant(3), Variant("Dee")}), "Points", false)
                .AsInteger(),
            1);
  EXPECT_TRUE(VarIsNull(Table->LookupByIndex("NoSuchIndex", Variant(1), "Points", false)));
  // The bounds come in pairs, so this is a 2 by 2 array. A list of key values must have one
  // dimension.
  const Variant twoDimensions = VarArrayCreate({0, 1, 0, 1}, varVariant);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->Locate("Id", twoDimensions, {}); }),
            "Values variant array has invalid dimension count");
}

TEST_F(SearchingTest, OnFilterRecordHidesRowsOnlyWhenFilteredButFindFirstAlwaysAppliesIt) {
  Fill();
  // Filtering is on, but there is neither a handler nor a filter text, so no row is hidden.
  Table->SetFiltered(true);
  EXPECT_EQ(Table->RecordCount(), 5);
  Table->SetFiltered(false);
  Table->SetOnFilterRecord(
      [](TDataSet& data, bool& accept) { accept = data.FieldByName("Team").AsInteger() == 2; });
  EXPECT_EQ(Table->RecordCount(), 5);
  // FindFirst and FindNext apply the handler even while Filtered is off: they stop on rows 2 and 5
  // of team 2 and pass over the rest, although RecordCount still gives 5.
  EXPECT_TRUE(Table->FindFirst());
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 2);
  EXPECT_TRUE(Table->FindNext());
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 5);
  Table->SetFiltered(true);
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{2, 5}));
}

TEST_F(SearchingTest, StatusFilterShowsOnlyRowsOfThoseStatuses) {
  // Versioning is switched on while the table is still closed, before Fill opens it.
  Table->SetEnableVersioning(true);
  Fill();
  // The checkpoint makes the five added rows the baseline, so the edit that follows is the only
  // change that gives a row modified status.
  Table->CheckPoint();
  ASSERT_TRUE(Table->Locate("Id", Variant(3), {}));
  Table->Edit();
  Table->FieldByName("Points").SetAsInteger(70);
  Table->Post();
  Table->SetStatusFilter({usModified});
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3}));
  // An empty set switches the status filter off rather than hiding each row.
  Table->SetStatusFilter({});
  EXPECT_EQ(Table->RecordCount(), 5);
}

TEST_F(SearchingTest, TestFilterWithoutTextAnswersOpen) {
  // With no expression to evaluate, the answer only tells whether the table is open: false here,
  // true after Fill.
  EXPECT_FALSE(Table->TestFilter("", {}));
  Fill();
  EXPECT_TRUE(Table->TestFilter("", {}));
}

// A filter text and the ids it accepts. Rows must be in ascending order, because they are compared
// with sorted ids.
struct FilterTextCase {
  const char* Text;
  std::vector<int32_t> Rows;
};

TEST_F(SearchingTest, FilterTextsShowOnlyTheRowsTheyAccept) {
  // In the sum case row 2 gives 9 + 2 = 11 and row 3 gives 7 + 1 = 8, just enough, while row 1
  // stops at 5 + 1 = 6. In the OR case rows 2 and 5 pass by team and row 4 by its single point.
  const FilterTextCase cases[] = {
      {"Team = 1", {1, 3}},
      {"Points > 4 AND Team <> 3", {1, 2, 3}},
      {"Team = 2 OR Points < 2", {2, 4, 5}},
      {"NOT (Team = 1)", {2, 4, 5}},
      {"Name = 'Bob'", {2}},
      {"Points + Team >= 8", {2, 3}},
      {"Team IN (2, 3)", {2, 4, 5}},
  };
  Fill();
  for (const FilterTextCase& c : cases) {
    Table->SetFilter(c.Text);
    Table->SetFiltered(true);
    EXPECT_EQ(SortedIds(*Table), c.Rows) << c.Text;
    // Switching the filter off must bring back the five rows, so that one case cannot influence
    // the next.
    Table->SetFiltered(false);
    EXPECT_EQ(Table->RecordCount(), 5) << c.Text;
  }
}

TEST_F(SearchingTest, FilterTextsAreCaseInsensitiveOnRequestAndRefuseUnknownFields) {
  Fill();
  Table->SetFilterOptions({foCaseInsensitive});
  Table->SetFilter("Name = 'ABC'");
  Table->SetFiltered(true);
  EXPECT_EQ(SortedIds(*Table), (std::vector<int32_t>{1}));
  Table->SetFiltered(false);
  // The field names are checked as soon as the text is set, even though filtering is off at this
  // point.
  EXPECT_THROW(Table->SetFilter("Nope = 1"), EDatabaseError);
  ASSERT_TRUE(Table->Locate("Id", Variant(4), {}));
  // TestFilter evaluates the text it is given against the current row, here row 4 of team 3,
  // whatever filter the table itself holds.
  EXPECT_TRUE(Table->TestFilter("Team = 3", {}));
  EXPECT_FALSE(Table->TestFilter("Team = 1", {}));
}

TEST_F(SearchingTest, AddedIndexesFollowTheRowsAndDeletedOnesGo) {
  Fill();
  TrvxIndex* index = Table->AddIndex("ByName", "Name:C", {});
  ASSERT_NE(index, nullptr);
  Table->SetIndexName("ByName");
  // The order is abc, Abe, Bob, Cy, Dee, which ignores case; by character code the lower-case abc
  // would come last.
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 5, 2, 3, 4}));
  EXPECT_EQ(Table->IndexFieldCount(), 1);
  EXPECT_EQ(Table->GetIndexField(0), &Table->FieldByName("Name"));
  // A position past the last index field gives null instead of an exception.
  EXPECT_EQ(Table->GetIndexField(1), nullptr);
  // Deleting the current index also removes its definition and clears both name properties.
  Table->DeleteIndex("ByName");
  EXPECT_EQ(Table->GetIndexByName("ByName"), nullptr);
  EXPECT_EQ(Table->IndexFieldNames(), "");
  EXPECT_EQ(Table->IndexName(), "");
  EXPECT_EQ(Table->IndexDefs().IndexOf("ByName"), -1);
  // An index without fields is refused, and the failed call leaves no definition behind.
  EXPECT_THROW(Table->AddIndex("Bad", "", {}), EMemTableError);
  EXPECT_EQ(Table->IndexDefs().IndexOf("Bad"), -1);
}

// The index the table reads deleted, with a range on it: the table reads in row order and names
// no index; the range stays until cancelled, as it does across any change of index, and over the
// row order it limits nothing. Ranges, index changes, moves and edits work on.
TEST_F(SearchingTest, DeletingTheIndexTheTableReadsFallsBackToRowOrderAndWorksOn) {
  Fill();
  Table->AddIndex("ByName", "Name:C", {});
  Table->SetIndexName("ByName");
  // "Bob" and "Cy" lie between the bounds. "Dee" sorts after "D", so it is outside even though the
  // upper bound is inclusive.
  Table->SetRange({Variant("B")}, {Variant("D")});
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{2, 3}));
  Table->DeleteIndex("ByName");
  EXPECT_EQ(Table->IndexName(), "");
  EXPECT_EQ(Table->IndexFieldNames(), "");
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(Table->RangeActive());
  Table->CancelRange();
  EXPECT_FALSE(Table->RangeActive());
  Table->SetIndexName("IndexPointsDesc");
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{2, 3, 1, 5, 4}));
  // On the descending index the higher value comes first: points 7, 5 and 3 are rows 3, 1 and 5.
  Table->SetRange({Variant(7)}, {Variant(3)});
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3, 1, 5}));
  Table->CancelRange();
  Table->SetIndexName("");
  Table->Last();
  Table->Prior();
  EXPECT_EQ(Table->FieldByName("Id").AsInteger(), 4);
  // Row 4 is edited, row 6 added and row 1 deleted while the table reads in row order, so the
  // points index has to follow changes made when it is not current.
  Table->Edit();
  Table->FieldByName("Points").SetAsInteger(20);
  Table->Post();
  Add(6, "Eve", Variant(1), 2);
  ASSERT_TRUE(Table->Locate("Id", Variant(1), {}));
  Table->Delete();
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  // Points are now 20, 9, 7, 3 and 2, which puts the edited row 4 first and the new row 6 last.
  Table->SetIndexName("IndexPointsDesc");
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{4, 2, 3, 5, 6}));
}

TEST_F(SearchingTest, FilteredIndexHoldsOnlyTheRowsItsFunctionAccepts) {
  Fill();
  // The function reads the candidate row through the client's data set and answers in accept.
  // Points 5, 7 and 9 qualify and, without ixDescending, come in ascending order as rows 1, 3 and
  // 2; rows 4 and 5 never enter the index.
  Table->AddFilteredIndex("HighPoints", "Points", {}, {usUnmodified, usModified, usInserted}, "", {},
                          [](TrvxStoreClient& client, TrvxIndex&, bool& accept) {
                            accept = client.GetDataSet().FieldByName("Points").AsInteger() >= 5;
                          });
  Table->SetIndexName("HighPoints");
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 3, 2}));
}

// Two tables joined by team number, with the data source set on the master. Team 1 has players 1,
// 3 and 6, team 2 has 2 and 5, and team 3 has only 4. The link itself is left to each test, so
// that both ways of naming the detail fields can be tried.
class MasterDetailTest : public ::testing::Test {
 protected:
  MasterDetailTest() {
    AddField(*Teams, "Team", ftInteger);
    AddField(*Players, "Id", ftInteger);
    AddField(*Players, "Team", ftInteger);
    Players->IndexDefs().Add("ByTeam", "Team", {});
    Source->SetDataSet(Teams.get());
    Teams->Open();
    for (int team : {1, 2, 3}) Teams->AppendRecord({Variant(team)});
    Players->Open();
    int id = 0;
    for (int team : {1, 2, 1, 3, 2, 1}) Players->AppendRecord({Variant(++id), Variant(team)});
  }

  TComponentPtr<TrvxMemTable> Teams = MakeComponent<TrvxMemTable>();
  TComponentPtr<TrvxMemTable> Players = MakeComponent<TrvxMemTable>();
  TComponentPtr<TDataSource> Source = MakeComponent<TDataSource>();
};

TEST_F(MasterDetailTest, DetailShowsTheMastersRowsAndNewRowsTakeTheMasterValues) {
  // The master field is paired with the field of the detail's current index, so an index on Team
  // has to be chosen.
  Players->SetIndexFieldNames("Team");
  Players->SetMasterSource(Source.get());
  Players->SetMasterFields("Team");
  Teams->First();
  EXPECT_EQ(SortedIds(*Players), (std::vector<int32_t>{1, 3, 6}));
  // Only the master moves here; the detail then shows the players of team 2.
  Teams->Next();
  EXPECT_EQ(SortedIds(*Players), (std::vector<int32_t>{2, 5}));
  Players->Append();
  Players->FieldByName("Id").SetAsInteger(7);
  // Team was not written on the new row: Append took the 2 from the master's current row, which
  // keeps the posted row within the detail's view.
  EXPECT_EQ(Players->FieldByName("Team").AsInteger(), 2);
  Players->Post();
  EXPECT_EQ(SortedIds(*Players), (std::vector<int32_t>{2, 5, 7}));
  Players->SetMasterSource(nullptr);
  EXPECT_EQ(Players->RecordCount(), 7);
}

TEST_F(MasterDetailTest, DetailFieldsDecideOverTheIndexAndSelfReferenceIsRefused) {
  // Here the linking field is named directly and no index is chosen for the detail.
  Players->SetDetailFields("Team");
  Players->SetMasterSource(Source.get());
  Players->SetMasterFields("Team");
  Teams->Last();
  EXPECT_EQ(Ids(*Players), (std::vector<int32_t>{4}));
  auto own = MakeComponent<TDataSource>();
  own->SetDataSet(Players.get());
  // The source's data set is the detail itself, so the table would become its own master.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Players->SetMasterSource(own.get()); }),
            "Selfreferencing master/detail relations not allowed.");
  Players->SetMasterSource(nullptr);
}

}  // namespace
