// SELECT against SQLite as the oracle: random small tables loaded identically into both, random
// queries from the part of the dialect where both must agree, results compared as sorted
// multisets. CI runs fixed seeds; KESTROVA_SQL_DIFF_SEEDS=n runs seeds 1 to n and
// KESTROVA_SQL_DIFF_SEED=s runs only seed s. A failure prints the SQL text and the seed.
//
// The agreed subset, and why the rest is left out:
// - NULL: a column compared with a constant is false for NULL in both; IS NULL and IS NOT NULL
//   agree. Two columns compared with each other are left out where both may be NULL: here
//   "X = NULL" means "X IS NULL" (the comparison and IS NULL are one operator), so two NULL join
//   keys match. Join keys (K) are therefore never NULL; V and S may be.
// - Texts: '' is stored as NULL here, so no empty text is loaded or compared. Texts compare
//   case-sensitively in both without NOCASE; LIKE is left out (its case rules differ). A quoted
//   text that names a column of a source table stands for that column here, so no text constant
//   equals a column name.
// - Arithmetic: integer division and overflow differ and are left out; AVG over no rows is 0
//   here and NULL in SQLite, so AVG is left out; COUNT, SUM, MIN and MAX agree (SUM and MIN/MAX
//   of no rows are NULL, COUNT 0).
// - Joins: inner joins in WHERE and JOIN ... ON, LEFT and RIGHT OUTER JOIN, OR across tables, NOT
//   of a join condition, conditions on the outer-joined table, IN (SELECT ...), each with and
//   without NOJOINOPTIMIZE. A column of an outer-joined table without a match reads NULL, the
//   auto-increment ID included.
// - Grouping: GROUP BY with HAVING, DISTINCT, UNION and UNION ALL chains and ORDER BY (compared
//   in order where it is total), TOP as LIMIT over the groups in key order.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

constexpr int32_t CiSeeds = 12;
constexpr int32_t QueriesPerSeed = 30;

const char* const Texts[] = {"ab", "cd", "ef", "Ab"};

struct TTableData {
  std::string Name;
  std::vector<TRow> Rows;  // K, V, S
};

class TSqliteOracle {
 public:
  TSqliteOracle() { sqlite3_open(":memory:", &FDatabase); }
  ~TSqliteOracle() { sqlite3_close(FDatabase); }
  TSqliteOracle(const TSqliteOracle&) = delete;
  TSqliteOracle& operator=(const TSqliteOracle&) = delete;

  void Load(const TTableData& table) {
    Run("CREATE TABLE " + table.Name + " (ID INTEGER, K INTEGER NOT NULL, V INTEGER, S TEXT)");
    int32_t id = 0;
    for (const TRow& row : table.Rows) {
      std::string values = std::to_string(++id) + ", " + std::to_string(std::get<int32_t>(row[0]));
      values += ", " + (std::holds_alternative<int32_t>(row[1]) ? std::to_string(std::get<int32_t>(row[1])) : "NULL");
      values += ", " + (std::holds_alternative<std::string>(row[2]) ? "'" + std::get<std::string>(row[2]) + "'" : "NULL");
      Run("INSERT INTO " + table.Name + " VALUES (" + values + ")");
    }
  }

  // Sorted unless the order is part of what is compared.
  TRows Query(const std::string& text, bool sorted = true) {
    TRows rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDatabase, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refused: " << text << ": " << sqlite3_errmsg(FDatabase);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* value = sqlite3_column_text(statement, i);
        row.push_back(value == nullptr ? "NULL" : reinterpret_cast<const char*>(value));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  void Run(const std::string& text) {
    char* message = nullptr;
    if (sqlite3_exec(FDatabase, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << text << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
  }

  sqlite3* FDatabase = nullptr;
};

// One grouping, ordering or union query: the text here and the oracle's (TOP n is LIMIT n there),
// and whether the order of the rows is compared.
struct TGroupQuery {
  std::string Text;
  std::string OracleText;
  bool Ordered = false;
};

// GROUP BY, HAVING, DISTINCT, ORDER BY and UNION where both agree. Left out: AVG (see above);
// RUNSUM (none there); a chain that mixes UNION and UNION ALL, which is merged from its end here
// and from its start there; ORDER BY over texts that differ only in case.
TGroupQuery RandomGroupQuery(std::mt19937& random) {
  auto n = [&](int32_t high) { return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random)); };
  const auto same = [](const std::string& text, bool ordered = false) { return TGroupQuery{text, text, ordered}; };
  switch (random() % 14) {
    case 0:
      return same("SELECT K, COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(V) FROM A GROUP BY K");
    case 1:
      return same("SELECT K, S, COUNT(*), SUM(V) FROM B GROUP BY K, S");
    case 2:
      return same("SELECT K, SUM(V) FROM A GROUP BY K HAVING SUM(V) > " + n(20));
    case 3:
      return same("SELECT K, COUNT(V), MAX(V) FROM A GROUP BY K HAVING COUNT(V) >= " + n(4) + " AND MAX(V) < " + n(9));
    case 4:
      return same("SELECT DISTINCT K, V FROM A");
    case 5:
      return same("SELECT DISTINCT S, K FROM B WHERE V > " + n(9));
    case 6:
      return same("SELECT ID, K, V FROM A ORDER BY V DESC, K, ID", true);
    case 7:
      return same("SELECT K FROM A UNION SELECT K FROM B");
    case 8:
      return same("SELECT K, V FROM A UNION SELECT K, V FROM B UNION SELECT K, V FROM C");
    case 9:
      return same("SELECT K, V FROM A UNION ALL SELECT K, V FROM C UNION ALL SELECT V, K FROM B WHERE V > " + n(9));
    case 10: {
      const std::string top = n(3);
      return {"SELECT K, COUNT(*), SUM(V) FROM A GROUP BY K TOP " + top,
              "SELECT K, COUNT(*), SUM(V) FROM A GROUP BY K ORDER BY K LIMIT " + top, true};
    }
    case 11:
      return same("SELECT K, SUM(V) FROM A GROUP BY K ORDER BY 2 DESC, 1", true);
    case 12:
      return same("SELECT K, V FROM A WHERE V < " + n(9) + " UNION SELECT K, V FROM B ORDER BY 2, 1 DESC", true);
    default:
      return same("SELECT a.K, COUNT(*), COUNT(b.V), SUM(b.V) FROM A a, B b WHERE a.K = b.K GROUP BY a.K "
                  "HAVING COUNT(b.V) > " + n(3));
  }
}

class TSelectDifferentialTest : public TSelectTest {
 protected:
  TTableData RandomTable(const std::string& name, std::mt19937& random, int32_t minRows, int32_t maxRows) {
    TTableData table{name, {}};
    const int32_t count = std::uniform_int_distribution<int32_t>(minRows, maxRows)(random);
    for (int32_t i = 0; i < count; ++i) {
      TRow row;
      row.emplace_back(std::uniform_int_distribution<int32_t>(0, 4)(random));
      if (random() % 4 == 0) {
        row.emplace_back(std::monostate{});
      } else {
        row.emplace_back(std::uniform_int_distribution<int32_t>(0, 9)(random));
      }
      if (random() % 4 == 0) {
        row.emplace_back(std::monostate{});
      } else {
        row.emplace_back(std::string(Texts[random() % 4]));
      }
      table.Rows.push_back(row);
    }
    return table;
  }

  // ID (auto-increment, primary), K, V, S; A indexes K, B indexes V and S, C only its ID.
  void CreateAndLoad(const TTableData& table, TSqliteOracle& oracle) {
    std::vector<TIndexDefinition> secondaries;
    if (table.Name == "A") secondaries = {IndexOn("ByK", {2}, false)};
    if (table.Name == "B") secondaries = {IndexOn("ByV", {3}, false), IndexOn("ByS", {4}, false)};
    CreateTable(table.Name,
                {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "K", dtInteger), Field(3, "V", dtInteger),
                 Field(4, "S", dtString, 10)},
                IndexOn("", {1}, true), secondaries);
    Insert(table.Name, table.Rows, 2);
    oracle.Load(table);
  }

  static std::string RandomQuery(std::mt19937& random) {
    auto n = [&](int32_t high) { return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random)); };
    auto text = [&] { return std::string("'") + Texts[random() % 4] + "'"; };
    switch (random() % 14) {
      case 0:
        return "SELECT a.ID, b.ID FROM A a, B b WHERE a.K = b.K";
      case 1:
        return "SELECT a.ID, b.ID FROM A a, B b WHERE b.K = a.K AND a.V > " + n(9);
      case 2:
        return "SELECT a.ID, b.ID FROM A a INNER JOIN B b ON a.K = b.K WHERE b.S = " + text();
      case 3:
        return "SELECT a.ID, b.ID, b.V FROM A a LEFT OUTER JOIN B b ON a.K = b.K";
      case 4:
        return "SELECT a.ID, b.ID FROM A a LEFT OUTER JOIN B b ON a.K = b.K WHERE b.V = " + n(9);
      case 5:
        return "SELECT a.ID, b.ID FROM A a LEFT OUTER JOIN B b ON a.K = b.K AND b.V > " + n(9) + " WHERE a.V < " + n(9);
      case 6:
        return "SELECT a.ID, b.ID FROM A a RIGHT OUTER JOIN B b ON a.K = b.K";
      case 7:
        return "SELECT a.ID, c.ID FROM C c RIGHT OUTER JOIN A a ON c.K = a.K WHERE a.S IS NULL OR a.V = " + n(9);
      case 8:
        return "SELECT a.ID, b.ID FROM A a, B b WHERE a.K = b.K AND (a.V = " + n(9) + " OR b.V = " + n(9) + ")";
      case 9:
        return "SELECT a.ID, b.ID FROM A a, B b WHERE NOT (a.K = b.K) AND a.V < " + n(4) + " AND b.V > " + n(9);
      case 10:
        return "SELECT a.ID, a.K FROM A a WHERE a.K IN (SELECT K FROM C WHERE V > " + n(9) + ")";
      case 11:
        return "SELECT a.ID, b.ID, c.ID FROM A a, B b, C c WHERE a.K = b.K AND c.K = b.K AND c.V > " + n(9);
      case 12:
        return "SELECT ID, V FROM B WHERE V BETWEEN " + n(4) + " AND " + n(9) + " OR S = " + text();
      default:
        return "SELECT COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(ID) FROM A WHERE K = " + n(5);
    }
  }

  // The seed's tables, then its queries: those of the next function, each also run with
  // NOJOINOPTIMIZE when joinVariants.
  void RunSeed(uint32_t seed, const std::function<TGroupQuery(std::mt19937&)>& nextQuery, bool joinVariants) {
    test_support::TTempDirectory folder{"kestrova-diff"};
    TDataDirectory* own = Directory;
    Directory = Session.OpenDataDirectory({}, folder.Path(), false);
    std::mt19937 random(seed);
    TSqliteOracle oracle;
    CreateAndLoad(RandomTable("A", random, 6, 20), oracle);
    CreateAndLoad(RandomTable("B", random, 2, 14), oracle);
    CreateAndLoad(RandomTable("C", random, 1, 8), oracle);
    for (int32_t i = 0; i < QueriesPerSeed && !HasFailure(); ++i) {
      const TGroupQuery query = nextQuery(random);
      const TRows expected = oracle.Query(query.OracleText, !query.Ordered);
      std::vector<std::string> variants{query.Text};
      if (joinVariants) variants.push_back(query.Text + " NOJOINOPTIMIZE");
      for (const std::string& variant : variants) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + variant);
        TRows actual;
        try {
          TDataCursor* result = Execute(Prepare(variant));
          if (result != nullptr) actual = query.Ordered ? Rows(*result) : Sorted(Rows(*result));
        } catch (const EQORVEXEngineError& error) {
          ADD_FAILURE() << "raised " << error.ErrorCode << " " << error.ErrorMessage;
        }
        EXPECT_EQ(actual, expected);
      }
      Statements.clear();
    }
    Statements.clear();
    Session.CloseDataDirectory(Directory, false);
    Directory = own;
  }
};

std::vector<uint32_t> Seeds() {
  std::vector<uint32_t> seeds;
  if (const char* one = std::getenv("KESTROVA_SQL_DIFF_SEED")) {
    seeds.push_back(static_cast<uint32_t>(std::strtoul(one, nullptr, 10)));
  } else {
    const char* many = std::getenv("KESTROVA_SQL_DIFF_SEEDS");
    const int32_t count = many != nullptr ? std::atoi(many) : CiSeeds;
    for (int32_t seed = 1; seed <= count; ++seed) seeds.push_back(static_cast<uint32_t>(seed));
  }
  return seeds;
}

TEST_F(TSelectDifferentialTest, RandomQueriesAgreeWithSqlite) {
  const auto next = [](std::mt19937& random) {
    const std::string text = RandomQuery(random);
    return TGroupQuery{text, text, false};
  };
  for (uint32_t seed : Seeds()) {
    RunSeed(seed, next, true);
    if (HasFailure()) break;
  }
}

TEST_F(TSelectDifferentialTest, RandomGroupingOrderingAndUnionQueriesAgreeWithSqlite) {
  for (uint32_t seed : Seeds()) {
    RunSeed(seed, RandomGroupQuery, false);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
