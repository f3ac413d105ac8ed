// TfrmAddEditTourney: the settings of one tournament, new or open. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmAddEditTourney : public QDialog {
  Q_OBJECT

 public:
  TfrmAddEditTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
