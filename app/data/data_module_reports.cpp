// The data module's report rows, one per bracket of the open tournament, and the two text files
// written from them and from the standings: "Picks.TXT" and "Ranking.TXT".
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/data/data_module.h"
#include "app/pool/bracket_numbering.h"
#include "app/pool/text_exports.h"
#include "app/pool/text_file_replacer.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"
#include "platform/data/field.h"
#include "platform/io/file_system.h"

namespace {

using kestrova::GameCount;
using kestrova::TeamNumberCount;

constexpr const char* PicksFileName = "Picks.TXT";
constexpr const char* RankingFileName = "Ranking.TXT";
// What a report shows for a game without a pick.
constexpr const char* NoPick = "   ";

// The team names of the open tournament's Teams row, by team number; index 0 stays empty.
std::array<std::string, TeamNumberCount> TeamNames(TDataSet& teams) {
  std::array<std::string, TeamNumberCount> names;
  for (int32_t team = 1; team < TeamNumberCount; ++team)
    names[team] = teams.FieldByName("Team" + IntToStr(team) + "Name").AsString();
  return names;
}

std::unordered_map<int32_t, std::string> PlayerNames(TDataSet& players) {
  std::unordered_map<int32_t, std::string> names;
  TField& id = players.FieldByName("Id");
  TField& name = players.FieldByName("Name");
  for (players.First(); !players.Eof(); players.Next()) names.emplace(id.AsInteger(), name.AsString());
  return names;
}

// A stored pick names a team only from 1 to 66; anything else (no pick, the -1 of a bracket kept
// without the play-in game, or a number from an old table or another program) shows as no pick
// rather than naming a column that does not exist.
bool IsTeamNumber(int32_t value) {
  return value >= 1 && value < TeamNumberCount;
}

// Restores the data module's state when a text export ends, also by an exception.
class TExportScope {
 public:
  TExportScope(kestrova::TTextFileReplacer*& current, kestrova::TTextFileReplacer& writer,
               TDataSet* closeAtEnd)
      : FCurrent(current), FCloseAtEnd(closeAtEnd) {
    FCurrent = &writer;
  }
  TExportScope(const TExportScope&) = delete;
  TExportScope& operator=(const TExportScope&) = delete;
  ~TExportScope() {
    FCurrent = nullptr;
    try {
      if (FCloseAtEnd != nullptr) FCloseAtEnd->Close();
    } catch (...) {
      // Closing a memory table only frees its rows; nothing a user could act on.
    }
  }

 private:
  kestrova::TTextFileReplacer*& FCurrent;
  TDataSet* FCloseAtEnd;
};

std::optional<int64_t> OptionalInteger(const TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsLargeInt();
}

}  // namespace

void TdmodMain::BuildReportRows(bool resultsRow) {
  memReport1->Close();
  memReport1->Open();
  int32_t rowNumber = 1;

  // The brackets and names as stored now, whichever program saved them.
  ReadStoredRows(*tblPlayers);
  tblPlayers->SetFiltered(false);
  FilterStoredRows(*tblPicks2, "(TourneyId = " + IntToStr(CurrentTourneyId) + ")" +
                                   (resultsRow ? " AND (PlayerType = 'R')" : " AND (PlayerType = 'P')"));

  // Neither the tournament's name nor its Teams row changes while the rows are built, so both
  // are read once rather than once per bracket.
  const std::string tourneyName = ActiveTourneyName();
  const std::array<std::string, TeamNumberCount> teamNames = TeamNames(*tblTeams);
  const std::array<std::string, 5> sixteenSeeds = {"", teamNames[2], teamNames[18], teamNames[34],
                                                   teamNames[50]};
  TField* playInField = PlayInEnabled ? memReport1->FindField("PI" + PlayInRegionText) : nullptr;
  // Every player's name by id, read in one pass: filtering the players to each bracket's player
  // in turn would read the whole table once per bracket. A bracket whose player is gone gets an
  // empty name.
  const std::unordered_map<int32_t, std::string> playerNames = PlayerNames(*tblPlayers);

  TField& id = memReport1->FieldByName("Id");
  TField& tourneyId = memReport1->FieldByName("TourneyId");
  TField& tourneyNameField = memReport1->FieldByName("TourneyName");
  TField& playerId = memReport1->FieldByName("PlayerId");
  TField& playerName = memReport1->FieldByName("PlayerName");
  TField& tieBreakPoints = memReport1->FieldByName("TieBreakPoints");
  TField& miscInt = memReport1->FieldByName("MiscInt");
  TField& playInActive = memReport1->FieldByName("PlayInActive");
  TField& pitGameName = memReport1->FieldByName("PITGameName");
  std::array<TField*, 5> sixteenSeedFields{};
  for (int32_t region = 1; region <= 4; ++region)
    sixteenSeedFields[region] = &memReport1->FieldByName("PI" + IntToStr(region));
  std::array<TField*, GameCount> gameFields{};
  for (int32_t game = 0; game < GameCount; ++game)
    gameFields[game] = &memReport1->FieldByName(GameToReportField(game));

  TField& bracketPlayerId = tblPicks2->FieldByName("PlayerId");
  TField& bracketTiePoints = tblPicks2->FieldByName("TiePoints");
  std::array<TField*, GameCount> pickFields{};
  for (int32_t game = 0; game < GameCount; ++game)
    pickFields[game] = &tblPicks2->FieldByName(kestrova::GameColumn(game));

  while (!tblPicks2->Eof()) {
    const int32_t bracketPlayer = bracketPlayerId.AsInteger();
    memReport1->Append();
    id.SetAsInteger(rowNumber++);
    tourneyId.SetAsInteger(CurrentTourneyId);
    tourneyNameField.SetAsString(tourneyName);
    playerId.SetAsInteger(bracketPlayer);
    tieBreakPoints.SetAsInteger(bracketTiePoints.AsInteger());
    miscInt.SetAsInteger(0);
    playInActive.SetAsBoolean(PlayInEnabled);
    pitGameName.SetAsString(PlayInSlotLabel);

    const auto named = playerNames.find(bracketPlayer);
    playerName.SetAsString(named == playerNames.end() ? std::string() : named->second);

    for (int32_t region = 1; region <= 4; ++region)
      sixteenSeedFields[region]->SetAsString(sixteenSeeds[region]);

    if (PlayInEnabled && playInField != nullptr) {
      const int32_t winner = pickFields[0]->AsInteger();
      if (IsTeamNumber(winner)) {
        playInField->SetAsString(teamNames[winner]);
        gameFields[0]->SetAsString(teamNames[winner]);
      } else {
        playInField->SetAsString(NoPick);
      }
    }

    for (int32_t game = 1; game < GameCount; ++game) {
      const int32_t team = pickFields[game]->AsInteger();
      gameFields[game]->SetAsString(IsTeamNumber(team) ? teamNames[team] : std::string(NoPick));
    }

    memReport1->Post();
    tblPicks2->Next();
  }
  FilterPoolPlayers();
}

void TdmodMain::AppendPicksLine(const std::string& text) {
  if (FPicksFile == nullptr) throw Exception("No Picks.TXT is being written.");
  FPicksFile->AppendLine(text);
}

void TdmodMain::AppendRankingLine(const std::string& text) {
  if (FRankingFile == nullptr) throw Exception("No Ranking.TXT is being written.");
  FRankingFile->AppendLine(text);
}

bool TdmodMain::WritePicksText(std::string& message) {
  BuildReportRows(false);
  kestrova::TTextFileReplacer writer(PicksFileName);
  TExportScope scope(FPicksFile, writer, memReport1);
  if (memReport1->IsEmpty()) {
    // An earlier copy, perhaps of another tournament, would look current beside this message.
    message = "This tournament has no pool players' brackets, so file Picks.TXT was not created.";
    if (const int error = kestrova::FsUnlink(PicksFileName); error == 0)
      message += " The earlier Picks.TXT was removed.";
    else if (error != ENOENT)
      message += " The earlier Picks.TXT could not be removed: " + std::generic_category().message(error) + ".";
    return false;
  }
  if (const int error = writer.Begin(); error != 0) {
    message = writer.FailureMessage(error);
    return false;
  }

  TField& tourneyName = memReport1->FieldByName("TourneyName");
  TField& playerName = memReport1->FieldByName("PlayerName");
  std::array<TField*, GameCount> gameFields{};
  for (int32_t game = 0; game < GameCount; ++game)
    gameFields[game] = &memReport1->FieldByName(GameToReportField(game));

  std::vector<std::string> lines;
  kestrova::TPicksTextBracket bracket;
  memReport1->First();
  kestrova::AppendPicksTextHeading(tourneyName.AsString(), lines);
  while (!memReport1->Eof()) {
    bracket.PlayerName = playerName.AsString();
    for (int32_t game = 0; game < GameCount; ++game) bracket.Picks[game] = gameFields[game]->AsString();
    kestrova::AppendPicksTextBracket(bracket, PlayInEnabled, lines);
    for (const std::string& line : lines) AppendPicksLine(line);
    lines.clear();
    memReport1->Next();
  }

  if (const int error = writer.Commit(); error != 0) {
    message = writer.FailureMessage(error);
    return false;
  }
  message = "File Picks.TXT was created successfully!";
  return true;
}

bool TdmodMain::WriteRankingText(std::string& message) {
  // Standings that cannot be computed (no actual-results row) leave the file with its heading
  // only; rows left from an earlier computation are not written as if they were this one's.
  const bool computed = ComputeStandings(false);
  kestrova::TTextFileReplacer writer(RankingFileName);
  TExportScope scope(FRankingFile, writer, memStandings);
  if (const int error = writer.Begin(); error != 0) {
    message = writer.FailureMessage(error);
    return false;
  }

  std::vector<std::string> lines;
  kestrova::AppendRankingTextHeading(PlayInEnabled, lines);
  for (const std::string& line : lines) AppendRankingLine(line);

  if (computed && memStandings->Active()) {
    TField& playerName = memStandings->FieldByName("PlayerName");
    std::array<TField*, 7> points{};
    for (int32_t round = 0; round <= 6; ++round)
      points[round] = &memStandings->FieldByName("Points" + IntToStr(round));
    TField& pointsTot = memStandings->FieldByName("PointsTot");
    kestrova::TRankingTextRow row;
    memStandings->First();
    while (!memStandings->Eof()) {
      row.PlayerName = playerName.AsString();
      for (int32_t round = 0; round <= 6; ++round) row.Points[round] = OptionalInteger(*points[round]);
      row.PointsTot = OptionalInteger(pointsTot);
      AppendRankingLine(kestrova::RankingTextLine(row, PlayInEnabled));
      memStandings->Next();
    }
  }

  if (const int error = writer.Commit(); error != 0) {
    message = writer.FailureMessage(error);
    return false;
  }
  message = "File Ranking.TXT was created successfully!";
  return true;
}
