#include "app/ui/add_edit_teams_window.h"

TfrmAddEditTeams::TfrmAddEditTeams(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
