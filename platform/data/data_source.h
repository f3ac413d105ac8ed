// TDataSource, the component between a dataset and the links that follow it (controls and
// detail datasets): it passes the dataset's data events on to its links and tells them of state
// changes. One thread, with its dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_set.h"

class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  friend class TDataSet;
  friend class TDataLink;

  using TNotifyEvent = std::function<void(TDataSource& sender)>;
  using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;

  explicit TDataSource(TComponent* owner);
  // Leaves its dataset and lets go of every link.
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // A dataset that depends on this source (the source's dataset would become its own master)
  // raises "Circular data links are not allowed.".
  void SetDataSet(TDataSet* dataSet);
  // A disabled source shows its links an inactive dataset.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool value);
  // The dataset's state, or inactive for a disabled source or one without a dataset.
  TDataSetState State() const { return FState; }
  // Puts the dataset in the edit state when AutoEdit and the dataset is browsing.
  void Edit();
  // Whether `dataSet`, or a master of it in the chain of data sources, is followed through this
  // source.
  bool IsLinkedTo(TDataSet* dataSet) const;
  const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }

  // After a state change (not while the source is destroyed).
  TNotifyEvent OnStateChange;
  // After a field change (with the field) or a record, dataset, scroll or layout change (none).
  TDataChangeEvent OnDataChange;
  // When the dataset asks the links to write their pending values.
  TNotifyEvent OnUpdateData;

 private:
  void DataEvent(TDataEvent event, std::intptr_t info);
  void NotifyDataLinks(TDataEvent event, std::intptr_t info);
  void SetState(TDataSetState value);
  void UpdateState();
  void AddDataLink(TDataLink* dataLink);
  void RemoveDataLink(TDataLink* dataLink);

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
};
