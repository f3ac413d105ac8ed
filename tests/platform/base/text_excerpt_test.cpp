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

}  // namespace
}  // namespace kestrova
