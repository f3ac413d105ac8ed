/*
 * Keeps a copy of the dataset's rows, each as a bookmark and its display texts, and answers the
 * view from that copy. Dataset events arrive through the link and mark the copy stale, look up the
 * current row again or renew one row's texts. ReadRows replaces a stale copy within a model reset.
 * The bookmarks join the two sides: FindCurrentRow matches the dataset's position to a row, and
 * SetCurrentRow sends the dataset to a row's bookmark.
 */
#include "app/ui/db/db_grid_model.h"

#include <QMetaObject>

#include "app/ui/db/data_set_scan.h"
#include "app/ui/db/numeric_field.h"
#include "app/ui/exception_guard.h"
#include "app/ui/qt_text.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

class TDBGridModel::TGridLink : public TDataLink {
 public:
  explicit TGridLink(TDBGridModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel.MarkStale(); }
  // A scan changes the dataset's position itself; taking its events for changes would mark the
  // copy stale again while it is being read. A quiet move leaves the rows as they are, so only the
  // current row is looked up.
  void DataSetChanged() override {
    if (kestrova::DataSetScanRunning()) return;
    if (kestrova::DataSetMoveRunning()) {
      FModel.FindCurrentRow();
      return;
    }
    FModel.MarkStale();
  }
  void DataSetScrolled(int) override {
    if (kestrova::DataSetScanRunning()) return;
    FModel.FindCurrentRow();
  }
  void LayoutChanged() override { FModel.MarkStale(); }
  void RecordChanged(TField* field) override {
    if (field != nullptr && !kestrova::DataSetScanRunning()) FModel.CurrentFieldChanged();
  }

 private:
  TDBGridModel& FModel;
};

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent), FLink(std::make_unique<TGridLink>(*this)) {}

TDBGridModel::~TDBGridModel() = default;

TDataSource* TDBGridModel::DataSource() const { return FLink->DataSource(); }

void TDBGridModel::SetDataSource(TDataSource* dataSource) {
  FLink->SetDataSource(dataSource);
  MarkStale();
}

void TDBGridModel::SetColumns(const std::vector<TDBGridColumn>& columns) {
  FColumns = columns;
  MarkStale();
  Refresh();
}

void TDBGridModel::Refresh() {
  if (FStale) ReadRows();
}

// Many changes in a row queue one read: the first sets FReadQueued and the others return early.
// The flag is cleared before Refresh, so a change during the read can queue another. If Refresh
// was called directly in the meantime, the queued call finds nothing stale.
void TDBGridModel::MarkStale() {
  FStale = true;
  if (FReadQueued) return;
  FReadQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FReadQueued = false;
        kestrova::RunGuarded([this] { Refresh(); });
      },
      Qt::QueuedConnection);
}

// With columns set, the result runs parallel to FColumns: a name without a field keeps its place
// as nullptr, so index i means the same column in titles, cells and alignment.
std::vector<TField*> TDBGridModel::ShownFields() const {
  // One entry per column even while the dataset is closed (the titles still show).
  std::vector<TField*> fields;
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet == nullptr) return std::vector<TField*>(FColumns.size(), nullptr);
  if (FColumns.empty()) {
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
      TField* field = &dataSet->Fields()[i];
      if (field->Visible()) fields.push_back(field);
    }
  } else {
    for (const TDBGridColumn& column : FColumns) fields.push_back(dataSet->FindField(column.FieldName));
  }
  return fields;
}

// Returning early during an edit leaves FStale set, so the next call tries again; until then the
// old rows stay shown.
void TDBGridModel::ReadRows() {
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  // A row being edited would be posted by the scan: read once the dataset browses again.
  if (dataSet != nullptr && dataSet->State() != dsBrowse) return;
  const std::vector<TField*> fields = ShownFields();
  std::vector<std::string> titles;
  if (FColumns.empty()) {
    for (TField* field : fields) titles.push_back(field->DisplayName());
  } else {
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      titles.push_back(!FColumns[i].Title.empty() ? FColumns[i].Title
                       : fields[i] != nullptr     ? fields[i]->DisplayName()
                                                  : FColumns[i].FieldName);
    }
  }
  // Rows are gathered aside and swapped in below, so an exception during the scan leaves the shown
  // table whole and still stale.
  std::vector<TRow> rows;
  if (dataSet != nullptr) {
    kestrova::ScanDataSet(*dataSet, [&] {
      TRow row;
      row.Bookmark = dataSet->GetBookmark();
      row.Cells.reserve(fields.size());
      for (TField* field : fields) row.Cells.push_back(field != nullptr ? field->DisplayText() : std::string());
      rows.push_back(std::move(row));
    });
  }
  beginResetModel();
  FTitles = std::move(titles);
  FRows = std::move(rows);
  FStale = false;
  // The old index says nothing about the new rows. Starting from -1 also makes FindCurrentRow emit
  // when it finds a row, even one with the same number as before.
  FCurrentRow = -1;
  endResetModel();
  FindCurrentRow();
}

void TDBGridModel::FindCurrentRow() {
  int found = -1;
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet != nullptr && !dataSet->IsEmpty() && !FRows.empty()) {
    const TBookmark mark = dataSet->GetBookmark();
    if (!mark.empty()) {
      // From row 4 the guesses are 4, 5 and 3, then the search runs from 0; from -1 only guess 0
      // passes the range check.
      const int count = static_cast<int>(FRows.size());
      // The neighbours of the last current row first: most moves are one row.
      for (int guess : {FCurrentRow, FCurrentRow + 1, FCurrentRow - 1}) {
        if (guess >= 0 && guess < count && FRows[static_cast<std::size_t>(guess)].Bookmark == mark) {
          found = guess;
          break;
        }
      }
      for (int i = 0; found < 0 && i < count; ++i) {
        if (FRows[static_cast<std::size_t>(i)].Bookmark == mark) found = i;
      }
    }
  }
  // Staying silent on an unchanged row ends the round trip between view and dataset.
  if (found == FCurrentRow) return;
  FCurrentRow = found;
  emit CurrentRowChanged(found);
}

void TDBGridModel::CurrentFieldChanged() {
  if (FStale || FCurrentRow < 0) return;
  TDataSet* dataSet = FLink->DataSet();
  // Rows are read only while browsing, so a row being inserted has no entry in FRows; its texts
  // would land in another row's cells.
  if (dataSet == nullptr || dataSet->State() == dsInsert) return;
  const std::vector<TField*> fields = ShownFields();
  TRow& row = FRows[static_cast<std::size_t>(FCurrentRow)];
  for (std::size_t i = 0; i < fields.size() && i < row.Cells.size(); ++i) {
    row.Cells[i] = fields[i] != nullptr ? fields[i]->DisplayText() : std::string();
  }
  emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, columnCount() - 1));
}

void TDBGridModel::SetCurrentRow(int row) {
  if (row < 0 || row >= static_cast<int>(FRows.size()) || row == FCurrentRow) return;
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet == nullptr) return;
  const TBookmark mark = FRows[static_cast<std::size_t>(row)].Bookmark;
  // The row has gone since the copy was read, so the dataset stays where it is and a new read is
  // queued.
  if (!dataSet->BookmarkValid(mark)) {
    MarkStale();
    return;
  }
  kestrova::MoveQuietly([&] { dataSet->GotoBookmark(mark); });
  // Takes the row from where the dataset now stands instead of assuming that the move reached it.
  FindCurrentRow();
}

std::string TDBGridModel::CellText(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(FRows.size())) return {};
  const TRow& cells = FRows[static_cast<std::size_t>(row)];
  if (column < 0 || column >= static_cast<int>(cells.Cells.size())) return {};
  return cells.Cells[static_cast<std::size_t>(column)];
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

// Counts the titles, not the cells, so that set columns keep their headers while there are no
// rows.
int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FTitles.size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return kestrova::AnsiToQString(CellText(index.row(), index.column()));
  if (role == Qt::TextAlignmentRole) {
    // The text comes from the copy, but the alignment depends on the live field's type; a closed
    // dataset or missing field gives left.
    const std::vector<TField*> fields = ShownFields();
    const auto column = static_cast<std::size_t>(index.column());
    if (column < fields.size() && fields[column] != nullptr && kestrova::IsNumericField(fields[column])) {
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    }
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= static_cast<int>(FTitles.size())) return {};
  return kestrova::AnsiToQString(FTitles[static_cast<std::size_t>(section)]);
}
