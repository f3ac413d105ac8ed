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
//   case-sensitively in both without NOCASE; LIKE only where the oracle's is made case-sensitive
//   (its own ignores case). A quoted text that names a column of a source table stands for that
//   column here, so no text constant equals a column name.
// - Arithmetic: integer division and overflow differ and are left out; AVG over no rows is 0
//   here and NULL in SQLite, so AVG is left out; COUNT, SUM, MIN and MAX agree (SUM and MIN/MAX
//   of no rows are NULL, COUNT 0).
// - Joins: inner joins in WHERE and JOIN ... ON, LEFT and RIGHT OUTER JOIN, OR across tables, NOT
//   of a join condition, conditions on the outer-joined table, IN (SELECT ...), each with and
//   without NOJOINOPTIMIZE. A column of an outer-joined table without a match reads NULL, the
//   auto-increment ID included.
// - Grouping: GROUP BY with HAVING, DISTINCT, UNION and UNION ALL chains and ORDER BY (compared
//   in order where it is total), TOP as LIMIT over the groups in key order.
// - Join conditions beyond the key comparison: IN, BETWEEN, LIKE, IS NULL and functions on either
//   table (a third table's condition on either of the others), nested under NOT, AND and OR, in
//   LEFT, RIGHT and inner joins. NOT LIKE, NOT IN and NOT BETWEEN hold for a NULL value here (the
//   oracle asks IS NULL besides); NOT of a whole condition stands only over conditions that are
//   never NULL (there NOT of an unknown is unknown; here a condition on NULL is false, its NOT
//   true).
// - IN (SELECT ...) over the joined tables, on a database opened afresh, and UPDATE and DELETE
//   whose sub-selects read the table they change. A NULL value is IN a sub-select here when the
//   sub-select holds a NULL ("X = NULL" once more): the oracle asks EXISTS (... WHERE column IS
//   value) instead. A change is compared by its rows affected and the table's rows afterwards.
//   After each of these SELECTs every record stands at most once in its table's record cache.
// - DECIMAL columns of scales 2 and 4 against constants, FLOAT parameters and a FLOAT column
//   (never NULL, so that no two NULLs meet), with values and constants of at most four places:
//   here a float is compared with a DECIMAL at ten-thousandths, there as a real, which agree on
//   them. No <> on a column that may be NULL (true here for NULL against a value).
// - MEMO columns counted, ordered and merged by UNION, their texts never empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/sql/select_test_support.h"
#include "db/sql/sqlite_database.h"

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

class TSqliteOracle : public TSqliteDatabase {
 public:
  void Load(const TTableData& table) {
    Exec("CREATE TABLE " + table.Name + " (ID INTEGER, K INTEGER NOT NULL, V INTEGER, S TEXT)");
    int32_t id = 0;
    for (const TRow& row : table.Rows) {
      std::string values = std::to_string(++id) + ", " + std::to_string(std::get<int32_t>(row[0]));
      values += ", " + (std::holds_alternative<int32_t>(row[1]) ? std::to_string(std::get<int32_t>(row[1])) : "NULL");
      values += ", " + (std::holds_alternative<std::string>(row[2]) ? "'" + std::get<std::string>(row[2]) + "'" : "NULL");
      Exec("INSERT INTO " + table.Name + " VALUES (" + values + ")");
    }
  }

  // A statement run on the oracle; the rows it changed.
  int32_t Change(const std::string& text) {
    Exec(text);
    return Changes();
  }

  TRows Query(const std::string& text, bool sorted = true) { return Rows(text, sorted); }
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

// A number of hundredths or ten-thousandths as a decimal literal: 1999 with 2 places is 19.99.
std::string Decimal(int64_t units, int32_t places) {
  const int64_t scale = places == 2 ? 100 : 10000;
  const int64_t magnitude = units < 0 ? -units : units;
  std::string fraction = std::to_string(magnitude % scale);
  fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  return (units < 0 ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}

// A table D of amounts and memos loaded alike into the engine and the oracle (see above): ID,
// K (a group), M2 DECIMAL(8,2), M4 DECIMAL(12,4), F FLOAT (never NULL) and MO MEMO. Each column's
// values come from a small pool of the seed's, so that equal values meet; the pools hold amounts
// whose value times 10,000 is not whole in binary, and memos that differ only past 250 characters.
class TAmountsAndMemos {
 public:
  explicit TAmountsAndMemos(std::mt19937& random) : FRandom(random) {
    FCents = {29, 113, 1999, -64059, 5};
    FTenThousandths = {7604033, -6405899, 1, 2900, 199900};
    for (int i = 0; i < 3; ++i) {
      FCents.push_back(Between(-99999, 99999));
      FTenThousandths.push_back(Between(-99999999, 99999999));
    }
    FMemos = {"pear", "apple", "Pear", "banana split", std::string(260, 'q') + "b", std::string(260, 'q') + "a"};
  }

  // The rows' INSERT texts, each the same for both.
  std::vector<std::string> Inserts() {
    std::vector<std::string> rows;
    const int32_t count = static_cast<int32_t>(Between(8, 24));
    for (int32_t id = 1; id <= count; ++id) {
      const bool null2 = FRandom() % 5 == 0;
      const bool null4 = FRandom() % 5 == 0;
      const bool nullMemo = FRandom() % 5 == 0;
      std::string values = std::to_string(id) + ", " + std::to_string(Between(0, 3));
      values += ", " + (null2 ? std::string("NULL") : Decimal(Pick(FCents), 2));
      values += ", " + (null4 ? std::string("NULL") : Decimal(Pick(FTenThousandths), 4));
      values += ", " + Amount();
      values += ", " + (nullMemo ? std::string("NULL") : "'" + Pick(FMemos) + "'");
      rows.push_back("INSERT INTO D VALUES (" + values + ")");
    }
    return rows;
  }

  // A constant for a column of the places: a value of its pool, or one place more or less.
  std::string Constant(int32_t places) {
    if (places == 2) {
      const int64_t cents = Pick(FCents);
      return FRandom() % 3 == 0 ? Decimal(cents * 100 + Between(-60, 60), 4) : Decimal(cents, 2);
    }
    const int64_t units = Pick(FTenThousandths);
    return FRandom() % 4 == 0 ? Decimal(units / 100, 2) : Decimal(units + Between(-1, 1), 4);
  }

  // A FLOAT of either column's pool.
  std::string Amount() { return FRandom() % 2 == 0 ? Decimal(Pick(FCents), 2) : Decimal(Pick(FTenThousandths), 4); }

  // A query on D and the oracle's text for it; a FLOAT parameter when Parameter is set, its value
  // written into the oracle's text.
  struct TQuery {
    std::string Text;
    std::string OracleText;
    bool Ordered = false;
    std::optional<double> Parameter;
  };

  TQuery Next() {
    const char* const ops[] = {"=", "<", "<=", ">", ">="};
    const std::string op = ops[FRandom() % 5];
    const auto same = [](const std::string& text, bool ordered = false) { return TQuery{text, text, ordered, {}}; };
    const std::string column = FRandom() % 2 == 0 ? "M2" : "M4";
    const int32_t places = column == "M2" ? 2 : 4;
    switch (FRandom() % 14) {
      case 0:
      case 1:
        return same("SELECT ID FROM D WHERE " + column + " " + op + " " + Constant(places));
      case 2:
        return same("SELECT ID FROM D WHERE " + Constant(places) + " " + op + " " + column);
      case 3:
        return same("SELECT ID FROM D WHERE " + column + " IN (" + Constant(places) + ", " + Constant(places) +
                    ", " + Constant(places) + ")");
      case 4:
        return same("SELECT ID FROM D WHERE " + column + " BETWEEN " + Constant(places) + " AND " +
                    Constant(places));
      case 5: {
        const std::string value = Constant(places);
        const std::string text = "SELECT ID FROM D WHERE " + column + " " + op + " ";
        return {text + "?", text + value, false, std::strtod(value.c_str(), nullptr)};
      }
      case 6:
        return same("SELECT ID FROM D WHERE " + column + " " + op + " F");
      case 7:
        return same("SELECT a.ID, b.ID FROM D a, D b WHERE a." + column + " = b.F AND b.K = " +
                    std::to_string(Between(0, 3)));
      case 8:
        return same("SELECT a.ID, b.ID FROM D a, D b WHERE a.F " + op + " b." + column + " AND a.ID <= 4");
      case 9:
        return same("SELECT COUNT(*), COUNT(MO), COUNT(" + column + ") FROM D WHERE F >= " + Amount());
      case 10:
        return same("SELECT K, COUNT(MO) FROM D GROUP BY K");
      case 11:
        return same(FRandom() % 2 == 0 ? "SELECT MO, ID FROM D ORDER BY MO, ID" : "SELECT ID, MO FROM D ORDER BY MO DESC, ID",
                    true);
      case 12:
        return same("SELECT MO FROM D WHERE K <= " + std::to_string(Between(0, 3)) +
                    " UNION SELECT MO FROM D WHERE " + column + " >= " + Constant(places));
      default:
        return same("SELECT K, MO FROM D UNION " + std::string(FRandom() % 2 == 0 ? "ALL " : "") +
                    "SELECT K, MO FROM D WHERE K = " + std::to_string(Between(0, 3)) + " ORDER BY MO, K", true);
    }
  }

 private:
  int64_t Between(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(FRandom); }
  template <class T>
  const T& Pick(const std::vector<T>& pool) {
    return pool[static_cast<std::size_t>(FRandom() % pool.size())];
  }

  std::mt19937& FRandom;
  std::vector<int64_t> FCents;
  std::vector<int64_t> FTenThousandths;
  std::vector<std::string> FMemos;
};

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

  // A statement of the seeds that read joins, sub-selects and changes: its text here and the
  // oracle's, and for a change the table whose rows are compared afterwards.
  struct TStatementPair {
    std::string Text;
    std::string OracleText;
    std::string ChangedTable;
    bool Reopen = false;
  };

  // A condition on one column of the table named by alias that is never NULL: it may stand
  // under NOT.
  static std::string DefiniteCondition(std::mt19937& random, const std::string& alias) {
    auto n = [&](int32_t high) {
      return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random));
    };
    switch (random() % 5) {
      case 0:
        return alias + ".K IN (" + n(4) + ", " + n(4) + ")";
      case 1:
        return alias + ".K NOT BETWEEN " + n(2) + " AND " + n(4);
      case 2:
        return alias + ".S IS NULL";
      case 3:
        return alias + ".V IS NOT NULL";
      default:
        return "ABS(" + alias + ".K - " + n(4) + ") <= " + n(2);
    }
  }

  // A condition on the table named by alias, here and in the oracle.
  struct TCondition {
    std::string Text;
    std::string Oracle;
  };

  // NOT LIKE, NOT IN and NOT BETWEEN hold for a NULL value here (the positive form is false).
  static TCondition Negated(const std::string& value, const std::string& rest) {
    return {value + " NOT " + rest, "(" + value + " IS NULL OR " + value + " NOT " + rest + ")"};
  }

  static TCondition JoinCondition(std::mt19937& random, const std::string& alias, int32_t depth = 0) {
    auto n = [&](int32_t high) {
      return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random));
    };
    const auto same = [](const std::string& text) { return TCondition{text, text}; };
    const char* const patterns[] = {"'a%'", "'%b'", "'_b'", "'A%'", "'ab'", "'c_'"};
    const std::string other = random() % 2 ? "a" : "b";
    switch (random() % (depth < 1 ? 11 : 8)) {
      case 0:
        return same(alias + ".V IN (" + n(9) + ", " + n(9) + ", " + n(9) + ")");
      case 1:
        return same(alias + ".V BETWEEN " + n(4) + " AND " + n(9));
      case 2:
        return same(alias + ".S LIKE " + patterns[random() % 6]);
      case 3:
        return Negated(alias + ".S", std::string("LIKE ") + patterns[random() % 6]);
      case 4:
        return same("UPPER(" + alias + ".S) IN ('AB', 'CD')");
      case 5:
        return Negated(alias + ".V + " + alias + ".K", "IN (" + n(9) + ", " + n(9) + ")");
      case 6:
        return Negated(alias + ".V", "BETWEEN " + n(2) + " AND " + n(9));
      case 7:
        return same(DefiniteCondition(random, alias));
      case 8:
        return same("NOT (" + DefiniteCondition(random, alias) + " OR " + DefiniteCondition(random, other) +
                    ")");
      case 9: {
        const TCondition left = JoinCondition(random, alias, depth + 1);
        const TCondition right = JoinCondition(random, other, depth + 1);
        return {"(" + left.Text + " OR " + right.Text + ")", "(" + left.Oracle + " OR " + right.Oracle + ")"};
      }
      default: {
        const TCondition left = JoinCondition(random, alias, depth + 1);
        const TCondition right = JoinCondition(random, alias, depth + 1);
        return {left.Text + " AND " + right.Text, left.Oracle + " AND " + right.Oracle};
      }
    }
  }

  static TStatementPair RandomJoinQuery(std::mt19937& random) {
    const std::string side = random() % 2 ? "a" : "b";
    const TCondition condition = JoinCondition(random, side);
    std::string head;
    switch (random() % 4) {
      case 0:
        head = "SELECT a.ID, b.ID FROM A a LEFT OUTER JOIN B b ON a.K = b.K AND ";
        break;
      case 1:
        head = "SELECT a.ID, b.ID FROM A a INNER JOIN B b ON a.K = b.K AND ";
        break;
      case 2:
        head = "SELECT a.ID, b.ID FROM B b RIGHT OUTER JOIN A a ON b.K = a.K AND ";
        break;
      default: {
        // The third table joins on a key of either other table; its condition reads any of the three.
        const char* const aliases[] = {"a", "b", "c"};
        const std::string key = random() % 2 ? "b" : "a";
        head =
            "SELECT a.ID, b.ID, c.ID FROM A a INNER JOIN B b ON a.K = b.K "
            "LEFT OUTER JOIN C c ON c.K = " +
            key + ".K AND ";
        const TCondition third = JoinCondition(random, aliases[random() % 3]);
        return {head + third.Text, head + third.Oracle, {}};
      }
    }
    return {head + condition.Text, head + condition.Oracle, {}};
  }

  // x IN (SELECT column FROM table q WHERE where) here; EXISTS with IS in the oracle.
  static TStatementPair InSubSelect(const std::string& value, const std::string& column,
                                    const std::string& table, const std::string& where) {
    const std::string text = value + " IN (SELECT q." + column + " FROM " + table + " q" +
                             (where.empty() ? "" : " WHERE " + where) + ")";
    const std::string oracle = "EXISTS (SELECT 1 FROM " + table + " q WHERE q." + column + " IS " + value +
                               (where.empty() ? "" : " AND " + where) + ")";
    return {text, oracle, {}};
  }

  static TStatementPair RandomSubSelectQuery(std::mt19937& random) {
    auto n = [&](int32_t high) {
      return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random));
    };
    const std::string where = random() % 3 == 0 ? "" : "q.K <= " + n(4);
    TStatementPair in;
    switch (random() % 4) {
      case 0:
        in = InSubSelect("a.V", "V", "A", where);
        break;
      case 1:
        in = InSubSelect("b.S", "S", "B", where);
        break;
      case 2:
        in = InSubSelect("a.K", "V", "B", where);
        break;
      default:
        in = InSubSelect("b.V", "K", "A", where);
        break;
    }
    std::string from;
    switch (random() % 3) {
      case 0:
        from = "SELECT a.ID, b.ID FROM A a LEFT OUTER JOIN B b ON a.K = b.K WHERE ";
        break;
      case 1:
        from = "SELECT a.ID, b.ID FROM A a INNER JOIN B b ON a.K = b.K WHERE ";
        break;
      default:
        from = "SELECT a.ID, b.ID FROM A a, B b WHERE a.K = b.K AND ";
        break;
    }
    return {from + in.Text, from + in.OracleText, {}, true};
  }

  // An UPDATE or DELETE whose sub-select reads the table it changes, its SET often changing
  // what the sub-select reads. A change never asks about a NULL in a sub-select: its IN is either
  // a value that may be NULL in non-NULL keys or a key in values, which both read alike. The
  // oracle gets the same text, whose IN sub-select it reads whole first (a correlated EXISTS it
  // would read anew for each row, after the rows changed before it).
  static TStatementPair RandomChange(std::mt19937& random) {
    auto n = [&](int32_t high) {
      return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random));
    };
    const char* const tables[] = {"A", "B", "C"};
    const std::string table = tables[random() % 3];
    const std::string where = random() % 3 == 0 ? "" : " WHERE q.V >= " + n(9);
    const std::string valueInKeys = table + ".V IN (SELECT q.K FROM " + table + " q" + where + ")";
    const std::string keyInValues = table + ".K IN (SELECT q.V FROM " + table + " q" + where + ")";
    std::string text;
    switch (random() % 4) {
      case 0:
        text = "DELETE FROM " + table + " WHERE " + valueInKeys;
        break;
      case 1:
        text = "UPDATE " + table + " SET K = K + 1 WHERE " + valueInKeys;
        break;
      case 2:
        text = "UPDATE " + table + " SET V = " + n(9) + " WHERE " + keyInValues;
        break;
      default:
        text = "DELETE FROM " + table + " WHERE " + keyInValues;
        break;
    }
    return {text, text, table};
  }

  // Each record of a table stands in the table's record cache at most once, whatever the
  // statement's cursors read (a second entry of one number leaves the links between neighbouring
  // entries pointing at entries reused for other records): with a cache larger than the tables,
  // no more entries than records.
  static void ExpectEachRecordCachedOnce(const TQueryStatement& statement) {
    for (const auto& query : statement.Queries) {
      for (const auto& table : query->SourceTables) {
        const TDataFile& file = *table->Cursor->Table->DataFile;
        EXPECT_LE(file.GetCachedRecordCount(), file.GetPhysicalRecordsUsed()) << table->TableName;
      }
    }
  }

  void ReopenDatabase(const std::string& path) {
    Statements.clear();
    Session.CloseDataDirectory(Directory, false);
    Directory = Session.OpenDataDirectory({}, path, false);
  }

  // Runs body over a folder of the seed's own holding its three random tables, A, B and C,
  // loaded alike into the engine and the oracle; then closes the folder.
  using TSeedBody = std::function<void(std::mt19937&, TSqliteOracle&, const std::string& path)>;
  void WithSeedTables(uint32_t seed, const TSeedBody& body) {
    InOwnFolder("kestrova-diff", [&](const std::string& path) {
      std::mt19937 random(seed);
      TSqliteOracle oracle;
      CreateAndLoad(RandomTable("A", random, 6, 20), oracle);
      CreateAndLoad(RandomTable("B", random, 2, 14), oracle);
      CreateAndLoad(RandomTable("C", random, 1, 8), oracle);
      body(random, oracle, path);
    });
  }

  // Each variant of one query gives the oracle's rows (compared sorted unless ordered); with
  // cacheChecked, no record stands twice in a table's cache afterwards.
  void ExpectVariantsAgree(uint32_t seed, const std::vector<std::string>& variants, const TRows& expected,
                           bool ordered, bool cacheChecked) {
    for (const std::string& variant : variants) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + variant);
      TRows actual;
      try {
        TQueryStatement& query = Prepare(variant);
        if (TDataCursor* result = Execute(query); result != nullptr) {
          actual = ordered ? Rows(*result) : Sorted(Rows(*result));
        }
        if (cacheChecked) ExpectEachRecordCachedOnce(query);
      } catch (const EQORVEXEngineError& error) {
        ADD_FAILURE() << "raised " << error.ErrorCode << " " << error.ErrorMessage;
      }
      EXPECT_EQ(actual, expected);
    }
  }

  // A change statement affects as many rows as in the oracle and leaves its table the same.
  void ExpectChangeAgrees(uint32_t seed, const TStatementPair& statement, TSqliteOracle& oracle) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + statement.Text);
    const int32_t expected = oracle.Change(statement.OracleText);
    int32_t rows = -1;
    try {
      TQueryStatement& change = Prepare(statement.Text);
      Execute(change);
      rows = change.RowsAffected;
    } catch (const EQORVEXEngineError& error) {
      ADD_FAILURE() << "raised " << error.ErrorCode << " " << error.ErrorMessage;
    }
    EXPECT_EQ(rows, expected);
    const std::string all = "SELECT ID, K, V, S FROM " + statement.ChangedTable;
    EXPECT_EQ(Sorted(Rows(*Execute(Prepare(all)))), oracle.Query(all));
  }

  // The seed's tables, then its join, sub-select and change statements.
  void RunJoinAndChangeSeed(uint32_t seed) {
    WithSeedTables(seed, [&](std::mt19937& random, TSqliteOracle& oracle, const std::string& path) {
      oracle.Change("PRAGMA case_sensitive_like = ON");
      for (int32_t i = 0; i < QueriesPerSeed && !HasFailure(); ++i) {
        TStatementPair statement;
        switch (random() % 5) {
          case 0:
            statement = RandomSubSelectQuery(random);
            break;
          case 1:
            statement = RandomChange(random);
            break;
          default:
            statement = RandomJoinQuery(random);
            break;
        }
        if (statement.Reopen) ReopenDatabase(path);
        if (statement.ChangedTable.empty()) {
          ExpectVariantsAgree(seed, {statement.Text, statement.Text + " NOJOINOPTIMIZE"},
                              oracle.Query(statement.OracleText), false, true);
        } else {
          ExpectChangeAgrees(seed, statement, oracle);
        }
        Statements.clear();
      }
    });
  }

  // The seed's table D (indexed on its DECIMAL columns for odd seeds), then its queries.
  void RunAmountsAndMemosSeed(uint32_t seed) {
    InOwnFolder("kestrova-diff", [&](const std::string&) {
      std::mt19937 random(seed);
      TSqliteOracle oracle;
      TAmountsAndMemos table(random);
      const std::string columns = "ID INTEGER, K INTEGER, M2 DECIMAL(8,2), M4 DECIMAL(12,4), F FLOAT, ";
      Execute(Prepare("CREATE TABLE D (" + columns + "MO MEMO)"));
      oracle.Change("CREATE TABLE D (" + columns + "MO TEXT)");
      for (const std::string& insert : table.Inserts()) {
        Execute(Prepare(insert));
        oracle.Change(insert);
      }
      Statements.clear();
      if (seed % 2 == 1) {
        Execute(Prepare("CREATE INDEX ByM2 ON D (M2)"));
        Execute(Prepare("CREATE INDEX ByM4 ON D (M4)"));
      }
      Statements.clear();
      for (int32_t i = 0; i < QueriesPerSeed && !HasFailure(); ++i) {
        const TAmountsAndMemos::TQuery query = table.Next();
        if (!query.Parameter) {
          ExpectVariantsAgree(seed, {query.Text}, oracle.Query(query.OracleText, !query.Ordered), query.Ordered, false);
        } else {
          SCOPED_TRACE("seed " + std::to_string(seed) + ": " + query.OracleText);
          EXPECT_EQ(WithFloatParameter(Prepare(query.Text), *query.Parameter), oracle.Query(query.OracleText));
        }
        Statements.clear();
      }
    });
  }

  // The sorted rows of the statement executed with one FLOAT parameter.
  static TRows WithFloatParameter(TQueryStatement& statement, double value) {
    TFieldDefinition definition{};
    definition.DataType = dtFloat;
    definition.PhysicalSize = sizeof(double);
    uint8_t slot[1 + sizeof(double)] = {1};
    std::memcpy(slot + 1, &value, sizeof(double));
    const TFieldDefinition* definitions[] = {&definition};
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 1, definitions, slot, false);
    return result == nullptr ? TRows{} : Sorted(Rows(*result));
  }

  // The seed's tables, then its queries: those of the next function, each also run with
  // NOJOINOPTIMIZE when joinVariants.
  void RunSeed(uint32_t seed, const std::function<TGroupQuery(std::mt19937&)>& nextQuery, bool joinVariants) {
    WithSeedTables(seed, [&](std::mt19937& random, TSqliteOracle& oracle, const std::string&) {
      for (int32_t i = 0; i < QueriesPerSeed && !HasFailure(); ++i) {
        const TGroupQuery query = nextQuery(random);
        std::vector<std::string> variants{query.Text};
        if (joinVariants) variants.push_back(query.Text + " NOJOINOPTIMIZE");
        ExpectVariantsAgree(seed, variants, oracle.Query(query.OracleText, !query.Ordered), query.Ordered, false);
        Statements.clear();
      }
    });
  }
};

std::vector<uint32_t> Seeds() { return DifferentialSeeds(CiSeeds); }

TEST_F(TSelectDifferentialTest, RandomDecimalAndMemoQueriesAgreeWithSqlite) {
  for (uint32_t seed : Seeds()) {
    RunAmountsAndMemosSeed(seed);
    if (HasFailure()) break;
  }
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

TEST_F(TSelectDifferentialTest, RandomJoinConditionsSubSelectsAndChangesAgreeWithSqlite) {
  for (uint32_t seed : Seeds()) {
    RunJoinAndChangeSeed(seed);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
