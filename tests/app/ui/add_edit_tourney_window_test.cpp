// The tournament settings window: the play-in and bonus controls' enable rules, Save and Cancel
// for a new and for the open tournament, the number boxes' entries (and disabled boxes, which
// never stop Save), and the name selected for typing over.
#include "app/ui/add_edit_tourney_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/db/db_check_box.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/program_fixture.h"

namespace kestrova::app_tests {
namespace {

class AddEditTourneyTest : public TProgramTest {
 protected:
  TfrmAddEditTourney& Window() const { return *Windows().frmAddEditTourney; }

  // Tournament Settings on the open tournament, answered by `answer`.
  void EditSettings(const std::function<void()>& answer) {
    WhileModal(&Window(), answer, [&] { Main().mnuSetupTourney->trigger(); });
  }
  // One column of the tournament's stored row.
  std::string Stored(int32_t id, const std::string& column) {
    const auto rows = Select("SELECT " + column + " FROM Tourneys WHERE Id = " + std::to_string(id));
    return rows.size() == 1 ? rows[0][0] : "<no row>";
  }
  void Type(QLineEdit* edit, const QString& text) { TypeInto(edit, text); }
  std::vector<bool> BonusBoxesEnabled() const {
    std::vector<bool> enabled;
    for (QCheckBox* box : Window().chkBonus) enabled.push_back(box->isEnabled());
    return enabled;
  }
};

TEST_F(AddEditTourneyTest, ShowsTheRowAndFollowsTheEnableRules) {
  Start();
  AddTourney("Office 2026", true, false);
  OpenActiveTourney();
  EditSettings([&] {
    TfrmAddEditTourney& w = Window();
    EXPECT_EQ(w.windowTitle().toStdString(), "Add/Edit Tournament");
    EXPECT_EQ(w.edtName->text().toStdString(), "Office 2026");
    EXPECT_FALSE(w.edtPoints[0]->isEnabled()) << "no play-in game";
    EXPECT_FALSE(w.lblPlayIn->isEnabled());
    EXPECT_TRUE(w.rbNoBonus->isChecked());
    EXPECT_EQ(BonusBoxesEnabled(), std::vector<bool>(6, false));
    EXPECT_FALSE(w.edtFlatPoints->isEnabled());

    w.chkPlayIn->click();
    EXPECT_TRUE(w.edtPoints[0]->isEnabled()) << "checking the play-in box enables its points at once";
    EXPECT_TRUE(w.lblPlayIn->isEnabled());
    w.chkPlayIn->click();
    EXPECT_FALSE(w.edtPoints[0]->isEnabled());

    w.rbFlatPoints->click();
    EXPECT_EQ(BonusBoxesEnabled(), std::vector<bool>(6, true));
    EXPECT_TRUE(w.edtFlatPoints->isEnabled());
    w.rbSeedDifference->click();
    EXPECT_EQ(BonusBoxesEnabled(), std::vector<bool>(6, true));
    EXPECT_FALSE(w.edtFlatPoints->isEnabled());
    w.rbSeedNumber->click();
    EXPECT_FALSE(w.edtFlatPoints->isEnabled());
    w.rbNoBonus->click();
    EXPECT_EQ(BonusBoxesEnabled(), std::vector<bool>(6, false));
    w.btnCancel->click();
  });
}

TEST_F(AddEditTourneyTest, EachBonusBoxNamesItsRound) {
  Start();
  const std::vector<std::string> expected = {"Upset bonus counts in round 1",        "Upset bonus counts in round 2",
                                             "Upset bonus counts in round 3",        "Upset bonus counts in round 4",
                                             "Upset bonus counts in the semifinals", "Upset bonus counts in the final"};
  std::vector<std::string> tips;
  for (QCheckBox* box : Window().chkBonus) tips.push_back(box->toolTip().toStdString());
  EXPECT_EQ(tips, expected);
}

TEST_F(AddEditTourneyTest, SaveStoresEveryControlOfTheOpenTournament) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, false);
  OpenActiveTourney();
  EditSettings([&] {
    TfrmAddEditTourney& w = Window();
    Type(w.edtName, QStringLiteral("Caf\u00e9 Pool"));
    Type(w.edtPoints[3], QStringLiteral("8"));
    w.chkPlayIn->click();
    w.chkNarrowRpt->click();
    w.rbFlatPoints->click();
    w.chkBonus[0]->click();
    w.chkBonus[5]->click();
    Type(w.edtFlatPoints, QStringLiteral("4"));
    // The flat points are stored whatever the mode.
    w.rbSeedDifference->click();
    w.btnSave->click();
  });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Stored(id, "Name"), "Caf\xe9 Pool");
  EXPECT_EQ(Stored(id, "r3p"), "8");
  EXPECT_EQ(Stored(id, "PlayInFlag"), "Y");
  EXPECT_EQ(Stored(id, "NarrowRptFlag"), "Y");
  EXPECT_EQ(Stored(id, "BonusMode"), "2");
  const std::vector<std::string> rounds = {"1", "0", "0", "0", "0", "1"};
  for (int round = 1; round <= 6; ++round)
    EXPECT_EQ(Stored(id, "Bonus" + std::to_string(round) + "Enabled"), rounds[static_cast<size_t>(round - 1)]) << round;
  EXPECT_EQ(Stored(id, "BonusFlatPoints"), "4");
  EXPECT_TRUE(Module().PlayInEnabled);
  EXPECT_EQ(Tourneys().State(), dsBrowse);
  EXPECT_EQ(Main().panStatus->text(), QStringLiteral("OPEN:  Caf\u00e9 Pool")) << "the panel shows the new name";
}

TEST_F(AddEditTourneyTest, NoBonusKeepsTheRoundChecksAsShown) {
  Start();
  const int32_t id = AddTourney("Office 2026", true);
  Tourneys().Edit();
  Tourneys().FieldByName("BonusMode").SetAsInteger(2);
  Tourneys().FieldByName("Bonus3Enabled").SetAsInteger(1);
  Tourneys().FieldByName("BonusFlatPoints").SetAsInteger(6);
  Tourneys().Post();
  OpenActiveTourney();
  EditSettings([&] {
    TfrmAddEditTourney& w = Window();
    EXPECT_TRUE(w.rbSeedDifference->isChecked());
    EXPECT_TRUE(w.chkBonus[2]->isChecked());
    EXPECT_EQ(w.edtFlatPoints->text().toStdString(), "6");
    w.rbNoBonus->click();
    EXPECT_FALSE(w.chkBonus[2]->isEnabled());
    EXPECT_TRUE(w.chkBonus[2]->isChecked()) << "disabled, the check stays";
    w.btnSave->click();
  });
  EXPECT_EQ(Stored(id, "BonusMode"), "0");
  EXPECT_EQ(Stored(id, "Bonus3Enabled"), "1");
  EXPECT_EQ(Stored(id, "BonusFlatPoints"), "6");
}

// A tournament whose flat points were never set shows an empty box and keeps them unset.
TEST_F(AddEditTourneyTest, UnsetFlatPointsStayUnset) {
  Start();
  const int32_t id = AddTourney("Office 2026", true);
  Exec("UPDATE Tourneys SET BonusFlatPoints = NULL");
  OpenActiveTourney();
  const size_t messages = Prompter.Messages().size();
  EditSettings([&] {
    EXPECT_EQ(Window().edtFlatPoints->text().toStdString(), "");
    Window().rbFlatPoints->click();
    Type(Window().edtPoints[1], QStringLiteral("4"));
    Window().btnSave->click();
  });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Prompter.Messages().size(), messages) << "nothing refused";
  EXPECT_EQ(Select("SELECT Id FROM Tourneys WHERE BonusFlatPoints IS NULL AND r1p = 4"),
            (std::vector<std::vector<std::string>>{{std::to_string(id)}}));
}

TEST_F(AddEditTourneyTest, CancelAndEscapeDropTheChanges) {
  Start();
  const int32_t id = AddTourney("Office 2026", true);
  OpenActiveTourney();
  for (const bool escape : {false, true}) {
    EditSettings([&] {
      Type(Window().edtName, QStringLiteral("Renamed"));
      Window().chkPlayIn->click();
      Window().rbSeedNumber->click();
      if (escape)
        KeyClick(&Window(), Qt::Key_Escape);
      else
        Window().btnCancel->click();
    });
    EXPECT_EQ(Stored(id, "Name"), "Office 2026") << escape;
    EXPECT_EQ(Stored(id, "PlayInFlag"), "N") << escape;
    EXPECT_EQ(Stored(id, "BonusMode"), "0") << escape;
    EXPECT_FALSE(Module().PlayInEnabled);
    EXPECT_EQ(Tourneys().State(), dsBrowse);
  }
}

TEST_F(AddEditTourneyTest, RefusedFlatPointsKeepThePlayInState) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, false);
  OpenActiveTourney();
  EditSettings([&] {
    Window().chkPlayIn->click();
    Window().rbFlatPoints->click();
    Type(Window().edtFlatPoints, QStringLiteral("100001"));
    Window().btnSave->click();
    EXPECT_EQ(Prompter.Messages().back(), "Flat Points Per Upset must be a whole number from 0 to 100000.");
    EXPECT_TRUE(Window().isVisible()) << "the window stays open";
    EXPECT_EQ(Tourneys().State(), dsEdit) << "the row stays unposted";
    EXPECT_FALSE(Module().PlayInEnabled) << "the open tournament's play-in state is as it was";
    Window().btnCancel->click();
  });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_FALSE(Module().PlayInEnabled);
  EXPECT_EQ(Stored(id, "PlayInFlag"), "N");
  EXPECT_EQ(Stored(id, "BonusMode"), "0");
}

TEST_F(AddEditTourneyTest, NewTournamentWithRefusedFlatPointsThenCancelAddsNothing) {
  Start();
  WhileModal(
      &Window(),
      [&] {
        Window().rbFlatPoints->click();
        Type(Window().edtFlatPoints, QString());
        Window().btnSave->click();
        EXPECT_EQ(Prompter.Messages().back(), "Flat Points Per Upset must be a whole number from 0 to 100000.");
        Window().btnCancel->click();
      },
      [&] { Main().mnuFileNew->trigger(); });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_TRUE(Select("SELECT Id FROM Tourneys").empty());
  EXPECT_TRUE(Select("SELECT Id FROM Players").empty());
}

TEST_F(AddEditTourneyTest, EachNewTournamentGetsPseudoPlayersOfItsOwnId) {
  Start();
  std::vector<std::string> ids;
  for (const char* name : {"First", "Second"}) {
    WhileModal(
        &Window(),
        [&] {
          Type(Window().edtName, QString::fromLatin1(name));
          Window().btnSave->click();
        },
        [&] { Main().mnuFileNew->trigger(); });
    const auto rows = Select(std::string("SELECT Id FROM Tourneys WHERE Name = '") + name + "'");
    ASSERT_EQ(rows.size(), 1u);
    ids.push_back(rows[0][0]);
  }
  ASSERT_NE(ids[0], ids[1]);
  for (const std::string& id : ids)
    EXPECT_EQ(Select("SELECT TypeFlag FROM Players WHERE TourneyId = " + id),
              (std::vector<std::vector<std::string>>{{"R"}, {"W"}}))
        << id;
  EXPECT_TRUE(Prompter.Messages().empty() ||
              Prompter.Messages().back() != "Critical error during the addition of a new tournament -- contact support!");
}

// The window opens with the name box focused and its whole text selected, so that the first keys
// typed replace the name: for a new tournament (its default name) and for the open one.
TEST_F(AddEditTourneyTest, TypingReplacesTheWholeName) {
  Start();
  const auto typeZedAndEnter = [&] {
    TfrmAddEditTourney& w = Window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.edtName; }))
        << "the name box has the focus";
    EXPECT_EQ(w.edtName->selectedText().toStdString(), w.edtName->text().toStdString()) << "the whole name is selected";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Zed"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  };
  WhileModal(&Window(), typeZedAndEnter, [&] { Main().mnuFileNew->trigger(); });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Select("SELECT Name FROM Tourneys"), (std::vector<std::vector<std::string>>{{"Zed"}}));

  const int32_t id = AddTourney("Office 2026", true);
  Exec("UPDATE Tourneys SET StatusFlag = ' ' WHERE Id <> " + std::to_string(id));
  OpenActiveTourney();
  EditSettings(typeZedAndEnter);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Stored(id, "Name"), "Zed");
}


// A left click on a check box's or radio button's indicator, as the mouse gives it: the button
// takes the focus from the box the user was typing in.
void ClickIndicator(QAbstractButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  const QStyle::SubElement indicator =
      qobject_cast<QRadioButton*>(button) != nullptr ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
  QTest::mouseClick(button, Qt::LeftButton, {}, button->style()->subElementRect(indicator, &option, button).center());
}

// A box the window has disabled never stops Save, whatever the user left in it before it was
// disabled: its column keeps the value from before the window opened (a new tournament's
// default), even when the points box gave the row another value on losing the focus earlier.
TEST_F(AddEditTourneyTest, ADisabledBoxKeepsItsStoredValueAndNeverStopsSave) {
  Start();
  struct TCase {
    bool New;          // File / New Tournament, else Tournament Settings of the open tournament
    int BonusMode;     // 0, 2 or 3: the flat points box, disabled by choosing that bonus mode;
                       // -1: the play-in points box, disabled by unticking the play-in game
    const char* Left;  // typed and left by Tab first (for a points box it reaches the row); or none
    const char* Last;  // what the box holds when it is disabled
    bool ByEnter;      // Save by Enter, else by a click
    const char* Stored;
  };
  const TCase cases[] = {
      // New tournaments first: New Tournament needs no tournament open.
      {true, -1, nullptr, "", false, "1"},
      {true, -1, "5", "", true, "1"},
      {true, -1, nullptr, "100001", true, "1"},
      {true, 0, nullptr, "100001", false, "0"},
      {true, 3, "7", "", true, "0"},
      {false, -1, nullptr, "", false, "1"},
      {false, -1, "5", "", true, "1"},
      {false, -1, "5", "0000100001", false, "1"},
      {false, 0, nullptr, "", true, "9"},
      {false, 2, "7", "100001", false, "9"},
  };
  int32_t id = 0;
  for (const TCase& c : cases) {
    const bool flatPoints = c.BonusMode >= 0;
    SCOPED_TRACE(std::string(c.New ? "new " : "edited ") + (flatPoints ? "flat " : "play-in ") +
                 (c.Left != nullptr ? c.Left : "-") + " \"" + c.Last + "\"" + (c.ByEnter ? " Enter" : " click"));
    if (c.New) {
      ASSERT_EQ(Module().CurrentTourneyId, 0) << "new tournaments come first";
    }
    if (!c.New) {
      if (id == 0) {
        Exec("UPDATE Tourneys SET StatusFlag = ' '");
        id = AddTourney("Office 2026", true, true);
        OpenActiveTourney();
      }
      Exec("UPDATE Tourneys SET r0p = 1, PlayInFlag = 'Y', BonusMode = 1, BonusFlatPoints = 9 WHERE Id = " +
           std::to_string(id));
    }
    const size_t messages = Prompter.Messages().size();
    const auto answer = [&] {
      TfrmAddEditTourney& w = Window();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
      QLineEdit* box = flatPoints ? static_cast<QLineEdit*>(w.edtFlatPoints) : w.edtPoints[0];
      const std::array<QAbstractButton*, 4> modes = {w.rbNoBonus, w.rbFlatPoints, w.rbSeedDifference, w.rbSeedNumber};
      if (!box->isEnabled()) ClickIndicator(flatPoints ? modes[1] : w.chkPlayIn);
      ASSERT_TRUE(box->isEnabled());
      if (c.Left != nullptr) {
        TypeInto(box, QString::fromLatin1(c.Left));
        QTest::keyClick(box, Qt::Key_Tab);
      }
      TypeInto(box, QString::fromLatin1(c.Last));
      ClickIndicator(flatPoints ? modes[static_cast<size_t>(c.BonusMode)] : w.chkPlayIn);
      ASSERT_FALSE(box->isEnabled());
      if (c.ByEnter)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // the button just clicked
      else
        QTest::mouseClick(w.btnSave, Qt::LeftButton);
      EXPECT_FALSE(w.isVisible()) << "saved";
      if (w.isVisible()) w.btnCancel->click();
    };
    if (c.New)
      WhileModal(&Window(), answer, [&] { Main().mnuFileNew->trigger(); });
    else
      EditSettings(answer);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    Errors.clear();
    EXPECT_EQ(Prompter.Messages().size(), messages) << "nothing refused";
    const int32_t saved = c.New ? std::atoi(Select("SELECT MAX(Id) FROM Tourneys")[0][0].c_str()) : id;
    EXPECT_EQ(Stored(saved, flatPoints ? "BonusFlatPoints" : "r0p"), c.Stored);
    if (flatPoints)
      EXPECT_EQ(Stored(saved, "BonusMode"), std::to_string(c.BonusMode));
    else
      EXPECT_EQ(Stored(saved, "PlayInFlag"), "N");
  }
}

// How an entry reaches a number box.
enum TEntryKind {
  ekTyped,   // key by key, after selecting the box's text and erasing it
  ekPasted,  // Ctrl+V over the box's whole text
  ekIme,     // committed by an input method over the box's whole text
};

void Enter(QLineEdit* box, TEntryKind kind, const QString& text) {
  if (kind == ekTyped) {
    TypeInto(box, text);
    return;
  }
  box->setFocus();
  box->selectAll();
  if (kind == ekPasted) {
    QApplication::clipboard()->setText(text);
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(box, &paste);
  } else {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(box, &commit);
  }
}

// The points boxes and the flat points box take decimal digits only, typed, pasted or from an
// input method: a pasted or committed text with anything else is refused whole, a key that is no
// digit does nothing. Leaving a box says nothing; Save (Enter) stores a whole number from 0 to
// 100000, and anything else it refuses by naming the box and the range, with the row unposted,
// the window open and nothing stored (Escape then leaves).
TEST_F(AddEditTourneyTest, NumberBoxesTakeDigitsOnlyAndSaveStoresWhatTheyShow) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, true);  // r0p to r6p: 1 to 7
  Tourneys().Edit();
  Tourneys().FieldByName("BonusFlatPoints").SetAsInteger(9);
  Tourneys().Post();
  OpenActiveTourney();
  struct TCase {
    int Box;  // 0..6 a round's points, 7 the flat points
    TEntryKind Kind;
    const char* Text;  // UTF-8
    const char* Shown;
    const char* Refusal;  // the box's name in the message; empty: saved
  };
  const TCase cases[] = {
      // Keys that are no digit do nothing: the box shows, and Save stores, the digits typed.
      {1, ekTyped, "0x10", "010", ""},
      {2, ekTyped, "$10", "10", ""},
      {3, ekTyped, "+5", "5", ""},
      {4, ekTyped, " 7", "7", ""},
      {5, ekTyped, "-1", "1", ""},
      {6, ekTyped, "5.0", "50", ""},
      {1, ekTyped, "1e3", "13", ""},
      {0, ekTyped, "0", "0", ""},
      {2, ekTyped, "100000", "100000", ""},
      {7, ekTyped, "100000", "100000", ""},
      {7, ekTyped, "1.5", "15", ""},
      // Leading zeros, however many, are the number the digits after them spell.
      {1, ekTyped, "0007", "0007", ""},
      {2, ekTyped, "0000010", "0000010", ""},
      {0, ekTyped, "00000000000000000000100000", "00000000000000000000100000", ""},
      {7, ekTyped, "0000010", "0000010", ""},
      {3, ekTyped, "00000000100001", "00000000100001", "Round 3 points"},
      {7, ekTyped, "0000100001", "0000100001", "Flat Points Per Upset"},
      // Letters or full-width digits alone leave the box empty, which Save refuses.
      {2, ekTyped, "abc", "", "Round 2 points"},
      {1, ekTyped, "ï¼", "", "Round 1 points"},
      {6, ekTyped, "", "", "Final points"},
      {0, ekTyped, "", "", "Play-In points"},
      {7, ekTyped, "x", "", "Flat Points Per Upset"},
      // Digits beyond the range, up to more than the column holds.
      {1, ekTyped, "100001", "100001", "Round 1 points"},
      {5, ekTyped, "2147483648", "2147483648", "Semi points"},
      {4, ekTyped, "99999999999", "99999999999", "Round 4 points"},
      {7, ekTyped, "100001", "100001", "Flat Points Per Upset"},
      // Pasted or committed text is taken whole or not at all.
      {1, ekPasted, "42", "42", ""},
      {7, ekPasted, "8", "8", ""},
      {1, ekPasted, "0x10", "2", ""},
      {2, ekPasted, "$10", "3", ""},
      {3, ekPasted, "+5", "4", ""},
      {4, ekPasted, " 7", "5", ""},
      {5, ekPasted, "5.0", "6", ""},
      {6, ekPasted, "1e3", "7", ""},
      {2, ekPasted, "12 points", "3", ""},
      {4, ekPasted, "000000012", "000000012", ""},
      {7, ekPasted, "-1", "9", ""},
      {3, ekPasted, "2147483648", "2147483648", "Round 3 points"},
      {2, ekIme, "ï¼ï¼", "3", ""},
      {2, ekIme, "12", "12", ""},
  };
  const std::string range = " must be a whole number from 0 to 100000.";
  for (const TCase& c : cases) {
    const QString text = QString::fromUtf8(c.Text);
    SCOPED_TRACE(std::to_string(c.Box) + " " + std::to_string(c.Kind) + " \"" + c.Text + "\"");
    const std::string column = c.Box == 7 ? "BonusFlatPoints" : "r" + std::to_string(c.Box) + "p";
    const std::string before = Stored(id, column);
    const size_t messages = Prompter.Messages().size();
    EditSettings([&] {
      TfrmAddEditTourney& w = Window();
      w.rbFlatPoints->click();
      QLineEdit* box = c.Box == 7 ? static_cast<QLineEdit*>(w.edtFlatPoints) : w.edtPoints[static_cast<size_t>(c.Box)];
      Enter(box, c.Kind, text);
      EXPECT_EQ(box->text().toStdString(), c.Shown);
      // Leaving the box says nothing, whatever it holds; Enter is Save.
      KeyClick(box, Qt::Key_Tab);
      EXPECT_FALSE(box->hasFocus());
      EXPECT_EQ(Prompter.Messages().size(), messages);
      EXPECT_TRUE(Errors.empty()) << Errors.front();
      QWidget* focus = QApplication::focusWidget();
      KeyClick(focus != nullptr && w.isAncestorOf(focus) ? focus : &w, Qt::Key_Return);
      if (*c.Refusal == '\0') {
        EXPECT_FALSE(w.isVisible());
        return;
      }
      ASSERT_EQ(Prompter.Messages().size(), messages + 1);
      EXPECT_EQ(Prompter.Messages().back(), c.Refusal + range);
      EXPECT_EQ(Prompter.MessageKinds.back(), mkWarning);
      EXPECT_TRUE(w.isVisible()) << "the window stays open";
      EXPECT_EQ(Tourneys().State(), dsEdit) << "the row stays unposted";
      KeyClick(&w, Qt::Key_Escape);
    });
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    Errors.clear();
    EXPECT_EQ(Tourneys().State(), dsBrowse);
    // Refused, nothing is stored; saved, the number the box showed, which the box shows again.
    const std::string expected = *c.Refusal != '\0' ? before : std::to_string(QString::fromUtf8(c.Shown).toInt());
    EXPECT_EQ(Stored(id, column), expected);
    EditSettings([&] {
      TfrmAddEditTourney& w = Window();
      QLineEdit* box = c.Box == 7 ? static_cast<QLineEdit*>(w.edtFlatPoints) : w.edtPoints[static_cast<size_t>(c.Box)];
      EXPECT_EQ(box->text().toStdString(), expected) << "reopened";
      w.btnCancel->click();
    });
    // The next case starts from the tournament as first stored.
    Exec("UPDATE Tourneys SET r0p = 1, r1p = 2, r2p = 3, r3p = 4, r4p = 5, r5p = 6, r6p = 7, BonusFlatPoints = 9");
  }
}

// A value another program stored outside the range is shown as it is and kept when the settings
// are saved; it blocks neither opening the tournament nor its settings.
TEST_F(AddEditTourneyTest, AStoredValueOutsideTheRangeIsShownAndKept) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, false);
  Tourneys().Edit();
  Tourneys().FieldByName("r1p").SetAsInteger(2147483647);
  Tourneys().FieldByName("r6p").SetAsInteger(-2147483647 - 1);
  Tourneys().FieldByName("BonusFlatPoints").SetAsInteger(2147483647);
  Tourneys().Post();
  OpenActiveTourney();
  const std::vector<std::string> shownBefore = Prompter.Messages();
  EditSettings([&] {
    TfrmAddEditTourney& w = Window();
    EXPECT_EQ(w.edtPoints[1]->text().toStdString(), "2147483647");
    EXPECT_EQ(w.edtPoints[6]->text().toStdString(), "-2147483648");
    EXPECT_EQ(w.edtFlatPoints->text().toStdString(), "2147483647");
    Type(w.edtName, QStringLiteral("Renamed"));
    w.btnSave->click();
    EXPECT_FALSE(w.isVisible());
  });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Prompter.Messages(), shownBefore) << "nothing refused";
  EXPECT_EQ(Stored(id, "Name"), "Renamed");
  EXPECT_EQ(Stored(id, "r1p"), "2147483647");
  EXPECT_EQ(Stored(id, "r6p"), "-2147483648");
  EXPECT_EQ(Stored(id, "BonusFlatPoints"), "2147483647");
}

}  // namespace
}  // namespace kestrova::app_tests
