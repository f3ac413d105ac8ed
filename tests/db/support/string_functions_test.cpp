/*
 * Pins down the text helpers of the database layer: SQL and file-name pattern matching, search and
 * replace, short strings of at most 255 characters, path handling and file lookup. Most tests run
 * a table of inputs and expected results through one function. The LIKE and name matchers are also
 * compared with small recursive models on random input, where the fixed seeds make a failure
 * repeatable. The file tests work in a fresh temporary directory, which their fixture creates and
 * removes around each test.
 */
#include "db/support/string_functions.h"
#include "db/support/os_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/io/string_list.h"
#include "platform/base/text.h"

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Patterns.

struct LikeCase {
  std::string Text;
  std::string Pattern;
  bool Matches;
};

TEST(LikeString, MatchesPercentAndUnderscoreWithLetterCase) {
  const LikeCase cases[] = {
      {"ABC", "A%", true},
      {"ABC", "%C", true},
      {"ABC", "A_C", true},
      {"ABC", "%", true},
      {"ABC", "%%", true},
      {"ABC", "a%", false},  // letter case matters
      {"ABC", "AB", false},
      {"ABC", "ABC", true},
      {"ABC", "ABCD", false},
      {"", "%", true},
      {"", "%%", true},
      {"", "", true},
      {"", "_", false},
      {"", "_%", false},
      {"A", "", false},
      {"ABCBC", "%BC", true},  // the "%" swallows ABC
      {"ABX", "A%C", false},
      {"AB", "AB%%", true},
      {"AB", "A%%B%%", true},
      {"abcabd", "%abd", true},
      {"mississippi", "%iss%ppi", true},
      {"mississippi", "m%iss%iss%", true},
      {"mississippi", "m%iss%iss%s", false},
      {"aaab", "%a%b", true},
      {"abc", "_%_", true},
      {"ab", "___", false},
      {"abc", "a_%_%", true},
      {"a_c", "a_c", true},  // "_" is always a wildcard: no escape
      {"a%c", "a%c", true},
      {"\xE9t\xE9", "\xE9%", true},
      {"\xE9t\xE9", "\xC9%", false},  // language 0 compares bytes
      {"AB\0CD"s, "AB", true},        // a zero byte ends the text
      {"ABCD", "AB\0X"s, false},      // and the pattern
      {"AB", "AB\0X"s, true},
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(LikeString(0, 0, c.Text, c.Pattern), c.Matches) << "'" << c.Text << "' LIKE '" << c.Pattern << "'";
  }
}

TEST(LikeString, PathologicalPatternsStayFast) {
  // Only results are asserted, so a matcher that tried every split between the wildcards would
  // show up as a test that hardly ends. The first pattern is the costly one: its last letter never
  // occurs, so no split can succeed.
  const std::string text = std::string(5000, 'a') + "b";
  EXPECT_FALSE(LikeString(0, 0, text, "%a%a%a%a%a%a%a%a%a%a%a%a%c"));
  EXPECT_TRUE(LikeString(0, 0, text, "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
  // The pattern asks for 5002 characters, one more than the text has.
  EXPECT_FALSE(LikeString(0, 0, text, std::string(5001, '_') + "_"));
}

// LIKE by its plain recursive definition.
bool ModelLike(const std::string& text, size_t t, const std::string& pattern, size_t p) {
  // A used-up pattern matches only if the text is used up too, which is why "AB" does not match
  // "ABC".
  if (p == pattern.size()) return t == text.size();
  if (pattern[p] == '%') {
    // The wildcard either stands for nothing, so the pattern moves on, or swallows one character
    // and stays. For "AB" LIKE "%B" the first branch fails on A against B, then the second
    // swallows A and B meets B.
    return ModelLike(text, t, pattern, p + 1) || (t < text.size() && ModelLike(text, t + 1, pattern, p));
  }
  // This must come after the "%" branch, which can still match an empty rest; "_" and letters need
  // a character.
  if (t == text.size()) return false;
  if (pattern[p] != '_' && pattern[p] != text[t]) return false;
  return ModelLike(text, t + 1, pattern, p + 1);
}

TEST(LikeString, AgreesWithTheRecursiveDefinition) {
  std::mt19937 random(1105);
  const std::string textLetters = "abAB";
  const std::string patternLetters = "abA%_";
  for (int round = 0; round < 20000; ++round) {
    // Texts of up to 7 and patterns of up to 6 characters keep the exponential model cheap, and
    // the few letters make matches frequent. Both letter cases occur, so a matcher that ignored
    // case would be caught.
    std::string text(random() % 8, ' ');
    for (char& c : text) c = textLetters[random() % textLetters.size()];
    std::string pattern(random() % 7, ' ');
    for (char& c : pattern) c = patternLetters[random() % patternLetters.size()];
    ASSERT_EQ(LikeString(0, 0, text, pattern), ModelLike(text, 0, pattern, 0)) << text << " LIKE " << pattern;
  }
}

TEST(LikeString, OtherLanguagesCompareThroughTheirTables) {
  // Under this language the accented 0xF4 equals a plain "o", whereas language 0 compares the
  // bytes themselves.
  EXPECT_TRUE(LikeString(0x0409, 0, "c\xF4te", "cot_"));
  EXPECT_TRUE(LikeString(0x0407, 0, "M\xFCller", "Mu%"));
  EXPECT_FALSE(LikeString(0x0409, 0, "cote", "d%"));
  // A language without tables is refused as soon as two characters must be compared.
  try {
    LikeString(0x0400, 0, "cote", "c%");
    FAIL() << "a language without tables was accepted";
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, QORVEX_CANNOTLOADLDDRV);
  }
}

struct NameCase {
  std::string Name;
  std::string Pattern;
  // Selects the wildcards: "*" alone when false, "%" and "_" when true. Letter case is ignored in
  // both modes.
  bool SqlMode;
  // Takes effect only when it is exactly one character long; an empty or longer text means that
  // there is no escape.
  std::string Escape;
  bool Matches;
};

TEST(MatchString, MatchesFileNamesAndSqlPatterns) {
  const NameCase cases[] = {
      {"ORDERS.DAT", "*.dat", false, "", true},
      {"ORDERS.DAT", "ord*", false, "", true},
      {"ORDERS.DAT", "ORDERS.D?T", false, "", false},  // "?" is an ordinary character
      {"ORDERS.D?T", "ORDERS.D?T", false, "", true},
      {"ORDERS.DAT", "*", false, "", true},
      {"", "*", false, "", true},
      {"", "**", false, "", true},
      {"a", "a**", false, "", true},
      {"ab", "a**", false, "", true},
      {"", "", false, "", true},
      {"a", "", false, "", false},
      {"", "a", false, "", false},
      {"100%", "100%", false, "", true},  // "%" is ordinary in file-name mode
      {"1000", "100%", false, "", false},
      {"/data/Orders.DAT", "/DATA/*.dat", false, "", true},
      {"\xE9t\xE9", "\xC9T*", false, "", true},  // accented letters ignore case too
      {"ABC", "a%", true, "", true},
      {"ABC", "a_c", true, "", true},
      {"ABC", "a_", true, "", false},
      {"", "%", true, "", true},
      {"", "%%", true, "", true},
      {"", "_", true, "", false},
      {"a*c", "a*c", true, "", true},
      {"abc", "a*c", true, "", false},
      {"a%c", "a\\%c", true, "\\", true},
      {"abc", "a\\%c", true, "\\", false},
      {"a_c", "a\\_c", true, "\\", true},
      {"abc", "a\\_c", true, "\\", false},
      {"A\\B", "a\\\\b", true, "\\", true},
      {"ab\\", "ab\\", true, "\\", true},  // an escape at the end stands for itself
      {"abc", "a\\%c", true, "\\\\", false},  // an escape of two characters is none
      {"a\\xc", "a\\%c", true, "\\\\", true},
      {"a*b", "a!*b", false, "!", true},
      {"axb", "a!*b", false, "!", false},
      {"", "!*", false, "!", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(MatchString(c.Name, c.Pattern, c.SqlMode, c.Escape), c.Matches)
        << "'" << c.Name << "' against '" << c.Pattern << "' sql " << c.SqlMode << " escape '" << c.Escape << "'";
  }
}

// The recursive definition of name patterns, where a pattern of multiple wildcards alone also
// matches the empty name.
bool ModelMatch(std::string_view name, std::string_view pattern, char multiple, bool sqlMode, char escape) {
  // Has to precede the empty-name check, which would otherwise refuse "*" for an empty name. It
  // also ends the recursion for a trailing wildcard: "ab" against "a*" arrives here with "b" and
  // "*".
  if (!pattern.empty() && pattern.find_first_not_of(multiple) == std::string_view::npos) return true;
  if (name.empty()) return pattern.empty();
  // Tested before the wildcards, so that "!*" stands for a plain star. An escape that is the last
  // character of the pattern fails the size check and is compared as an ordinary character further
  // down.
  if (escape != 0 && pattern.size() >= 2 && pattern[0] == escape) {
    // The pair uses up two pattern characters but one name character, and the escaped character
    // still ignores letter case.
    return AnsiUpperChar(pattern[1]) == AnsiUpperChar(name[0]) &&
           ModelMatch(name.substr(1), pattern.substr(2), multiple, sqlMode, escape);
  }
  // Here the name is not empty and the pattern holds more than wildcards. Either the wildcard is
  // dropped, or it takes one character of the name and stays in place.
  if (!pattern.empty() && pattern[0] == multiple) {
    return ModelMatch(name, pattern.substr(1), multiple, sqlMode, escape) ||
           ModelMatch(name.substr(1), pattern, multiple, sqlMode, escape);
  }
  // In file-name mode "_" skips this branch and is compared as a plain character.
  if (!pattern.empty() && sqlMode && pattern[0] == '_') {
    return ModelMatch(name.substr(1), pattern.substr(1), multiple, sqlMode, escape);
  }
  return !pattern.empty() && AnsiUpperChar(pattern[0]) == AnsiUpperChar(name[0]) &&
         ModelMatch(name.substr(1), pattern.substr(1), multiple, sqlMode, escape);
}

TEST(MatchString, AgreesWithTheRecursiveDefinition) {
  std::mt19937 random(2105);
  // Names contain the wildcards and the escape as well, so an escaped pattern character has
  // something to match literally.
  const std::string nameLetters = "abAB%_*!";
  const std::string patternLetters = "abA%_*!";
  for (int round = 0; round < 30000; ++round) {
    std::string name(random() % 7, ' ');
    for (char& c : name) c = nameLetters[random() % nameLetters.size()];
    std::string pattern(random() % 7, ' ');
    for (char& c : pattern) c = patternLetters[random() % patternLetters.size()];
    const bool sqlMode = random() % 2 == 0;
    const std::string escape = random() % 2 == 0 ? "!" : "";
    // The model takes the escape as a character and reads 0 as none, where MatchString takes a
    // text.
    const bool expected = ModelMatch(name, pattern, sqlMode ? '%' : '*', sqlMode, escape.empty() ? 0 : '!');
    ASSERT_EQ(MatchString(name, pattern, sqlMode, escape), expected)
        << name << " against " << pattern << " sql " << sqlMode << " escape " << escape;
  }
}

// Unlike the name patterns above, these know "?" as a wildcard for one character, have no escape,
// and leave letter case to a flag.
struct WildcardCase {
  const char* Text;
  const char* Pattern;
  bool CaseInsensitive;
  bool Matches;
};

TEST(WildcardMatch, MatchesStarsAndQuestionMarks) {
  const WildcardCase cases[] = {
      {"ORDERS.DAT", "*.dat", true, true},
      {"ORDERS.DAT", "*.dat", false, false},
      {"ORDERS.DAT", "ord*", true, true},
      {"ORDERS.DAT", "ORDERS.D?T", false, true},
      {"ORDERS.DAT", "ORDERS.?", false, false},
      {"ORDERS.DAT", "*", false, true},
      {"", "*", false, true},
      {"", "", false, true},
      {"", "?", false, false},
      {"a", "", false, false},
      {"abcbc", "*bc", false, true},
      {"abx", "a*c", false, false},
      {"ab", "ab**", false, true},
      {"12340.DAT", "1234?.DAT", false, true},
      {"\xE9T\xC9", "\xC9t\xE9", true, true},  // Windows-1252 accented letters
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false, false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.Text, c.Pattern, c.CaseInsensitive), c.Matches) << c.Text << " against " << c.Pattern;
  }
}

// ---------------------------------------------------------------------------------------------
// Texts of expression values.

TEST(ExpressionTexts, FindCountAndReplaceNonOverlapping) {
  // "ab" occurs twice in "ababa" and each replacement adds one character, so 5 + 2 = 7. The size
  // must agree with the length of what ReplaceString returns.
  EXPECT_EQ(CalculateReplaceSize("ab", "xyz", "ababa"), 7);
  EXPECT_EQ(ReplaceString("ab", "xyz", "ababa"), "xyzxyza");
  EXPECT_EQ(OccursString("aa", "aaaa"), 2);
  EXPECT_EQ(OccursString("aa", "aaa"), 1);
  // The search resumes behind a replaced part: the first two letters become "b" and the single "a"
  // left over is no match.
  EXPECT_EQ(ReplaceString("aa", "b", "aaa"), "ba");
  EXPECT_EQ(CalculateReplaceSize("aa", "b", "aaa"), 2);
  EXPECT_EQ(ReplaceString("abc", "", "xabcyabc"), "xy");
  EXPECT_EQ(CalculateReplaceSize("abc", "", "xabcyabc"), 2);
  EXPECT_EQ(ReplaceString("q", "z", "abc"), "abc");
  EXPECT_EQ(ReplaceString("b", "b", "abc"), "abc");
  // Positions count from 1, which leaves 0 free to mean "not found"; an empty search text counts
  // as not found too.
  EXPECT_EQ(PosString("c", "abcabc"), 3);
  EXPECT_EQ(PosString("x", "abc"), 0);
  EXPECT_EQ(PosString("", "abc"), 0);
  EXPECT_EQ(OccursString("", "abc"), 0);
  EXPECT_EQ(PosString("abcd", "abc"), 0);
}

TEST(ExpressionTexts, AnEmptyOldTextReplacesNothing) {
  // The size stays that of the text, 3. Treating an empty text as found at every position would
  // grow the result or never finish.
  EXPECT_EQ(CalculateReplaceSize("", "xyz", "abc"), 3);
  EXPECT_EQ(ReplaceString("", "xyz", "abc"), "abc");
}

TEST(ExpressionTexts, EndAtTheFirstZeroByte) {
  EXPECT_EQ(PosString("d", "abc\0d"s), 0);
  // The two letters behind the zero byte are not counted, otherwise this would be 4.
  EXPECT_EQ(OccursString("a", "aa\0aa"s), 2);
  // The search text is cut as well: only "b" is looked for, and it stands at position 2.
  EXPECT_EQ(PosString("b\0z"s, "abc"), 2);
  EXPECT_EQ(ReplaceString("a", "xy", "aba\0a"s), "xybxy");
  EXPECT_EQ(CalculateReplaceSize("a", "xy", "aba\0a"s), 5);
  // The zero byte has to end the text before trimming; otherwise it would be kept between the
  // blanks and the trim from the right would stop at it.
  std::string text = "  a \0 "s;
  EXPECT_EQ(TrimString(text, ' '), "a");
}

TEST(ExpressionTexts, TrimTheGivenCharacterInPlace) {
  struct Case {
    std::string Text;
    char C;
    std::string Both;
    // Left and Right name the side that is trimmed, not the side that is kept: "xxaxbxx" trimmed
    // on the left is "axbxx". Matching characters inside the text stay.
    std::string Left;
    std::string Right;
  };
  const Case cases[] = {
      {"xxaxbxx", 'x', "axb", "axbxx", "xxaxb"},
      {"xxxx", 'x', "", "", ""},
      {"", 'x', "", "", ""},
      {"abc", 'x', "abc", "abc", "abc"},
      {"  a  ", ' ', "a", "a  ", "  a"},
  };
  for (const Case& c : cases) {
    std::string both = c.Text;
    std::string left = c.Text;
    std::string right = c.Text;
    EXPECT_EQ(TrimString(both, c.C), c.Both);
    EXPECT_EQ(both, c.Both);  // in place
    EXPECT_EQ(LeftTrimString(left, c.C), c.Left);
    EXPECT_EQ(RightTrimString(right, c.C), c.Right);
  }
}

// ---------------------------------------------------------------------------------------------
// Short strings.

TEST(ShortStrings, PadAndReplicateUpTo255Characters) {
  // The number is the total width, not the count of characters to add, so a text that is already
  // wider comes back unchanged.
  EXPECT_EQ(PadLeft("42", 5, '0'), "00042");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadLeft("abcdef", 3, ' '), "abcdef");
  EXPECT_EQ(PadRight("abc", -1, ' '), "abc");
  // Padding stops at the short-string length, so the text itself is never cut off.
  const std::string padded = PadLeft("abc", 300, ' ');
  EXPECT_EQ(padded.size(), 255u);
  // 252 blanks and the 3 letters make 255, so the text starts at offset 252.
  EXPECT_EQ(padded.substr(252), "abc");
  EXPECT_EQ(PadRight("abc", 300, ' ').size(), 255u);
  EXPECT_EQ(Replicate("ab", 3), "ababab");
  EXPECT_EQ(Replicate("ab", 0), "");
  EXPECT_EQ(Replicate("ab", -2), "");
  // Building all the copies first would need two billion bytes; the result must stop growing at
  // 255, in the middle of a pair.
  EXPECT_EQ(Replicate("ab", 1000000000).size(), 255u);
}

TEST(ShortStrings, CutPartsOutOfATextLikeTheStandardCopy) {
  EXPECT_EQ(GetLeft("abcdef", 2), "ab");
  EXPECT_EQ(GetLeft("abc", 10), "abc");
  EXPECT_EQ(GetLeft("abc", -1), "");
  EXPECT_EQ(GetRight("abcdef", 2), "ef");
  EXPECT_EQ(GetRight("abc", 10), "abc");
  EXPECT_EQ(GetRight("abc", 0), "");
  EXPECT_EQ(Substr("abcdef", 2, 3), "bcd");
  // Only two characters remain from position 5, so the count is cut to what is there.
  EXPECT_EQ(Substr("abcdef", 5, 10), "ef");
  EXPECT_EQ(Substr("abcdef", 7, 1), "");
  // A start of 0 is taken as 1 and does not shorten the count: two characters come back, not one.
  EXPECT_EQ(Substr("abcdef", 0, 2), "ab");
  EXPECT_EQ(Substr("abcdef", 2, -1), "");
  EXPECT_EQ(At("b", "abcabc"), 2);
  // Finds the last occurrence, but still counts its position from the left.
  EXPECT_EQ(Rat("b", "abcabc"), 5);
  EXPECT_EQ(At("x", "abc"), 0);
  EXPECT_EQ(Rat("x", "abc"), 0);
  EXPECT_EQ(At("", "abc"), 0);
  EXPECT_EQ(Rat("", "abc"), 0);
}

TEST(ShortStrings, ExtractTakesThePartBeforeTheSeparator) {
  std::string text = "one, two, three";
  // The part and its separator are both removed from the variable, so repeated calls walk through
  // the list.
  EXPECT_EQ(Extract(text, ", "), "one");
  EXPECT_EQ(text, "two, three");
  EXPECT_EQ(Extract(text, ", "), "two");
  // With no separator left, the whole rest is returned and the variable becomes empty, which can
  // serve as the end of a loop.
  EXPECT_EQ(Extract(text, ", "), "three");
  EXPECT_EQ(text, "");
  text = "abc";
  // An empty separator is treated as one that does not occur.
  EXPECT_EQ(Extract(text, ""), "abc");
  EXPECT_EQ(text, "");
}

TEST(ShortStrings, StringToListSplitsAtSingleBlanks) {
  TStringList list;
  // Left in the list to show that StringToList replaces the old contents.
  list.Add("old");
  StringToList("a  b", list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "a");
  // Each blank ends a part, so two blanks in a row enclose an empty one.
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list[2], "b");
  StringToList("a b ", list);
  ASSERT_EQ(list.Count(), 2);  // a blank at the end adds nothing
  StringToList("", list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ShortStrings, ListToStringDoublesDoubleQuotes) {
  TStringList list;
  list.Add("say");
  list.Add("\"hi\"");
  list.Add("");
  list.Add("it's");
  // Items are joined by one blank, so the empty third item leaves two blanks side by side. Single
  // quotes are not doubled.
  EXPECT_EQ(ListToString(list), "say \"\"hi\"\"  it's");
  TStringList empty;
  EXPECT_EQ(ListToString(empty), "");
}

TEST(ShortStrings, NamesQuotesAndEscapes) {
  EXPECT_EQ(ParseOriginTable("Orders.Amount"), "Orders");
  EXPECT_EQ(ParseOriginField("Orders.Amount"), "Amount");
  // The split is at the first dot, and further dots stay in the field name.
  EXPECT_EQ(ParseOriginField("a.b.c"), "b.c");
  // Without a dot neither part is recognised: the name is not returned as a field either.
  EXPECT_EQ(ParseOriginTable("Amount"), "");
  EXPECT_EQ(ParseOriginField("Amount"), "");
  EXPECT_EQ(StripCRLFs("a\r\nb\nc\r"), "abc");
  EXPECT_EQ(StripQuotes("'a' \"b\""), "a b");
  EXPECT_EQ(ExpandQuotes('"', "say \"hi\" it's"), "say \"\"hi\"\" it's");
  EXPECT_EQ(ExpandQuotes('\'', "say \"hi\" it's"), "say \"hi\" it''s");
  EXPECT_EQ(ExpandQuotes('`', "say \"hi\" it's"), "say \"hi\" it's");
  EXPECT_EQ(ConvertQuotes('"', "say \"\"hi\"\" it''s"), "say \"hi\" it''s");
  EXPECT_EQ(ConvertQuotes('\'', "say \"\"hi\"\" it''s"), "say \"\"hi\"\" it's");
  // A character that is no quote makes ConvertQuotes reduce both kinds, while ExpandQuotes above
  // leaves the text as it is.
  EXPECT_EQ(ConvertQuotes('`', "say \"\"hi\"\" it''s"), "say \"hi\" it's");
  // Pairs are taken from the left: the first two quotes become one and the third has no partner,
  // so two remain.
  EXPECT_EQ(ConvertQuotes('\'', "'''"), "''");
  EXPECT_EQ(Escape("a\\b\\\\c"), "a\\\\b\\\\\\\\c");
}

// Holds in this order only. A lone quote is not changed by ConvertQuotes, but expanding it
// afterwards gives two.
TEST(ShortStrings, ConvertQuotesUndoesExpandQuotes) {
  std::mt19937 random(3105);
  const std::string letters = "a'\" ";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = letters[random() % letters.size()];
    for (char quote : {'"', '\''}) {
      ASSERT_EQ(ConvertQuotes(quote, ExpandQuotes(quote, text)), text) << text;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Paths.

struct PathCase {
  // The common signature lets helpers of different return types share one table, as long as the
  // result converts to std::string.
  std::function<std::string(std::string_view)> Function;
  // Printed when a case fails, since the stored function cannot name itself.
  const char* Name;
  std::string Path;
  std::string Result;
};

TEST(Paths, SeparatorHelpers) {
  // The separator is "/" for the BS and FS helpers alike. Several of them also trim blanks around
  // the path, and an empty path gets no slash, because that would turn it into the root.
  const PathCase cases[] = {
      {ConvertSlashes, "ConvertSlashes", "data\\orders\\x.DAT", "data/orders/x.DAT"},
      {StripSlash, "StripSlash", "/a/b/", "ab"},
      {AddBS, "AddBS", "  /data  ", "/data/"},
      {AddBS, "AddBS", "/data/", "/data/"},
      {AddBS, "AddBS", "", ""},
      {AddBS, "AddBS", "   ", ""},
      {AddFS, "AddFS", "data", "data/"},
      {RemoveBS, "RemoveBS", " /data// ", "/data/"},
      {RemoveBS, "RemoveBS", "/data", "/data"},
      {RemoveBS, "RemoveBS", "/", "/"},  // the root stays the root
      {RemoveFS, "RemoveFS", "data/", "data"},
      {RemoveLeadingBS, "RemoveLeadingBS", "//data/", "/data/"},
      {RemoveAllTrailingBS, "RemoveAllTrailingBS", " /data/// ", "/data"},
      {RemoveAllTrailingBS, "RemoveAllTrailingBS", "///", "/"},
      {RemoveAllLeadingBS, "RemoveAllLeadingBS", "///data/", "data/"},
      {RemoveAllBS, "RemoveAllBS", " //db// ", "db"},
      {RemoveAllBS, "RemoveAllBS", "///", ""},
      {RemoveLastDir, "RemoveLastDir", "/data/tables/Orders", "/data/tables"},
      {RemoveLastDir, "RemoveLastDir", "/data", "/"},
      {RemoveLastDir, "RemoveLastDir", "data", "data"},
      {RemoveDriveRoot, "RemoveDriveRoot", "C:/Data/Orders.DAT", "Data/Orders.DAT"},
      {RemoveDriveRoot, "RemoveDriveRoot", "//server/share", "/server/share"},
      {RemoveDriveRoot, "RemoveDriveRoot", "/data/Orders.DAT", "data/Orders.DAT"},
      {RemoveDriveRoot, "RemoveDriveRoot", "C:Orders.DAT", "Orders.DAT"},
      {RemoveDriveRoot, "RemoveDriveRoot", "Orders.DAT", "Orders.DAT"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(c.Function(c.Path), c.Result) << c.Name << "(" << c.Path << ")";
  // 300 letters and a slash would be 301 characters; the result is cut to the short-string length.
  EXPECT_EQ(AddBS(std::string(300, 'x')).size(), 255u);
}

TEST(Paths, TheInPlaceFormKeepsWhatRemoveAllTrailingBSKeeps) {
  const std::string longPath = "/" + std::string(300, 'd') + "//";
  for (const std::string& path : {std::string(" /data/// "), std::string("///"), std::string(""), std::string(" \t "),
                                  std::string("data"), std::string("/data"), longPath}) {
    // Only the short-string form cuts its result, so the other one is cut here before the two are
    // compared.
    EXPECT_EQ(ToShortString(kestrova::WithoutAllTrailingBS(path)), RemoveAllTrailingBS(path)) << path;
  }
  // The slash in front and the 300 letters remain of 303 characters.
  EXPECT_EQ(kestrova::WithoutAllTrailingBS(longPath).size(), 301u) << "not cut to a short string";
}

TEST(Paths, AddBSAfterRemovingTheSlashKeepsTheRoot) {
  // Works because RemoveBS keeps a lone "/". If it returned an empty text, AddBS would leave that
  // empty and the root would be lost.
  EXPECT_EQ(AddBS(RemoveBS("/")), "/");
  EXPECT_EQ(AddBS(RemoveAllTrailingBS("/")), "/");
}

TEST(Paths, ContainsDirectory) {
  EXPECT_TRUE(ContainsDirectory(""));
  EXPECT_TRUE(ContainsDirectory("data/Orders"));
  // A drive colon counts as a directory part even without a slash.
  EXPECT_TRUE(ContainsDirectory("C:Orders"));
  EXPECT_FALSE(ContainsDirectory("Orders.DAT"));
}

TEST(Paths, FileRootsAndExtensions) {
  // The dot belongs to a directory name, so the file has no extension to remove.
  EXPECT_EQ(ExtractFileRoot("/data.dir/Orders", ""), "/data.dir/Orders");
  // A given extension is removed only if the file has it, whatever its letter case; an empty one
  // removes whatever follows the last dot.
  EXPECT_EQ(ExtractFileRoot("Orders.DAT", ".IDX"), "Orders.DAT");
  EXPECT_EQ(ExtractFileRoot("Orders.DAT", ".dat"), "Orders");
  EXPECT_EQ(ExtractFileRoot("Orders.DAT", ""), "Orders");
  EXPECT_EQ(ExtractFileRoot("a.b.c", ""), "a.b");
  EXPECT_EQ(StripFilePathAndExtension("/data/Orders.DAT", ".DAT"), "Orders");
  EXPECT_EQ(StripFilePathAndExtension("/data/Orders.TXT", ".DAT"), "Orders.TXT");
  EXPECT_EQ(StripFilePathAndExtension("Orders.DAT", ""), "Orders");
  EXPECT_EQ(EnsureFileExt("Orders", ".DAT", ".IBK"), "Orders.IBK");
  EXPECT_EQ(EnsureFileExt("Orders.DAT", ".DAT", ".IBK"), "Orders.IBK");
  EXPECT_EQ(EnsureFileExt(" orders.dat ", ".DAT", ".IDX"), "orders.IDX");
  // Only the expected old extension is replaced. Another one is taken as part of the name, and the
  // new extension is appended.
  EXPECT_EQ(EnsureFileExt("Orders.TXT", ".DAT", ".IDX"), "Orders.TXT.IDX");
  EXPECT_EQ(EnsureFileExt("data.d/Orders", ".DAT", ".IDX"), "data.d/Orders.IDX");
}

// ---------------------------------------------------------------------------------------------
// Files.

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-str-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and the
    // path is read from it only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    // The file names under test begin with at most five digits of the thread id: 1234567 gives
    // "12345" and 42 gives "42". The test must therefore run on the thread that ran SetUp.
    Prefix = std::to_string(std::llabs(static_cast<long long>(::gettid()))).substr(0, 5);
    InitializeSupportFunctions();
  }
  void TearDown() override {
    ExitSupportFunctions();
    // With an error code passed in, a failed removal does not throw out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // when the call returns.
  void MakeFile(const std::string& name) { std::ofstream(Dir + "/" + name) << "x"; }

  std::string Dir;
  std::string Prefix;
};

TEST_F(FileHelpersTest, TempFileNameSkipsNamesThatExist) {
  EXPECT_EQ(GetTempFileName(Dir, ".DAT", false), Dir + "/" + Prefix + "0.DAT");
  MakeFile(Prefix + "0.DAT");
  MakeFile(Prefix + "1.DAT");
  // The slash at the end of the directory is not doubled, and the number goes up until a name is
  // free: 0 and 1 are taken.
  EXPECT_EQ(GetTempFileName(Dir + "/", ".DAT", false), Dir + "/" + Prefix + "2.DAT");
  // No in-memory file exists of that name.
  EXPECT_EQ(GetTempFileName(Dir, ".DAT", true), Dir + "/" + Prefix + "0.DAT");
}

TEST_F(FileHelpersTest, TempFileNameRefusesADirectoryTooLongForAName) {
  // The directory has 251 characters. A slash, at least one digit of the prefix, the number and
  // ".DAT" bring the name to 258 or more, above the limit of 255.
  const std::string directory = "/" + std::string(250, 'd');
  try {
    GetTempFileName(directory, ".DAT", true);
    FAIL() << "a name longer than a short string was made";
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, QORVEX_OSENOENT);
  }
}

TEST_F(FileHelpersTest, ListsAndFindsDiskFiles) {
  MakeFile("Orders.DAT");
  MakeFile("Orders.IDX");
  MakeFile("Teams.DAT");
  TStringList list;
  list.Add("stale");
  // The first flag selects in-memory files instead of disk files, and the second keeps the
  // extensions. The pattern ignores letter case, even where the file system does not.
  ListFiles(list, Dir + "/*.dat", false, false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "Orders");
  EXPECT_EQ(list[1], "Teams");
  ListFiles(list, Dir + "/Orders.*", false, true);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "Orders.DAT");
  ListFiles(list, Dir + "/*.dat", true, true);
  // Files on disk are not seen by the in-memory listing, and the two names from the call before
  // are gone.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(FileNameExists(Dir + "/Teams.DAT", false));
  EXPECT_FALSE(FileNameExists(Dir + "/Teams.DAT", true));
  EXPECT_FALSE(FileNameExists(Dir + "/Players.DAT", false));
}

}  // namespace

TEST(UpToZero, EndsATextAtItsFirstZeroByte) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. A plain literal would already end at its first
  // zero byte when converted, and the cases below would test nothing.
  EXPECT_EQ(kestrova::UpToZero("abc"sv), "abc");
  EXPECT_EQ(kestrova::UpToZero("ab\0c\0"sv), "ab");
  EXPECT_EQ(kestrova::UpToZero("\0abc"sv), "");
  EXPECT_EQ(kestrova::UpToZero(""sv), "");
}

TEST(CharacterClasses, ClassifyEveryByte) {
  const std::string spaces = "*+,-./:;<=>\\`";
  // The counter is an int because an 8-bit one could never exceed 255 and the loop would not end.
  for (int byte = 0; byte <= 255; ++byte) {
    // Where char is signed, bytes from 128 up arrive as negative numbers and must still be
    // classified by their byte value.
    const char c = static_cast<char>(byte);
    const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' ||
                        (byte >= 128 && byte <= 254);
    const bool digit = byte >= '0' && byte <= '9';
    EXPECT_EQ(IsAlpha(c), letter) << byte;
    EXPECT_EQ(IsNumeric(c), digit) << byte;
    EXPECT_EQ(IsAlphaNumeric(c), letter || digit) << byte;
    EXPECT_EQ(IsNonLeading(c), byte == '!' || byte == '$' || byte == '@') << byte;
    EXPECT_EQ(IsSpace(c), byte != 0 && spaces.find(c) != std::string::npos) << byte;
  }
}
