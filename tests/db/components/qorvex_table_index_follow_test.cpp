// A table kept open across the rollback of index changes made in the transaction: its cursor
// follows its index by name (or falls back to the primary order), and the table reads on with
// bookmarks and key information of the index it now stands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/qorvex_query.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

constexpr int RowCount = 40;

class QorvexTableIndexFollow : public TTableTest {
 protected:
  void Exec(const std::string& sql) {
    auto* query = CreateComponent<TQORVEXQuery>(*Owner);
    query->SetDatabaseName("POOL");
    query->SQL().SetText(sql);
    query->ExecSQL();
  }

  // T with RowCount rows: V repeats (a non-unique key), Name orders the rows apart from their IDs.
  // IV over V and IName over Name, in that slot order; a primary key over (Name, ID) or none.
  std::string MakeT(bool primary) {
    const std::string name = "T" + std::to_string(++FTables);
    Exec("CREATE TABLE " + name + " (ID INTEGER, V INTEGER, Name VARCHAR(30), Notes MEMO, Pic BLOB" +
         (primary ? ", PRIMARY KEY (Name, ID))" : ")"));
    TTable& table = Table(name);
    table.Open();
    for (int id = 1; id <= RowCount; ++id) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(id);
      table.FieldByName("V").SetAsInteger((id * 7) % 13);
      table.FieldByName("Name").SetAsString("Player " + std::to_string(100 + (id * 37) % RowCount));
      table.FieldByName("Notes").SetAsString(std::string(static_cast<std::size_t>(id), 'n'));
      table.FieldByName("Pic").SetAsString(std::string(3, static_cast<char>(id)));
      table.Post();
    }
    table.Close();
    table.AddIndex("IV", "V", {});
    table.AddIndex("IName", "Name", {});
    return name;
  }

  // The IDs the table shows from its current record to its end.
  static std::vector<int32_t> IdsOnward(TQORVEXTable& table) {
    std::vector<int32_t> ids;
    for (; !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID").AsInteger());
    return ids;
  }

  void ShowInGrid(TDataSet& dataSet, int rows) {
    auto* source = CreateComponent<TDataSource>(*Owner);
    source->SetDataSet(&dataSet);
    Grids.push_back(std::make_unique<TDataLink>());
    Grids.back()->SetBufferCount(rows);
    Grids.back()->SetDataSource(source);
  }

  std::vector<std::unique_ptr<TDataLink>> Grids;

 private:
  int FTables = 0;
};

struct TRange {
  std::vector<Variant> Low;
  std::vector<Variant> High;
};

// Each index change made in a transaction, read through by a table opened after it, then rolled
// back while the table stands in the middle of its rows: the table reads on to its end in the
// order of the index its cursor follows (of that name, or the primary order when none is left),
// each row once, with its range while it follows the index the range was set on and with its
// filter; and then reads every row once from its start. The index it follows has keys and
// bookmarks longer or shorter than the one its buffers were made for. With one record buffer, and
// with a grid's ten, whose records the table steps back over after the rollback.
TEST_F(QorvexTableIndexFollow, ATableKeptAcrossARollbackReadsOnInTheIndexItFollows) {
  const TRange noRange;
  const TRange middleNames{{Variant("Player 110")}, {Variant("Player 125")}};
  const TRange middleVs{{Variant(3)}, {Variant(9)}};
  const struct {
    const char* What;
    bool Primary;
    std::function<void(TTable&)> Change;
    const char* Reading;
    TRange Range;
    const char* Filter;
    const char* Followed;
    bool RangeKept;
  } cases[] = {
      {"an index added, to the primary key (longer)", true, [](TTable& t) { t.AddIndex("IX", "V", {}); }, "IX",
       noRange, "", "", false},
      {"an index added, with a filter", true, [](TTable& t) { t.AddIndex("IX", "V", {}); }, "IX", noRange, "V > 4",
       "", false},
      {"an index added, its range cancelled", true, [](TTable& t) { t.AddIndex("IX", "V", {}); }, "IX", middleVs,
       "", "", false},
      {"an index made again over another column, back to the longer key", true,
       [](TTable& t) {
         t.DeleteIndex("IName");
         t.AddIndex("IName", "V", {});
       },
       "IName", middleVs, "", "IName", false},
      {"an index made again over other columns, back to the shorter key", true,
       [](TTable& t) {
         t.DeleteIndex("IV");
         t.AddIndex("IV", "Name;V", {});
       },
       "IV", noRange, "V < 10", "IV", false},
      {"an index before it deleted, back to its slot with its range", true, [](TTable& t) { t.DeleteIndex("IV"); },
       "IName", middleNames, "", "IName", true},
      {"an index before it deleted, with its range and a filter", true, [](TTable& t) { t.DeleteIndex("IV"); },
       "IName", middleNames, "V > 2", "IName", true},
      {"the primary key added, back to physical order", false,
       [](TTable& t) { t.AddIndex("", "Name;ID", {ixPrimary}); }, "", noRange, "", "", false},
      {"the primary key added over a table read by name", false,
       [](TTable& t) { t.AddIndex("", "Name;ID", {ixPrimary}); }, "IName", middleNames, "", "IName", true},
      {"an index added by a statement", true,
       [this](TTable& t) { Exec("CREATE INDEX IX ON " + t.TableName() + " (V)"); }, "IX", noRange, "", "", false},
      {"an index made again by statements, back to the longer key", true,
       [this](TTable& t) {
         Exec("DROP INDEX " + t.TableName() + ".IName");
         Exec("CREATE INDEX IName ON " + t.TableName() + " (V)");
       },
       "IName", middleVs, "", "IName", false},
  };
  for (const auto& c : cases) {
    for (const int rows : {1, 10}) {
      SCOPED_TRACE(std::string(c.What) + ", " + std::to_string(rows) + " record buffers");
      const std::string name = MakeT(c.Primary);
      Database->StartTransaction();
      c.Change(Table(name));
      TTable& table = Table(name);
      table.SetIndexName(c.Reading);
      if (rows > 1) ShowInGrid(table, rows);
      table.Open();
      if (!c.Range.Low.empty()) table.SetRange(c.Range.Low, c.Range.High);
      if (*c.Filter != '\0') {
        table.SetFilterText(c.Filter);
        table.SetFiltered(true);
      }
      table.First();
      for (int i = 0; i < 4; ++i) table.Next();
      Database->Rollback();
      // A grid's rows, read before the rollback, are shown again as a program shows them after
      // one.
      if (rows > 1) table.Refresh();
      const std::vector<int32_t> onward = IdsOnward(table);
      const std::string indexName = table.IndexName();
      // Back over the records the ring holds, then past them.
      std::vector<int32_t> back;
      for (int i = 0; i < 3 && !table.Bof(); ++i) {
        table.Prior();
        back.push_back(table.FieldByName("ID").AsInteger());
      }
      const std::vector<int32_t> all = Ids(table);
      table.Close();

      TTable& fresh = Table(name);
      fresh.SetIndexName(c.Followed);
      fresh.Open();
      if (c.RangeKept) fresh.SetRange(c.Range.Low, c.Range.High);
      if (*c.Filter != '\0') {
        fresh.SetFilterText(c.Filter);
        fresh.SetFiltered(true);
      }
      const std::vector<int32_t> expected = Ids(fresh);
      fresh.Close();
      ASSERT_GE(expected.size(), 8U);
      ASSERT_FALSE(onward.empty());
      const auto from = std::find(expected.begin(), expected.end(), onward.front());
      EXPECT_EQ(onward, std::vector<int32_t>(from, expected.end()));
      EXPECT_EQ(indexName, c.Followed);
      EXPECT_EQ(back, std::vector<int32_t>(expected.rbegin() + 1, expected.rbegin() + 4));
      EXPECT_EQ(all, expected);
      Grids.clear();
    }
  }
}

// A rollback that takes away the index a table reads shows in the table's choice of index at
// once: asked before the table reads again, or after it is closed without reading, the choice
// names the index the table reads (an index made again under the same name stays chosen), and
// the closed table opens again on it with every row.
TEST_F(QorvexTableIndexFollow, TheIndexChosenAfterARollbackIsTheOneTheTableReads) {
  const struct {
    const char* What;
    std::function<void(const std::string&)> Change;
    const char* Reading;
    const char* Followed;
    bool RolledBackByStatement;
  } cases[] = {
      {"an index added by a statement", [this](const std::string& t) { Exec("CREATE INDEX IX ON " + t + " (V)"); },
       "IX", "", false},
      {"an index added by a statement, rolled back by one",
       [this](const std::string& t) { Exec("CREATE INDEX IX ON " + t + " (V)"); }, "IX", "", true},
      {"an index added by the component", [this](const std::string& t) { Table(t).AddIndex("IX", "V", {}); }, "IX",
       "", false},
      {"an index made again by statements over another column",
       [this](const std::string& t) {
         Exec("DROP INDEX " + t + ".IName");
         Exec("CREATE INDEX IName ON " + t + " (V)");
       },
       "IName", "IName", true},
  };
  for (const auto& c : cases) {
    for (const bool closedAtOnce : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (closedAtOnce ? ", closed at once" : ", asked at once"));
      const std::string name = MakeT(true);
      Database->StartTransaction();
      c.Change(name);
      TTable& table = Table(name);
      table.SetIndexName(c.Reading);
      table.Open();
      table.First();
      for (int i = 0; i < 4; ++i) table.Next();
      if (c.RolledBackByStatement) {
        Exec("ROLLBACK");
      } else {
        Database->Rollback();
      }
      if (closedAtOnce) table.Close();
      EXPECT_EQ(table.IndexName(), c.Followed);
      if (closedAtOnce) table.Open();
      EXPECT_EQ(Ids(table).size(), static_cast<std::size_t>(RowCount));
      EXPECT_EQ(table.IndexName(), c.Followed);
      table.Close();
    }
  }
}

}  // namespace
}  // namespace kestrova::components_tests
