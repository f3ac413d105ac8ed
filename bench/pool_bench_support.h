// Shared by the benchmarks that run the program's data module on a large pool: a prompter that
// answers nothing, the pool and private folders to work in, and the rows of a tournament, its
// teams, players and picks. Benchmark threads only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "bench_support.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "platform/data/field.h"

namespace kestrova::bench {

class TSilentPrompter : public kestrova::TPrompter {
 public:
  void Show(kestrova::TMessageKind, const std::string&) override {}
  kestrova::TAnswer Ask(kestrova::TQuestionKind, const std::string&) override { return kestrova::anNo; }
  bool InputQuery(const std::string&, const std::string&, std::string&, int) override { return false; }
  bool ChooseFile(const std::string&, const std::string&, const std::string&, std::string&) override {
    return false;
  }
};

// A temporary folder with "pool" (made the current folder, the session closed) and "private"
// inside; the current folder is restored and the session closed again at the end.
class TPoolFolders {
 public:
  explicit TPoolFolders(const char* prefix)
      : FWork(prefix),
        FSaved(std::filesystem::current_path()),
        Pool(std::filesystem::path(FWork.Path) / "pool"),
        Private(std::filesystem::path(FWork.Path) / "private") {
    std::filesystem::create_directory(Pool);
    std::filesystem::create_directory(Private);
    std::filesystem::current_path(Pool);
    ::Session().SetActive(false);
  }
  ~TPoolFolders() {
    ::Session().SetActive(false);
    std::filesystem::current_path(FSaved);
  }
  TPoolFolders(const TPoolFolders&) = delete;
  TPoolFolders& operator=(const TPoolFolders&) = delete;

 private:
  TWorkDirectory FWork;
  std::filesystem::path FSaved;

 public:
  const std::filesystem::path Pool;
  const std::filesystem::path Private;
};

// Appends a tournament named "Bench Pool" with the usual points per round; setFields sets the
// rest of its fields before the row is posted. Answers its id.
template <class TSetFields>
int32_t AppendBenchTourney(TQORVEXTable& tourneys, TSetFields setFields) {
  tourneys.Append();
  tourneys.FieldByName("Name").SetAsString("Bench Pool");
  const std::array<int32_t, 7> points = {1, 1, 2, 3, 5, 7, 10};
  for (int round = 0; round <= 6; ++round)
    tourneys.FieldByName("r" + std::to_string(round) + "p").SetAsInteger(points[round]);
  setFields(tourneys);
  tourneys.Post();
  return tourneys.FieldByName("Id").AsInteger();
}

// The teams row of the tournament, team n named namePrefix followed by n.
inline void AppendBenchTeams(TQORVEXTable& teams, int32_t tourneyId, const std::string& namePrefix) {
  teams.Append();
  teams.FieldByName("TourneyId").SetAsInteger(tourneyId);
  for (int32_t team = 1; team <= 66; ++team)
    teams.FieldByName("Team" + std::to_string(team) + "Name").SetAsString(namePrefix + std::to_string(team));
  teams.Post();
}

// Appends a pool player of the tournament; answers its id.
inline int32_t AppendBenchPlayer(TQORVEXTable& players, int32_t tourneyId, const std::string& name) {
  players.Append();
  players.FieldByName("TourneyId").SetAsInteger(tourneyId);
  players.FieldByName("Name").SetAsString(name);
  players.FieldByName("TypeFlag").SetAsString("P");
  players.Post();
  return players.FieldByName("Id").AsInteger();
}

// The fields g0 to g63 of a Picks2 dataset.
inline std::array<TField*, 64> PickFields(TDataSet& picks) {
  std::array<TField*, 64> games{};
  for (int game = 0; game < 64; ++game) games[game] = &picks.FieldByName("g" + std::to_string(game));
  return games;
}

// Appends a Picks2 row of a player with picks[first..last] written into those games; TiePoints
// is left null when none is given.
inline void AppendBenchPicks(TQORVEXTable& table, const std::array<TField*, 64>& games, int32_t tourneyId,
                             int32_t playerId, const char* type, const std::array<int32_t, 64>& picks, int first,
                             int last, std::optional<int32_t> tiePoints) {
  table.Append();
  table.FieldByName("TourneyId").SetAsInteger(tourneyId);
  table.FieldByName("PlayerId").SetAsInteger(playerId);
  table.FieldByName("PlayerType").SetAsString(type);
  if (tiePoints) table.FieldByName("TiePoints").SetAsInteger(*tiePoints);
  for (int game = first; game <= last; ++game) games[game]->SetAsInteger(picks[game]);
  table.Post();
}

}  // namespace kestrova::bench
