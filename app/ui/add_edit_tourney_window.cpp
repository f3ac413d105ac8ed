#include "app/ui/add_edit_tourney_window.h"

TfrmAddEditTourney::TfrmAddEditTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
