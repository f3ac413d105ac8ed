/*
 * Builds the main window and turns menu and tool bar clicks into work on the data module and into
 * modal windows. The open tournament is known by the data module's CurrentTourneyId, 0 meaning
 * none; UpdateMenuState derives the status text and the enabled actions from it, so it has to run
 * after the id changes. The first show connects the database and opens the tables that the
 * handlers rely on. Closing is refused while a tournament is open, and otherwise shuts the memory
 * tables and then the database.
 */
#include "app/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/data/shared_row_edit.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "app/ui/select_tourney_window.h"
#include "app/ui/standings_window.h"
#include "app/ui/tool_bar_icons.h"
#include "app/ui/busy_cursor.h"
#include "app_version/version.h"
#include "db/components/qorvex_database.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/io/strings.h"

namespace {

// The build's version, the one About shows too.
constexpr const char* MainCaption = "Kestrova " KESTROVA_VERSION " - FREE NCAA Basketball Tournament Tracker";
constexpr const char* ClosedText = "TOURNAMENT CLOSED";
constexpr const char* OpenText = "OPEN:  ";
using kestrova::TeamsNotSetUp;
constexpr const char* NoTournaments = "No tournaments found -- Please use \"File/New Tournament\" from menu";
constexpr const char* CloseFirst = "Please close the open tournament first!";

// The status panel's two looks: white text would vanish on the panel's black background, so the
// state is carried by the colour of the text alone.
void SetStatus(QLabel& panel, const QString& text, const char* colour) {
  panel.setText(text);
  panel.setStyleSheet(QStringLiteral("QLabel { background-color: black; color: %1; font-weight: bold; "
                                     "padding: 4px 10px; }")
                          .arg(QLatin1String(colour)));
}

// Adding an action to a menu does not hand over ownership, so the action lives as long as owner,
// not as long as the menu.
QAction* MenuItem(QMenu& menu, const char* caption, QObject* owner) {
  QAction* action = new QAction(QString::fromLatin1(caption), owner);
  menu.addAction(action);
  return action;
}

QAction* ToolButton(QToolBar& bar, kestrova::TToolBarPicture picture, const char* hint, QObject* owner) {
  QAction* action = new QAction(kestrova::ToolBarIcon(picture), QString::fromLatin1(hint), owner);
  action->setToolTip(QString::fromLatin1(hint));
  action->setStatusTip(QString::fromLatin1(hint));
  bar.addAction(action);
  return action;
}

}  // namespace

// The order matters: SetClosedState works on the actions and the status label, so these are built
// first, and the size hint is taken last, when menus and tool bar are filled. No table is opened
// here; that waits for the first show.
TfrmMain::TfrmMain(TdmodMain& dmodMain, kestrova::TPrompter& prompter, const kestrova::TProgramSettings& settings,
                   kestrova::TProgramWindows& windows, QWidget* parent)
    : QMainWindow(parent), FDataModule(dmodMain), FPrompter(prompter), FSettings(settings), FWindows(windows) {
  setObjectName(QStringLiteral("frmMain"));
  QString caption = QString::fromLatin1(MainCaption);
  if (!FSettings.WebAddress.empty()) caption += QStringLiteral(" (") + kestrova::AnsiToQString(FSettings.WebAddress) + ')';
  setWindowTitle(caption);

  // ---- Menus ----
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  mnuFileNew = MenuItem(*file, "&New Tournament", this);
  mnuFileOpen = MenuItem(*file, "&Open Tournament", this);
  mnuFileClose = MenuItem(*file, "&Close Tournament", this);
  file->addSeparator();
  mnuFileExit = MenuItem(*file, "E&xit", this);
  mnuFileNew->setShortcut(QKeySequence::New);
  mnuFileOpen->setShortcut(QKeySequence::Open);
  mnuFileClose->setShortcut(QKeySequence::Close);
  mnuFileExit->setShortcut(QKeySequence::Quit);

  QMenu* setup = menuBar()->addMenu(QStringLiteral("&Setup"));
  DownloadCurrentConfig1 = MenuItem(*setup, "&Download Current Config", this);
  mnuSetupTourney = MenuItem(*setup, "Tournament &Settings", this);
  mnuSetupTeams = MenuItem(*setup, "&Teams/Regions", this);
  mnuSetupPlayers = MenuItem(*setup, "&Players", this);
  mnuSetupPicks = MenuItem(*setup, "Player Pic&ks", this);
  setup->addSeparator();
  mnuSetupResults = MenuItem(*setup, "Actual &Results Bracket", this);
  mnuWhatIf = MenuItem(*setup, "\"&What If\" Results Bracket", this);

  mnuReports = menuBar()->addMenu(QStringLiteral("&Reports"));
  BlankBracket1 = MenuItem(*mnuReports, "&Blank Bracket", this);
  CurrentStandings1 = MenuItem(*mnuReports, "&Current Standings", this);
  PlayerPicks1 = MenuItem(*mnuReports, "&Player Picks", this);
  ResultsBracket1 = MenuItem(*mnuReports, "&Results Bracket", this);
  mnuReports->addSeparator();
  CreatePicksTextFile1 = MenuItem(*mnuReports, "Create Pic&ks Text File", this);
  CreateStandingsTextFile1 = MenuItem(*mnuReports, "Create &Standings Text File", this);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  Contents1 = MenuItem(*help, "&Contents", this);
  help->addSeparator();
  About1 = MenuItem(*help, "&About", this);
  Contents1->setShortcut(QKeySequence::HelpContents);

  // ---- Tool bar ----
  using Picture = kestrova::TToolBarPicture;
  QToolBar* bar = addToolBar(QStringLiteral("Tools"));
  bar->setObjectName(QStringLiteral("sbMain"));
  bar->setMovable(false);
  bar->setFloatable(false);
  // Without this a right-click would bring up QMainWindow's own menu, in which the tool bar can be
  // hidden, and no action here would bring it back.
  bar->setContextMenuPolicy(Qt::PreventContextMenu);
  bar->setIconSize(QSize(32, 32));
  sbExit = ToolButton(*bar, Picture::Exit, "Exit Kestrova", this);
  sbOpen = ToolButton(*bar, Picture::Open, "Open Tournament", this);
  sbClose = ToolButton(*bar, Picture::Close, "Close Tournament", this);
  bar->addSeparator();
  sbSettings = ToolButton(*bar, Picture::Settings, "Tournament Settings", this);
  sbPlayers = ToolButton(*bar, Picture::Players, "Add/Edit Players", this);
  sbPicks = ToolButton(*bar, Picture::Picks, "Player Picks", this);
  sbActualResults = ToolButton(*bar, Picture::Results, "Actual Results", this);
  sbStandings = ToolButton(*bar, Picture::Standings, "Current Standings", this);
  bar->addSeparator();
  sbHelp = ToolButton(*bar, Picture::Help, "Help", this);

  // ---- Status panel ----
  panStatus = new QLabel(this);
  panStatus->setObjectName(QStringLiteral("panStatus"));
  panStatus->setAlignment(Qt::AlignCenter);
  QFont statusFont = panStatus->font();
  statusFont.setBold(true);
  // Scaled from the label's own font, so 10 points become 16. The minimum height is measured after
  // setFont, in the enlarged font.
  statusFont.setPointSizeF(statusFont.pointSizeF() * 1.6);
  panStatus->setFont(statusFont);
  panStatus->setMinimumHeight(panStatus->fontMetrics().height() * 2);
  setCentralWidget(panStatus);

  // ---- Handlers: every one runs through the guard, so no exception reaches the event loop ----
  const auto connectGuarded = [this](QAction* action, void (TfrmMain::*handler)()) {
    // The outer lambda lives as long as the connection and so copies the handler pointer; the
    // inner one may capture by reference because it is used only during the RunGuarded call.
    connect(action, &QAction::triggered, this, [this, handler] { kestrova::RunGuarded([&] { (this->*handler)(); }); });
  };
  connectGuarded(mnuFileNew, &TfrmMain::mnuFileNewClick);
  connectGuarded(mnuFileOpen, &TfrmMain::mnuFileOpenClick);
  connectGuarded(mnuFileClose, &TfrmMain::mnuFileCloseClick);
  connectGuarded(mnuFileExit, &TfrmMain::mnuFileExitClick);
  connectGuarded(DownloadCurrentConfig1, &TfrmMain::DownloadCurrentConfig1Click);
  connectGuarded(mnuSetupTourney, &TfrmMain::mnuSetupTourneyClick);
  connectGuarded(mnuSetupTeams, &TfrmMain::mnuSetupTeamsClick);
  connectGuarded(mnuSetupPlayers, &TfrmMain::mnuSetupPlayersClick);
  connectGuarded(mnuSetupPicks, &TfrmMain::mnuSetupPicksClick);
  connectGuarded(mnuSetupResults, &TfrmMain::mnuSetupResultsClick);
  connectGuarded(mnuWhatIf, &TfrmMain::mnuWhatIfClick);
  connectGuarded(BlankBracket1, &TfrmMain::BlankBracket1Click);
  connectGuarded(CurrentStandings1, &TfrmMain::CurrentStandings1Click);
  connectGuarded(PlayerPicks1, &TfrmMain::PlayerPicks1Click);
  connectGuarded(ResultsBracket1, &TfrmMain::ResultsBracket1Click);
  connectGuarded(CreatePicksTextFile1, &TfrmMain::CreatePicksTextFile1Click);
  connectGuarded(CreateStandingsTextFile1, &TfrmMain::CreateStandingsTextFile1Click);
  connectGuarded(Contents1, &TfrmMain::Contents1Click);
  connectGuarded(About1, &TfrmMain::About1Click);
  connectGuarded(sbExit, &TfrmMain::mnuFileExitClick);
  connectGuarded(sbOpen, &TfrmMain::mnuFileOpenClick);
  connectGuarded(sbClose, &TfrmMain::sbCloseClick);
  connectGuarded(sbSettings, &TfrmMain::sbSettingsClick);
  connectGuarded(sbPlayers, &TfrmMain::sbPlayersClick);
  connectGuarded(sbPicks, &TfrmMain::sbPicksClick);
  connectGuarded(sbActualResults, &TfrmMain::sbActualResultsClick);
  connectGuarded(sbStandings, &TfrmMain::sbStandingsClick);
  connectGuarded(sbHelp, &TfrmMain::sbHelpClick);

  // The window as it is stored: the closed state, before any table is open.
  SetClosedState();

  // A fixed window, centred on the screen, wide enough for the caption and the tool bar.
  const QSize size(qMax(sizeHint().width(), 640), sizeHint().height());
  // A width hint of 500 pixels gives 640, while one of 800 stays 800; the height follows the hint.
  setFixedSize(size);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

TfrmMain::~TfrmMain() = default;

// Shows the closed look without asking the data module, so it works before the database is
// connected. Unlike UpdateMenuState it leaves the tournament table's filter alone.
void TfrmMain::SetClosedState() { ApplyMenuState(false, QString()); }

// A gate for handlers that need the teams: on false the warning has already been shown, and the
// caller only has to return.
bool TfrmMain::TeamsReady() {
  if (FDataModule.TeamsAreSetUp()) return true;
  FPrompter.ShowWarning(TeamsNotSetUp);
  return false;
}

// Sets label and actions together from its arguments alone; tourneyName matters only when open is
// true. The configuration download and the help actions are in neither list, so they keep their
// state whether or not a tournament is open.
void TfrmMain::ApplyMenuState(bool open, const QString& tourneyName) {
  if (open)
    SetStatus(*panStatus, QString::fromLatin1(OpenText) + tourneyName, "lime");
  else
    SetStatus(*panStatus, QString::fromLatin1(ClosedText), "red");
  // New, Open and Exit are offered only while no tournament is open, in step with FormCloseQuery.
  // Disabling an action turns off its shortcut too.
  for (QAction* action : {mnuFileNew, mnuFileExit, sbExit, mnuFileOpen, sbOpen}) action->setEnabled(!open);
  for (QAction* action : {mnuSetupPlayers, mnuSetupPicks, mnuSetupResults, mnuSetupTeams, mnuSetupTourney, mnuWhatIf,
                          mnuFileClose, sbClose, sbStandings, sbSettings, sbPlayers, sbPicks, sbActualResults})
    action->setEnabled(open);
  mnuReports->setEnabled(open);
  // The menu's own action is what the menu bar shows greyed.
  mnuReports->menuAction()->setEnabled(open);
}

// For an id above 0 the name comes from the row on which tblTourneys stands, so the table must be
// open and on the tournament's row before the call. Otherwise the table's filter is lifted as
// well, so that it no longer hides rows.
void TfrmMain::UpdateMenuState() {
  if (FDataModule.CurrentTourneyId <= 0) {
    ApplyMenuState(false, QString());
    FDataModule.tblTourneys->SetFiltered(false);
  } else {
    ApplyMenuState(true, kestrova::AnsiToQString(FDataModule.tblTourneys->FieldByName("Name").AsString()));
  }
}

// ---- Show and close ----

void TfrmMain::FormShow() {
  // The connection comes before the tables that need it. An exception at any step skips the rest
  // and ends in showEvent's guard.
  FDataModule.DatabaseMain->SetConnected(true);
  FDataModule.tblTeams->Open();
  FDataModule.tblPlayers->Open();
  FDataModule.tblPicks2->Open();
  FDataModule.tblTourneys->Open();
  FDataModule.CurrentTourneyId = 0;
  SetClosedState();
}

bool TfrmMain::FormCloseQuery() {
  if (FDataModule.CurrentTourneyId != 0) {
    FPrompter.ShowWarning(CloseFirst);
    return false;
  }
  return true;
}

// Runs only after FormCloseQuery has agreed. SetPersistent(false) must precede each Close, since
// it is Close that would write the file; the database is disconnected last, once these tables are
// closed.
void TfrmMain::FormClose() {
  FDataModule.memReport1->Close();
  // Closing a persistent memory table writes its file; the working sets are left unsaved.
  FDataModule.memPicks->SetPersistent(false);
  FDataModule.memPicks->Close();
  FDataModule.memPicksImp->SetPersistent(false);
  FDataModule.memPicksImp->Close();
  FDataModule.DatabaseMain->SetConnected(false);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, for example on a restore from the minimised
  // state. With FShown they are kept from running FormShow again, which would set CurrentTourneyId
  // back to 0 under an open tournament.
  if (event->spontaneous() || FShown) return;
  // Set before the attempt, so a failed opening is not repeated by a later show; FTablesOpened
  // keeps the guard's result.
  FShown = true;
  FTablesOpened = kestrova::RunGuarded([this] { FormShow(); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Starts as false, so that an exception in the query, held by the guard, keeps the window open.
  bool canClose = false;
  kestrova::RunGuarded([&] { canClose = FormCloseQuery(); });
  if (!canClose) {
    event->ignore();
    return;
  }
  // Guarded separately: even if closing the tables throws, the event is accepted and Closed is
  // emitted.
  kestrova::RunGuarded([this] { FormClose(); });
  event->accept();
  emit Closed();
}

// ---- File ----

void TfrmMain::mnuFileNewClick() {
  TQORVEXTable& tourneys = *FDataModule.tblTourneys;
  // Starts a new row that is filled with defaults but not posted here. The edit window opens on
  // this pending row, with NewMode telling it so, which is why the defaults are set before exec.
  tourneys.Insert();
  tourneys.FieldByName("Name").SetAsString("New Basketball Tournament");
  tourneys.FieldByName("StatusFlag").SetAsString("A");
  tourneys.FieldByName("r0p").SetAsInteger(1);
  tourneys.FieldByName("r1p").SetAsInteger(1);
  tourneys.FieldByName("r2p").SetAsInteger(2);
  tourneys.FieldByName("r3p").SetAsInteger(3);
  tourneys.FieldByName("r4p").SetAsInteger(5);
  tourneys.FieldByName("r5p").SetAsInteger(7);
  tourneys.FieldByName("r6p").SetAsInteger(10);
  FWindows.frmAddEditTourney->NewMode = true;
  FWindows.frmAddEditTourney->exec();
}

void TfrmMain::mnuFileOpenClick() {
  TQORVEXQuery& query = *FDataModule.qMisc3;
  query.Close();
  query.SQL().Clear();
  query.SQL().Add("SELECT Id FROM Tourneys");
  query.Open();
  // The answer is kept in a variable so that the query can be closed before a warning or a modal
  // window appears.
  const bool none = query.IsEmpty();
  query.Close();
  if (none) {
    FPrompter.ShowWarning(NoTournaments);
    return;
  }
  const std::string activeName = FDataModule.ActiveTourneyName();
  // "NONE-ACTIVE" stands for no active tournament, and the window is then prepared without a name.
  // If the active one were called "Spring Cup", the window would be prepared with UseCurrentActive
  // and that name.
  if (activeName == "NONE-ACTIVE")
    FWindows.frmSelectTourney->Prepare(TfrmSelectTourney::ActivateDifferent, std::string());
  else
    FWindows.frmSelectTourney->Prepare(TfrmSelectTourney::UseCurrentActive, activeName);
  FWindows.frmSelectTourney->exec();
  // Runs whatever the user did in the window; if CurrentTourneyId is still 0, the closed look
  // simply stays.
  UpdateMenuState();
}

// The id is cleared first because UpdateMenuState decides by it. BadTeamsBuilt is reset so that
// the flag does not carry over to the next tournament opened.
void TfrmMain::mnuFileCloseClick() {
  FDataModule.CurrentTourneyId = 0;
  FDataModule.BadTeamsBuilt = false;
  UpdateMenuState();
}

void TfrmMain::sbCloseClick() { mnuFileCloseClick(); }

// close() sends a close event, so Exit passes through closeEvent and FormCloseQuery just like the
// frame's own button.
void TfrmMain::mnuFileExitClick() { close(); }

// ---- Setup ----

void TfrmMain::mnuSetupTourneyClick() {
  // The settings as stored now, whichever program saved them last.
  FDataModule.ReadStoredRows(*FDataModule.tblTourneys);
  // Comes after the refresh, so that editing starts from the stored values and not from older ones
  // held by the table.
  kestrova::EditSharedRow(*FDataModule.tblTourneys, "This tournament's settings", true);
  FWindows.frmAddEditTourney->NewMode = false;
  FWindows.frmAddEditTourney->exec();
  // A renamed tournament shows its new name in the status panel at once.
  UpdateMenuState();
}

void TfrmMain::sbSettingsClick() { mnuSetupTourneyClick(); }

void TfrmMain::mnuSetupPlayersClick() { FWindows.frmAddEditPlayer->exec(); }

void TfrmMain::sbPlayersClick() { mnuSetupPlayersClick(); }

// Computes the standings afresh on each use once the teams are set up. The inner block ends the
// busy cursor before the modal window opens. That window is shown even when the standings table is
// not active; only the move to the first row depends on it.
void TfrmMain::sbStandingsClick() {
  if (!TeamsReady()) return;
  {
    const kestrova::TBusyCursor busy;
    FDataModule.ComputeStandings(false);
  }
  // Without the tournament's row nothing was computed and the standings may not be open yet.
  if (FDataModule.memStandings->Active()) FDataModule.memStandings->First();
  FWindows.frmStandings->exec();
}
