// Fuzz target of the SQL engine's execution: each line of the input is a statement (or a script)
// run on a small database of its own in a fresh folder, with the statements' own tables beside
// it: S (a primary key, a secondary index, a memo and a BLOB) of a dozen rows and T (no primary
// index) of a few. Reads, sorts into tables, changes and table definitions run inside and
// outside transactions, each result read to its end; a transaction still running at the end is
// rolled back. Every statement must end in the engine's own errors only; afterwards every table
// of the folder passes its own check, no expression node is left behind and the database keeps
// no use of a statement's.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/query_statement.h"
#include "db/support/errors.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using kestrova::fuzz::Check;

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

// Runs text as a statement that may fail; its result read to the end.
void Run(TDataDirectory* directory, const std::string& text) {
  try {
    TQueryStatement statement(directory);
    statement.SetMaxNumOfRows(MaxResultRows);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    if (result == nullptr) return;
    std::vector<uint8_t> buffer(result->RecordBufferSize);
    result->SetToBegin();
    for (int32_t read = 0; read < MaxResultRows && result->GetNextRecord(buffer.data()) == 0; ++read) {
    }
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

 private:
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
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A path would let a statement reach files outside the input's folder.
  if (size > MaxInputSize || text.find_first_of("/\\") != std::string::npos) return 0;
  TFixture& fixture = Fixture();
  const fs::path folder = fixture.FreshFolder();
  TDataDirectory* directory = fixture.Open(folder);
  const uint16_t uses = directory->UseCount;
  for (const std::string& line : Lines(text)) Run(directory, line);
  try {
    if (directory->InTransaction) directory->RollbackTransaction(false);
  } catch (const EQORVEXEngineError&) {
  }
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
