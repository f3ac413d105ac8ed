// TQORVEXMasterDataLink, a link by which a dataset of these components follows the record of a
// master dataset through the master's named fields. One thread, with both datasets.
#pragma once

#include <string>
#include <vector>

#include "db/components/qorvextb.h"
#include "platform/data/data_link.h"

class TQORVEXDataSet;

class TQORVEXMasterDataLink : public TDataLink {
 public:
  explicit TQORVEXMasterDataLink(TQORVEXDataSet* dataSet);

  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void(TQORVEXMasterDataLink& sender)> OnMasterChange;
  std::function<void(TQORVEXMasterDataLink& sender)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TQORVEXDataSet* FDataSet;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};
