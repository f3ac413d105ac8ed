// The main window's teams, configuration download, help and about commands.
#include <string>

#include "app/data/data_module.h"
#include "app/data/shared_row_edit.h"
#include "app/ui/about_window.h"
#include "app/ui/add_edit_teams_window.h"
#include "app/ui/download_config_window.h"
#include "app/ui/help_window.h"
#include "app/ui/main_window.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"

void TfrmMain::mnuSetupTeamsClick() {
  TQORVEXTable& teams = *FDataModule.tblTeams;
  // Another program may have made or changed the row: one made there is edited, not made twice.
  FDataModule.FilterOpenTourneyTeams();
  if (!teams.Eof()) {
    kestrova::EditSharedRow(teams, "The teams of this tournament", true);
  } else {
    teams.Insert();
    teams.FieldByName("TourneyId").SetAsInteger(FDataModule.CurrentTourneyId);
    for (int region = 1; region <= 4; ++region)
      teams.FieldByName("Region" + std::to_string(region) + "Name").SetAsString("Region #" + std::to_string(region));
    teams.FieldByName("PlayInRegion").SetAsInteger(1);
  }
  FWindows.frmAddEditTeams->SetSettings(FSettings);
  FWindows.frmAddEditTeams->exec();
}

void TfrmMain::DownloadCurrentConfig1Click() {
  FWindows.frmDownloadConfig->SetSettings(FSettings);
  FWindows.frmDownloadConfig->exec();
}

void TfrmMain::Contents1Click() { FWindows.frmHelp->exec(); }

void TfrmMain::sbHelpClick() { Contents1Click(); }

void TfrmMain::About1Click() {
  FWindows.frmAbout->SetSettings(FSettings);
  FWindows.frmAbout->exec();
}
