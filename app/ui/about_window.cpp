#include "app/ui/about_window.h"

TfrmAbout::TfrmAbout(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
