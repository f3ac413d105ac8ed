// TDBGrid: a read-only table view over a TDBGridModel that selects whole rows and follows the
// dataset's current row both ways: choosing a row scrolls the dataset, and a scroll of the
// dataset selects its row. User-interface thread only.
#pragma once

#include <QTableView>
#include <string>
#include <vector>

#include "app/ui/db/db_grid_model.h"

class TDataSource;

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const { return FModel->DataSource(); }
  void SetDataSource(TDataSource* dataSource) { FModel->SetDataSource(dataSource); }
  void SetColumns(const std::vector<TDBGridColumn>& columns) { FModel->SetColumns(columns); }
  TDBGridModel& Model() const { return *FModel; }

 private:
  void SelectCurrentRow(int row);
  void RowChosen(const QModelIndex& current);

  TDBGridModel* FModel;
  bool FFollowing = false;
};
