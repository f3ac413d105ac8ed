/*
 * Exercises the key side of an open table: key searches, ranges, index changes under the table,
 * lookups, master-detail links, and locks seen from another process. A typical test builds a small
 * table from generated rows, opens it, puts it in a known state, acts on it, and then reads the
 * IDs back to see which rows show and in what order. Many steps continue from the position or
 * range that the step before them left, so their order is part of the test. The lock tests share
 * this fixture and add a child process, because a lock must be judged from outside the engine that
 * took it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "db/components/qorvex_table.h"
#include "db/engine/cursor/editing_test_support.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "platform/data/data_source.h"
#include "table_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::components_tests {
namespace {

// The scroll log lives in the fixture and not in a test, because the event handlers hold a pointer
// to the fixture and go on appending for as long as the table fires events.
class QorvexTableKeys : public TTableTest {
 protected:
  // Records the scroll events of the table as "B" (before) and "A" (after).
  std::string& Events(TQORVEXTable& table) {
    // Hooking happens when this is called, so a test that opens its table first gets no events
    // from the opening. The returned reference stays live: clear it before a step and read it
    // after.
    table.BeforeScroll = [this](TDataSet&) { FEvents += "B"; };
    table.AfterScroll = [this](TDataSet&) { FEvents += "A"; };
    FEvents.clear();
    return FEvents;
  }

 private:
  // One log serves each table passed to Events, and hooking a second table clears what the first
  // one recorded.
  std::string FEvents;
};

TEST_F(QorvexTableKeys, KeySearchesFireTheirScrollEventsAsWritten) {
  TTable& table = Table(Pool(Rows(10)));
  table.Open();
  std::string& events = Events(table);
  // The cases run on one table and depend on their order. The missing key 99 expects ID 4 because
  // the search before it stopped there. An exact search fires "B" before it knows the outcome and
  // "A" just when it arrives, so a miss leaves "B". A nearest search fires "A" alone, and with 99
  // beyond the last of ten rows it ends on row 10.
  const struct {
    const char* what;
    std::function<bool()> search;
    bool found;
    int32_t id;
    const char* events;
  } cases[] = {
      {"GotoKey found", [&] { return table.FindKey({Variant(4)}); }, true, 4, "BA"},
      {"GotoKey missing stays", [&] { return table.FindKey({Variant(99)}); }, false, 4, "B"},
      {"GotoNearest found", [&] { table.FindNearest({Variant(7)}); return true; }, true, 7, "A"},
      {"GotoNearest missing moves on", [&] { table.FindNearest({Variant(99)}); return true; }, true, 10, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    EXPECT_EQ(c.search(), c.found);
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), c.id);
    EXPECT_EQ(events, c.events);
  }
  // SetKey and GotoKey by hand, as FindKey does it.
  table.SetKey();
  // After SetKey this assignment fills the search key and not the current record, so row 10, where
  // the last case ended, is not changed.
  table.FieldByName("ID").SetAsInteger(2);
  events.clear();
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(events, "BA");
}

TEST_F(QorvexTableKeys, RangesLimitTheRowsUntilCancelled) {
  TTable& table = Table(Pool(Rows(20)));
  table.SetIndexFieldNames("ID");
  table.Open();
  EXPECT_FALSE(table.Ranged());
  table.SetRange({Variant(5)}, {Variant(9)});
  EXPECT_TRUE(table.Ranged());
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{5, 6, 7, 8, 9}));
  // The second range is built by hand: the assignments after SetRangeStart and SetRangeEnd fill
  // the lower and the upper key, and ApplyRange then replaces the range 5 to 9. The upper key 30
  // lies past the last row, so 18 to 30 shows 18, 19 and 20.
  table.SetRangeStart();
  table.FieldByName("ID").SetAsInteger(18);
  table.SetRangeEnd();
  table.FieldByName("ID").SetAsInteger(30);
  table.ApplyRange();
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{18, 19, 20}));
  table.CancelRange();
  EXPECT_FALSE(table.Ranged());
  EXPECT_EQ(Ids(table).size(), 20u);
}

// An index deleted while the table is open. Deleting the index the table reads leaves it on the
// primary index (physical order without one), with no range and no index selection; deleting
// another index keeps the table on its own index with its range. Either way the table and its
// cursor agree afterwards: ranges, index changes, moves, bookmarks and edits work on, and the table
// opens again. A shared table cannot delete an index, and the refusal leaves it as it was.
TEST_F(QorvexTableKeys, AnIndexDeletedUnderTheOpenTableLeavesTableAndCursorAgreeing) {
  // Read is the index the table stands on, Other is ByPoints, Primary is the index with the empty
  // name, and All removes them together.
  enum class TDelete { Read, Other, Primary, All };
  // ByFieldNames selects the index through its field "Name" instead of by its name, which decides
  // whether IndexName or IndexFieldNames has to survive or be emptied. Exclusive false is the case
  // where the deletion must be refused.
  struct TCase {
    const char* Name;
    TDelete Delete;
    bool ByFieldNames;
    bool Ranged;
    bool Exclusive;
  };
  const TCase cases[] = {
      {"the index read", TDelete::Read, false, false, true},
      {"the index read, ranged", TDelete::Read, false, true, true},
      {"the index read by its fields, ranged", TDelete::Read, true, true, true},
      {"another index", TDelete::Other, false, false, true},
      {"another index, ranged", TDelete::Other, false, true, true},
      {"the primary index, ranged", TDelete::Primary, false, true, true},
      {"every index, ranged", TDelete::All, false, true, true},
      {"shared, refused", TDelete::Read, false, true, false},
  };
  const std::vector<TPoolRow> rows = Rows(30);
  std::vector<int32_t> all(rows.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i + 1);
  // The expected size of the range is counted from the source rows, with both bounds included as
  // in SetRange, so it does not rely on the index under test.
  const std::size_t inRange =
      static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const TPoolRow& row) {
        return row.Name >= "Player1100" && row.Name <= "Player1600";
      }));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTable& table = Table(Pool(rows));
    table.SetExclusive(c.Exclusive);
    if (c.ByFieldNames) {
      table.SetIndexFieldNames("Name");
    } else {
      table.SetIndexName("ByName");
    }
    table.Open();
    if (c.Ranged) table.SetRange({Variant("Player1100")}, {Variant("Player1600")});
    const std::vector<int32_t> before = Ids(table);
    ASSERT_EQ(before.size(), c.Ranged ? inRange : 30u);
    // Puts the table on its second row, so that the index changes while the cursor stands inside
    // the rows and not at an end.
    table.First();
    table.Next();
    uint16_t refused = 0;
    switch (c.Delete) {
      case TDelete::Read:
        // The code is caught here because the shared case raises one and the test must go on to
        // check that nothing changed.
        refused = RaisedCode([&] { table.DeleteIndex("ByName"); });
        break;
      case TDelete::Other:
        table.DeleteIndex("ByPoints");
        break;
      case TDelete::Primary:
        table.DeleteIndex("");
        break;
      case TDelete::All:
        table.DeleteAllIndexes();
        break;
    }
    // Deleting the primary index counts as keeping, since the table reads through ByName and never
    // stood on the primary one.
    const bool keeps = !c.Exclusive || c.Delete == TDelete::Other || c.Delete == TDelete::Primary;
    if (!c.Exclusive) {
      EXPECT_EQ(refused, QORVEX_NEEDEXCLACCESS);
    }
    if (keeps) {
      EXPECT_EQ(table.IndexName(), c.ByFieldNames ? "" : "ByName");
      EXPECT_EQ(table.IndexFieldNames(), c.ByFieldNames ? "Name" : "");
      EXPECT_EQ(table.Ranged(), c.Ranged);
      EXPECT_EQ(Ids(table), before);
    } else {
      EXPECT_EQ(table.IndexName(), "");
      EXPECT_EQ(table.IndexFieldNames(), "");
      EXPECT_FALSE(table.Ranged());
      std::vector<int32_t> now = Ids(table);
      // With no index left the rows come in physical order, which need not be ID order, so just
      // the set of rows is compared. When the primary index remains, the order is checked too.
      if (c.Delete == TDelete::All) std::sort(now.begin(), now.end());
      EXPECT_EQ(now, all);
    }
    table.CancelRange();
    EXPECT_FALSE(table.Ranged());
    EXPECT_EQ(Ids(table).size(), 30u);
    table.SetIndexName("");
    EXPECT_EQ(Ids(table).size(), 30u);
    const bool byNameRemains = c.Delete == TDelete::Other || c.Delete == TDelete::Primary || !c.Exclusive;
    if (byNameRemains) {
      table.SetIndexName("ByName");
      table.SetRange({Variant("Player1100")}, {Variant("Player1600")});
      EXPECT_EQ(Ids(table).size(), inRange);
      table.CancelRange();
    } else {
      // Once ByName is gone, selecting it must raise, and the failed selection must leave the
      // table readable with its 30 rows.
      EXPECT_EQ(RaisedCode([&] { table.SetIndexName("ByName"); }), QORVEX_INVALIDINDEXNAME);
      EXPECT_EQ(Ids(table).size(), 30u);
    }
    table.Last();
    table.Prior();
    // The mark is taken on the row before the last, and First then moves away, so GotoBookmark has
    // to find the row again through the index the table now uses.
    const TBookmark mark = table.GetBookmark();
    const int32_t marked = table.FieldByName("ID").AsInteger();
    table.First();
    table.GotoBookmark(mark);
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), marked);
    table.Edit();
    table.FieldByName("Points").SetAsInteger(500);
    table.Post();
    // One row is added and one deleted, so the count returns to 30, both now and after the table
    // is opened again.
    table.Append();
    table.FieldByName("Name").SetAsString("Newcomer");
    table.FieldByName("Team").SetAsString("T9");
    table.Post();
    table.First();
    table.Delete();
    EXPECT_EQ(Ids(table).size(), 30u);
    table.Close();
    table.Open();
    EXPECT_EQ(Ids(table).size(), 30u);
    table.Close();
  }
}

// An index added while the table is open keeps the table on its index and range; a primary index
// added to a table without one turns the physical order the table read into that index, and the
// table takes its bookmarks: moves, searches and edits work on.
TEST_F(QorvexTableKeys, AnIndexAddedUnderTheOpenTableLeavesTableAndCursorAgreeing) {
  engine_tests::CreatePoolTable(*Database->Handle(), "NoKey", 0, true);
  {
    // The writer opens the table exclusively, so it has to be closed before the component asks for
    // exclusive use of the same table below.
    TDataCursor writer(Database->Handle());
    writer.SetTableName("NoKey");
    writer.SetExclusive(true);
    writer.OpenCursor();
    engine_tests::TPoolWriter pool(writer);
    for (const TPoolRow& row : Rows(10)) pool.Append(row);
    writer.CloseCursor();
  }
  TTable& table = Table("NoKey");
  table.SetExclusive(true);
  table.Open();
  // The table stands on row 2 when the primary index is added, and the next move starts from that
  // position under the new index.
  table.Next();
  table.AddIndex("", "ID", {ixPrimary});
  table.Next();
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(table.FindKey({Variant(4)}));
  const TBookmark mark = table.GetBookmark();
  table.Last();
  table.GotoBookmark(mark);
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 4);
  // The range is set on the new primary index over ID. Adding ByTeam afterwards must leave both
  // that index and the limits 3 to 6 in force.
  table.SetRange({Variant(3)}, {Variant(6)});
  table.Next();
  table.AddIndex("ByTeam", "Team", {});
  EXPECT_TRUE(table.Ranged());
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{3, 4, 5, 6}));
  table.CancelRange();
  table.SetIndexName("ByTeam");
  EXPECT_EQ(Ids(table).size(), 10u);
  // Points is not part of the ByTeam key, so the edited record keeps its place and Delete then
  // removes that same record, leaving 9 of 10.
  table.Edit();
  table.FieldByName("Points").SetAsInteger(77);
  table.Post();
  table.Delete();
  EXPECT_EQ(Ids(table).size(), 9u);
  table.Close();
}

TEST_F(QorvexTableKeys, LookupIndexFollowsCaseAndPrefixRules) {
  TTable& table = Table(Pool(Rows(3)));
  // An empty index name means the primary index, while nullptr means that no index fits. Field
  // names match in any case and must be whole: "Team" fits as the first field of ByTeamName, "Tea"
  // does not. For text the case option must agree with the index, so "Name" finds ByName just
  // without regard to case; for the integer ID the option makes no difference.
  const struct {
    const char* fields;
    bool caseInsensitive;
    const char* index;  // nullptr: none
  } cases[] = {
      {"Name", true, "ByName"},       {"Name", false, nullptr},      {"Points", false, nullptr},
      {"ID", true, ""},               {"ID", false, ""},             {"Team", false, "ByTeamName"},
      {"team", false, "ByTeamName"},  {"Tea", false, nullptr},       {"Team;Name", false, "ByTeamName"},
      {"TEAM;name", false, "ByTeamName"}, {"Team", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + (c.caseInsensitive ? " ci" : ""));
    const TIndexDef* index = table.GetLookupIndexForFields(c.fields, c.caseInsensitive);
    if (c.index == nullptr) {
      EXPECT_EQ(index, nullptr);
    } else {
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(index->Name(), c.index);
    }
  }
  // "Team" is a valid field, so the message shows that each name in the list is checked and that
  // the failing one is reported, even with no list to fill.
  EXPECT_EQ(RaisedMessage([&] { table.GetFieldDefList(nullptr, "Team;Nope"); }), "Field 'Nope' not found");
}

TEST_F(QorvexTableKeys, LookupCursorIsReusedUntilTheFieldsChange) {
  TTable& table = Table(Pool(Rows(12)));
  table.Open();
  TDataCursor* first = table.GetLookupCursor("Name", true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->IndexName, "ByName");
  // The same pointer coming back is the proof of reuse; a new clone over the same index would pass
  // a check of IndexName alone.
  EXPECT_EQ(table.GetLookupCursor("Name", true), first);
  TDataCursor* other = table.GetLookupCursor("Team", false);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->IndexName, "ByTeamName");
  // No index for the fields: the answer nil is remembered too.
  EXPECT_EQ(table.GetLookupCursor("Points", false), nullptr);
  EXPECT_EQ(table.GetLookupCursor("Points", false), nullptr);
  // Locate through the clone moves the table's own cursor to the found record.
  EXPECT_TRUE(table.Locate("Name", Variant("player1595"), {loCaseInsensitive}));
  // The search text was in lower case, so reaching row 6, "Player1595", also shows that the case
  // option was applied.
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 6);
  // Inside a range no clone is made, and locating stays in the range.
  table.SetRange({Variant(1)}, {Variant(3)});
  EXPECT_EQ(table.GetLookupCursor("Team", false), nullptr);
  // "Player1595" is row 6, outside the range 1 to 3, and must not be found though it exists;
  // "Player1919" is row 2 and is.
  EXPECT_FALSE(table.Locate("Name", Variant("Player1595"), {}));
  EXPECT_TRUE(table.Locate("Name", Variant("Player1919"), {}));
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 2);
  table.Close();
}

TEST_F(QorvexTableKeys, DetailFollowsItsMasterAndNewRecordsTakeItsKey) {
  std::vector<TPoolRow> teams = {{"Alpha", 1, "T0"}, {"Beta", 2, "T1"}, {"Gamma", 3, "T4"}};
  TTable& master = Table(Pool(teams));
  TTable& detail = Table(Pool(Rows(15)));
  auto* source = CreateComponent<TDataSource>(*Owner);
  source->SetDataSet(&master);
  detail.SetIndexFieldNames("Team");
  detail.SetMasterFields("Team");
  detail.SetMasterSource(source);
  master.Open();
  detail.Open();
  // Walks the detail from its start on each call, so the result reflects the range the master's
  // current record has set by then.
  auto teamsOf = [&] {
    std::vector<std::string> seen;
    for (detail.First(); !detail.Eof(); detail.Next()) seen.push_back(detail.FieldByName("Team").AsString());
    return seen;
  };
  EXPECT_EQ(teamsOf(), std::vector<std::string>(3, "T0"));
  master.Next();
  EXPECT_EQ(teamsOf(), std::vector<std::string>(3, "T1"));
  // Team is left unset on purpose: the master stands on T1, and the new row must take that value
  // to appear in the range and raise its count from 3 to 4.
  detail.Append();
  detail.FieldByName("Name").SetAsString("Newcomer");
  detail.Post();
  EXPECT_EQ(teamsOf(), std::vector<std::string>(4, "T1"));
  master.Last();
  EXPECT_EQ(teamsOf(), std::vector<std::string>(3, "T4"));
  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0]->FieldName(), "Team");
  // The detail list holds the fields of the whole index, Team and Name, though just Team is linked
  // to the master.
  ASSERT_EQ(detailFields.size(), 2u);
  EXPECT_EQ(detailFields[1]->FieldName(), "Name");
  // A master closing lifts the range.
  master.Close();
  EXPECT_FALSE(detail.Ranged());
  // Fifteen generated rows and the appended one.
  EXPECT_EQ(Ids(detail).size(), 16u);
  // The detail already takes its master from this table, so making the detail the master in turn
  // would close a ring. SetMasterSource must raise instead of linking.
  EXPECT_EQ(RaisedMessage([&] {
              auto* back = CreateComponent<TDataSource>(*Owner);
              back->SetDataSet(&detail);
              master.SetMasterSource(back);
            }),
            "Circular data links are not allowed.");
}

TEST_F(QorvexTableKeys, DetailWithoutIndexSelectionLinksThroughThePrimaryIndex) {
  TTable& master = Table(Pool(Rows(3)));
  TTable& detail = Table(Pool(Rows(3)));
  auto* source = CreateComponent<TDataSource>(*Owner);
  source->SetDataSet(&master);
  detail.SetMasterFields("ID");
  detail.SetMasterSource(source);
  master.Open();
  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  detail.Open();
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0]->FieldName(), "ID");
  // The master stands on its first row, ID 1, and with no index chosen the link runs over ID, so
  // one detail row matches.
  EXPECT_EQ(Ids(detail), (std::vector<int32_t>{1}));
}

TEST_F(QorvexTableKeys, GotoCurrentMovesToTheOtherComponentsRecord) {
  const std::string name = Pool(Rows(8));
  TTable& one = Table(name);
  TTable& two = Table(name);
  one.Open();
  two.Open();
  two.FindKey({Variant(6)});
  std::string& events = Events(one);
  one.GotoCurrent(two);
  EXPECT_EQ(one.FieldByName("ID").AsInteger(), 6);
  EXPECT_EQ(events, "BA");
  // This table has the same structure and equal rows but is a different table, which is enough for
  // a refusal. The refused call must leave the first table on row 6.
  TTable& stranger = Table(Pool(Rows(8)));
  stranger.Open();
  EXPECT_EQ(RaisedMessage([&] { one.GotoCurrent(stranger); }), "Source and destination tables are incompatible.");
  EXPECT_EQ(one.FieldByName("ID").AsInteger(), 6);
  two.Close();
  EXPECT_NE(RaisedMessage([&] { two.GotoCurrent(one); }).find("closed dataset"), std::string::npos);
}

// Another program: a child process with its own engine that opens the table and answers 1 when
// it could take the lock, 0 when it was refused.
class QorvexTableLocks : public QorvexTableKeys {
 protected:
  // The answer travels back as the child's exit value, so a refusal raised as an engine error is
  // turned into 0 there. The directory path is read beforehand, which lets the child open the
  // table with its own engine and not through this process's handle.
  int InAnotherProgram(const std::string& name, const std::function<bool(TDataCursor&)>& body) {
    const std::string path = Database->Handle()->DirectoryPath;
    return test_support::RunInChild([&] {
      engine_tests::TOtherProgramCursor other(path, name);
      bool taken = false;
      try {
        taken = body(other.Cursor);
      } catch (const EQORVEXEngineError&) {
        taken = false;
      }
      return taken ? 1 : 0;
    });
  }
};

TEST_F(QorvexTableLocks, TableLocksAndSemaphoresHoldAgainstAnotherProgram) {
  const std::string name = Pool(Rows(4));
  TTable& table = Table(name);
  EXPECT_NE(RaisedMessage([&] { table.LockTable(); }).find("closed dataset"), std::string::npos);
  table.Open();
  // A refused table lock is raised and not returned, so reaching the return means the lock was
  // taken. The semaphore call reports by its result instead.
  auto writeLock = [](TDataCursor& cursor) {
    cursor.UserWriteLockTable();
    return true;
  };
  EXPECT_FALSE(table.TableIsLocked());
  table.LockTable();
  EXPECT_TRUE(table.TableIsLocked());
  EXPECT_EQ(InAnotherProgram(name, writeLock), 0);
  table.UnlockTable();
  EXPECT_FALSE(table.TableIsLocked());
  EXPECT_EQ(InAnotherProgram(name, writeLock), 1);

  EXPECT_TRUE(table.LockSemaphore(7));
  EXPECT_EQ(InAnotherProgram(name, [](TDataCursor& cursor) { return cursor.UserLockSemaphore(7); }), 0);
  // Semaphore 8 is free while 7 is held, so the locks are separate for each number.
  EXPECT_EQ(InAnotherProgram(name, [](TDataCursor& cursor) { return cursor.UserLockSemaphore(8); }), 1);
  EXPECT_TRUE(table.UnlockSemaphore(7));
  EXPECT_EQ(InAnotherProgram(name, [](TDataCursor& cursor) { return cursor.UserLockSemaphore(7); }), 1);
}

TEST_F(QorvexTableLocks, RecordIsLockedAnswersFalseForARecordDeletedElsewhere) {
  const std::string name = Pool(Rows(4));
  TTable& table = Table(name);
  table.Open();
  table.FindKey({Variant(2)});
  EXPECT_FALSE(table.RecordIsLocked());
  table.Edit();
  EXPECT_TRUE(table.RecordIsLocked());
  // Ends the edit and with it the record lock, which would otherwise stand in the way of the
  // deletion by the other session.
  table.Cancel();
  // Another session deletes the record the table stands on.
  TOtherUser user(Database->Handle()->DirectoryPath, name);
  TDataCursor& other = user.Cursor;
  other.OpenCursor();
  // The size is read after OpenCursor, and the buffer must hold a full record because the cursor
  // writes into it directly.
  std::vector<uint8_t> record(other.RecordBufferSize);
  other.SetToBegin();
  ASSERT_EQ(other.GetNextRecord(record.data()), 0);
  // The second read from the start reaches ID 2, the record the table stands on; the same buffer
  // then tells DeleteRecord which record to remove.
  ASSERT_EQ(other.GetNextRecord(record.data()), 0);
  other.DeleteRecord(record.data(), true);
  other.CloseCursor();
  // The table has not moved or read again, so it still stands on the deleted record, and the
  // question must be answered with false and not with an error.
  EXPECT_FALSE(table.RecordIsLocked());
}

}  // namespace
}  // namespace kestrova::components_tests
