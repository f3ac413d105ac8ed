#include "app/pool/bracket_numbering.h"

#include "platform/base/number_format.h"

namespace kestrova {

namespace {

// The seed of the k-th slot of a region, k = 1..16.
constexpr std::array<int32_t, 16> SeedOrder = {1, 16, 8, 9, 5, 12, 4, 13, 6, 11, 3, 14, 7, 10, 2, 15};

struct TRoundRange {
  int32_t Round;
  int32_t FirstGame;
  int32_t LastGame;
};

// Rounds 1..6 and their games; the play-in game (round 0) stands alone.
constexpr std::array<TRoundRange, 6> RoundRanges = {{
    {1, 1, 32},
    {2, 33, 48},
    {3, 49, 56},
    {4, 57, 60},
    {5, 61, 62},
    {6, 63, 63},
}};

int32_t RoundOfGameNumber(int32_t game) {
  for (const TRoundRange& range : RoundRanges) {
    if (game >= range.FirstGame && game <= range.LastGame) return range.Round;
  }
  return 0;
}

}  // namespace

void BuildNextGameTable(TNextGameTable& nextGame) {
  for (int32_t g = 1; g <= 61; g += 2) {
    nextGame[g] = 33 + (g - 1) / 2;
    nextGame[g + 1] = 33 + (g - 1) / 2;
  }
  nextGame[63] = -1;
}

void BuildTeamFirstGameTable(TTeamFirstGameTable& teamFirstGame) {
  for (int32_t t = 1; t <= 63; t += 2) {
    teamFirstGame[t] = (t + 1) / 2;
    teamFirstGame[t + 1] = (t + 1) / 2;
  }
  teamFirstGame[65] = 0;
  teamFirstGame[66] = 0;
}

int32_t SeedOfTeam(int32_t team) {
  if (team >= 1 && team <= SlotCount) return SeedOrder[(team - 1) % 16];
  if (team == 65 || team == 66) return 16;
  return 0;
}

int32_t RoundOfGame(const std::string& columnName) {
  // An empty name has no number to convert: it raises like any other text that is no integer.
  const std::string number = columnName.empty() ? std::string() : columnName.substr(1);
  return RoundOfGameNumber(StrToInt(number));
}

std::string GameToReportField(int32_t game) {
  if (game == 0) return "r0g1";
  for (const TRoundRange& range : RoundRanges) {
    if (game >= range.FirstGame && game <= range.LastGame) {
      return "r" + std::to_string(range.Round) + "g" + std::to_string(game - range.FirstGame + 1);
    }
  }
  return {};
}

std::string ReportFieldToGame(const std::string& reportField) {
  // Matching against the 64 names themselves keeps the comparison exact: no leading zeros, signs,
  // blanks or case variants slip through a parse.
  for (int32_t game = 0; game < GameCount; ++game) {
    if (GameToReportField(game) == reportField) return GameColumn(game);
  }
  return {};
}

std::string GameColumn(int32_t game) { return "g" + std::to_string(game); }

void ConfigurePlayIn(bool playInEnabled, int32_t playInRegion, TPlayInPlacement& placement,
                     TNextGameTable& nextGame) {
  placement.TeamCount = 66;
  if (!playInEnabled) {
    placement.PlayInSlotLabel = "ZZZ";
    nextGame[0] = -1;
    return;
  }
  const int32_t region = (playInRegion >= 2 && playInRegion <= 4) ? playInRegion : 1;
  // The region's 16-seed slot plays in the region's first game.
  const int32_t slot = PlayInSlotOfRegion(region);
  const int32_t game = 8 * (region - 1) + 1;
  placement.PlayInSlotLabel = "TeamText" + std::to_string(slot);
  placement.PlayInRegionText = std::to_string(region);
  placement.PlayInGameLabel = GameColumn(game);
  nextGame[0] = game;
}

}  // namespace kestrova
