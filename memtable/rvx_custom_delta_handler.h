// TrvxCustomDeltaHandler: the component that walks a memory table's rows changed since its
// last check point. Only the link to its table is here so far; the walk comes with the
// handler's own operations. One thread at a time, with its table.
#pragma once

#include "platform/data/component.h"

class TrvxCustomMemTable;

class TrvxCustomDeltaHandler : public TComponent {
 public:
  explicit TrvxCustomDeltaHandler(TComponent* owner) : TComponent(owner) {}

  // The table the handler serves; set by the table's DeltaHandler property.
  TrvxCustomMemTable* DataSet() const { return FDataSet; }
  void SetDataSet(TrvxCustomMemTable* dataSet) { FDataSet = dataSet; }

 private:
  TrvxCustomMemTable* FDataSet = nullptr;
};
