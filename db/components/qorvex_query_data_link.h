// TQORVEXQueryDataLink, the link by which a query takes its parameter values from the fields of
// another dataset's current record and runs again when that record changes. One thread, with
// both datasets.
#pragma once

#include "platform/data/data_link.h"

class TQORVEXQuery;

class TQORVEXQueryDataLink : public TDetailDataLink {
 public:
  explicit TQORVEXQueryDataLink(TQORVEXQuery* query) : FQuery(query) {}

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;
  TDataSet* GetDetailDataSet() override;

 private:
  TQORVEXQuery* FQuery;
};
