/*
 * Checks the dataset base class through a test dataset that logs the steps, events and record
 * fetches it runs. The tests cover the ring of record buffers around the current record, the order
 * of steps in opening, editing, posting and deleting, error handling, messages, bookmarks,
 * calculated and lookup fields, filters and block reading. Most of them fill a dataset with codes
 * 1 to n, run an operation, and then compare the log, the current code and the state. The ring is
 * also compared with a simple list model under random operations, which covers combinations the
 * single tests leave out.
 */
#include "platform/data/data_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "array_data_set.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/data/integer_field.h"
#include "platform/data/string_field.h"

namespace {

using Log = std::vector<std::string>;

// A link that asks for a number of buffers, as a grid would.
class WindowLink : public TDataLink {};

// Returns the dataset closed. The name becomes the prefix of its error messages, which the message
// tests rely on.
TestArrayDataSet* MakeItems(TComponent& owner, const std::string& name = "Items") {
  auto* data = CreateComponent<TestArrayDataSet>(owner);
  data->SetName(name);
  data->FieldDefs().Add("Code", ftInteger);
  data->FieldDefs().Add("Name", ftString, 20);
  return data;
}

// Opens the dataset and appends rows with codes 1 .. count.
void Fill(TestArrayDataSet& data, int count) {
  // The dataset may be open already, as when a test attached links first. Rows are added to those
  // already there.
  if (!data.Active()) data.Open();
  for (int i = 1; i <= count; ++i) data.AppendRecord({Variant(i), Variant("Row " + std::to_string(i))});
  // Appending leaves the dataset on the last row, so tests begin from row 1 through this call.
  data.First();
}

int Code(TDataSet& data) {
  return data.FieldByName("Code").AsInteger();
}

// Only the framework's exceptions are turned into text. An action that raises nothing gives a text
// that no expected message equals.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// Keeps the log from the moment of the call.
Log Since(TestArrayDataSet& data, const std::function<void()>& action) {
  // Clearing first cuts off what filling and positioning wrote. The log is returned as a copy, so
  // later operations do not change it.
  data.Log.clear();
  action();
  return data.Log;
}

// Drops the record fetches, keeping the steps and events.
Log Steps(const Log& log) {
  Log result;
  for (const std::string& entry : log) {
    // A search that may only match at position 0 is a test for the prefix, so entries that name
    // further details of a fetch are dropped too.
    if (entry.rfind("GetRecord", 0) != 0) result.push_back(entry);
  }
  return result;
}

class DataSetTest : public ::testing::Test {
 protected:
  TComponent Owner{nullptr};
  TestArrayDataSet* Data = MakeItems(Owner);
};

// ---- The ring

struct RingCase {
  int Rows;
  int Buffers;
};

class DataSetRingTest : public ::testing::TestWithParam<RingCase> {};

// With 12 rows and 5 buffers the ring holds rows 1 to 5 at the start and 8 to 12 at the end. In
// the middle only the order and the active row are fixed, because where the window lies depends on
// how the row was reached.
TEST_P(DataSetRingTest, RingHoldsTheRowsAroundTheActiveOneAtStartMiddleAndEnd) {
  const RingCase c = GetParam();
  TComponent owner(nullptr);
  TestArrayDataSet& data = *MakeItems(owner);
  auto* source = CreateComponent<TDataSource>(owner);
  source->SetDataSet(&data);
  WindowLink link;
  link.SetBufferCount(c.Buffers);
  link.SetDataSource(source);
  Fill(data, c.Rows);
  EXPECT_EQ(data.Buffered(), c.Buffers);
  // One buffer beyond the ring is allocated for each window size.
  EXPECT_EQ(data.BuffersAllocated(), c.Buffers + 1);

  // A table smaller than the window fills only part of the ring: 3 rows in 5 buffers give 3 held
  // records.
  const int held = std::min(c.Rows, c.Buffers);
  auto ids = [](int from, int count) {
    std::vector<int32_t> result;
    for (int i = 0; i < count; ++i) result.push_back(from + i);
    return result;
  };
  // Start.
  EXPECT_TRUE(data.Bof());
  // An empty table is at its beginning and its end at once, while a filled one starts with Bof
  // alone.
  EXPECT_EQ(data.Eof(), c.Rows == 0);
  EXPECT_EQ(data.IsEmpty(), c.Rows == 0);
  EXPECT_EQ(data.RingIds(), ids(1, held));
  EXPECT_EQ(data.ActiveIndex(), 0);
  // Everything below needs a current record. The empty cases end here and leave the closing to the
  // owner.
  if (c.Rows == 0) return;
  EXPECT_EQ(Code(data), 1);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(link.RecordCount(), held);

  // Middle.
  const int middle = (c.Rows + 1) / 2;
  // For 12 rows the middle is row 6, reached by 5 steps from row 1. For a single row the distance
  // is 0, which moves nothing and so leaves Bof set.
  EXPECT_EQ(data.MoveBy(middle - 1), middle - 1);
  EXPECT_EQ(Code(data), middle);
  const std::vector<int32_t> ring = data.RingIds();
  ASSERT_EQ(static_cast<int>(ring.size()), held);
  EXPECT_EQ(ring[static_cast<std::size_t>(data.ActiveIndex())], middle);
  for (std::size_t i = 1; i < ring.size(); ++i) EXPECT_EQ(ring[i], ring[i - 1] + 1);
  EXPECT_EQ(data.Bof(), c.Rows == 1);
  EXPECT_FALSE(data.Eof());

  // End.
  data.Last();
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(Code(data), c.Rows);
  EXPECT_EQ(data.RingIds(), ids(c.Rows - held + 1, held));
  EXPECT_EQ(data.ActiveIndex(), held - 1);
  // Stepping on at the end keeps both the last record and the flag.
  data.Next();
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(Code(data), c.Rows);
  // Back over the whole table, one record at a time.
  int seen = 1;
  // The step that finds no earlier record sets Bof and is not counted. With 12 rows, 11 steps
  // succeed and the count reaches 12 because it starts at 1 for the last row.
  while (true) {
    data.Prior();
    if (data.Bof()) break;
    ++seen;
  }
  EXPECT_EQ(seen, c.Rows);
  EXPECT_EQ(Code(data), 1);

  data.Close();
  // Closing gives back the extra buffer as well as the ring.
  EXPECT_EQ(data.BuffersAllocated(), 0);
}

// The pairs cover an empty table, a single row, fewer rows than buffers, and more rows than
// buffers, for a window of one and a larger one.
INSTANTIATE_TEST_SUITE_P(TablesAndWindows, DataSetRingTest,
                         ::testing::Values(RingCase{0, 1}, RingCase{1, 1}, RingCase{12, 1}, RingCase{0, 5},
                                           RingCase{1, 5}, RingCase{3, 5}, RingCase{12, 5}),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                           // The parts join to names such as "12Rows5Buffers". The test framework
                           // needs them unique and without spaces.
                           return std::to_string(info.param.Rows) + "Rows" +
                                  std::to_string(info.param.Buffers) + "Buffers";
                         });

// Random navigation and editing against a list of row ids: after every step the ring holds
// consecutive rows with the current one at the active entry, as many as fit, and the flags
// and the current value agree with the model.
TEST(DataSetRingModel, RandomOperationsAgreeWithAModel) {
  // The fixed seed makes a failing run repeat with the same operations.
  std::mt19937 random(20240611);
  for (int round = 0; round < 12; ++round) {
    TComponent owner(nullptr);
    TestArrayDataSet& data = *MakeItems(owner);
    auto* source = CreateComponent<TDataSource>(owner);
    source->SetDataSet(&data);
    // Two windows: the ring serves the larger, and the smaller one's window may start inside it.
    WindowLink link;
    WindowLink other;
    link.SetBufferCount(1 + static_cast<int>(random() % 6));
    other.SetBufferCount(1 + static_cast<int>(random() % 6));
    link.SetDataSource(source);
    other.SetDataSource(source);
    data.Open();

    std::vector<int32_t> ids;  // row ids in table order
    std::vector<int> codes;    // code by id
    // Row ids start at 1, so entry 0 is filled in advance and a code can be found directly by its
    // id.
    codes.push_back(0);
    // An index into ids, with -1 while the table is empty. Both flags start out true for the same
    // reason.
    int current = -1;
    bool bof = true;
    bool eof = true;
    int32_t lastId = 0;
    // Operations that read the ring again around a record clear both flags, even on the first or
    // last row. Only an empty table keeps them.
    auto resynced = [&] {
      bof = ids.empty();
      eof = ids.empty();
    };
    // Mirrors a new row: it takes the next id, whatever its position, and becomes the current one.
    // Ids are not reused after a delete, so the code list only grows. The caller writes the
    // returned code into the dataset.
    auto add = [&](int position) {
      const int code = static_cast<int>(random() % 1000);
      ids.insert(ids.begin() + position, ++lastId);
      codes.push_back(code);
      current = position;
      return code;
    };

    for (int step = 0; step < 250; ++step) {
      const int size = static_cast<int>(ids.size());
      switch (random() % 13) {
        case 0:
          data.First();
          current = size == 0 ? -1 : 0;
          bof = true;
          eof = size == 0;
          break;
        case 1:
          data.Last();
          current = size - 1;
          eof = true;
          bof = size == 0;
          break;
        case 2:
        case 3: {
          // Gives distances from -5 to 5, including 0.
          const int distance = static_cast<int>(random() % 11) - 5;
          const int moved = data.MoveBy(distance);
          // A move towards an end whose flag is already set does nothing, and neither does
          // distance 0. Otherwise the move stops at the outermost row: from index 1 of 3 rows,
          // distance 5 ends at index 2, returns 1 and sets Eof. Distance 1 also ends there but
          // leaves Eof clear, because no step went beyond the row.
          if ((distance > 0 && !eof) || (distance < 0 && !bof)) {
            bof = eof = false;
            const int target = std::clamp(current + distance, 0, size - 1);
            EXPECT_EQ(moved, target - current);
            if (current + distance > size - 1) eof = true;
            if (current + distance < 0) bof = true;
            current = target;
          } else {
            EXPECT_EQ(moved, 0);
          }
          break;
        }
        case 4: {
          data.Append();
          const int code = add(size);
          data.FieldByName("Code").SetAsInteger(code);
          data.Post();
          resynced();
          break;
        }
        case 5: {
          data.Insert();
          // An insert places the new row before the current one, so it takes over that position.
          // In an empty table that is position 0.
          const int code = add(size == 0 ? 0 : current);
          data.FieldByName("Code").SetAsInteger(code);
          data.Post();
          resynced();
          break;
        }
        case 6:
          if (size == 0) break;
          data.Edit();
          // The row keeps its id and position, so only the code stored under its id changes.
          codes[static_cast<std::size_t>(ids[static_cast<std::size_t>(current)])] += 1000;
          data.FieldByName("Code").SetAsInteger(
              codes[static_cast<std::size_t>(ids[static_cast<std::size_t>(current)])]);
          data.Post();
          resynced();
          break;
        case 7:
          if (size == 0) break;
          data.Delete();
          ids.erase(ids.begin() + current);
          // The next row moves up into the deleted position. After deleting the last row the new
          // last one is current, and an emptied table gives -1.
          current = std::min(current, static_cast<int>(ids.size()) - 1);
          resynced();
          break;
        case 8:
          data.Append();
          data.Cancel();
          // A cancelled append ends on the last row, not on the row where it began. A cancelled
          // insert, in the next case, returns to its row.
          current = size - 1;
          resynced();
          break;
        case 9:
          data.Insert();
          data.Cancel();
          resynced();
          break;
        case 10: {
          if (size == 0) break;
          const int target = static_cast<int>(random() % static_cast<unsigned>(size));
          data.Last();
          // Reaches the target from the end, so the distance is 0 or negative: for 5 rows and
          // target 1 it is -3. The flags this leaves do not matter, since going to the bookmark
          // reads the ring again.
          data.MoveBy(target - (size - 1));
          const TBookmark mark = data.GetBookmark();
          data.First();
          data.GotoBookmark(mark);
          current = target;
          resynced();
          break;
        }
        // Changing a window may enlarge or shrink the ring, but the current row and both flags
        // have to stay as they were, so the model is left alone.
        case 11:
          (random() % 2 == 0 ? link : other).SetBufferCount(1 + static_cast<int>(random() % 6));
          break;
        case 12:
          data.Refresh();
          resynced();
          break;
      }
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
      ASSERT_EQ(data.Bof(), bof);
      ASSERT_EQ(data.Eof(), eof);
      ASSERT_EQ(data.IsEmpty(), ids.empty());
      const std::vector<int32_t> ring = data.RingIds();
      ASSERT_EQ(static_cast<int>(ring.size()), std::min(static_cast<int>(ids.size()), data.Buffered()));
      // The remaining checks look at the front of the ring and at the current id, which do not
      // exist in an empty table.
      if (ids.empty()) continue;
      ASSERT_EQ(ring[static_cast<std::size_t>(data.ActiveIndex())], ids[static_cast<std::size_t>(current)]);
      const auto first = std::find(ids.begin(), ids.end(), ring.front());
      // The ring has to equal an unbroken run of the model's ids, beginning at its first entry.
      ASSERT_TRUE(std::equal(ring.begin(), ring.end(), first));
      ASSERT_EQ(Code(data), codes[static_cast<std::size_t>(ids[static_cast<std::size_t>(current)])]);
      ASSERT_EQ(data.Buffered(), std::max(link.BufferCount(), other.BufferCount()));
      // Each link counts within its own window. For the smaller one the active entry must lie
      // inside that window, even where it is further along in the ring.
      for (const WindowLink* window : {&link, &other}) {
        ASSERT_GE(window->ActiveRecord(), 0);
        ASSERT_LT(window->ActiveRecord(), window->BufferCount());
        ASSERT_EQ(window->RecordCount(), std::min(window->BufferCount(), static_cast<int>(ring.size())));
      }
      // Record numbers start at 1, the model's index at 0.
      ASSERT_EQ(data.RecNo(), current + 1);
    }
    ASSERT_EQ(data.RecordCount(), static_cast<int>(ids.size()));
  }
}

// ---- Opening and closing

TEST_F(DataSetTest, OpenAndCloseRunTheirStepsInOrder) {
  // The dataset is filled and closed first, so that the open under test finds a record and reports
  // a scroll.
  Fill(*Data, 2);
  Data->Close();
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Open(); })),
            (Log{"BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Close(); })), (Log{"BeforeClose", "InternalClose", "AfterClose"}));
  EXPECT_EQ(Data->State(), dsInactive);
  // Default fields come from the definitions at open and go at close.
  EXPECT_EQ(Data->FieldCount(), 0);
  Data->Open();
  EXPECT_TRUE(Data->DefaultFields());
  EXPECT_EQ(Data->FieldCount(), 2);
  // An empty table has no current record to scroll to.
  TComponent owner(nullptr);
  TestArrayDataSet& empty = *MakeItems(owner);
  EXPECT_EQ(Steps(Since(empty, [&] { empty.Open(); })), (Log{"BeforeOpen", "InternalOpen", "AfterOpen"}));
}

TEST_F(DataSetTest, FailedOpenLeavesNothingOpen) {
  TComponent owner(nullptr);
  auto* data = CreateComponent<TestArrayDataSet>(owner);
  // The field names a column that the definitions do not contain, so binding fails after the
  // cursor is open. The close at the end of the log shows that the open is undone. The dataset has
  // no name, so the message has no prefix.
  TField* orphan = CreateFieldOfType(ftInteger, owner, "Missing");
  orphan->SetDataSet(data);
  EXPECT_EQ(MessageOf([&] { data->Open(); }), "Field 'Missing' not found");
  EXPECT_FALSE(data->Active());
  EXPECT_EQ(data->BuffersAllocated(), 0);
  EXPECT_EQ(data->Log.back(), "InternalClose");
}

struct BindCase {
  const char* Name;
  TFieldType Type;
  int Size;
  const char* Message;  // empty: binds
};

class DataSetBindTest : public ::testing::TestWithParam<BindCase> {};

// A field created before the open has to match the definition of its column in type and size. When
// it does not, the open fails and the dataset stays inactive.
TEST_P(DataSetBindTest, PersistentFieldsMustFitTheirColumn) {
  const BindCase c = GetParam();
  TComponent owner(nullptr);
  auto* data = CreateComponent<TestArrayDataSet>(owner);
  data->FieldDefs().Add("Name", ftString, 20);
  // Each case also binds an integer field to this column, so an integer field is accepted for an
  // auto-increment column.
  data->FieldDefs().Add("Code", ftAutoInc);
  TField* field = CreateFieldOfType(c.Type, owner, "Name");
  // A size of 0 in a case leaves the field with the size it was created with.
  if (c.Size > 0) field->SetSize(c.Size);
  field->SetDataSet(data);
  CreateFieldOfType(ftInteger, owner, "Code")->SetDataSet(data);
  const std::string message = MessageOf([&] { data->Open(); });
  // An empty message in the case stands for success, which is compared with the text for no
  // exception.
  EXPECT_EQ(message, *c.Message != 0 ? std::string(c.Message) : "(nothing raised)");
  EXPECT_EQ(data->Active(), *c.Message == 0);
}

// A fixed-length text field fits a string column of the same size. A string field of size 10 does
// not fit a column of 20, and other types fail whatever their size.
INSTANTIATE_TEST_SUITE_P(
    Columns, DataSetBindTest,
    ::testing::Values(BindCase{"SameType", ftString, 20, ""}, BindCase{"FixedChar", ftFixedChar, 20, ""},
                      BindCase{"OtherSize", ftString, 10, "Field 'Name' has size 10, its column 20"},
                      BindCase{"Integer", ftInteger, 0, "Field 'Name' does not have the type of its column"},
                      BindCase{"Memo", ftMemo, 0, "Field 'Name' does not have the type of its column"}),
    [](const ::testing::TestParamInfo<BindCase>& info) { return std::string(info.param.Name); });

TEST_F(DataSetTest, BeforeOpenCanRefuseToOpen) {
  // The event runs before the cursor is opened, so the log holds nothing after it and there is
  // nothing to close again.
  Data->BeforeOpen = [](TDataSet&) { Abort(); };
  EXPECT_THROW(Data->Open(), EAbort);
  EXPECT_FALSE(Data->Active());
  EXPECT_EQ(Steps(Data->Log), (Log{"BeforeOpen"}));
}

TEST_F(DataSetTest, StreamedActiveOpensWhenLoadingEnds) {
  // While the owner is loading, the request to open is only remembered, and the end of loading
  // carries it out.
  Owner.BeginLoad();
  Data->Open();
  EXPECT_FALSE(Data->Active());
  Owner.EndLoad();
  EXPECT_TRUE(Data->Active());
}

TEST_F(DataSetTest, FreeingAnOpenDatasetClosesItAndReleasesItsSource) {
  auto* source = CreateComponent<TDataSource>(Owner);
  source->SetDataSet(Data);
  Fill(*Data, 3);
  // The dataset is freed in the middle of an edit, so the source has to leave the edit state as
  // well as drop the dataset.
  Data->Edit();
  EXPECT_EQ(source->State(), dsEdit);
  FreeComponent(Data);
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_EQ(source->State(), dsInactive);
}

TEST(DataSetDeathTest, DestroyingAnOpenDatasetWithoutClosingStopsTheProgram) {
  // This style runs the death test in a freshly started process, not in a plain fork of the
  // running one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // The base destructor finds the ring still allocated when the class skips the close.
        struct Skipper : TDataSet {
          Skipper() : TDataSet(nullptr) {}
          // Every buffer points to the same eight bytes. That is enough here, since GetRecord
          // reports the end at once and no record is ever stored.
          TRecordBuffer AllocRecordBuffer() override { return Storage.data(); }
          void FreeRecordBuffer(TRecordBuffer& buffer) override { buffer = nullptr; }
          TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
          void InternalOpen() override { Open = true; }
          bool IsCursorOpen() override { return Open; }
          void InternalInitFieldDefs() override {}
          std::vector<std::uint8_t> Storage = std::vector<std::uint8_t>(8);
          bool Open = false;
        };
        Skipper skipper;
        skipper.SetActive(true);
      },
      "CloseOnDestroy");
}

// ---- Editing

TEST_F(DataSetTest, EditPostAndCancelRunTheirStepsInOrder) {
  Fill(*Data, 3);
  Data->Next();
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Edit(); })), (Log{"BeforeEdit", "InternalEdit", "AfterEdit"}));
  EXPECT_EQ(Data->State(), dsEdit);
  Data->FieldByName("Code").SetAsInteger(20);
  EXPECT_TRUE(Data->Modified());
  // The old value comes from the record as it was before the edit, so it is still 2 while the
  // current value is 20.
  EXPECT_EQ(Data->FieldByName("Code").OldValue().AsInteger(), 2);
  // Reading the old value in its temporary state keeps the edit modified.
  EXPECT_TRUE(Data->Modified());
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Cancel(); })),
            (Log{"BeforeCancel", "InternalCancel", "AfterCancel"}));
  EXPECT_EQ(Code(*Data), 2);
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(20);
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Post(); })), (Log{"BeforePost", "InternalPost", "AfterPost"}));
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_FALSE(Data->Modified());
  EXPECT_EQ(Code(*Data), 20);
  // Posting an edit keeps the row in its place.
  EXPECT_EQ(Data->RecNo(), 2);
}

TEST_F(DataSetTest, InsertAndAppendRunTheirStepsInOrderAndLandWhereExpected) {
  Fill(*Data, 3);
  Data->Next();
  Data->OnNewRecord = [](TDataSet& data) { data.FieldByName("Name").SetAsString("new"); };
  // An insert makes another record current, so it is framed by scroll events, which an edit does
  // not have.
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Insert(); })),
            (Log{"BeforeInsert", "BeforeScroll", "InternalInsert", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(Data->State(), dsInsert);
  EXPECT_EQ(Data->ActiveFlag(), bfInserted);
  EXPECT_EQ(Data->FieldByName("Name").AsString(), "new");
  // What OnNewRecord filled in does not count as a change.
  EXPECT_FALSE(Data->Modified());
  // Before it is posted the new record has no place in the table, so it has neither a bookmark nor
  // a record number.
  EXPECT_TRUE(Data->GetBookmark().empty());
  EXPECT_EQ(Data->RecNo(), -1);
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Cancel(); })),
            (Log{"BeforeCancel", "BeforeScroll", "InternalCancel", "AfterCancel", "AfterScroll"}));
  EXPECT_EQ(Code(*Data), 2);
  EXPECT_EQ(Data->Rows().size(), 3u);

  Data->Insert();
  Data->FieldByName("Code").SetAsInteger(15);
  Data->Post();
  EXPECT_EQ(Code(*Data), 15);
  // Inserted before row 2, the codes now run 1, 15, 2, 3. The new row is number 2 and the next
  // step reaches the row that was current before.
  EXPECT_EQ(Data->RecNo(), 2);
  Data->Next();
  EXPECT_EQ(Code(*Data), 2);

  Data->Append();
  // The flag separates an append from an insert before a row. Posting then makes it the fifth and
  // last row.
  EXPECT_EQ(Data->ActiveFlag(), bfEOF);
  Data->FieldByName("Code").SetAsInteger(99);
  Data->Post();
  EXPECT_EQ(Code(*Data), 99);
  EXPECT_EQ(Data->RecNo(), 5);
  // A cancelled append leaves the dataset on the last record.
  Data->First();
  Data->Append();
  Data->Cancel();
  EXPECT_EQ(Code(*Data), 99);
}

TEST_F(DataSetTest, FailedNewRecordLeavesTheDatasetWhereItWas) {
  Fill(*Data, 4);
  Data->MoveBy(2);
  Data->OnNewRecord = [](TDataSet&) { Abort(); };
  // The insert returns to its record; the append gave up the ring and shows the last record.
  EXPECT_THROW(Data->Insert(), EAbort);
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Code(*Data), 3);
  // With the default window of one, the ring has to hold exactly the old record after the insert
  // was given up.
  EXPECT_EQ(Data->RingIds(), (std::vector<int32_t>{3}));
  EXPECT_THROW(Data->Append(), EAbort);
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Code(*Data), 4);
  EXPECT_EQ(Data->RecordCount(), 4);
  // Without the failing handler an insert and cancel have to work as usual, which shows that the
  // two failures left no half-finished state behind.
  Data->OnNewRecord = nullptr;
  Data->Prior();
  Data->Insert();
  Data->Cancel();
  EXPECT_EQ(Code(*Data), 3);
}

TEST_F(DataSetTest, EditingAnEmptyDatasetInserts) {
  Data->Open();
  // With no record to edit, the call turns into an insert, and the new record is flagged as
  // standing at the beginning.
  Data->Edit();
  EXPECT_EQ(Data->State(), dsInsert);
  EXPECT_EQ(Data->ActiveFlag(), bfBOF);
  Data->FieldByName("Code").SetAsInteger(7);
  Data->Post();
  EXPECT_EQ(Code(*Data), 7);
  EXPECT_EQ(Data->RecordCount(), 1);
}

TEST_F(DataSetTest, MovingAwayPostsAModifiedRecordAndCancelsAnUnmodifiedOne) {
  Fill(*Data, 3);
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(10);
  Data->Next();
  EXPECT_EQ(Data->State(), dsBrowse);
  // The id is still 1, so the post changed the existing row and did not replace it.
  EXPECT_EQ(Data->Rows()[0].Id, 1);
  Data->First();
  EXPECT_EQ(Code(*Data), 10);
  Data->Insert();
  // The inserted record has no changes, so leaving it begins with a cancel and the table keeps its
  // three rows.
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Next(); })).front(), "BeforeCancel");
  EXPECT_EQ(Data->RecordCount(), 3);
}

TEST_F(DataSetTest, InsertRecordAndAppendRecordAddThroughInternalAddRecord) {
  Fill(*Data, 2);
  Data->Next();
  // The values go to the dataset in one call. InternalInsert and AfterInsert do not run, and the
  // post events enclose the add.
  EXPECT_EQ(Steps(Since(*Data,
                        [&] {
                          Data->InsertRecord({Variant(5), Variant("five")});
                        })),
            (Log{"BeforeInsert", "BeforeScroll", "BeforePost", "InternalAddRecord insert", "AfterPost",
                 "AfterScroll"}));
  EXPECT_EQ(Code(*Data), 5);
  EXPECT_EQ(Data->RecNo(), 2);
  EXPECT_EQ(Data->FieldByName("Name").AsString(), "five");
  Data->AppendRecord({Variant(6), Null()});
  EXPECT_EQ(Code(*Data), 6);
  EXPECT_TRUE(Data->FieldByName("Name").IsNull());
  EXPECT_EQ(Data->RecNo(), 4);
  // A failing add leaves the ring as it was.
  Data->PostFailures = 1;
  const Log failed =
      Steps(Since(*Data, [&] { EXPECT_THROW(Data->InsertRecord({Variant(7)}), EDatabaseError); }));
  EXPECT_EQ(failed.back(), "InternalCancel");
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Code(*Data), 6);
  EXPECT_EQ(Data->RecordCount(), 4);
  Data->First();
  std::vector<int> codes;
  for (; !Data->Eof(); Data->Next()) codes.push_back(Code(*Data));
  // Row 5 was inserted before 2 and row 6 appended. The failed 7 appears nowhere.
  EXPECT_EQ(codes, (std::vector<int>{1, 5, 2, 6}));
}

TEST_F(DataSetTest, DeleteRunsItsStepsAndMovesToTheNextRecord) {
  Fill(*Data, 3);
  Data->Next();
  // Deleting 2 of 1, 2, 3 makes 3 current. Deleting 3 leaves no following record, so the dataset
  // falls back to 1, and deleting that empties it.
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Delete(); })),
            (Log{"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(Code(*Data), 3);
  Data->Delete();
  EXPECT_EQ(Code(*Data), 1);
  Data->Delete();
  EXPECT_TRUE(Data->IsEmpty());
  EXPECT_TRUE(Data->Bof() && Data->Eof());
  EXPECT_EQ(MessageOf([&] { Data->Delete(); }), "Items: Cannot perform this operation on an empty dataset");
  // Deleting a new record cancels it.
  Data->Insert();
  Data->Delete();
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_TRUE(Data->IsEmpty());
}

TEST_F(DataSetTest, RequiredFieldMustHaveAValueAtPost) {
  Fill(*Data, 1);
  TField& name = Data->FieldByName("Name");
  name.SetRequired(true);
  // The error names the display label, not the field name.
  name.SetDisplayLabel("Player name");
  Data->Append();
  Data->FieldByName("Code").SetAsInteger(2);
  EXPECT_EQ(MessageOf([&] { Data->Post(); }), "Items: Field 'Player name' must have a value");
  // The failed post stays in insert state with its values, so supplying the missing one and
  // posting again is enough.
  EXPECT_EQ(Data->State(), dsInsert);
  name.SetAsString("Ann");
  Data->Post();
  EXPECT_EQ(Data->RecordCount(), 2);
  // A read-only field is not asked for.
  name.SetReadOnly(true);
  Data->Append();
  Data->FieldByName("Code").SetAsInteger(3);
  Data->Post();
  EXPECT_EQ(Data->RecordCount(), 3);
}

// Failures is the number of attempts that fail in a row, and Calls is how often the error event
// has to run for them. A case that aborts raises as well, so it sets both flags.
struct ErrorActionCase {
  TDataAction Action;
  int Failures;
  bool Raises;
  bool Aborts;
  int Calls;
};

std::string ActionName(TDataAction action) {
  switch (action) {
    case daFail:
      return "Fail";
    case daAbort:
      return "Abort";
    case daRetry:
      return "Retry";
  }
  return "Unknown";
}

class DataSetErrorActionTest : public ::testing::TestWithParam<ErrorActionCase> {};

TEST_P(DataSetErrorActionTest, ErrorEventsFailAbortOrRetry) {
  const ErrorActionCase c = GetParam();
  TComponent owner(nullptr);
  TestArrayDataSet& data = *MakeItems(owner);
  Fill(data, 2);
  int calls = 0;
  // The action arrives as fail, so an event that leaves it alone lets the error through. This
  // handler checks that, and the dataset's name in the message, before it sets the action of the
  // case.
  auto handler = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
    ++calls;
    EXPECT_EQ(action, daFail);
    EXPECT_NE(error.Message().find("Items: "), std::string::npos);
    action = c.Action;
  };
  data.OnEditError = handler;
  data.OnPostError = handler;
  data.OnDeleteError = handler;
  auto expectOutcome = [&](const std::function<void()>& operation) {
    calls = 0;
    // The abort case also has Raises set, so it has to be tested first to expect the more
    // particular exception.
    if (c.Aborts) {
      EXPECT_THROW(operation(), EAbort);
    } else if (c.Raises) {
      EXPECT_THROW(operation(), EDatabaseError);
    } else {
      EXPECT_NO_THROW(operation());
    }
    EXPECT_EQ(calls, c.Calls);
  };
  // For the retry case two attempts fail, each calls the event once, and the third succeeds. The
  // caller sees no exception.
  data.EditFailures = c.Failures;
  expectOutcome([&] { data.Edit(); });
  EXPECT_EQ(data.State(), c.Raises ? dsBrowse : dsEdit);
  // Where the edit failed, its failures are now used up, so a second call gets the dataset into
  // the edit state that the post below needs.
  if (data.State() != dsEdit) data.Edit();
  data.FieldByName("Code").SetAsInteger(10);
  data.PostFailures = c.Failures;
  expectOutcome([&] { data.Post(); });
  EXPECT_EQ(data.State(), c.Raises ? dsEdit : dsBrowse);
  // A failed post leaves the edit open, and this closes it, so the delete starts from browse state
  // in each case.
  data.Cancel();
  data.DeleteFailures = c.Failures;
  expectOutcome([&] { data.Delete(); });
  EXPECT_EQ(data.RecordCount(), c.Raises ? 2 : 1);
}

// Fail passes the database error on, abort replaces it with a silent exception, and retry runs the
// operation again until it works.
INSTANTIATE_TEST_SUITE_P(Actions, DataSetErrorActionTest,
                         ::testing::Values(ErrorActionCase{daFail, 1, true, false, 1},
                                           ErrorActionCase{daAbort, 1, true, true, 1},
                                           ErrorActionCase{daRetry, 2, false, false, 2}),
                         [](const ::testing::TestParamInfo<ErrorActionCase>& info) {
                           return ActionName(info.param.Action);
                         });

TEST_F(DataSetTest, ReadOnlyDatasetRefusesChanges) {
  struct ReadOnlyItems : TestArrayDataSet {
    using TestArrayDataSet::TestArrayDataSet;
    // This one answer decides for edits and new records alike. Both are refused before the state
    // changes.
    bool GetCanModify() const override { return false; }
  };
  TComponent owner(nullptr);
  auto* data = CreateComponent<ReadOnlyItems>(owner);
  data->SetName("Fixed");
  data->FieldDefs().Add("Code", ftInteger);
  data->Open();
  EXPECT_EQ(MessageOf([&] { data->Append(); }), "Fixed: Cannot modify a read-only dataset");
  EXPECT_EQ(MessageOf([&] { data->Edit(); }), "Fixed: Cannot modify a read-only dataset");
  EXPECT_EQ(data->State(), dsBrowse);
}

TEST_F(DataSetTest, SetFieldsAndClearFieldsWriteTheNewRecord) {
  Fill(*Data, 1);
  Data->Edit();
  // The values are assigned in field order, so the first goes to Code and the second to Name.
  Data->SetFields({Variant(8), Variant("eight")});
  EXPECT_EQ(Code(*Data), 8);
  Data->ClearFields();
  EXPECT_TRUE(Data->FieldByName("Code").IsNull());
  Data->Cancel();
  EXPECT_EQ(Code(*Data), 1);
  // Back in browse state, writing to the record is refused, by clearing its fields as well as by
  // posting.
  EXPECT_EQ(MessageOf([&] { Data->ClearFields(); }), "Items: Dataset not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { Data->Post(); }), "Items: Dataset not in edit or insert mode");
}

// ---- Messages

TEST_F(DataSetTest, QuotedMessagesOfTheFramework) {
  // Asking for the record count needs an open dataset just as moving does.
  EXPECT_EQ(MessageOf([&] { Data->First(); }), "Items: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(MessageOf([&] { Data->RecordCount(); }),
            "Items: Cannot perform this operation on a closed dataset");
  Fill(*Data, 1);
  EXPECT_EQ(MessageOf([&] { Data->CheckInactive(); }),
            "Items: Cannot perform this operation on an open dataset");
  EXPECT_EQ(MessageOf([&] { Data->FieldByName("Nope"); }), "Items: Field 'Nope' not found");
  // Fields can be attached only while the dataset is closed, which is why other tests create
  // theirs before opening.
  EXPECT_EQ(MessageOf([&] { CreateFieldOfType(ftInteger, Owner, "Extra")->SetDataSet(Data); }),
            "Items: Cannot perform this operation on an open dataset");
  Data->Close();
  EXPECT_EQ(MessageOf([&] { Data->FieldDefs().Add("Code", ftInteger); }),
            "Items: Duplicate field name 'Code'");
  EXPECT_EQ(MessageOf([&] { Data->FieldDefs().Add("", ftInteger); }), "Items: Field name missing");
  EXPECT_EQ(MessageOf([&] { Data->FieldDefs().Add("Big", ftString, -1); }), "Items: Invalid field size");
  // Unnamed, the dataset adds no prefix.
  TComponent owner(nullptr);
  auto* bare = CreateComponent<TestArrayDataSet>(owner);
  EXPECT_EQ(MessageOf([&] { bare->Next(); }), "Cannot perform this operation on a closed dataset");
}

// ---- Fields

TEST_F(DataSetTest, FieldListsAndValuesByName) {
  Fill(*Data, 2);
  std::vector<TField*> list;
  // Spaces around a name are ignored, and the list follows the order of the text, not that of the
  // columns.
  Data->GetFieldList(list, " Name ;Code");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FieldName(), "Name");
  EXPECT_EQ(list[1]->FieldName(), "Code");
  EXPECT_EQ(MessageOf([&] { Data->GetFieldList(list, "Code;Nope"); }), "Items: Field 'Nope' not found");
  // Several names give an array with one value for each, in the order asked. A single name gives
  // the plain value, and its case does not matter.
  const Variant both = Data->FieldValues("Code;Name");
  EXPECT_EQ(VarArrayGet(both, {0}).AsInteger(), 1);
  EXPECT_EQ(VarArrayGet(both, {1}).AsString(), "Row 1");
  EXPECT_EQ(Data->FieldValues("name").AsString(), "Row 1");
  Data->Edit();
  Data->SetFieldValues("Code;Name", VarArrayOf({Variant(4), Variant("four")}));
  Data->Post();
  EXPECT_EQ(Code(*Data), 4);
  EXPECT_EQ(Data->FieldByName("Name").AsString(), "four");
  // The position is carried from call to call, so each one continues where the last stopped. After
  // the second name it stands at 6, the length of the text, which is how a loop knows that it is
  // done.
  std::size_t pos = 0;
  EXPECT_EQ(ExtractFieldName("a; b ;", pos), "a");
  EXPECT_EQ(ExtractFieldName("a; b ;", pos), "b");
  EXPECT_EQ(pos, 6u);
}

TEST_F(DataSetTest, InitFieldDefsReadsThemThroughAnInformationOpen) {
  Data->FieldDefs().Update();
  // Reading the definitions of a closed dataset ends with a close, so it stays inactive. When the
  // dataset is open already, as below, that close is left out and the cursor stays in use.
  EXPECT_EQ(Data->Log, (Log{"InternalInitFieldDefs", "InternalClose"}));
  EXPECT_FALSE(Data->Active());
  Data->Open();
  Data->Log.clear();
  Data->FieldDefs().Update();
  EXPECT_EQ(Data->Log, (Log{"InternalInitFieldDefs"}));
}

// ---- Bookmarks

TEST_F(DataSetTest, BookmarksFindTheirRecordAcrossEdits) {
  Fill(*Data, 6);
  Data->MoveBy(4);
  const TBookmark fifth = Data->GetBookmark();
  EXPECT_EQ(Data->Bookmark(), fifth);
  ASSERT_EQ(static_cast<int>(fifth.size()), Data->BookmarkSize());
  Data->First();
  const TBookmark first = Data->GetBookmark();
  // After this the codes run 100, 1, 2 to 6. Deleting the last row and changing 1 to 200 gives
  // 100, 200, 2, 3, 4, 5, so the marked row has moved from number 5 to number 6.
  Data->InsertRecord({Variant(100)});
  Data->Last();
  Data->Delete();
  Data->First();
  Data->Next();
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(200);
  Data->Post();
  Data->First();
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->GotoBookmark(fifth); })), (Log{"BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(Code(*Data), 5);
  EXPECT_EQ(Data->RecNo(), 6);
  // Bookmarks are compared by the place of their rows in the table: -1 when the first stands
  // earlier, 0 for the same row.
  EXPECT_EQ(Data->CompareBookmarks(first, fifth), -1);
  EXPECT_EQ(Data->CompareBookmarks(fifth, first), 1);
  EXPECT_EQ(Data->CompareBookmarks(fifth, Data->Bookmark()), 0);
  EXPECT_TRUE(Data->BookmarkValid(fifth));
  // A record that is gone cannot be resynchronised exactly.
  Data->Delete();
  EXPECT_FALSE(Data->BookmarkValid(fifth));
  EXPECT_EQ(MessageOf([&] { Data->GotoBookmark(fifth); }), "Items: Record not found");
  // No bookmark does nothing.
  Data->First();
  // The dataset stays on row 100, where First put it.
  Data->GotoBookmark({});
  EXPECT_EQ(Code(*Data), 100);
}

TEST_F(DataSetTest, EmptyDatasetHasNoBookmark) {
  Data->Open();
  EXPECT_TRUE(Data->GetBookmark().empty());
  EXPECT_EQ(Data->RecNo(), -1);
  EXPECT_EQ(Data->RecordCount(), 0);
}

// ---- Calculated and lookup fields

class CalcFieldsTest : public ::testing::Test {
 protected:
  // The fields are created by hand and attached while the dataset is closed. Doubled has no column
  // definition, because its value comes from the event.
  void SetUp() override {
    Data->FieldDefs().Add("Code", ftInteger);
    Data->FieldDefs().Add("Name", ftString, 20);
    CreateFieldOfType(ftInteger, Owner, "Code")->SetDataSet(Data);
    CreateFieldOfType(ftString, Owner, "Name")->SetDataSet(Data);
    Doubled = CreateFieldOfType(ftInteger, Owner, "Doubled");
    Doubled->SetFieldKind(fkCalculated);
    Doubled->SetDataSet(Data);
    Data->OnCalcFields = [this](TDataSet& data) {
      ++Calculations;
      TField& code = data.FieldByName("Code");
      // Without a code nothing is assigned, so the calculated field stays null.
      if (!code.IsNull()) Doubled->SetAsInteger(code.AsInteger() * 2);
    };
  }

  TComponent Owner{nullptr};
  TestArrayDataSet* Data = CreateComponent<TestArrayDataSet>(Owner);
  TField* Doubled = nullptr;
  int Calculations = 0;
};

TEST_F(CalcFieldsTest, CalculatedFieldsFollowEveryFetchAndEdit) {
  Fill(*Data, 3);
  EXPECT_FALSE(Data->DefaultFields());
  // A calculated field has no column, which an open dataset marks with -1. After closing, the
  // number goes back to 0.
  EXPECT_EQ(Doubled->FieldNo(), -1);
  EXPECT_EQ(Doubled->AsInteger(), 2);
  Data->Next();
  EXPECT_EQ(Doubled->AsInteger(), 4);
  EXPECT_FALSE(Doubled->CanModify());
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(10);
  // Changing the code to 10 runs the calculation at once, before the post, and Cancel brings back
  // the value for code 2.
  EXPECT_EQ(Doubled->AsInteger(), 20);
  Data->Cancel();
  EXPECT_EQ(Doubled->AsInteger(), 4);
  // Without AutoCalcFields an edit is calculated again only once it is posted.
  Data->SetAutoCalcFields(false);
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(10);
  EXPECT_EQ(Doubled->AsInteger(), 4);
  Data->Post();
  EXPECT_EQ(Doubled->AsInteger(), 20);
  // A new record starts with an empty calculated area.
  Data->Append();
  EXPECT_TRUE(Doubled->IsNull());
  Data->Cancel();
  Data->Close();
  EXPECT_EQ(Doubled->FieldNo(), 0);
}

TEST_F(CalcFieldsTest, LookupFieldsReadTheirLookupDataset) {
  TestArrayDataSet& names = *MakeItems(Owner, "Names");
  Fill(names, 3);
  // Closed on purpose, so that the check below can show who opened it again.
  names.Close();
  TField* label = CreateFieldOfType(ftString, Owner, "Label");
  label->SetFieldKind(fkLookup);
  label->SetDataSet(Data);
  // The Code of the current record is searched in the Code column of the other dataset, and the
  // Name found there becomes the label. Code 2 gives "Row 2", and code 9 has no match and gives
  // null.
  label->SetKeyFields("Code");
  label->SetLookupDataSet(&names);
  label->SetLookupKeyFields("Code");
  label->SetLookupResultField("Name");
  Data->Open();
  // Binding opened the lookup dataset.
  EXPECT_TRUE(names.Active());
  Data->AppendRecord({Variant(2)});
  EXPECT_EQ(label->AsString(), "Row 2");
  Data->AppendRecord({Variant(9)});
  EXPECT_TRUE(label->IsNull());
  Data->First();
  EXPECT_EQ(label->AsString(), "Row 2");
  EXPECT_EQ(Doubled->AsInteger(), 4);
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(3);
  EXPECT_EQ(label->AsString(), "Row 3");
  Data->Post();
  Data->Close();
  label->SetLookupResultField("");
  EXPECT_EQ(MessageOf([&] { Data->Open(); }), "Lookup information for field 'Label' is incomplete");
  EXPECT_FALSE(Data->Active());
  label->SetLookupResultField("Name");
  // A lookup into the field's own dataset would need that dataset open in order to open it, so it
  // is refused as a circle.
  label->SetLookupDataSet(Data);
  EXPECT_EQ(MessageOf([&] { Data->Open(); }), "Circular data links are not allowed.");
}

// ---- Filters and searching

TEST_F(DataSetTest, FindFirstNextPriorLastApplyTheFilterEvenWhenNotFiltered) {
  Fill(*Data, 7);
  // Accepts multiples of 3, so of the codes 1 to 7 only 3 and 6 pass.
  Data->SetOnFilterRecord(
      [](TDataSet& data, bool& accept) { accept = data.FieldByName("Code").AsInteger() % 3 == 0; });
  EXPECT_FALSE(Data->Filtered());
  EXPECT_EQ(Data->RecordCount(), 7);
  EXPECT_TRUE(Data->FindFirst());
  EXPECT_TRUE(Data->Found());
  EXPECT_EQ(Code(*Data), 3);
  EXPECT_TRUE(Data->FindNext());
  EXPECT_EQ(Code(*Data), 6);
  // A search without a match clears Found and keeps the current record.
  EXPECT_FALSE(Data->FindNext());
  EXPECT_FALSE(Data->Found());
  EXPECT_EQ(Code(*Data), 6);
  EXPECT_TRUE(Data->FindLast());
  EXPECT_EQ(Code(*Data), 6);
  EXPECT_TRUE(Data->FindPrior());
  EXPECT_EQ(Code(*Data), 3);
  // Only now does the filter reach ordinary navigation and counting: two of the seven rows remain,
  // and record numbers no longer count as sequential.
  Data->SetFiltered(true);
  Data->First();
  EXPECT_EQ(Data->RecordCount(), 2);
  EXPECT_FALSE(Data->IsSequenced());
  Data->SetFilterText("Code > 1");
  Data->SetFilterOptions({foCaseInsensitive});
  EXPECT_EQ(Data->Filter(), "Code > 1");
  EXPECT_TRUE(Data->FilterOptions().Contains(foCaseInsensitive));
}

TEST_F(DataSetTest, LocateAndLookupFindByValues) {
  Fill(*Data, 4);
  EXPECT_TRUE(Data->Locate("Name", Variant("row 3"), {loCaseInsensitive}));
  EXPECT_EQ(Code(*Data), 3);
  // Each name is compared with its own value in the array. The partial option lets "Row" match the
  // start of "Row 2", while the code has to be 2.
  EXPECT_TRUE(Data->Locate("Code;Name", VarArrayOf({Variant(2), Variant("Row")}), {loPartialKey}));
  EXPECT_EQ(Code(*Data), 2);
  // Without the option the case has to match as well, so "row 3" is not found and the dataset
  // stays on row 2.
  EXPECT_FALSE(Data->Locate("Name", Variant("row 3"), {}));
  EXPECT_EQ(Code(*Data), 2);
  // Reads a value from another row without moving there, as the check of the current code below
  // confirms.
  EXPECT_EQ(Data->Lookup("Code", Variant(4), "Name").AsString(), "Row 4");
  EXPECT_TRUE(VarIsNull(Data->Lookup("Code", Variant(5), "Name")));
  EXPECT_EQ(Code(*Data), 2);
  // The base finds nothing.
  struct Plain : TDataSet {
    using TDataSet::TDataSet;
    // The class gives no more than it needs to exist, so the calls below reach the base versions,
    // which report nothing found and do not raise.
    void InitFieldDefs() override {}
  } plain(nullptr);
  EXPECT_FALSE(plain.Locate("Code", Variant(1), {}));
  EXPECT_TRUE(VarIsNull(plain.Lookup("Code", Variant(1), "Code")));
  EXPECT_FALSE(plain.FindFirst());
}

// ---- Navigation extras

TEST_F(DataSetTest, RecordNumbersAndRefresh) {
  Fill(*Data, 5);
  Data->SetRecNo(4);
  EXPECT_EQ(Code(*Data), 4);
  EXPECT_EQ(Data->RecNo(), 4);
  EXPECT_EQ(Steps(Since(*Data, [&] { Data->Refresh(); })),
            (Log{"BeforeRefresh", "InternalRefresh", "AfterRefresh"}));
  EXPECT_EQ(Code(*Data), 4);
  // The result is the distance really moved: from row 4 of 5 only one step forward is possible,
  // and from row 5 only four back.
  EXPECT_EQ(Data->MoveBy(10), 1);
  EXPECT_TRUE(Data->Eof());
  EXPECT_EQ(Data->MoveBy(-10), -4);
  EXPECT_TRUE(Data->Bof());
  EXPECT_EQ(Data->MoveBy(0), 0);
}

TEST_F(DataSetTest, BlockReadWalksInItsOwnState) {
  Fill(*Data, 4);
  auto* source = CreateComponent<TDataSource>(Owner);
  int changes = 0;
  source->OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  source->SetDataSet(Data);
  // Drops what attaching the source reported, so the count covers only the walk.
  changes = 0;
  // Block reading needs an open dataset, and a closed one raises an error.
  EXPECT_THROW(
      {
        TComponent owner(nullptr);
        MakeItems(owner)->SetBlockReadSize(5);
      },
      EDatabaseError);
  Data->SetBlockReadSize(5);
  EXPECT_EQ(Data->State(), dsBlockRead);
  std::vector<int> codes;
  while (!Data->Eof()) {
    codes.push_back(Code(*Data));
    Data->Next();
  }
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4}));
  // The source hears nothing of the walk, which spares attached controls a refresh for each
  // record.
  EXPECT_EQ(changes, 0);
  Data->SetBlockReadSize(0);
  EXPECT_EQ(Data->State(), dsBrowse);
  // Closing ends block reading as well.
  Data->SetBlockReadSize(2);
  Data->Close();
  EXPECT_EQ(Data->BlockReadSize(), 0);
}

TEST_F(DataSetTest, TemporaryStatesRestoreStateAndModified) {
  Fill(*Data, 1);
  Data->Edit();
  Data->FieldByName("Code").SetAsInteger(3);
  // The call returns the former state and hides the modified mark while the temporary one lasts.
  // The returned value has to go back through RestoreState, which brings both back, so the post
  // below still writes the change.
  const TDataSetState saved = Data->SetTempState(dsCalcFields);
  EXPECT_EQ(Data->State(), dsCalcFields);
  EXPECT_FALSE(Data->Modified());
  Data->RestoreState(saved);
  EXPECT_EQ(Data->State(), dsEdit);
  EXPECT_TRUE(Data->Modified());
  Data->Post();
  EXPECT_EQ(Code(*Data), 3);
}

}  // namespace
