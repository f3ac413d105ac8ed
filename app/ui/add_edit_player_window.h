// TfrmAddEditPlayer: the open tournament's pool players: add, rename, delete. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmAddEditPlayer : public QDialog {
  Q_OBJECT

 public:
  TfrmAddEditPlayer(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
