#include "app/ui/add_edit_player_window.h"

TfrmAddEditPlayer::TfrmAddEditPlayer(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {}
