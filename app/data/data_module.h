// TdmodMain: the program's one data module. It owns the database, the four stored tables with
// their data sources, the general queries, the memory tables of the working sets and the open
// tournament's state; every window reads and writes it directly. User-interface thread only.
//
// The numbering, configuration and scoring members carry their usual names here and delegate to
// the plain-value rules of app/pool/.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/pool/bracket_numbering.h"
#include "app/pool/bracket_scorer.h"
#include "app/pool/config_reader.h"
#include "platform/data/component.h"

class TDataSource;
class TQORVEXDatabase;
class TQORVEXQuery;
class TQORVEXTable;
class TrvxBinaryStreamFormat;
class TrvxMemTable;

namespace kestrova {
class TPrompter;
class TTextFileReplacer;

// What a command that needs the teams shows when TdmodMain::TeamsAreSetUp finds them missing.
inline constexpr const char* TeamsNotSetUp = "Please set up TEAMS/REGIONS before attempting this operation";
}  // namespace kestrova

class TdmodMain : public TComponent {
 public:
  // Creates the components, reads the configuration file, checks the tournament table and fills
  // the link tables, in that order. The working directory is the pool folder; privateDir is a
  // folder of the program's own where the session makes its query results. Tables missing from
  // the pool folder are created empty first, and a table that a cut save left needing repair is
  // repaired, with a notice through the prompter; one that cannot be repaired raises Exception
  // with what the organiser can do.
  // Requires: privateDir exists. The default session "Default" takes it as its private directory.
  TdmodMain(TComponent* owner, kestrova::TPrompter& prompter, const std::string& privateDir);
  // Closes the working sets without writing an exchange file and disconnects; never throws.
  ~TdmodMain() override;
  TdmodMain(const TdmodMain&) = delete;
  TdmodMain& operator=(const TdmodMain&) = delete;

  kestrova::TPrompter& Prompter() const { return FPrompter; }

  // ---- Components (owned through the component tree) ----
  TQORVEXDatabase* DatabaseMain = nullptr;
  TQORVEXTable* tblTourneys = nullptr;
  TDataSource* dsTourneys = nullptr;
  TQORVEXTable* tblPlayers = nullptr;
  TDataSource* dsPlayers = nullptr;
  TQORVEXTable* tblTeams = nullptr;
  TDataSource* dsTeams = nullptr;
  TQORVEXTable* tblPicks2 = nullptr;
  TDataSource* dsPicks2 = nullptr;
  TQORVEXQuery* qMisc1 = nullptr;
  TQORVEXQuery* qMisc2 = nullptr;
  TQORVEXQuery* qMisc3 = nullptr;
  TQORVEXQuery* qMisc4 = nullptr;
  TrvxMemTable* memStandings = nullptr;
  TDataSource* dsStandings = nullptr;
  TrvxMemTable* memReport1 = nullptr;
  TDataSource* dsReport1 = nullptr;
  TrvxMemTable* memBadTeams = nullptr;
  TrvxMemTable* memPicks = nullptr;
  TrvxMemTable* memPicksImp = nullptr;
  TrvxBinaryStreamFormat* memPicksBinaryFormat = nullptr;

  // ---- The open tournament ----
  int32_t CurrentTourneyId = 0;
  int32_t ResultsPlayerId = 0;
  int32_t WhatIfPlayerId = 0;
  bool PlayInEnabled = false;
  bool BadTeamsBuilt = false;

  // ---- Bracket numbering ----
  kestrova::TNextGameTable NextGame{};
  kestrova::TTeamFirstGameTable TeamFirstGame{};
  int32_t TeamCount = 0;
  std::string PlayInSlotLabel;
  std::string PlayInRegionText;
  std::string PlayInGameLabel;

  // ---- Configuration file ----
  std::string ConfigYear;
  std::array<std::string, 5> ConfigUrl;  // 1..4
  int32_t ConfigUrlCount = 0;
  std::array<bool, 5> ConfigUrlSet{};  // which URL elements the last reading set
  std::string TeamFileName;
  std::string ConfigMessage;
  // Why the last reading of the configuration file stopped before its end, as the configuration
  // download names a file it refuses ("The configuration file refers to the external entity ...");
  // empty when it was read to its end or when there was none. The team imports show it, as the
  // reason why no team file is named.
  std::string ConfigRefusal;

  // ---- Service operations ----
  std::string PlayerNameById(int32_t id);
  // Whether another player of the open tournament (any but exceptId) has the name, compared as
  // a name is shown: blanks around it ignored, case ignored. The name is never put into SQL.
  bool PlayerNameTaken(const std::string& name, int32_t exceptId);
  // Whether the player has picks in the open tournament, and their removal.
  bool PlayerHasPicks(int32_t playerId);
  void DeletePlayerPicks(int32_t playerId);
  std::string ActiveTourneyName();
  int32_t ActiveTourneyId();
  void ClearActiveFlags();
  void SetActiveTourney(int32_t id);
  void SavePlayInRegion(int32_t region);
  void FilterPoolPlayers();
  // Reads an open table again, with its filter, so that it shows its rows as stored now: another
  // program on the pool folder may have changed them since this one last read them. A table
  // whose row is being edited is left as it is (reading it would post the row). The current row
  // stays current while it exists.
  void ReadStoredRows(TQORVEXTable& table);
  // Reads an open table again as ReadStoredRows does and filters it with the text instead of the
  // filter it had, on the first row that passes.
  void FilterStoredRows(TQORVEXTable& table, const std::string& filter);
  // The Teams table read again and filtered to the open tournament's row.
  void FilterOpenTourneyTeams();
  void AddPseudoPlayers(int32_t tourneyId);
  // The tournament's "R" and "W" players' ids; a tournament saved without them (the program
  // stopped between the saves) gets them first.
  void LoadPseudoPlayerIds(int32_t tourneyId);
  bool TeamsAreSetUp();
  void CheckTourneySchema();
  void UpgradeTourneySchema();

  // ---- Numbering ----
  void BuildNextGameTable();
  void BuildTeamFirstGameTable();
  void ConfigurePlayIn();
  static int32_t SeedOfTeam(int32_t team) { return kestrova::SeedOfTeam(team); }
  static int32_t RoundOfGame(const std::string& columnName) { return kestrova::RoundOfGame(columnName); }
  static std::string GameToReportField(int32_t game) { return kestrova::GameToReportField(game); }
  static std::string ReportFieldToGame(const std::string& name) { return kestrova::ReportFieldToGame(name); }

  // ---- Configuration ----
  bool LoadConfigXml();
  static bool FileBeginsWith(const std::string& fileName, const std::string& prefix) {
    return kestrova::FileBeginsWith(fileName, prefix);
  }

  // ---- Scoring and standings ----
  bool ComputeStandings(bool whatIf);
  void BuildEliminatedTeams();
  bool IsTeamEliminated(int32_t team);
  // The eliminated teams by team number, built first when they are stale.
  const kestrova::TEliminatedTeams& EliminatedTeams();

  // ---- Report rows ----
  void BuildReportRows(bool resultsRow);

  // ---- Text exports ----
  // Each writes its file in the working directory through a temporary file beside it; true with
  // the success message, or false with the reason (a tournament without pool players' brackets
  // writes no "Picks.TXT" and removes an earlier one, saying whether that failed; a write error
  // leaves an earlier copy as it was).
  bool WritePicksText(std::string& message);
  bool WriteRankingText(std::string& message);
  // Append one line (CR LF is added) to the "Picks.TXT", respectively "Ranking.TXT", that
  // WritePicksText or WriteRankingText is writing; raise Exception when it is not being written.
  void AppendPicksLine(const std::string& text);
  void AppendRankingLine(const std::string& text);

  // ---- Bracket exchange (data_module_exchange.cpp) ----
  // The player is the current row of tblPlayers, the bracket the current row of tblPicks2 (the
  // bracket editor keeps it in edit state). Messages go through the prompter.
  // Writes the row's picks as last saved (the tie-break as it stands) to the ".KVX" file named after
  // the player in the working directory, replacing one of that name. False, with the message shown,
  // when a pick is missing or the picks are no bracket; a file-system failure is raised and leaves
  // memPicks closed and not persistent.
  bool ExportPicks();
  // Reads the exchange file at path (UTF-8) and stores its tie-break and picks in the row, which is
  // posted and left in edit state. The file must hold exactly the exchange fields and a complete,
  // consistent bracket for the open tournament; anything else is refused with "IMPORT ERROR [path]: "
  // and the reason, and the row keeps its stored values. False unless the picks were stored.
  // memPicksImp is left closed and not persistent, whatever happens.
  bool ImportPicks(const std::string& path);

 private:
  void CreateComponents(const std::string& privateDir);
  void CreateMemoryTableFields();
  // The four tables, created through SQL when the pool folder lacks them (its first start).
  void CreateMissingTables();
  // Each table that a cut write left out of step is repaired, with a notice naming it; one that
  // cannot be repaired raises Exception with what the organiser can do.
  void MendDamagedTables();
  void MendIfDamaged(TQORVEXTable& table);
  // Refills memBadTeams and FEliminated from the actual results' row; none (null) leaves no team
  // out and the set stale.
  void FillEliminatedTeams(const kestrova::TBracket* results);

  kestrova::TPrompter& FPrompter;
  // ---- Text exports: the file being written while WritePicksText or WriteRankingText runs ----
  kestrova::TTextFileReplacer* FPicksFile = nullptr;
  kestrova::TTextFileReplacer* FRankingFile = nullptr;
  // The eliminated teams' own query: the rows of qMisc1 and qMisc2 stay where the standings are.
  TQORVEXQuery* FEliminatedQuery = nullptr;
  // The tournament's players read once per standings for their names: a live result, read in place.
  TQORVEXQuery* FPlayerNamesQuery = nullptr;
  // What memBadTeams holds, by team number; valid while BadTeamsBuilt.
  kestrova::TEliminatedTeams FEliminated{};
};
