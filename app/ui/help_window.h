// TfrmHelp: a resizable window of getting-started instructions (the pool folder, tournaments, point
// values, the play-in game, bonus points, teams and their imports, picks and results) with a Close
// button.
// User-interface thread.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmHelp : public QDialog {
  Q_OBJECT

 public:
  TfrmHelp(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmHelp() override;

  // The instructions the window shows, naming the pool folder (the working directory) and where
  // the example files are.
  static QString HelpText();

  QPlainTextEdit* memHelp = nullptr;
  QPushButton* btnClose = nullptr;

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
