/*
 * Passes row changes between the view's selection and the model's current row, with FFollowing
 * marking the changes that came from the model.
 */
#include "app/ui/db/db_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "app/ui/exception_guard.h"

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), FModel(new TDBGridModel(this)) {
  setModel(FModel);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAlternatingRowColors(true);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setHighlightSections(false);
  connect(FModel, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::SelectCurrentRow);
  // ReadRows resets with the current row at -1, so this clears the selection; the
  // CurrentRowChanged that follows selects the row found.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
    resizeColumnsToContents();
    SelectCurrentRow(FModel->CurrentRow());
  });
  // Must come after setModel, which gives the view a new selection model.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { RowChosen(current); });
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SelectCurrentRow(int row) {
  // Setting the index emits currentRowChanged at once; the flag keeps RowChosen from sending that
  // row back to the dataset.
  FFollowing = true;
  if (row < 0) {
    selectionModel()->clear();
  } else {
    const QModelIndex index = FModel->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  }
  FFollowing = false;
}

void TDBGrid::RowChosen(const QModelIndex& current) {
  if (FFollowing || !current.isValid()) return;
  kestrova::RunGuarded([&] { FModel->SetCurrentRow(current.row()); });
}
