// The sixteen statement tests of the classic speed comparison, three of a three-table join and
// joins of a FLOAT and of a DECIMAL on an indexed FLOAT column, run through our query statements
// and through SQLite in one run over the same rows: tables t1-t3 (and j1-j3 for the joins) of
// (a INTEGER, b INTEGER, c VARCHAR(100)) where a is the row number, b a seeded random number and c
// b in words, and for the FLOAT joins fj (id, fl FLOAT) and dj (id, m2 DECIMAL(8,2), mf FLOAT)
// made from t3. Every statement is SQL text, prepared and
// run once; tests marked Tx run in one transaction. SQLite runs with synchronous=OFF and
// journal_mode=MEMORY and a page cache as large as our three tables' record and index caches
// together; our commits never force a flush. Prints each test's times, the ratio (ours /
// SQLite), our processor time and the totals, and checks after every test that both sides hold
// the same rows. A plain program: run it without arguments, or with "durable" to have both sides
// make every commit durable (SQLite synchronous=FULL with a rollback journal on disk, ours with
// the session's forced flush).
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/sql/query_statement.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;
using kestrova::bench::Seconds;
using kestrova::bench::TClock;
using kestrova::bench::TWorkDirectory;

constexpr int32_t SmallTableRows = 1000;
constexpr int32_t LargeTableRows = 25000;
constexpr int32_t RefillRows = 12000;
// The rows of the two large tables of the three-table joins.
constexpr int32_t JoinedRows = 20000;
// The rows of the indexed FLOAT table and of the table that drives the FLOAT joins.
constexpr int32_t FloatJoinedRows = 20000;
constexpr int32_t FloatDrivingRows = 200;
constexpr int32_t WordedLimit = 100000;
constexpr int32_t UpdatedLimit = 500000;
// The cache of each of our tables, records and index pages, large enough for the largest table;
// SQLite's one page cache holds as much as our three tables together.
constexpr int32_t TableDataCacheBytes = 8 * 1024 * 1024;
constexpr int32_t TableIndexCacheBytes = 4 * 1024 * 1024;
constexpr int32_t TableCount = 3;
constexpr int32_t SqliteCacheKiB = TableCount * (TableDataCacheBytes + TableIndexCacheBytes) / 1024;
// Set by the "durable" argument.
bool Durable = false;

// A number in English words, as both sides store it: 59672 is "fifty nine thousand six hundred
// seventy two".
std::string NumberWords(int32_t number) {
  static const char* const ones[] = {"zero",    "one",     "two",       "three",    "four",
                                     "five",    "six",     "seven",     "eight",    "nine",
                                     "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                     "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static const char* const tens[] = {"",      "",      "twenty",  "thirty", "forty",
                                     "fifty", "sixty", "seventy", "eighty", "ninety"};
  std::string words;
  const auto add = [&words](const std::string& word) {
    if (!words.empty()) words += ' ';
    words += word;
  };
  if (number >= 1000) {
    add(NumberWords(number / 1000));
    add("thousand");
    number %= 1000;
  }
  if (number >= 100) {
    add(ones[number / 100]);
    add("hundred");
    number %= 100;
  }
  if (number >= 20) {
    add(tens[number / 10]);
    number %= 10;
  }
  if (number > 0 || words.empty()) add(ones[number]);
  return words;
}

// Every random number of the run, drawn once from one seeded sequence so that both sides get
// the same ones.
struct TInputs {
  std::vector<int32_t> T1;        // b of t1's rows
  std::vector<int32_t> T2;        // b of t2's rows
  std::vector<int32_t> T3;        // b of t3's rows
  std::vector<int32_t> NewB;      // the values t2's b is set to, row by row
  std::vector<int32_t> NewC;      // the numbers whose words t2's c is set to
  std::vector<int32_t> Refilled;  // b of t1's rows after it is emptied
};

const TInputs& Inputs() {
  static const TInputs inputs = [] {
    std::mt19937 random(1959);
    const auto draw = [&random](int32_t count, int32_t limit) {
      std::vector<int32_t> values(static_cast<std::size_t>(count));
      for (int32_t& value : values) value = static_cast<int32_t>(random() % static_cast<uint32_t>(limit));
      return values;
    };
    TInputs all;
    all.T1 = draw(SmallTableRows, WordedLimit);
    all.T2 = draw(LargeTableRows, WordedLimit);
    all.T3 = draw(LargeTableRows, WordedLimit);
    all.NewB = draw(LargeTableRows, UpdatedLimit);
    all.NewC = draw(LargeTableRows, WordedLimit);
    all.Refilled = draw(RefillRows, WordedLimit);
    return all;
  }();
  return inputs;
}

std::string InsertText(const char* table, int32_t a, int32_t b) {
  return "INSERT INTO " + std::string(table) + " VALUES (" + std::to_string(a) + ", " + std::to_string(b) + ", '" +
         NumberWords(b) + "')";
}

// The first row of a SELECT: its first two columns as numbers, NULL read as 0.
struct TPair {
  double First = 0;
  double Second = 0;
};

// One engine under test: runs SQL texts, each prepared and executed once.
class TSide {
 public:
  virtual ~TSide() = default;
  virtual const char* Name() const = 0;
  virtual void Run(const std::string& text) = 0;
  virtual TPair Select(const std::string& text) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // Ends a transaction a failed test left open, keeping nothing of it.
  virtual void Abandon() noexcept = 0;
};

class TOurs final : public TSide {
 public:
  explicit TOurs(const std::string& path) {
    InitializeSupportFunctions();
    FSession.SetPrivateDirectory(path);
    FSession.SetForceBufferFlush(Durable);
    FSession.MaxTableDataBufferSize = TableDataCacheBytes;
    // Records are at least this large, so that the bytes, not the count, bound the cache.
    FSession.MaxTableDataBufferCount = TableDataCacheBytes / 16;
    FSession.MaxTableIndexBufferSize = TableIndexCacheBytes;
    FDirectory = FSession.OpenDataDirectory({}, path, false);
  }
  ~TOurs() override {
    try {
      FSession.CloseDataDirectory(FDirectory, false);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "closing the database failed: %s\n", error.what());
    }
    ExitSupportFunctions();
  }

  const char* Name() const override { return "Kestrova"; }

  void Run(const std::string& text) override {
    TQueryStatement statement(FDirectory);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  }

  TPair Select(const std::string& text) override {
    TQueryStatement statement(FDirectory);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    if (result == nullptr) throw std::runtime_error("no result: " + text);
    std::vector<uint8_t> buffer(result->RecordBufferSize);
    result->SetToBegin();
    if (result->GetNextRecord(buffer.data()) != 0) throw std::runtime_error("no row: " + text);
    return {Number(*result, 1, buffer.data()), Number(*result, 2, buffer.data())};
  }

  void Begin() override { Run("START TRANSACTION"); }
  void Commit() override { Run("COMMIT"); }

  void Abandon() noexcept override {
    try {
      if (FDirectory->InTransaction) FDirectory->RollbackTransaction(false);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "rolling back failed: %s\n", error.what());
    }
  }

  // Empties the table and fills it through the engine's own record interface: how the tests
  // after a failed filling test still find its rows.
  void Fill(const char* table, const std::vector<int32_t>& values) {
    TDataCursor cursor(FDirectory);
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    cursor.EmptyTable();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int32_t a = static_cast<int32_t>(i) + 1;
      const std::string c = NumberWords(values[i]);
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &a, false, false);
      cursor.PutField(2, buffer.data(), &values[i], false, false);
      cursor.PutField(3, buffer.data(), c.c_str(), false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

 private:
  // The value of a result column of a numeric type as a double; NULL is 0.
  static double Number(TDataCursor& cursor, int32_t field, const uint8_t* buffer) {
    TFieldDefinition definition{};
    cursor.GetFieldDefinition(field, definition);
    uint8_t value[64] = {};
    bool isNull = true;
    cursor.GetField(field, buffer, value, isNull);
    if (isNull) return 0;
    switch (definition.DataType) {
      case dtSmallInt:
        return Read<int16_t>(value);
      case dtWord:
        return Read<uint16_t>(value);
      case dtInteger:
        return Read<int32_t>(value);
      case dtLargeInt:
        return static_cast<double>(Read<int64_t>(value));
      case dtFloat:
        return Read<double>(value);
      default:
        throw std::runtime_error("a result column of data type " + std::to_string(definition.DataType) +
                                 " is not a number here");
    }
  }

  template <typename T>
  static double Read(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(value));
    return static_cast<double>(value);
  }

  TDataSession FSession{false};
  TDataDirectory* FDirectory = nullptr;
};

class TSqlite final : public TSide {
 public:
  explicit TSqlite(const std::string& path) {
    if (sqlite3_open((path + "/yardstick.db").c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("no SQLite");
    Run(Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Run(Durable ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=MEMORY");
    // A negative size is in KiB.
    Run("PRAGMA cache_size=-" + std::to_string(SqliteCacheKiB));
  }
  ~TSqlite() override { sqlite3_close(FDb); }

  const char* Name() const override { return "SQLite"; }

  void Run(const std::string& text) override {
    char* message = nullptr;
    if (sqlite3_exec(FDb, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) Fail(text, message);
  }

  TPair Select(const std::string& text) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail(text, nullptr);
    TPair pair;
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) pair = {sqlite3_column_double(statement, 0), sqlite3_column_double(statement, 1)};
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW) Fail(text, nullptr);
    return pair;
  }

  void Begin() override { Run("BEGIN"); }
  void Commit() override { Run("COMMIT"); }
  void Abandon() noexcept override { sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  [[noreturn]] void Fail(const std::string& text, char* message) {
    const std::string reason = message != nullptr ? message : sqlite3_errmsg(FDb);
    sqlite3_free(message);
    throw std::runtime_error(reason + ": " + text);
  }

  sqlite3* FDb = nullptr;
};

// The sums of a test's SELECT results, compared between the sides.
struct TTally {
  double Rows = 0;
  double Averages = 0;

  void Add(const TPair& pair) {
    Rows += pair.First;
    Averages += pair.Second;
  }
};

struct TTest {
  const char* Title;
  bool InTransaction;
  std::function<void(TSide&, TTally&)> Body;
  // The table a failed body leaves for the cursor to fill, with its rows' b; none when empty.
  const char* FilledTable = nullptr;
  const std::vector<int32_t>* FilledValues = nullptr;
};

const char* const CreateTable[] = {"CREATE TABLE t1 (a INTEGER, b INTEGER, c VARCHAR(100))",
                                   "CREATE TABLE t2 (a INTEGER, b INTEGER, c VARCHAR(100))",
                                   "CREATE TABLE t3 (a INTEGER, b INTEGER, c VARCHAR(100))"};

void InsertRows(TSide& side, const char* table, const std::vector<int32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) side.Run(InsertText(table, static_cast<int32_t>(i) + 1, values[i]));
}

std::string CountAndAverage(const std::string& condition) {
  return "SELECT COUNT(*), AVG(b) FROM t2 WHERE " + condition;
}

std::string Range(int32_t low, int32_t high) {
  return "b >= " + std::to_string(low) + " AND b < " + std::to_string(high);
}

std::vector<TTest> Tests() {
  const TInputs& in = Inputs();
  return {
      {"1,000 INSERTs", false,
       [&in](TSide& side, TTally&) {
         side.Run(CreateTable[0]);
         InsertRows(side, "t1", in.T1);
       },
       "t1", &in.T1},
      {"25,000 INSERTs in a transaction", true,
       [&in](TSide& side, TTally&) {
         side.Run(CreateTable[1]);
         InsertRows(side, "t2", in.T2);
       },
       "t2", &in.T2},
      {"25,000 INSERTs into an indexed table", true,
       [&in](TSide& side, TTally&) {
         side.Run(CreateTable[2]);
         side.Run("CREATE INDEX i3 ON t3 (c)");
         InsertRows(side, "t3", in.T3);
       },
       "t3", &in.T3},
      {"100 SELECTs without an index", true,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 0; i < 100; ++i) tally.Add(side.Select(CountAndAverage(Range(i * 100, i * 100 + 1000))));
       }},
      {"100 SELECTs on a string comparison", true,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 1; i <= 100; ++i) tally.Add(side.Select(CountAndAverage("c LIKE '%" + NumberWords(i) + "%'")));
       }},
      {"Creating indexes", false,
       [](TSide& side, TTally&) {
         side.Run("CREATE INDEX i2a ON t2 (a)");
         side.Run("CREATE INDEX i2b ON t2 (b)");
       }},
      {"5,000 SELECTs with an index", false,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 0; i < 5000; ++i) tally.Add(side.Select(CountAndAverage(Range(i * 100, i * 100 + 100))));
       }},
      {"1,000 UPDATEs without an index", true,
       [](TSide& side, TTally&) {
         for (int32_t i = 0; i < 1000; ++i) {
           side.Run("UPDATE t1 SET b = b * 2 WHERE a >= " + std::to_string(i * 10) + " AND a < " +
                    std::to_string(i * 10 + 10));
         }
       }},
      {"25,000 UPDATEs with an index", true,
       [&in](TSide& side, TTally&) {
         for (int32_t i = 0; i < LargeTableRows; ++i) {
           side.Run("UPDATE t2 SET b = " + std::to_string(in.NewB[static_cast<std::size_t>(i)]) +
                    " WHERE a = " + std::to_string(i + 1));
         }
       }},
      {"25,000 text UPDATEs with an index", true,
       [&in](TSide& side, TTally&) {
         for (int32_t i = 0; i < LargeTableRows; ++i) {
           side.Run("UPDATE t2 SET c = '" + NumberWords(in.NewC[static_cast<std::size_t>(i)]) +
                    "' WHERE a = " + std::to_string(i + 1));
         }
       }},
      {"INSERTs from a SELECT", true,
       [](TSide& side, TTally&) {
         side.Run("INSERT INTO t1 SELECT b, a, c FROM t2");
         side.Run("INSERT INTO t2 SELECT b, a, c FROM t1");
       }},
      {"DELETE without an index", false,
       [](TSide& side, TTally&) { side.Run("DELETE FROM t2 WHERE c LIKE '%fifty%'"); }},
      {"DELETE with an index", false,
       [](TSide& side, TTally&) { side.Run("DELETE FROM t2 WHERE a > 10 AND a < 20000"); }},
      {"A big INSERT after a big DELETE", false,
       [](TSide& side, TTally&) { side.Run("INSERT INTO t2 SELECT * FROM t1"); }},
      {"A big DELETE and 12,000 small INSERTs", true,
       [&in](TSide& side, TTally&) {
         side.Run("DELETE FROM t1");
         InsertRows(side, "t1", in.Refilled);
       }},
      {"Three tables for joins: 20,000 rows twice", false,
       [](TSide& side, TTally&) {
         for (const char* table : {"j1", "j2", "j3"}) {
           side.Run("CREATE TABLE " + std::string(table) + " (a INTEGER, b INTEGER, c VARCHAR(100))");
           side.Run("CREATE INDEX i" + std::string(table) + " ON " + table + " (a)");
         }
         side.Run("INSERT INTO j1 SELECT a, b, c FROM t3 WHERE a <= " + std::to_string(JoinedRows));
         side.Run("INSERT INTO j2 SELECT a, b, c FROM t3 WHERE a <= " + std::to_string(JoinedRows));
         side.Run("INSERT INTO j3 SELECT a, b, c FROM t3 WHERE a <= " + std::to_string(JoinedRows) + " AND b < 2000");
       }},
      // The small table's ON reads the table two joins back: the small table should still drive.
      {"10 joins whose ON reads two joins back", false,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 0; i < 10; ++i) {
           tally.Add(side.Select("SELECT COUNT(*), AVG(j1.b) FROM j1 JOIN j2 ON j2.a = j1.a "
                                 "JOIN j3 ON j3.a = j2.a AND j3.b = j1.b"));
         }
       }},
      {"10 of the same joins written small first", false,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 0; i < 10; ++i) {
           tally.Add(side.Select("SELECT COUNT(*), AVG(j1.b) FROM j3 JOIN j2 ON j2.a = j3.a "
                                 "JOIN j1 ON j1.a = j2.a AND j1.b = j3.b"));
         }
       }},
      // A FLOAT column's index answers a join on it from a FLOAT and from a DECIMAL: fl holds
      // quarters, which both sides compare alike (the DECIMAL as money, to its ten-thousandths).
      {"FLOAT join tables: 20,000 and 200 rows", false,
       [](TSide& side, TTally&) {
         side.Run("CREATE TABLE fj (id INTEGER, fl FLOAT)");
         side.Run("CREATE TABLE dj (id INTEGER, m2 DECIMAL(8,2), mf FLOAT)");
         side.Run("CREATE INDEX ifj ON fj (fl)");
         side.Run("INSERT INTO fj SELECT a, b / 4.0 FROM t3 WHERE a <= " + std::to_string(FloatJoinedRows));
         side.Run("INSERT INTO dj SELECT a, b / 4.0, b / 4.0 FROM t3 WHERE a <= " +
                  std::to_string(FloatDrivingRows));
       }},
      {"10 joins of a FLOAT on an indexed FLOAT", false,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 0; i < 10; ++i) {
           tally.Add(side.Select("SELECT COUNT(*), AVG(fj.id) FROM dj JOIN fj ON fj.fl = dj.mf"));
         }
       }},
      {"10 joins of a DECIMAL on an indexed FLOAT", false,
       [](TSide& side, TTally& tally) {
         for (int32_t i = 0; i < 10; ++i) {
           tally.Add(side.Select("SELECT COUNT(*), AVG(fj.id) FROM dj JOIN fj ON fj.fl = dj.m2"));
         }
       }},
      {"Dropping the FLOAT join tables", false,
       [](TSide& side, TTally&) {
         side.Run("DROP TABLE fj");
         side.Run("DROP TABLE dj");
       }},
      {"DROP TABLE", false,
       [](TSide& side, TTally&) {
         for (const char* table : {"t1", "t2", "t3", "j1", "j2", "j3"}) side.Run("DROP TABLE " + std::string(table));
       }},
  };
}

// What a side holds after a test: per table its row count, the sums of a and b, and how many
// rows' words hold "seven".
std::vector<double> Contents(TSide& side, int32_t tablesPresent) {
  std::vector<double> contents;
  for (int32_t t = 1; t <= tablesPresent; ++t) {
    const std::string table = "t" + std::to_string(t);
    const TPair rows = side.Select("SELECT COUNT(*), SUM(b) FROM " + table);
    const TPair more = side.Select("SELECT SUM(a), COUNT(*) FROM " + table + " WHERE c LIKE '%seven%'");
    contents.insert(contents.end(), {rows.First, rows.Second, more.First, more.Second});
  }
  return contents;
}

struct TTiming {
  double Seconds = 0;
  // The processor time of the whole program while the test ran: only one side runs at a time.
  double ProcessorSeconds = 0;
  std::string Failure;
};

// Runs one test on one side; a failure is kept, and a transaction it left open is abandoned.
TTiming Time(TSide& side, const TTest& test, TTally& tally) {
  TTiming timing;
  const TClock::time_point start = TClock::now();
  const std::clock_t processorStart = std::clock();
  try {
    if (test.InTransaction) side.Begin();
    test.Body(side, tally);
    if (test.InTransaction) side.Commit();
  } catch (const EQORVEXEngineError& error) {
    timing.Failure = std::string(error.what()) + " " + error.ErrorMessage;
    side.Abandon();
  } catch (const std::exception& error) {
    timing.Failure = error.what();
    side.Abandon();
  }
  timing.Seconds = Seconds(start);
  timing.ProcessorSeconds = static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
  return timing;
}

bool SameNumbers(const std::vector<double>& ours, const std::vector<double>& theirs) {
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (std::fabs(ours[i] - theirs[i]) > 1e-6 * std::max(1.0, std::fabs(theirs[i]))) return false;
  }
  return true;
}

std::string Listed(const std::vector<double>& numbers) {
  std::string text;
  for (double number : numbers) {
    char item[32];
    std::snprintf(item, sizeof(item), "%s%.10g", text.empty() ? "" : " ", number);
    text += item;
  }
  return text;
}

// The tables present after each test: t1 from the first, t2 from the second, t3 from the third,
// none after the last.
int32_t TablesAfter(std::size_t test, std::size_t count) {
  if (test + 1 == count) return 0;
  return static_cast<int32_t>(std::min<std::size_t>(test + 1, TableCount));
}

int RunAll() {
  TWorkDirectory work("kestrova-sql-speed");
  TOurs ours(work.Path);
  TSqlite theirs(work.Path);
  const std::vector<TTest> tests = Tests();
  std::printf("%-3s %-40s %12s %12s %8s %12s\n", "", "test", "Kestrova ms", "SQLite ms", "ratio", "Kestrova cpu");
  double ourTotal = 0;
  double theirTotal = 0;
  int failures = 0;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const TTest& test = tests[i];
    TTally ourTally;
    TTally theirTally;
    const TTiming ourTiming = Time(ours, test, ourTally);
    const TTiming theirTiming = Time(theirs, test, theirTally);
    if (!theirTiming.Failure.empty()) {
      std::printf("SQLite failed test %zu: %s\n", i + 1, theirTiming.Failure.c_str());
      return 1;
    }
    if (!ourTiming.Failure.empty()) {
      ++failures;
      std::printf("%-3zu %-40s %12s %12.1f %8s  failed: %s\n", i + 1, test.Title, "-", theirTiming.Seconds * 1000, "-",
                  ourTiming.Failure.c_str());
      if (test.FilledTable != nullptr) {
        try {
          ours.Fill(test.FilledTable, *test.FilledValues);
          std::printf("    %s filled through a cursor instead\n", test.FilledTable);
        } catch (const std::exception& error) {
          std::printf("    %s could not be filled through a cursor: %s\n", test.FilledTable, error.what());
        }
      }
      continue;
    }
    ourTotal += ourTiming.Seconds;
    theirTotal += theirTiming.Seconds;
    std::printf("%-3zu %-40s %12.1f %12.1f %8.2f %12.1f\n", i + 1, test.Title, ourTiming.Seconds * 1000,
                theirTiming.Seconds * 1000, ourTiming.Seconds / theirTiming.Seconds, ourTiming.ProcessorSeconds * 1000);
    if (!SameNumbers({ourTally.Rows, ourTally.Averages}, {theirTally.Rows, theirTally.Averages})) {
      ++failures;
      std::printf("    the SELECTs differ: rows and averages %s against %s\n",
                  Listed({ourTally.Rows, ourTally.Averages}).c_str(),
                  Listed({theirTally.Rows, theirTally.Averages}).c_str());
    }
    try {
      const int32_t tables = TablesAfter(i, tests.size());
      const std::vector<double> ourContents = Contents(ours, tables);
      const std::vector<double> theirContents = Contents(theirs, tables);
      if (!SameNumbers(ourContents, theirContents)) {
        ++failures;
        std::printf("    the tables differ: %s against %s\n", Listed(ourContents).c_str(),
                    Listed(theirContents).c_str());
      }
    } catch (const std::exception& error) {
      ++failures;
      std::printf("    the tables could not be compared: %s\n", error.what());
    }
  }
  std::printf("%-3s %-40s %12.1f %12.1f %8.2f\n", "", "total of the tests both sides ran", ourTotal * 1000,
              theirTotal * 1000, ourTotal / theirTotal);
  if (failures > 0) std::printf("%d test(s) failed or differ\n", failures);
  return failures > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Durable = argc > 1 && std::string(argv[1]) == "durable";
  try {
    return RunAll();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
