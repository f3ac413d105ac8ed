// The data module's link tables and play-in placement, kept by the pool's numbering rules.
#include "app/data/data_module.h"
#include "app/pool/bracket_numbering.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"

void TdmodMain::BuildNextGameTable() { kestrova::BuildNextGameTable(NextGame); }

void TdmodMain::BuildTeamFirstGameTable() { kestrova::BuildTeamFirstGameTable(TeamFirstGame); }

void TdmodMain::ConfigurePlayIn() {
  // The region is read only while the play-in game is on; without it the table's row is not
  // consulted at all.
  const int32_t region = PlayInEnabled ? tblTourneys->FieldByName("PlayInRegion").AsInteger() : 0;
  kestrova::TPlayInPlacement placement{TeamCount, PlayInSlotLabel, PlayInRegionText, PlayInGameLabel};
  kestrova::ConfigurePlayIn(PlayInEnabled, region, placement, NextGame);
  TeamCount = placement.TeamCount;
  PlayInSlotLabel = placement.PlayInSlotLabel;
  PlayInRegionText = placement.PlayInRegionText;
  PlayInGameLabel = placement.PlayInGameLabel;
}
