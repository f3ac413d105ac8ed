// TDBGridModel: a table model over a data source's dataset. It holds no copy of the rows: the
// grid's link asks the dataset to keep every row in its ring of record buffers, and each cell
// is read from there through the field (its display text), so the model always shows what the
// dataset holds. Columns are (field name, title) pairs. User-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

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

  // The dataset's current row, -1 while it is closed or empty.
  int CurrentRow() const;
  // Makes `row` the dataset's current row (a scroll of the dataset).
  void SetCurrentRow(int row);
  // The cell's display text, Windows-1252, as the view shows it.
  std::string CellText(int row, int column) const;
  // The column's field in the open dataset, or none.
  TField* ColumnField(int column) const;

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

  void Reset();
  void Scrolled();
  void UpdateFields();

  std::unique_ptr<TGridLink> FLink;
  std::vector<TDBGridColumn> FColumns;
  std::vector<TField*> FFields;
  int FRowCount = 0;
};
