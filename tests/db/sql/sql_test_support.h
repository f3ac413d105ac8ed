// Shared by the SQL engine's tests: a fixture with a local session and database in a fresh
// temporary directory, statements parsed on it, and the engine error a call raises. Test threads
// only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "test_support/temp_directory.h"

namespace kestrova::sql_tests {

// The code and extra message text of the engine error that call raises; code 0 when none.
struct TRaised {
  uint16_t Code = 0;
  std::string Message;
};

inline TRaised Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const EQORVEXEngineError& error) {
    return {error.ErrorCode, error.ErrorMessage};
  }
  return {};
}

class TSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeSupportFunctions();
    Directory.DirectoryPath = Temp.Path() + "/";
  }

  void TearDown() override {
    // Every statement of the test is gone: no expression node may be left behind.
    EXPECT_EQ(ExpTokensInUse(), 0);
    ExitSupportFunctions();
  }

  // A new statement on the fixture's database with the text parsed (not prepared).
  std::unique_ptr<TQueryStatement> Parse(const std::string& text) {
    auto statement = std::make_unique<TQueryStatement>(&Directory);
    statement->ParseStatement(text);
    return statement;
  }

  // What parsing the text raises, the statement freed whatever happened.
  TRaised ParseError(const std::string& text) {
    return Raised([&] { Parse(text); });
  }

  test_support::TTempDirectory Temp{"kestrova-sql"};
  TDataSession Session{false};
  TDataDirectory Directory{&Session};
};

}  // namespace kestrova::sql_tests
