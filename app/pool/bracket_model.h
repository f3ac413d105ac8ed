// TBracketModel: the bracket editor's working copy of one bracket as plain numbers: the tag of every
// team slot label (1-66) and game label (g0-g63), the click rules that advance and undo teams, and
// the values a bracket stores. The window only draws these tags. Plain values; one thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "app/pool/bracket_numbering.h"

namespace kestrova {

// The stored picks of one bracket, indexed by game 0..63 (columns "g0".."g63").
using TBracketPicks = std::array<int32_t, GameCount>;

class TBracketModel {
 public:
  // The tag of g0 when the tournament has no play-in game: never a team.
  static constexpr int32_t NoPlayInTag = -1;

  TBracketModel();

  // The tournament's placement of the play-in game: whether there is one and, if so, the number of
  // the 16-seed slot it feeds (2, 18, 34 or 50; any other value counts as 2). Sets the link tables'
  // entry 0 to match.
  void SetPlayIn(bool enabled, int32_t playInSlot);
  bool PlayInEnabled() const { return FPlayInEnabled; }
  int32_t PlayInSlot() const { return FPlayInSlot; }
  // Whether slot label n is the one that shows the play-in winner.
  bool IsPlayInSlot(int32_t n) const { return FPlayInEnabled && n == FPlayInSlot; }

  // Label tags: 0 is an empty label. Slot labels 1..66 hold their own team, except the play-in slot
  // with a play-in game, which holds the play-in winner (65, 66 or 0). Out-of-range numbers read 0.
  int32_t SlotTag(int32_t slot) const;
  int32_t GameTag(int32_t game) const;

  // A label changed since the bracket was loaded or saved.
  bool BracketChanged = false;

  // Every slot label takes its own team, the play-in slot (with a play-in game) and every game
  // label are cleared.
  void FillTeamLabels();
  // The game labels take the stored picks; g0 is NoPlayInTag without a play-in game. A pick that is no
  // team of its label (outside 1-66, or not 65/66 for the play-in game) loads as an empty label, so a
  // damaged row can still be shown and mended. Clears BracketChanged.
  void FillGameLabels(const TBracketPicks& stored);
  // The play-in slot label and g0 copy each other (only with a play-in game).
  void MirrorPlayInToSlot();
  void MirrorSlotToPlayIn();
  // The values to store: g0 is -1 without a play-in game, else 65, 66 or 0 (undecided).
  TBracketPicks StoreBracket();

  // Clicks, as the window hands them on while editing is enabled.
  // A left click on a team slot label (1..66), the play-in slot and teams 65/66 included.
  void ClickTeam(int32_t n);
  // A mouse button on the play-in slot label; left advances its team, right clears it while its
  // first-round game is undecided.
  void MouseResponseSpecial(bool leftButton);
  // A mouse button on game label g (1..63): left advances its winner, right clears it while the
  // next game is undecided.
  void MouseResponse(int32_t game, bool leftButton);

  // The operations of the clicks.
  void AdvanceTeam(int32_t team);
  void AdvanceWinner(int32_t targetGame, int32_t team);
  // Replaces `oldTeam` by `newTeam` in every later game that oldTeam's win from `game` reached.
  void ReplaceDownstream(int32_t game, int32_t oldTeam, int32_t newTeam);
  // The play-in winner changed from oldTeam to newTeam: its first-round game and later follow.
  void ReplacePlayInSlot(int32_t oldTeam, int32_t newTeam);

  const TNextGameTable& NextGame() const { return FNextGame; }
  const TTeamFirstGameTable& TeamFirstGame() const { return FTeamFirstGame; }

 private:
  void PutGame(int32_t game, int32_t team) { FGames[static_cast<size_t>(game)] = team; }

  bool FPlayInEnabled = false;
  int32_t FPlayInSlot = 2;
  TNextGameTable FNextGame{};
  TTeamFirstGameTable FTeamFirstGame{};
  std::array<int32_t, TeamNumberCount> FSlots{};  // index 1..66
  TBracketPicks FGames{};
};

// Whether every decided game of a bracket is won by a team of its feeders: a first-round game by
// one of its two slots (the play-in region's 16-seed slot by the play-in winner, when there is a
// play-in game), a later game by a winner of one of its two feeder games. Undecided games (0) pass;
// the feeder of a decided game must be decided too.
bool BracketIsConsistent(const TBracketPicks& picks, bool playInEnabled, int32_t playInSlot);

}  // namespace kestrova
