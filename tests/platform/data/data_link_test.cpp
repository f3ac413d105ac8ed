/*
 * Checks how a data source passes dataset events to its links and how a detail dataset follows its
 * master. A fixture fills small datasets, connects them through a source, and for the event tests
 * attaches a link that stores its notifications as strings. A test acts on the dataset and
 * compares the stored list exactly, so a missing, extra or reordered event fails. Taking the list
 * empties it, so events a test does not care about have to be taken before the step it checks. The
 * master and detail tests judge by the codes the detail shows instead.
 */
#include "platform/data/data_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "array_data_set.h"
#include "platform/data/data_source.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/master_data_link.h"

namespace {

using Events = std::vector<std::string>;

// A link that writes down what it is told.
class RecordingLink : public TDataLink {
 public:
  Events Seen;
  // Swapping with an empty list returns the events and clears Seen in one step, so the next call
  // reports only what came after this one.
  Events Take() {
    Events result;
    result.swap(Seen);
    return result;
  }

 protected:
  // The state is read from the link while the notification runs, so the entry shows what a handler
  // would see at that moment, not the state after the whole operation.
  void ActiveChanged() override { Seen.push_back(Active() ? "active" : "inactive"); }
  void CheckBrowseMode() override { Seen.push_back("check"); }
  void DataSetChanged() override { Seen.push_back("changed"); }
  void DataSetScrolled(int distance) override { Seen.push_back("scrolled " + std::to_string(distance)); }
  void EditingChanged() override { Seen.push_back(Editing() ? "editing" : "not editing"); }
  void LayoutChanged() override { Seen.push_back("layout"); }
  void RecordChanged(TField* field) override {
    Seen.push_back(field != nullptr ? "record " + field->FieldName() : "record");
  }
  void UpdateData() override { Seen.push_back("update"); }
};

// The text for the case without an exception makes a comparison with an expected message fail
// readably. Exceptions of other types pass through to the test framework.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// Returns the dataset closed, with two integer columns. It is created under the given owner, so
// the fixtures hold plain pointers and delete nothing themselves.
TestArrayDataSet* MakeTable(TComponent& owner, const std::string& name, const std::string& second) {
  auto* data = CreateComponent<TestArrayDataSet>(owner);
  data->SetName(name);
  data->FieldDefs().Add("Code", ftInteger);
  data->FieldDefs().Add(second, ftInteger);
  return data;
}

int Code(TDataSet& data) {
  return data.FieldByName("Code").AsInteger();
}

// Walks the dataset itself, so the current record is lost: afterwards it stands at the end. Under
// a master this lists only the records that the link lets through.
std::vector<int> Codes(TDataSet& data) {
  std::vector<int> codes;
  for (data.First(); !data.Eof(); data.Next()) codes.push_back(Code(data));
  return codes;
}

class DataLinkTest : public ::testing::Test {
 protected:
  // The rows go in before the source is attached, so the link does not hear them being added. The
  // last Take drops what attaching reported, and each test starts on record 1 with an empty list.
  void SetUp() override {
    Data->Open();
    for (int i = 1; i <= 6; ++i) Data->AppendRecord({Variant(i), Variant(i * 10)});
    Data->First();
    Source->SetDataSet(Data);
    Link.SetDataSource(Source);
    Link.Take();
  }

  // Members are initialised in the order they are declared, so Owner has to stand before the
  // members created with it. Link comes last and is therefore destroyed first, while the source
  // still exists.
  TComponent Owner{nullptr};
  TestArrayDataSet* Data = MakeTable(Owner, "Items", "Value");
  TDataSource* Source = CreateComponent<TDataSource>(Owner);
  RecordingLink Link;
};

TEST_F(DataLinkTest, LinkHearsStateChangesAndEditing) {
  EXPECT_TRUE(Link.Active());
  EXPECT_EQ(Link.DataSet(), Data);
  int stateChanges = 0;
  std::vector<TField*> changed;
  Source->OnStateChange = [&](TDataSource&) { ++stateChanges; };
  Source->OnDataChange = [&](TDataSource&, TField* field) { changed.push_back(field); };
  Data->Edit();
  EXPECT_EQ(Link.Take(), (Events{"check", "editing", "record"}));
  EXPECT_EQ(Source->State(), dsEdit);
  EXPECT_EQ(stateChanges, 1);
  Data->FieldByName("Value").SetAsInteger(5);
  EXPECT_EQ(Link.Take(), (Events{"record Value"}));
  Data->Post();
  // The link is told to update before the post, so that it can still write a pending value into
  // the record. Only then come the return to browsing and the refresh.
  EXPECT_EQ(Link.Take(), (Events{"update", "check", "not editing", "changed"}));
  EXPECT_EQ(stateChanges, 2);
  // A null field means the whole record may have changed. Here it comes once from Edit and once
  // from Post, with the single field that was set between them.
  EXPECT_EQ(changed, (std::vector<TField*>{nullptr, &Data->FieldByName("Value"), nullptr}));
  Data->Close();
  EXPECT_EQ(Link.Take(), (Events{"inactive"}));
  EXPECT_FALSE(Link.Active());
  Data->Open();
  EXPECT_EQ(Link.Take(), (Events{"active"}));
}

TEST_F(DataLinkTest, ReadOnlyOrDisabledLinksStopFollowing) {
  // A read-only link does not count itself as editing although the dataset does go into edit
  // state.
  Link.SetReadOnly(true);
  Data->Edit();
  EXPECT_FALSE(Link.Editing());
  Data->Cancel();
  Link.SetReadOnly(false);
  EXPECT_TRUE(Link.Edit());
  EXPECT_TRUE(Link.Editing());
  EXPECT_EQ(Data->State(), dsEdit);
  Data->Cancel();
  // Drops the events of the edits above, so the next list holds only what disabling the source
  // reports.
  Link.Take();
  Source->SetEnabled(false);
  EXPECT_EQ(Link.Take(), (Events{"inactive"}));
  Data->Next();
  EXPECT_TRUE(Link.Take().empty());
  Source->SetEnabled(true);
  EXPECT_EQ(Link.Take(), (Events{"active"}));
  // With AutoEdit off, an edit request through the source leaves the dataset browsing. Calling
  // Edit on the dataset itself is a different path.
  Source->SetAutoEdit(false);
  Source->Edit();
  EXPECT_EQ(Data->State(), dsBrowse);
}

TEST_F(DataLinkTest, DisableControlsHoldsDataEventsBackUntilEnabled) {
  Data->DisableControls();
  // The calls nest: after two disables, the first EnableControls releases nothing and the second
  // one does.
  Data->DisableControls();
  EXPECT_TRUE(Data->ControlsDisabled());
  Data->Next();
  Data->Edit();
  Data->FieldByName("Value").SetAsInteger(7);
  Data->Post();
  Data->Last();
  EXPECT_TRUE(Link.Take().empty());
  Data->EnableControls();
  EXPECT_TRUE(Link.Take().empty());
  Data->EnableControls();
  // Two moves, an edit, a field change and a post are told as a single refresh.
  EXPECT_EQ(Link.Take(), (Events{"changed"}));
  EXPECT_FALSE(Data->ControlsDisabled());
  // A layout change made meanwhile is told as one.
  Data->DisableControls();
  Data->DataEvent(deLayoutChange, 0);
  Data->Prior();
  Data->EnableControls();
  EXPECT_EQ(Link.Take(), (Events{"layout"}));
  // A state change made meanwhile is told first; a closed dataset sends nothing else.
  Data->DisableControls();
  Data->Close();
  Data->EnableControls();
  EXPECT_EQ(Link.Take(), (Events{"inactive"}));
  // An unbalanced EnableControls does nothing.
  Data->EnableControls();
  EXPECT_FALSE(Data->ControlsDisabled());
}

TEST_F(DataLinkTest, WindowOfSeveralRecordsFollowsTheActiveRecord) {
  // With a window of three the ring holds records 1, 2 and 3. Two steps move the active entry from
  // 0 to 2 without shifting the ring, hence distance 0. The third step has to drop record 1, so
  // the ring becomes 2, 3, 4 and the distance is 1.
  Link.SetBufferCount(3);
  EXPECT_EQ(Data->Buffered(), 3);
  EXPECT_EQ(Link.RecordCount(), 3);
  EXPECT_EQ(Link.ActiveRecord(), 0);
  Data->Next();
  Data->Next();
  EXPECT_EQ(Link.ActiveRecord(), 2);
  EXPECT_EQ(Link.Take(), (Events{"check", "scrolled 0", "check", "scrolled 0"}));
  Data->Next();
  EXPECT_EQ(Link.ActiveRecord(), 2);
  EXPECT_EQ(Link.Take(), (Events{"check", "scrolled 1"}));
  EXPECT_EQ(Data->RingIds(), (std::vector<int32_t>{2, 3, 4}));
  // From record 4 the first two steps back stay inside the ring. The third shifts it by one to
  // reach record 1, which leaves the active entry at 0.
  Data->Prior();
  Data->Prior();
  Data->Prior();
  EXPECT_EQ(Link.ActiveRecord(), 0);
  EXPECT_EQ(Code(*Data), 1);
  // A second link with a larger window enlarges the ring; without it the ring shrinks again.
  {
    // The inner scope matters: destroying this link at its end is what lets the ring shrink from
    // five records to three. One buffer more than the ring holds is allocated each time, 6 for 5
    // and 4 for 3.
    RecordingLink wide;
    wide.SetBufferCount(5);
    wide.SetDataSource(Source);
    EXPECT_EQ(Data->Buffered(), 5);
    EXPECT_EQ(Data->BuffersAllocated(), 6);
    EXPECT_EQ(wide.RecordCount(), 5);
  }
  EXPECT_EQ(Data->Buffered(), 3);
  EXPECT_EQ(Data->BuffersAllocated(), 4);
  EXPECT_EQ(Code(*Data), 1);
  // Shrinking to a single entry has to keep the current record, not just the first buffer.
  Link.SetBufferCount(1);
  EXPECT_EQ(Data->Buffered(), 1);
  EXPECT_EQ(Data->RingIds(), (std::vector<int32_t>{1}));
}

// What a walk to the end and one step beyond shows and calls: the codes, Bof and Eof after
// each step, and the operations the dataset ran.
struct WalkTrace {
  std::vector<std::string> Steps;
  std::vector<std::string> Operations;
};

// Each entry is written before the step that follows it. With six rows the entries are "1 bof",
// "2" to "5", "6", and then "6 eof" twice: the sixth step finds no record, and the last two start
// at the end already. The log is cleared after First, so it holds only what the steps ran.
WalkTrace TraceWalk(TestArrayDataSet& data) {
  WalkTrace trace;
  data.First();
  data.Log.clear();
  for (int step = 0; step < 8; ++step) {
    trace.Steps.push_back(std::to_string(Code(data)) + (data.Bof() ? " bof" : "") + (data.Eof() ? " eof" : ""));
    data.Next();
  }
  trace.Operations.swap(data.Log);
  return trace;
}

TEST_F(DataLinkTest, AWalkWithNoSourceAttachedStepsAsOneThatALinkFollows) {
  for (const int window : {1, 3}) {
    SCOPED_TRACE(window);
    Link.SetBufferCount(window);
    const WalkTrace followed = TraceWalk(*Data);
    // Taken before the source lets go of the dataset, since detaching would add events of its own.
    const Events heard = Link.Take();
    Source->SetDataSet(nullptr);
    const WalkTrace alone = TraceWalk(*Data);
    EXPECT_EQ(alone.Steps, followed.Steps);
    // Without the link the ring holds one record again: the same calls for a ring of one.
    if (window == 1) {
      EXPECT_EQ(alone.Operations, followed.Operations);
    }
    EXPECT_EQ(followed.Steps.back(), "6 eof");
    // Each of the five steps that set out before the end was checked and scrolled, and the
    // steps at the end checked only; the one at the last row found no record.
    Events expected{"check", "changed"};
    // First accounts for the opening pair. With a window of three, steps 0 and 1 stay inside the
    // ring and report 0, and steps 2 to 4 shift it and report 1. A window of one shifts on each
    // step.
    for (int step = 0; step < 5; ++step) {
      expected.push_back("check");
      expected.push_back("scrolled " + std::to_string(window == 1 || step >= 2 ? 1 : 0));
    }
    expected.push_back("check");
    expected.push_back("scrolled 0");
    expected.insert(expected.end(), {"check", "check"});
    EXPECT_EQ(heard, expected);
    // Attaches the dataset again for the next window size and drops the events this causes.
    Source->SetDataSet(Data);
    Link.Take();
  }
}

TEST_F(DataLinkTest, FreeingTheSourceOrTheDatasetReleasesTheOthers) {
  FreeComponent(Source);
  EXPECT_EQ(Link.DataSource(), nullptr);
  EXPECT_FALSE(Link.Active());
  EXPECT_EQ(Link.Take(), (Events{"inactive"}));
  // The fixture's own source was freed above, so a new one is needed to see what freeing the
  // dataset does.
  auto* source = CreateComponent<TDataSource>(Owner);
  source->SetDataSet(Data);
  Link.SetDataSource(source);
  FreeComponent(Data);
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(Link.Active());
}

// ---- Master and detail

class MasterDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Teams->Open();
    for (int i = 1; i <= 3; ++i) Teams->AppendRecord({Variant(i), Variant(i * 100)});
    Teams->First();
    Players->Open();
    // The index plus one is the player's code and the value is the team: team 1 has players 1 and
    // 2, team 2 has player 3, and team 3 has players 4 to 6. The link is made only after these
    // rows are in, so the master's record plays no part in adding them.
    const int groups[] = {1, 1, 2, 3, 3, 3};
    for (int i = 0; i < 6; ++i) Players->AppendRecord({Variant(i + 1), Variant(groups[i])});
    TeamSource->SetDataSet(Teams);
    Players->SetDetailFields("Team");
    Players->SetMasterFields("Code");
    Players->SetMasterSource(TeamSource);
  }

  TComponent Owner{nullptr};
  TestArrayDataSet* Teams = MakeTable(Owner, "Teams", "Budget");
  TestArrayDataSet* Players = MakeTable(Owner, "Players", "Team");
  TDataSource* TeamSource = CreateComponent<TDataSource>(Owner);
};

TEST_F(MasterDetailTest, DetailFollowsTheMastersRecord) {
  EXPECT_EQ(Players->MasterLink().Fields().size(), 1u);
  EXPECT_EQ(Players->MasterLink().Fields()[0], &Teams->FieldByName("Code"));
  EXPECT_EQ(Players->MasterLink().DetailDataSet(), Players);
  EXPECT_EQ(Codes(*Players), (std::vector<int>{1, 2}));
  Teams->Next();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{3}));
  Teams->Last();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{4, 5, 6}));
  // Editing a link field of the master moves the detail; other fields do not.
  Teams->Edit();
  Players->Log.clear();
  Teams->FieldByName("Budget").SetAsInteger(1);
  EXPECT_TRUE(Players->Log.empty());
  // The detail follows the unposted value: team 3 edited to 2 shows player 3 at once, and Cancel
  // brings players 4 to 6 back.
  Teams->FieldByName("Code").SetAsInteger(2);
  EXPECT_EQ(Codes(*Players), (std::vector<int>{3}));
  Teams->Cancel();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{4, 5, 6}));
}

// The new player gets team 2 from the master's current record without the test setting it, so it
// belongs to the group shown after the post.
TEST_F(MasterDetailTest, NewDetailRecordsTakeTheMastersKey) {
  Teams->Next();
  Players->Append();
  EXPECT_EQ(Players->FieldByName("Team").AsInteger(), 2);
  Players->FieldByName("Code").SetAsInteger(7);
  Players->Post();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{3, 7}));
}

// The detail still has an unposted change when the master moves on. It has to be written before
// the detail leaves its group, and the code 10 found on return shows that it was.
TEST_F(MasterDetailTest, MovingTheMasterPostsThePendingDetailChange) {
  Players->Edit();
  Players->FieldByName("Code").SetAsInteger(10);
  Teams->Next();
  EXPECT_EQ(Players->State(), dsBrowse);
  Teams->First();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{10, 2}));
}

// The master already stands on team 3 while the detail still shows team 1. Only enabling the
// controls lets the detail catch up, in one move.
TEST_F(MasterDetailTest, DisabledMasterControlsHoldTheDetailBack) {
  Teams->DisableControls();
  Teams->Next();
  Teams->Next();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{1, 2}));
  Teams->EnableControls();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{4, 5, 6}));
}

TEST_F(MasterDetailTest, ClosingOrFreeingTheMasterReleasesTheDetail) {
  Teams->Close();
  EXPECT_FALSE(Players->MasterLink().Active());
  EXPECT_TRUE(Players->MasterLink().Fields().empty());
  // Without an active master the detail shows all its rows. The link settings survive the closing,
  // so reopening the master narrows the detail to team 1 again.
  EXPECT_EQ(Codes(*Players), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  Teams->Open();
  EXPECT_EQ(Codes(*Players), (std::vector<int>{1, 2}));
  FreeComponent(Teams);
  EXPECT_EQ(Codes(*Players), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // Freeing the detail first leaves the master alone.
  TestArrayDataSet* other = MakeTable(Owner, "Other", "Team");
  auto* source = CreateComponent<TDataSource>(Owner);
  source->SetDataSet(Players);
  other->SetMasterSource(source);
  other->SetMasterFields("Code");
  other->SetDetailFields("Team");
  other->Open();
  FreeComponent(other);
  EXPECT_EQ(Codes(*Players), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(MasterDetailTest, UnknownMasterFieldIsReported) {
  // The name is looked up in the master, so the message carries the name of Teams although the
  // property was set on Players.
  EXPECT_EQ(MessageOf([&] { Players->SetMasterFields("Nope"); }), "Teams: Field 'Nope' not found");
  EXPECT_TRUE(Players->MasterLink().Fields().empty());
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  auto* playerSource = CreateComponent<TDataSource>(Owner);
  playerSource->SetName("PlayerSource");
  playerSource->SetDataSet(Players);
  // Teams following Players would follow itself through Players.
  EXPECT_TRUE(Teams->IsLinkedTo(playerSource));
  EXPECT_EQ(MessageOf([&] { Teams->SetMasterSource(playerSource); }),
            "Teams: Circular data links are not allowed.");
  EXPECT_EQ(MessageOf([&] { Players->SetMasterSource(playerSource); }),
            "Players: Circular data links are not allowed.");
  // A source cannot show a dataset that follows that very source.
  EXPECT_TRUE(TeamSource->IsLinkedTo(Players));
  TeamSource->SetName("TeamSource");
  EXPECT_EQ(MessageOf([&] { TeamSource->SetDataSet(Players); }),
            "TeamSource: Circular data links are not allowed.");
  // The refused assignment must leave the source showing its former dataset.
  EXPECT_EQ(TeamSource->DataSet(), Teams);
  // The answer depends on direction: TeamSource shows Teams, which does not follow Players, so no
  // circle exists here. Teams counts as linked because the source shows Teams itself.
  EXPECT_FALSE(Players->IsLinkedTo(TeamSource));
  EXPECT_TRUE(Teams->IsLinkedTo(TeamSource));
}

}  // namespace
