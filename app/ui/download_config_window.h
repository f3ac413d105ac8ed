// TfrmDownloadConfig: downloads the current configuration file "KVCONFIG.XML" from the download
// host of the settings file and reads it again; a failed download leaves the old file and the
// values read from it as they were. User-interface thread.
#pragma once

#include <QDialog>

#include "app/data/program_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmDownloadConfig : public QDialog {
  Q_OBJECT

 public:
  TfrmDownloadConfig(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmDownloadConfig() override;

  // The settings the download uses (DownloadHost, HttpTimeoutSeconds); the main window passes its own.
  void SetSettings(const kestrova::TProgramSettings& settings) { FSettings = settings; }

  // The address of the configuration file, or empty when DownloadHost is not set (or not a host).
  QString DownloadUrl() const;

  // Showing: the configuration's year, when there is one.
  void FormShow();
  void btnDownloadClick();

  QLabel* lblCurrent = nullptr;
  QLineEdit* edtYear = nullptr;
  QPushButton* btnDownload = nullptr;
  QPushButton* btnClose = nullptr;

 public slots:
  // Escape and the title bar close the window, but not while a download runs.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
  kestrova::TProgramSettings FSettings;
  bool FDownloading = false;
};
