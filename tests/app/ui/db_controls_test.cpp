// The data-aware controls against the fields of a memory table: what each shows, what an edit
// through it writes, and how each follows the dataset's current row and state.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <random>
#include <string>

#include "app/ui/db/db_check_box.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/db/db_radio_group.h"
#include "app/ui/qt_text.h"
#include "app/ui/text_not_kept.h"
#include "app/ui/ui_test_support.h"
#include "platform/data/field.h"

namespace kestrova::app_tests {
namespace {

// Checks text conversion first, then binds edits, check boxes, radio groups, lookup lists and
// grids to in-memory tables and tests both directions: a field's value reaching the control, and
// the user's action reaching the field or moving the dataset. Each fixture test starts with two
// filled tables on their first rows, People as the usual dataset and List as a lookup source. A
// test binds a control, acts through it or through the table, and compares the two sides. Many run
// the event loop before they look, because the grid and the lookup list take up new rows there.
class DataControlsTest : public ::testing::Test {
 public:
  void SetUp() override {
    People.Add(1, "Ann", "Y", 0);
    People.Add(2, "Bob", "N", 1);
    // The name ends in the single Windows-1252 byte for ë, so a control that showed or stored it
    // without conversion would fail the comparisons.
    People.Add(3, "Zo\xEB", "Y", 2);
    // An append leaves the new row current, so the table goes back to Ann, the row the tests start
    // from.
    People.Table->First();
    List.Add(10, "Ten");
    List.Add(20, "Twenty");
    List.Add(30, "Thirty");
    List.Table->First();
  }

  // The value read or written belongs to the row of People that is current at that moment, so a
  // test has to position the table first.
  TField& Field(const char* name) { return People.Table->FieldByName(name); }

  // The fixture's tables outlive the controls a test declares in its body, so a control's data
  // source still exists when the control is destroyed.
  TPeopleTable People;
  TPeopleTable List;
};

TEST(QtTextTest, Windows1252CrossesToQtAndBackUnchanged) {
  std::string every;
  // Starts at 1, so the zero byte is left out. The other 255 include the five codes Windows-1252
  // leaves undefined, such as 0x81, and these must come back unchanged too.
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  EXPECT_EQ(QStringToAnsi(AnsiToQString(every)), every);
  // 0xE9 is é in Latin-1 as well, but 0x80 is the euro sign only in Windows-1252, so this tells
  // the two code pages apart.
  EXPECT_EQ(AnsiToQString("Jos\xE9 \x80"), QString::fromUtf8("José €"));
  // A character outside the code page turns into a question mark, while ë beside it still becomes
  // its one byte.
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("Zoë ✓")), "Zo\xEB ?");
}

// One edit through each kind of control, and the field's value afterwards.
struct TBindingCase {
  const char* Name;
  // Has to name the field that Act binds its control to; the loop reads this one back.
  const char* FieldName;
  // Runs with the first row current and creates its control as a child of the host, which deletes
  // it when the case's block ends.
  std::function<void(DataControlsTest&, QWidget& host)> Act;
  // Compared with the field's AsString, so numbers are given as text and accents as Windows-1252
  // bytes.
  std::string Expected;
};

TEST_F(DataControlsTest, EditsThroughEachControlReachTheField) {
  const std::vector<TBindingCase> cases = {
      {"edit types a name with an accent", "Name",
       [](DataControlsTest& t, QWidget& host) {
         auto* edit = new TDBEdit(&host);
         edit->SetDataSource(t.People.Source);
         edit->SetDataField("Name");
         // Without this the typed name would be added to the "Ann" the binding already shows.
         edit->clear();
         TypeText(edit, QString::fromUtf8("José"));
         QTest::keyClick(edit, Qt::Key_Return);
       },
       "Jos\xE9"},
      {"edit types a number", "Mode",
       [](DataControlsTest& t, QWidget& host) {
         auto* edit = new TDBEdit(&host);
         edit->SetDataSource(t.People.Source);
         edit->SetDataField("Mode");
         // Selects the "0" of the first row so that the typed digits replace it; otherwise the two
         // texts would be joined.
         edit->selectAll();
         QTest::keyClicks(edit, "42");
         t.People.Table->Post();  // the post asks the edit for its text
       },
       "42"},
      {"check box unchecks", "Flag",
       [](DataControlsTest& t, QWidget& host) {
         auto* box = new TDBCheckBox(QStringLiteral("Flag"), &host);
         box->SetValueChecked("Y");
         box->SetValueUnchecked("N");
         box->SetDataSource(t.People.Source);
         box->SetDataField("Flag");
         // A fatal assertion returns from this lambda only, so the loop still runs its own checks
         // and puts the row back. The box has to start checked, from Ann's "Y", for the click to
         // mean "N".
         ASSERT_TRUE(box->isChecked());
         box->click();
       },
       "N"},
      {"radio group picks the third value", "Mode",
       [](DataControlsTest& t, QWidget& host) {
         auto* group = new TDBRadioGroup(QStringLiteral("Mode"), &host);
         group->SetItems({"None", "Flat", "Seed"});
         group->SetValues({"0", "1", "2"});
         group->SetDataSource(t.People.Source);
         group->SetDataField("Mode");
         // Ann's mode 0 matches the value "0" at index 0. The click below takes index 2, whose
         // value "2" is stored and not its caption "Seed".
         ASSERT_EQ(group->ItemIndex(), 0);
         group->Button(2)->click();
       },
       "2"},
      {"radio group without values stores the caption", "Name",
       [](DataControlsTest& t, QWidget& host) {
         auto* group = new TDBRadioGroup(&host);
         group->SetItems({"Ann", QString::fromUtf8("Zoë")});
         group->SetDataSource(t.People.Source);
         group->SetDataField("Name");
         // No values were set, so the caption itself goes into the field, converted from Qt's text
         // to the byte 0xEB for ë.
         group->Button(1)->click();
       },
       "Zo\xEB"},
      {"lookup list writes the chosen key", "Mode",
       [](DataControlsTest& t, QWidget& host) {
         auto* list = new TDBLookupComboBox(&host);
         list->SetListSource(t.List.Source);
         list->SetKeyField("Id");
         list->SetListField("Name");
         list->SetDataSource(t.People.Source);
         list->SetDataField("Mode");
         ASSERT_EQ(list->EntryCount(), 3);
         // Index 2 is the third row of List, so its key 30 goes into Mode. The same choice moves
         // List to that row, which the next line checks.
         list->ChooseEntry(2);
         EXPECT_EQ(t.List.Table->FieldByName("Name").AsString(), "Thirty");
       },
       "30"},
  };
  for (const TBindingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    People.Table->First();
    if (People.Table->State() != dsBrowse) People.Table->Cancel();
    // A new capture for each case, so the messages checked below come from this case alone.
    TExceptionCapture errors;
    {
      // The host lives in its own block: its controls are gone before the first row is put back,
      // so none of them can react to that edit.
      QWidget host;
      host.show();
      c.Act(*this, host);
      ProcessEvents();
      // A control may leave the table in edit state with the value not yet stored. The post comes
      // while the host still lives, because it asks the edits for their text.
      if (People.Table->State() != dsBrowse) People.Table->Post();
    }
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(errors.Messages.empty()) << errors.Messages.front();
    People.Table->First();
    EXPECT_EQ(Field(c.FieldName).AsString(), c.Expected);
    // Put the first row back for the next case.
    People.Table->Edit();
    Field("Name").SetAsString("Ann");
    Field("Flag").SetAsString("Y");
    Field("Mode").SetAsInteger(0);
    People.Table->Post();
  }
}

TEST_F(DataControlsTest, EditShowsTheCurrentRowAndFollowsScrolls) {
  TDBEdit edit;
  edit.SetDataSource(People.Source);
  edit.SetDataField("Name");
  EXPECT_EQ(edit.text(), "Ann");
  People.Table->Last();
  EXPECT_EQ(edit.text(), QString::fromUtf8("Zoë"));
  // The test sets no length itself, so the limit of 30 comes with the binding to Name.
  EXPECT_EQ(edit.maxLength(), 30);
  People.Table->Close();
  // A closed table has no row to show or to write to, so the edit empties itself and refuses
  // typing.
  EXPECT_EQ(edit.text(), "");
  EXPECT_TRUE(edit.isReadOnly());
}

TEST_F(DataControlsTest, EditIsReadOnlyWhenTheDataCannotChange) {
  TDBEdit edit;
  edit.SetDataSource(People.Source);
  edit.SetDataField("Name");
  EXPECT_FALSE(edit.isReadOnly());
  Field("Name").SetReadOnly(true);
  // Binding to another field and back makes the edit look at the field's read-only flag again.
  edit.SetDataField("Mode");
  edit.SetDataField("Name");
  EXPECT_TRUE(edit.isReadOnly());
  // The field is writable again before the table is locked, so the last check can succeed only
  // through the table's own flag. Here the edit follows the close and reopen without being bound
  // again.
  Field("Name").SetReadOnly(false);
  People.Table->SetReadOnly(true);
  People.Table->Close();
  People.Table->Open();
  EXPECT_TRUE(edit.isReadOnly());
}

TEST_F(DataControlsTest, TextThatIsNoIntegerIsRefusedWithTheFieldsName) {
  TExceptionCapture errors;
  QWidget host;
  auto* edit = new TDBEdit(&host);
  edit->SetDataSource(People.Source);
  edit->SetDataField("Mode");
  host.show();
  edit->selectAll();
  QTest::keyClicks(edit, "12x");
  // Return makes the edit write its text to the field. The refusal arrives in the capture and not
  // as an exception here, since it is raised while a key event is handled.
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_EQ(errors.Messages[0], "tblPeople: '12x' is not a valid integer value for field 'Mode'");
  // The post asks again and fails the same way; the row keeps its value.
  try {
    // Called directly, the post throws to its caller. The text is still in the edit, so the table
    // gets the same "12x" again.
    People.Table->Post();
    ADD_FAILURE() << "posted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblPeople: '12x' is not a valid integer value for field 'Mode'");
  }
  People.Table->Cancel();
  EXPECT_EQ(Field("Mode").AsInteger(), 0);
  // The display name is used when the field has one.
  Field("Mode").SetDisplayLabel("Bonus Mode");
  try {
    People.Table->Edit();
    // Written to the field with no control in between, which shows that the field itself makes the
    // message and picks the name in it.
    Field("Mode").SetAsString("many");
    ADD_FAILURE() << "accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblPeople: 'many' is not a valid integer value for field 'Bonus Mode'");
  }
  People.Table->Cancel();
}

// Enter and leaving the edit keep such a text in the edit, unwritten and unannounced; the post
// refuses it, puts the focus back with the first such character selected, and stores nothing.
TEST_F(DataControlsTest, TextTheTablesCannotHoldStaysInTheEditAndThePostRefusesIt) {
  TExceptionCapture errors;
  QWidget host;
  auto* edit = new TDBEdit(&host);
  edit->SetDataSource(People.Source);
  edit->SetDataField("Name");
  // Gives the Tab key somewhere to go, so that the first edit really loses the focus.
  auto* next = new TDBEdit(&host);
  next->SetDataSource(People.Source);
  next->SetDataField("Flag");
  host.show();
  host.activateWindow();
  // Focus moves between widgets only in an active window, so the focus checks below would mean
  // nothing before this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  edit->setFocus();
  edit->clear();
  TypeText(edit, QString::fromUtf8("Zoë Юлия"));
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());
  EXPECT_TRUE(errors.Messages.empty()) << errors.Messages.front();
  // Leaving the edit has written nothing: the field keeps its old value while the edit still shows
  // the typed text.
  EXPECT_EQ(Field("Name").AsString(), "Ann");
  EXPECT_EQ(edit->text(), QString::fromUtf8("Zoë Юлия"));
  try {
    People.Table->Post();
    ADD_FAILURE() << "posted";
  } catch (const ETextNotKept& e) {
    // Names the four Cyrillic letters in the order typed. The ë is not among them, because
    // Windows-1252 has it.
    EXPECT_EQ(e.Text(), QString::fromUtf8(
                            "The characters \"Ю\", \"л\", \"и\" and \"я\" cannot be kept in a name here; please use others."));
  }
  // A refused post leaves the row in edit state, so the user can correct the text and post again.
  EXPECT_EQ(People.Table->State(), dsEdit);
  EXPECT_TRUE(edit->hasFocus());
  // The selection skips "Zoë " and covers only the first letter that cannot be kept, ready to be
  // typed over.
  EXPECT_EQ(edit->selectedText(), QString::fromUtf8("Ю"));
  EXPECT_EQ(edit->text(), QString::fromUtf8("Zoë Юлия"));
  People.Table->Cancel();
  EXPECT_EQ(Field("Name").AsString(), "Ann");
}

TEST_F(DataControlsTest, EscapeGivesTheFieldsValueBack) {
  QWidget host;
  auto* edit = new TDBEdit(&host);
  edit->SetDataSource(People.Source);
  edit->SetDataField("Name");
  host.show();
  edit->setFocus();
  QTest::keyClicks(edit, "xyz");
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), "Ann");
  // The post asks the edit for its text, so this proves that the "xyz" dropped by Escape is not
  // written after all.
  People.Table->Post();
  EXPECT_EQ(Field("Name").AsString(), "Ann");
}

TEST_F(DataControlsTest, CheckBoxFollowsRowsAndRefusesAReadOnlyTable) {
  TDBCheckBox box;
  box.SetValueChecked("Y");
  box.SetValueUnchecked("N");
  box.SetDataSource(People.Source);
  box.SetDataField("Flag");
  EXPECT_TRUE(box.isChecked());
  People.Table->Next();
  EXPECT_FALSE(box.isChecked());
  Field("Flag").SetReadOnly(true);
  box.SetDataField("Name");
  // Binding to Name and back makes the box read the flag's new read-only state. The current row is
  // Bob's, so the box is unchecked before the click.
  box.SetDataField("Flag");
  box.show();
  box.click();
  EXPECT_FALSE(box.isChecked());
  // The refused click must not even put the table into edit state, or a later move would have a
  // change to settle.
  EXPECT_EQ(People.Table->State(), dsBrowse);
  // A value that is neither shows the box unchecked; case is ignored.
  Field("Flag").SetReadOnly(false);
  People.Table->Edit();
  Field("Flag").SetAsString("y");
  EXPECT_TRUE(box.isChecked());
  // The box follows a write to the field at once, before any post.
  Field("Flag").SetAsString("?");
  EXPECT_FALSE(box.isChecked());
  People.Table->Cancel();
}

TEST_F(DataControlsTest, UnboundRadioGroupIsAPlainGroup) {
  TDBRadioGroup group;
  group.SetItems({"Use Current Active Tournament", "Activate Different Tournament"});
  QSignalSpy clicked(&group, &TDBRadioGroup::ItemClicked);
  group.SetItemIndex(0);
  // Choosing an item from code gives no signal; only the user's click below does, with the item's
  // index as its argument.
  EXPECT_EQ(clicked.count(), 0);
  group.show();
  group.Button(1)->click();
  EXPECT_EQ(group.ItemIndex(), 1);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked[0][0].toInt(), 1);
  // Minus one clears the choice. Qt keeps one button checked in an exclusive group, so the group
  // needs its own way to uncheck them all.
  group.SetItemIndex(-1);
  EXPECT_FALSE(group.Button(0)->isChecked());
  EXPECT_FALSE(group.Button(1)->isChecked());
}

TEST_F(DataControlsTest, LookupListShowsEmptyTextThenMovesTheListToTheChoice) {
  TDBLookupComboBox list;
  // People is the list source here, so Field() tells which row the list has made current.
  list.SetListSource(People.Source);
  list.SetKeyField("Id");
  list.SetListField("Name");
  list.SetEmptyText("(Select a player...)");
  list.SetDropDownCount(5);
  EXPECT_EQ(list.maxVisibleItems(), 5);
  EXPECT_EQ(list.Text(), "(Select a player...)");
  EXPECT_TRUE(VarIsNull(list.KeyValue()));
  ASSERT_EQ(list.EntryCount(), 3);
  EXPECT_EQ(list.EntryText(2), "Zo\xEB");
  // Reading the list leaves the list dataset where it was.
  EXPECT_EQ(Field("Id").AsInteger(), 1);

  QSignalSpy dropDown(&list, &TDBLookupComboBox::OnDropDown);
  std::vector<std::string> seenAtCloseUp;
  QObject::connect(&list, &TDBLookupComboBox::OnCloseUp, [&] { seenAtCloseUp.push_back(Field("Name").AsString()); });
  // A choice made from code goes through the same drop-down and close-up signals as one made by
  // the user.
  list.ChooseEntry(1);
  EXPECT_EQ(dropDown.count(), 1);
  // The close-up handler already finds the chosen row current.
  EXPECT_EQ(seenAtCloseUp, std::vector<std::string>{"Bob"});
  EXPECT_EQ(list.Text(), "Bob");
  EXPECT_EQ(list.KeyValue().AsInteger(), 2);
  list.ClearSelection();
  EXPECT_EQ(list.Text(), "(Select a player...)");
  EXPECT_EQ(list.currentIndex(), -1);
}

TEST_F(DataControlsTest, LookupListTellsDropDownAndCloseUpAroundAMouseChoice) {
  TDBLookupComboBox list;
  list.SetListSource(People.Source);
  list.SetKeyField("Id");
  list.SetListField("Name");
  list.SetEmptyText("(Select a player...)");
  list.show();
  std::vector<std::string> events;
  QObject::connect(&list, &TDBLookupComboBox::OnDropDown, [&] { events.push_back("drop-down"); });
  QObject::connect(&list, &TDBLookupComboBox::OnCloseUp,
                   [&] { events.push_back("close-up on " + Field("Name").AsString()); });
  list.showPopup();
  QAbstractItemView* view = list.view();
  ASSERT_TRUE(view->isVisible());
  // The rectangle is in viewport coordinates, so the mouse events below go to the viewport and not
  // to the view.
  const QPoint where = view->visualRect(view->model()->index(2, 0)).center();
  QTest::mouseMove(view->viewport(), where);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where);
  ProcessEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"drop-down", "close-up on Zo\xEB"}));
  EXPECT_EQ(list.Text(), "Zo\xEB");

  // Closed without a choice: the close-up still comes, and the choice stays.
  events.clear();
  list.showPopup();
  list.hidePopup();
  ProcessEvents();
  // The close-up names Zoë although nothing was chosen, because the dataset still stands on the
  // row of the earlier choice.
  EXPECT_EQ(events, (std::vector<std::string>{"drop-down", "close-up on Zo\xEB"}));
  EXPECT_EQ(list.Text(), "Zo\xEB");
}

TEST_F(DataControlsTest, LookupListTellsDropDownAndCloseUpAroundAStepOnTheClosedList) {
  TDBLookupComboBox list;
  list.SetListSource(People.Source);
  list.SetKeyField("Id");
  list.SetListField("Name");
  list.show();
  bool refuse = false;
  std::vector<std::string> events;
  QObject::connect(&list, &TDBLookupComboBox::OnDropDown, [&] {
    // Records the list's text as the handler finds it: "drop-down on Ann" before the step to Bob
    // proves that the signal comes before the choice changes.
    events.push_back("drop-down on " + list.Text());
    if (refuse) list.RefuseDropDown();
  });
  QObject::connect(&list, &TDBLookupComboBox::OnCloseUp,
                   [&] { events.push_back("close-up on " + Field("Name").AsString()); });
  const auto wheelDown = [&list] {
    const QPointF pos(list.width() / 2.0, list.height() / 2.0);
    // An angle of -120 is one notch of a usual wheel, turned towards the user, which steps the
    // list one entry down.
    QWheelEvent wheel(pos, list.mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&list, &wheel);
  };
  // Setting the key from code raises neither signal: the events expected below hold only the pair
  // from the key press.
  list.SetKeyValue(Variant(1));
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(events, (std::vector<std::string>{"drop-down on Ann", "close-up on Bob"}));
  EXPECT_EQ(list.Text(), "Bob");

  // A refusing handler keeps the entry chosen before, shown and current.
  refuse = true;
  events.clear();
  wheelDown();
  // A refused step ends there, with no close-up, and neither the shown text nor the dataset moves
  // on to Zoë.
  EXPECT_EQ(events, std::vector<std::string>{"drop-down on Bob"});
  EXPECT_EQ(list.Text(), "Bob");
  EXPECT_EQ(list.currentText(), "Bob");
  EXPECT_EQ(Field("Id").AsInteger(), 2);

  // A read-only list is not stepped by the wheel either.
  refuse = false;
  events.clear();
  list.SetReadOnly(true);
  wheelDown();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(list.currentText(), "Bob");
  EXPECT_EQ(Field("Id").AsInteger(), 2);
}

TEST_F(DataControlsTest, LookupListFindsAnEntryAsOneTypes) {
  TDBLookupComboBox list;
  list.SetListSource(People.Source);
  list.SetKeyField("Id");
  list.SetListField("Name");
  list.show();
  list.setFocus();
  // Only the third name begins with these letters. Finding it also moves the dataset, just as a
  // choice from the open list does.
  QTest::keyClicks(&list, "Zo");
  EXPECT_EQ(list.Text(), "Zo\xEB");
  EXPECT_EQ(Field("Id").AsInteger(), 3);
}

TEST_F(DataControlsTest, LookupListReadsItsRowsAgainAfterTheTableChanges) {
  TDBLookupComboBox list;
  list.SetListSource(People.Source);
  list.SetKeyField("Id");
  list.SetListField("Name");
  list.SetKeyValue(Variant(2));
  EXPECT_EQ(list.Text(), "Bob");
  People.Add(4, "Dee");
  // The append left Dee's row current, so the table has to go back to Bob before the rename.
  People.Table->Locate("Id", Variant(2), {});
  People.Table->Edit();
  Field("Name").SetAsString("Bobby");
  People.Table->Post();
  ProcessEvents();
  EXPECT_EQ(list.count(), 4);
  // The choice is held by its key, 2, so the list shows the new name of that row once it has read
  // the rows again.
  EXPECT_EQ(list.Text(), "Bobby");
  People.Table->SetFilter("Id > 2");
  People.Table->SetFiltered(true);
  // The filter leaves the ids 3 and 4, so two of the four entries remain.
  EXPECT_EQ(list.EntryCount(), 2);
  EXPECT_EQ(list.Text(), "");  // the chosen row is filtered out: nothing shown, no empty text set
  People.Table->SetFiltered(false);
  People.Table->Close();
  EXPECT_EQ(list.EntryCount(), 0);
}

TEST_F(DataControlsTest, GridShowsTheColumnsAndFollowsTheCurrentRowBothWays) {
  TDBGrid grid;
  grid.SetDataSource(People.Source);
  grid.SetColumns({{"Name", "Player Name"}, {"Mode", ""}});
  grid.show();
  ProcessEvents();
  const TDBGridModel& model = grid.Model();
  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Player Name");
  // The column was given an empty title, so the header falls back to the field's name.
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Mode");
  EXPECT_EQ(model.data(model.index(2, 0)).toString(), QString::fromUtf8("Zoë"));
  EXPECT_EQ(model.CellText(1, 1), "1");
  EXPECT_EQ(grid.currentIndex().row(), 0);

  People.Table->Next();
  EXPECT_EQ(grid.currentIndex().row(), 1);
  // The other direction: selecting a row in the grid moves the dataset to it.
  grid.selectRow(2);
  EXPECT_EQ(Field("Id").AsInteger(), 3);
  // A change of the current row shows at once; a new row after the next read.
  People.Table->Edit();
  Field("Name").SetAsString("Zed");
  EXPECT_EQ(model.CellText(2, 0), "Zed");
  People.Table->Post();
  People.Add(4, "Dee");
  ProcessEvents();
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.CellText(3, 0), "Dee");
  EXPECT_EQ(grid.currentIndex().row(), 3);
  // The grid does not edit.
  EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);
  People.Table->Close();
  ProcessEvents();
  EXPECT_EQ(model.rowCount(), 0);
}

// Random appends, renames, deletes, moves and filters; after each batch the grid's rows and current
// row equal a plain walk through the dataset.
TEST_F(DataControlsTest, GridMatchesTheDatasetAfterRandomChanges) {
  TDBGrid grid;
  grid.SetDataSource(People.Source);
  grid.SetColumns({{"Id", ""}, {"Name", ""}});
  TrvxMemTable& table = *People.Table;
  // A fixed seed makes each run take the same steps, so a failing batch can be repeated.
  std::mt19937 random(20261213);
  int nextId = 4;
  for (int batch = 0; batch < 60; ++batch) {
    SCOPED_TRACE(batch);
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int step = 0; step < steps; ++step) {
      // Appending has two of the seven cases and deleting one, so the table tends to grow and does
      // not stay empty.
      switch (random() % 7) {
        case 0:
        case 1:
          People.Add(nextId, "P" + std::to_string(nextId), "N", static_cast<int>(random() % 5));
          ++nextId;
          break;
        case 2:
          if (!table.IsEmpty()) {
            table.Edit();
            Field("Name").SetAsString("R" + std::to_string(random() % 100));
            table.Post();
          }
          break;
        case 3:
          if (!table.IsEmpty()) table.Delete();
          break;
        case 4:
          table.First();
          table.MoveBy(static_cast<int>(random() % 6));
          break;
        case 5:
          table.SetFiltered(false);
          // The bound runs from 0 to 4 and the modes do too: "Mode < 0" hides every row, "Mode <
          // 4" only those of mode 4. The empty grid is tested this way as well.
          table.SetFilter("Mode < " + std::to_string(random() % 5));
          table.SetFiltered(random() % 2 == 0);
          break;
        default:
          // The check on the row count also keeps the remainder from dividing by zero.
          if (grid.Model().rowCount() > 0) grid.selectRow(static_cast<int>(random() % grid.Model().rowCount()));
          break;
      }
    }
    ProcessEvents();
    // Taken before the walk below moves the current row; -1 stands for no row and matches none of
    // the ids.
    const int currentId = table.IsEmpty() ? -1 : Field("Id").AsInteger();
    std::vector<std::string> expected;
    int expectedCurrent = -1;
    // The walk moves the dataset, and the grid follows it, so the place is kept and restored
    // before the two are compared.
    const TBookmark mark = table.GetBookmark();
    for (table.First(); !table.Eof(); table.Next()) {
      if (Field("Id").AsInteger() == currentId) expectedCurrent = static_cast<int>(expected.size());
      expected.push_back(Field("Id").AsString() + ":" + Field("Name").AsString());
    }
    if (!mark.empty()) table.GotoBookmark(mark);
    ProcessEvents();
    const TDBGridModel& model = grid.Model();
    std::vector<std::string> shown;
    for (int row = 0; row < model.rowCount(); ++row) shown.push_back(model.CellText(row, 0) + ":" + model.CellText(row, 1));
    ASSERT_EQ(shown, expected);
    // The model's idea of the current row and the view's selection are checked apart, since either
    // could lag behind the other.
    ASSERT_EQ(model.CurrentRow(), expectedCurrent);
    ASSERT_EQ(grid.currentIndex().row(), expectedCurrent);
  }
}

// A grid and a list on one dataset read their rows once each, not back and forth.
TEST_F(DataControlsTest, ListAndGridOnOneTableSettleAfterOneRead) {
  TDBGrid grid;
  grid.SetDataSource(People.Source);
  TDBLookupComboBox list;
  list.SetListSource(People.Source);
  list.SetKeyField("Id");
  list.SetListField("Name");
  // The spy is attached after the binding, so earlier resets are not counted.
  QSignalSpy resets(&grid.Model(), &QAbstractItemModel::modelReset);
  People.Add(4, "Dee");
  ProcessEvents();
  // Reading rows moves the dataset's cursor. If one control took the other's reading for a change,
  // this second round would bring another reset.
  ProcessEvents();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(list.count(), 4);
}

}  // namespace
}  // namespace kestrova::app_tests
