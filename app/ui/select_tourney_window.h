// TfrmSelectTourney: opens a tournament: the active one, or another one that becomes the active
// one. The caller picks the starting choice with Prepare, then shows the window; OK sets the data
// module's open tournament. User-interface thread.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class TDBLookupComboBox;
class TDBRadioGroup;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmSelectTourney : public QDialog {
  Q_OBJECT

 public:
  // The radio group's items.
  enum TChoice { UseCurrentActive = 0, ActivateDifferent = 1 };

  TfrmSelectTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmSelectTourney() override;

  // The caller's preparation: which item is chosen, and the active tournament's name (Windows-1252).
  void Prepare(TChoice choice, const std::string& activeName);

  void FormShow();
  void rgChoiceClick();
  void btnOKClick();
  void btnCancelClick();

  TDBRadioGroup* rgChoice = nullptr;
  QLineEdit* edtActiveName = nullptr;
  TDBLookupComboBox* cboTourney = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
