// The operating-system layer's comparisons and case maps for the languages that have tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/collation.h"

using kestrova::TCollation;

namespace {

std::string Id(const TCollation& c) {
  return c.Locale + std::string(" ") + std::to_string(c.LanguageId) + "/" + std::to_string(c.SortId);
}

}  // namespace

// Checks that hold for every table: accents never count, case only breaks a tie between texts
// with equal letters, the sharp s is "ss", counts and zero bytes cut the texts.
TEST(OSLocaleTables, EveryTableIgnoresAccentsAndUsesCaseOnlyToBreakTies) {
  for (const TCollation& c : TCollation::All()) {
    const uint16_t l = c.LanguageId;
    const uint16_t s = c.SortId;
    SCOPED_TRACE(Id(c));
    EXPECT_TRUE(OSValidLocale(OSLocaleID(l, s)));
    // Accents: the grave accent is an accent in every language of the list.
    EXPECT_EQ(OSCompareStrings(l, s, "caf\xE8", "cafe", 0, false), 0);
    EXPECT_EQ(OSCompareStrings(l, s, "caf\xE8", "CAFE", 0, true), 0);
    EXPECT_EQ(OSCompareCharNoAccent(l, s, '\xE0', 'a'), 0);
    EXPECT_NE(OSCompareChar(l, s, '\xE0', 'a'), 0);  // without the accent ignored
    // Case: equal letters tie case-insensitively, differ case-sensitively (either way round,
    // as some languages put capitals first), and never outweigh a letter.
    EXPECT_EQ(OSCompareStrings(l, s, "abc", "ABC", 0, true), 0);
    const int byCase = OSCompareStrings(l, s, "abc", "ABC", 0, false);
    EXPECT_NE(byCase, 0);
    EXPECT_EQ(OSCompareStrings(l, s, "ABC", "abc", 0, false), -byCase);
    EXPECT_EQ(OSCompareStrings(l, s, "abd", "ABC", 0, false), 1);
    EXPECT_EQ(OSCompareStrings(l, s, "ABC", "abd", 0, false), -1);
    EXPECT_EQ(OSCompareCharNoAccent(l, s, 'a', 'A'), byCase);
    // The sharp s expands to two letters.
    EXPECT_EQ(OSCompareStrings(l, s,
                               "Stra\xDF"
                               "e",
                               "STRASSE", 0, true),
              0);
    EXPECT_EQ(OSCompareStrings(l, s,
                               "Stra\xDF"
                               "e",
                               "Strase", 0, true),
              1);
    // A count cuts both texts; a zero byte ends a text.
    EXPECT_EQ(OSCompareStrings(l, s, "abce", "ABCF", 3, true), 0);
    EXPECT_EQ(OSCompareStrings(l, s, "abce", "ABCF", 0, true), -1);
    EXPECT_EQ(OSCompareStrings(l, s, std::string("ab\0x", 4), std::string("ab\0y", 4), 0, false), 0);
    EXPECT_EQ(OSCompareStrings(l, s, "ab", "abc", 0, true), -1);
    // Case maps of the accented letters.
    std::string text =
        "\xE0"
        "bc";
    OSUpperString(l, s, text);
    EXPECT_EQ(text,
              "\xC0"
              "BC");
    OSLowerString(l, s, text);
    EXPECT_EQ(text,
              "\xE0"
              "bc");
  }
}

TEST(OSLocaleTables, LanguagesSortTheirOwnLettersAndExpansions) {
  const uint16_t German = 0x0407, Danish = 0x0406, Swedish = 0x041D, English = 0x0409, Spanish = 0x0C0A,
                 Icelandic = 0x040F, Slovak = 0x041B;
  const struct {
    uint16_t Language;
    uint16_t Sort;
    const char* A;
    const char* B;
    int CaseInsensitive;
  } cases[] = {
      {German, 0, "M\xFCller", "Muller", 0},  // the umlaut is an accent
      {German, 0, "M\xFCller", "Mueller", 1},
      {German, 1, "M\xFCller", "Mueller", 0},  // the phone book spells it out
      {German, 1, "M\xFCller", "Muller", -1},
      {German, 1, "\xC4rger", "Aerger", 0},
      {German, 1, "\xD6l", "oel", 0},
      {English, 0, "\xE6on", "aeon", 0},  // ligatures expand
      {English, 0,
       "\x9C"
       "uvre",
       "oeuvre", 0},
      {English, 0, "c\xF4te", "cote", 0},
      {Danish, 0, "\xE5", "aa", 0},  // the double a is the last letter
      {Danish, 0, "aa", "z", 1},
      {Swedish, 0, "\xE4", "z", 1},  // a letter of its own after z
      {Swedish, 0, "c\xF4te", "cote", 1},
      {Spanish, 0,
       "pi\xF1"
       "a",
       "pina", 1},  // the n with tilde is a letter
      {Spanish, 0,
       "pi\xF1"
       "a",
       "pinz", 1},
      {Icelandic, 0, "\xE9", "ez", 1},
      {Slovak, 0, "c\xF4te", "cote", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Language) + "/" + std::to_string(c.Sort) + " " + c.A + " " + c.B);
    EXPECT_EQ(OSCompareStrings(c.Language, c.Sort, c.A, c.B, 0, true), c.CaseInsensitive);
    EXPECT_EQ(OSCompareStrings(c.Language, c.Sort, c.B, c.A, 0, true), -c.CaseInsensitive);
  }
}

TEST(OSLocaleTables, TurkishKeepsTheDottedAndDotlessLettersApart) {
  // The partners of i and I are the dotted capital and the dotless small letter, which
  // Windows-1252 lacks, so both stay as they are.
  std::string upper = "i";
  OSUpperString(0x041F, 0, upper);
  EXPECT_EQ(upper, "i");
  std::string lower = "I";
  OSLowerString(0x041F, 0, lower);
  EXPECT_EQ(lower, "I");
  std::string english = "i";
  OSUpperString(0x0409, 0, english);
  EXPECT_EQ(english, "I");
}

TEST(OSLocaleTables, LanguageZeroIsUnchangedAndIgnoresTheSortId) {
  EXPECT_TRUE(OSValidLocale(0));
  EXPECT_EQ(OSCompareStrings(0, 1, "caf\xE8", "cafe", 0, true), 1);
  EXPECT_EQ(OSCompareCharNoAccent(0, 0, '\xE0', 'a'), 1);
  std::string text =
      "\xE0"
      "bc";
  OSUpperString(0, 1, text);
  EXPECT_EQ(text,
            "\xC0"
            "BC");
}

TEST(OSLocaleTables, LocalesWithoutTableAreInvalidAndRefused) {
  EXPECT_FALSE(OSValidLocale(OSLocaleID(0x0411, 0)));
  EXPECT_FALSE(OSValidLocale(OSLocaleID(0x0409, 1)));
  EXPECT_FALSE(OSValidLocale(OSLocaleID(0, 1)));
  EXPECT_TRUE(OSValidLocale(OSLocaleID(0x0407, 1)));
  try {
    char text[] = "x";
    OSLowerString(0x0409, 1, text);
    FAIL() << "an English phone book was accepted";
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, QORVEX_CANNOTLOADLDDRV);
  }
}
