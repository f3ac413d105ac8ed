#include "db/support/numeric_functions.h"

#include <gtest/gtest.h>

namespace {

TEST(CompareBytes, ComparesUnsignedBytesUpToCount) {
  const unsigned char a[] = {1, 2, 0x80};
  const unsigned char b[] = {1, 3, 0x7F};
  EXPECT_EQ(CompareBytes(a, b, 2), -1);
  EXPECT_EQ(CompareBytes(a, b, 2, true), 1);
  EXPECT_EQ(CompareBytes(a, b, 1), 0);
  EXPECT_EQ(CompareBytes(a + 2, b + 2, 1), 1);  // unsigned: 0x80 is above 0x7F
  EXPECT_EQ(CompareBytes(a, a, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
  EXPECT_EQ(CompareBytes(nullptr, b, 2), 1);
  EXPECT_EQ(CompareBytes(a, nullptr, 2), -1);
}

}  // namespace
