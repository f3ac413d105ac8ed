// The persistent fields and index definitions of the data module's memory tables: the standings,
// the report rows, the eliminated teams and the exchange record (its fields in exchange_file.cpp).
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/exchange_file.h"
#include "app/pool/bracket_numbering.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/data/index_def.h"

namespace {

// A persistent field of the table, owned by it and named after it as a stored field would be.
TField& AddField(TrvxMemTable& table, const std::string& name, TFieldType type, int size = 0) {
  TField* field = CreateFieldOfType(type, table, name);
  field->SetName(table.Name() + name);
  if (size != 0) field->SetSize(size);
  field->SetDataSet(&table);
  return *field;
}

// The report and exchange names of games 0..63, in game order.
std::vector<std::string> GameReportFields() {
  std::vector<std::string> names;
  for (int32_t game = 0; game < kestrova::GameCount; ++game) names.push_back(kestrova::GameToReportField(game));
  return names;
}

void AddStandingsFields(TrvxMemTable& table) {
  AddField(table, "PlayerId", ftInteger);
  AddField(table, "PlayerName", ftString, 30);
  // Points are sums of stored point values, each of which may be any 32-bit integer: 64 bits hold
  // every such sum.
  for (int round = 0; round <= 6; ++round) AddField(table, "Points" + std::to_string(round), ftLargeint);
  AddField(table, "PointsTot", ftLargeint);
  AddField(table, "Potential", ftLargeint);
  for (int round = 0; round <= 6; ++round) AddField(table, "Bonus" + std::to_string(round), ftLargeint);
  AddField(table, "BonusTot", ftLargeint);
  table.IndexDefs().Add("IndexPointsDesc", "PointsTot", {ixDescending});
  table.IndexDefs().Add("IndexPotentialDesc", "Potential", {ixDescending});
  // Field names decide over the index name when the table opens; both name the totals' order.
  table.SetIndexFieldNames("PointsTot");
  table.SetIndexName("IndexPointsDesc");
}

void AddReportFields(TrvxMemTable& table) {
  AddField(table, "Id", ftInteger);
  AddField(table, "TourneyId", ftInteger).SetRequired(true);
  AddField(table, "TourneyName", ftString, 50);
  AddField(table, "PlayerId", ftInteger).SetRequired(true);
  AddField(table, "PlayerName", ftString, 30);
  AddField(table, "TieBreakPoints", ftInteger);
  AddField(table, "MiscInt", ftInteger);
  for (const std::string& name : GameReportFields()) AddField(table, name, ftString, 20);
  AddField(table, "PlayInActive", ftBoolean);
  AddField(table, "PITGameName", ftString, 20);
  for (int region = 1; region <= 4; ++region) AddField(table, "PI" + std::to_string(region), ftString, 20);
}

}  // namespace

void TdmodMain::CreateMemoryTableFields() {
  AddStandingsFields(*memStandings);
  AddReportFields(*memReport1);
  AddField(*memBadTeams, "TeamNumber", ftInteger);
  AddField(*memBadTeams, "TeamName", ftString, 20);
  kestrova::SetUpExchangeTable(*memPicks, *memPicksBinaryFormat);
  kestrova::SetUpExchangeTable(*memPicksImp, *memPicksBinaryFormat);
}
