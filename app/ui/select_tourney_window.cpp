#include "app/ui/select_tourney_window.h"

TfrmSelectTourney::TfrmSelectTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
