// TfrmAddEditTeams: the open tournament's row of Teams: the 64 team names by region and seed, the
// play-in pair and its region, the region names, and the two team imports (from the local team
// file, or downloaded first from one of the configuration's addresses). The caller puts tblTeams
// into edit or insert state on the open tournament's row before showing it; Save posts the row,
// Cancel drops it. User-interface thread.
#pragma once

#include <QDialog>

#include <array>
#include <string>
#include <vector>

#include "app/data/program_settings.h"

class QLabel;
class QPushButton;
class TDBEdit;
class TDBRadioGroup;
class TdmodMain;

namespace kestrova {
class TPrompter;
struct TTeamFileValue;
}

class TfrmAddEditTeams : public QDialog {
  Q_OBJECT

 public:
  TfrmAddEditTeams(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmAddEditTeams() override;

  // The settings the instant import uses (its time-out); the main window passes its own.
  void SetSettings(const kestrova::TProgramSettings& settings) { FSettings = settings; }

  // Set while the window is shown.
  bool FormActive = false;

  // Showing: FormActive, and the play-in controls enabled only for a tournament with a play-in game.
  void FormShow();
  // The play-in region was chosen: "PLAYIN-TBA" leaves the other regions' 16-seed slots (a single
  // blank, which the table stores as empty) and goes into the chosen region's.
  void rgPlayInRegionClick();
  // Stores the play-in region in the tournament, places the play-in game, posts the row, closes.
  void btnSaveClick();
  // Drops the row's changes and closes.
  void btnCancelClick();
  // Fills the row from the team file in the pool folder; the values stay unposted until Save.
  void btnImportClick();
  // Downloads the team file from one of the configuration's addresses, then fills the row from it.
  void btnInstantImportClick();

  // Team1Name to Team66Name at index 1 to 66 (index 0 unused).
  std::array<TDBEdit*, 67> edtTeams{};
  // Region1Name to Region4Name at index 1 to 4.
  std::array<TDBEdit*, 5> edtRegions{};
  QLabel* lblNote = nullptr;
  QLabel* lblPlayInGame = nullptr;
  QLabel* lblPlayInA = nullptr;
  QLabel* lblPlayInB = nullptr;
  QLabel* lblPlayInWinner = nullptr;
  QLabel* lblPlayInSeed = nullptr;
  TDBRadioGroup* rgPlayInRegion = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnInstantImport = nullptr;

  // The addresses (with the team file's name) an instant import draws from: those of the last
  // reading of the configuration that are not empty.
  std::vector<std::string> InstantImportUrls() const;

 public slots:
  // Closing the window any other way (Escape, the title bar) is Cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Writes every value into the row, or none: a value the row refuses puts back those written.
  void ApplyTeamValues(const std::vector<kestrova::TTeamFileValue>& values);

  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
  kestrova::TProgramSettings FSettings;
  // Set while a download runs in its local event loop: the window neither closes nor takes a
  // second command meanwhile.
  bool FDownloading = false;
};
