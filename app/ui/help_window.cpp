/*
 * Shows the program's instructions as read-only text in a modal, resizable dialog. The constructor
 * asks HelpText for the finished text once. HelpText takes the fixed instructions and fills in two
 * places: the current folder, and a sentence from ExamplesSentence on where the example files are.
 * That sentence depends on whether an examples folder is found relative to the program's own
 * folder. The text is not refreshed afterwards, so it shows the state at the time the window was
 * made.
 */
#include "app/ui/help_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The text is UTF-8 and shown as it stands here: each line break is a line break in the window,
// and a paragraph stays on one long line so that the edit can wrap it. %1 is the pool folder and
// %2 the sentence on the examples; a percent sign followed by a digit anywhere else would be taken
// for another placeholder. Menu names, file names, limits and default points are written out by
// hand, so a change to them in the program has to be repeated here. The seven default points
// belong, in order, to the play-in game, rounds 1 to 4, the semifinals and the final.
constexpr const char* Instructions = R"HELP(GETTING STARTED WITH KESTROVA

Kestrova runs one office pool on the NCAA basketball tournament: the pool's players each fill in a bracket of picks, you enter the actual results as the games are played, and Kestrova keeps the standings.

THE POOL FOLDER
Kestrova keeps everything in the folder it was started in, the pool folder:
    %1
The menu entry's launcher and scripts/run.sh start Kestrova in the folder "Kestrova" in your documents folder (a pool folder of an earlier version at ~/.local/share/kestrova is kept), or in the folder given to them. The pool's tables, the report templates, the settings file kestrova.conf and the configuration file KVCONFIG.XML live there; the text files Picks.TXT and Ranking.TXT and the .KVX files you export are written there, for you to mail; put the .KVX files you receive and the team file to import there too.
KVCONFIG.XML names the team file and where to download it. Kestrova reads it when it starts and after Setup / Download Current Config. A start without it says "WARNING:  No Current Configuration XML file found!" and goes on, but teams cannot be imported until the pool folder has a KVCONFIG.XML: download one, or copy one into the pool folder and start Kestrova again. %2

1. CREATING A TOURNAMENT
Choose File / New Tournament. Give the tournament a name (for example "Office Pool 2026") and click Save. Then choose File / Open Tournament, pick the tournament and click OK. The status panel below the tool bar turns green and shows the name of the open tournament; the Setup and Reports menus now work on it. File / Close Tournament closes it again; Kestrova cannot be closed while a tournament is open.

2. POINT VALUES
Setup / Tournament Settings shows the points a correct pick earns in each round: the play-in game, rounds 1 to 4, the semifinals and the final. A new tournament starts with 1, 1, 2, 3, 5, 7 and 10; change them before the first results come in, as the standings are always computed with the values set at that moment. Each point value, and the flat points per upset, is a whole number from 0 to 100000.

3. THE PLAY-IN GAME
When this year's tournament has a play-in game for one region's #16 seed, tick the box This tournament supports the "play-in" game (for #16 seed) in the tournament settings. The play-in game then gets its own point value, its two teams are entered in the teams window, and every bracket picks its winner as well.

4. BONUS POINTS FOR UPSETS
The tournament settings also choose whether a correctly picked upset (a winner with a higher seed number than the loser) earns bonus points: none, a flat number of points per upset, the difference of the two seeds, or the winner's seed number. The boxes beside BONUS ->, under the rounds, choose the rounds in which the bonus counts. A bonus is added to the points of the round its game was played in: the standings show it within each round's points and the total, not on its own.

5. SETTING UP THE TEAMS
Setup / Teams/Regions shows the 64 teams by region, each beside its seed (1, 16, 8, 9, 5, 12, 4, 13, 6, 11, 3, 14, 7, 10, 2, 15 from top to bottom, the order of the first-round games). Type the four region names in the boxes marked R1 to R4; region 1 plays region 2 in the semifinals, region 3 plays region 4. With a play-in game, type its two teams into "a" and "b" and choose the region whose #16 seed the winner becomes: that slot then reads PLAYIN-TBA. Click Save to keep the teams, or Cancel to drop the changes.

6. THE TEAM IMPORT FILE AND THE INSTANT IMPORT
Instead of typing the 64 names you can import them. "Import From File" reads the team file named in KVCONFIG.XML from the pool folder. A team file is a small XML file: its root element is Teams, and it holds one element per value: Team1Name to Team66Name (team names, up to 20 characters), T1Rec to T66Rec (the teams' win-loss records, up to 5 characters, shown when the pointer rests on a team in a bracket), Region1Name to Region4Name (up to 15 characters) and PlayInRegion (1 to 4). A file with any other element is refused as a whole and nothing changes. The example team file KVTEAMS2026.XML shows the layout.
"Instant Import (via Web)" first downloads the team file from one of the addresses in KVCONFIG.XML, then imports it. Setup / Download Current Config fetches the current KVCONFIG.XML from the download host named in the settings file kestrova.conf (the line DownloadHost=...). A download that fails leaves the files you already have as they were.
Imported teams are not kept until you click Save in the teams window.

7. ENTERING PICKS
Add the pool's players with Setup / Players. Setup / Player Picks opens the bracket: choose a player, then left-click the team that wins each game, round by round, up to the champion (a right-click undoes a pick), and enter the tie-break guess (a whole number from 0 to 999). Choosing the next player, or Close, asks whether to save the changes. A player can also fill in a bracket on their own computer and send you the exported .KVX file: put it into the pool folder, choose the player and click "Import Picks from KVX file".

8. ENTERING RESULTS
As the games are played, open Setup / Actual Results Bracket, click each game's winner, then Close and save. The Current Standings button of the tool bar then shows each player's points per round (upset bonus included), the total and the points still possible. Setup / "What If" Results Bracket lets you try out results that have not happened yet without touching the actual ones.

9. REPORTS
The Reports menu previews and prints the blank bracket, the current standings, each player's picks and the results bracket, and writes the picks and the standings as the text files Picks.TXT and Ranking.TXT in the pool folder.
)HELP";

// Where the example configuration and team file are: installed beside the program (under
// share/kestrova/examples of its prefix), or in the source tree's docs/examples for a program run
// where it was built.
QString ExamplesSentence() {
  // Found from the program's own folder, not the current one, which is the pool folder. A program
  // in /usr/local/bin looks in /usr/local/bin/../share/kestrova/examples, that is
  // /usr/local/share/kestrova/examples.
  const QDir installed(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestrova/examples"));
  // Only the folder is looked for, not the two files in it. canonicalPath then removes the ".."
  // and resolves symbolic links, so the user reads a plain path; it would be empty for a folder
  // that does not exist, hence the test first.
  if (installed.exists())
    return QStringLiteral("An example KVCONFIG.XML and team file KVTEAMS2026.XML (made-up teams) are in %1.")
        .arg(QDir::toNativeSeparators(installed.canonicalPath()));
  // With no such folder beside the program, the sentence names the usual places in general terms
  // and checks none of them.
  return QStringLiteral("An example KVCONFIG.XML and team file KVTEAMS2026.XML (made-up teams) are installed "
                        "with Kestrova in share/kestrova/examples (for example /usr/local/share/kestrova/examples), "
                        "and are in docs/examples of its source.");
}

}  // namespace

TfrmHelp::TfrmHelp(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName(QStringLiteral("frmHelp"));
  setWindowTitle(QStringLiteral("Kestrova Help"));
  setModal(true);
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  memHelp = new QPlainTextEdit(this);
  memHelp->setObjectName(QStringLiteral("memHelp"));
  memHelp->setReadOnly(true);
  // With the bar always present, the width left for wrapping does not depend on whether the text
  // is longer than the window.
  memHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memHelp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Set as plain text, so quotes, angle brackets and ampersands in the instructions or in a folder
  // name appear as they are and are not read as markup.
  memHelp->setPlainText(HelpText());
  // The stretch of 1 gives the text the extra height when the dialog grows, while the button row
  // keeps its own.
  layout->addWidget(memHelp, 1);

  btnClose = new QPushButton(QStringLiteral("Close"), this);
  // The default button answers Enter, so the help can be closed from the keyboard; Escape closes
  // it through QDialog's own handling.
  btnClose->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  // A starting size only, measured in the dialog's font so that it grows with larger text. With an
  // average character 8 pixels wide and a font height of 16, the window opens at 720 by 512.
  resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 32);

  connect(btnClose, &QPushButton::clicked, this, [this] { accept(); });
}

TfrmHelp::~TfrmHelp() = default;

QString TfrmHelp::HelpText() {
  // Both texts go into a single arg call, which replaces the two places in one pass. With chained
  // calls, a folder named "pool%2" would have its own "%2" replaced by the examples sentence.
  return QString::fromUtf8(Instructions).arg(QDir::toNativeSeparators(QDir::currentPath()), ExamplesSentence());
}
