#include "db/support/string_functions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text.h"

namespace {

struct MatchCase {
  const char* Text;
  const char* Pattern;
  bool CaseInsensitive;
  bool Matches;
};

TEST(WildcardMatch, MatchesStarsAndQuestionMarks) {
  const MatchCase cases[] = {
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
  for (const MatchCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.Text, c.Pattern, c.CaseInsensitive), c.Matches)
        << c.Text << " against " << c.Pattern;
  }
}

// The plain recursive definition, as the model.
bool ModelMatch(const std::string& text, size_t t, const std::string& pattern, size_t p) {
  if (p == pattern.size()) return t == text.size();
  if (pattern[p] == '*') {
    return ModelMatch(text, t, pattern, p + 1) || (t < text.size() && ModelMatch(text, t + 1, pattern, p));
  }
  if (t == text.size()) return false;
  if (pattern[p] != '?' && AnsiUpperChar(pattern[p]) != AnsiUpperChar(text[t])) return false;
  return ModelMatch(text, t + 1, pattern, p + 1);
}

TEST(WildcardMatch, AgreesWithTheRecursiveDefinition) {
  std::mt19937 random(20240611);
  const std::string textLetters = "abAB";
  const std::string patternLetters = "abAB*?";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 8, ' ');
    for (char& c : text) c = textLetters[random() % textLetters.size()];
    std::string pattern(random() % 7, ' ');
    for (char& c : pattern) c = patternLetters[random() % patternLetters.size()];
    ASSERT_EQ(WildcardMatch(text, pattern, true), ModelMatch(text, 0, pattern, 0))
        << text << " against " << pattern;
  }
}

TEST(AddBS, TrimsAndEndsInASlash) {
  EXPECT_EQ(AddBS("  /data  "), "/data/");
  EXPECT_EQ(AddBS("/data/"), "/data/");
  EXPECT_EQ(AddBS(""), "");
  EXPECT_EQ(AddBS("   "), "");
  EXPECT_EQ(AddBS(std::string(300, 'x')).size(), 255u);
}

TEST(ExtractFileRoot, RemovesOnlyTheExtensionOfTheFileName) {
  EXPECT_EQ(ExtractFileRoot("/data.dir/Orders", ""), "/data.dir/Orders");
  EXPECT_EQ(ExtractFileRoot("Orders.DAT", ".IDX"), "Orders.DAT");
  EXPECT_EQ(ExtractFileRoot("Orders.DAT", ".dat"), "Orders");
  EXPECT_EQ(ExtractFileRoot("Orders.DAT", ""), "Orders");
  EXPECT_EQ(ExtractFileRoot("a.b.c", ""), "a.b");
}

}  // namespace
