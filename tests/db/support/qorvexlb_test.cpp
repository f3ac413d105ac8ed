/*
 * Checks that the one header makes AddBS available, slash included.
 */
#include "db/support/qorvexlb.h"

#include <gtest/gtest.h>

TEST(Qorvexlb, GathersTheSupportLibrary) {
  EXPECT_EQ(AddBS("/data"), "/data/");
}
