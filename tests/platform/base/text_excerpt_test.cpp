// The part of a text a message quotes: short texts whole, long ones cut to their first characters
// with "...", a UTF-8 text cut between characters.
#include "platform/base/text_excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

TEST(TextExcerpt, QuotesAShortTextWholeAndCutsALongOne) {
  const std::string sixty(60, 'a');
  const struct {
    std::string text;
    std::string excerpt;
  } cases[] = {
      {"", ""},
      {"Teams", "Teams"},
      {sixty, sixty},
      {sixty + "b", sixty + "..."},
      {std::string(1000000, 'x'), std::string(60, 'x') + "..."},
      {std::string(59, 'a') + "\xE9\xE9", std::string(59, 'a') + "\xE9..."},  // one byte a character
  };
  for (const auto& each : cases) EXPECT_EQ(TextExcerpt(each.text), each.excerpt) << each.text.size();
}

TEST(TextExcerpt, Utf8TextIsCutBetweenCharacters) {
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\xC3\xA9";  // "é" seventy times
  std::string sixtyAccented;
  for (int i = 0; i < 60; ++i) sixtyAccented += "\xC3\xA9";
  EXPECT_EQ(Utf8TextExcerpt(accented), sixtyAccented + "...");
  EXPECT_EQ(Utf8TextExcerpt(sixtyAccented), sixtyAccented);
  EXPECT_EQ(Utf8TextExcerpt(std::string(59, 'a') + "\xE2\x82\xAC\xE2\x82\xAC"),
            std::string(59, 'a') + "\xE2\x82\xAC...");
  EXPECT_EQ(Utf8TextExcerpt("short"), "short");
}

// Bytes that form no character (stray continuation bytes, a lead byte cut short, bytes never used
// in UTF-8) each count as one: no input gives a longer excerpt.
TEST(TextExcerpt, Utf8ExcerptIsBoundedWhateverTheBytes) {
  const std::string strays(1000000, '\x8E');
  const struct {
    std::string text;
    std::string excerpt;
  } cases[] = {
      {"r" + strays, "r" + std::string(59, '\x8E') + "..."},
      {strays.substr(0, 60), strays.substr(0, 60)},
      {std::string(70, '\xFF'), std::string(60, '\xFF') + "..."},
      {std::string(70, '\xC3'), std::string(60, '\xC3') + "..."},          // leads without continuation
      {std::string(40, 'a') + "\xE2\x82" + std::string(40, 'b'),            // a sequence cut short
       std::string(40, 'a') + "\xE2\x82" + std::string(18, 'b') + "..."},
      {std::string(59, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", std::string(59, 'a') + "\xF0\x9F\x98\x80..."},
  };
  for (const auto& each : cases) EXPECT_EQ(Utf8TextExcerpt(each.text), each.excerpt) << each.text.size();
  std::string mixed;
  for (int i = 0; i < 100000; ++i) mixed += i % 3 == 0 ? "\xC3\xA9" : i % 3 == 1 ? "\xBF\xBF" : "\xE2";
  EXPECT_LE(Utf8TextExcerpt(mixed).size(), 4 * ExcerptLength + 3);
}

}  // namespace
}  // namespace kestrova
