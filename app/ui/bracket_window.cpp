#include "app/ui/bracket_window.h"

TfrmBracket::TfrmBracket(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
