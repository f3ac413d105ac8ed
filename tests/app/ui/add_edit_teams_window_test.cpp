// The teams window: the Teams/Regions command's new row, the play-in controls and their region
// rule, Save and Cancel, and both imports (from the pool folder, and downloaded from a scripted
// server on the loopback address) with their questions and messages.
#include "app/ui/add_edit_teams_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_radio_group.h"
#include "app/ui/program_fixture.h"
#include "http_test_server.h"

namespace kestrova::app_tests {
namespace {

// Opens the teams window from the main window's menu and works its controls in a lambda that runs
// while the window is open and ends with Save or Cancel. A test opens a tournament first, then
// compares what the boxes show, what the Teams and Tourneys tables store and what the prompter
// recorded. Typed and imported values stay in the window's row until Save, so most import tests
// start from a saved row holding "Old One" and look for that name afterwards. Instant Import
// fetches the file from a local test server and goes through the same window.
constexpr const char* OverwriteQuestion = "question: This will overwrite the teams for this tournament. Continue?";
constexpr const char* InstantQuestion =
    "question: This will overwrite the teams for this tournament. \nYou must be connected to the Internet to proceed "
    "with INSTANT IMPORT.\nContinue?";
constexpr const char* Complete = "Team Import complete!";
// The opening of every failed download's message in these tests; where the file was fetched but
// the reader refused it, the reader's reason follows on a new line.
constexpr const char* NotAvailable = "INSTANT IMPORT files not available at this time -- sorry!";
// Shown in place of the question when there is no team file name or no usable address.
constexpr const char* Incomplete =
    "Current Configuration XML file does not appear to be correct/complete.  Try downloading latest Current Config "
    "(Setup menu) and try again.";

// Plain ASCII without an XML declaration, so that the same text can be widened to UTF-16 and
// served as a download, which must begin with its root element. It leaves out regions 3 and 4 and
// most teams on purpose: what the file does not name must keep its earlier value.
const std::string GoodTeamFile =
    "<Teams>\n <Region1Name>East</Region1Name><Region2Name>West</Region2Name>\n"
    " <Team1Name>Harbor State</Team1Name><T1Rec>30-2</T1Rec>\n <Team2Name>Pine Ridge</Team2Name>\n"
    " <Team65Name>Cold Lake</Team65Name><Team66Name>Mesa Tech</Team66Name><PlayInRegion>2</PlayInRegion>\n</Teams>\n";

// OpenTourney has to come before the helpers that read the tables, since it sets the tournament id
// they select by. The window object outlives each showing, so its state can still be read after it
// closes.
class AddEditTeamsTest : public TProgramTest {
 protected:
  TfrmAddEditTeams& Window() const { return *Windows().frmAddEditTeams; }

  // Teams/Regions on the open tournament, answered by `answer` inside the window.
  void SetUpTeams(const std::function<void()>& answer) {
    // The trigger returns once the window has closed, so checks placed after this call see the
    // outcome of Save or Cancel.
    WhileModal(&Window(), answer, [&] { Main().mnuSetupTeams->trigger(); });
  }

  // The playIn choice decides whether the play-in controls are enabled in the window.
  int32_t OpenTourney(bool playIn) {
    Start();
    const int32_t id = AddTourney("Office 2026", true, playIn);
    OpenActiveTourney();
    Tourney = id;
    return id;
  }

  // One column of the tournament's stored Teams row.
  std::string Stored(const std::string& column) {
    const auto rows = Select("SELECT " + column + " FROM Teams WHERE TourneyId = " + std::to_string(Tourney));
    // Anything but exactly one row comes back as a text such as "<0 rows>". That lets a test
    // expect a missing row, and makes a row added twice fail with "<2 rows>".
    return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  std::string StoredTourney(const std::string& column) {
    const auto rows = Select("SELECT " + column + " FROM Tourneys WHERE Id = " + std::to_string(Tourney));
    return rows.size() == 1 ? rows[0][0] : "<no row>";
  }
  // The boxes are indexed by team number, counted from 1, with 65 and 66 for the two play-in
  // teams.
  std::string Shown(int team) const { return Window().edtTeams[static_cast<size_t>(team)]->text().toStdString(); }

  // The tournament's whole stored Teams row, every column.
  std::vector<std::string> StoredRow() {
    // Used to compare the row before and after an import, so that a change in a column no test
    // names is caught too.
    const auto rows = Select("SELECT * FROM Teams WHERE TourneyId = " + std::to_string(Tourney));
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{"<" + std::to_string(rows.size()) + " rows>"};
  }
  // Everything the open window shows of the row: team names, region names and the play-in region.
  std::vector<std::string> ShownRow() const {
    // Gives 71 entries: 66 teams, 4 regions and the radio group's index, which counts from 0, so
    // region 2 appears as "1".
    std::vector<std::string> shown;
    for (int team = 1; team <= 66; ++team) shown.push_back(Shown(team));
    for (int region = 1; region <= 4; ++region)
      shown.push_back(Window().edtRegions[static_cast<size_t>(region)]->text().toStdString());
    shown.push_back(std::to_string(Window().rgPlayInRegion->ItemIndex()));
    return shown;
  }

  // Import From File answered Yes, inside the open window: the good team file's names are shown.
  void ImportTheGoodTeamFile() {
    // The answer is queued before the click; the question and the closing message are both
    // recorded by the time the click returns. Teams 1 and 65 stand near the two ends of the file,
    // so both being shown means it was read through.
    Prompter.YesNoAnswers.push_back(true);
    Window().btnImport->click();
    EXPECT_EQ(Prompter.Shown.back(), "message: Team Import complete!");
    EXPECT_EQ(Shown(1), "Harbor State");
    EXPECT_EQ(Shown(65), "Cold Lake");
  }

  // The Teams row saved once with a few names, so that later tests start from a stored row.
  void SaveStartingRow() {
    // Only two teams are typed; the region names keep their defaults, which later checks on a
    // partial import rely on.
    SetUpTeams([&] {
      TypeInto(Window().edtTeams[1], "Old One");
      TypeInto(Window().edtTeams[2], "Old Two");
      Window().btnSave->click();
    });
    ASSERT_EQ(Stored("Team1Name"), "Old One");
  }

  void UseTeamFile(const std::string& name) {
    // Sets the name straight on the module, in place of the one start-up read from the
    // configuration.
    Module().TeamFileName = name;
  }

  // Zero until OpenTourney has run.
  int32_t Tourney = 0;
};

// The tournament has no Teams row yet, so the command itself makes one with default values, and it
// must exist only in the window until Save.
TEST_F(AddEditTeamsTest, NewRowCarriesTheDefaultRegionsAndCancelDropsIt) {
  OpenTourney(false);
  SetUpTeams([&] {
    TfrmAddEditTeams& w = Window();
    EXPECT_EQ(w.windowTitle().toStdString(), "Setup Teams/Seedings");
    EXPECT_TRUE(w.FormActive);
    for (int region = 1; region <= 4; ++region)
      EXPECT_EQ(w.edtRegions[static_cast<size_t>(region)]->text().toStdString(), "Region #" + std::to_string(region));
    // Index 0 is region 1, the default, which Save stores as 1.
    EXPECT_EQ(w.rgPlayInRegion->ItemIndex(), 0);
    EXPECT_EQ(w.lblNote->text().toStdString(),
              "(NOTE: Region 1 (R1) plays Region 2 (R2) in SemiFinals, Region 3 (R3) plays Region 4 (R4) in "
              "SemiFinals)");
    for (QWidget* control : std::initializer_list<QWidget*>{w.rgPlayInRegion, w.edtTeams[65], w.edtTeams[66],
                                                            w.lblPlayInGame, w.lblPlayInWinner, w.lblPlayInSeed})
      EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString() << ": no play-in game";
    EXPECT_EQ(w.lblPlayInGame->text().toStdString(), "PLAY-IN GAME");
    EXPECT_EQ(w.btnImport->text().toStdString(), "Import From File");
    EXPECT_EQ(w.btnInstantImport->text().toStdString(), "Instant Import (via Web)");
    // Gives Cancel a real change to throw away.
    TypeInto(w.edtTeams[1], "Harbor State");
    w.btnCancel->click();
  });
  EXPECT_FALSE(Window().FormActive);
  // No row at all, rather than a row without the typed name: Cancel drops the new row itself.
  EXPECT_EQ(Stored("Team1Name"), "<0 rows>");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AddEditTeamsTest, SaveStoresTheRowOnceAndEditsItLater) {
  OpenTourney(false);
  SetUpTeams([&] {
    TypeInto(Window().edtTeams[1], "Harbor State");
    // The last ordinary slot, to show that the boxes are tied to their columns up to the end.
    TypeInto(Window().edtTeams[64], "Last Slot");
    TypeInto(Window().edtRegions[3], "South");
    Window().btnSave->click();
  });
  EXPECT_EQ(Stored("Team1Name"), "Harbor State");
  EXPECT_EQ(Stored("Team64Name"), "Last Slot");
  // A region name nobody touched is stored with its default.
  EXPECT_EQ(Stored("Region1Name"), "Region #1");
  EXPECT_EQ(Stored("Region3Name"), "South");
  // The region is kept both in the Teams row and in the tournament, even where no play-in game is
  // played.
  EXPECT_EQ(Stored("PlayInRegion"), "1");
  EXPECT_EQ(StoredTourney("PlayInRegion"), "1");
  EXPECT_TRUE(Module().TeamsAreSetUp());

  // A second time the row is found and edited, not added again; Cancel keeps what was stored.
  SetUpTeams([&] {
    EXPECT_EQ(Shown(1), "Harbor State");
    TypeInto(Window().edtTeams[1], "Changed");
    Window().btnCancel->click();
  });
  EXPECT_EQ(Stored("Team1Name"), "Harbor State");
  SetUpTeams([&] {
    TypeInto(Window().edtTeams[1], "Changed");
    Window().btnSave->click();
  });
  // Reading the name back also proves that there is still a single row, since Stored returns a
  // count for two.
  EXPECT_EQ(Stored("Team1Name"), "Changed");
  EXPECT_TRUE(Errors.empty());
}

// The 16-seed slot of region r is team 16 * (r - 1) + 2, that is 2, 18, 34 and 50. Choosing a
// region puts the placeholder in its slot and blanks a placeholder standing in another region's
// slot.
TEST_F(AddEditTeamsTest, PlayInRegionMovesThePlaceholder) {
  OpenTourney(true);
  SetUpTeams([&] {
    TfrmAddEditTeams& w = Window();
    for (QWidget* control : std::initializer_list<QWidget*>{w.rgPlayInRegion, w.edtTeams[65], w.edtTeams[66],
                                                            w.lblPlayInGame, w.lblPlayInWinner, w.lblPlayInSeed})
      EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    // A placeholder left in region 1's 16-seed slot from an earlier choice.
    TypeInto(w.edtTeams[2], "PLAYIN-TBA");
    // Clicking the region already chosen changes nothing.
    w.rgPlayInRegion->Button(0)->click();
    // Region 1 was already chosen, so the hand-typed placeholder stays, and region 2's slot is
    // still empty.
    EXPECT_EQ(Shown(2), "PLAYIN-TBA");
    EXPECT_EQ(Shown(18), "");
    // Region 3: the placeholder left in Team2Name becomes a blank, Team34Name gets it.
    w.rgPlayInRegion->Button(2)->click();
    // The box holds a single blank at this point, so it is compared with the placeholder and not
    // with an empty text.
    EXPECT_NE(Shown(2), "PLAYIN-TBA");
    EXPECT_EQ(Shown(34), "PLAYIN-TBA");
    // A real team name in a 16-seed slot is left alone.
    TypeInto(w.edtTeams[50], "Real Team");
    w.rgPlayInRegion->Button(3)->click();
    // The slot of the region just chosen takes the placeholder even over a typed name: region 4
    // gives 16 * 3 + 2 = 50, so "Real Team" gives way.
    EXPECT_EQ(Shown(50), "PLAYIN-TBA");
    EXPECT_NE(Shown(34), "PLAYIN-TBA");
    // Going back to region 3 shows that the move works in both directions and leaves one
    // placeholder behind, not two.
    w.rgPlayInRegion->Button(2)->click();
    EXPECT_EQ(Shown(34), "PLAYIN-TBA");
    EXPECT_NE(Shown(50), "PLAYIN-TBA");
    TypeInto(w.edtTeams[65], "Cold Lake");
    TypeInto(w.edtTeams[66], "Mesa Tech");
    w.btnSave->click();
  });
  // The single blank written over a placeholder reads back empty: the table trims blanks.
  EXPECT_EQ(Stored("Team2Name"), "");
  EXPECT_EQ(Stored("Team50Name"), "");
  EXPECT_EQ(Stored("Team34Name"), "PLAYIN-TBA");
  EXPECT_EQ(Stored("Team18Name"), "");
  EXPECT_EQ(Stored("Team65Name"), "Cold Lake");
  EXPECT_EQ(Stored("PlayInRegion"), "3");
  // Save stored the region in the tournament and placed the play-in game there.
  EXPECT_EQ(StoredTourney("PlayInRegion"), "3");
  // The 64 ordinary teams and the two that meet in the play-in game.
  EXPECT_EQ(Module().TeamCount, 66);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AddEditTeamsTest, RegionRuleActsOnlyWhileTheWindowIsShown) {
  OpenTourney(true);
  // Opens and saves once, so that there is a stored row to edit and the window has been shown and
  // closed.
  SetUpTeams([&] { Window().btnSave->click(); });
  ASSERT_FALSE(Window().FormActive);
  // The table is put into edit state by hand, so that the rule could write to the row if it did
  // act.
  Module().tblTeams->Edit();
  Window().rgPlayInRegion->SetItemIndex(1);
  // The handler is called directly, since no one can click in a closed window. For region 2 it
  // would fill Team18Name, which has to stay empty.
  Window().rgPlayInRegionClick();
  EXPECT_EQ(Module().tblTeams->FieldByName("Team18Name").AsString(), "");
  // Drops the edit, and with it the region set above.
  Module().tblTeams->Cancel();
}

TEST_F(AddEditTeamsTest, ImportFromFileFillsTheRowUntilSave) {
  OpenTourney(true);
  SaveStartingRow();
  UseTeamFile("teams2026.xml");
  // A file in the pool folder may start with an XML declaration, while a downloaded one is refused
  // for it.
  WriteFile(Pool.File("teams2026.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + GoodTeamFile);
  SetUpTeams([&] {
    ImportTheGoodTeamFile();
    EXPECT_EQ(Window().edtRegions[1]->text().toStdString(), "East");
    // PlayInRegion 2 in the file is index 1 in the radio group.
    EXPECT_EQ(Window().rgPlayInRegion->ItemIndex(), 1);
    // Nothing is stored before Save.
    EXPECT_EQ(Stored("Team1Name"), "Old One");
    Window().btnSave->click();
  });
  // The last entry is the completion message, so the question is the one before it.
  EXPECT_EQ(Prompter.Shown[Prompter.Shown.size() - 2], OverwriteQuestion);
  EXPECT_EQ(Stored("Team1Name"), "Harbor State");
  EXPECT_EQ(Stored("T1Rec"), "30-2");
  EXPECT_EQ(Stored("Team2Name"), "Pine Ridge");
  EXPECT_EQ(Stored("Region2Name"), "West");
  // The file names no third region, so the default saved earlier survives the import.
  EXPECT_EQ(Stored("Region3Name"), "Region #3");
  EXPECT_EQ(Stored("PlayInRegion"), "2");
  EXPECT_EQ(StoredTourney("PlayInRegion"), "2");
  EXPECT_TRUE(Errors.empty());
}

// A team file saved as UTF-16 or UTF-32 with its byte-order mark reads as its UTF-8 copy does.
TEST_F(AddEditTeamsTest, ImportFromFileReadsUtf16AndUtf32) {
  OpenTourney(true);
  SaveStartingRow();
  UseTeamFile("teams2026.xml");
  // The byte-order mark goes in front, and each byte of the text becomes one character, which is
  // right only because the text is ASCII. No character then needs a UTF-16 surrogate pair.
  const std::u32string text = U"\uFEFF" + std::u32string(GoodTeamFile.begin(), GoodTeamFile.end());
  // Writes each character as unitSize bytes. For "<", 0x3C, two bytes come out as 3C 00 in
  // little-endian order and 00 3C in big-endian order; the mark becomes FF FE or FE FF.
  const auto encode = [&text](int unitSize, bool bigEndian) {
    std::string bytes;
    for (const char32_t c : text) {
      for (int k = 0; k < unitSize; ++k) {
        // Byte k takes the lowest bits first in little-endian order and the highest first in
        // big-endian order: four big-endian bytes use shifts 24, 16, 8 and 0.
        const int shift = 8 * (bigEndian ? unitSize - 1 - k : k);
        bytes += static_cast<char>((c >> shift) & 0xFF);
      }
    }
    return bytes;
  };
  for (const auto& [unitSize, bigEndian] : {std::pair{2, false}, std::pair{2, true}, std::pair{4, false}, std::pair{4, true}}) {
    SCOPED_TRACE(std::to_string(unitSize) + (bigEndian ? " big-endian" : " little-endian"));
    WriteFile(Pool.File("teams2026.xml"), encode(unitSize, bigEndian));
    SetUpTeams([&] {
      ImportTheGoodTeamFile();
      // Cancel brings back "Old One", so the next encoding cannot pass on names left from the
      // round before.
      Window().btnCancel->click();
    });
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AddEditTeamsTest, ImportFromFileRefusesAndChangesNothing) {
  OpenTourney(false);
  SaveStartingRow();
  // One of the files carries an Id of 99, which must not replace the row's own.
  const std::string storedId = Stored("Id");
  struct TCase {
    const char* What;
    std::string FileName;  // the configured name
    std::string Bytes;     // written under that name unless empty
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"a missing file", "teams2026.xml", "",
       "Team Import failed!\n[Cannot read the team file \"teams2026.xml\": No such file or directory]"},
      {"no team file named", "", "", "Team Import failed!\n[The configuration names no team file.]"},
      {"an element of another column", "bad.xml",
       "<Teams><Team1Name>New One</Team1Name><Id>99</Id><TourneyId>7</TourneyId></Teams>",
       "Team Import failed!\n[The team file holds the element 'Id', which is not a team name, record, region name "
       "or play-in region.]"},
      {"a play-in region out of range", "bad.xml", "<Teams><Team1Name>New One</Team1Name><PlayInRegion>9</PlayInRegion></Teams>",
       "Team Import failed!\n[The team file's PlayInRegion is '9'; it must be 1, 2, 3 or 4.]"},
      {"another root", "bad.xml", "<CONFIG><Team1Name>New One</Team1Name></CONFIG>",
       "Team Import failed!\n[The team file's root element is 'CONFIG', not 'Teams'.]"},
      {"a root with a name of 4,000 characters", "bad.xml", "<" + std::string(4000, 'R') + "/>",
       "Team Import failed!\n[The team file's root element is '" + std::string(60, 'R') + "...', not 'Teams'.]"},
      // Nothing outside the team file is read, and a value that would come from outside refuses
      // the file rather than being left out.
      {"an external entity before a region's name", "bad.xml",
       "<!DOCTYPE Teams [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n<Teams><Team1Name>New One</Team1Name>\n"
       "<Region1Name>&x;East</Region1Name><Team2Name>New Two</Team2Name></Teams>",
       "Team Import failed!\n[The team file refers to the external entity 'x' (line 3), which is not read.]"},
      {"an external entity as a team's name", "bad.xml",
       "<!DOCTYPE Teams [<!ENTITY x SYSTEM \"teams.ent\">]><Teams><Region1Name>East</Region1Name>"
       "<Team1Name>&x;</Team1Name></Teams>",
       "Team Import failed!\n[The team file refers to the external entity 'x' (line 1), which is not read.]"},
      {"an external entity reached through another", "bad.xml",
       "<!DOCTYPE Teams [\n<!ENTITY name \"New &x;\">\n<!ENTITY x PUBLIC \"-//Pool//Teams\" \"teams.ent\">\n]>\n"
       "<Teams><Region2Name>West</Region2Name><Team1Name>&name;</Team1Name></Teams>",
       "Team Import failed!\n[The team file refers to the external entity 'x' (line 5), which is not read.]"},
      {"an external parameter entity", "bad.xml",
       "<!DOCTYPE Teams [<!ENTITY % p SYSTEM \"teams.dtd\">\n%p;\n<!ENTITY y \"New One\">]>"
       "<Teams><Team1Name>&y;</Team1Name></Teams>",
       "Team Import failed!\n[The team file refers to the external entity 'p' (line 2), which is not read.]"},
      {"an unparsed entity", "bad.xml",
       "<!DOCTYPE Teams [<!NOTATION gif SYSTEM \"image/gif\"><!ENTITY x SYSTEM \"logo.gif\" NDATA gif>]>"
       "<Teams><Team1Name>New &x;</Team1Name></Teams>",
       "Team Import failed!\n[The team file refers to the external entity 'x' (line 1), which is not read.]"},
      {"an entity left to an external document type", "bad.xml",
       "<!DOCTYPE Teams SYSTEM \"teams.dtd\">\n<Teams><Region1Name>&r1;East</Region1Name></Teams>",
       "Team Import failed!\n[The team file is not a well-formed XML document (line 2): Entity 'r1' not declared.]"},
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    UseTeamFile(testCase.FileName);
    // Takes away the file of the case before; where there is none, remove just returns false.
    std::filesystem::remove(Pool.File("bad.xml"));
    // Empty bytes mean that no file is written, which is what the missing-file case needs.
    if (!testCase.Bytes.empty()) WriteFile(Pool.File(testCase.FileName), testCase.Bytes);
    const std::vector<std::string> stored = StoredRow();
    SetUpTeams([&] {
      // Taken before the click, so that all 71 shown values can be compared after the refusal.
      const std::vector<std::string> shown = ShownRow();
      Prompter.YesNoAnswers.push_back(true);
      Window().btnImport->click();
      EXPECT_EQ(Prompter.Messages().back(), testCase.Message);
      EXPECT_EQ(Shown(1), "Old One");
      EXPECT_EQ(ShownRow(), shown);
      // Save and not Cancel: had the refused import left anything in the row being edited, Save
      // would store it and the comparison with the earlier row would fail.
      Window().btnSave->click();
    });
    EXPECT_EQ(Stored("Team1Name"), "Old One");
    EXPECT_EQ(Stored("Id"), storedId);
    EXPECT_EQ(StoredRow(), stored);
  }
  // No: nothing is read at all.
  UseTeamFile("good.xml");
  // The file is a good one, so unchanged names can only come from the answer No.
  WriteFile(Pool.File("good.xml"), GoodTeamFile);
  SetUpTeams([&] {
    Prompter.YesNoAnswers.push_back(false);
    const size_t before = Prompter.Shown.size();
    Window().btnImport->click();
    // One new entry, the question itself: a No ends the import without a message.
    EXPECT_EQ(Prompter.Shown.size(), before + 1);
    EXPECT_EQ(Shown(1), "Old One");
    Window().btnCancel->click();
  });
  EXPECT_TRUE(Errors.empty());
}

// The configuration's texts are Windows-1252, the pool folder's names UTF-8: the team file named
// "\xC9quipes.xml" is the file a file manager shows by that name.
TEST_F(AddEditTeamsTest, ATeamFileNamedPastAsciiIsTheFileThePoolFolderShows) {
  OpenTourney(true);
  SaveStartingRow();
  // The capital E with an acute accent is the single byte C9 in Windows-1252 and the two bytes C3
  // 89 in UTF-8, so the name has to be converted before the file is opened.
  UseTeamFile("\xC9quipes.xml");
  SetUpTeams([&] {
    Prompter.YesNoAnswers.push_back(true);
    Window().btnImport->click();
    // The message shows the name in the configuration's own bytes, not in the converted ones.
    EXPECT_EQ(Prompter.Messages().back(),
              "Team Import failed!\n[Cannot read the team file \"\xC9quipes.xml\": No such file or "
              "directory]");
    // Written while the window is open: the file is looked for at each click, so the second try
    // finds it.
    WriteFile(Pool.File("\xC3\x89quipes.xml"), GoodTeamFile);
    ImportTheGoodTeamFile();
    Window().btnCancel->click();
  });
  EXPECT_TRUE(Errors.empty());
}

// A configuration that start-up could not read names no team file: the imports say why, in the
// words of the configuration download, rather than that no team file is named.
TEST_F(AddEditTeamsTest, ImportsSayWhyTheConfigurationCouldNotBeRead) {
  // Written before the tournament is opened, since starting the program is what reads the
  // configuration.
  WriteFile(Pool.File("KVCONFIG.XML"),
            "<!DOCTYPE CONFIG [<!ENTITY x SYSTEM \"http://elsewhere.test/name\">]>\n"
            "<CONFIG><YEAR>2026</YEAR><URL1>http://127.0.0.1:1/</URL1>\n"
            "<TEAMFILE>&x;teams.xml</TEAMFILE></CONFIG>\n");
  // A good file under the name that would remain if the entity were just left out, so that using
  // that shortened name would show as a successful import.
  WriteFile(Pool.File("teams.xml"), GoodTeamFile);
  OpenTourney(false);
  SaveStartingRow();
  // The whole name is given up, not only the part that came from the entity.
  ASSERT_EQ(Module().TeamFileName, "");
  const std::string why =
      "\n[The configuration file refers to the external entity 'x' (line 3), which is not read.]";
  SetUpTeams([&] {
    Prompter.YesNoAnswers.push_back(true);
    Window().btnImport->click();
    EXPECT_EQ(Prompter.Messages().back(), "Team Import failed!" + why);
    const size_t before = Prompter.Shown.size();
    Window().btnInstantImport->click();
    // The configuration is checked before the question is asked, so the message is the only new
    // entry.
    EXPECT_EQ(Prompter.Shown.size(), before + 1) << "no question";
    EXPECT_EQ(Prompter.Messages().back(), Incomplete + why);
    EXPECT_EQ(Shown(1), "Old One");
    Window().btnCancel->click();
  });
  EXPECT_EQ(Stored("Team1Name"), "Old One");
  EXPECT_TRUE(Errors.empty());
}

// Adds a local web server to the teams fixture. A new one is built for each test, so routes do not
// carry over.
class InstantImportTest : public AddEditTeamsTest {
 protected:
  // Runs before the first fixture object is built. The server is a member and so is constructed
  // before SetUp, which would be too late to ask for the application.
  static void SetUpTestSuite() { TestApplication(); }

  // The configuration's addresses: index k set to url (empty for unset).
  void UseAddresses(const std::vector<std::pair<int, std::string>>& addresses) {
    // Flags, texts and count are reset together, because start-up may have filled them and they
    // have to agree.
    Module().ConfigUrlSet.fill(false);
    for (auto& url : Module().ConfigUrl) url.clear();
    Module().ConfigUrlCount = 0;
    for (const auto& [k, url] : addresses) {
      Module().ConfigUrl[static_cast<size_t>(k)] = url;
      // The flag is set for an empty address too, which lets a test have an address that is
      // configured but blank.
      Module().ConfigUrlSet[static_cast<size_t>(k)] = true;
      ++Module().ConfigUrlCount;
    }
  }

  // Instant Import inside the window, answering the question with yes; the message shown.
  std::string InstantImport(bool save = true) {
    // Copied out while the window is open, so that the caller can check it after the window has
    // closed.
    std::string message;
    SetUpTeams([&] {
      Prompter.YesNoAnswers.push_back(true);
      Window().btnInstantImport->click();
      message = Prompter.Messages().back();
      // Saving is the default, so a failed import that had altered the row would be stored and
      // noticed by the caller.
      if (save) Window().btnSave->click();
      else Window().btnCancel->click();
    });
    return message;
  }

  THttpTestServer Server;
};

TEST_F(InstantImportTest, DownloadsTheTeamFileAndImportsIt) {
  OpenTourney(false);
  SaveStartingRow();
  UseTeamFile("teams2026.xml");
  // The address is a folder ending in a slash; the team file's name is added to it to make the
  // full address.
  UseAddresses({{1, Server.Url("/files/").toStdString()}});
  Server.Answer("/files/teams2026.xml", QByteArray::fromStdString(GoodTeamFile));
  EXPECT_EQ(InstantImport(), Complete);
  // As with the file import, the question is the entry before the completion message.
  EXPECT_EQ(Prompter.Shown[Prompter.Shown.size() - 2], InstantQuestion);
  EXPECT_EQ(Stored("Team1Name"), "Harbor State");
  EXPECT_EQ(Stored("T1Rec"), "30-2");
  // The downloaded file is the pool folder's team file now, the one Import From File reads.
  EXPECT_EQ(ReadFile(Pool.File("teams2026.xml")), GoodTeamFile);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(InstantImportTest, ATeamFileNamedPastAsciiIsDownloadedUnderThatName) {
  OpenTourney(false);
  SaveStartingRow();
  UseTeamFile("\xC9quipes.xml");
  UseAddresses({{1, Server.Url("/files/").toStdString()}});
  // The one name takes three forms: C9 in the configuration, %C3%89 in the address and C3 89 on
  // the disk.
  Server.Answer("/files/%C3%89quipes.xml", QByteArray::fromStdString(GoodTeamFile));
  EXPECT_EQ(InstantImport(), Complete);
  EXPECT_EQ(Stored("Team1Name"), "Harbor State");
  EXPECT_EQ(ReadFile(Pool.File("\xC3\x89quipes.xml")), GoodTeamFile);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(InstantImportTest, FailuresKeepTheLocalFileAndTheRow) {
  OpenTourney(false);
  SaveStartingRow();
  UseTeamFile("teams2026.xml");
  // A valid team file with a name of its own: falling back to the local copy would put "Local
  // Copy" in the row, and overwriting it would change the file's bytes.
  const std::string localFile = "<Teams><Team1Name>Local Copy</Team1Name></Teams>";
  WriteFile(Pool.File("teams2026.xml"), localFile);
  UseAddresses({{1, Server.Url("/files/").toStdString()}});
  struct TCase {
    const char* What;
    QByteArray Body;
    int Status;
    std::string Message;
  };
  // A status of 200 is not enough, as the body must start with the root element. A file that fails
  // this, or is too large, gets the plain message; one that starts rightly but cannot be read gets
  // the reader's reason as well. The oversized body is 1,048,576 blanks and 15 bytes of tags.
  const std::vector<TCase> cases = {
      {"not found", "<html>gone</html>", 404, NotAvailable},
      {"an error page", "<html><body>Down for maintenance</body></html>", 200, NotAvailable},
      {"a declaration before the root", QByteArray::fromStdString("<?xml version=\"1.0\"?>" + GoodTeamFile), 200,
       NotAvailable},
      // A file the reader refused: the organiser learns why.
      {"an element of another column", "<Teams><Team1Name>X</Team1Name><TourneyId>3</TourneyId></Teams>", 200,
       std::string(NotAvailable) +
           "\n[The team file holds the element 'TourneyId', which is not a team name, record, region name or play-in "
           "region.]"},
      {"a document type inside the root", "<Teams><!DOCTYPE x [<!ENTITY e \"&#&#&#;\">]></Teams>", 200,
       std::string(NotAvailable) +
           "\n[The team file is not a well-formed XML document (line 1): A document type declaration stands after "
           "the root element's start.]"},
      {"a file over the limit", "<Teams>" + QByteArray(1024 * 1024, ' ') + "</Teams>", 200, NotAvailable},
      // A downloaded file begins with its root, so no document type can declare an entity in it:
      // one that tries is refused for its first bytes, a reference without one as undeclared.
      {"an external entity declared before the root",
       "<!DOCTYPE Teams [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><Teams><Region1Name>&x;East</Region1Name>"
       "</Teams>",
       200, NotAvailable},
      {"an entity reference without a declaration", "<Teams><Region1Name>&x;East</Region1Name></Teams>", 200,
       std::string(NotAvailable) +
           "\n[The team file is not a well-formed XML document (line 1): Entity 'x' not declared.]"},
  };
  const std::vector<std::string> stored = StoredRow();
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    Server.Answer("/files/teams2026.xml", testCase.Body, testCase.Status);
    EXPECT_EQ(InstantImport(), testCase.Message);
    EXPECT_EQ(Stored("Team1Name"), "Old One");
    EXPECT_EQ(StoredRow(), stored);
    // Checked after each case, so a bad download must not replace the local file even for a moment
    // that outlasts the import.
    EXPECT_EQ(ReadFile(Pool.File("teams2026.xml")), localFile);
  }
  // Collects the files whose names begin with the team file's name, so one left beside it with an
  // added ending would show up.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Pool.Path()))
    if (entry.path().filename().string().rfind("teams2026.xml", 0) == 0) files.insert(entry.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"teams2026.xml"})) << "no temporary file is left";
  EXPECT_TRUE(Errors.empty());
}

TEST_F(InstantImportTest, WindowWaitsForTheDownloadAndTimesOut) {
  // Set before the program starts. One second keeps the test short, yet leaves room for the check
  // made 200 milliseconds into the wait.
  Settings.HttpTimeoutSeconds = 1;
  OpenTourney(false);
  SaveStartingRow();
  UseTeamFile("teams2026.xml");
  UseAddresses({{1, Server.Url("/files/").toStdString()}});
  THttpTestServer::TRoute stall;
  stall.Kind = THttpTestServer::TRoute::Stall;
  Server.Route("/files/teams2026.xml", stall);
  // Proves that the timer's checks ran at all; without it they could be skipped unnoticed.
  bool checked = false;
  SetUpTeams([&] {
    TfrmAddEditTeams& w = Window();
    // Started before the click, because the click does not return until the download ends. The
    // timer can fire in between only because the wait runs an event loop.
    QTimer::singleShot(200, &w, [&] {
      // The download runs in the window's own loop: the window stays, and takes no command.
      EXPECT_FALSE(w.btnSave->isEnabled());
      EXPECT_FALSE(w.btnCancel->isEnabled());
      EXPECT_FALSE(w.btnInstantImport->isEnabled());
      // What Escape does in a Qt dialog; the window has to ignore it while the download is
      // running.
      w.reject();
      EXPECT_TRUE(w.isVisible());
      checked = true;
    });
    Prompter.YesNoAnswers.push_back(true);
    w.btnInstantImport->click();
    EXPECT_EQ(Prompter.Messages().back(), NotAvailable);
    // The controls come back after a timeout, and the next line needs Cancel to close the window.
    EXPECT_TRUE(w.btnSave->isEnabled());
    w.btnCancel->click();
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(Stored("Team1Name"), "Old One");
}

// Each case lacks one of the two things needed, a file name or an address with text in it. No
// answer is queued, so a question would fail the test.
TEST_F(InstantImportTest, IncompleteConfigurationSaysSoAndAsksNothing) {
  OpenTourney(false);
  struct TCase {
    const char* What;
    std::string TeamFile;
    std::vector<std::pair<int, std::string>> Addresses;
  };
  const std::vector<TCase> cases = {
      {"no addresses", "teams.xml", {}},
      {"no team file", "", {{1, "http://127.0.0.1:1/"}}},
      {"only an empty address", "teams.xml", {{2, ""}}},
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.What);
    UseTeamFile(testCase.TeamFile);
    UseAddresses(testCase.Addresses);
    SetUpTeams([&] {
      const size_t before = Prompter.Shown.size();
      Window().btnInstantImport->click();
      EXPECT_EQ(Prompter.Shown.size(), before + 1) << "no question";
      EXPECT_EQ(Prompter.Messages().back(), Incomplete);
      Window().btnCancel->click();
    });
  }
}

TEST_F(InstantImportTest, DrawsOnlyAmongTheAddressesTheConfigurationSet) {
  OpenTourney(false);
  UseTeamFile("t.xml");
  // Index 2 is set but blank and is left out, so indexes 1 and 4 remain, in that order.
  UseAddresses({{1, "http://a.test/"}, {2, ""}, {4, "http://d.test/x/"}});
  // An address left over from an earlier reading does not count.
  Module().ConfigUrl[3] = "http://stale.test/";
  EXPECT_EQ(Window().InstantImportUrls(), (std::vector<std::string>{"http://a.test/t.xml", "http://d.test/x/t.xml"}));

  // Both addresses of a real pair are used, each answering with its own file.
  UseAddresses({{1, Server.Url("/one/").toStdString()}, {3, Server.Url("/three/").toStdString()}});
  Server.Answer("/one/t.xml", "<Teams><Team1Name>From One</Team1Name></Teams>");
  Server.Answer("/three/t.xml", "<Teams><Team1Name>From Three</Team1Name></Teams>");
  // Each server path gives a different team name, so the stored name tells which address was
  // drawn.
  std::set<std::string> seen;
  // Stops as soon as both addresses have been drawn. With an even draw, forty rounds that all hit
  // the same one have a chance of 1 in 2 to the power of 39, so the test does not fail by bad luck
  // in practice.
  for (int round = 0; round < 40 && seen.size() < 2; ++round) {
    EXPECT_EQ(InstantImport(), Complete);
    seen.insert(Stored("Team1Name"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"From One", "From Three"}));
}

}  // namespace
}  // namespace kestrova::app_tests
