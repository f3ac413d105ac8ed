// TfrmMain: the program's main window: the menus, the tool bar and the status panel, and the
// commands that open and close tournaments and show the other windows. User-interface thread.
#pragma once

#include <QMainWindow>

#include "app/data/program_settings.h"
#include "app/ui/program_windows.h"

class QAction;
class QLabel;
class QMenu;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  TfrmMain(TdmodMain& dmodMain, kestrova::TPrompter& prompter, const kestrova::TProgramSettings& settings,
           kestrova::TProgramWindows& windows, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Sets the status panel and the enabled state of menus and buttons from the open tournament.
  void UpdateMenuState();

  // Show and close events, callable from tests.
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  // False when showing the window could not open the tables; the program then ends.
  bool TablesOpened() const { return FTablesOpened; }

  // File
  QAction* mnuFileNew = nullptr;
  QAction* mnuFileOpen = nullptr;
  QAction* mnuFileClose = nullptr;
  QAction* mnuFileExit = nullptr;
  // Setup
  QAction* DownloadCurrentConfig1 = nullptr;
  QAction* mnuSetupTourney = nullptr;
  QAction* mnuSetupTeams = nullptr;
  QAction* mnuSetupPlayers = nullptr;
  QAction* mnuSetupPicks = nullptr;
  QAction* mnuSetupResults = nullptr;
  QAction* mnuWhatIf = nullptr;
  // Reports
  QMenu* mnuReports = nullptr;
  QAction* BlankBracket1 = nullptr;
  QAction* CurrentStandings1 = nullptr;
  QAction* PlayerPicks1 = nullptr;
  QAction* ResultsBracket1 = nullptr;
  QAction* CreatePicksTextFile1 = nullptr;
  QAction* CreateStandingsTextFile1 = nullptr;
  // Help
  QAction* Contents1 = nullptr;
  QAction* About1 = nullptr;
  // Tool bar
  QAction* sbExit = nullptr;
  QAction* sbOpen = nullptr;
  QAction* sbClose = nullptr;
  QAction* sbSettings = nullptr;
  QAction* sbPlayers = nullptr;
  QAction* sbPicks = nullptr;
  QAction* sbActualResults = nullptr;
  QAction* sbStandings = nullptr;
  QAction* sbHelp = nullptr;
  QLabel* panStatus = nullptr;

  // Commands (main_window.cpp)
  void mnuFileNewClick();
  void mnuFileOpenClick();
  void mnuFileCloseClick();
  void sbCloseClick();
  void mnuFileExitClick();
  void mnuSetupTourneyClick();
  void sbSettingsClick();
  void mnuSetupPlayersClick();
  void sbPlayersClick();
  void sbStandingsClick();
  // Brackets (main_window_brackets.cpp)
  void mnuSetupPicksClick();
  void sbPicksClick();
  void mnuSetupResultsClick();
  void sbActualResultsClick();
  void mnuWhatIfClick();
  // Teams, download, help and about (main_window_setup.cpp)
  void mnuSetupTeamsClick();
  void DownloadCurrentConfig1Click();
  void Contents1Click();
  void sbHelpClick();
  void About1Click();
  // Reports and text files (main_window_reports.cpp)
  void BlankBracket1Click();
  void CurrentStandings1Click();
  void PlayerPicks1Click();
  void ResultsBracket1Click();
  void CreatePicksTextFile1Click();
  void CreateStandingsTextFile1Click();

 signals:
  // The window has closed for good: the program's loop ends.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SetClosedState();
  // Whether the open tournament's teams are set up; warns when not, for a command that needs them.
  bool TeamsReady();
  void ApplyMenuState(bool open, const QString& tourneyName);

  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
  const kestrova::TProgramSettings& FSettings;
  kestrova::TProgramWindows& FWindows;
  bool FShown = false;
  bool FTablesOpened = false;
};
