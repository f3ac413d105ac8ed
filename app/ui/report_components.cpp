/*
 * Links three datasets of the data module to the one report object; frShapeObject1 is built from
 * frPicks, so frPicks has to stay declared before it.
 */
#include "app/ui/report_components.h"

#include "app/data/data_module.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"

namespace kestrova {

TReportComponents::TReportComponents(TdmodMain& dataModule)
    : frReport1("frReport1", dataModule.memReport1),
      frTeams("frTeams", dataModule.tblTeams),
      frdStandings("frdStandings", dataModule.memStandings),
      frShapeObject1(frPicks) {
  frPicks.AddDataSet(frReport1);
  frPicks.AddDataSet(frTeams);
  frPicks.AddDataSet(frdStandings);
}

}  // namespace kestrova
