// TfrmBracket: the bracket editor, in player, results or what-if mode, with the exchange-file export and import. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmBracket : public QDialog {
  Q_OBJECT

 public:
  TfrmBracket(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
