// Joins of three tables against SQLite as the oracle: random small tables A, B and C loaded alike
// into both, random joins A j1 B ON c1 j2 C ON c2 with INNER, LEFT and RIGHT OUTER in both places.
// CI runs fixed seeds; KESTROVA_SQL_DIFF_SEEDS=n runs seeds 1 to n, KESTROVA_SQL_DIFF_SEED=s only s.
//
// The oracle reads FROM left to right; here each JOIN hangs below the table its ON comparisons
// link it to (the one written last among them), and a right outer join is read from its other
// side. The oracle is given that tree: a JOIN hung below a table is the parenthesised right side
// of that table's join, right joins mirrored. A condition the oracle cannot take inside the
// parentheses (it reads a table outside them) moves to the enclosing ON when the join inside is
// inner, where it means the same; the left-to-right form is used where it reads alike; a statement
// neither fits is not compared. Trees that make one table the target of two joins, and ON
// conditions that read a table written after the joined one, are refused here: expected errors.
//
// NULL and texts as in the two-table comparison: join keys K are never NULL, so that "X = NULL"
// (true here for NULL X) never meets a NULL key, and keys of two tables are compared by = and the
// orderings only ("X <> NULL" holds here); LIKE is case-sensitive in both.

#include <random>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/sql/sqlite_database.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

constexpr int32_t CiSeeds = 10;
constexpr int32_t QueriesPerSeed = 40;

const char* const Words[] = {"ab", "cd", "Ab", "ef"};

enum class TKind { Inner, Left, Right };

std::string JoinWords(TKind kind) {
  switch (kind) {
    case TKind::Inner:
      return " INNER JOIN ";
    case TKind::Left:
      return " LEFT OUTER JOIN ";
    default:
      return " RIGHT OUTER JOIN ";
  }
}

// The oracle: an in-memory SQLite database holding the same three tables.
// LIKE here tells the letter case apart.
class TOracle : public TSqliteDatabase {
 public:
  TOracle() { Exec("PRAGMA case_sensitive_like = ON"); }
};

// One part of an ON condition under AND: its text and the tables it reads ('a', 'b', 'c').
struct TPart {
  std::string Text;
  std::string Reads;
};

// A three-table join: the statement here and the oracle's (empty when not compared), or the
// refusal expected.
struct TThreeTableJoin {
  std::string Text;
  std::string Oracle;
  std::string Refusal;
};

class TThreeTableDifferentialTest : public TSelectTest {
 protected:
  // A test of one column of the table named by alias that reads no other table.
  static TPart OneColumnTest(std::mt19937& random, char alias) {
    const auto n = [&](int32_t high) { return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random)); };
    const std::string t(1, alias);
    std::string text;
    switch (random() % 7) {
      case 0:
        text = t + ".V IN (" + n(9) + ", " + n(9) + ")";
        break;
      case 1:
        text = t + ".V BETWEEN " + n(4) + " AND " + n(9);
        break;
      case 2:
        text = t + ".S LIKE '" + std::string(random() % 2 ? "a%" : "%b") + "'";
        break;
      case 3:
        text = t + ".S IS NULL";
        break;
      case 4:
        text = t + ".V IS NOT NULL";
        break;
      case 5:
        text = "ABS(" + t + ".K - " + n(4) + ") <= " + n(2);
        break;
      default:
        text = t + ".K > " + n(3);
        break;
    }
    return {text, t};
  }

  static std::string Joined(const std::vector<TPart>& parts, const char* glue = " AND ") {
    std::string text;
    for (const TPart& part : parts) text += (text.empty() ? "" : glue) + part.Text;
    return text;
  }

  static bool Reads(const std::vector<TPart>& parts, char alias) {
    for (const TPart& part : parts) {
      if (part.Reads.find(alias) != std::string::npos) return true;
    }
    return false;
  }

  // The parts that read alias move from inner to outer; false when none do.
  static void MoveParts(std::vector<TPart>& inner, std::vector<TPart>& outer, char alias) {
    std::vector<TPart> kept;
    for (TPart& part : inner) (part.Reads.find(alias) != std::string::npos ? outer : kept).push_back(part);
    inner = kept;
  }

  static TThreeTableJoin RandomJoin(std::mt19937& random) {
    const TKind kinds[] = {TKind::Inner, TKind::Left, TKind::Right};
    const TKind j1 = kinds[random() % 3];
    const TKind j2 = kinds[random() % 3];
    std::vector<TPart> c1{{"b.K = a.K", "ab"}};
    if (random() % 2) c1.push_back(OneColumnTest(random, random() % 2 ? 'a' : 'b'));
    // Now and then B's condition reads C, written after it.
    const bool readsLater = random() % 12 == 0;
    if (readsLater) c1.push_back(OneColumnTest(random, 'c'));
    // C's link: a key comparison with A or B, and at times a comparison with the other one too
    // (the link is then to B, written last).
    char link = random() % 2 ? 'a' : 'b';
    std::vector<TPart> c2{{"c.K = " + std::string(1, link) + ".K", std::string("c") + link}};
    if (random() % 4 == 0) {
      const char other = link == 'a' ? 'b' : 'a';
      const char* const operators[] = {" >= ", " <= "};
      c2.push_back({"c.K" + std::string(operators[random() % 2]) + other + ".K", std::string("c") + other});
      link = 'b';
    }
    const int32_t extras = static_cast<int32_t>(random() % 3);
    for (int32_t i = 0; i < extras; ++i) c2.push_back(OneColumnTest(random, "abc"[random() % 3]));
    // An OR over the link finds rows of C when the linked table has none: the tree must not.
    const bool either = random() % 3 == 0;
    std::string c2Text = Joined(c2);
    if (either) c2Text = "(" + c2Text + " OR c.V IS NULL)";
    std::string where;
    if (random() % 3 == 0) where = " WHERE " + OneColumnTest(random, random() % 3 ? 'c' : 'b').Text;
    const std::string head = "SELECT a.ID, b.ID, c.ID FROM ";
    TThreeTableJoin join;
    join.Text = head + "A a" + JoinWords(j1) + "B b ON " + Joined(c1) + JoinWords(j2) + "C c ON " + c2Text + where;
    if (readsLater) {
      join.Refusal = "in JOIN clause expression is invalid";
      return join;
    }
    const bool right1 = j1 == TKind::Right;
    const bool right2 = j2 == TKind::Right;
    const auto kind = [](TKind k) { return k == TKind::Left ? " LEFT JOIN " : " JOIN "; };
    const std::string c1Text = Joined(c1);
    std::string from;
    if (link == 'a') {
      // A drives B and C.
      if (right1 && right2) {
        join.Refusal = "is target of multiple join conditions";
        return join;
      }
      if (right2) {
        from = "C c LEFT JOIN (A a" + std::string(kind(j1)) + "B b ON " + c1Text + ") ON " + c2Text;
      } else if (!right1) {
        from = "A a" + std::string(kind(j1)) + "B b ON " + c1Text + kind(j2) + "C c ON " + c2Text;
      } else if (!Reads(c2, 'b')) {
        from = "B b LEFT JOIN (A a" + std::string(kind(j2)) + "C c ON " + c2Text + ") ON " + c1Text;
      } else if (j2 == TKind::Inner && !either) {
        std::vector<TPart> inner = c2;
        std::vector<TPart> outer = c1;
        MoveParts(inner, outer, 'b');
        from = "B b LEFT JOIN (A a JOIN C c ON " + Joined(inner) + ") ON " + Joined(outer);
      } else if (!either) {
        // C is left-joined on a key of A, so it finds no row where A has none.
        from = "B b LEFT JOIN A a ON " + c1Text + " LEFT JOIN C c ON " + c2Text;
      }
    } else {
      // A drives B, B drives C.
      if (right2 && !right1) {
        join.Refusal = "is target of multiple join conditions";
        return join;
      }
      if (right1 && right2) {
        from = "C c LEFT JOIN (B b LEFT JOIN A a ON " + c1Text + ") ON " + c2Text;
      } else if (right1) {
        from = "B b LEFT JOIN A a ON " + c1Text + kind(j2) + "C c ON " + c2Text;
      } else if (!Reads(c2, 'a')) {
        from = "A a" + std::string(kind(j1)) + "(B b" + kind(j2) + "C c ON " + c2Text + ") ON " + c1Text;
      } else if (j2 == TKind::Inner && !either) {
        std::vector<TPart> inner = c2;
        std::vector<TPart> outer = c1;
        MoveParts(inner, outer, 'a');
        from = "A a" + std::string(kind(j1)) + "(B b JOIN C c ON " + Joined(inner) + ") ON " + Joined(outer);
      } else if (j1 == TKind::Inner || !either) {
        from = "A a" + std::string(kind(j1)) + "B b ON " + c1Text + kind(j2) + "C c ON " + c2Text;
      }
    }
    if (!from.empty()) join.Oracle = head + from + where;
    return join;
  }

  // ID (auto-increment), K, V, S; indexes on K and V as the seed chooses.
  void CreateAndLoad(const std::string& name, std::mt19937& random, int32_t minRows, int32_t maxRows,
                     TOracle& oracle) {
    std::vector<TIndexDefinition> indexes;
    if (random() % 2) indexes.push_back(IndexOn("ByK", {2}, false));
    if (random() % 2) indexes.push_back(IndexOn("ByV", {3}, false));
    CreateTable(name,
                {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "K", dtInteger), Field(3, "V", dtInteger),
                 Field(4, "S", dtString, 10)},
                IndexOn("", {1}, true), indexes);
    oracle.Exec("CREATE TABLE " + name + " (ID INTEGER, K INTEGER NOT NULL, V INTEGER, S TEXT)");
    std::vector<TRow> rows;
    const int32_t count = std::uniform_int_distribution<int32_t>(minRows, maxRows)(random);
    for (int32_t id = 1; id <= count; ++id) {
      const int32_t key = static_cast<int32_t>(random() % 5);
      const bool noValue = random() % 4 == 0;
      const int32_t value = static_cast<int32_t>(random() % 10);
      const bool noText = random() % 4 == 0;
      const std::string text = Words[random() % 4];
      rows.push_back({key, noValue ? TValue{} : TValue{value}, noText ? TValue{} : TValue{text}});
      oracle.Exec("INSERT INTO " + name + " VALUES (" + std::to_string(id) + ", " + std::to_string(key) + ", " +
                  (noValue ? "NULL" : std::to_string(value)) + ", " + (noText ? "NULL" : "'" + text + "'") + ")");
    }
    Insert(name, rows, 2);
  }

  // The statement, run twice on one preparation, gives the oracle's rows each time (or its
  // refusal).
  void ExpectAgreement(const std::string& text, const TThreeTableJoin& join, const TRows& expected) {
    SCOPED_TRACE(text);
    std::vector<TRows> runs;
    const TRaised raised = Raised([&] {
      TQueryStatement& statement = Prepare(text);
      for (int run = 0; run < 2; ++run) runs.push_back(Sorted(Rows(*Execute(statement))));
    });
    Statements.clear();
    if (!join.Refusal.empty()) {
      EXPECT_NE(raised.Message.find(join.Refusal), std::string::npos) << raised.Message;
      return;
    }
    EXPECT_EQ(raised.Code, 0) << raised.Message;
    EXPECT_EQ(runs, std::vector<TRows>(2, expected)) << "oracle: " << join.Oracle;
  }

  // Returns how many statements were compared with the oracle or refused as expected.
  int32_t RunSeed(uint32_t seed) {
    int32_t checked = 0;
    InOwnFolder("kestrova-diff3", [&](const std::string& path) {
      std::mt19937 random(seed);
      TOracle oracle;
      CreateAndLoad("A", random, 3, 9, oracle);
      CreateAndLoad("B", random, 0, 8, oracle);
      CreateAndLoad("C", random, 0, 6, oracle);
      for (int32_t i = 0; i < QueriesPerSeed && !HasFailure(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TThreeTableJoin join = RandomJoin(random);
        if (join.Oracle.empty() && join.Refusal.empty()) continue;
        const TRows expected = join.Refusal.empty() ? oracle.Rows(join.Oracle) : TRows{};
        ExpectAgreement(join.Text, join, expected);
        ExpectAgreement(join.Text + " NOJOINOPTIMIZE", join, expected);
        if (i % 8 == 0) {
          // A database opened afresh: the tables' caches start empty.
          Session.CloseDataDirectory(Directory, false);
          Directory = Session.OpenDataDirectory({}, path, false);
        }
        ++checked;
      }
    });
    return checked;
  }
};

std::vector<uint32_t> Seeds() { return DifferentialSeeds(CiSeeds); }

TEST_F(TThreeTableDifferentialTest, ThreeTableJoinsAgreeWithSqlite) {
  int32_t checked = 0;
  for (uint32_t seed : Seeds()) {
    checked += RunSeed(seed);
    if (HasFailure()) break;
  }
  // Most statements are compared; the few the oracle cannot be given are skipped.
  EXPECT_GT(checked, static_cast<int32_t>(Seeds().size()) * QueriesPerSeed * 3 / 4);
}

}  // namespace
}  // namespace kestrova::sql_tests
