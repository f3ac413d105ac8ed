#include "db/support/errors.h"

#include <gtest/gtest.h>

#include "db/support/qorvex_engine_error.h"

TEST(RaiseError, RaisesTheEngineExceptionWithItsCode) {
  try {
    RaiseError(QORVEX_KEYVIOL, "", "", "", "Customers", "", "ByName");
    FAIL() << "no exception";
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9729);
    EXPECT_EQ(e.ErrorTable, "Customers");
    EXPECT_EQ(e.ErrorIndex, "ByName");
  }
}
