// The standings of the open tournament: every pool player's bracket scored against the actual or
// the what-if results into memStandings, and the teams the actual results have eliminated in
// memBadTeams. The scoring itself is the pool's; this file reads the rows and writes the tables.
#include <array>
#include <string>
#include <unordered_map>

#include "app/data/data_module.h"
#include "app/data/statement_runner.h"
#include "app/pool/bracket_scorer.h"
#include "db/components/qorvex_query.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"

namespace {

using kestrova::OpenStatement;
using kestrova::TBracket;
using kestrova::TQueryCloser;

using TGameFields = std::array<TField*, kestrova::GameCount>;

// The fields g0..g63 of an open dataset, looked up once so that each row is read without names.
TGameFields GameFields(TDataSet& dataSet) {
  TGameFields fields{};
  for (int32_t game = 0; game < kestrova::GameCount; ++game)
    fields[game] = &dataSet.FieldByName(kestrova::GameColumn(game));
  return fields;
}

// The current row's picks; a column never written reads as 0.
TBracket ReadBracket(const TGameFields& fields) {
  TBracket bracket{};
  for (int32_t game = 0; game < kestrova::GameCount; ++game) bracket[game] = fields[game]->AsInteger();
  return bracket;
}

// An integer column of the current row, 0 when empty or when the table lacks it.
int32_t IntegerOr0(TDataSet& dataSet, const std::string& name) {
  TField* field = dataSet.FindField(name);
  return field == nullptr ? 0 : field->AsInteger();
}

// Opens the Picks2 rows of one player type of the tournament.
void OpenPicks(TQORVEXQuery& query, int32_t tourneyId, char playerType) {
  OpenStatement(query, "SELECT * FROM Picks2 WHERE TourneyId = " + std::to_string(tourneyId) +
                           " AND PlayerType = '" + std::string(1, playerType) + "'");
}

// Reads the only row of an open query; false when it has none or more than one.
bool ReadOnlyBracket(TQORVEXQuery& query, TBracket& bracket) {
  if (query.IsEmpty()) return false;
  bracket = ReadBracket(GameFields(query));
  query.Next();
  return query.Eof();
}

// Whether any game the standings score is undecided in the scored bracket: only then can the
// eliminated teams change what is still possible.
bool AnyGameUndecided(const TBracket& scored, bool playInEnabled) {
  for (int32_t game = playInEnabled ? 0 : 1; game < kestrova::GameCount; ++game)
    if (scored[game] == 0) return true;
  return false;
}

// The fields of memStandings, looked up once per computation.
struct TStandingsFields {
  explicit TStandingsFields(TDataSet& table)
      : PlayerId(table.FieldByName("PlayerId")),
        PlayerName(table.FieldByName("PlayerName")),
        PointsTot(table.FieldByName("PointsTot")),
        Potential(table.FieldByName("Potential")),
        BonusTot(table.FieldByName("BonusTot")) {
    for (int round = 0; round <= 6; ++round) {
      Points[round] = &table.FieldByName("Points" + std::to_string(round));
      Bonus[round] = &table.FieldByName("Bonus" + std::to_string(round));
    }
  }
  TField& PlayerId;
  TField& PlayerName;
  std::array<TField*, 7> Points{};
  TField& PointsTot;
  TField& Potential;
  std::array<TField*, 7> Bonus{};
  TField& BonusTot;
};

}  // namespace

bool TdmodMain::ComputeStandings(bool whatIf) {
  const std::string tourneyId = std::to_string(CurrentTourneyId);

  // 1-2. The tournament's point values and upset bonus.
  std::array<int32_t, 7> roundValues{};
  kestrova::TBonusSettings bonus;
  {
    OpenStatement(*qMisc3, "SELECT * FROM Tourneys WHERE Id = " + tourneyId);
    TQueryCloser closer(*qMisc3);
    if (qMisc3->IsEmpty()) return false;
    for (int round = 0; round <= 6; ++round)
      roundValues[round] = IntegerOr0(*qMisc3, "r" + std::to_string(round) + "p");
    // The bonus settings are the open tournament's row itself, as the query just read it.
    bonus.BonusMode = IntegerOr0(*qMisc3, "BonusMode");
    for (int round = 1; round <= 6; ++round)
      bonus.BonusEnabled[round] = IntegerOr0(*qMisc3, "Bonus" + std::to_string(round) + "Enabled");
    bonus.BonusFlatPoints = IntegerOr0(*qMisc3, "BonusFlatPoints");
  }

  // 3. An empty standings table; its selected index stays in force.
  memStandings->Close();
  memStandings->Open();

  // 4. The scored row: exactly one.
  OpenPicks(*qMisc1, CurrentTourneyId, whatIf ? 'W' : 'R');
  TQueryCloser scoredCloser(*qMisc1);
  TBracket scored{};
  if (!ReadOnlyBracket(*qMisc1, scored)) return false;

  // 5. The pool players' rows, in the query's order.
  OpenPicks(*qMisc2, CurrentTourneyId, 'P');
  TQueryCloser playersCloser(*qMisc2);
  if (qMisc2->IsEmpty()) return true;

  // The names of the tournament's players in one reading. A bracket whose player is not among
  // them (another tournament's, or none at all) is named by the player lookup itself, so every
  // name is the one that lookup gives.
  std::unordered_map<int32_t, std::string> names;
  {
    OpenStatement(*FPlayerNamesQuery, "SELECT Id, Name FROM Players WHERE TourneyId = " + tourneyId);
    TQueryCloser closer(*FPlayerNamesQuery);
    TField& id = FPlayerNamesQuery->FieldByName("Id");
    TField& name = FPlayerNamesQuery->FieldByName("Name");
    for (; !FPlayerNamesQuery->Eof(); FPlayerNamesQuery->Next()) names.emplace(id.AsInteger(), name.AsString());
  }

  // The eliminated teams come from the actual results, also in a what-if computation, and are
  // built once per computation from the results as stored now: another program may have saved
  // results since the last one. Scoring the actual results, the row just read is that row.
  static const kestrova::TEliminatedTeams noneEliminated{};
  const bool eliminatedMatter = AnyGameUndecided(scored, PlayInEnabled);
  if (eliminatedMatter) {
    if (whatIf)
      BuildEliminatedTeams();
    else
      FillEliminatedTeams(&scored);
  }
  const kestrova::TEliminatedTeams& eliminated = eliminatedMatter ? FEliminated : noneEliminated;

  const kestrova::TBracketScorer scorer(scored, bonus, NextGame);
  const TGameFields pickFields = GameFields(*qMisc2);
  TField& playerIdField = qMisc2->FieldByName("PlayerId");
  const TStandingsFields out(*memStandings);

  // 6. One row per pool player. Appended in the query's order, the index places each row before
  // the rows of an equal total, so equal totals list the player computed later first.
  for (; !qMisc2->Eof(); qMisc2->Next()) {
    const int32_t playerId = playerIdField.AsInteger();
    auto found = names.find(playerId);
    if (found == names.end()) found = names.emplace(playerId, PlayerNameById(playerId)).first;
    const kestrova::TPlayerScore score =
        scorer.ScorePlayer(ReadBracket(pickFields), roundValues, PlayInEnabled, eliminated);

    memStandings->Append();
    try {
      out.PlayerId.SetAsInteger(playerId);
      out.PlayerName.SetAsString(found->second);
      if (PlayInEnabled) out.Points[0]->SetAsLargeInt(score.Points[0]);
      for (int round = 1; round <= 6; ++round) {
        out.Points[round]->SetAsLargeInt(score.Points[round]);
        out.Bonus[round]->SetAsLargeInt(score.Bonus[round]);
      }
      out.PointsTot.SetAsLargeInt(score.PointsTot);
      out.Potential.SetAsLargeInt(score.Potential);
      out.BonusTot.SetAsLargeInt(score.BonusTot);
      memStandings->Post();
    } catch (...) {
      memStandings->Cancel();
      throw;
    }
  }
  // 7. The queries close as the closers go.
  return true;
}

void TdmodMain::BuildEliminatedTeams() {
  BadTeamsBuilt = false;
  // A query of its own: the rows qMisc1 and qMisc2 stand on while standings are computed stay.
  OpenPicks(*FEliminatedQuery, CurrentTourneyId, 'R');
  TQueryCloser closer(*FEliminatedQuery);
  TBracket results{};
  // Without exactly one results row no team counts as eliminated, and the set is built again at
  // the next question.
  const bool found = ReadOnlyBracket(*FEliminatedQuery, results);
  FillEliminatedTeams(found ? &results : nullptr);
}

void TdmodMain::FillEliminatedTeams(const TBracket* results) {
  BadTeamsBuilt = false;
  FEliminated.fill(false);
  memBadTeams->Close();
  memBadTeams->Open();
  if (results == nullptr) return;

  FEliminated = kestrova::EliminatedTeams(*results, PlayInEnabled, NextGame, TeamFirstGame);
  TField& teamNumber = memBadTeams->FieldByName("TeamNumber");
  for (int32_t team = 1; team < kestrova::TeamNumberCount; ++team) {
    if (!FEliminated[team]) continue;
    memBadTeams->Append();
    teamNumber.SetAsInteger(team);
    memBadTeams->Post();
  }
  BadTeamsBuilt = true;
}

const kestrova::TEliminatedTeams& TdmodMain::EliminatedTeams() {
  if (!BadTeamsBuilt) BuildEliminatedTeams();
  return FEliminated;
}

bool TdmodMain::IsTeamEliminated(int32_t team) {
  const kestrova::TEliminatedTeams& eliminated = EliminatedTeams();
  return team > 0 && team < kestrova::TeamNumberCount && eliminated[team];
}
