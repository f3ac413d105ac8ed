// TfrmDownloadConfig: downloads the current configuration file and reads it again. User-interface thread.
#pragma once

#include <QDialog>

class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmDownloadConfig : public QDialog {
  Q_OBJECT

 public:
  TfrmDownloadConfig(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
