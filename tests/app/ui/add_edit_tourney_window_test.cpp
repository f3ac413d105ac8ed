// The tournament settings window: the play-in and bonus controls' enable rules, Save and Cancel
// for a new and for the open tournament, and a flat-points text that is no whole number.
#include "app/ui/add_edit_tourney_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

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

TEST_F(AddEditTourneyTest, EmptyFlatPointsStoreNull) {
  Start();
  const int32_t id = AddTourney("Office 2026", true);
  OpenActiveTourney();
  EditSettings([&] {
    Window().rbFlatPoints->click();
    Type(Window().edtFlatPoints, QString());
    Window().btnSave->click();
  });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Select("SELECT Id FROM Tourneys WHERE BonusFlatPoints IS NULL"),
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

TEST_F(AddEditTourneyTest, BadFlatPointsShowTheFullMessageAndKeepThePlayInState) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, false);
  OpenActiveTourney();
  EditSettings([&] {
    Window().chkPlayIn->click();
    Window().rbFlatPoints->click();
    Type(Window().edtFlatPoints, QStringLiteral("x"));
    Window().btnSave->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "tblTourneys: 'x' is not a valid integer value for field 'BonusFlatPoints'");
    EXPECT_TRUE(Window().isVisible()) << "the window stays open";
    EXPECT_EQ(Tourneys().State(), dsEdit) << "the row stays unposted";
    EXPECT_FALSE(Module().PlayInEnabled) << "the open tournament's play-in state is as it was";
    Window().btnCancel->click();
  });
  EXPECT_FALSE(Module().PlayInEnabled);
  EXPECT_EQ(Stored(id, "PlayInFlag"), "N");
  EXPECT_EQ(Stored(id, "BonusMode"), "0");
}

TEST_F(AddEditTourneyTest, NewTournamentWithBadFlatPointsThenCancelAddsNothing) {
  Start();
  WhileModal(
      &Window(),
      [&] {
        Window().rbFlatPoints->click();
        Type(Window().edtFlatPoints, QStringLiteral("1.5"));
        Window().btnSave->click();
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0], "tblTourneys: '1.5' is not a valid integer value for field 'BonusFlatPoints'");
        Window().btnCancel->click();
      },
      [&] { Main().mnuFileNew->trigger(); });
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


// The points boxes take 0 to 100000: one past either end is refused by a message that names the
// box and the range, the row stays unposted and the window open, and Cancel still leaves.
TEST_F(AddEditTourneyTest, PointsOutsideTheRangeAreRefusedNamingTheBox) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, false);
  OpenActiveTourney();
  struct TCase {
    int Box;  // 0..6 a round's points, 7 the flat points
    const char* Text;
    const char* Refusal;  // empty: accepted
  };
  const std::string range = " must be a whole number from 0 to 100000.";
  const TCase cases[] = {
      {1, "0", ""},
      {1, "100000", ""},
      {1, "100001", "Round 1 points"},
      {1, "-1", "Round 1 points"},
      {5, "99999999999", "Semi points"},
      {6, "-100000", "Final points"},
      {7, "100000", ""},
      {7, "0", ""},
      {7, "100001", "Flat Points Per Upset"},
      {7, "-1", "Flat Points Per Upset"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Box) + " " + c.Text);
    const size_t messages = Prompter.Messages().size();
    EditSettings([&] {
      TfrmAddEditTourney& w = Window();
      w.rbFlatPoints->click();
      QLineEdit* box = c.Box == 7 ? static_cast<QLineEdit*>(w.edtFlatPoints) : w.edtPoints[static_cast<size_t>(c.Box)];
      Type(box, QString::fromLatin1(c.Text));
      w.btnSave->click();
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
    const std::string column = c.Box == 7 ? "BonusFlatPoints" : "r" + std::to_string(c.Box) + "p";
    if (*c.Refusal == '\0')
      EXPECT_EQ(Stored(id, column), c.Text);
    else
      EXPECT_NE(Stored(id, column), c.Text);
  }
}

TEST_F(AddEditTourneyTest, LettersAndPastedTextInAPointsBoxAreRefusedAndCancelLeaves) {
  Start();
  const int32_t id = AddTourney("Office 2026", true, false);
  OpenActiveTourney();
  for (const bool pasted : {false, true}) {
    EditSettings([&] {
      TfrmAddEditTourney& w = Window();
      if (pasted) {
        w.edtPoints[2]->setFocus();
        w.edtPoints[2]->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("12 points"));
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(w.edtPoints[2], &paste);
        EXPECT_EQ(w.edtPoints[2]->text().toStdString(), "12 points");
      } else {
        Type(w.edtPoints[2], QStringLiteral("abc"));
      }
      w.btnSave->click();
      EXPECT_TRUE(w.isVisible()) << "the window stays open";
      w.btnCancel->click();
    });
    ASSERT_FALSE(Errors.empty()) << pasted;
    EXPECT_EQ(Errors.back(), std::string("tblTourneys: '") + (pasted ? "12 points" : "abc") +
                                 "' is not a valid integer value for field 'r2p'");
    EXPECT_EQ(Stored(id, "r2p"), "3");
    EXPECT_EQ(Tourneys().State(), dsBrowse);
    Errors.clear();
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
