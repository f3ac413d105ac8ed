/*
 * Has an open query refresh its parameters when the linked dataset's activity or record changes; a
 * change naming one field is ignored.
 */
#include "db/components/qorvex_query_data_link.h"

#include "db/components/qorvex_query.h"

void TQORVEXQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TQORVEXQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

void TQORVEXQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

TDataSet* TQORVEXQueryDataLink::GetDetailDataSet() { return FQuery; }
