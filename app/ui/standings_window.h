// TfrmStandings: the standings grid, by total or by possible points, on the actual or the what-if results. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmStandings : public QDialog {
  Q_OBJECT

 public:
  TfrmStandings(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
