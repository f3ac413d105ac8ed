/*
 * Tests how a delta handler walks a memory table's rows and reports each one as inserted, deleted,
 * modified or unmodified since the last check point. A recording handler sends its four operations
 * through one function that notes the status with the current and original values. The main test
 * compares these notes with a model built alongside random edits; others cover retries,
 * exceptions, the value event and the link between table and handler. A handler has to be linked
 * with SetDeltaHandler before Resolve, and row values can be read only during the walk.
 */
#include "memtable/rvx_custom_delta_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memtable/error_message.h"
#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"

namespace {

using memtable_test::AddField;
using memtable_test::MessageOf;

// What a handler was told of one row.
struct TCall {
  TUpdateStatus Status;
  std::string Name;
  std::string OrigName;
};

// Records every call with the row's values now and at the check point.
class TRecordingHandler : public TrvxCustomDeltaHandler {
 public:
  using TrvxCustomDeltaHandler::TrvxCustomDeltaHandler;

  // Keyed by Id, so a repeated call for a row replaces the earlier one; Total still counts both.
  std::map<int, TCall> Calls;
  std::set<int32_t> UniqueIds;
  int Total = 0;
  // Run before a call is recorded; may ask for a retry.
  std::function<void(bool& retry, TUpdateStatus& status)> Hook;

 protected:
  // Each override passes its own status, so a recorded call shows which operation was chosen, not
  // merely what the status argument said.
  void InsertRecord(bool& retry, TUpdateStatus& status) override { Record(usInserted, retry, status); }
  void DeleteRecord(bool& retry, TUpdateStatus& status) override { Record(usDeleted, retry, status); }
  void ModifyRecord(bool& retry, TUpdateStatus& status) override { Record(usModified, retry, status); }
  void UnmodifiedRecord(bool& retry, TUpdateStatus& status) override { Record(usUnmodified, retry, status); }

 private:
  void Record(TUpdateStatus status, bool& retry, TUpdateStatus& newStatus) {
    ++Total;
    // Runs after the count and before the recording: a hook that throws leaves the row counted but
    // not recorded.
    if (Hook) Hook(retry, newStatus);
    const int id = GetValuesByName("Id").AsInteger();
    // Values are indexed from 0, so 1 is Name.
    const Variant orig = GetOrigValues(1);
    Calls[id] = TCall{status, GetValues(1).AsString(), VarIsNull(orig) ? "<null>" : orig.AsString()};
    UniqueIds.insert(GetUniqueRecordID());
  }
};

// One row as the test remembers it since the check point.
struct TModelRow {
  bool AtCheckPoint = false;
  // Name at the check point; left empty for rows added later, where it is not compared.
  std::string OrigName;
  bool Exists = true;
  // Stays set when the row is deleted later; the deletion then decides the expected status.
  bool Edited = false;
  std::string Name;
};

class DeltaHandlerTest : public ::testing::TestWithParam<TrvxVersioningMode> {
 protected:
  // Versioning and its mode are set before the table opens, so every row is tracked from the
  // start.
  DeltaHandlerTest() {
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 20);
    Table->SetEnableVersioning(true);
    Table->SetVersioningMode(GetParam());
    Table->Open();
    Table->SetDeltaHandler(Handler.get());
  }
  // Makes the row with this Id current, as Edit and Delete act on the current row.
  void Go(int id) { ASSERT_TRUE(Table->Locate("Id", Variant(id), {})) << id; }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
  TComponentPtr<TRecordingHandler> Handler = MakeComponent<TRecordingHandler>();
};

// Inserts, edits and deletes at random, then every row is resolved as the model says:
// inserted-then-deleted rows count as unchanged, edits of inserted rows as inserts.
TEST_P(DeltaHandlerTest, ResolveReportsEveryRowAsARecordedModelSaysWithItsValuesThenAndNow) {
  std::map<int, TModelRow> model;
  int nextId = 1;
  for (; nextId <= 8; ++nextId) {
    const std::string name = "base" + std::to_string(nextId);
    Table->AppendRecord({Variant(nextId), Variant(name)});
    model[nextId] = TModelRow{true, name, true, false, name};
  }
  // Rows 1 to 8 become the state that later changes are measured against.
  Table->CheckPoint();
  // Each mode has its own fixed seed, so both runs can be repeated.
  std::mt19937 random(GetParam() == mtvm1SinceCheckPoint ? 3 : 5);
  for (int step = 0; step < 30; ++step) {
    std::vector<int> living;
    for (const auto& [id, row] : model) {
      if (row.Exists) living.push_back(id);
    }
    // 0 appends, 1 edits and 2 deletes; without a living row an append is forced.
    const unsigned action = random() % 3;
    const std::string name = "n" + std::to_string(step);
    if (action == 0 || living.empty()) {
      Table->AppendRecord({Variant(nextId), Variant(name)});
      model[nextId++] = TModelRow{false, "", true, false, name};
      continue;
    }
    const int id = living[random() % living.size()];
    Go(id);
    if (action == 1) {
      Table->Edit();
      Table->FieldByName("Name").SetAsString(name);
      Table->Post();
      model[id].Edited = true;
      // A later delete leaves Name as it is, because the handler must still report the last value
      // of a deleted row.
      model[id].Name = name;
    } else {
      Table->Delete();
      model[id].Exists = false;
    }
  }
  Handler->Resolve();

  // Equal sizes of all three rule out skipped rows, rows reported twice and unique ids shared by
  // two rows.
  ASSERT_EQ(Handler->Calls.size(), model.size());
  EXPECT_EQ(Handler->UniqueIds.size(), model.size());
  EXPECT_EQ(Handler->Total, static_cast<int>(model.size()));
  std::set<TUpdateStatus> kinds;
  int insertedThenDeleted = 0;
  for (const auto& [id, row] : model) {
    insertedThenDeleted += !row.AtCheckPoint && !row.Exists ? 1 : 0;
    // Unmodified covers untouched rows and those both added and deleted since the check point. A
    // base row renamed and then deleted counts as deleted, with its new name as current and its
    // base name as original value.
    TUpdateStatus expected = usUnmodified;
    if (row.AtCheckPoint && !row.Exists) {
      expected = usDeleted;
    } else if (row.AtCheckPoint && row.Edited) {
      expected = usModified;
    } else if (!row.AtCheckPoint && row.Exists) {
      expected = usInserted;
    }
    kinds.insert(expected);
    const TCall& call = Handler->Calls[id];
    EXPECT_EQ(call.Status, expected) << id;
    EXPECT_EQ(call.Name, row.Name) << id;
    if (row.AtCheckPoint) {
      EXPECT_EQ(call.OrigName, row.OrigName) << id;
    }
  }
  // The walk met every kind of row.
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_GT(insertedThenDeleted, 0);
  // The table's record override must be cleared once the walk is over.
  EXPECT_EQ(Table->GetOverrideRecord(), nullptr);
}

TEST_P(DeltaHandlerTest, ARetryCallsAgainWithTheStatusTheOperationLeft) {
  Table->AppendRecord({Variant(1), Variant("a")});
  Table->CheckPoint();
  Go(1);
  Table->Edit();
  Table->FieldByName("Name").SetAsString("b");
  Table->Post();
  std::vector<TUpdateStatus> statuses;
  // Asks for a retry only while the status is usModified, so the second call, made with
  // usUnmodified, ends the loop.
  Handler->Hook = [&](bool& retry, TUpdateStatus& status) {
    statuses.push_back(status);
    if (status == usModified) {
      retry = true;
      status = usUnmodified;
    }
  };
  Handler->Resolve();
  EXPECT_EQ(statuses, (std::vector<TUpdateStatus>{usModified, usUnmodified}));
  // The retry goes to the operation for the new status, and its call replaces the first one under
  // the same Id.
  EXPECT_EQ(Handler->Calls[1].Status, usUnmodified);
}

TEST_P(DeltaHandlerTest, AFailingOperationEndsTheWalkAndRestoresTheTable) {
  Table->AppendRecord({Variant(1), Variant("a")});
  Table->AppendRecord({Variant(2), Variant("b")});
  Handler->Hook = [](bool&, TUpdateStatus&) { throw EMemTableError("cannot apply"); };
  int refreshes = 0;
  Table->AfterRefresh = [&](TDataSet&) { ++refreshes; };
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Handler->Resolve(); }), "cannot apply");
  // The exception reaches the caller from the first row, and the second is never visited.
  EXPECT_EQ(Handler->Total, 1);
  // Auto refresh is back on despite the exception, and the table was refreshed exactly once.
  EXPECT_TRUE(Table->AttachedAutoRefresh());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Handler->GetValues(0); }), "No current record.");
  // The store was given back: another thread of work could take it; here the table edits.
  Table->AppendRecord({Variant(3), Variant("c")});
  // Resolve must restore the setting it found, not simply turn it on. With auto refresh off
  // beforehand it stays off, and the refresh count stays at 1.
  Table->SetAttachedAutoRefresh(false);
  Handler->Hook = nullptr;
  Handler->Resolve();
  EXPECT_FALSE(Table->AttachedAutoRefresh());
  EXPECT_EQ(refreshes, 1);
}

// Keeping one version or all of them must make no difference to what is reported.
INSTANTIATE_TEST_SUITE_P(BothVersioningModes, DeltaHandlerTest,
                         ::testing::Values(mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint));

TEST(MemTableDeltaHandler, WithoutATableEveryAccessIsRefused) {
  // The base class can be created directly, and without a link each call fails with the same
  // message before it reaches any row.
  TComponentPtr<TrvxCustomDeltaHandler> handler = MakeComponent<TrvxCustomDeltaHandler>();
  const std::string message = "Delta handler is not assigned to any memorytables.";
  EXPECT_EQ(MessageOf<EMemTableError>([&] { handler->Resolve(); }), message);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { handler->GetFieldCount(); }), message);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { handler->GetValuesByName("Id"); }), message);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { handler->GetRecordNo(); }), message);
}

TEST(MemTableDeltaHandler, TheValueEventReplacesCurrentValuesAndTheFieldAccessorsNameTheTablesFields) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "Id", ftInteger);
  AddField(*table, "Name", ftString, 20);
  table->Open();
  table->AppendRecord({Variant(1), Variant()});
  TComponentPtr<TRecordingHandler> handler = MakeComponent<TRecordingHandler>();
  table->SetDeltaHandler(handler.get());
  // The event may replace the value it gets. Id passes through unchanged, which keeps the call
  // recorded under 1.
  handler->OnGetValue = [](TrvxCustomDeltaHandler&, TField* field, Variant& value) {
    if (field->FieldName() == "Name") value = Variant("from event");
  };
  handler->Resolve();
  EXPECT_EQ(handler->Calls[1].Name, "from event");
  // The original value does not go through the event and stays null.
  EXPECT_EQ(handler->Calls[1].OrigName, "<null>");
  // Field accessors need only the linked table, not a current row, so they still work after the
  // walk.
  EXPECT_EQ(handler->GetFieldCount(), 2);
  EXPECT_EQ(handler->GetFieldNames(1), "Name");
  EXPECT_EQ(handler->GetFields(0), &table->FieldByName("Id"));
}

// Neither side owns the other: whichever is destroyed first has to clear the pointer held by the
// one left. Linking a second handler must also release the first.
TEST(MemTableDeltaHandler, TheLinkGoesWithEitherSideAndMovesToANewHandler) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  TComponentPtr<TrvxCustomDeltaHandler> first = MakeComponent<TrvxCustomDeltaHandler>();
  TComponentPtr<TrvxCustomDeltaHandler> second = MakeComponent<TrvxCustomDeltaHandler>();
  table->SetDeltaHandler(first.get());
  table->SetDeltaHandler(second.get());
  EXPECT_EQ(first->DataSet(), nullptr);
  EXPECT_EQ(second->DataSet(), table.get());
  second.reset();
  EXPECT_EQ(table->DeltaHandler(), nullptr);
  table->SetDeltaHandler(first.get());
  table.reset();
  EXPECT_EQ(first->DataSet(), nullptr);
}

}  // namespace
