// A table closed after whatever was done while it was open is held by nothing of this program:
// it opens again, exclusively too, with every row, and no use, file or lock stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/engine/data_table.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

struct TMode {
  const char* Name;
  bool Exclusive;
  bool ReadOnly;
  bool InMemory;
};

const TMode Modes[] = {
    {"exclusive", true, false, false},
    {"shared", false, false, false},
    {"exclusive, read-only", true, true, false},
    {"exclusive, in memory", true, false, true},
    {"shared, in memory", false, false, true},
};

using TStep = std::function<void(TTable&)>;

class QorvexTableReopen : public TTableTest {
 protected:
  // A component on a new pool table of rows, in the mode.
  TTable& PoolTable(const TMode& mode, int rows) {
    const std::string name = Pool(Rows(rows));
    if (!mode.InMemory) return Configured(Table(name), mode);
    const std::string copy = "Mem" + name;
    Table(name).CopyTable("Memory", copy);
    return Configured(Table(copy, "Memory"), mode);
  }

  // The uses the database counts of the table.
  int UsesOf(const std::string& name) {
    int uses = 0;
    for (const auto& table : Database->Handle()->DataTables) {
      if (SameText(Trim(table->TableName), name)) uses += table->UseCount;
    }
    return uses;
  }

  // Opens the table of the mode (before runs first), does what whileOpen does, closes it, and
  // checks that nothing of the open is left (no use, no file, no lock another program would
  // meet); then the table opens again as before, with every row.
  void CheckReopens(const TMode& mode, int rows, const TStep& before, const TStep& whileOpen) {
    TTable& table = PoolTable(mode, rows);
    table.Open();
    std::vector<int32_t> all = Ids(table);
    table.Close();
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(rows));
    if (before) before(table);
    const std::size_t descriptors = OpenDescriptors();
    ASSERT_EQ(RaisedMessage([&] { table.Open(); }), "");
    whileOpen(table);
    table.Close();
    EXPECT_EQ(OpenDescriptors(), descriptors);
    if (!mode.InMemory) {
      EXPECT_EQ(UsesOf(table.TableName()), 0);
      TOtherUser other(Database->Handle()->DirectoryPath, table.TableName());
      other.Cursor.SetExclusive(true);
      EXPECT_EQ(RaisedCode([&] { other.Cursor.OpenCursor(); }), 0);
      if (other.Cursor.IsOpen) other.Cursor.CloseCursor();
    }
    // A filter stays with the component; every row is asked for.
    table.SetFiltered(false);
    ASSERT_EQ(RaisedMessage([&] { table.Open(); }), "");
    std::vector<int32_t> ids = Ids(table);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, all);
    table.Close();
  }

 private:
  static TTable& Configured(TTable& table, const TMode& mode) {
    table.SetExclusive(mode.Exclusive);
    table.SetReadOnly(mode.ReadOnly);
    return table;
  }
};

TEST_F(QorvexTableReopen, AnIndexSwitchedWhileOpenLeavesNothingBehind) {
  for (const TMode& mode : Modes) {
    for (const std::string index : {"", "ByPoints"}) {
      for (const int rows : {0, 6}) {
        for (const bool first : {false, true}) {
          SCOPED_TRACE(std::string(mode.Name) + ", index '" + index + "', " + std::to_string(rows) + " rows" +
                       (first ? ", First" : ""));
          CheckReopens(mode, rows, {}, [&](TTable& table) {
            table.SetIndexName(index);
            if (first) table.First();
          });
        }
      }
    }
  }
}

TEST_F(QorvexTableReopen, AnIndexChosenOtherwiseLeavesNothingBehind) {
  const struct {
    const char* what;
    TStep before;
    TStep whileOpen;
  } cases[] = {
      {"by name while closed", [](TTable& t) { t.SetIndexName("ByName"); }, [](TTable& t) { t.Last(); }},
      {"by field names while closed", [](TTable& t) { t.SetIndexFieldNames("Team"); }, [](TTable& t) { t.First(); }},
      {"by field names", {}, [](TTable& t) { t.SetIndexFieldNames("Name"); }},
      {"by field names, First", {}, [](TTable& t) {
         t.SetIndexFieldNames("Team;Name");
         t.First();
       }},
      {"switched and back", {}, [](TTable& t) {
         t.SetIndexName("ByPoints");
         t.First();
         t.SetIndexName("");
         t.Last();
       }},
      {"switched twice", {}, [](TTable& t) {
         t.SetIndexName("ByPoints");
         t.SetIndexName("ByTeamName");
         t.First();
       }},
      {"a range while switched", {}, [](TTable& t) {
         t.SetIndexName("ByPoints");
         t.SetRange({Variant(100)}, {Variant(0)});
         t.First();
         t.CancelRange();
       }},
      {"a range left on", {}, [](TTable& t) {
         t.SetIndexName("ByPoints");
         t.SetRange({Variant(100)}, {Variant(0)});
         t.Last();
       }},
      {"a filter while switched", {}, [](TTable& t) {
         t.SetIndexName("ByPoints");
         t.SetFilter("Points > 10");
         t.SetFiltered(true);
         t.First();
       }},
      {"a search through another index", {}, [](TTable& t) {
         t.SetIndexName("ByPoints");
         t.Locate("Name", Variant(std::string("player1037")), {loCaseInsensitive});
         t.Locate("ID", Variant(3), {});
       }},
      {"key searches", {}, [](TTable& t) {
         t.SetIndexName("ByName");
         t.FindNearest({Variant(std::string("Player1"))});
         t.SetIndexName("");
         t.FindKey({Variant(2)});
       }},
  };
  for (const TMode& mode : Modes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.Name) + ", " + c.what);
      CheckReopens(mode, 6, c.before, c.whileOpen);
    }
  }
}

// An index selection the table cannot honour refuses the open with its own error and leaves the
// table as free as before: chosen again, it opens with every row.
TEST_F(QorvexTableReopen, AnIndexTheTableLacksRefusesTheOpenAndHoldsNothing) {
  const struct {
    const char* what;
    TStep choose;
    std::string error;
  } cases[] = {
      {"name", [](TTable& t) { t.SetIndexName("NoSuchIndex"); }, "Invalid secondary index name 'NoSuchIndex'"},
      {"field names", [](TTable& t) { t.SetIndexFieldNames("Points;Team"); }, "No index for fields 'Points;Team'"},
  };
  for (const TMode& mode : Modes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.Name) + ", " + c.what);
      CheckReopens(mode, 5, {}, [&](TTable& table) {
        table.Close();
        c.choose(table);
        EXPECT_NE(RaisedMessage([&] { table.Open(); }).find(c.error), std::string::npos);
        EXPECT_FALSE(table.Active());
        table.SetIndexName("ByTeamName");
        table.Open();
      });
    }
  }
}

}  // namespace
}  // namespace kestrova::components_tests
