// TfrmStandings: the standings of the open tournament in a grid, ordered by total or by possible
// points, on the actual or the what-if results. The order chosen last stays in force for the
// next showing and for the standings report and text file. User-interface thread.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class TDBGrid;
class TdmodMain;

namespace kestrova {
class TPrompter;
}

class TfrmStandings : public QDialog {
  Q_OBJECT

 public:
  TfrmStandings(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent = nullptr);

  // Back to the actual results: unchecking "What If" computes them again when it was checked.
  void FormShow();
  // Both reorder and recompute: memStandings is closed, its index chosen from chkSort, and the
  // standings computed on the actual or the what-if results as chkWhatIf says.
  void chkWhatIfClick();
  void chkSortClick();
  // Closes memStandings and the window.
  void Button1Click();

  TDBGrid* gridStandings;
  QCheckBox* chkWhatIf;
  QCheckBox* chkSort;
  QPushButton* Button1;

 protected:
  void showEvent(QShowEvent* event) override;
  // Escape and the close box leave as "Close" does.
  void reject() override;

 private:
  void Recompute();

  TdmodMain& FDataModule;
  kestrova::TPrompter& FPrompter;
};
