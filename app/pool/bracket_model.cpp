/*
 * Keeps one bracket as two arrays of team numbers, slot labels and game labels, and applies clicks
 * to them. SetPlayIn comes first, then FillTeamLabels, which empties the games, then
 * FillGameLabels; StoreBracket hands the picks back. With a play-in game its winner is held twice,
 * in FGames[0] and in the slot it feeds. Loading copies game to slot, clicks change only the slot,
 * and storing copies slot to game, so g0 may lag behind until StoreBracket. BracketIsConsistent
 * judges stored picks without a model.
 */
#include "app/pool/bracket_model.h"

namespace kestrova {

namespace {

bool IsGame(int32_t game) { return game >= 0 && game < GameCount; }

}  // namespace

TBracketModel::TBracketModel() {
  BuildNextGameTable(FNextGame);
  BuildTeamFirstGameTable(FTeamFirstGame);
  // Must follow the table builders, because it reads FTeamFirstGame and sets entry 0 of FNextGame.
  SetPlayIn(false, 2);
  FillTeamLabels();
}

// The labels are not touched here, so both fill methods must run again for the slots to match a
// new placement.
void TBracketModel::SetPlayIn(bool enabled, int32_t playInSlot) {
  FPlayInEnabled = enabled;
  FPlayInSlot = IsPlayInSlotNumber(playInSlot) ? playInSlot : 2;
  FNextGame[0] = enabled ? FTeamFirstGame[static_cast<size_t>(FPlayInSlot)] : -1;
}

int32_t TBracketModel::SlotTag(int32_t slot) const {
  return slot >= 1 && slot < TeamNumberCount ? FSlots[static_cast<size_t>(slot)] : 0;
}

int32_t TBracketModel::GameTag(int32_t game) const { return IsGame(game) ? FGames[static_cast<size_t>(game)] : 0; }

void TBracketModel::FillTeamLabels() {
  FGames.fill(0);
  for (int32_t n = 1; n < TeamNumberCount; ++n) FSlots[static_cast<size_t>(n)] = n;
  // The play-in slot shows the play-in winner, which only the stored picks or a click decide.
  if (FPlayInEnabled) FSlots[static_cast<size_t>(FPlayInSlot)] = 0;
}

void TBracketModel::FillGameLabels(const TBracketPicks& stored) {
  BracketChanged = false;
  for (int32_t g = 1; g < GameCount; ++g) {
    const int32_t pick = stored[static_cast<size_t>(g)];
    PutGame(g, pick >= 1 && pick <= 66 ? pick : 0);
  }
  if (FPlayInEnabled) {
    const int32_t pick = stored[0];
    PutGame(0, pick == 65 || pick == 66 ? pick : 0);
  } else {
    PutGame(0, NoPlayInTag);
  }
  MirrorPlayInToSlot();
}

void TBracketModel::MirrorPlayInToSlot() {
  if (FPlayInEnabled) FSlots[static_cast<size_t>(FPlayInSlot)] = FGames[0];
}

void TBracketModel::MirrorSlotToPlayIn() {
  if (FPlayInEnabled) FGames[0] = FSlots[static_cast<size_t>(FPlayInSlot)];
}

// BracketChanged keeps its value here; the caller clears it once the picks are really saved.
TBracketPicks TBracketModel::StoreBracket() {
  MirrorSlotToPlayIn();
  TBracketPicks picks = FGames;
  // g0 never holds a team without a play-in game, whatever state the labels were left in.
  if (!FPlayInEnabled) picks[0] = NoPlayInTag;
  return picks;
}

void TBracketModel::ClickTeam(int32_t n) {
  if (n < 1 || n >= TeamNumberCount) return;
  if (n == 65 || n == 66) {
    // The play-in panels are disabled without a play-in game; a click there must not put a team
    // into g0, which holds -1 then.
    if (!FPlayInEnabled) return;
    const int32_t old = SlotTag(FPlayInSlot);
    if (old != n) BracketChanged = true;
    FSlots[static_cast<size_t>(FPlayInSlot)] = n;
    // Runs after the slot has its new winner, and needs the old one to know which later games to
    // rewrite.
    ReplacePlayInSlot(old, n);
    return;
  }
  // The play-in slot acts on its mouse-down instead (MouseResponseSpecial).
  if (IsPlayInSlot(n)) return;
  AdvanceTeam(n);
}

void TBracketModel::AdvanceTeam(int32_t team) {
  const int32_t game = FTeamFirstGame[static_cast<size_t>(team)];
  if (game < 1) return;
  const int32_t old = GameTag(game);
  if (team != old) BracketChanged = true;
  PutGame(game, team);
  ReplaceDownstream(game, old, team);
}

void TBracketModel::MouseResponseSpecial(bool leftButton) {
  if (!FPlayInEnabled) return;
  const int32_t team = SlotTag(FPlayInSlot);
  if (team <= 0) return;
  const int32_t game = FTeamFirstGame[static_cast<size_t>(FPlayInSlot)];
  if (leftButton) {
    const int32_t old = GameTag(game);
    if (old != team) BracketChanged = true;
    PutGame(game, team);
    ReplaceDownstream(game, old, team);
  } else if (GameTag(game) <= 0) {
    FSlots[static_cast<size_t>(FPlayInSlot)] = 0;
    BracketChanged = true;
  }
}

void TBracketModel::MouseResponse(int32_t game, bool leftButton) {
  if (game < 1 || game >= GameCount) return;
  const int32_t next = FNextGame[static_cast<size_t>(game)];
  if (leftButton) {
    const int32_t team = GameTag(game);
    if (next < 1 || team <= 0) return;
    AdvanceWinner(next, team);
    return;
  }
  // A later game that is decided must be undone first, so no winner is left without its feeder.
  if (next != -1 && GameTag(next) > 0) return;
  PutGame(game, 0);
  BracketChanged = true;
}

void TBracketModel::AdvanceWinner(int32_t targetGame, int32_t team) {
  if (targetGame < 1 || targetGame >= GameCount) return;
  const int32_t old = GameTag(targetGame);
  PutGame(targetGame, team);
  if (old != team) BracketChanged = true;
  ReplaceDownstream(targetGame, old, team);
}

// The caller has already put newTeam into `game`; this rewrites only the games after it and stops
// at the first that does not hold oldTeam. If games 1 and 33 hold team 1 and game 49 holds team 5,
// a click on team 2 changes games 1 and 33 and leaves 49 alone.
void TBracketModel::ReplaceDownstream(int32_t game, int32_t oldTeam, int32_t newTeam) {
  while (game >= 1 && game < 63) {
    const int32_t next = FNextGame[static_cast<size_t>(game)];
    const int32_t held = GameTag(next);
    if (held <= 0 || held != oldTeam) return;
    PutGame(next, newTeam);
    game = next;
  }
}

void TBracketModel::ReplacePlayInSlot(int32_t oldTeam, int32_t newTeam) {
  const int32_t game = FTeamFirstGame[static_cast<size_t>(FPlayInSlot)];
  // If the old play-in winner lost its first-round game, or that game is undecided, no pick
  // depends on it and nothing changes.
  if (oldTeam > 0 && GameTag(game) == oldTeam) {
    PutGame(game, newTeam);
    ReplaceDownstream(game, oldTeam, newTeam);
  }
}

bool BracketIsConsistent(const TBracketPicks& picks, bool playInEnabled, int32_t playInSlot) {
  if (!IsPlayInSlotNumber(playInSlot)) playInSlot = 2;
  // Starts at 1, so picks[0] is not judged by itself, only as the feeder of a first-round game.
  for (int32_t g = 1; g < GameCount; ++g) {
    const int32_t winner = picks[static_cast<size_t>(g)];
    if (winner == 0) continue;
    int32_t a = 0;
    int32_t b = 0;
    if (g <= 32) {
      a = 2 * g - 1;
      b = 2 * g;
      // Testing b alone is enough, as the play-in slots are all even. With slot 18, game 9 has
      // slots 17 and 18; if picks[0] is 65, its winner may be 17 or 65, but no longer 18.
      if (playInEnabled && b == playInSlot) {
        b = picks[0];
        if (b != 65 && b != 66) b = -2;  // an undecided play-in game feeds no team
      }
    } else {
      // Game 33 gives k = 1 and feeders 1 and 2; game 63 gives k = 31 and feeders 61 and 62.
      const int32_t k = g - 32;
      a = picks[static_cast<size_t>(2 * k - 1)];
      b = picks[static_cast<size_t>(2 * k)];
      if (a <= 0) a = -2;
      if (b <= 0) b = -2;
    }
    if (winner != a && winner != b) return false;
  }
  return true;
}

}  // namespace kestrova
