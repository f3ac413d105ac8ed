#include "db/components/qorvex_master_data_link.h"

#include <algorithm>

#include "db/components/qorvex_data_set.h"

TQORVEXMasterDataLink::TQORVEXMasterDataLink(TQORVEXDataSet* dataSet) : FDataSet(dataSet) {}

void TQORVEXMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  ActiveChanged();
}

void TQORVEXMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  if (!FDataSet->Active() || FDataSet->ComponentState().Contains(csDestroying)) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TQORVEXMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TQORVEXMasterDataLink::RecordChanged(TField* field) {
  if (DataSet() == nullptr || DataSet()->State() == dsSetKey || !FDataSet->Active() || FFields.empty()) return;
  if (field == nullptr || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) {
    if (OnMasterChange) OnMasterChange(*this);
  }
}
