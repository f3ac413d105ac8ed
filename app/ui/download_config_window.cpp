#include "app/ui/download_config_window.h"

TfrmDownloadConfig::TfrmDownloadConfig(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
