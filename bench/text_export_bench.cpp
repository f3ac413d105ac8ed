// Writing "Picks.TXT" and "Ranking.TXT" of a 10,000-player pool through the data module, against
// reading the rows they are written from (memReport1 and memStandings) once, field by field. The
// commands build their rows first (the report rows from Picks2, the standings by scoring), so the
// rows' building is measured on its own too, and the writing alone is the difference. One run;
// the counters give the times in milliseconds and the ratios.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "pool_bench_support.h"

namespace {

using kestrova::bench::Seconds;
using kestrova::bench::TClock;
using kestrova::bench::TSilentPrompter;

constexpr int32_t PlayerCount = 10000;

// A bracket that varies with the seed: each game goes to one of its two feeders' winners.
void AppendPicks(TdmodMain& dm, const std::array<TField*, 64>& games, int32_t tourneyId, int32_t playerId,
                 const char* type, uint32_t seed, int decided) {
  std::array<int32_t, 64> picks{};
  picks[0] = 65 + static_cast<int32_t>(seed & 1);
  for (int game = 1; game <= 32; ++game)
    picks[game] = 2 * game - 1 + static_cast<int32_t>((seed >> (game % 31)) & 1);
  for (int game = 33; game <= 63; ++game) {
    const int feeder = 2 * (game - 32) - 1 + static_cast<int>((seed >> (game % 29)) & 1);
    picks[game] = picks[feeder];
  }
  kestrova::bench::AppendBenchPicks(*dm.tblPicks2, games, tourneyId, playerId, type, picks, 0, decided - 1,
                                   static_cast<int32_t>(seed % 200));
}

// Reads every field of every row once, as text: what any writer of the rows must at least do.
double ReadOnceMs(TrvxMemTable& table) {
  const TClock::time_point start = TClock::now();
  size_t bytes = 0;
  for (table.First(); !table.Eof(); table.Next())
    for (int i = 0; i < table.FieldCount(); ++i) bytes += table.Fields()[i].AsString().size();
  benchmark::DoNotOptimize(bytes);
  return Seconds(start) * 1000;
}

template <typename TWork>
double TimeMs(TWork work) {
  const TClock::time_point start = TClock::now();
  work();
  return Seconds(start) * 1000;
}

void BM_TextExportsOfALargePool(benchmark::State& state) {
  const kestrova::bench::TPoolFolders folders("kestrova-text-export-bench");
  TSilentPrompter prompter;
  {
    TComponentPtr<TdmodMain> module = MakeComponent<TdmodMain>(prompter, folders.Private.string());
    TdmodMain& dm = *module;
    dm.tblTeams->Open();
    dm.tblPlayers->Open();
    dm.tblPicks2->Open();
    dm.tblTourneys->Open();
    const int32_t id = kestrova::bench::AppendBenchTourney(*dm.tblTourneys, [](TQORVEXTable& tourney) {
      tourney.FieldByName("StatusFlag").SetAsString(" ");
      tourney.FieldByName("PlayInFlag").SetAsString("Y");
      tourney.FieldByName("PlayInRegion").SetAsInteger(2);
      tourney.FieldByName("NarrowRptFlag").SetAsString("N");
    });
    dm.AddPseudoPlayers(id);
    dm.LoadPseudoPlayerIds(id);
    kestrova::bench::AppendBenchTeams(*dm.tblTeams, id, "Team number ");
    const std::array<TField*, 64> games = kestrova::bench::PickFields(*dm.tblPicks2);
    AppendPicks(dm, games, id, dm.ResultsPlayerId, "R", 0x5A5A5A5Au, 40);
    for (int32_t player = 0; player < PlayerCount; ++player) {
      const int32_t playerId =
          kestrova::bench::AppendBenchPlayer(*dm.tblPlayers, id, "Player number " + std::to_string(player));
      AppendPicks(dm, games, id, playerId, "P", static_cast<uint32_t>(player) * 2654435761u, 64);
    }
    dm.SetActiveTourney(id);
    dm.CurrentTourneyId = id;
    dm.PlayInEnabled = true;
    dm.tblTourneys->SetFiltered(false);
    dm.tblTourneys->SetFilter("Id = " + std::to_string(id));
    dm.tblTourneys->SetFiltered(true);
    dm.FilterPoolPlayers();
    dm.ConfigurePlayIn();
    if (!dm.TeamsAreSetUp()) state.SkipWithError("the teams row was not found");

    for (auto _ : state) {
      std::string message;
      const double buildRowsMs = TimeMs([&] { dm.BuildReportRows(false); });
      const double readReportMs = ReadOnceMs(*dm.memReport1);
      const double picksMs = TimeMs([&] {
        if (!dm.WritePicksText(message)) state.SkipWithError(message.c_str());
      });
      const double standingsMs = TimeMs([&] { dm.ComputeStandings(false); });
      const double readStandingsMs = ReadOnceMs(*dm.memStandings);
      const double rankingMs = TimeMs([&] {
        if (!dm.WriteRankingText(message)) state.SkipWithError(message.c_str());
      });

      state.counters["build_rows_ms"] = buildRowsMs;
      state.counters["read_report1_ms"] = readReportMs;
      state.counters["picks_txt_ms"] = picksMs;
      state.counters["picks_writing_ms"] = picksMs - buildRowsMs;
      state.counters["picks_writing_ratio"] = (picksMs - buildRowsMs) / readReportMs;
      state.counters["picks_command_ratio"] = picksMs / readReportMs;
      state.counters["standings_ms"] = standingsMs;
      state.counters["read_standings_ms"] = readStandingsMs;
      state.counters["ranking_txt_ms"] = rankingMs;
      state.counters["ranking_writing_ms"] = rankingMs - standingsMs;
      state.counters["ranking_writing_ratio"] = (rankingMs - standingsMs) / readStandingsMs;
      state.counters["ranking_command_ratio"] = rankingMs / readStandingsMs;
      state.counters["picks_txt_bytes"] = static_cast<double>(std::filesystem::file_size("Picks.TXT"));
    }
  }
}

}  // namespace

BENCHMARK(BM_TextExportsOfALargePool)->Iterations(1)->Unit(benchmark::kMillisecond);
