// Fuzz target of the SQL parser and the query statement: any text, parsed statement by statement
// as a script runs and prepared on a small local database, must end in the engine's own errors
// only, with no node of an expression tree left behind and no use of the database kept once the
// statement is freed, however many inputs one process runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

namespace {

struct TFixture {
  TFixture() {
    InitializeSupportFunctions();
    // Opened as the program opens a database: its session lists it, so that each statement's
    // end gives back the use the statement counted.
    Directory = Session.OpenDataDirectory({}, "/nonexistent-kestrova-fuzz/", false);
  }
  TDataSession Session{false};
  TDataDirectory* Directory = nullptr;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// Parses every statement of the text as execution would, giving each one NULL parameters.
void ParseScript(const std::string& text) {
  try {
    TQueryStatement statement(Fixture().Directory);
    statement.ParseStatement(text);
    statement.SetStatementParameters(0, nullptr, nullptr);
    for (int count = 0; !statement.AtEndOfText() && count < 64; ++count) {
      statement.ParseNextStatement();
      statement.SetStatementParameters(0, nullptr, nullptr);
    }
  } catch (const EQORVEXEngineError&) {
  }
}

void Prepare(const std::string& text) {
  try {
    TQueryStatement statement(Fixture().Directory);
    statement.PrepareStatement(text);
  } catch (const EQORVEXEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t uses = Fixture().Directory->UseCount;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseScript(text);
  Prepare(text);
  if (kestrova::ExpTokensInUse() != 0) std::abort();
  // A use kept by each input would refuse every statement once the count is full.
  if (Fixture().Directory->UseCount != uses) std::abort();
  return 0;
}
