// The bracket exchange record as plain values: its 67 fields, the check an imported record must
// pass before it reaches a player's bracket, and the name of the file a player's bracket is
// exported to. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/pool/bracket_model.h"
#include "platform/data/field_type.h"

namespace kestrova {

inline constexpr int32_t ExchangeFieldCount = 67;

// One field of an exchange record as a file declares it.
struct TExchangeFieldInfo {
  std::string Name;
  TFieldType Type = ftUnknown;
};

// The 67 fields in their order: Id (integer), PlayerName (string of 30), TiePoints (integer) and
// r0g1 .. r6g1 (integers).
const std::vector<TExchangeFieldInfo>& ExchangeFields();
// The exchange field name of game g at position 3 + g: r0g1 for game 0 and so on.
std::string ExchangeFieldOfGame(int32_t game);

// The values of an imported record that reach the bracket; nullopt is a null value.
struct TExchangeValues {
  std::optional<int32_t> TiePoints;
  std::array<std::optional<int32_t>, GameCount> Picks;  // by game 0..63
};

// One way a check of an imported record refuses it: what is refused, and a part of the message
// by which that refusal is known (no other refusal's message holds it).
struct TExchangeRefusal {
  std::string Name;
  std::string Mark;
};
// Every refusal of CheckExchangeFieldList and CheckExchangeValues, in the order they are checked.
const std::vector<TExchangeRefusal>& ExchangeCheckRefusals();

// Empty when the field list is exactly the exchange fields (names compared exactly, types
// integer and string), else the reason.
std::string CheckExchangeFieldList(const std::vector<TExchangeFieldInfo>& fields);
// Empty when the values form a complete bracket for a tournament with or without the play-in game
// (playInSlot: the play-in region's 16-seed slot 2, 18, 34 or 50): picks 1-66 in games 1-63; in
// game 0 -1 without the play-in game, else 65 or 66; every winner came from its feeder games.
// TiePoints may be any integer or null. Else the reason.
std::string CheckExchangeValues(const TExchangeValues& values, bool playInEnabled, int32_t playInSlot);

// The file a player's bracket is exported to, in UTF-8 for the file system: the Windows-1252 name
// with blanks as "_" and every character that cannot stand in a file name of every system the file
// may travel to (path separators, control characters, < > : " | ? *) as "_" too, and ".KVX" added.
// The result is always a name in the working directory itself, never a path.
std::string ExportFileName(const std::string& playerName);

}  // namespace kestrova
