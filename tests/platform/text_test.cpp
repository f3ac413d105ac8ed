/*
 * Checks the cut of short strings at 255 bytes and the mapping of single Windows-1252 characters
 * between cases.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

TEST(ShortString, CutsAt255Bytes) {
  EXPECT_EQ(ToShortString(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(ToShortString("abc"), "abc");
}

TEST(LanguageZeroCase, MapsLettersAndLeavesOthers) {
  struct Case {
    unsigned char lower, upper;
  };
  const Case pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE0, 0xC0}, {0xF6, 0xD6}, {0xF8, 0xD8},
                        {0xFE, 0xDE}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  for (const auto& p : pairs) {
    // The casts keep codes above 0x7F from comparing as negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(p.lower))), p.upper);
    EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(p.upper))), p.lower);
  }
  // 0xD7 and 0xF7 lie 0x20 apart amid the letters, so a plain offset would swap them.
  for (int c : {0xB5, 0xDF, 0xF7, 0xD7, 0x31, 0x5B}) {
    EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c))), c) << c;
    EXPECT_EQ(static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(c))), c);
  }
}
