// The main window's bracket commands: a player's picks, the actual results and the what-if results,
// each edited in the bracket window.
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/data/shared_row_edit.h"
#include "app/data/table_filter.h"
#include "app/ui/bracket_window.h"
#include "app/ui/main_window.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"

namespace {


// Shows the results ("R") or what-if ("W") row of the open tournament in the bracket window,
// making the row on first use.
void ShowResultsBracket(TdmodMain& dmod, TfrmBracket& bracket, bool whatIf) {
  TQORVEXTable& picks = *dmod.tblPicks2;
  const std::string type = whatIf ? "W" : "R";
  const std::string filter =
      "(TourneyId = " + std::to_string(dmod.CurrentTourneyId) + ") and (PlayerType = '" + type + "')";
  // The row as stored now: another program may have saved these results, or made the row.
  dmod.FilterStoredRows(picks, filter);
  if (picks.Eof()) {
    picks.SetFiltered(false);
    picks.Append();
    picks.FieldByName("TourneyId").SetAsInteger(dmod.CurrentTourneyId);
    picks.FieldByName("PlayerId").SetAsInteger(whatIf ? dmod.WhatIfPlayerId : dmod.ResultsPlayerId);
    picks.FieldByName("PlayerType").SetAsString(type);
    picks.Post();
    kestrova::FilterTable(picks, filter);
    picks.First();
  }
  try {
    kestrova::EditSharedRow(picks, whatIf ? "The \"what if\" results" : "The actual results", true);
    bracket.ResultsMode = !whatIf;
    bracket.WhatIfMode = whatIf;
    bracket.exec();
  } catch (...) {
    // Refused or failed, the table is left unfiltered for the other commands, as after the window.
    picks.SetFiltered(false);
    throw;
  }
  picks.SetFiltered(false);
}

}  // namespace

void TfrmMain::mnuSetupPicksClick() {
  if (!TeamsReady()) return;
  TQORVEXTable& picks = *FDataModule.tblPicks2;
  picks.SetFiltered(false);
  FWindows.frmBracket->ResultsMode = false;
  FWindows.frmBracket->WhatIfMode = false;
  FWindows.frmBracket->exec();
  picks.SetFiltered(false);
}

void TfrmMain::sbPicksClick() { mnuSetupPicksClick(); }

void TfrmMain::mnuSetupResultsClick() {
  if (!TeamsReady()) return;
  ShowResultsBracket(FDataModule, *FWindows.frmBracket, false);
}

void TfrmMain::sbActualResultsClick() { mnuSetupResultsClick(); }

void TfrmMain::mnuWhatIfClick() {
  if (!TeamsReady()) return;
  ShowResultsBracket(FDataModule, *FWindows.frmBracket, true);
}
