// The data module's small operations that every window calls: names and ids by SQL, the active
// flag, the pool players' filter, the pseudo-players of a tournament and the teams check.
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/data/statement_runner.h"
#include "app/data/table_filter.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_table.h"
#include "platform/base/text.h"
#include "platform/data/field.h"
#include "platform/data/variant.h"

namespace {

using kestrova::FilterTable;
using kestrova::OpenStatement;
using kestrova::TQueryCloser;

std::string Decimal(int32_t value) { return std::to_string(value); }

// The first row's field of a SELECT as text, or fallback without a row.
std::string FirstText(TQORVEXQuery& query, const std::string& sql, const char* field, const std::string& fallback) {
  OpenStatement(query, sql);
  TQueryCloser closer(query);
  return query.IsEmpty() ? fallback : query.FieldByName(field).AsString();
}

// The first row's integer field of a SELECT; false without a row.
bool FirstInteger(TQORVEXQuery& query, const std::string& sql, const char* field, int32_t& value) {
  OpenStatement(query, sql);
  TQueryCloser closer(query);
  if (query.IsEmpty()) return false;
  value = query.FieldByName(field).AsInteger();
  return true;
}

}  // namespace

std::string TdmodMain::PlayerNameById(int32_t id) {
  return FirstText(*qMisc3, "SELECT Name FROM Players WHERE Id = " + Decimal(id), "Name", "NAME NOT FOUND");
}

bool TdmodMain::PlayerNameTaken(const std::string& name, int32_t exceptId) {
  TQORVEXQuery& query = *qMisc3;
  OpenStatement(query, "SELECT Id, Name FROM Players WHERE TourneyId = " + Decimal(CurrentTourneyId));
  TQueryCloser closer(query);
  TField& id = query.FieldByName("Id");
  TField& other = query.FieldByName("Name");
  for (query.First(); !query.Eof(); query.Next()) {
    if (id.AsInteger() != exceptId && SameText(Trim(other.AsString()), name)) return true;
  }
  return false;
}

bool TdmodMain::PlayerHasPicks(int32_t playerId) {
  TQORVEXQuery& query = *qMisc3;
  OpenStatement(query, "SELECT Id FROM Picks2 WHERE TourneyId = " + Decimal(CurrentTourneyId) +
                           " AND PlayerId = " + Decimal(playerId));
  TQueryCloser closer(query);
  return !query.IsEmpty();
}

void TdmodMain::DeletePlayerPicks(int32_t playerId) {
  kestrova::ExecStatement(*qMisc3, "DELETE FROM Picks2 WHERE TourneyId = " + Decimal(CurrentTourneyId) +
                                       " AND PlayerId = " + Decimal(playerId));
}

std::string TdmodMain::ActiveTourneyName() {
  return FirstText(*qMisc3, "SELECT Name, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", "Name", "NONE-ACTIVE");
}

int32_t TdmodMain::ActiveTourneyId() {
  int32_t id = 0;
  if (!FirstInteger(*qMisc3, "SELECT Id, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", "Id", id)) return 0;
  return id;
}

void TdmodMain::ClearActiveFlags() { kestrova::ExecStatement(*qMisc3, "UPDATE Tourneys SET StatusFlag = ' '"); }

void TdmodMain::SetActiveTourney(int32_t id) {
  kestrova::ExecStatement(*qMisc3, "UPDATE Tourneys SET StatusFlag = 'A' WHERE Id = " + Decimal(id));
}

void TdmodMain::SavePlayInRegion(int32_t region) {
  kestrova::ExecStatement(*qMisc3, "UPDATE Tourneys SET PlayInRegion = " + Decimal(region) +
                                       " WHERE Id = " + Decimal(CurrentTourneyId));
  // The filtered row shows the new value only once the table is read again.
  tblTourneys->SetFiltered(false);
  tblTourneys->Refresh();
  tblTourneys->SetFiltered(true);
}

void TdmodMain::FilterPoolPlayers() {
  FilterTable(*tblPlayers, "(TourneyId = " + Decimal(CurrentTourneyId) + ") AND (TypeFlag = 'P')");
}

void TdmodMain::ReadStoredRows(TQORVEXTable& table) {
  if (!table.Active() || table.State() != dsBrowse) return;
  // The filter is taken off and put back so that it is evaluated over the rows read again; the
  // current row stays current while it exists.
  const Variant current = table.IsEmpty() ? Null() : table.FieldByName("Id").Value();
  const bool filtered = table.Filtered();
  table.SetFiltered(false);
  table.Refresh();
  table.SetFiltered(filtered);
  if (!VarIsNull(current)) table.Locate("Id", current, {});
}

void TdmodMain::FilterStoredRows(TQORVEXTable& table, const std::string& filter) {
  if (table.Active() && table.State() == dsBrowse) {
    table.SetFiltered(false);
    table.Refresh();
  }
  FilterTable(table, filter);
  table.First();
}

void TdmodMain::FilterOpenTourneyTeams() {
  FilterStoredRows(*tblTeams, "TourneyId = " + Decimal(CurrentTourneyId));
}

void TdmodMain::AddPseudoPlayers(int32_t tourneyId) {
  if (tourneyId < 0) {
    FPrompter.ShowError("Critical error during the addition of a new tournament -- contact support!");
    return;
  }
  const struct {
    const char* Name;
    const char* TypeFlag;
  } pseudoPlayers[] = {{"** ACTUAL RESULTS **", "R"}, {"** WHAT IF **", "W"}};
  for (const auto& player : pseudoPlayers) {
    tblPlayers->Insert();
    tblPlayers->FieldByName("TourneyId").SetAsInteger(tourneyId);
    tblPlayers->FieldByName("Name").SetAsString(player.Name);
    tblPlayers->FieldByName("TypeFlag").SetAsString(player.TypeFlag);
    tblPlayers->Post();
  }
}

void TdmodMain::LoadPseudoPlayerIds(int32_t tourneyId) {
  const struct {
    const char* Name;
    const char* TypeFlag;
    const char* Missing;
    int32_t& Id;
  } pseudoPlayers[] = {
      {"** ACTUAL RESULTS **", "R", "Problem encountered setting RESULTS record -- exit and contact support",
       ResultsPlayerId},
      {"** WHAT IF **", "W", "Problem encountered setting WHAT IF record -- exit and contact support", WhatIfPlayerId},
  };
  const std::string players = "SELECT Id FROM Players WHERE TourneyId = " + Decimal(tourneyId);
  for (const auto& player : pseudoPlayers) {
    const std::string query = players + " AND TypeFlag = '" + player.TypeFlag + "'";
    if (FirstInteger(*qMisc3, query, "Id", player.Id)) continue;
    // A tournament saved without its pseudo-player (the program stopped between the two saves) is
    // completed now. Read back rather than taken from the insert: two programs completing it at
    // once then both use the first row.
    int32_t found = 0;
    if (FirstInteger(*qMisc3, "SELECT Id FROM Tourneys WHERE Id = " + Decimal(tourneyId), "Id", found)) {
      kestrova::ExecStatement(*qMisc3, "INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (" +
                                           Decimal(tourneyId) + ", '" + player.Name + "', '" + player.TypeFlag +
                                           "')");
      if (FirstInteger(*qMisc3, query, "Id", player.Id)) continue;
    }
    // Without a row the id is 0, never the previous tournament's: a results bracket saved then
    // must not land under another tournament's pseudo-player.
    FPrompter.ShowError(player.Missing);
    player.Id = 0;
  }
}

bool TdmodMain::TeamsAreSetUp() {
  // The filter stays on: the bracket editor, the reports and the text files read the open
  // tournament's teams from the current row afterwards.
  FilterOpenTourneyTeams();
  return !tblTeams->FieldByName("Team1Name").AsString().empty();
}
