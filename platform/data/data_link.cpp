/*
 * Keeps a link in step with the data source it hangs on and lets it see a window of the dataset's
 * record ring. Events arrive at DataEvent, which refreshes the active and editing flags or moves
 * the window, then calls the matching virtual operation. The window starts at FFirstRecord, an
 * index into the ring that the dataset itself also shifts when its buffers move. Positions that
 * callers see are relative to that start, so they are only meaningful while the link is active.
 */
#include "platform/data/data_link.h"

#include "platform/data/application.h"
#include "platform/data/data_source.h"

TDataLink::~TDataLink() {
  // No ActiveChanged from here: the derived part of the link is gone already.
  FActive = false;
  // With both flags already false, a later SetActive(false) or SetEditing(false) returns before it
  // reaches a virtual call.
  FEditing = false;
  if (FDataSource != nullptr) {
    try {
      FDataSource->RemoveDataLink(this);
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource != nullptr ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  if (dataSource != nullptr) dataSource->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool value) {
  if (FReadOnly == value) return;
  FReadOnly = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (FBufferCount == value) return;
  FBufferCount = value;
  if (FActive) {
    // The window is fitted to its new size first, because the dataset looks at window starts when
    // it decides which records to keep. It is fitted again afterwards, as the ring may have
    // another size by then.
    UpdateRange();
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (FDataSource->State() == dsSetKey) return 0;
  return FDataSource->DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
  if (FDataSource->State() == dsSetKey) return;
  FDataSource->DataSet()->FActiveRecord = FFirstRecord + value;
}

int TDataLink::RecordCount() const {
  if (FDataSource->State() == dsSetKey) return 1;
  const int count = FDataSource->DataSet()->FRecordCount;
  return count > FBufferCount ? FBufferCount : count;
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  SetActive(FDataSource != nullptr && FDataSource->State() != dsInactive);
  // The state is read only after SetActive, since ActiveChanged runs in there and may have changed
  // the source.
  const TDataSetState state = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && FDataSource->AutoEdit() &&
             !FReadOnly);
}

void TDataLink::SetActive(bool value) {
  if (FActive == value) return;
  FActive = value;
  if (value) {
    UpdateRange();
  } else {
    FFirstRecord = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (FEditing == value) return;
  FEditing = value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  const TDataSet& dataSet = *DataSet();
  // The window must contain the active record and stay inside the ring. With active record 7, 5
  // records shown and a ring of 10, low is 3 and high is 5, so a start of 0 becomes 3.
  int low = dataSet.FActiveRecord - FBufferCount + 1;
  if (low < 0) low = 0;
  int high = dataSet.FBufferCount - FBufferCount;
  if (high < 0) high = 0;
  if (high > dataSet.FActiveRecord) high = dataSet.FActiveRecord;
  if (FFirstRecord < low) FFirstRecord = low;
  if (FFirstRecord > high) FFirstRecord = high;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  // Handled before the FActive test, because this is the event that turns an inactive link active.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      if (FDataSource->State() != dsSetKey) {
        // Keep the active record inside the link's window, moving the window as little as
        // possible.
        const int active = DataSet()->FActiveRecord;
        // For these events `info` is how far the ring's entries moved. Take a full ring of 5 that
        // scrolls by one, with the window at 0 and the active record at 4: first is -1 and last is
        // 3, so count is 1 and the start returns to 0.
        const int first = FFirstRecord + static_cast<int>(info);
        const int last = first + FBufferCount - 1;
        if (active > last) {
          count = active - last;
        } else if (active < first) {
          count = active - first;
        }
        FFirstRecord = first + count;
      }
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        DataSetScrolled(count);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

void TDataLink::DataSetChanged() {
  RecordChanged(nullptr);
}

void TDataLink::DataSetScrolled(int) {
  DataSetChanged();
}

void TDataLink::LayoutChanged() {
  DataSetChanged();
}
