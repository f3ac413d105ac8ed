// The standings of pools of 1,000, 10,000 and 50,000 players against reading the same Picks2
// rows through a query, in one run, on a pool folder made by the data module itself. Besides the
// two times and their ratio the counters give the standings' cost per player, which should not
// grow with the pool, the first computation's (which also takes its memory from the system), and
// split the standings into their parts: the tournament's players read for their names, the
// scoring of the brackets alone, and the rows appended to the standings table alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/pool/bracket_scorer.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/io/strings.h"
#include "pool_bench_support.h"

namespace {

using kestrova::bench::Median;
using kestrova::bench::Milliseconds;
using kestrova::bench::TClock;
using kestrova::bench::TSilentPrompter;

constexpr int Repetitions = 5;

// A bracket consistent with itself: each game's winner is one of its feeder games' winners.
kestrova::TBracket RandomBracket(std::mt19937& random, int decidedUpTo) {
  kestrova::TBracket bracket{};
  bracket[0] = -1;
  for (int game = 1; game <= decidedUpTo; ++game) {
    if (game <= 32) {
      bracket[game] = 2 * game - static_cast<int32_t>(random() % 2);
    } else {
      const int feeder = 2 * (game - 32) - 1;
      bracket[game] = bracket[feeder + static_cast<int>(random() % 2)];
    }
  }
  return bracket;
}

void AppendPicks(TQORVEXTable& picks, int32_t tourneyId, int32_t playerId, const char* type,
                 const kestrova::TBracket& bracket, const std::array<TField*, 64>& games) {
  kestrova::bench::AppendBenchPicks(picks, games, tourneyId, playerId, type, bracket, 0, 63, playerId % 150);
}

// A tournament of the pool's usual settings (upset bonus on), its pseudo-players, the results
// decided through round 2, the what-if bracket and the players with their brackets.
void FillPool(TdmodMain& m, int32_t playerCount, std::vector<kestrova::TBracket>& brackets) {
  m.tblTeams->Open();
  m.tblPlayers->Open();
  m.tblPicks2->Open();
  m.tblTourneys->Open();
  TQORVEXTable& tourneys = *m.tblTourneys;
  const int32_t tourneyId = kestrova::bench::AppendBenchTourney(tourneys, [](TQORVEXTable& tourney) {
    tourney.FieldByName("PlayInFlag").SetAsString("N");
    tourney.FieldByName("BonusMode").SetAsInteger(2);
    for (int round = 1; round <= 6; ++round)
      tourney.FieldByName("Bonus" + std::to_string(round) + "Enabled").SetAsInteger(1);
  });
  m.AddPseudoPlayers(tourneyId);
  m.LoadPseudoPlayerIds(tourneyId);

  std::mt19937 random(10000);
  const std::array<TField*, 64> games = kestrova::bench::PickFields(*m.tblPicks2);
  AppendPicks(*m.tblPicks2, tourneyId, m.ResultsPlayerId, "R", RandomBracket(random, 48), games);
  AppendPicks(*m.tblPicks2, tourneyId, m.WhatIfPlayerId, "W", RandomBracket(random, 63), games);
  for (int32_t p = 0; p < playerCount; ++p) {
    const int32_t playerId = kestrova::bench::AppendBenchPlayer(*m.tblPlayers, tourneyId, "Player " + std::to_string(p));
    brackets.push_back(RandomBracket(random, 63));
    AppendPicks(*m.tblPicks2, tourneyId, playerId, "P", brackets.back(), games);
  }

  m.CurrentTourneyId = tourneyId;
  m.PlayInEnabled = false;
  m.BadTeamsBuilt = false;
  tourneys.SetFilter("Id = " + std::to_string(tourneyId));
  tourneys.SetFiltered(true);
  m.FilterPoolPlayers();
  m.ConfigurePlayIn();
}

// The rows as any reader of them takes them: the query opened, each row's player and 64 picks
// read, the query closed.
int64_t ReadPicksThroughQuery(TdmodMain& m) {
  TQORVEXQuery& query = *m.qMisc4;
  query.Close();
  query.SQL().Clear();
  query.SQL().Add("SELECT * FROM Picks2 WHERE TourneyId = " + std::to_string(m.CurrentTourneyId) +
                  " AND PlayerType = 'P'");
  query.Open();
  std::array<TField*, 64> games{};
  for (int game = 0; game < 64; ++game) games[game] = &query.FieldByName("g" + std::to_string(game));
  TField& playerId = query.FieldByName("PlayerId");
  int64_t sum = 0;
  for (; !query.Eof(); query.Next()) {
    sum += playerId.AsInteger();
    for (TField* game : games) sum += game->AsInteger();
  }
  query.Close();
  return sum;
}

// The results row alone, as the standings and the eliminated teams each read it.
int64_t ReadResultsRow(TdmodMain& m) {
  TQORVEXQuery& query = *m.qMisc4;
  query.Close();
  query.SQL().Clear();
  query.SQL().Add("SELECT * FROM Picks2 WHERE TourneyId = " + std::to_string(m.CurrentTourneyId) +
                  " AND PlayerType = 'R'");
  query.Open();
  int64_t sum = query.FieldByName("g1").AsInteger();
  query.Close();
  return sum;
}

// The tournament's players as the standings read them for their names: a live result.
int64_t ReadPlayerNames(TdmodMain& m, bool live = false) {
  TQORVEXQuery& query = *m.qMisc4;
  query.Close();
  query.SetRequestLive(live);
  query.SQL().Clear();
  query.SQL().Add("SELECT Id, Name FROM Players WHERE TourneyId = " + std::to_string(m.CurrentTourneyId));
  query.Open();
  TField& id = query.FieldByName("Id");
  TField& name = query.FieldByName("Name");
  int64_t sum = 0;
  for (; !query.Eof(); query.Next()) sum += id.AsInteger() + static_cast<int64_t>(name.AsString().size());
  query.Close();
  query.SetRequestLive(false);
  return sum;
}

void BM_StandingsAgainstReadingThePicks(benchmark::State& state) {
  const kestrova::bench::TPoolFolders folders("kestrova-standings-bench");
  const std::filesystem::path& privateDir = folders.Private;
  TSilentPrompter prompter;
  {
    auto module = MakeComponent<TdmodMain>(prompter, privateDir.string());
    TdmodMain& m = *module;
    const auto playerCount = static_cast<int32_t>(state.range(0));
    std::vector<kestrova::TBracket> brackets;
    FillPool(m, playerCount, brackets);

    m.BadTeamsBuilt = false;
    auto firstStart = TClock::now();
    if (!m.ComputeStandings(false)) state.SkipWithError("no standings");
    const double firstMs = Milliseconds(firstStart);

    for (auto _ : state) {
      std::vector<double> queryMs, standingsMs, namesMs, scoringMs, appendMs, resultsMs;
      for (int r = 0; r < Repetitions; ++r) {
        auto start = TClock::now();
        benchmark::DoNotOptimize(ReadPicksThroughQuery(m));
        queryMs.push_back(Milliseconds(start));

        m.BadTeamsBuilt = false;
        start = TClock::now();
        if (!m.ComputeStandings(false)) state.SkipWithError("no standings");
        standingsMs.push_back(Milliseconds(start));

        start = TClock::now();
        benchmark::DoNotOptimize(ReadResultsRow(m));
        resultsMs.push_back(Milliseconds(start));

        start = TClock::now();
        benchmark::DoNotOptimize(ReadPlayerNames(m, true));
        namesMs.push_back(Milliseconds(start));

        // The scoring alone, over the brackets in memory.
        kestrova::TBracket scored{};
        scored = brackets.front();
        const kestrova::TBonusSettings bonus{2, {0, 1, 1, 1, 1, 1, 1}, 0};
        const kestrova::TBracketScorer scorer(scored, bonus, m.NextGame);
        const std::array<int32_t, 7> points{1, 1, 2, 3, 5, 7, 10};
        const kestrova::TEliminatedTeams& eliminated = m.EliminatedTeams();
        start = TClock::now();
        int64_t total = 0;
        for (const kestrova::TBracket& bracket : brackets)
          total += scorer.ScorePlayer(bracket, points, false, eliminated).PointsTot;
        benchmark::DoNotOptimize(total);
        scoringMs.push_back(Milliseconds(start));

        // The standings rows alone: appended and posted with every field set.
        TrvxMemTable& table = *m.memStandings;
        std::vector<TField*> fields;
        for (int f = 0; f < table.FieldCount(); ++f) fields.push_back(&table.Fields()[f]);
        table.Close();
        table.Open();
        start = TClock::now();
        for (int32_t p = 0; p < playerCount; ++p) {
          table.Append();
          for (TField* field : fields) {
            if (field->DataType() == ftString) {
              field->SetAsString("Player " + std::to_string(p));
            } else {
              field->SetAsInteger((p * 37) % 200);
            }
          }
          table.Post();
        }
        appendMs.push_back(Milliseconds(start));
      }
      state.counters["query_read_ms"] = Median(queryMs);
      state.counters["standings_ms"] = Median(standingsMs);
      state.counters["ratio"] = Median(standingsMs) / Median(queryMs);
      state.counters["standings_us_per_player"] = Median(standingsMs) * 1000 / playerCount;
      state.counters["first_standings_ms"] = firstMs;
      state.counters["first_standings_us_per_player"] = firstMs * 1000 / playerCount;
      state.counters["part_names_query_ms"] = Median(namesMs);
      state.counters["part_results_row_query_ms"] = Median(resultsMs);
      state.counters["part_scoring_ms"] = Median(scoringMs);
      state.counters["part_standings_rows_ms"] = Median(appendMs);
    }
    module.reset();
  }
}

BENCHMARK(BM_StandingsAgainstReadingThePicks)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
