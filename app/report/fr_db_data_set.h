// TfrDBDataSet: a dataset made known to a report under the name its templates use ("frReport1",
// "frTeams", "frdStandings"). It neither owns nor moves the dataset except while a report that
// it is registered with prepares its pages. User-interface thread only.
#pragma once

#include <string>
#include <utility>

class TDataSet;

class TfrDBDataSet {
 public:
  TfrDBDataSet(std::string name, TDataSet* dataSet) : FName(std::move(name)), FDataSet(dataSet) {}

  const std::string& Name() const { return FName; }
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet) { FDataSet = dataSet; }

 private:
  std::string FName;
  TDataSet* FDataSet;
};
