/*
 * Relays a dataset's events to a list of links and to the optional handlers, and caches the state
 * those links see. Events enter through DataEvent: a state event goes by UpdateState to SetState,
 * while others are dropped when the cached state is inactive, or else go to the links before the
 * handler. Link lists and back pointers change together in AddDataLink and RemoveDataLink.
 */
#include "platform/data/data_source.h"

#include <algorithm>
#include <unordered_set>

#include "platform/data/application.h"
#include "platform/data/data_link.h"
#include "platform/base/exceptions.h"

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  OnStateChange = nullptr;
  try {
    SetDataSet(nullptr);
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
  // RemoveDataLink erases the link before calling its UpdateState, so the list shrinks even when
  // that call throws, and the loop ends.
  while (!FDataLinks.empty()) {
    try {
      RemoveDataLink(FDataLinks.back());
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // The check runs before the old dataset is left, so a refused dataset changes nothing.
  if (IsLinkedTo(dataSet)) DatabaseError("Circular data links are not allowed.", this);
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  if (dataSet != nullptr) dataSet->AddDataSource(this);
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  // The visited set stops at a cycle that some dataset let in without this check.
  std::unordered_set<TDataSet*> visited;
  while (dataSet != nullptr && visited.insert(dataSet).second) {
    TDataSource* source = dataSet->DataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TDataSource::SetAutoEdit(bool value) {
  if (FAutoEdit == value) return;
  FAutoEdit = value;
  // The links' editing flag depends on it.
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
}

void TDataSource::Edit() {
  // Tests the cached state, so a disabled source, which holds dsInactive, starts no edit.
  if (FAutoEdit && FState == dsBrowse) FDataSet->Edit();
}

void TDataSource::SetState(TDataSetState value) {
  if (FState == value) return;
  const TDataSetState prior = FState;
  // Stored before the links are told, so that a link asking for State() during the event reads the
  // new value.
  FState = value;
  NotifyDataLinks(deUpdateState, 0);
  if (ComponentState().Contains(csDestroying)) return;
  if (OnStateChange) OnStateChange(*this);
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

void TDataSource::NotifyDataLinks(TDataEvent event, std::intptr_t info) {
  // A copy, last first: a link may leave the source while it handles the event.
  const std::vector<TDataLink*> links = FDataLinks;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (std::find(FDataLinks.begin(), FDataLinks.end(), *it) != FDataLinks.end())
      (*it)->DataEvent(event, info);
  }
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  // Handled ahead of the inactive test, because this event is what brings an inactive source back.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* dataLink) {
  FDataLinks.push_back(dataLink);
  // The back pointer must be set before UpdateState, which lets the link look at its source.
  dataLink->FDataSource = this;
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
  dataLink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* dataLink) {
  dataLink->FDataSource = nullptr;
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), dataLink), FDataLinks.end());
  dataLink->UpdateState();
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}
