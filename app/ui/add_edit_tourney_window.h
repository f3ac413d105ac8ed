// TfrmAddEditTourney: the settings of one tournament (name, points per round, play-in game, narrow
// reports, upset bonus), for a tournament just created or for the open one. The caller puts
// tblTourneys into insert or edit state and sets NewMode before showing it. User-interface thread.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TDBCheckBox;
class TDBEdit;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmAddEditTourney : public QDialog {
  Q_OBJECT

 public:
  TfrmAddEditTourney(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);
  ~TfrmAddEditTourney() override;

  // Set by the caller: the row is a tournament being added.
  bool NewMode = false;

  // Showing: the play-in edit's state, then the bonus controls from the row.
  void FormShow();
  void LoadBonusControls();
  // The round boxes need a bonus mode; the flat points edit only the flat mode.
  void UpdateBonusControls();
  void chkPlayInClick();
  // Stores the bonus controls, posts the row and, for a new tournament, adds its pseudo-players.
  // An enabled box changed to anything but a whole number from 0 to 100000 (emptied, say) is
  // refused with a message naming it, and leaves the row unposted and the window open; a disabled
  // box that holds such a text keeps the value stored before the window opened.
  void btnSaveClick();
  // Drops the row's changes (a new row entirely) and closes.
  void btnCancelClick();

  TDBEdit* edtName = nullptr;
  // r0p (play-in) to r6p (final). These and the flat points edit take decimal digits only.
  std::array<TDBEdit*, 7> edtPoints{};
  QLabel* lblPlayIn = nullptr;
  TDBCheckBox* chkNarrowRpt = nullptr;
  TDBCheckBox* chkPlayIn = nullptr;
  QGroupBox* grpBonus = nullptr;
  QRadioButton* rbNoBonus = nullptr;
  QRadioButton* rbFlatPoints = nullptr;
  QRadioButton* rbSeedDifference = nullptr;
  QRadioButton* rbSeedNumber = nullptr;
  // Rounds 1 to 6.
  std::array<QCheckBox*, 6> chkBonus{};
  QLineEdit* edtFlatPoints = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

 public slots:
  // Closing the window any other way (Escape, the title bar) is Cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool RowBeingEdited() const;
  // Refuses, with a message naming the box and the range, a box changed to anything but a whole
  // number from 0 to 100000.
  bool PointsInRange();
  // Puts back, in the row, the values from before the window opened of the disabled points boxes
  // whose texts Save would refuse.
  void KeepDisabledPoints();

  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
  // The points boxes' texts as the window showed them, and their columns' values then.
  std::array<QString, 7> FShownPoints;
  std::array<std::string, 7> FStoredPoints;
  QString FShownFlatPoints;
};
