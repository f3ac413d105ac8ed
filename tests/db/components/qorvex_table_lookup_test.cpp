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
    if (c.lookupBefore) {
      EXPECT_FALSE(table.Locate("Name", Variant("B"), {loCaseInsensitive}));
    }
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
  for (uint32_t seed = 1; seed <= 12 && !HasFailure(); ++seed) {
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
    // The rows a dataset shows.
    const auto visible = [&](std::size_t which) {
      std::map<int32_t, std::string> rows;
      for (const auto& [id, row] : model) {
        if (which == 0 || !filtered || row.Points < 50) rows[id] = row.Name;
      }
      return rows;
    };
    // Stands the dataset on one of the rows it shows; its ID, 0 when it shows none.
    const auto standOnRow = [&](std::size_t which) -> int32_t {
      const std::map<int32_t, std::string> rows = visible(which);
      if (rows.empty()) return 0;
      auto row = rows.begin();
      std::advance(row, static_cast<std::ptrdiff_t>(pick(rows.size())));
      EXPECT_TRUE(datasets[which]->Locate("ID", Variant(row->first), {}));
      return row->first;
    };
    // An append, an edit or a delete through the dataset; the table stays small, so that names
    // are seldom shared and a stale view changes a search's answer.
    const auto change = [&](std::size_t which) {
      TTable& table = *datasets[which];
      const std::size_t kind = model.size() >= 5 ? 1 + pick(2) : pick(3);
      if (kind == 0) {
        const std::string name = names[pick(names.size())];
        const auto points = static_cast<int32_t>(pick(100));
        // The filtered dataset appends only rows its filter lets through.
        TTable& appender = filtered && points >= 50 ? *datasets[0] : table;
        model[Append(appender, name, points)] = {name, points};
        return;
      }
      const int32_t id = standOnRow(which);
      if (id == 0) return;
      if (kind == 2) {
        table.Delete();
        model.erase(id);
        return;
      }
      const std::string name = names[pick(names.size())];
      const auto points = static_cast<int32_t>(pick(100));
      table.Edit();
      table.FieldByName("Name").SetAsString(name);
      table.FieldByName("Points").SetAsInteger(points);
      table.Post();
      model[id] = {name, points};
    };
    // Both walks of the dataset show the model's rows in order.
    const auto walk = [&](std::size_t which) {
      TTable& table = *datasets[which];
      std::vector<int32_t> wanted;
      for (const auto& [id, name] : visible(which)) wanted.push_back(id);
      std::vector<int32_t> backwards;
      for (table.Last(); !table.Bof(); table.Prior()) backwards.push_back(table.FieldByName("ID").AsInteger());
      std::reverse(backwards.begin(), backwards.end());
      std::vector<int32_t> forwards;
      for (const auto& [id, name] : Walk(table)) forwards.push_back(id);
      EXPECT_EQ(forwards, wanted);
      EXPECT_EQ(backwards, wanted);
    };
    // A case-insensitive Locate of a name or of its beginning.
    const auto search = [&](std::size_t which) {
      const std::string& name = names[pick(names.size())];
      std::string value = pick(3) == 0 ? name.substr(0, 1 + pick(name.size())) : name;
      // A string field drops trailing blanks, so a prefix ending in one is not searched.
      if (value.back() == ' ') value = name;
      TLocateOptions options{loCaseInsensitive};
      if (pick(2) == 0) options.Include(loPartialKey);
      ExpectLocateAgrees(*datasets[which], visible(which), {value, options});
    };
    // Each round: a transaction of a few changes and searches, committed or rolled back, then a
    // few changes, searches and walks after it, each through either dataset.
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Database->StartTransaction();
      const std::map<int32_t, TRow> before = model;
      for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) change(pick(2));
      for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) search(pick(2));
      if (pick(3) == 0) {
        Database->Commit();
      } else {
        Database->Rollback();
        model = before;
      }
      for (std::size_t i = 0, n = pick(3); i < n; ++i) change(pick(2));
      for (std::size_t i = 0; i < 3; ++i) search(pick(2));
      if (pick(2) == 0) walk(pick(2));
    }
    if (Database->InTransaction()) Database->Rollback();
    for (TTable* table : datasets) table->Close();
  }
}

}  // namespace
}  // namespace kestrova::components_tests
