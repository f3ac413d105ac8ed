/*
 * Maps the case of Windows-1252 bytes through two 256-entry tables built at start-up, the
 * lower-case one by inverting the upper-case one, so both directions agree on the same letter
 * pairs.
 */
#include "platform/text.h"

#include <array>
#include <cstdint>

namespace {

// Upper-case map of Windows-1252: a-z, the Latin-1 small letters except the sharp s and
// the division sign, and the four letters that Windows-1252 keeps in 0x80-0x9F.
std::array<uint8_t, 256> MakeUpperMap() {
  std::array<uint8_t, 256> map{};
  for (int c = 0; c < 256; ++c) map[c] = static_cast<uint8_t>(c);
  for (int c = 0x61; c <= 0x7A; ++c) map[c] = static_cast<uint8_t>(c - 0x20);
  for (int c = 0xE0; c <= 0xF6; ++c) map[c] = static_cast<uint8_t>(c - 0x20);
  for (int c = 0xF8; c <= 0xFE; ++c) map[c] = static_cast<uint8_t>(c - 0x20);
  map[0x9A] = 0x8A;
  map[0x9C] = 0x8C;
  map[0x9E] = 0x8E;
  // Does not follow the 0x20 step, which would lead to 0xDF, the sharp s.
  map[0xFF] = 0x9F;
  return map;
}

// Inverts the upper map: 0xE9 maps to 0xC9 there, so 0xC9 gets 0xE9 here. This needs each capital
// to have one small letter.
std::array<uint8_t, 256> MakeLowerMap(const std::array<uint8_t, 256>& upper) {
  std::array<uint8_t, 256> map{};
  for (int c = 0; c < 256; ++c) map[c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 256; ++c) {
    if (upper[c] != c) map[upper[c]] = static_cast<uint8_t>(c);
  }
  return map;
}

const std::array<uint8_t, 256> UpperMap = MakeUpperMap();
// Has to stay below UpperMap, which it reads while being initialised.
const std::array<uint8_t, 256> LowerMap = MakeLowerMap(UpperMap);

}  // namespace

std::string ToShortString(std::string_view text) {
  return std::string(text.substr(0, ShortStringMax));
}

// Without the cast to uint8_t, a signed char from 0x80 up would give an index outside the table.
char AnsiUpperChar(char c) { return static_cast<char>(UpperMap[static_cast<uint8_t>(c)]); }
char AnsiLowerChar(char c) { return static_cast<char>(LowerMap[static_cast<uint8_t>(c)]); }

std::string AnsiUpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AnsiUpperChar(c);
  return result;
}

std::string AnsiLowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AnsiLowerChar(c);
  return result;
}
