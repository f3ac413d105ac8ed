#include "platform/base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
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
  map[0xFF] = 0x9F;
  return map;
}

std::array<uint8_t, 256> MakeLowerMap(const std::array<uint8_t, 256>& upper) {
  std::array<uint8_t, 256> map{};
  for (int c = 0; c < 256; ++c) map[c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 256; ++c) {
    if (upper[c] != c) map[upper[c]] = static_cast<uint8_t>(c);
  }
  return map;
}

const std::array<uint8_t, 256> UpperMap = MakeUpperMap();
const std::array<uint8_t, 256> LowerMap = MakeLowerMap(UpperMap);

// Code points of 0x80-0x9F. Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined;
// they map to the C1 control characters of the same number so that every byte survives a
// trip through UTF-8. Every other byte is its own code point (ASCII and Latin-1).
constexpr std::array<char32_t, 32> HighControlMap = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80-0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88-0x8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90-0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98-0x9F
};

char32_t AnsiToCodePoint(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return HighControlMap[byte - 0x80];
  return byte;
}

// The Windows-1252 byte of a code point, or '?' when the code page lacks it.
char CodePointToAnsi(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < HighControlMap.size(); ++i) {
    if (HighControlMap[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool IsBlank(char c) {
  return static_cast<uint8_t>(c) <= 0x20;
}

uint8_t AsciiUpper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x20) : c;
}

}  // namespace

std::string ToShortString(std::string_view text) {
  return std::string(text.substr(0, ShortStringMax));
}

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

std::string AnsiToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) kestrova::AppendUtf8(result, AnsiToCodePoint(static_cast<uint8_t>(c)));
  return result;
}

namespace {

// One step of reading UTF-8: the character that starts at a byte, or one maximal ill-formed
// subsequence there (a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate, a value above U+10FFFF), which is then not WellFormed.
struct TUtf8Step {
  char32_t CodePoint = 0;
  std::size_t Length = 1;
  bool WellFormed = true;
};

TUtf8Step ReadUtf8(std::string_view text, std::size_t i) {
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) return {lead, 1, true};
  // The well-formed ranges: the second byte's range depends on the lead byte, which is
  // what excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t length = 0;
  uint8_t secondLow = 0x80, secondHigh = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return {0, 1, false};
  }
  // An ill-formed prefix counts as one; the byte that broke it starts afresh.
  for (std::size_t taken = 1; taken < length; ++taken) {
    if (i + taken >= text.size()) return {0, taken, false};
    const uint8_t next = static_cast<uint8_t>(text[i + taken]);
    const uint8_t low = taken == 1 ? secondLow : 0x80;
    const uint8_t high = taken == 1 ? secondHigh : 0xBF;
    if (next < low || next > high) return {0, taken, false};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length, true};
}

}  // namespace

std::string Utf8ToAnsi(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const TUtf8Step step = ReadUtf8(text, i);
    result += step.WellFormed ? CodePointToAnsi(step.CodePoint) : '?';
    i += step.Length;
  }
  return result;
}

bool kestrova::IsWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const TUtf8Step step = ReadUtf8(text, i);
    if (!step.WellFormed) return false;
    i += step.Length;
  }
  return true;
}

std::string Trim(std::string_view text) { return std::string(kestrova::TrimmedView(text)); }

std::string_view kestrova::TrimmedView(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && IsBlank(text[start])) ++start;
  while (end > start && IsBlank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

std::string TrimLeft(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return std::string(text.substr(start));
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

int CompareStr(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int d = AsciiUpper(static_cast<uint8_t>(a[i])) - AsciiUpper(static_cast<uint8_t>(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AnsiUpperChar(a[i]) != AnsiUpperChar(b[i])) return false;
  }
  return true;
}

std::string StringReplace(std::string_view text, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags) {
  if (oldPattern.empty()) return std::string(text);
  // The case map keeps every length, so positions found in the folded copies hold in the text.
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  const std::string foldedText = ignoreCase ? AnsiUpperCase(text) : std::string();
  const std::string foldedPattern = ignoreCase ? AnsiUpperCase(oldPattern) : std::string();
  const std::string_view haystack = ignoreCase ? std::string_view(foldedText) : text;
  const std::string_view needle = ignoreCase ? std::string_view(foldedPattern) : oldPattern;

  std::string result;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t found = haystack.find(needle, from);
    if (found == std::string_view::npos) break;
    result.append(text.substr(from, found - from));
    result.append(newPattern);
    from = found + needle.size();
    if ((flags & rfReplaceAll) == 0) break;
  }
  result.append(text.substr(from));
  return result;
}

std::string IntToStr(int64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes hold every int64.
  return std::string(buffer, end);
}

namespace kestrova {

std::string HexDigits(uint64_t value, int minDigits) {
  char buffer[16];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  (void)ec;  // 16 digits hold every uint64.
  std::string digits(buffer, end);
  for (char& c : digits) c = AnsiUpperChar(c);
  if (minDigits > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  }
  return digits;
}

}  // namespace kestrova

namespace kestrova {

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace kestrova
