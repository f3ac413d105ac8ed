// The main window's setup commands.
#include "app/data/prompter.h"
#include "app/ui/main_window.h"

namespace {
void NotAvailableYet(kestrova::TPrompter& prompter) { prompter.ShowMessage("This command is not available yet."); }
}  // namespace

void TfrmMain::mnuSetupTeamsClick() { NotAvailableYet(FPrompter); }

void TfrmMain::DownloadCurrentConfig1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::Contents1Click() { NotAvailableYet(FPrompter); }

void TfrmMain::sbHelpClick() { NotAvailableYet(FPrompter); }

void TfrmMain::About1Click() { NotAvailableYet(FPrompter); }
