// The line layouts of the two text files the organiser mails or posts: "Picks.TXT", every pool
// player's bracket drawn in columns, and "Ranking.TXT", the standings table. Plain values in,
// lines of Windows-1252 text out, without their line ends (the writer adds CR LF). Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pool/bracket_numbering.h"

namespace kestrova {

// The text followed by blanks up to width characters; a text of width characters or more is
// kept whole, so a longer value widens its line rather than being cut.
std::string PadToWidth(std::string_view text, std::size_t width);

// One bracket as the picks file shows it: the report value of each game, indexed by game number
// (0 the play-in winner, which is empty when none is picked; 1..63 the team names, or three
// blanks for a game without a pick).
struct TPicksTextBracket {
  std::string PlayerName;
  std::array<std::string, GameCount> Picks;
};

// The four lines before the first player.
void AppendPicksTextHeading(const std::string& tourneyName, std::vector<std::string>& lines);
// The player's 47 lines, or 49 with the play-in game.
void AppendPicksTextBracket(const TPicksTextBracket& bracket, bool playInEnabled,
                            std::vector<std::string>& lines);

// One standings row; a missing value (the play-in points of a tournament without the play-in
// game) is written as blanks.
struct TRankingTextRow {
  std::string PlayerName;
  std::array<std::optional<int64_t>, 7> Points;  // rounds 0..6
  std::optional<int64_t> PointsTot;
};

// The empty line, the column heading and the rule under it.
void AppendRankingTextHeading(bool playInEnabled, std::vector<std::string>& lines);
std::string RankingTextLine(const TRankingTextRow& row, bool playInEnabled);

}  // namespace kestrova
