/*
 * Shows the standings held in the data module's memStandings and computes them again whenever one
 * of the two check boxes is clicked. Both clicks go through Recompute, which closes the table,
 * chooses its index and has the data module compute the rows. Every way of leaving the window
 * closes the table, but the index and the sort box keep their setting for the next showing.
 */
#include "app/ui/standings_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/data/data_module.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/exception_guard.h"
#include "app/ui/busy_cursor.h"
#include "memtable/rvx_mem_table.h"

TfrmStandings::TfrmStandings(TdmodMain& dmodMain, kestrova::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), FDataModule(dmodMain), FPrompter(prompter) {
  setObjectName("frmStandings");
  setWindowTitle(QStringLiteral("Current Standings"));
  gridStandings = new TDBGrid(this);
  gridStandings->setObjectName("gridStandings");
  gridStandings->SetColumns({{"PlayerName", "Player Name"},
                             {"Points0", "Play-In"},
                             {"Points1", "Round 1"},
                             {"Points2", "Round 2"},
                             {"Points3", "Round 3"},
                             {"Points4", "Round 4"},
                             {"Points5", "SemiFinals"},
                             {"Points6", "Final"},
                             {"PointsTot", "TOTAL"},
                             {"Potential", "POSSIBLE"}});
  gridStandings->SetDataSource(FDataModule.dsStandings);
  // The names take what room the window has; the points keep to their width.
  gridStandings->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  chkWhatIf = new QCheckBox(QStringLiteral("Show Standings Based on \"What If\" Results"), this);
  chkWhatIf->setObjectName("chkWhatIf");
  chkSort = new QCheckBox(QStringLiteral("Sort list by POSSIBLE Points"), this);
  chkSort->setObjectName("chkSort");
  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);

  auto* options = new QHBoxLayout;
  options->addWidget(chkWhatIf);
  options->addSpacing(24);
  options->addWidget(chkSort);
  options->addStretch(1);
  options->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(gridStandings, 1);
  layout->addLayout(options);
  resize(900, 520);

  // The clicked signal comes from the user only. A setChecked call in the code does not raise it,
  // so FormShow can clear the box without starting a second computation.
  connect(chkWhatIf, &QCheckBox::clicked, this, [this] { kestrova::RunGuarded([this] { chkWhatIfClick(); }); });
  connect(chkSort, &QCheckBox::clicked, this, [this] { kestrova::RunGuarded([this] { chkSortClick(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { kestrova::RunGuarded([this] { Button1Click(); }); });
}

void TfrmStandings::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  kestrova::RunGuarded([this] { FormShow(); });
}

void TfrmStandings::FormShow() {
  // With "What If" unchecked nothing is computed here, and the grid shows memStandings as the
  // caller left it. The sort box is not reset.
  if (!chkWhatIf->isChecked()) return;
  chkWhatIf->setChecked(false);
  // Computes the actual results, since setChecked alone does not run the handler.
  chkWhatIfClick();
}

void TfrmStandings::chkWhatIfClick() { Recompute(); }

void TfrmStandings::chkSortClick() { Recompute(); }

// Reads both check boxes each time, so either click gives the right order and the right results
// together. The table is closed first, so the index is changed while it holds no open rows.
void TfrmStandings::Recompute() {
  TrvxMemTable& standings = *FDataModule.memStandings;
  standings.Close();
  if (chkSort->isChecked()) {
    standings.SetIndexFieldNames("Potential");
    standings.SetIndexName("IndexPotentialDesc");
  } else {
    standings.SetIndexFieldNames("PointsTot");
    standings.SetIndexName("IndexPointsDesc");
  }
  // Lasts until the end of the function, so the cursor is restored even if ComputeStandings
  // throws.
  const kestrova::TBusyCursor busy;
  FDataModule.ComputeStandings(chkWhatIf->isChecked());
  // The table may still be closed after the computation, and moving the cursor needs an open one.
  // The grid then starts at the top of the chosen order.
  if (standings.Active()) standings.First();
}

void TfrmStandings::Button1Click() {
  // Runs before accept in the same guarded call, so an exception from Close leaves the window
  // open.
  FDataModule.memStandings->Close();
  accept();
}

// QDialog sends Escape and the close box here and not to Button1Click, so the table has to be
// closed here as well. QDialog::reject stays outside the guarded part and does the actual closing
// of the window.
void TfrmStandings::reject() {
  kestrova::RunGuarded([this] { FDataModule.memStandings->Close(); });
  QDialog::reject();
}
