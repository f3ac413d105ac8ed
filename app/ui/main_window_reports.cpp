// The main window's reports commands.
#include "app/data/prompter.h"
#include "app/ui/main_window.h"

namespace {
void NotAvailableYet(kestrova::TPrompter& prompter) { prompter.ShowMessage("This command is not available yet."); }
}  // namespace

void TfrmMain::BlankBracket1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::CurrentStandings1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::PlayerPicks1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::ResultsBracket1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::CreatePicksTextFile1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::CreateStandingsTextFile1Click() { NotAvailableYet(FPrompter); }
