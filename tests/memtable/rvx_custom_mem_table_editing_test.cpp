/*
 * Exercises changing rows in a memory table: inserting, editing, deleting, numbering, keeping
 * versions, transactions and check points. Most tests go through a fixture that writes fields the
 * way a user would, then compare two views, the rows a walk shows and the records the underlying
 * store still holds. These differ while versions are kept, since a deleted record stays in the
 * store until a check point. Version and transaction scenarios are a table of steps run from one
 * common starting point. The last part applies thousands of random changes to two sorted indexes
 * and to simple lists that predict their order and the cursor's place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "memtable/error_message.h"
#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"

namespace {

using memtable_test::AddField;

using memtable_test::MessageOf;

// The table is left closed, because several tests must set up index definitions or versioning
// first. The helpers find rows by name, so a test should keep the names it looks up distinct.
class EditingTest : public ::testing::Test {
 protected:
  EditingTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 20);
  }

  // Goes through the insert state and field writes, the path on which keys, versions and modified
  // flags are checked. The cursor ends on the new row.
  void Append(int id, const std::string& name) {
    Table->Append();
    Table->FieldByName("Id").SetAsInteger(id);
    Table->FieldByName("Name").SetAsString(name);
    Table->Post();
  }
  // Fatal assertions need a function that returns void. The name is added to the message so that a
  // miss tells which row was wanted.
  void Go(const std::string& name) { ASSERT_TRUE(Table->Locate("Name", Variant(name), {})) << name; }
  void Rename(const std::string& from, const std::string& to) {
    Go(from);
    Table->Edit();
    Table->FieldByName("Name").SetAsString(to);
    Table->Post();
  }
  void Remove(const std::string& name) {
    Go(name);
    Table->Delete();
  }
  // Follows the current index and moves the cursor, so a test that goes on to edit a particular
  // row has to find it again first.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (Table->First(); !Table->Eof(); Table->Next()) names.push_back(Table->FieldByName("Name").AsString());
    return names;
  }
  // Counts the filled slots of the store directly. With versions kept this can be more than the
  // rows a walk shows, because deleted records still fill their slots.
  int32_t LiveRows() {
    int32_t count = 0;
    for (PrvxRecord record : Table->GetCommon().Records()) count += record != nullptr ? 1 : 0;
    return count;
  }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

TEST_F(EditingTest, AppendedRowsGoToTheEndAndInsertedRowsWhereTheCursorWas) {
  Table->Open();
  Append(1, "a");
  Append(2, "b");
  Append(3, "c");
  Go("b");
  // The cursor is on "b", so the new row goes directly in front of it, and after the post the
  // cursor stands on the new row.
  Table->Insert();
  Table->FieldByName("Name").SetAsString("x");
  Table->Post();
  EXPECT_EQ(Table->FieldByName("Name").AsString(), "x");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "x", "b", "c"}));
  // The cursor stands on the last row after the walk.
  Table->InsertRecord({Variant(9), Variant("y")});
  // Appending ignores the cursor: "z" goes to the end, while "y", inserted with the cursor on "c",
  // went in front of "c".
  Table->AppendRecord({Variant(10), Variant("z")});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "x", "b", "y", "c", "z"}));
}

TEST_F(EditingTest, EditPostsIntoTheStoredRowAndCancelLeavesItAlone) {
  Table->Open();
  Append(1, "a");
  Append(2, "b");
  Rename("a", "alpha");
  Go("b");
  Table->Edit();
  Table->FieldByName("Name").SetAsString("never");
  Table->Cancel();
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "b"}));
  // One row was edited and one edit was cancelled, yet there are still two records: neither left
  // an extra one behind.
  EXPECT_EQ(LiveRows(), 2);
  EXPECT_FALSE(Table->GetModifiedFlags(1));
}

TEST_F(EditingTest, DeleteWithoutVersionsFreesTheSlotUntilANewRowTakesIt) {
  Table->Open();
  Append(1, "a");
  Append(2, "b");
  Remove("a");
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
  // The slot of "a" stays in the store as a free one. The next append takes it, which brings the
  // count back to 0.
  EXPECT_EQ(Table->GetDeletedRecordsCount(), 1);
  Append(3, "c");
  EXPECT_EQ(Table->GetDeletedRecordsCount(), 0);
  EXPECT_EQ(Table->RecordCount(), 2);
}

TEST_F(EditingTest, DuplicateKeyOfAUniqueIndexIsRefusedAndChangesNothing) {
  Table->IndexDefs().Add("ById", "Id", {ixUnique});
  Table->Open();
  Append(1, "a");
  Append(2, "b");
  Table->Append();
  Table->FieldByName("Id").SetAsInteger(1);
  EXPECT_EQ(MessageOf<EMemTableDupKey>([&] { Table->Post(); }), "Duplicate index value. Operation aborted.");
  // A refused post does not end the insert: the values stay in place to be corrected, and the test
  // has to cancel to get back to browsing.
  EXPECT_EQ(Table->State(), dsInsert);
  Table->Cancel();
  Go("b");
  Table->Edit();
  Table->FieldByName("Id").SetAsInteger(1);
  EXPECT_EQ(MessageOf<EMemTableDupKey>([&] { Table->Post(); }), "Duplicate index value. Operation aborted.");
  // The edit stays open in the same way, so the row can be given another key or be cancelled.
  EXPECT_EQ(Table->State(), dsEdit);
  Table->Cancel();
  EXPECT_EQ(Table->RecordCount(), 2);
  // The refused insert must not leave a record in the store, even though the table never showed
  // it.
  EXPECT_EQ(LiveRows(), 2);
  // Posting the row's own key again is no duplicate.
  Go("b");
  Table->Edit();
  Table->FieldByName("Name").SetAsString("bee");
  Table->Post();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "bee"}));
}

TEST_F(EditingTest, RequiredFieldWithoutValueIsRefusedAtPost) {
  Table->FieldByName("Name").SetRequired(true);
  Table->Open();
  Table->Append();
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->Post(); }), "Field 'Name' must have a value");
  Table->Cancel();
  // The row failed before it was stored, so after the cancel the store is empty.
  EXPECT_EQ(LiveRows(), 0);
}

TEST(MemTableAutoInc, RowsAreNumberedFromTheMinimumAndAHigherValueSetByHandRaisesTheCounter) {
  auto table = MakeComponent<TrvxMemTable>();
  AddField(*table, "No", ftAutoInc);
  AddField(*table, "Name", ftString, 10);
  // The test writes numbers by hand, so the field has to accept writes.
  table->FieldByName("No").SetReadOnly(false);
  table->SetAutoIncMinValue(0);
  table->Open();
  std::vector<int32_t> numbers;
  // A negative argument means that the table draws the number; zero or more is written by hand.
  auto add = [&](int hand) {
    table->Append();
    if (hand >= 0) table->FieldByName("No").SetAsInteger(hand);
    table->Post();
    numbers.push_back(table->FieldByName("No").AsInteger());
  };
  add(-1);
  add(-1);
  add(-1);
  add(10);
  add(-1);
  add(4);
  add(-1);
  // Drawn numbers start at the minimum, 0, 1, 2. Setting 10 raises the counter, so 11 follows.
  // Setting 4 is accepted for its row but does not lower the counter, so the next number is 12.
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 10, 11, 4, 12}));
  EXPECT_EQ(table->GetAutoIncValue(), 12);
  table->Close();
  table->Open();
  // Reopening starts the numbering again at the minimum.
  add(-1);
  EXPECT_EQ(numbers.back(), 0);
}

TEST(MemTableDefaults, DefaultExpressionTextIsTheNewRowsValue) {
  auto table = MakeComponent<TrvxMemTable>();
  AddField(*table, "Count", ftInteger).SetDefaultExpression("0");
  AddField(*table, "Big", ftLargeint).SetDefaultExpression("7");
  table->Open();
  table->Append();
  EXPECT_EQ(table->FieldByName("Count").AsInteger(), 0);
  // A null field also reads as 0, so this check is what tells the default from a missing value.
  EXPECT_FALSE(table->FieldByName("Count").IsNull());
  // The default text is taken for the integer field but not for the large integer field, which
  // starts as null.
  EXPECT_TRUE(table->FieldByName("Big").IsNull());
  table->Cancel();
}

TEST_F(EditingTest, ModifiedFlagsFollowWritesAndAreClearedByPost) {
  Table->Open();
  Table->Append();
  Table->FieldByName("Name").SetAsString("a");
  // Flags are numbered by field from 0: Id was not written and Name was. Both -1 and 2 lie outside
  // the two fields and raise the range error.
  EXPECT_FALSE(Table->GetModifiedFlags(0));
  EXPECT_TRUE(Table->GetModifiedFlags(1));
  EXPECT_EQ(MessageOf<ERangeError>([&] { Table->GetModifiedFlags(2); }), "Out of range (2)");
  EXPECT_EQ(MessageOf<ERangeError>([&] { Table->GetModifiedFlags(-1); }), "Out of range (-1)");
  Table->Post();
  EXPECT_FALSE(Table->GetModifiedFlags(1));
  // Posting clears the flags of the fields, but the table as a whole still counts as modified
  // until that is cleared separately.
  EXPECT_TRUE(Table->GetIsDataModified());
  Table->ClearModified();
  EXPECT_FALSE(Table->GetIsDataModified());
}

TEST_F(EditingTest, WithOneVersionPerCheckPointTwoEditsKeepTheOriginal) {
  Table->SetEnableVersioning(true);
  Table->Open();
  Append(1, "a");
  // The check point makes "a" the original that the following edits are measured against.
  Table->CheckPoint();
  Rename("a", "b");
  Rename("b", "c");
  // Two edits leave two versions, the current "c" and the original "a". The value "b" in between
  // is not kept.
  EXPECT_EQ(Table->GetVersionCount(), 2);
  EXPECT_EQ(Table->GetVersionFieldData(&Table->FieldByName("Name"), 0).AsString(), "c");
  EXPECT_EQ(Table->GetVersionFieldData(&Table->FieldByName("Name"), 1).AsString(), "a");
  // An index beyond the oldest version gives the oldest one and is not an error.
  EXPECT_EQ(Table->GetVersionFieldData(&Table->FieldByName("Name"), 9).AsString(), "a");
  EXPECT_EQ(Table->GetVersionStatus(0), usModified);
  EXPECT_EQ(Table->UpdateStatus(), usModified);
  // The call answers the status the version had before the change.
  EXPECT_EQ(Table->SetVersionStatus(1, usInserted), usUnmodified);
  EXPECT_EQ(Table->GetVersionStatus(1), usInserted);
  // From here on an edit keeps the version it replaces, so "d" comes on top of "c" and "a", which
  // makes three.
  Table->SetVersioningMode(mtvmAllSinceCheckPoint);
  Rename("c", "d");
  EXPECT_EQ(Table->GetVersionCount(), 3);
}

TEST_F(EditingTest, VersionAccessNeedsACurrentRecord) {
  // The closed table has no current record, and after opening neither has the empty one; both give
  // the same message.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->GetVersionCount(); }), "No current record.");
  Table->Open();
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->GetVersionStatus(0); }), "No current record.");
}

TEST_F(EditingTest, WithVersionsADeletedRowLeavesTheIndexesAtOnceAndTheStoreAtTheCheckPoint) {
  // The named index is there to show that a deleted row leaves it at once, and not just the walk
  // in row order.
  Table->IndexDefs().Add("ByName", "Name", {});
  Table->SetEnableVersioning(true);
  Table->Open();
  Append(1, "a");
  Append(2, "b");
  Remove("a");
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
  Table->SetIndexName("ByName");
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
  // The deleted row has vanished from both walks but still fills its slot, and the store counts it
  // as deleted.
  EXPECT_EQ(LiveRows(), 2);
  EXPECT_EQ(Table->GetCommon().GetDeletedCount(), 1);
  // The check point lets go of the deleted record, and the remaining row starts over as unmodified
  // with a single version.
  Table->CheckPoint();
  EXPECT_EQ(LiveRows(), 1);
  EXPECT_EQ(Table->GetCommon().GetDeletedCount(), 0);
  EXPECT_EQ(Table->UpdateStatus(), usUnmodified);
  EXPECT_EQ(Table->GetVersionCount(), 1);
  Table->PackTable();
  EXPECT_EQ(Table->GetCommon().RecordCount(), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
}

TEST_F(EditingTest, TransactionsNeedMultiVersionVersioningAndDoNothingClosedOrAtLevelZero) {
  // On a closed table this does nothing: no error, and the level stays 0.
  Table->StartTransaction();
  EXPECT_EQ(Table->GetTransactionLevel(), 0);
  Table->Open();
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->StartTransaction(); }),
            "Transactioning requires multiversion versioning.");
  Table->SetEnableVersioning(true);
  // Turning versioning on is not enough. The default mode does not keep every version, so a
  // rollback would lack steps to go back through.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->StartTransaction(); }),
            "Transactioning requires multiversion versioning.");
  Table->SetVersioningMode(mtvmAllSinceCheckPoint);
  Append(1, "a");
  // With no transaction open, both calls leave the row alone and the level at 0.
  Table->Commit();
  Table->Rollback();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Table->GetTransactionLevel(), 0);
}

TEST(MemTableCheckPoint, AnAttachedTableCannotCheckPoint) {
  auto owner = MakeComponent<TrvxMemTable>();
  AddField(*owner, "Id", ftInteger);
  auto attached = MakeComponent<TrvxMemTable>();
  // Only the attached side is tried here: the attached table refuses the check point with its own
  // message.
  attached->SetAttachedTo(owner.get());
  EXPECT_EQ(MessageOf<EMemTableError>([&] { attached->CheckPoint(); }), "Cannot checkpoint attached table.");
}

// Each scenario starts from rows a, b, c (after a check point) with every version kept, and
// ends with the rows the walk in row order shows and the rows the store still holds.
struct TVersionScenario {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores,
  // and no two scenarios may share one.
  const char* Name;
  // Takes the base fixture because the derived one is declared further down; the steps cast it
  // back.
  std::function<void(EditingTest&)> Steps;
  // In sorted order, where capitals come before small letters, so an expected list reads B, a, c.
  std::vector<std::string> Expected;
  // Can be larger than the list of expected names when a deleted record has not been let go yet.
  int32_t StoredRows;
};

// A fixture used as an ordinary object inside another test. The using declarations and T() open up
// the protected members that the scenario steps call.
class VersionScenarioTest : public EditingTest {
 public:
  // The test base class leaves this function pure virtual, so an object of this class can exist
  // only with a body, here an empty one.
  void TestBody() override {}
  using EditingTest::Append;
  using EditingTest::Remove;
  using EditingTest::Rename;
  TrvxMemTable& T() { return *Table; }
};

class VersionScenarios : public ::testing::TestWithParam<TVersionScenario> {};

// The runner first builds the common start, so a step list describes just what differs. Versioning
// has to be set to keep all versions before the steps run, because transactions demand it.
TEST_P(VersionScenarios, EndWithTheExpectedRows) {
  const TVersionScenario& scenario = GetParam();
  VersionScenarioTest test;
  TrvxMemTable& table = test.T();
  table.SetEnableVersioning(true);
  table.SetVersioningMode(mtvmAllSinceCheckPoint);
  table.Open();
  test.Append(1, "a");
  test.Append(2, "b");
  test.Append(3, "c");
  table.CheckPoint();
  scenario.Steps(test);
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("Name").AsString());
  // An undone row may come back at another place in row order: the rows count, not their order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, scenario.Expected);
  int32_t stored = 0;
  for (PrvxRecord record : table.GetCommon().Records()) stored += record != nullptr ? 1 : 0;
  EXPECT_EQ(stored, scenario.StoredRows);
  // Scenarios that open transactions must close them all; a level left over would mean that a
  // commit or rollback ended the wrong number.
  EXPECT_EQ(table.GetTransactionLevel(), 0);
}

// The runner always passes a VersionScenarioTest, which is why each step list may cast its
// argument. A new scenario needs its names in sorted order and its count of stored records,
// including deleted ones.
INSTANTIATE_TEST_SUITE_P(MemTableVersions, VersionScenarios,
                         ::testing::Values(TVersionScenario{"NestedCommitThenOuterRollbackRestoresEverything",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.T().StartTransaction();
                                                              s.Rename("b", "B");
                                                              s.T().StartTransaction();
                                                              s.Rename("B", "BB");
                                                              s.Remove("c");
                                                              s.Append(4, "d");
                                                              // Committing the inner level hands its changes to
                                                              // the outer one and does not make them final. The
                                                              // outer rollback therefore still undoes both
                                                              // renames, brings "c" back and drops "d".
                                                              s.T().Commit();
                                                              s.T().Rollback();
                                                            },
                                                            {"a", "b", "c"},
                                                            3},
                                           TVersionScenario{"InnerRollbackKeepsTheOuterChanges",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.T().StartTransaction();
                                                              s.Rename("a", "A");
                                                              s.T().StartTransaction();
                                                              s.Rename("b", "B");
                                                              s.Remove("c");
                                                              s.Append(4, "d");
                                                              // Takes back the changes made since the inner start:
                                                              // "b" has its old name, "c" returns and "d" is gone.
                                                              // "A" belongs to the outer level and is kept by the
                                                              // commit after it.
                                                              s.T().Rollback();
                                                              s.T().Commit();
                                                            },
                                                            {"A", "b", "c"},
                                                            3},
                                           TVersionScenario{"RolledBackInsertLeavesTheStore",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.T().StartTransaction();
                                                              s.Append(4, "d");
                                                              s.Append(5, "e");
                                                              // Rows inserted within the transaction leave the
                                                              // store too, so the count is 3 and not 5.
                                                              s.T().Rollback();
                                                            },
                                                            {"a", "b", "c"},
                                                            3},
                                           TVersionScenario{"CommittedChangesStay",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.T().StartTransaction();
                                                              s.Rename("a", "A");
                                                              s.Remove("b");
                                                              s.Append(4, "d");
                                                              // A commit is not a check point: the walk shows
                                                              // three rows, but the deleted "b" still fills a
                                                              // slot, which makes four stored records.
                                                              s.T().Commit();
                                                            },
                                                            {"A", "c", "d"},
                                                            4},
                                           TVersionScenario{"UndoReturnsAnEditedRow",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.Rename("b", "B");
                                                              s.Rename("B", "BB");
                                                              // One undo goes back one version, from "BB" to "B",
                                                              // and not all the way to "b".
                                                              s.T().Undo();
                                                            },
                                                            {"B", "a", "c"},
                                                            3},
                                           TVersionScenario{"UndoneInsertLeavesTheStore",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.Append(4, "d");
                                                              // An inserted row has no earlier version to return
                                                              // to, so undoing it removes the row from the walk
                                                              // and from the store.
                                                              s.T().Undo();
                                                            },
                                                            {"a", "b", "c"},
                                                            3},
                                           TVersionScenario{"CheckPointRemovesDeletedRows",
                                                            [](EditingTest& t) {
                                                              auto& s = static_cast<VersionScenarioTest&>(t);
                                                              s.Remove("b");
                                                              // Unlike a commit, the check point also frees the
                                                              // record of "b", so the store count falls to 2.
                                                              s.T().CheckPoint();
                                                            },
                                                            {"a", "c"},
                                                            2}),
                         [](const ::testing::TestParamInfo<TVersionScenario>& info) {
                           return std::string(info.param.Name);
                         });

// A table with a descending and an ascending index over a key that many rows share, and a
// model of each: the row ids in index order, a new or moved row going before the rows of an
// equal key. Thousands of rows, so that each index spans several blocks of references; the
// parameters name the index the cursor walks and whether it follows an edited row.
class SortedIndexModelTest : public EditingTest,
                             public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
 protected:
  // Holds the ids as the named index should list them. The keys live in PointsOf, shared by both
  // models, so a key must be up to date there before a row is placed.
  struct TModel {
    const char* Index;
    bool Descending;
    std::vector<int32_t> Ids;
  };

  // The base fixture has already added Id and Name, so Points becomes the third field. Fields and
  // index definitions come before Open, since the table builds its structure from them.
  SortedIndexModelTest() {
    AddField(*Table, "Points", ftInteger);
    Table->IndexDefs().Add("ByPointsDesc", "Points", {ixDescending});
    Table->IndexDefs().Add("ByPointsAsc", "Points", {});
    Table->SetAutoReposition(std::get<1>(GetParam()));
    Table->Open();
    Table->SetIndexName(IndexName());
  }

  const char* IndexName() const { return std::get<0>(GetParam()); }
  // Wraps one side in a string so that the names are compared by their text and not by their
  // addresses.
  TModel& Current() { return Models[0].Index == std::string(IndexName()) ? Models[0] : Models[1]; }
  // Sixty possible keys for thousands of rows mean dozens of rows to a key, which makes the order
  // among equal keys matter all the time.
  int32_t RandomPoints() { return static_cast<int32_t>(Random() % 60); }

  void Place(TModel& model, int32_t id) {
    const int32_t points = PointsOf[id];
    // Finds the first row that the new one must precede. In a descending model with keys 50, 40,
    // 40, 30, a new 40 goes in at position 1, in front of both equal keys. If no row qualifies,
    // the new one goes to the end.
    const auto at = std::find_if(model.Ids.begin(), model.Ids.end(), [&](int32_t other) {
      return model.Descending ? PointsOf[other] <= points : PointsOf[other] >= points;
    });
    model.Ids.insert(at, id);
  }
  static void Take(TModel& model, int32_t id) {
    // The id must be in the model, because erasing at the end position is undefined.
    model.Ids.erase(std::find(model.Ids.begin(), model.Ids.end(), id));
  }
  // The cursor stands on the row of the id, at its place in the current index.
  void ExpectCursorOn(int32_t id, const std::string& step) {
    const std::vector<int32_t>& ids = Current().Ids;
    const auto position = std::find(ids.begin(), ids.end(), id) - ids.begin();
    ASSERT_EQ(Table->FieldByName("Id").AsInteger(), id) << step;
    ASSERT_EQ(Table->RecNo(), position + 1) << step;
  }
  // Stands on the row at the position of the current index.
  void GoTo(int32_t position, const std::string& step) {
    // Model positions count from 0 and record numbers from 1. Checking the id straight away
    // catches an index that already disagrees with the model before a change hides it.
    Table->SetRecNo(position + 1);
    ASSERT_EQ(Table->FieldByName("Id").AsInteger(), Current().Ids[static_cast<std::size_t>(position)])
        << step;
  }

  void AppendRow(const std::string& step) {
    const int32_t id = NextId++;
    // The key is recorded before Place is called, because Place reads it from the map.
    PointsOf[id] = RandomPoints();
    Table->Append();
    Table->FieldByName("Id").SetAsInteger(id);
    Table->FieldByName("Points").SetAsInteger(PointsOf[id]);
    Table->Post();
    // The row goes into both models, although the cursor walks only one index, since the table
    // must keep the other index up to date as well.
    for (TModel& model : Models) Place(model, id);
    ExpectCursorOn(id, step);
  }
  void EditRow(int32_t position, const std::string& step) {
    // A fatal failure inside GoTo ends only GoTo; this wrapper makes the caller stop too, so it
    // does not edit the wrong row.
    ASSERT_NO_FATAL_FAILURE(GoTo(position, step));
    const int32_t id = Current().Ids[static_cast<std::size_t>(position)];
    const int32_t points = RandomPoints();
    Table->Edit();
    Table->FieldByName("Points").SetAsInteger(points);
    Table->Post();
    // A row whose key stays keeps its place.
    if (points != PointsOf[id]) {
      // The row leaves both lists before its key changes and goes back in after that. Left in
      // place, it would be listed twice, and Place could compare the row with itself.
      for (TModel& model : Models) Take(model, id);
      PointsOf[id] = points;
      for (TModel& model : Models) Place(model, id);
    }
    if (Table->AutoReposition()) {
      ExpectCursorOn(id, step);
    } else {
      // The cursor keeps its position, now perhaps another row's.
      ASSERT_EQ(Table->RecNo(), position + 1) << step;
      // If the row at position 5 moves elsewhere, the cursor stays at position 5 and shows
      // whichever row the model now has there.
      ASSERT_EQ(Table->FieldByName("Id").AsInteger(), Current().Ids[static_cast<std::size_t>(position)])
          << step;
    }
  }
  void DeleteRow(int32_t position, const std::string& step) {
    ASSERT_NO_FATAL_FAILURE(GoTo(position, step));
    // The id is read before the delete, since afterwards the same position belongs to another row.
    const int32_t id = Current().Ids[static_cast<std::size_t>(position)];
    Table->Delete();
    for (TModel& model : Models) Take(model, id);
    PointsOf.erase(id);
    // The cursor moves to the row that took the place, or to the new last row.
    const auto count = static_cast<int32_t>(Current().Ids.size());
    // Deleting position 4 of 5 rows leaves 4, so the cursor is expected at min(4, 3) = 3. With no
    // rows left there is nothing to stand on, and the check is skipped.
    if (count > 0)
      ExpectCursorOn(Current().Ids[static_cast<std::size_t>(std::min(position, count - 1))], step);
  }

  // Walking each index gives the model's rows, and every key in its order.
  void ExpectModelsHeld(const std::string& step) {
    ASSERT_EQ(Table->RecordCount(), static_cast<int>(PointsOf.size())) << step;
    for (const TModel& model : Models) {
      Table->SetIndexName(model.Index);
      std::vector<int32_t> ids;
      // Starts at the extreme value that lets the first row pass, whatever its key.
      int32_t previous = model.Descending ? INT32_MAX : INT32_MIN;
      for (Table->First(); !Table->Eof(); Table->Next()) {
        ids.push_back(Table->FieldByName("Id").AsInteger());
        const int32_t points = Table->FieldByName("Points").AsInteger();
        ASSERT_EQ(points, PointsOf[ids.back()]) << step;
        ASSERT_TRUE(model.Descending ? points <= previous : points >= previous) << model.Index << " " << step;
        previous = points;
      }
      // The key check above accepts any order among equal keys; this comparison of ids also pins
      // down which of them comes first.
      ASSERT_EQ(ids, model.Ids) << model.Index << " " << step;
    }
    // The walk left the table on the last model's index, while the following steps rely on
    // positions in the index named by the parameter.
    Table->SetIndexName(IndexName());
  }

  // The names must match the index definitions in the constructor, as the walk selects the index
  // by them.
  TModel Models[2] = {{"ByPointsDesc", true, {}}, {"ByPointsAsc", false, {}}};
  std::map<int32_t, int32_t> PointsOf;  // each live row's key by its id
  // The fixed seed repeats the same changes on each run, so a step named in a failure message can
  // be reached again.
  std::mt19937 Random{615};
  // Ids are never used twice, so an id in a failure message means one row for the whole run.
  int32_t NextId = 1;
};

TEST_P(SortedIndexModelTest, AppendsEditsAndDeletesKeepEveryIndexInKeyOrderWithTheCursorOnThePostedRow) {
  // Builds 7 * 500 = 3500 rows by appending alone, and compares both indexes with their models
  // after each 500, because a full walk after each row would cost too much.
  for (int batch = 0; batch < 7; ++batch) {
    for (int i = 0; i < 500; ++i) ASSERT_NO_FATAL_FAILURE(AppendRow("append " + std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(ExpectModelsHeld("appends " + std::to_string(batch)));
  }
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 400; ++i) {
      const std::string step = "batch " + std::to_string(batch) + " change " + std::to_string(i);
      const auto count = static_cast<uint32_t>(PointsOf.size());
      // Of the 20 values, 8 append, 7 edit and 5 delete, so the table tends to grow. Even if all 8
      // * 400 = 3200 changes were deletes, 300 rows would remain, so the modulo by count never
      // divides by zero.
      const uint32_t draw = Random() % 20;
      if (draw < 8) {
        ASSERT_NO_FATAL_FAILURE(AppendRow(step));
      } else if (draw < 15) {
        ASSERT_NO_FATAL_FAILURE(EditRow(static_cast<int32_t>(Random() % count), step));
      } else {
        ASSERT_NO_FATAL_FAILURE(DeleteRow(static_cast<int32_t>(Random() % count), step));
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectModelsHeld("changes " + std::to_string(batch)));
  }
}

// Two indexes times two cursor settings give four runs. The name joins both, for example
// ByPointsDescFollowingEdits when the cursor follows an edited row.
INSTANTIATE_TEST_SUITE_P(MemTableSortedIndexes, SortedIndexModelTest,
                         ::testing::Combine(::testing::Values("ByPointsDesc", "ByPointsAsc"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "FollowingEdits" : "StayingPut");
                         });

}  // namespace
