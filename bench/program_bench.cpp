// The program as the organiser waits for it, on a 10,000-player pool made by the data module:
// start-up (the data module and every window created, the main window shown, which opens the
// tables) against opening the four tables alone, and Open Tournament (through the menu and the
// selection window's OK) against one read of the Players table through a query. The counters
// split start-up into making the parts and showing the main window. Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/program_settings.h"
#include "app/data/prompter.h"
#include "app/ui/main_window.h"
#include "app/ui/program_parts.h"
#include "app/ui/select_tourney_window.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"
#include "pool_bench_support.h"

namespace {

using kestrova::bench::AppendBenchPicks;
using kestrova::bench::AppendBenchPlayer;
using kestrova::bench::Median;
using kestrova::bench::Milliseconds;
using kestrova::bench::TClock;
using kestrova::bench::TSilentPrompter;

constexpr int32_t PlayerCount = 10000;
constexpr int Repetitions = 5;

QApplication& Application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "program_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// The active tournament with its teams, its pseudo-players and results, and the players, each
// with a whole bracket.
void FillPool(TdmodMain& m) {
  for (TQORVEXTable* table : {m.tblTourneys, m.tblPlayers, m.tblTeams, m.tblPicks2}) table->Open();
  const int32_t tourneyId = kestrova::bench::AppendBenchTourney(*m.tblTourneys, [](TQORVEXTable& tourneys) {
    tourneys.FieldByName("StatusFlag").SetAsString("A");
    tourneys.FieldByName("PlayInFlag").SetAsString("N");
    tourneys.FieldByName("PlayInRegion").SetAsInteger(1);
    tourneys.FieldByName("BonusMode").SetAsInteger(0);
  });
  m.AddPseudoPlayers(tourneyId);
  kestrova::bench::AppendBenchTeams(*m.tblTeams, tourneyId, "Team ");
  const std::array<TField*, 64> games = kestrova::bench::PickFields(*m.tblPicks2);
  for (int32_t p = 0; p < PlayerCount; ++p) {
    const int32_t playerId = AppendBenchPlayer(*m.tblPlayers, tourneyId, "Player " + std::to_string(p));
    std::array<int32_t, 64> picks{};
    picks[0] = -1;
    for (int game = 1; game <= 32; ++game) picks[game] = 2 * game - (p + game) % 2;
    AppendBenchPicks(*m.tblPicks2, games, tourneyId, playerId, "P", picks, 0, 32, std::nullopt);
  }
}

int64_t ReadPlayers(TdmodMain& m) {
  TQORVEXQuery& query = *m.qMisc4;
  query.Close();
  query.SQL().Clear();
  query.SQL().Add("SELECT * FROM Players");
  query.Open();
  TField& id = query.FieldByName("Id");
  TField& name = query.FieldByName("Name");
  int64_t sum = 0;
  for (; !query.Eof(); query.Next()) sum += id.AsInteger() + static_cast<int64_t>(name.AsString().size());
  query.Close();
  return sum;
}

void BM_StartUpAndOpenTournament(benchmark::State& state) {
  Application();
  const kestrova::bench::TPoolFolders folders("kestrova-program-bench");
  const std::filesystem::path& privateDir = folders.Private;
  TSilentPrompter prompter;
  const kestrova::TProgramSettings settings;
  {
    auto module = MakeComponent<TdmodMain>(prompter, privateDir.string());
    FillPool(*module);
    module.reset();
  }
  ::Session().SetActive(false);

  for (auto _ : state) {
    std::vector<double> startMs, partsMs, showMs, tablesMs, openMs, playersMs;
    for (int r = 0; r < Repetitions; ++r) {
      // Start-up to the main window shown.
      auto start = TClock::now();
      auto parts = std::make_unique<kestrova::TProgramParts>(prompter, settings, privateDir.string());
      partsMs.push_back(Milliseconds(start));
      const auto showStart = TClock::now();
      TfrmMain& main = *parts->Windows().frmMain;
      main.show();
      QCoreApplication::processEvents();
      showMs.push_back(Milliseconds(showStart));
      startMs.push_back(Milliseconds(start));
      if (!main.TablesOpened()) state.SkipWithError("the tables did not open");

      // Open Tournament: the selection window answered with OK as soon as it is up.
      TfrmSelectTourney& select = *parts->Windows().frmSelectTourney;
      QTimer poll;
      poll.setInterval(0);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (select.isVisible() && QApplication::activeModalWidget() == &select) {
          poll.stop();
          select.btnOK->click();
        }
      });
      poll.start();
      start = TClock::now();
      main.mnuFileOpen->trigger();
      openMs.push_back(Milliseconds(start));
      poll.stop();
      if (parts->DataModule().CurrentTourneyId == 0) state.SkipWithError("no tournament opened");

      start = TClock::now();
      benchmark::DoNotOptimize(ReadPlayers(parts->DataModule()));
      playersMs.push_back(Milliseconds(start));

      main.mnuFileClose->trigger();
      parts.reset();
      ::Session().SetActive(false);

      // The four tables opened alone, on a data module made beforehand.
      {
        auto module = MakeComponent<TdmodMain>(prompter, privateDir.string());
        start = TClock::now();
        for (TQORVEXTable* table : {module->tblTourneys, module->tblPlayers, module->tblTeams, module->tblPicks2})
          table->Open();
        tablesMs.push_back(Milliseconds(start));
        module.reset();
      }
      ::Session().SetActive(false);
    }
    state.counters["startup_ms"] = Median(startMs);
    state.counters["four_tables_ms"] = Median(tablesMs);
    state.counters["startup_ratio"] = Median(startMs) / Median(tablesMs);
    state.counters["part_create_parts_ms"] = Median(partsMs);
    state.counters["part_show_main_ms"] = Median(showMs);
    state.counters["open_tourney_ms"] = Median(openMs);
    state.counters["read_players_ms"] = Median(playersMs);
    state.counters["open_ratio"] = Median(openMs) / Median(playersMs);
  }
}

BENCHMARK(BM_StartUpAndOpenTournament)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
