// Locate and its lookup cursor around transactions: a search on the fields of another index goes
// through a clone of the table's cursor, which must answer from what the table shows after a
// commit, a rollback or another dataset's change, never from what it saw inside the transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct TProbe {
  std::string Value;
  TLocateOptions Options;
};

// Whether a row's name answers the probe as Locate compares it.
bool Matches(const std::string& name, const TProbe& probe) {
  const bool caseInsensitive = probe.Options.Contains(loCaseInsensitive);
  const std::string have = caseInsensitive ? Lower(name) : name;
  const std::string want = caseInsensitive ? Lower(probe.Value) : probe.Value;
  if (probe.Options.Contains(loPartialKey)) return have.compare(0, want.size(), want) == 0;
  return have == want;
}

std::string Describe(const TProbe& probe) {
  std::string text = "'" + probe.Value + "'";
  if (probe.Options.Contains(loCaseInsensitive)) text += " ci";
  if (probe.Options.Contains(loPartialKey)) text += " partial";
  return text;
}

class QorvexTableLookup : public TTableTest {
 protected:
  TTable& OpenTable(const std::string& name) {
    TTable& table = Table(name);
    table.Open();
    return table;
  }

  // Appends a row through the dataset; its ID.
  int32_t Append(TQORVEXTable& table, const std::string& name, int32_t points = 0) {
    table.Append();
    table.FieldByName("Name").SetAsString(name);
    table.FieldByName("Points").SetAsInteger(points);
    table.FieldByName("Team").SetAsString("T" + std::to_string(++FTeams));
    table.Post();
    return table.FieldByName("ID").AsInteger();
  }

  // The names of the rows the dataset's own walk shows, by ID.
  static std::map<int32_t, std::string> Walk(TQORVEXTable& table) {
    std::map<int32_t, std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      rows[table.FieldByName("ID").AsInteger()] = table.FieldByName("Name").AsString();
    }
    return rows;
  }

  // Locate on Name answers as a plain search of the rows does, and stands on a matching row.
  static void ExpectLocateAgrees(TQORVEXTable& table, const std::map<int32_t, std::string>& rows,
                                 const TProbe& probe) {
    SCOPED_TRACE(Describe(probe));
    const bool expected =
        std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return Matches(row.second, probe); });
    bool found = false;
    ASSERT_NO_THROW(found = table.Locate("Name", Variant(probe.Value), probe.Options));
    ASSERT_EQ(found, expected);
    if (!found) return;
    const auto row = rows.find(table.FieldByName("ID").AsInteger());
    ASSERT_NE(row, rows.end());
    EXPECT_TRUE(Matches(row->second, probe)) << row->second;
    EXPECT_EQ(table.FieldByName("Name").AsString(), row->second);
  }

 private:
  int FTeams = 0;
};

// The reproducers: the lookup cursor is made inside the transaction or before it, the rows
// change through this dataset or another one, the transaction ends either way, and a row comes
// after it; every Locate then agrees with the table's own walk.
TEST_F(QorvexTableLookup, LocateAfterATransactionAgreesWithTheTablesWalk) {
  const struct {
    const char* what;
    bool filtered;
    bool commit;
    bool lookupBefore;
    bool otherDataset;
    bool edit;
  } cases[] = {
      {"delete, lookup inside, rollback", false, false, false, false, false},
      {"delete, lookup inside, rollback, filtered", true, false, false, false, false},
      {"delete, lookup inside, commit", false, true, false, false, false},
      {"delete, lookup inside, commit, filtered", true, true, false, false, false},
      {"delete, lookup before, rollback", false, false, true, false, false},
      {"delete, lookup before, rollback, filtered", true, false, true, false, false},
      {"other deletes, lookup before, rollback", false, false, true, true, false},
      {"other deletes, lookup before, rollback, filtered", true, false, true, true, false},
      {"other deletes, lookup inside, rollback", false, false, false, true, false},
      {"other deletes, lookup before, commit", false, true, true, true, false},
      {"other edits, lookup before, rollback", false, false, true, true, true},
      {"other edits, lookup before, rollback, filtered", true, false, true, true, true},
      {"other edits, lookup inside, rollback", false, false, false, true, true},
      {"edit, lookup inside, rollback", false, false, false, false, true},
      {"edit, lookup before, commit, filtered", true, true, true, false, true},
  };
  const std::vector<TProbe> probes = {
      {"Abc", {loCaseInsensitive}},      {" abc", {loCaseInsensitive}},
      {" a", {loCaseInsensitive, loPartialKey}}, {"ab", {loCaseInsensitive, loPartialKey}},
      {"ABC", {loCaseInsensitive}},      {"Zed", {loCaseInsensitive}},
      {"B", {loCaseInsensitive}},        {"Abc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = Pool({});
    TTable& table = OpenTable(name);
    TTable& other = OpenTable(name);
    if (c.filtered) {
      table.SetFilter("Name < 'b'");
      table.SetFiltered(true);
    }
    Append(table, "Abc");
    if (c.lookupBefore) EXPECT_FALSE(table.Locate("Name", Variant("B"), {loCaseInsensitive}));
    Database->StartTransaction();
    TQORVEXTable& changer = c.otherDataset ? static_cast<TQORVEXTable&>(other) : table;
    changer.First();
    if (c.edit) {
      changer.Edit();
      changer.FieldByName("Name").SetAsString("Zed");
      changer.Post();
    } else {
      changer.Delete();
    }
    // Inside the transaction the search sees the change.
    EXPECT_FALSE(table.Locate("Name", Variant("abc"), {loCaseInsensitive}));
    if (c.commit) {
      Database->Commit();
    } else {
      Database->Rollback();
    }
    Append(table, " abc");
    // Walks of both datasets, as the random runs made them, between the searches.
    const std::map<int32_t, std::string> rows = Walk(table);
    Walk(other);
    EXPECT_EQ(rows.size(), (c.commit && !c.edit) ? 1u : 2u);
    for (const TProbe& probe : probes) ExpectLocateAgrees(table, rows, probe);
    // Then from the other end, and a row edited after the transaction.
    for (table.Last(); !table.Bof(); table.Prior()) {
    }
    other.Last();
    other.Edit();
    other.FieldByName("Name").SetAsString("Abd");
    other.Post();
    const std::map<int32_t, std::string> edited = Walk(table);
    for (const TProbe& probe : probes) ExpectLocateAgrees(table, edited, probe);
    ExpectLocateAgrees(table, edited, {"abd", {loCaseInsensitive}});
    table.Close();
    other.Close();
  }
}

// A seeded model of one table driven through two datasets (one of them filtered in some runs):
// transactions committed and rolled back, appends, edits and deletes through either, walks, and
// every case-insensitive and partial Locate compared with a plain search of the model's rows.
TEST_F(QorvexTableLookup, LocateAgreesWithAModelThroughTransactions) {
  const std::vector<std::string> names = {"Abc", " abc", "abc", "ABD", "Ab", "b",   "B",    "ba",
                                          "Zed", " a",   "Cab", "cAt", "dog", "Do", "Eel", " e"};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    const std::string tableName = Pool({});
    TTable* datasets[] = {&OpenTable(tableName), &OpenTable(tableName)};
    const bool filtered = seed % 2 == 1;
    if (filtered) {
      datasets[1]->SetFilter("Points < 50");
      datasets[1]->SetFiltered(true);
    }
    struct TRow {
      std::string Name;
      int32_t Points = 0;
    };
    std::map<int32_t, TRow> model;
    std::map<int32_t, TRow> before;
    bool inTransaction = false;
    // The rows a dataset shows.
    const auto visible = [&](std::size_t which) {
      std::map<int32_t, std::string> rows;
      for (const auto& [id, row] : model) {
        if (which == 0 || !filtered || row.Points < 50) rows[id] = row.Name;
      }
      return rows;
    };
    // Stands the unfiltered dataset on a row of the model; its ID.
    const auto standOnRow = [&]() -> int32_t {
      auto row = model.begin();
      std::advance(row, static_cast<std::ptrdiff_t>(pick(model.size())));
      EXPECT_TRUE(datasets[0]->Locate("ID", Variant(row->first), {}));
      return row->first;
    };
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::size_t which = pick(2);
      TTable& table = *datasets[which];
      // Transactions are short and the table small, with names seldom shared: a search whose
      // answer a stale view changes is then likely.
      std::size_t operation = inTransaction && pick(4) == 0 ? 0 : pick(10);
      if ((operation == 1 || operation == 2) && model.size() >= 5) operation = 4;
      switch (operation) {
        case 0:
          if (inTransaction) {
            if (pick(2) == 0) {
              Database->Commit();
            } else {
              Database->Rollback();
              model = before;
            }
            inTransaction = false;
          } else {
            Database->StartTransaction();
            before = model;
            inTransaction = true;
          }
          break;
        case 1:
        case 2: {
          const std::string name = names[pick(names.size())];
          const auto points = static_cast<int32_t>(pick(100));
          // The filtered dataset keeps the rows its filter lets through.
          TTable& appender = filtered && points >= 50 ? *datasets[0] : table;
          const int32_t id = Append(appender, name, points);
          model[id] = {name, points};
          break;
        }
        case 3: {
          if (model.empty()) break;
          const int32_t id = standOnRow();
          TTable& editor = *datasets[0];
          const std::string name = names[pick(names.size())];
          const auto points = static_cast<int32_t>(pick(100));
          editor.Edit();
          editor.FieldByName("Name").SetAsString(name);
          editor.FieldByName("Points").SetAsInteger(points);
          editor.Post();
          model[id] = {name, points};
          break;
        }
        case 4:
        case 5: {
          if (model.empty()) break;
          const int32_t id = standOnRow();
          datasets[0]->Delete();
          model.erase(id);
          break;
        }
        case 6: {
          const std::map<int32_t, std::string> expected = visible(which);
          std::vector<int32_t> backwards;
          for (table.Last(); !table.Bof(); table.Prior()) backwards.push_back(table.FieldByName("ID").AsInteger());
          std::reverse(backwards.begin(), backwards.end());
          std::vector<int32_t> ids;
          for (const auto& [id, name] : Walk(table)) ids.push_back(id);
          std::vector<int32_t> wanted;
          for (const auto& [id, name] : expected) wanted.push_back(id);
          ASSERT_EQ(ids, wanted);
          ASSERT_EQ(backwards, wanted);
          break;
        }
        default: {
          const std::string& name = names[pick(names.size())];
          std::string value = pick(3) == 0 ? name.substr(0, 1 + pick(name.size())) : name;
          // A string field drops trailing blanks, so a prefix ending in one is not searched.
          if (value.back() == ' ') value = name;
          TLocateOptions options{loCaseInsensitive};
          if (pick(2) == 0) options.Include(loPartialKey);
          ExpectLocateAgrees(table, visible(which), {value, options});
          if (HasFatalFailure()) return;
          break;
        }
      }
      if (HasFatalFailure()) return;
    }
    if (inTransaction) Database->Rollback();
    for (TTable* table : datasets) table->Close();
  }
}

}  // namespace
}  // namespace kestrova::components_tests
