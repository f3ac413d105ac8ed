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
#include "bench_support.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"

namespace {

using kestrova::bench::Seconds;
using kestrova::bench::TClock;

constexpr int32_t PlayerCount = 10000;

class TSilentPrompter : public kestrova::TPrompter {
 public:
  void ShowMessage(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  bool ChooseFile(const std::string&, const std::string&, const std::string&, std::string&) override {
    return false;
  }
};

int32_t AppendTourney(TdmodMain& dm) {
  TQORVEXTable& table = *dm.tblTourneys;
  table.Append();
  table.FieldByName("Name").SetAsString("Bench Pool");
  table.FieldByName("StatusFlag").SetAsString(" ");
  const std::array<int32_t, 7> points = {1, 1, 2, 3, 5, 7, 10};
  for (int round = 0; round <= 6; ++round)
    table.FieldByName("r" + std::to_string(round) + "p").SetAsInteger(points[round]);
  table.FieldByName("PlayInFlag").SetAsString("Y");
  table.FieldByName("PlayInRegion").SetAsInteger(2);
  table.FieldByName("NarrowRptFlag").SetAsString("N");
  table.Post();
  return table.FieldByName("Id").AsInteger();
}

void AppendTeams(TdmodMain& dm, int32_t tourneyId) {
  TQORVEXTable& table = *dm.tblTeams;
  table.Append();
  table.FieldByName("TourneyId").SetAsInteger(tourneyId);
  for (int32_t team = 1; team <= 66; ++team)
    table.FieldByName("Team" + std::to_string(team) + "Name")
        .SetAsString("Team number " + std::to_string(team));
  table.Post();
}

// A bracket that varies with the seed: each game goes to one of its two feeders' winners.
void AppendPicks(TdmodMain& dm, int32_t tourneyId, int32_t playerId, const char* type, uint32_t seed,
                 int decided) {
  std::array<int32_t, 64> picks{};
  picks[0] = 65 + static_cast<int32_t>(seed & 1);
  for (int game = 1; game <= 32; ++game)
    picks[game] = 2 * game - 1 + static_cast<int32_t>((seed >> (game % 31)) & 1);
  for (int game = 33; game <= 63; ++game) {
    const int feeder = 2 * (game - 32) - 1 + static_cast<int>((seed >> (game % 29)) & 1);
    picks[game] = picks[feeder];
  }
  TQORVEXTable& table = *dm.tblPicks2;
  table.Append();
  table.FieldByName("TourneyId").SetAsInteger(tourneyId);
  table.FieldByName("PlayerId").SetAsInteger(playerId);
  table.FieldByName("PlayerType").SetAsString(type);
  table.FieldByName("TiePoints").SetAsInteger(static_cast<int32_t>(seed % 200));
  for (int game = 0; game < decided; ++game)
    table.FieldByName("g" + std::to_string(game)).SetAsInteger(picks[game]);
  table.Post();
}

int32_t AppendPlayer(TdmodMain& dm, int32_t tourneyId, const std::string& name) {
  TQORVEXTable& table = *dm.tblPlayers;
  table.Append();
  table.FieldByName("TourneyId").SetAsInteger(tourneyId);
  table.FieldByName("Name").SetAsString(name);
  table.FieldByName("TypeFlag").SetAsString("P");
  table.Post();
  return table.FieldByName("Id").AsInteger();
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
  kestrova::bench::TWorkDirectory pool("kestrova-bench-pool");
  kestrova::bench::TWorkDirectory privateDir("kestrova-bench-private");
  const std::filesystem::path saved = std::filesystem::current_path();
  ::Session().SetActive(false);
  std::filesystem::current_path(pool.Path);
  TSilentPrompter prompter;
  {
    TComponentPtr<TdmodMain> module = MakeComponent<TdmodMain>(prompter, privateDir.Path);
    TdmodMain& dm = *module;
    dm.tblTeams->Open();
    dm.tblPlayers->Open();
    dm.tblPicks2->Open();
    dm.tblTourneys->Open();
    const int32_t id = AppendTourney(dm);
    dm.AddPseudoPlayers(id);
    dm.LoadPseudoPlayerIds(id);
    AppendTeams(dm, id);
    AppendPicks(dm, id, dm.ResultsPlayerId, "R", 0x5A5A5A5Au, 40);
    for (int32_t player = 0; player < PlayerCount; ++player) {
      const int32_t playerId = AppendPlayer(dm, id, "Player number " + std::to_string(player));
      AppendPicks(dm, id, playerId, "P", static_cast<uint32_t>(player) * 2654435761u, 64);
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
  ::Session().SetActive(false);
  std::filesystem::current_path(saved);
}

}  // namespace

BENCHMARK(BM_TextExportsOfALargePool)->Iterations(1)->Unit(benchmark::kMillisecond);
