// Fuzz target of the SQL engine's execution: each line of the input is a statement (or a script)
// run on a small database of its own in a fresh folder, with the statements' own tables beside
// it: S (a primary key, a secondary index, a memo and a BLOB) of a dozen rows and T (no primary
// index) of a few. Reads, sorts into tables, changes and table definitions run inside and
// outside transactions, each result read to its end; a transaction still running at the end is
// rolled back. A statement's markers take values in turn (the columns of a row of S, NULL, a
// memo and a BLOB), the first of them chosen by the blanks the line starts with, and a
// statement with markers runs again with the values moved on by one. Every statement must end
// in the engine's own errors only; a rollback must give back every table as its transaction
// found it (rollback_watch.h); afterwards every table of the folder passes its own check, no
// expression node is left behind and the database keeps no use of a statement's. A line that
// names a table with a directory, which could reach files outside the folder, is not run; every
// other text reaches the engine, division and comments included.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/sql/source_table.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/string_functions.h"
#include "fuzz_check.h"
#include "rollback_watch.h"
#include "statement_parameters.h"

namespace {

namespace fs = std::filesystem;
using kestrova::fuzz::Check;
using kestrova::fuzz::TRollbackWatch;
using kestrova::fuzz::TStatementParameters;

// Bounds that keep one input's work small: statements run, result rows read and the input read.
constexpr int MaxStatements = 24;
constexpr int32_t MaxResultRows = 500;
constexpr std::size_t MaxInputSize = 4096;

const char* const BaseScript[] = {
    ("CREATE TABLE S (ID INTEGER, K INTEGER, Name VARCHAR(20), Amount FLOAT, Day DATE, Notes MEMO, Pic BLOB, "
     "PRIMARY KEY (ID))"),
    "CREATE INDEX ByK ON S (K)",
    "CREATE TABLE T (A INTEGER, B VARCHAR(10))",
};

bool NamesADirectory(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// Whether every table the text's statements name is one of the folder's (or of the in-memory
// database): the statements parsed, not run, as far as they parse.
bool NamesOnlyItsFolder(TDataDirectory* directory, const std::string& text) {
  // What a source table named without a directory takes for its database.
  const std::string_view own = kestrova::WithoutAllTrailingBS(directory->DirectoryPath);
  try {
    TQueryStatement statement(directory);
    statement.ParseStatement(text);
    for (;;) {
      for (const auto& query : statement.Queries) {
        if (NamesADirectory(query->TargetTableName)) return false;
        for (const auto& table : query->SourceTables) {
          if (!table->InMemory && table->DatabaseName != own) return false;
        }
      }
      if (statement.AtEndOfText()) return true;
      statement.ParseNextStatement();
    }
  } catch (const EQORVEXEngineError&) {
    // The statements after one that does not parse never run.
    return true;
  }
}

void ReadToEnd(TDataCursor* result) {
  if (result == nullptr) return;
  std::vector<uint8_t> buffer(result->RecordBufferSize);
  result->SetToBegin();
  for (int32_t read = 0; read < MaxResultRows && result->GetNextRecord(buffer.data()) == 0; ++read) {
  }
}

// Runs text as a statement that may fail; its result read to the end. A statement with markers
// (not a script) runs a second time, its markers taking the next values.
void Run(TDataDirectory* directory, const std::string& text, const TStatementParameters& values,
         TRollbackWatch& watch) {
  try {
    TQueryStatement statement(directory);
    statement.SetMaxNumOfRows(MaxResultRows);
    watch.Watch(statement);
    statement.PrepareStatement(text);
    const bool again = !statement.Parameters.empty() && statement.AtEndOfText();
    const std::size_t first = text.find_first_not_of(' ');
    TDataCursor* result = nullptr;
    values.Execute(statement, first, result);
    ReadToEnd(result);
    if (!again) return;
    values.Execute(statement, first + 1, result);
    ReadToEnd(result);
  } catch (const EQORVEXEngineError&) {
  }
}

// The base tables made once, in a folder that each input's folder copies.
class TFixture {
 public:
  TFixture() {
    InitializeSupportFunctions();
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    Root = (error ? fs::path("/tmp") : temp) /
           ("kestrova-sql-execution-fuzz-" + std::to_string(OSGetCurrentProcessId()));
    fs::remove_all(Root, error);
    fs::create_directories(Root / "base");
    TDataDirectory* base = Open(Root / "base");
    for (const char* text : BaseScript) Exact(base, text);
    for (int i = 1; i <= 12; ++i) {
      const std::string id = std::to_string(i);
      Exact(base,
            "INSERT INTO S (ID, K, Name, Amount, Day, Notes, Pic) VALUES (" + id + ", " +
                (i % 5 == 0 ? std::string("NULL") : std::to_string(i % 4)) + ", 'N" + std::to_string(i % 3) +
                "', " + id + ".25, '2008-03-" + std::to_string(10 + i) + "', '" +
                std::string(static_cast<std::size_t>(40 + i * 70), static_cast<char>('a' + i)) + "', NULL)");
    }
    Exact(base, "UPDATE S SET Pic = CAST(Notes AS BLOB) WHERE ID < 6");
    for (int i = 1; i <= 4; ++i)
      Exact(base,
            "INSERT INTO T (A, B) VALUES (" + std::to_string(i % 3) + ", 'b" + std::to_string(i) + "')");
    TakeParameterValues(base);
    Session.CloseDataDirectory(base, false);
  }
  ~TFixture() {
    std::error_code error;
    fs::remove_all(Root, error);
  }

  TDataDirectory* Open(const fs::path& folder) {
    Session.SetPrivateDirectory(folder.string() + "/");
    return Session.OpenDataDirectory({}, folder.string() + "/", false);
  }

  // A fresh copy of the base folder for one input.
  fs::path FreshFolder() {
    const fs::path folder = Root / "run";
    std::error_code error;
    fs::remove_all(folder, error);
    fs::copy(Root / "base", folder, fs::copy_options::recursive);
    return folder;
  }

  TDataSession Session{false};
  fs::path Root;
  TStatementParameters Values;

 private:
  // The columns of S's third row but its memo and BLOB, then a NULL, a memo and a BLOB.
  void TakeParameterValues(TDataDirectory* base) {
    TDataCursor cursor(base);
    cursor.SetTableName("S");
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    cursor.SetToBegin();
    for (int i = 0; i < 3; ++i) Check(cursor.GetNextRecord(record.data()) == 0);
    for (int32_t field = 1; field <= cursor.LogicalFieldCount; ++field) {
      TFieldDefinition definition{};
      cursor.GetFieldDefinition(field, definition);
      if (definition.DataType != dtBlob) Values.AddFromRecord(definition, record.data());
    }
    cursor.CloseCursor();
    Values.AddNull(dtInteger, sizeof(int32_t));
    Values.AddBlob(sbMemo, "N1 memo");
    Values.AddBlob(sbBinary, std::string("\x00\x01pic", 5));
  }

  // A statement of the base script, which must succeed.
  static void Exact(TDataDirectory* directory, const std::string& text) {
    try {
      TQueryStatement statement(directory);
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    } catch (const EQORVEXEngineError& error) {
      std::fprintf(stderr, "%s: %s\n", text.c_str(), error.ErrorMessage.c_str());
      Check(false);
    }
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// A table the statements damaged fails its own check, or is refused as damaged.
void CheckTable(TDataDirectory* directory, const std::string& name) {
  try {
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    Check(cursor.RepairTable(true, false, false, false, false));
  } catch (const EQORVEXEngineError& error) {
    // An encrypted table without its password, say, cannot be checked; a damaged one must not be.
    const uint16_t code = error.ErrorCode;
    Check(code != QORVEX_HEADERCORRUPT && code != QORVEX_FILECORRUPT && code != QORVEX_MEMOCORRUPT &&
          code != QORVEX_NEEDREPAIR && code != QORVEX_INDEXCORRUPT);
  }
}

// The input's lines, at most MaxStatements of them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size() && static_cast<int>(lines.size()) < MaxStatements) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MaxInputSize) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TFixture& fixture = Fixture();
  const fs::path folder = fixture.FreshFolder();
  TDataDirectory* directory = fixture.Open(folder);
  const uint16_t uses = directory->UseCount;
  TRollbackWatch watch(directory, folder);
  for (const std::string& line : Lines(text)) {
    if (!NamesOnlyItsFolder(directory, line)) continue;
    Run(directory, line, fixture.Values, watch);
    watch.CheckEnded();
  }
  try {
    if (directory->InTransaction) {
      watch.RolledBack();
      directory->RollbackTransaction(false);
    }
  } catch (const EQORVEXEngineError&) {
  }
  watch.CheckEnded();
  Check(kestrova::ExpTokensInUse() == 0);
  // A use kept by each statement would refuse every statement once the count is full.
  Check(directory->UseCount == uses);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".DAT") CheckTable(directory, entry.path().stem().string());
  }
  fixture.Session.CloseDataDirectory(directory, false);
  return 0;
}
