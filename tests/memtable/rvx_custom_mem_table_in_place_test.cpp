// Field values read straight from the browsed row, and walks with and without a data link: the
// values follow the row through steps, edits, posts, cancels, deletes and nulls (also in random
// order against a plain list of the rows), a save that reads every row leaves each its own
// values, and a link hears every step of a walk that a table with no link takes the same way.
// A walk whose fields read the stored row itself keeps showing that row as it was when the walk
// stepped onto it, whatever the store then writes into it or frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "memtable/mem_table_rows.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/io/memory_stream.h"

namespace {

using memtable_test::AddField;
using memtable_test::AddRow;
using memtable_test::DeleteRow;
using memtable_test::EditRowKeepingVersion;

// What a row shows through its fields.
struct TShown {
  int32_t Id;
  std::string Name;
  std::string Code;
  int32_t Small;
  int32_t Count;
  bool operator==(const TShown&) const = default;
};

class InPlaceReadTest : public ::testing::Test {
 protected:
  InPlaceReadTest() {
    Table.SetName("memInPlace");
    AddField(Table, "Id", ftInteger);
    AddField(Table, "Name", ftString, 12);
    AddField(Table, "Code", ftFixedChar, 6);
    AddField(Table, "Small", ftSmallint);
    AddField(Table, "Count", ftWord);
    Table.Open();
    AddRows();
  }

  // Reopens the table on a store with room for two tables (or on a stand-alone store) and opens
  // `other`, with the same fields, on it; the table's rows go with the reopening.
  void ShareStoreWith(TrvxMemTable& other, bool standalone = false) {
    Table.Close();
    if (standalone) {
      Table.SetStandalone(true);
    } else {
      Table.SetAttachMaxCount(2);
    }
    for (const char* name : {"Id", "Name", "Code", "Small", "Count"}) {
      const TField& field = Table.FieldByName(name);
      AddField(other, name, field.DataType(), field.Size());
    }
    other.SetAttachedTo(&Table);
    Table.Open();
    other.Open();
  }

  void AddRows() { AddRows(1, RowCount, "  "); }
  // Rows first .. last, each code followed by the padding given.
  void AddRows(int32_t first, int32_t last, const std::string& codePadding) {
    for (int32_t id = first; id <= last; ++id) {
      AddRow(Table, {{"Id", id},
                     {"Name", Variant("Name " + std::to_string(id))},
                     {"Code", Variant("c" + std::to_string(id) + codePadding)},
                     {"Small", -id},
                     {"Count", 60000 + id}});
    }
  }

  static TShown Expected(int32_t id) {
    return {id, "Name " + std::to_string(id), "c" + std::to_string(id), -id, 60000 + id};
  }
  TShown Shown() {
    return {Field("Id").AsInteger(), Field("Name").AsString(), Field("Code").AsString(),
            Field("Small").AsInteger(), Field("Count").AsInteger()};
  }
  TField& Field(const char* name) { return Table.FieldByName(name); }

  static constexpr int32_t RowCount = 5;
  TrvxMemTable Table{nullptr};
};

// A link that writes down the row the table shows at every scroll and check it hears.
class RowLink : public TDataLink {
 public:
  std::vector<int32_t> ScrolledTo;
  int Checks = 0;

 protected:
  void CheckBrowseMode() override { ++Checks; }
  void DataSetScrolled(int) override { ScrolledTo.push_back(DataSet()->FieldByName("Id").AsInteger()); }
};

}  // namespace

TEST_F(InPlaceReadTest, EveryStepShowsItsOwnRowsValues) {
  std::vector<TShown> forward;
  for (Table.First(); !Table.Eof(); Table.Next()) forward.push_back(Shown());
  std::vector<TShown> backward;
  for (Table.Last(); !Table.Bof(); Table.Prior()) backward.insert(backward.begin(), Shown());
  std::vector<TShown> expected;
  for (int32_t id = 1; id <= RowCount; ++id) expected.push_back(Expected(id));
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
}

TEST_F(InPlaceReadTest, ValuesFollowTheRowThroughEditsPostsCancelsAndDeletes) {
  Table.First();
  Table.Edit();
  Field("Name").SetAsString("Changed");
  Field("Small").SetAsInteger(7);
  // The edit buffer, then the stored row after the post.
  EXPECT_EQ(Field("Name").AsString(), "Changed");
  Table.Post();
  EXPECT_EQ(Field("Name").AsString(), "Changed");
  EXPECT_EQ(Field("Small").AsInteger(), 7);
  Table.Next();
  EXPECT_EQ(Shown(), Expected(2));
  Table.Prior();
  EXPECT_EQ(Field("Name").AsString(), "Changed");

  Table.Edit();
  Field("Name").SetAsString("Dropped");
  Table.Cancel();
  EXPECT_EQ(Field("Name").AsString(), "Changed");

  Table.Edit();
  Field("Name").Clear();
  Field("Small").Clear();
  Table.Post();
  EXPECT_TRUE(Field("Name").IsNull());
  EXPECT_EQ(Field("Name").AsString(), "");
  EXPECT_TRUE(Field("Small").IsNull());
  EXPECT_EQ(Field("Small").AsInteger(), 0);
  EXPECT_TRUE(VarIsNull(Field("Small").Value()));

  Table.Delete();
  EXPECT_EQ(Shown(), Expected(2));
  EXPECT_EQ(Table.RecordCount(), RowCount - 1);
}

TEST_F(InPlaceReadTest, AFieldBeingValidatedReadsTheValueBeingStored) {
  std::vector<std::string> seen;
  Field("Name").OnValidate = [&](TField& field) { seen.push_back(field.AsString()); };
  Field("Small").OnValidate = [&](TField& field) { seen.push_back(std::to_string(field.AsInteger())); };
  Table.First();
  Table.Edit();
  Field("Name").SetAsString("New");
  Field("Small").SetAsInteger(12);
  EXPECT_EQ(seen, (std::vector<std::string>{"New", "12"}));
  Table.Cancel();
  EXPECT_EQ(Shown(), Expected(1));
}

TEST_F(InPlaceReadTest, ATableOnASharedStoreReadsTheSameValues) {
  TrvxMemTable other(nullptr);
  ShareStoreWith(other);
  // The owner's rows went with its close.
  AddRows();
  int32_t id = 0;
  for (other.First(); !other.Eof(); other.Next()) {
    ++id;
    const TShown shown{other.FieldByName("Id").AsInteger(), other.FieldByName("Name").AsString(),
                       other.FieldByName("Code").AsString(), other.FieldByName("Small").AsInteger(),
                       other.FieldByName("Count").AsInteger()};
    EXPECT_EQ(shown, Expected(id));
  }
  EXPECT_EQ(id, RowCount);
  other.Close();
}

// Buffer counts: a single record, and a window of a grid.
class LinkedWalkTest : public InPlaceReadTest, public ::testing::WithParamInterface<int> {};

TEST_P(LinkedWalkTest, WalksWithAndWithoutALinkSeeTheSameRowsAndTheLinkHearsEveryStep) {
  int beforeScrolls = 0;
  int afterScrolls = 0;
  Table.BeforeScroll = [&](TDataSet&) { ++beforeScrolls; };
  Table.AfterScroll = [&](TDataSet&) { ++afterScrolls; };
  struct TWalk {
    std::vector<TShown> Rows;
    std::vector<bool> Eofs;
    int Steps = 0;
    int BeforeScrolls = 0;
    int AfterScrolls = 0;
  };
  const auto walk = [&] {
    TWalk result;
    Table.First();
    beforeScrolls = afterScrolls = 0;
    while (!Table.Eof()) {
      result.Rows.push_back(Shown());
      Table.Next();
      ++result.Steps;
      result.Eofs.push_back(Table.Eof());
    }
    // A step at the end stays there.
    Table.Next();
    result.Eofs.push_back(Table.Eof());
    result.BeforeScrolls = beforeScrolls;
    result.AfterScrolls = afterScrolls;
    return result;
  };

  const TWalk alone = walk();
  TComponent owner(nullptr);
  auto* source = CreateComponent<TDataSource>(owner);
  source->SetDataSet(&Table);
  RowLink link;
  link.SetBufferCount(GetParam());
  link.SetDataSource(source);
  const TWalk linked = walk();

  EXPECT_EQ(alone.Rows, linked.Rows);
  EXPECT_EQ(alone.Eofs, linked.Eofs);
  EXPECT_EQ(alone.BeforeScrolls, linked.BeforeScrolls);
  EXPECT_EQ(alone.AfterScrolls, linked.AfterScrolls);
  ASSERT_EQ(alone.Rows.size(), static_cast<std::size_t>(RowCount));
  // First and every step were checked; every step that set out before the end scrolled, the
  // one that found no row too, and the link saw the row the step left the table on.
  EXPECT_EQ(link.Checks, linked.Steps + 2);
  std::vector<int32_t> arrivals;
  for (int32_t id = 2; id <= RowCount; ++id) arrivals.push_back(id);
  arrivals.push_back(RowCount);
  EXPECT_EQ(link.ScrolledTo, arrivals);
  link.SetDataSource(nullptr);
  source->SetDataSet(nullptr);
}


namespace {

// The integer a field holds, read through the dataset's copy of the value rather than in place.
int32_t CopiedInteger(const TField& field) {
  int32_t value = 0;
  return field.GetData(&value) ? value : 0;
}

}  // namespace

// Random steps, edits, cancels, deletes and jumps to a bookmark against a plain list of the rows:
// after each, the fields show the values of the row the list says the cursor is on, read in place
// and through the copying path alike.
TEST_P(LinkedWalkTest, RandomOperationsShowTheRowsOfAPlainModel) {
  TComponent owner(nullptr);
  auto* source = CreateComponent<TDataSource>(owner);
  RowLink link;
  if (GetParam() > 1) {
    source->SetDataSet(&Table);
    link.SetBufferCount(GetParam());
    link.SetDataSource(source);
  }
  AddRows(RowCount + 1, 40, "");
  std::vector<TShown> rows;
  for (int32_t id = 1; id <= 40; ++id) rows.push_back(Expected(id));
  std::size_t at = 0;
  Table.First();
  TBookmark mark = Table.GetBookmark();
  int32_t markedId = 1;
  std::mt19937 random(451);
  for (int step = 0; step < 600 && !rows.empty(); ++step) {
    switch (random() % 8) {
      case 0:
      case 1:
      case 2:
        Table.Next();
        if (at + 1 < rows.size()) ++at;
        break;
      case 3:
        Table.Prior();
        if (at > 0) --at;
        break;
      case 4: {
        Table.Edit();
        const std::string name = "Edited " + std::to_string(step);
        Field("Name").SetAsString(name);
        Field("Small").SetAsInteger(step);
        if (random() % 3 == 0) {
          Table.Cancel();
        } else {
          Table.Post();
          rows[at].Name = name;
          rows[at].Small = step;
        }
        break;
      }
      case 5:
        if (random() % 4 != 0) break;
        if (rows[at].Id == markedId) break;
        Table.Delete();
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
        if (at == rows.size() && at > 0) --at;
        break;
      case 6:
        if (random() % 2 == 0) {
          Table.First();
          at = 0;
        } else {
          Table.Last();
          at = rows.size() - 1;
        }
        break;
      default:
        if (random() % 2 == 0) {
          mark = Table.GetBookmark();
          markedId = rows[at].Id;
        } else {
          Table.GotoBookmark(mark);
          at = static_cast<std::size_t>(
              std::find_if(rows.begin(), rows.end(), [&](const TShown& row) { return row.Id == markedId; }) -
              rows.begin());
        }
        break;
    }
    ASSERT_LT(at, rows.size());
    ASSERT_EQ(Shown(), rows[at]) << "step " << step;
    ASSERT_EQ(CopiedInteger(Field("Id")), rows[at].Id) << "step " << step;
    ASSERT_EQ(CopiedInteger(Field("Small")) & 0xFFFF, rows[at].Small & 0xFFFF) << "step " << step;
  }
  link.SetDataSource(nullptr);
  source->SetDataSet(nullptr);
}

// A save reads every row through the fields while the table stands on one: each row is written
// with its own values, and the fields show the current row again afterwards.
TEST_F(InPlaceReadTest, ASaveWhileBrowsingWritesEveryRowsOwnValues) {
  TComponentPtr<TrvxBinaryStreamFormat> format = MakeComponent<TrvxBinaryStreamFormat>();
  Table.First();
  Table.Next();
  Table.Next();
  ASSERT_EQ(Shown(), Expected(3));
  TMemoryStream stream;
  Table.SaveToStreamViaFormat(stream, format.get());
  EXPECT_EQ(Shown(), Expected(3));
  TrvxMemTable copy(nullptr);
  for (const char* name : {"Id", "Name", "Code", "Small", "Count"}) {
    const TField& field = Table.FieldByName(name);
    AddField(copy, name, field.DataType(), field.Size());
  }
  copy.Open();
  stream.SetPosition(0);
  copy.LoadFromStreamViaFormat(stream, format.get());
  int32_t id = 0;
  for (copy.First(); !copy.Eof(); copy.Next()) {
    ++id;
    const TShown shown{copy.FieldByName("Id").AsInteger(), copy.FieldByName("Name").AsString(),
                       copy.FieldByName("Code").AsString(), copy.FieldByName("Small").AsInteger(),
                       copy.FieldByName("Count").AsInteger()};
    EXPECT_EQ(shown, Expected(id));
  }
  EXPECT_EQ(id, RowCount);
}

INSTANTIATE_TEST_SUITE_P(BufferCounts, LinkedWalkTest, ::testing::Values(1, 3));

namespace {

// What the store does to the second row while a walk stands on it and reads it in place, after
// an optional preparation before the walk; and the rows a new walk shows afterwards.
struct TRowChange {
  const char* Name;
  std::function<void(TrvxMemTable&, PrvxRecord)> Prepare;
  std::function<void(TrvxMemTable&, PrvxRecord)> Change;
  std::function<void(std::vector<TShown>&)> ExpectAfter;
};

TShown Renamed(int32_t id, const char* name, int32_t small) {
  TShown shown{id, name, "c" + std::to_string(id), small, 60000 + id};
  return shown;
}

std::vector<TRowChange> RowChanges() {
  const auto nothing = [](TrvxMemTable&, PrvxRecord) {};
  const auto original = [](std::vector<TShown>&) {};
  return {
      {"a value written into the stored row", nothing,
       [](TrvxMemTable& table, PrvxRecord stored) {
         table.PopulateField(stored, &table.FieldByName("Name"), Variant("Written"));
         table.PopulateField(stored, &table.FieldByName("Small"), Variant(77));
       },
       [](std::vector<TShown>& rows) { rows[1] = Renamed(2, "Written", 77); }},
      {"an edit posted into the stored row", nothing,
       [](TrvxMemTable& table, PrvxRecord stored) {
         EditRowKeepingVersion(table, stored, {{"Name", Variant("Edited")}, {"Small", 5}});
       },
       [](std::vector<TShown>& rows) { rows[1] = Renamed(2, "Edited", 5); }},
      {"the stored row deleted and freed", nothing, [](TrvxMemTable& table, PrvxRecord stored) { DeleteRow(table, stored); },
       [](std::vector<TShown>& rows) { rows.erase(rows.begin() + 1); }},
      {"an edit undone, its row freed for the version",
       [](TrvxMemTable& table, PrvxRecord stored) {
         EditRowKeepingVersion(table, stored, {{"Name", Variant("Undone")}, {"Small", 6}});
       },
       [](TrvxMemTable& table, PrvxRecord stored) { table.GetCommon().Undo(stored); }, original},
      {"a transaction rolled back, its row freed for the version",
       [](TrvxMemTable& table, PrvxRecord stored) {
         table.GetCommon().IncTransactionLevel();
         EditRowKeepingVersion(table, stored, {{"Name", Variant("Rolled back")}, {"Small", 8}});
       },
       [](TrvxMemTable& table, PrvxRecord) {
         TrvxCommon& store = table.GetCommon();
         store.Rollback();
         store.DecTransactionLevel();
         store.RebuildIndexes();
       },
       original},
      {"the store's rows packed", nothing,
       [](TrvxMemTable& table, PrvxRecord) {
         DeleteRow(table, table.GetCommon().Records()[0]);
         table.GetCommon().PackRecords();
       },
       [](std::vector<TShown>& rows) { rows.erase(rows.begin()); }},
  };
}

class StoreChangeTest : public InPlaceReadTest, public ::testing::WithParamInterface<std::size_t> {};

}  // namespace

// Under the address checks a field read of a freed row fails the run; without the store telling
// the table first, the written values would show through.
TEST_P(StoreChangeTest, AWalkReadingTheStoredRowKeepsShowingItAsItWasWhenItSteppedOntoIt) {
  const TRowChange change = RowChanges()[GetParam()];
  SCOPED_TRACE(change.Name);
  TrvxCommon& store = Table.GetCommon();
  PrvxRecord stored = store.Records()[1];
  change.Prepare(Table, stored);
  Table.First();
  Table.Next();
  // The walk reads the row in place, the case this test is about.
  ASSERT_EQ(store.TableReadingInPlace(), static_cast<TrvxStoreClient*>(&Table));
  const TShown before = Shown();
  EXPECT_EQ(before.Id, 2);

  change.Change(Table, stored);
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(CopiedInteger(Field("Id")), 2);
  EXPECT_EQ(Table.RecNo(), 2);
  EXPECT_EQ(Shown(), before);

  std::vector<TShown> expected;
  for (int32_t id = 1; id <= RowCount; ++id) expected.push_back(Expected(id));
  change.ExpectAfter(expected);
  std::vector<TShown> after;
  for (Table.First(); !Table.Eof(); Table.Next()) after.push_back(Shown());
  // An undone row returns to the end of the row order.
  const auto byId = [](const TShown& a, const TShown& b) { return a.Id < b.Id; };
  std::sort(after.begin(), after.end(), byId);
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Changes, StoreChangeTest, ::testing::Range<std::size_t>(0, RowChanges().size()));

// On a store with room for two tables no walk reads the stored rows in place: a table browsing
// a row that the other table edits and deletes shows live rows only, refreshed onto the next.
TEST_F(InPlaceReadTest, ATableOnASharedStoreKeepsItsCopyWhileTheOtherDeletesTheRow) {
  TrvxMemTable other(nullptr);
  ShareStoreWith(other);
  AddRows();
  other.First();
  other.Next();
  EXPECT_EQ(Table.GetCommon().TableReadingInPlace(), nullptr);
  Table.First();
  Table.Next();
  Table.Edit();
  Field("Name").SetAsString("Other");
  Table.Post();
  Table.Delete();
  const TShown shown{other.FieldByName("Id").AsInteger(), other.FieldByName("Name").AsString(),
                     other.FieldByName("Code").AsString(), other.FieldByName("Small").AsInteger(),
                     other.FieldByName("Count").AsInteger()};
  EXPECT_EQ(shown, Expected(3));
  other.Close();
}

// A stand-alone store takes no lock, so two tables on it both read their rows in place; the store
// names one of them, and the one it no longer names has taken its copy first: its row deleted
// afterwards still shows as it was.
TEST_F(InPlaceReadTest, TwoTablesOnAStandAloneStoreEachKeepTheirRowWhenTheStoreFreesIt) {
  TrvxMemTable other(nullptr);
  ShareStoreWith(other, true);
  AddRows();
  TrvxCommon& store = Table.GetCommon();
  other.First();
  other.Next();
  Table.First();
  Table.Next();
  ASSERT_EQ(store.TableReadingInPlace(), static_cast<TrvxStoreClient*>(&Table));
  // A step with no fill of a buffer in between: nothing else has the first table take its copy.
  other.Next();
  ASSERT_EQ(store.TableReadingInPlace(), static_cast<TrvxStoreClient*>(&other));
  DeleteRow(Table, store.Records()[1]);
  DeleteRow(Table, store.Records()[2]);
  EXPECT_EQ(Shown(), Expected(2));
  EXPECT_EQ(other.FieldByName("Name").AsString(), "Name 3");
  EXPECT_EQ(other.FieldByName("Id").AsInteger(), 3);
  other.Close();
}

// A grid draws its rows by making each row of its link's window the active one in turn: every
// row then shows its own values, read in place and through the copying path alike, while the
// walk moves the window down the table and back.
TEST_F(InPlaceReadTest, EachRowOfALinksWindowShowsItsOwnValues) {
  AddRows(RowCount + 1, 12, "");
  TComponent owner(nullptr);
  auto* source = CreateComponent<TDataSource>(owner);
  source->SetDataSet(&Table);
  RowLink link;
  link.SetBufferCount(4);
  link.SetDataSource(source);
  const auto drawWindow = [&] {
    const int active = link.ActiveRecord();
    const int32_t activeId = Field("Id").AsInteger();
    std::vector<int32_t> ids;
    for (int row = 0; row < link.RecordCount(); ++row) {
      link.SetActiveRecord(row);
      const TShown shown = Shown();
      EXPECT_EQ(shown, Expected(shown.Id));
      EXPECT_EQ(CopiedInteger(Field("Id")), shown.Id);
      ids.push_back(shown.Id);
    }
    link.SetActiveRecord(active);
    EXPECT_EQ(Field("Id").AsInteger(), activeId);
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  };
  int steps = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    drawWindow();
    ++steps;
  }
  for (Table.Last(); !Table.Bof(); Table.Prior()) drawWindow();
  EXPECT_EQ(steps, 12);
  link.SetDataSource(nullptr);
  source->SetDataSet(nullptr);
}

// A filter switched on after the table opened rules every step of the walks that follow, and
// switched off again lets them show every row.
TEST_F(InPlaceReadTest, AFilterSwitchedOnAndOffRulesTheWalksThatFollow) {
  Table.SetOnFilterRecord([](TDataSet& data, bool& accept) { accept = data.FieldByName("Id").AsInteger() % 2 == 1; });
  const auto walk = [&] {
    std::vector<TShown> shown;
    for (Table.First(); !Table.Eof(); Table.Next()) shown.push_back(Shown());
    return shown;
  };
  const std::vector<TShown> all{Expected(1), Expected(2), Expected(3), Expected(4), Expected(5)};
  const std::vector<TShown> odd{Expected(1), Expected(3), Expected(5)};
  EXPECT_EQ(walk(), all);
  Table.SetFiltered(true);
  EXPECT_EQ(walk(), odd);
  Table.SetFiltered(false);
  EXPECT_EQ(walk(), all);
  Table.SetFiltered(true);
  Table.Close();
  Table.Open();
  AddRows();
  EXPECT_EQ(walk(), odd);
}
