// Texts inside the system are byte strings in Windows-1252. This file holds the one helper
// that cuts a short string to 255 bytes, the case maps of language 0, the conversion to and
// from UTF-8 and the common text helpers (trimming, comparison, replacement). Any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The longest text that a short string holds.
inline constexpr std::size_t ShortStringMax = 255;

// The text cut to at most 255 bytes: the only way to make a short string.
std::string ToShortString(std::string_view text);

// Language-0 case mapping of one Windows-1252 byte. Bytes without a case partner
// (0xB5, 0xDF, 0xF7 among them) map to themselves.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);

// Language-0 case mapping of a whole text.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Windows-1252 to UTF-8. Every byte has a code point, so nothing is lost: the five bytes
// that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control
// characters U+0081, U+008D, U+008F, U+0090 and U+009D.
std::string AnsiToUtf8(std::string_view text);

// UTF-8 to Windows-1252. A character that Windows-1252 lacks becomes "?", and so does each
// ill-formed part of the input (one "?" per maximal ill-formed subsequence: a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate, a value above
// U+10FFFF). U+0081, U+008D, U+008F, U+0090 and U+009D come back as their bytes, so
// Utf8ToAnsi(AnsiToUtf8(s)) == s for every byte string s.
std::string Utf8ToAnsi(std::string_view text);

// The text without leading and/or trailing blanks and control characters (bytes <= 0x20).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Byte comparison: the difference of the first differing bytes (taken as unsigned), else
// the difference of the lengths; the sign says the order, the size has no meaning.
int CompareStr(std::string_view a, std::string_view b);

// As CompareStr, after folding only the ASCII letters a-z to upper case; the accented
// letters compare as bytes. Independent of any language.
int CompareText(std::string_view a, std::string_view b);

// Equality ignoring case with the language-0 case map (accented letters included).
bool SameText(std::string_view a, std::string_view b);

// Options of StringReplace; combine with |.
enum TReplaceFlags : unsigned {
  rfNone = 0,
  rfReplaceAll = 1,  // every occurrence, not only the first
  rfIgnoreCase = 2,  // find the pattern with the language-0 case map
};
constexpr TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) {
  return static_cast<TReplaceFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The text with the first (or every) occurrence of oldPattern replaced by newPattern,
// scanning left to right without rescanning replaced text. An empty pattern changes nothing.
std::string StringReplace(std::string_view text, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags);

// Decimal text of an integer ("-12").
std::string IntToStr(int64_t value);

namespace kestrova {
// Upper-case hexadecimal digits of value, at least minDigits of them.
std::string HexDigits(uint64_t value, int minDigits);
// Appends the UTF-8 form of a code point (up to U+10FFFF; surrogates are the caller's concern).
void AppendUtf8(std::string& out, char32_t codePoint);
// True when text is well-formed UTF-8 throughout (nothing Utf8ToAnsi would read as ill-formed).
bool IsWellFormedUtf8(std::string_view text);
// The part of the text that Trim keeps, read in place.
std::string_view TrimmedView(std::string_view text);
}  // namespace kestrova

// Upper-case hexadecimal text of an integer, padded with zeros to at least `digits` digits.
// A negative value shows its two's complement in the width of its type (after the usual
// promotions): IntToHex(-1, 2) is "FFFFFFFF", IntToHex(int64_t{-1}, 2) sixteen "F"s.
template <std::integral T>
std::string IntToHex(T value, int digits) {
  using Unsigned = std::make_unsigned_t<decltype(+value)>;
  return kestrova::HexDigits(static_cast<Unsigned>(+value), digits);
}
