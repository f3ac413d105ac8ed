// TfrmSelectTourney: opens the active tournament or makes another one active. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmSelectTourney : public QDialog {
  Q_OBJECT

 public:
  TfrmSelectTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
