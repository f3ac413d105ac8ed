// TfrmAbout: the program's name and version, its maker, a picture, a short note and the web
// address of the settings file as a link that opens in the browser. A click anywhere closes it.
// User-interface thread.
#pragma once

#include <QDialog>
#include <QPixmap>

#include "app/data/program_settings.h"

class QLabel;
class QPushButton;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  TfrmAbout(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmAbout() override;

  // The web address shown as the link; the main window passes its settings.
  void SetSettings(const kestrova::TProgramSettings& settings);

  // The picture: a basketball over the lines of a bracket, drawn by the program itself.
  static QPixmap Picture(int size);

  QLabel* imgLogo = nullptr;
  QLabel* lblProduct = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblMaker = nullptr;
  QLabel* lblNote = nullptr;
  QLabel* lblWebAddress = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
