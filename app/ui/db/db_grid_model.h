// TDBGridModel: a table model over a data source's dataset. Rows are read through the dataset's
// fields (their display texts) by one scan after the dataset changes, done when control returns
// to the event loop, so that filling a table row by row costs one read, not one per row; a change
// of the current row's fields shows at once. Columns are (field name, title) pairs.
// User-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_set.h"

class TDataSource;
class TField;

struct TDBGridColumn {
  std::string FieldName;
  // Windows-1252; the field's display name when empty.
  std::string Title;
};

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* dataSource);
  // Without columns every visible field is shown under its display name.
  const std::vector<TDBGridColumn>& Columns() const { return FColumns; }
  void SetColumns(const std::vector<TDBGridColumn>& columns);

  // Reads the rows again now if the dataset changed since they were read (otherwise this happens
  // when control returns to the event loop).
  void Refresh();
  // The dataset's current row, -1 while it is closed or empty.
  int CurrentRow() const { return FCurrentRow; }
  // Makes `row` the dataset's current row (a scroll of the dataset).
  void SetCurrentRow(int row);
  // The cell's display text, Windows-1252, as the view shows it.
  std::string CellText(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // The dataset's current row changed (a scroll, or the rows were read again).
  void CurrentRowChanged(int row);

 private:
  class TGridLink;
  friend class TGridLink;

  struct TRow {
    TBookmark Bookmark;
    std::vector<std::string> Cells;
  };

  void MarkStale();
  void ReadRows();
  void FindCurrentRow();
  void CurrentFieldChanged();
  std::vector<TField*> ShownFields() const;

  std::unique_ptr<TGridLink> FLink;
  std::vector<TDBGridColumn> FColumns;
  // The titles shown, fixed when the rows are read.
  std::vector<std::string> FTitles;
  std::vector<TRow> FRows;
  int FCurrentRow = -1;
  bool FStale = true;
  bool FReadQueued = false;
};
