// TfrmImport: chooses a ".KVX" file of the working directory for the bracket import. Shown
// modally by the bracket window, which reads ImportCancelled and ImportFileName afterwards.
// User-interface thread.
#pragma once

#include <QDialog>
#include <string>

class QListWidget;
class QPushButton;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmImport : public QDialog {
  Q_OBJECT

 public:
  TfrmImport(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmImport() override;

  // True unless "Import" chose a file; closing the window any other way is "Cancel".
  bool ImportCancelled = false;
  // The chosen file's full path in the file system's encoding (UTF-8); kept between uses.
  std::string ImportFileName;

  // Events, callable from tests.
  void FormShow();
  void btnImportClick();
  void btnCancelClick();

  QListWidget* lstFiles = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // The window frame's close and Escape.
  void reject() override;

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
