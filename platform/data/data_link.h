// TDataLink, the link through which a control or a detail dataset follows a data source and its
// dataset, and TDetailDataLink, the kind of link by which a detail dataset follows its master.
// Links belong to the user-interface thread, with their dataset.
#pragma once

#include <cstdint>

#include "platform/data/data_set.h"

class TDataLink {
 public:
  friend class TDataSet;
  friend class TDataSource;

  TDataLink() = default;
  // Leaves its data source.
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  // Leaves the old source and joins the new one; the link becomes active when the source is
  // enabled and its dataset open.
  void SetDataSource(TDataSource* dataSource);
  // The source's dataset, or none.
  TDataSet* DataSet() const;
  // The source is enabled and its dataset open.
  bool Active() const { return FActive; }
  // The source's dataset is in an edit state, the source edits automatically and the link is
  // not read-only.
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // The records the link shows at once; the dataset keeps at least as many buffers as its
  // largest link asks for.
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int value);
  // Requires: Active(). The active record's place in the link's window and the records in it.
  int ActiveRecord() const;
  int RecordCount() const;
  // Requires: Active() and 0 <= value < RecordCount(). Makes that record of the link's window
  // the dataset's active record, so that its fields read it; no event is sent. A caller that
  // reads another record this way puts the old ActiveRecord() back before anything else runs.
  void SetActiveRecord(int value);
  // Puts an editable dataset in the edit state through its source; answers Editing().
  bool Edit();
  // Asks the link to write its pending value (UpdateData), with record changes ignored meanwhile.
  void UpdateRecord();

 protected:
  // Told by the data source; the base does what each event means for the link and calls the
  // matching operation below.
  virtual void DataEvent(TDataEvent event, std::intptr_t info);
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  // The base calls RecordChanged(nullptr).
  virtual void DataSetChanged();
  // The base calls DataSetChanged.
  virtual void DataSetScrolled(int distance);
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  // The base calls DataSetChanged.
  virtual void LayoutChanged();
  // `field` changed, or the whole record (none).
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  // Where the link's window starts in the dataset's ring.
  int FFirstRecord = 0;
  int FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// A link that makes a detail dataset follow its master; the detail answers DetailDataSet.
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* DetailDataSet() { return GetDetailDataSet(); }

 protected:
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};
