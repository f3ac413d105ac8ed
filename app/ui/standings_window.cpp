#include "app/ui/standings_window.h"

TfrmStandings::TfrmStandings(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
