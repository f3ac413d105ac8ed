// The report components that live beside the data module: the one report object frPicks, the
// dataset links by the names the templates use and the shape object. Built once from the data
// module (which may not know the report layer) and kept as long as it. User-interface thread only.
#pragma once

#include "app/report/fr_db_data_set.h"
#include "app/report/fr_report.h"
#include "app/report/fr_shape_object.h"

class TdmodMain;

namespace kestrova {

class TReportComponents {
 public:
  // The data module's memReport1, tblTeams and memStandings must exist (they may be closed).
  explicit TReportComponents(TdmodMain& dataModule);
  TReportComponents(const TReportComponents&) = delete;
  TReportComponents& operator=(const TReportComponents&) = delete;

  TfrReport frPicks;
  TfrDBDataSet frReport1;     // memReport1: one row per bracket
  TfrDBDataSet frTeams;       // tblTeams, on the open tournament's row
  TfrDBDataSet frdStandings;  // memStandings, in its selected index's order
  TfrShapeObject frShapeObject1;
};

}  // namespace kestrova
