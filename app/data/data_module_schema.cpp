// The application's tables: created with their current columns when the pool folder lacks them,
// and the tournament table's bonus columns added to a table made before they existed.
#include <exception>
#include <string>

#include "app/data/data_module.h"
#include "app/data/statement_runner.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_table.h"
#include "platform/base/exceptions.h"
#include "platform/data/field.h"

namespace {

// Column lists of "Name TYPE" items for a range of numbered columns: prefix + n + suffix.
std::string NumberedColumns(const std::string& prefix, int first, int last, const std::string& suffix,
                            const std::string& type) {
  std::string text;
  for (int n = first; n <= last; ++n) text += ", " + prefix + std::to_string(n) + suffix + " " + type;
  return text;
}

// IF NOT EXISTS: a table the folder holds already, under any spelling of its name, is never
// replaced.
std::string TourneysStatement() {
  return "CREATE TABLE IF NOT EXISTS TOURNEYS (Id AUTOINC NOT NULL, Name VARCHAR(50), StatusFlag VARCHAR(1), "
         "r0p INTEGER" +
         NumberedColumns("r", 1, 6, "p", "INTEGER NOT NULL") +
         ", NarrowRptFlag VARCHAR(1), PlayInFlag VARCHAR(1), PlayInRegion INTEGER, BonusMode INTEGER DEFAULT 0" +
         NumberedColumns("Bonus", 1, 6, "Enabled", "INTEGER DEFAULT 0") +
         ", BonusFlatPoints INTEGER DEFAULT 0, PRIMARY KEY (Id))";
}

std::string PlayersStatement() {
  return "CREATE TABLE IF NOT EXISTS PLAYERS (Id AUTOINC NOT NULL, Name VARCHAR(30), StatusFlag VARCHAR(1), "
         "TourneyId INTEGER NOT NULL, TypeFlag VARCHAR(1), PRIMARY KEY (Id))";
}

std::string TeamsStatement() {
  return "CREATE TABLE IF NOT EXISTS Teams (Id AUTOINC NOT NULL, TourneyId INTEGER NOT NULL" +
         NumberedColumns("Team", 1, 66, "Name", "VARCHAR(20)") + NumberedColumns("T", 1, 66, "Rec", "VARCHAR(5)") +
         NumberedColumns("Region", 1, 4, "Name", "VARCHAR(15)") + ", PlayInRegion INTEGER, PRIMARY KEY (Id))";
}

std::string Picks2Statement() {
  return "CREATE TABLE IF NOT EXISTS Picks2 (Id AUTOINC NOT NULL, TourneyId INTEGER NOT NULL, "
         "PlayerId INTEGER NOT NULL, StatusFlag INTEGER, TiePoints INTEGER, TieFlag INTEGER" +
         NumberedColumns("g", 0, 63, "", "INTEGER") + ", PlayerType VARCHAR(1) NOT NULL, PRIMARY KEY (Id))";
}

}  // namespace

void TdmodMain::CreateMissingTables() {
  for (const std::string& statement : {TourneysStatement(), PlayersStatement(), TeamsStatement(), Picks2Statement()})
    kestrova::ExecStatement(*qMisc3, statement);
}

void TdmodMain::CheckTourneySchema() {
  try {
    tblTourneys->Open();
    (void)tblTourneys->FieldByName("BonusMode").AsInteger();
    tblTourneys->Close();
  } catch (...) {
    std::string message;
    try {
      throw;
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
    }
    try {
      tblTourneys->Close();
    } catch (...) {
    }
    // Only a table without the column is upgraded; any other failure (a missing or locked
    // table) is left for the main window's open to report.
    if (message.find("'BonusMode' not found") != std::string::npos) UpgradeTourneySchema();
  }
}

void TdmodMain::UpgradeTourneySchema() {
  kestrova::ExecStatement(*qMisc3,
                          "ALTER TABLE Tourneys ADD BonusMode INTEGER DEFAULT 0, "
                          "ADD Bonus1Enabled INTEGER DEFAULT 0, "
                          "ADD Bonus2Enabled INTEGER DEFAULT 0, "
                          "ADD Bonus3Enabled INTEGER DEFAULT 0, "
                          "ADD Bonus4Enabled INTEGER DEFAULT 0, "
                          "ADD Bonus5Enabled INTEGER DEFAULT 0, "
                          "ADD Bonus6Enabled INTEGER DEFAULT 0, "
                          "ADD BonusFlatPoints INTEGER DEFAULT 0");
}
