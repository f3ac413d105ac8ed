/*
 * Builds the lines of two fixed-width text reports, the drawn brackets and the standings, by
 * appending them to a vector the caller owns or returning them singly. Both layouts rest on one
 * padding helper that fills short text with blanks and never cuts long text. Headings and rows are
 * separate calls, so the caller must append the heading first and pass the same playInEnabled to
 * both, or the columns no longer line up.
 */
#include "app/pool/text_exports.h"

#include "platform/base/text.h"

namespace kestrova {

namespace {

constexpr std::size_t ColumnWidth = 20;
constexpr std::string_view ColumnGap = "  ";
constexpr std::string_view BlankLine = "   ";

// The first game of rounds 2 and 3, and of the final four, the semifinals and the final: a
// column's k-th entry is game first + k - 1.
constexpr int32_t FirstGameOfRound2 = 33;
constexpr int32_t FirstGameOfRound3 = 49;
constexpr int32_t FirstGameOfRound4 = 57;
constexpr int32_t FirstGameOfRound5 = 61;
constexpr int32_t FinalGame = 63;

void AppendPadded(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  // The test also guards the unsigned subtraction, which would wrap to a huge count for text
  // longer than width.
  if (text.size() < width) line.append(width - text.size(), ' ');
}

void AppendColumn(std::string& line, const TPicksTextBracket& bracket, int32_t game) {
  // The index is not range-checked, so game must be a valid index of Picks.
  AppendPadded(line, bracket.Picks[static_cast<std::size_t>(game)], ColumnWidth);
}

void AppendNextColumn(std::string& line, const TPicksTextBracket& bracket, int32_t game) {
  line.append(ColumnGap);
  AppendColumn(line, bracket, game);
}

// A missing value gives an empty string, which padding turns into blanks, while a zero is printed
// as "0".
std::string PointsText(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

}  // namespace

std::string PadToWidth(std::string_view text, std::size_t width) {
  std::string padded;
  AppendPadded(padded, text, width);
  return padded;
}

void AppendPicksTextHeading(const std::string& tourneyName, std::vector<std::string>& lines) {
  lines.emplace_back(60, ' ');
  lines.emplace_back(60, ' ');
  lines.push_back("Tournament Name: " + tourneyName);
  lines.emplace_back(60, ' ');
}

void AppendPicksTextBracket(const TPicksTextBracket& bracket, bool playInEnabled,
                            std::vector<std::string>& lines) {
  lines.emplace_back(60, '=');
  lines.emplace_back(BlankLine);
  lines.push_back("Player: " + bracket.PlayerName);
  lines.emplace_back(BlankLine);
  if (playInEnabled) {
    lines.push_back("Play-In Winner: " + bracket.Picks[0]);
    lines.emplace_back(7, ' ');
  }
  lines.emplace_back("Round 1               Round 2               Round 3");
  lines.emplace_back(64, '-');
  // Each later round's game sits on the line of its first feeder's first game, so the columns
  // read as a bracket turned on its side.
  for (int32_t k = 1; k <= 32; ++k) {
    std::string line;
    line.reserve(3 * ColumnWidth + 2 * ColumnGap.size());
    AppendColumn(line, bracket, k);
    // Line k=5 holds game 5, then game 33 + 3 - 1 = 35, then game 49 + 2 - 1 = 50. Every k that
    // passes the second test is odd, so round 3 never lands in the round 2 column.
    if (k % 2 == 1) AppendNextColumn(line, bracket, FirstGameOfRound2 + (k + 1) / 2 - 1);
    if (k % 4 == 1) AppendNextColumn(line, bracket, FirstGameOfRound3 + (k + 3) / 4 - 1);
    lines.push_back(std::move(line));
  }
  lines.emplace_back(BlankLine);
  lines.emplace_back("Final Four            Finals                Champion");
  lines.emplace_back(64, '-');
  std::string line;
  AppendColumn(line, bracket, FirstGameOfRound4);
  AppendNextColumn(line, bracket, FirstGameOfRound5);
  AppendNextColumn(line, bracket, FinalGame);
  lines.push_back(std::move(line));
  // A moved-from string has an unspecified value, so it is cleared before it is filled again.
  line.clear();
  AppendColumn(line, bracket, FirstGameOfRound4 + 1);
  lines.push_back(std::move(line));
  line.clear();
  AppendColumn(line, bracket, FirstGameOfRound4 + 2);
  AppendNextColumn(line, bracket, FirstGameOfRound5 + 1);
  lines.push_back(std::move(line));
  line.clear();
  AppendColumn(line, bracket, FirstGameOfRound4 + 3);
  lines.push_back(std::move(line));
  lines.emplace_back(BlankLine);
  lines.emplace_back(BlankLine);
}

void AppendRankingTextHeading(bool playInEnabled, std::vector<std::string>& lines) {
  lines.emplace_back();
  if (playInEnabled) {
    lines.emplace_back("Player                         PI    R1    R2    R3    R4    SF    F    TOTAL");
    lines.emplace_back(77, '-');
  } else {
    lines.emplace_back("Player                         R1    R2    R3    R4    SF    F    TOTAL");
    lines.emplace_back(71, '-');
  }
}

std::string RankingTextLine(const TRankingTextRow& row, bool playInEnabled) {
  std::string line;
  line.reserve(80);
  AppendPadded(line, row.PlayerName, 30);
  line.push_back(' ');
  // Without the play-in game its column is left out, not blanked, to match the shorter heading.
  // The widths add up to the rule's length: 30 + 1 + 6 * 6 + 3 + 4 + 3 = 77, or 71 with one round
  // fewer.
  for (std::size_t round = playInEnabled ? 0 : 1; round <= 5; ++round) {
    AppendPadded(line, PointsText(row.Points[round]), 3);
    line.append(3, ' ');
  }
  AppendPadded(line, PointsText(row.Points[6]), 3);
  line.append(4, ' ');
  AppendPadded(line, PointsText(row.PointsTot), 3);
  return line;
}

}  // namespace kestrova
