// An organiser's saves through the program's data module, on a pool of 1,000 players with their
// brackets in the temporary folder (a real disk, not a memory file system, for the syncs to cost
// what they cost): a player's name, a player's picks and a result, each edited and posted as its
// window does, with every save made durable (as the program runs) and, for comparison, with the
// saves left to the system's buffers. The two alternate save by save, so that both meet the same
// disk. The counters give each kind's mean and worst save in milliseconds; a window may take half a
// second at most.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"
#include "platform/data/variant.h"
#include "pool_bench_support.h"

namespace {

using kestrova::bench::Milliseconds;
using kestrova::bench::TClock;

constexpr int32_t PlayerCount = 1000;
constexpr int SavesPerKind = 40;

struct TPool {
  int32_t TourneyId = 0;
  std::vector<int32_t> PlayerIds;
};

TPool FillPool(TdmodMain& m) {
  TPool pool;
  for (TQORVEXTable* table : {m.tblTourneys, m.tblPlayers, m.tblTeams, m.tblPicks2}) table->Open();
  pool.TourneyId = kestrova::bench::AppendBenchTourney(*m.tblTourneys, [](TQORVEXTable& tourneys) {
    tourneys.FieldByName("StatusFlag").SetAsString("A");
    tourneys.FieldByName("PlayInFlag").SetAsString("N");
  });
  m.AddPseudoPlayers(pool.TourneyId);
  m.LoadPseudoPlayerIds(pool.TourneyId);
  kestrova::bench::AppendBenchTeams(*m.tblTeams, pool.TourneyId, "Team ");
  const std::array<TField*, 64> games = kestrova::bench::PickFields(*m.tblPicks2);
  std::array<int32_t, 64> picks{};
  picks[0] = -1;
  for (int game = 1; game <= 32; ++game) picks[game] = 2 * game - 1;
  kestrova::bench::AppendBenchPicks(*m.tblPicks2, games, pool.TourneyId, m.ResultsPlayerId, "R", picks, 0, 0,
                                    std::nullopt);
  for (int32_t p = 0; p < PlayerCount; ++p) {
    const int32_t id =
        kestrova::bench::AppendBenchPlayer(*m.tblPlayers, pool.TourneyId, "Player " + std::to_string(p));
    pool.PlayerIds.push_back(id);
    kestrova::bench::AppendBenchPicks(*m.tblPicks2, games, pool.TourneyId, id, "P", picks, 0, 32,
                                      std::nullopt);
  }
  return pool;
}

// One kind of save: the table, the key of the row it changes (n numbers the saves), and the
// change.
struct TSaveKind {
  const char* Counter;
  TQORVEXTable* Table;
  const char* Key;
  std::function<int32_t(int)> Row;
  std::function<void(TQORVEXTable&, int)> Change;
};

// The milliseconds of one save: the row's edit, its change and its post.
double TimeSave(const TSaveKind& kind, int n) {
  TQORVEXTable& table = *kind.Table;
  if (!table.Locate(kind.Key, Variant(kind.Row(n)), {})) return -1;
  const auto start = TClock::now();
  table.Edit();
  kind.Change(table, n);
  table.Post();
  return Milliseconds(start);
}

void Report(benchmark::State& state, const std::string& name, const std::vector<double>& times) {
  state.counters[name + "_mean_ms"] =
      std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  state.counters[name + "_worst_ms"] = *std::max_element(times.begin(), times.end());
}

void BM_OrganiserSaves(benchmark::State& state) {
  const kestrova::bench::TPoolFolders folders("kestrova-durable-saves-bench");
  kestrova::bench::TSilentPrompter prompter;
  auto module = MakeComponent<TdmodMain>(prompter, folders.Private.string());
  TdmodMain& m = *module;
  // Filled without syncs, which only the saves measured need.
  ::Session().SetForceBufferFlush(false);
  const TPool pool = FillPool(m);
  const auto player = [&](int n) {
    return pool.PlayerIds[static_cast<std::size_t>(n * 37) % pool.PlayerIds.size()];
  };
  const TSaveKind kinds[] = {
      {"name", m.tblPlayers, "Id", player,
       [](TQORVEXTable& t, int n) { t.FieldByName("Name").SetAsString("Renamed " + std::to_string(n)); }},
      {"picks", m.tblPicks2, "PlayerId", player,
       [](TQORVEXTable& t, int n) {
         for (int game = 33; game <= 63; ++game)
           t.FieldByName("g" + std::to_string(game)).SetAsInteger((n + game) % 64);
       }},
      {"result", m.tblPicks2, "PlayerId", [&](int) { return m.ResultsPlayerId; },
       [](TQORVEXTable& t, int n) {
         t.FieldByName("g" + std::to_string(33 + n % 31)).SetAsInteger(1 + n % 64);
       }},
  };
  for (auto _ : state) {
    for (const TSaveKind& kind : kinds) {
      std::vector<double> durable, buffered;
      for (int n = 0; n < SavesPerKind; ++n) {
        for (const bool sync : {true, false}) {
          ::Session().SetForceBufferFlush(sync);
          const double ms = TimeSave(kind, 2 * n + (sync ? 0 : 1));
          if (ms < 0) state.SkipWithError("a row to save was not found");
          (sync ? durable : buffered).push_back(ms);
        }
      }
      Report(state, std::string(kind.Counter) + "_durable", durable);
      Report(state, std::string(kind.Counter) + "_buffered", buffered);
    }
  }
  ::Session().SetForceBufferFlush(true);
  module.reset();
}

BENCHMARK(BM_OrganiserSaves)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
