// TfrmAddEditTeams: the open tournament's teams, regions and play-in region, with the team imports. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmAddEditTeams : public QDialog {
  Q_OBJECT

 public:
  TfrmAddEditTeams(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
