// Random join trees of three to five tables: INNER, LEFT and RIGHT OUTER joins on INTEGER,
// DECIMAL and FLOAT keys, ON conditions that read any table already joined, often a table of
// another branch, random table sizes (so that any table may be the smallest) and indexes on and
// off. Each statement runs twice on one preparation, with and without NOJOINOPTIMIZE: all four
// give the same rows, those of SQLite for the tree written in its form, or all refuse while
// preparing.
// CI runs fixed seeds; KESTROVA_SQL_DIFF_SEEDS=n runs seeds 1 to n, KESTROVA_SQL_DIFF_SEED=s only s.
//
// The tree, as read here: each JOIN hangs below the table its ON comparisons link it to (the one
// written last among them); a RIGHT JOIN (here always on the tree's driving table) makes the
// joined table drive, the former tree hanging below it by a LEFT JOIN. A table's joins are read so
// that one whose conditions read the tables of another comes after it; where no such order exists
// the statement is refused. SQLite is given the tree with each joined subtree in parentheses; a
// condition that reads a table outside them moves to the enclosing ON across inner joins, where it
// means the same; a statement where it would have to cross an outer join is not given to SQLite.
// A DECIMAL and a FLOAT are equal here when the float times 10,000, rounded, equals the decimal's
// amount in ten-thousandths: SQLite is given that comparison.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/sql/sqlite_database.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

constexpr int32_t CiSeeds = 10;
constexpr int32_t QueriesPerSeed = 30;

// Keys whose equality depends on the comparison's type rule: an INTEGER against a fraction, and
// amounts that only the rounding to ten-thousandths makes equal (0.01 and 0.010000000001). A join
// must find them whichever of its two tables is read first.
constexpr bool KeysThatOnlyTheTypeRuleEquates = true;

const char* const TableNames[] = {"A", "B", "C", "D", "E"};

enum class TKind { Inner, Left, Right };

// One operand of a comparison under AND in an ON condition: its text here and SQLite's, and the
// tables it reads (by position in FROM).
struct TPart {
  std::string Text;
  std::string Oracle;
  std::set<int32_t> Reads;
};

// A table of the tree as read: the table it hangs below and how, the condition of that join and
// the tables hanging below it, in reading order once ordered.
struct TNode {
  int32_t Parent = -1;
  TKind Kind = TKind::Inner;
  std::vector<TPart> Parts;
  std::vector<int32_t> Children;
};

struct TJoinTree {
  std::string Text;
  std::string Oracle;
  bool Refused = false;
};

class TJoinTreeDifferentialTest : public TSelectTest {
 protected:
  // The comparison of a key column of table t (INTEGER K, DECIMAL M, FLOAT F) with one of u's:
  // here as written, for SQLite with a DECIMAL against a FLOAT compared at ten-thousandths.
  static TPart KeyComparison(std::mt19937& random, int32_t t, int32_t u) {
    const char* const pairs = KeysThatOnlyTheTypeRuleEquates ? "KKMMFFMFFMKMMKKFFK" : "KKMMFFMFFM";
    const std::size_t pair = random() % (std::char_traits<char>::length(pairs) / 2);
    const char own = pairs[pair * 2];
    const char other = pairs[pair * 2 + 1];
    const char* const operators[] = {" = ", " = ", " = ", " = ", " >= ", " <= "};
    const std::string op = operators[random() % 6];
    const std::string left = std::string(TableNames[t]) + "." + own;
    const std::string right = std::string(TableNames[u]) + "." + other;
    TPart part{left + op + right, left + op + right, {t, u}};
    if ((own == 'M' && other == 'F') || (own == 'F' && other == 'M')) {
      part.Oracle = "ROUND(" + left + " * 10000)" + op + "ROUND(" + right + " * 10000)";
    }
    return part;
  }

  // A test of one column of table t that reads no other table.
  static TPart OneColumnTest(std::mt19937& random, int32_t t) {
    const auto n = [&](int32_t high) {
      return std::to_string(std::uniform_int_distribution<int32_t>(0, high)(random));
    };
    const std::string c = TableNames[t];
    std::string text;
    switch (random() % 6) {
      case 0:
        text = c + ".V IN (" + n(5) + ", " + n(5) + ")";
        break;
      case 1:
        text = c + ".V BETWEEN " + n(2) + " AND " + n(5);
        break;
      case 2:
        text = c + ".V IS NULL";
        break;
      case 3:
        text = c + ".V IS NOT NULL";
        break;
      case 4:
        text = c + ".V < " + n(5);
        break;
      default:
        text = c + ".K > " + n(2);
        break;
    }
    return {text, text, {t}};
  }

  // A test of which row of table t is current (false for its NULL row, as in SQLite).
  static TPart RowTest(std::mt19937& random, int32_t t) {
    const std::string id = std::string(TableNames[t]) + ".ID";
    const std::string n = std::to_string(1 + random() % 4);
    const std::string text = random() % 2 ? id + " <= " + n : id + " >= " + n;
    return {text, text, {t}};
  }

  static std::string Joined(const std::vector<TPart>& parts, bool oracle) {
    std::string text;
    for (const TPart& part : parts)
      text += (text.empty() ? "" : " AND ") + (oracle ? part.Oracle : part.Text);
    return text;
  }

  static std::set<int32_t> Subtree(const std::vector<TNode>& nodes, int32_t node) {
    std::set<int32_t> tables{node};
    for (int32_t child : nodes[static_cast<std::size_t>(node)].Children) {
      const std::set<int32_t> below = Subtree(nodes, child);
      tables.insert(below.begin(), below.end());
    }
    return tables;
  }

  // The tables the conditions of the join into node and of every join below it read.
  static std::set<int32_t> BranchReads(const std::vector<TNode>& nodes, int32_t node) {
    std::set<int32_t> reads;
    for (int32_t table : Subtree(nodes, node)) {
      for (const TPart& part : nodes[static_cast<std::size_t>(table)].Parts)
        reads.insert(part.Reads.begin(), part.Reads.end());
    }
    return reads;
  }

  static bool Meet(const std::set<int32_t>& a, const std::set<int32_t>& b) {
    return std::any_of(a.begin(), a.end(), [&](int32_t t) { return b.count(t) != 0; });
  }

  // Each table's joins: one whose branch reads another's tables after it, else as they stand.
  static void OrderByReads(std::vector<TNode>& nodes, int32_t node) {
    std::vector<int32_t> left = nodes[static_cast<std::size_t>(node)].Children;
    std::vector<int32_t> ordered;
    while (!left.empty()) {
      auto ready = std::find_if(left.begin(), left.end(), [&](int32_t candidate) {
        return std::none_of(left.begin(), left.end(), [&](int32_t other) {
          return other != candidate && Meet(BranchReads(nodes, candidate), Subtree(nodes, other));
        });
      });
      if (ready == left.end()) ready = left.begin();
      ordered.push_back(*ready);
      left.erase(ready);
    }
    nodes[static_cast<std::size_t>(node)].Children = ordered;
    for (int32_t child : ordered) OrderByReads(nodes, child);
  }

  static void NumberInReadingOrder(const std::vector<TNode>& nodes, int32_t node, std::vector<int32_t>& order,
                                   int32_t& next) {
    order[static_cast<std::size_t>(node)] = next++;
    for (int32_t child : nodes[static_cast<std::size_t>(node)].Children)
      NumberInReadingOrder(nodes, child, order, next);
  }

  // Whether every condition reads only rows current when it is tested: read before its table, or
  // below it.
  static bool Readable(const std::vector<TNode>& nodes, int32_t root) {
    std::vector<int32_t> order(nodes.size());
    int32_t next = 0;
    NumberInReadingOrder(nodes, root, order, next);
    for (std::size_t t = 0; t < nodes.size(); ++t) {
      const std::set<int32_t> below = Subtree(nodes, static_cast<int32_t>(t));
      for (const TPart& part : nodes[t].Parts) {
        int32_t last = *part.Reads.begin();
        for (int32_t read : part.Reads) {
          if (order[static_cast<std::size_t>(read)] > order[static_cast<std::size_t>(last)]) last = read;
        }
        if (order[static_cast<std::size_t>(last)] > order[t] && below.count(last) == 0) return false;
      }
    }
    return true;
  }

  // SQLite's form of node's subtree; parts that read outside it go to escaping. False when a part
  // would have to leave an outer join's ON.
  static bool OracleForm(const std::vector<TNode>& nodes, int32_t node, std::string& text,
                         std::vector<TPart>& escaping) {
    text = TableNames[node];
    std::set<int32_t> group{node};
    for (int32_t child : nodes[static_cast<std::size_t>(node)].Children) {
      const TNode& joined = nodes[static_cast<std::size_t>(child)];
      std::string inner;
      std::vector<TPart> parts = joined.Parts;
      if (!OracleForm(nodes, child, inner, parts)) return false;
      const std::set<int32_t> below = Subtree(nodes, child);
      group.insert(below.begin(), below.end());
      std::vector<TPart> here;
      for (const TPart& part : parts) {
        if (std::all_of(part.Reads.begin(), part.Reads.end(),
                        [&](int32_t t) { return group.count(t) != 0; })) {
          here.push_back(part);
        } else if (joined.Kind == TKind::Inner) {
          escaping.push_back(part);
        } else {
          return false;
        }
      }
      text += std::string(joined.Kind == TKind::Inner ? " JOIN " : " LEFT JOIN ") +
              (joined.Children.empty() ? inner : "(" + inner + ")") + " ON " + Joined(here, true);
    }
    return true;
  }

  // The number of joins above a table.
  static int32_t Depth(const std::vector<TNode>& nodes, int32_t table) {
    int32_t depth = 0;
    for (int32_t at = nodes[static_cast<std::size_t>(table)].Parent; at >= 0 && depth <= 8;
         at = nodes[static_cast<std::size_t>(at)].Parent) {
      ++depth;
    }
    return depth;
  }

  // The table joined to the driving table on the way up from table; -1 for the driving table.
  static int32_t BranchOf(const std::vector<TNode>& nodes, int32_t table) {
    int32_t at = table;
    for (int32_t steps = 0; steps <= 8 && at >= 0; ++steps) {
      const int32_t parent = nodes[static_cast<std::size_t>(at)].Parent;
      if (parent >= 0 && nodes[static_cast<std::size_t>(parent)].Parent < 0) return at;
      at = parent;
    }
    return -1;
  }

  // The tables written before t that are neither t's parent nor above it; only those below the
  // top of another branch of the driving table when there are any: once that top drives, they are
  // read before the driving table and t's join, beside them, on no line through t's join.
  static std::vector<int32_t> OtherBranches(const std::vector<TNode>& nodes, int32_t parent, int32_t t) {
    std::set<int32_t> above;
    for (int32_t at = parent; at >= 0 && above.insert(at).second; at = nodes[static_cast<std::size_t>(at)].Parent) {
    }
    std::vector<int32_t> beside;
    std::vector<int32_t> others;
    for (int32_t u = 0; u < t; ++u) {
      if (above.count(u) != 0) continue;
      const bool belowAnotherTop = Depth(nodes, u) >= 2 && BranchOf(nodes, u) != BranchOf(nodes, parent);
      (belowAnotherTop ? beside : others).push_back(u);
    }
    return beside.empty() ? others : beside;
  }

  static int32_t Pick(const std::vector<int32_t>& items, std::mt19937& random) {
    return items[random() % items.size()];
  }

  static TJoinTree RandomTree(std::mt19937& random, int32_t count) {
    std::vector<TNode> nodes(static_cast<std::size_t>(count));
    std::vector<int32_t> formerRoots(static_cast<std::size_t>(count), -1);
    int32_t root = 0;
    std::string select = "SELECT A.ID";
    std::string from = " FROM A";
    for (int32_t t = 1; t < count; ++t) {
      const TKind kinds[] = {TKind::Inner, TKind::Inner, TKind::Inner, TKind::Left,
                             TKind::Left,  TKind::Left,  TKind::Right, TKind::Right};
      // The first two joins are mostly inner, so that their tables may drive the rest of the tree.
      const TKind kind = t <= 2 && random() % 2 == 0 ? TKind::Inner : kinds[random() % 8];
      // Chains (a join below the one just written) half the time.
      int32_t parent = kind == TKind::Right ? root
                       : random() % 3 == 0  ? t - 1
                                            : static_cast<int32_t>(random() % static_cast<uint32_t>(t));
      std::vector<TPart> parts{KeyComparison(random, t, parent)};
      // At times a comparison with a second table: the join hangs below the later of the two.
      if (kind != TKind::Right && t > 1 && random() % 5 == 0) {
        const int32_t other = static_cast<int32_t>(random() % static_cast<uint32_t>(t));
        if (other != parent) {
          parts.push_back(KeyComparison(random, t, other));
          parent = std::max(parent, other);
        }
      }
      const int32_t extras = static_cast<int32_t>(random() % 3);
      // Conditions that read another branch: the tree as written reads it first, but a turn of
      // the reading order may not. Mostly a test of its row by ID, which differs from row to row,
      // so that reading it where another of its rows is current gives other rows.
      const std::vector<int32_t> otherBranches =
          kind == TKind::Right ? std::vector<int32_t>{} : OtherBranches(nodes, parent, t);
      if (!otherBranches.empty() && random() % 4 != 0) {
        parts.push_back(RowTest(random, Pick(otherBranches, random)));
      }
      // Tests of the table written just before, of another branch, or of any table.
      for (int32_t i = 0; i < extras; ++i) {
        const uint32_t choice = random() % 3;
        const bool other = choice == 1 && !otherBranches.empty();
        const int32_t read = choice == 0 ? t - 1
                             : other     ? Pick(otherBranches, random)
                                         : static_cast<int32_t>(random() % static_cast<uint32_t>(t + 1));
        parts.push_back(OneColumnTest(random, read));
      }
      std::shuffle(parts.begin(), parts.end(), random);
      select += std::string(", ") + TableNames[t] + ".ID";
      from += std::string(kind == TKind::Inner  ? " INNER JOIN "
                          : kind == TKind::Left ? " LEFT OUTER JOIN "
                                                : " RIGHT OUTER JOIN ") +
              TableNames[t] + " ON " + Joined(parts, false);
      if (kind == TKind::Right) {
        // The former tree hangs below the joined table, read after its own joins.
        TNode& former = nodes[static_cast<std::size_t>(root)];
        former.Parent = t;
        former.Kind = TKind::Left;
        former.Parts = parts;
        formerRoots[static_cast<std::size_t>(t)] = root;
        root = t;
      } else {
        TNode& joined = nodes[static_cast<std::size_t>(t)];
        joined.Parent = parent;
        joined.Kind = kind;
        joined.Parts = parts;
        nodes[static_cast<std::size_t>(parent)].Children.push_back(t);
      }
    }
    for (int32_t t = 0; t < count; ++t) {
      if (formerRoots[static_cast<std::size_t>(t)] >= 0)
        nodes[static_cast<std::size_t>(t)].Children.push_back(formerRoots[static_cast<std::size_t>(t)]);
    }
    std::string where;
    if (random() % 3 == 0)
      where = " WHERE " +
              OneColumnTest(random, static_cast<int32_t>(random() % static_cast<uint32_t>(count))).Text;
    TJoinTree tree;
    tree.Text = select + from + where;
    OrderByReads(nodes, root);
    if (!Readable(nodes, root)) {
      tree.Refused = true;
      return tree;
    }
    std::string form;
    std::vector<TPart> escaping;
    if (OracleForm(nodes, root, form, escaping) && escaping.empty())
      tree.Oracle = select + " FROM " + form + where;
    return tree;
  }

  // ID, K INTEGER, M DECIMAL(8,2), F FLOAT, V INTEGER (NULL at times); keys never NULL.
  void CreateAndLoad(const std::string& name, std::mt19937& random, TSqliteDatabase& oracle) {
    const std::string columns = "(ID INTEGER, K INTEGER, M DECIMAL(8,2), F FLOAT, V INTEGER)";
    ExecStatement("CREATE TABLE " + name + " " + columns);
    oracle.Exec("CREATE TABLE " + name + " " + columns);
    for (const char* column : {"K", "M", "F"}) {
      if (random() % 2)
        ExecStatement(std::string("CREATE INDEX By") + column + " ON " + name + " (" + column + ")");
    }
    std::vector<std::string> amounts{"0", "1", "1.5", "2", "2.25", "3"};
    std::vector<std::string> floats = amounts;
    if (KeysThatOnlyTheTypeRuleEquates) {
      amounts.push_back("0.01");
      floats.push_back("0.010000000001");
    }
    // The first table, which drives as written, is often the largest, so that others may drive.
    const int32_t rows = static_cast<int32_t>(name == "A" ? 3 + random() % 5 : random() % 8);
    for (int32_t id = 1; id <= rows; ++id) {
      const std::string v = random() % 4 == 0 ? "NULL" : std::to_string(random() % 6);
      const std::string insert = "INSERT INTO " + name + " (ID, K, M, F, V) VALUES (" + std::to_string(id) +
                                 ", " + std::to_string(random() % 4) + ", " +
                                 amounts[random() % amounts.size()] + ", " +
                                 floats[random() % floats.size()] + ", " + v + ")";
      ExecStatement(insert);
      oracle.Exec(insert);
    }
  }

  // Both forms, each twice on one preparation: the oracle's rows, or all refused while preparing.
  // Returns whether the statement was compared with the oracle.
  bool ExpectAgreement(const TJoinTree& tree, TSqliteDatabase& oracle) {
    std::vector<TRows> runs;
    std::vector<TRaised> refusals;
    for (const std::string& text : {tree.Text, tree.Text + " NOJOINOPTIMIZE"}) {
      SCOPED_TRACE(text);
      TQueryStatement* statement = nullptr;
      refusals.push_back(Raised([&] { statement = &Prepare(text); }));
      if (statement == nullptr) continue;
      const TRaised raised = Raised([&] {
        for (int run = 0; run < 2; ++run) runs.push_back(Sorted(Rows(*Execute(*statement))));
      });
      EXPECT_EQ(raised.Code, 0) << raised.Message;
    }
    Statements.clear();
    SCOPED_TRACE(tree.Text);
    if (tree.Refused) {
      for (const TRaised& refusal : refusals) {
        EXPECT_NE(refusal.Message.find("in JOIN clause expression is invalid"), std::string::npos)
            << refusal.Message;
      }
      return false;
    }
    for (const TRaised& refusal : refusals) EXPECT_EQ(refusal.Code, 0) << refusal.Message;
    if (runs.empty()) return false;
    for (const TRows& rows : runs) EXPECT_EQ(rows, runs.front());
    if (tree.Oracle.empty()) return false;
    EXPECT_EQ(runs.front(), oracle.Rows(tree.Oracle)) << "oracle: " << tree.Oracle;
    return true;
  }

  // The number of statements compared with the oracle.
  int32_t RunSeed(uint32_t seed) {
    int32_t compared = 0;
    InOwnFolder("kestrova-diff-trees", [&](const std::string&) {
      std::mt19937 random(seed);
      TSqliteDatabase oracle;
      for (const char* name : TableNames) CreateAndLoad(name, random, oracle);
      for (int32_t i = 0; i < QueriesPerSeed && !HasFailure(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int32_t count = 3 + static_cast<int32_t>(random() % 3);
        if (ExpectAgreement(RandomTree(random, count), oracle)) ++compared;
      }
    });
    return compared;
  }
};

TEST_F(TJoinTreeDifferentialTest, JoinTreesGiveTheirRowsWhicheverTableDrives) {
  int32_t compared = 0;
  const std::vector<uint32_t> seeds = DifferentialSeeds(CiSeeds);
  for (uint32_t seed : seeds) {
    compared += RunSeed(seed);
    if (HasFailure()) break;
  }
  // Most statements are given to SQLite; those it cannot be given are still compared here.
  EXPECT_GT(compared, static_cast<int32_t>(seeds.size()) * QueriesPerSeed / 2);
}

}  // namespace
}  // namespace kestrova::sql_tests
