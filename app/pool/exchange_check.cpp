/*
 * Checks an imported bracket record in two stages and derives the file name for an export.
 * CheckExchangeFieldList compares a file's declared fields with the list built from the game
 * numbering, and CheckExchangeValues then tests the picks themselves. Both stop at the first
 * mismatch and return its message, an empty string meaning acceptance. The message fragments are
 * shared constants, so the table from ExchangeCheckRefusals holds the same text the checks put
 * into their messages.
 */
#include "app/pool/exchange_check.h"

#include "platform/base/text.h"
#include "platform/base/text_excerpt.h"

namespace kestrova {

namespace {

// The parts of the refusals' messages by which ExchangeCheckRefusals knows them.
constexpr char FieldCountMark[] = " fields where a bracket exchange file holds ";
constexpr char FieldNameMark[] = "\" where a bracket exchange file has \"";
constexpr char FieldTypeMark[] = "\" of the file is of ";
constexpr char EmptyPickMark[] = " is empty.";
constexpr char PlayInWonMark[] = " where the play-in game is won by team 65 or 66.";
constexpr char NoPlayInMark[] = " where this tournament has no play-in game.";
constexpr char NoTeamMark[] = ", which is no team.";
constexpr char NotFromFeedersMark[] = " names a team that did not play in that game.";

// Three leading fields plus one per game give 67, with game g at index 3 + g: game 33 becomes
// "r2g1" at index 36.
std::vector<TExchangeFieldInfo> MakeExchangeFields() {
  std::vector<TExchangeFieldInfo> fields{{"Id", ftInteger}, {"PlayerName", ftString}, {"TiePoints", ftInteger}};
  for (int32_t game = 0; game < GameCount; ++game) fields.push_back({GameToReportField(game), ftInteger});
  return fields;
}

std::string TypeName(TFieldType type) {
  switch (type) {
    case ftInteger:
      return "Integer";
    case ftString:
      return "String";
    default:
      return "type " + std::to_string(static_cast<int>(type));
  }
}

// Judges a single Windows-1252 byte, so it must run before any conversion to UTF-8.
bool CannotStandInFileName(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  // The five bytes Windows-1252 leaves undefined become C1 control characters in UTF-8.
  if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return true;
  switch (c) {
    case ' ':
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<TExchangeFieldInfo>& ExchangeFields() {
  // Built once, on the first call; later calls return a reference to the same list.
  static const std::vector<TExchangeFieldInfo> fields = MakeExchangeFields();
  return fields;
}

std::string ExchangeFieldOfGame(int32_t game) { return GameToReportField(game); }

const std::vector<TExchangeRefusal>& ExchangeCheckRefusals() {
  static const std::vector<TExchangeRefusal> refusals = {
      {"field count", FieldCountMark},
      {"field name", FieldNameMark},
      {"field type", FieldTypeMark},
      {"empty pick", EmptyPickMark},
      {"play-in pick with the play-in game", PlayInWonMark},
      {"play-in pick without the play-in game", NoPlayInMark},
      {"pick that is no team", NoTeamMark},
      {"winner not from its feeder games", NotFromFeedersMark},
  };
  return refusals;
}

std::string CheckExchangeFieldList(const std::vector<TExchangeFieldInfo>& fields) {
  const std::vector<TExchangeFieldInfo>& expected = ExchangeFields();
  // The sizes must match before the loop below may index both lists with the same i.
  if (fields.size() != expected.size()) {
    return "The file holds " + std::to_string(fields.size()) + FieldCountMark + std::to_string(expected.size()) +
           ".";
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].Name != expected[i].Name) {
      return "Field " + std::to_string(i + 1) + " of the file is \"" + TextExcerpt(fields[i].Name) + FieldNameMark +
             expected[i].Name + "\".";
    }
    if (fields[i].Type != expected[i].Type) {
      return "Field \"" + TextExcerpt(fields[i].Name) + FieldTypeMark + TypeName(fields[i].Type) +
             " where a bracket exchange file has " + TypeName(expected[i].Type) + ".";
    }
  }
  return {};
}

std::string CheckExchangeValues(const TExchangeValues& values, bool playInEnabled, int32_t playInSlot) {
  TBracketPicks picks{};
  for (int32_t game = 0; game < GameCount; ++game) {
    // A null pick is refused before it is dereferenced, so the loop ends with all 64 entries of
    // picks filled.
    const std::optional<int32_t>& pick = values.Picks[static_cast<size_t>(game)];
    const std::string field = ExchangeFieldOfGame(game);
    if (!pick) return "The pick " + field + EmptyPickMark;
    const int32_t team = *pick;
    if (game == 0) {
      if (playInEnabled && team != 65 && team != 66) {
        return "The pick " + field + " is " + std::to_string(team) + PlayInWonMark;
      }
      if (!playInEnabled && team != -1) {
        return "The pick " + field + " is " + std::to_string(team) + NoPlayInMark;
      }
    } else if (team < 1 || team > 66) {
      // Teams 65 and 66 pass this range test whether or not the play-in game is on.
      return "The pick " + field + " is " + std::to_string(team) + NoTeamMark;
    }
    picks[static_cast<size_t>(game)] = team;
  }
  if (!BracketIsConsistent(picks, playInEnabled, playInSlot)) {
    for (int32_t game = 1; game < GameCount; ++game) {
      // Each pass keeps games 0 to game and sets the later ones to 0, so the first prefix that
      // fails points to its last game. With game = 33, picks 34 to 63 are blanked; if games 0 to
      // 32 passed before, game 33 is at fault.
      TBracketPicks single = picks;
      // Name the first game whose winner did not come from its feeders.
      for (int32_t later = game + 1; later < GameCount; ++later) single[static_cast<size_t>(later)] = 0;
      if (!BracketIsConsistent(single, playInEnabled, playInSlot)) {
        return "The pick " + ExchangeFieldOfGame(game) + NotFromFeedersMark;
      }
    }
    // Never reached: the walk above names game 63 at the latest, whose prefix is the whole
    // bracket.
    return "The picks do not form a bracket.";
  }
  return {};
}

std::string ExportFileName(const std::string& playerName) {
  // Replacement happens on the Windows-1252 bytes, before AnsiToUtf8. In UTF-8 a byte such as 0x81
  // can be the second half of a valid letter, and replacing it would break that letter. "A/B C"
  // becomes "A_B_C.KVX".
  std::string name = playerName;
  for (char& c : name) {
    if (CannotStandInFileName(static_cast<unsigned char>(c))) c = '_';
  }
  return AnsiToUtf8(name) + ".KVX";
}

}  // namespace kestrova
