// The main window's brackets commands.
#include "app/data/prompter.h"
#include "app/ui/main_window.h"

namespace {
void NotAvailableYet(kestrova::TPrompter& prompter) { prompter.ShowMessage("This command is not available yet."); }
}  // namespace

void TfrmMain::mnuSetupPicksClick() { NotAvailableYet(FPrompter); }

void TfrmMain::sbPicksClick() { NotAvailableYet(FPrompter); }

void TfrmMain::mnuSetupResultsClick() { NotAvailableYet(FPrompter); }

void TfrmMain::sbActualResultsClick() { NotAvailableYet(FPrompter); }

void TfrmMain::mnuWhatIfClick() { NotAvailableYet(FPrompter); }
