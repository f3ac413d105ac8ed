/*
 * Turns changes of the master into callbacks for the detail. ActiveChanged rebuilds the field list
 * before it picks a callback, and RecordChanged later uses that list to ignore fields outside the
 * link.
 */
#include "platform/data/master_data_link.h"

#include <algorithm>

#include "platform/data/data_source.h"

TMasterDataLink::TMasterDataLink(TDataSet* dataSet) : FDataSet(dataSet) {}

void TMasterDataLink::SetFieldNames(const std::string& value) {
  // Setting the same names again resolves nothing and fires no callback.
  if (FFieldNames == value) return;
  FFieldNames = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      // Fields found before the failing name may already be in the list; emptying it keeps
      // RecordChanged from working with a partial link.
      FFields.clear();
      throw;
    }
  }
  if (FDataSet->Active() && !FDataSet->ComponentState().Contains(csDestroying)) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
      OnMasterDisable(*this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !FDataSet->Active() || FFields.empty()) return;
  if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}
