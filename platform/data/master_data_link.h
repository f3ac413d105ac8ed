// TMasterDataLink, the link by which a detail dataset follows the record of its master: it
// resolves the master's link fields and tells the detail when the master moves or changes
// (OnMasterChange) and when it closes or the link goes (OnMasterDisable). One thread, with
// both datasets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_link.h"

class TMasterDataLink : public TDetailDataLink {
 public:
  using TMasterEvent = std::function<void(TMasterDataLink& sender)>;

  // `dataSet` is the detail.
  explicit TMasterDataLink(TDataSet* dataSet);

  // The master's link fields, ";"-separated; a change resolves them again (ActiveChanged).
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& value);
  // The master's fields named by FieldNames, in their order; empty while the link is inactive.
  const std::vector<TField*>& Fields() const { return FFields; }

  TMasterEvent OnMasterChange;
  TMasterEvent OnMasterDisable;

 protected:
  // Resolves the fields (an unknown name leaves the list empty and is raised); then, when the
  // detail is open and not being destroyed, OnMasterChange for an active link with fields,
  // else OnMasterDisable.
  void ActiveChanged() override;
  // Posts or cancels the open detail's pending change before the master moves.
  void CheckBrowseMode() override;
  TDataSet* GetDetailDataSet() override { return FDataSet; }
  void LayoutChanged() override { ActiveChanged(); }
  // OnMasterChange when the master is not setting a key, the detail is open, the link has
  // fields and the change concerns the whole record or one of them.
  void RecordChanged(TField* field) override;

 private:
  TDataSet* FDataSet;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};
