/*
 * Checks the byte-string helpers: shortening, case mapping, conversion between the ANSI code page
 * and UTF-8, trimming, comparing, replacing and writing integers. Characters in an ANSI text are
 * single bytes, and those above 0x7F matter throughout, so the tests go through unsigned char
 * wherever a signed char would change the number. Case mapping is the base for the comparisons and
 * replacements that ignore case, which is why accented letters turn up again in those tables.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(ShortString, CutsAt255Bytes) {
  // Of 300 bytes the first 255 remain; a text within the limit is returned whole.
  EXPECT_EQ(ToShortString(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(ToShortString("abc"), "abc");
}

TEST(LanguageZeroCase, MapsLettersAndLeavesOthers) {
  struct Case {
    unsigned char lower, upper;
  };
  // The distance between the two cases is not constant: 0x20 for most pairs, 0x10 for 0x9A and
  // 0x8A, 0x60 for 0xFF and 0x9F. Adding or clearing one fixed bit would therefore not do.
  const Case pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE0, 0xC0}, {0xF6, 0xD6}, {0xF8, 0xD8},
                        {0xFE, 0xDE}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  for (const auto& p : pairs) {
    EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(p.lower))), p.upper);
    EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(p.upper))), p.lower);
  }
  // Bytes without a partner in the code page. 0xF7 and 0xD7 are the division and multiplication
  // signs; they lie 0x20 apart among the letters and would be swapped by a simple range test.
  for (int c : {0xB5, 0xDF, 0xF7, 0xD7, 0x31, 0x5B}) {
    EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c))), c) << c;
    EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(c))), c);
  }
}

TEST(AnsiUtf8, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // The text begins with a zero byte, so the conversions must go by the length of the string and
  // not stop at a terminator.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string utf8 = AnsiToUtf8(all);
  EXPECT_EQ(Utf8ToAnsi(utf8), all);
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    // Each byte is also converted alone, so that a fault cannot hide behind its neighbours and the
    // failing byte is named.
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one)), one) << c;
  }
}

TEST(AnsiUtf8, EncodesTheCodePageCharacters) {
  struct Case {
    unsigned char ansi;
    const char* utf8;
  };
  const Case cases[] = {
      {'A', "A"},
      {0x80, "\xE2\x82\xAC"},  // euro sign
      {0x81, "\xC2\x81"},      // undefined bytes are the C1 control characters of the same number
      {0x8D, "\xC2\x8D"},
      {0x8F, "\xC2\x8F"},
      {0x90, "\xC2\x90"},
      {0x9D, "\xC2\x9D"},
      {0x8A, "\xC5\xA0"},      // S caron
      {0x99, "\xE2\x84\xA2"},  // trade mark
      {0x9F, "\xC5\xB8"},      // Y diaeresis
      {0xA0, "\xC2\xA0"},
      {0xE9, "\xC3\xA9"},
      {0xFF, "\xC3\xBF"},
  };
  for (const auto& c : cases) {
    const std::string ansi(1, static_cast<char>(c.ansi));
    EXPECT_EQ(AnsiToUtf8(ansi), c.utf8) << int(c.ansi);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), ansi) << int(c.ansi);
  }
}

// One question mark stands for the longest start of a valid sequence, so the cut-off E2 82 gives
// one. In E0 80 AF the second byte can never follow the first, so each byte counts by itself and
// gives three.
TEST(AnsiUtf8, MissingCharactersAndIllFormedInputBecomeQuestionMarks) {
  struct Case {
    const char* utf8;
    const char* ansi;
  };
  const Case cases[] = {
      {"\xE2\x82\xAC", "\x80"},
      {"a\xC2\x80z", "a?z"},         // U+0080: C1 control that the code page replaces by the euro
      {"\xE4\xB8\xAD", "?"},         // a CJK character
      {"\xF0\x9F\x98\x80", "?"},     // outside the Basic Multilingual Plane
      {"\x80", "?"},                 // stray continuation byte
      {"\xBF\xBF", "??"},            // two of them
      {"\xC3", "?"},                 // truncated at the end
      {"\xE2\x82", "?"},             // truncated three-byte sequence: one replacement
      {"\xE2\x82z", "?z"},           // the byte that breaks a sequence starts afresh
      {"\xC0\xAF", "??"},            // overlong lead bytes are never valid
      {"\xE0\x80\xAF", "???"},       // overlong three-byte form
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xF5\x80", "??"},            // lead byte beyond the range
      {"\xFF", "?"},
      {"\xC3\xA9\xC3", "\xE9?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(Trim, RemovesBlanksAndControlCharactersAtTheEnds) {
  struct Case {
    std::string text, both, left, right;
  };
  // The case with zero bytes gives its lengths explicitly, because a plain literal would end at
  // the first zero. Zero bytes are trimmed like other control characters.
  const Case cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
      {std::string("\0x\0", 3), "x", std::string("x\0", 2), std::string("\0x", 2)},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // no-break space is not a blank
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.text), c.both);
    EXPECT_EQ(TrimLeft(c.text), c.left);
    EXPECT_EQ(TrimRight(c.text), c.right);
  }
}

TEST(Compare, StrAndTextGiveSignedDifferences) {
  struct Case {
    const char* a;
    const char* b;
    int str;   // sign of CompareStr
    int text;  // sign of CompareText
  };
  // The row with '[' fixes the direction of folding: CompareText compares lower-case letters, so
  // 91 stays below 'a' at 97. Folding upwards would place it above 'A' at 65.
  const Case cases[] = {
      {"", "", 0, 0},           {"abc", "abc", 0, 0}, {"abc", "ABC", 1, 0},  {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},    {"abc", "ab", 1, 1},  {"a", "\xE9", -1, -1}, {"\xE9", "\xC9", 1, 1},
      {"Zeta", "alpha", -1, 1}, {"[", "a", -1, 1},  // '[' lies between the upper and lower letters
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(CompareStr(c.a, c.b)), c.str) << c.a << " " << c.b;
    EXPECT_EQ(sign(CompareText(c.a, c.b)), c.text) << c.a << " " << c.b;
  }
  // The result is the difference itself, not cut to -1/0/+1.
  EXPECT_EQ(CompareStr("a", "c"), -2);
  // Folded, this is 'a' minus 'd', 97 - 100; the raw bytes would give 97 - 68 = 29.
  EXPECT_EQ(CompareText("a", "D"), -3);
  // Bytes count as unsigned, giving 255 - 97 = 158. With a signed char the result would be
  // negative.
  EXPECT_EQ(CompareStr("\xFF", "a"), 0xFF - 'a');
}

TEST(Compare, SameTextUsesTheLanguageZeroCaseMap) {
  EXPECT_TRUE(SameText("Tourneys", "TOURNEYS"));
  EXPECT_TRUE(SameText("caf\xE9", "CAF\xC9"));
  EXPECT_TRUE(SameText("\xFF", "\x9F"));
  // Folding maps one byte to one byte, so the sharp s never equals two letters.
  EXPECT_FALSE(SameText("\xDF", "SS"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_FALSE(SameText("a", "b"));
  EXPECT_TRUE(SameText("", ""));
}

// Without rfReplaceAll only the first match changes. The search goes on behind each match in the
// original text: in "aaa" the pattern "aa" matches at 0, and the single letter left at 2 is too
// short. An empty pattern matches nothing.
TEST(StringReplace, HonoursTheFlags) {
  struct Case {
    const char* text;
    const char* oldPattern;
    const char* newPattern;
    TReplaceFlags flags;
    const char* expected;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", rfNone, "a+b-c"},
      {"a-b-c", "-", "+", rfReplaceAll, "a+b+c"},
      {"aXbxc", "x", "", rfReplaceAll, "aXbc"},
      {"aXbxc", "x", "", rfReplaceAll | rfIgnoreCase, "abc"},
      {"aXbxc", "x", "_", rfIgnoreCase, "a_bxc"},
      {"\xC9t\xE9", "\xE9", "e", rfReplaceAll | rfIgnoreCase, "ete"},
      {"aaa", "aa", "b", rfReplaceAll, "ba"},      // no overlapping matches
      {"aaa", "a", "aa", rfReplaceAll, "aaaaaa"},  // replaced text is not rescanned
      {"abc", "", "x", rfReplaceAll, "abc"},
      {"", "a", "x", rfReplaceAll, ""},
      {"abc", "abc", "", rfNone, ""},
      {"abc", "abcd", "x", rfReplaceAll, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringReplace(c.text, c.oldPattern, c.newPattern, c.flags), c.expected) << c.text;
  }
}

TEST(IntegerText, DecimalAndHexadecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-12), "-12");
  // The lowest value has no positive counterpart in 64 bits, so it cannot be written by negating
  // it first.
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(INT64_MAX), "9223372036854775807");

  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The second argument is a minimum: shorter numbers are padded with zeros, longer ones are never
  // cut.
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
  EXPECT_EQ(IntToHex(0, 0), "0");
  // The argument's type sets the width of a negative number: -1 has 8 digits as a 32-bit integer
  // and 16 as a 64-bit one.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{0x123456789}, 12), "000123456789");
  EXPECT_EQ(IntToHex(uint8_t{0xFE}, 1), "FE");
}
