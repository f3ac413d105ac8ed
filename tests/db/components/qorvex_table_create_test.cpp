/*
 * Creates and restructures tables through the table component, then checks them through an engine
 * cursor or a second component, so that what is compared comes from the table and not from the
 * lists that asked for it. Creation turns field and index definitions, or the persistent fields
 * where there are no definitions, into engine definitions whose keys are field numbers.
 * Restructuring loads lists with the present structure, edits them and has the table rebuilt to
 * match, so a field missing from the list is dropped. Cursors opened for checking belong to the
 * fixture and must go before its database does.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "db/components/restructure_field_defs.h"
#include "db/components/restructure_index_defs.h"
#include "db/support/errors.h"
#include "platform/data/field_def.h"
#include "platform/data/integer_field.h"
#include "platform/data/string_field.h"
#include "platform/io/string_list.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

// A table component the designer holds: opening and closing an in-memory one make and drop it.
class TDesignedTable : public TTable {
 public:
  using TTable::TTable;

 protected:
  bool Designing() const override { return true; }
};

class QorvexTableCreate : public TTableTest {
 protected:
  TDataCursor& EngineCursor(const std::string& tableName) {
    // Held by pointer, so a reference returned earlier stays valid when a later call makes the
    // vector grow.
    Cursors.push_back(std::make_unique<TDataCursor>(Database->Handle()));
    Cursors.back()->SetTableName(tableName);
    Cursors.back()->OpenCursor();
    return *Cursors.back();
  }

  static TFieldDefinition FieldNamed(TDataCursor& cursor, const std::string& name) {
    TFieldDefinition definition;
    cursor.GetFieldDefinitionByName(name, definition);
    return definition;
  }

  // The pool table's rows by name: name -> points.
  static std::map<std::string, int32_t> Points(TQORVEXTable& table) {
    // Rows are keyed by name, so two rows with the same name would fall together. The helper also
    // opens and closes the table itself and leaves it closed for whatever the test does next.
    std::map<std::string, int32_t> points;
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      points[table.FieldByName("Name").AsString()] = table.FieldByName("Points").AsInteger();
    }
    table.Close();
    return points;
  }

  void TearDown() override {
    // The cursors were built on the database's handle, so they are destroyed before the base class
    // takes the database down.
    Cursors.clear();
    TTableTest::TearDown();
  }

  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

TEST_F(QorvexTableCreate, CreatedTableReadsBackItsFieldsAndIndexesPrimaryFirst) {
  TTable& table = Table("Made");
  table.FieldDefs().Add("Name", ftString, 20);
  // For BCD the component's size means decimals. The engine therefore gets size 0 and 4 decimals,
  // and reading the table back turns them into size 4 again.
  table.FieldDefs().Add("Amount", ftBCD, 4);
  // Third in the list, so it becomes field number 3. The index checks below rely on that.
  table.FieldDefs().Add("Id", ftInteger, 0, true);
  // The primary index listed second is moved first.
  table.IndexDefs().Add("ByName", "Name", {ixCaseInsensitive});
  table.IndexDefs().Add("", "Id", {ixPrimary, ixUnique});
  table.CreateTable();
  EXPECT_FALSE(table.Active());
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_TRUE(table.IndexDefs().Items(0).Options().Contains(ixPrimary));
  EXPECT_EQ(table.IndexDefs().Items(1).Name(), "ByName");

  TDataCursor& cursor = EngineCursor("Made");
  const TFieldDefinition name = FieldNamed(cursor, "Name");
  const TFieldDefinition amount = FieldNamed(cursor, "Amount");
  const TFieldDefinition id = FieldNamed(cursor, "Id");
  EXPECT_EQ(name.DataType, dtString);
  EXPECT_EQ(name.Size, 20);
  EXPECT_EQ(amount.DataType, dtBCD);
  EXPECT_EQ(amount.Size, 0);
  EXPECT_EQ(amount.Decimals, 4);
  EXPECT_EQ(id.DataType, dtInteger);
  EXPECT_EQ(id.Size, 0);
  EXPECT_EQ(id.Required, 1);
  EXPECT_EQ(static_cast<int>(id.FieldNo), 3);
  EXPECT_FALSE(cursor.GetNoPrimaryIndex());
  // The count leaves out the primary index, which sits in slot 0. One secondary index is left, in
  // slot 1.
  EXPECT_EQ(cursor.GetIndexCount(), 1);
  TIndexDefinition primary;
  cursor.GetIndexDefinition(0, primary);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  // Keys are field numbers starting at 1, not places in the list: Id is 3, and Name, the key of
  // the other index, is 1.
  EXPECT_EQ(static_cast<int>(primary.KeyFields[0]), 3);
  TIndexDefinition byName;
  cursor.GetIndexDefinition(1, byName);
  EXPECT_EQ(byName.Name.Get(), "ByName");
  EXPECT_EQ(byName.CaseInsensitive, 1);
  EXPECT_EQ(static_cast<int>(byName.KeyFields[0]), 1);
  cursor.CloseCursor();

  // Read back through a fresh component: the same definitions.
  TTable& reader = Table("Made");
  // This component was given no definitions, so what Update fills in can only come from the table.
  reader.IndexDefs().Update();
  ASSERT_EQ(reader.IndexDefs().Count(), 2);
  EXPECT_EQ(reader.IndexDefs().Items(0).Fields(), "Id");
  EXPECT_EQ(reader.IndexDefs().Items(1).Fields(), "Name");
  reader.FieldDefs().Update();
  ASSERT_EQ(reader.FieldDefs().Count(), 3);
  EXPECT_EQ(reader.FieldDefs().Items(1).DataType(), ftBCD);
  EXPECT_EQ(reader.FieldDefs().Items(1).Size(), 4);
}

TEST_F(QorvexTableCreate, WithoutFieldDefsThePersistentDataFieldsDefineTheTable) {
  TTable& table = Table("FromFields");
  auto* code = CreateComponent<TIntegerField>(*Owner);
  code->SetFieldName("Code");
  code->SetRequired(true);
  code->SetDataSet(&table);
  auto* label = CreateComponent<TStringField>(*Owner);
  label->SetFieldName("Label");
  label->SetSize(15);
  label->SetDataSet(&table);
  auto* twice = CreateComponent<TIntegerField>(*Owner);
  twice->SetFieldName("Twice");
  // A calculated field has nothing to store, so it is left out: three fields on the component give
  // two in the table.
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&table);
  table.CreateTable();
  // Creating the table has also filled the definitions from the fields, in their order.
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs().Items(1).Name(), "Label");
  TDataCursor& cursor = EngineCursor("FromFields");
  EXPECT_EQ(cursor.LogicalFieldCount, 2);
  EXPECT_EQ(FieldNamed(cursor, "Code").Required, 1);
  EXPECT_EQ(FieldNamed(cursor, "Label").Size, 15);
}

TEST_F(QorvexTableCreate, WithoutPrimaryIndexEverySecondaryKeepsItsSlot) {
  TTable& table = Table("Loose");
  table.FieldDefs().Add("Code", ftInteger);
  table.FieldDefs().Add("Label", ftString, 10);
  table.IndexDefs().Add("ByLabel", "Label", {});
  table.IndexDefs().Add("ByCode", "Code", {ixUnique});
  table.CreateTable();
  TDataCursor& cursor = EngineCursor("Loose");
  // With no primary index both secondaries still have to arrive. Treating the first one listed as
  // primary would leave a count of 1.
  EXPECT_TRUE(cursor.GetNoPrimaryIndex());
  EXPECT_EQ(cursor.GetIndexCount(), 2);
  cursor.CloseCursor();
  // No index definitions at all: a table in physical order.
  TTable& plain = Table("Plain");
  plain.FieldDefs().Add("Code", ftInteger);
  plain.CreateTable();
  TDataCursor& plainCursor = EngineCursor("Plain");
  EXPECT_TRUE(plainCursor.GetNoPrimaryIndex());
  EXPECT_EQ(plainCursor.GetIndexCount(), 0);
}

TEST_F(QorvexTableCreate, CreatingFailsCleanly) {
  TTable& open = Table(Pool(Rows(2)));
  open.Open();
  // An active component is refused for being open, before the question of an existing table comes
  // up. That is why it is closed before the next attempt.
  EXPECT_NE(RaisedMessage([&] { open.CreateTable(); }).find("open dataset"), std::string::npos);
  open.Close();
  // Over an existing table: the engine's refusal, and the table is as it was.
  EXPECT_EQ(RaisedCode([&] { open.CreateTable(); }), QORVEX_TABLEEXISTS);
  open.Open();
  EXPECT_EQ(open.RecordCount(), 2);
  open.Close();
  // Too many fields or indexes are refused before the engine is asked.
  TTable& wide = Table("Wide");
  // The loop runs up to and including the limit, so it adds one field more than is allowed. The
  // index loop below does the same.
  for (int i = 0; i <= TDataCursor::MaxLogicalFields; ++i)
    wide.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  EXPECT_EQ(RaisedCode([&] { wide.CreateTable(); }), QORVEX_FLDLIMIT);
  TTable& indexed = Table("Indexed");
  indexed.FieldDefs().Add("Code", ftInteger);
  for (int i = 0; i <= kestrova::MaxSecondaryIndexSlot; ++i)
    indexed.IndexDefs().Add("I" + std::to_string(i), "Code", {});
  EXPECT_EQ(RaisedCode([&] { indexed.CreateTable(); }), QORVEX_INDEXLIMIT);
  // Both refusals must come before anything is written, so neither table may exist afterwards.
  EXPECT_FALSE(wide.Exists());
  EXPECT_FALSE(indexed.Exists());
}

TEST_F(QorvexTableCreate, InMemoryTableAtDesignTimeIsMadeOnOpenAndDroppedOnClose) {
  auto* table = CreateComponent<TDesignedTable>(*Owner);
  table->SetDatabaseName("Memory");
  table->SetTableName("Scratch");
  ASSERT_TRUE(table->InMemory());
  // Opening at design time creates the table from the field definitions. With none there is
  // nothing to create, so the user gets a message that says what to do.
  EXPECT_EQ(RaisedMessage([&] { table->Open(); }),
            "You must define at least one field before you can open an in-memory table at design-time");
  table->FieldDefs().Add("Code", ftInteger);
  table->FieldDefs().Add("Label", ftString, 12);
  table->Open();
  EXPECT_TRUE(table->Active());
  table->Append();
  table->FieldByName("Code").SetAsInteger(7);
  table->Post();
  EXPECT_EQ(table->RecordCount(), 1);
  table->Close();
  // Closing in the designer drops the table along with the row just posted.
  EXPECT_FALSE(table->Exists());
  // Outside the designer an in-memory table must exist already.
  TTable& running = Table("Scratch", "Memory");
  // The same name through an ordinary component: the table went with the Close above, and outside
  // design time opening doesn't create it.
  EXPECT_NE(RaisedCode([&] { running.Open(); }), 0);
}

// ---- Restructuring

class QorvexTableRestructure : public QorvexTableCreate {
 protected:
  // The pool table with rows, and a component on it whose restructure lists hold its structure.
  TTable& PoolTable(int rows) {
    TTable& table = Table(Pool(Rows(rows)));
    // The lists describe the whole structure wanted, not only the changes. Loading the present one
    // first is what keeps the fields and indexes a test doesn't touch.
    table.RestructureFieldDefs().Update();
    table.RestructureIndexDefs().Update();
    return table;
  }
};

TEST_F(QorvexTableRestructure, ListsReadTheTablesStructure) {
  TTable& table = PoolTable(0);
  const TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  // The four fields are ID, Name, Points and Team, numbered 1 to 4 in that order. Later tests use
  // these numbers and the four indexes checked below.
  ASSERT_EQ(fields.Count(), 4);
  EXPECT_EQ(fields.Items(0).DataType(), ftAutoInc);
  EXPECT_EQ(fields.Items(1).Name(), "Name");
  EXPECT_EQ(fields.Items(1).Size(), 20);
  EXPECT_EQ(fields.Items(3).FieldNo(), 4);
  const TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  ASSERT_EQ(indexes.Count(), 4);
  EXPECT_EQ(indexes.Items(0).Name(), "");
  EXPECT_TRUE(indexes.Items(0).Options().Contains(ixPrimary));
  EXPECT_EQ(indexes.Items(0).Fields(), "ID");
  EXPECT_TRUE(indexes.Items(1).Options().Contains(ixDescending));
  EXPECT_EQ(indexes.Items(2).Fields(), "Team;Name");
  EXPECT_TRUE(indexes.Items(2).Options().Contains(ixUnique));
  EXPECT_TRUE(indexes.Items(3).Options().Contains(ixCaseInsensitive));
}

TEST_F(QorvexTableRestructure, BothFormsKeepRowsAndSetTheFullTextIndex) {
  TTable& table = PoolTable(6);
  const std::map<std::string, int32_t> before = Points(table);
  table.RestructureFieldDefs().Add("Notes", ftString, 40, false, {}, {}, {}, "Remarks", fcUpperCase, 5);
  // Refers to a field added just above and not yet in the table, so index fields have to be looked
  // up in the restructure list.
  table.RestructureIndexDefs().Add("ByNotes", "Notes;Team", {}, icDuplicateByte);
  TStringList stopWords;
  stopWords.Add("the");
  stopWords.Add("and");
  // The longer form, which sets the full-text fields, stop words and character sets along with the
  // structure.
  table.RestructureTable(0, 0, 2, 3, false, {}, "Pool table", 512, -1, "Name;Notes", &stopWords, " -", "_",
                         false);
  EXPECT_EQ(Points(table), before);
  EXPECT_EQ(table.UserMajorVersion(), 2);
  EXPECT_EQ(table.Description(), "Pool table");
  EXPECT_EQ(table.TextIndexFields(), "Name;Notes");
  EXPECT_EQ(table.TextIndexStopWords().Count(), 2);
  EXPECT_NE(table.TextIndexSpaceChars().find('-'), std::string::npos);
  EXPECT_NE(table.TextIndexIncludeChars().find('_'), std::string::npos);
  {
    TDataCursor& cursor = EngineCursor(table.TableName());
    const TFieldDefinition notes = FieldNamed(cursor, "Notes");
    EXPECT_EQ(notes.Size, 40);
    EXPECT_EQ(notes.CharCase, fcUpperCase);
    EXPECT_EQ(notes.Description.Get(), "Remarks");
    TIndexDefinition byNotes;
    // Slot 0 is the primary index and slots 1 to 3 hold the secondaries the table already had, so
    // the new index lands in slot 4.
    cursor.GetIndexDefinition(4, byNotes);
    EXPECT_EQ(byNotes.Name.Get(), "ByNotes");
    EXPECT_EQ(byNotes.Compression, icDuplicateByte);
    // Closed by hand, so that this cursor isn't still open on the table when it is restructured
    // again.
    cursor.CloseCursor();
  }
  // Taken after the first restructure, to show that the next two leave the characters alone.
  const std::string spaceChars = table.TextIndexSpaceChars();

  // The second form with no stop words and empty character texts keeps the table's.
  table.RestructureTable(0, 0, 2, 4, false, {}, "Pool table", 512, -1, "Name", nullptr, {}, {}, true);
  EXPECT_EQ(table.TextIndexFields(), "Name");
  EXPECT_EQ(table.TextIndexStopWords().Count(), 2);
  EXPECT_EQ(table.TextIndexSpaceChars(), spaceChars);
  EXPECT_EQ(table.UserMinorVersion(), 4);

  // The first form drops the full-text fields and keeps the words and characters.
  table.RestructureTable(0, 0, 2, 5, false, {}, "Pool table", 512, -1, true);
  EXPECT_EQ(table.TextIndexFields(), "");
  EXPECT_EQ(table.TextIndexStopWords().Count(), 2);
  EXPECT_EQ(table.TextIndexSpaceChars(), spaceChars);
  // Three restructures on, the rows must still be those read at the start.
  EXPECT_EQ(Points(table), before);
}

TEST_F(QorvexTableRestructure, DataLostHandlerThatStopsChangesNothing) {
  TTable& table = PoolTable(5);
  const std::map<std::string, int32_t> before = Points(table);
  std::vector<std::pair<TDataLossCause, std::string>> asked;
  table.OnDataLost = [&](TDataSet&, TDataLossCause cause, const std::string& context,
                         bool& continueRestructure, bool&) {
    // Notes each question, so the test can tell that stopping came from the handler and what it
    // was asked about.
    asked.emplace_back(cause, context);
    continueRestructure = false;
  };
  // Dropping Points loses its values; the index on it goes with it. Stopping is the caller's
  // choice, not an error.
  table.RestructureIndexDefs().Delete(table.RestructureIndexDefs().IndexOf("ByPoints"));
  table.RestructureFieldDefs().Delete(table.RestructureFieldDefs().IndexOf("Points"));
  // Returns normally although nothing was done. A caller has to learn from its own handler that
  // the restructure was stopped.
  table.RestructureTable(0, 0, 1, 0, false, {}, {}, 512, -1, false);
  ASSERT_FALSE(asked.empty());
  // The first question gives the cause and, as its context, the name of the field whose values
  // would be lost.
  EXPECT_EQ(asked[0].first, dlFieldDeletion);
  EXPECT_EQ(asked[0].second, "Points");
  EXPECT_EQ(Points(table), before);
  TTable& reader = Table(table.TableName());
  reader.FieldDefs().Update();
  // Read through another component, because the first one's list already lacks Points: the table
  // still has four fields, the list three.
  EXPECT_EQ(reader.FieldDefs().Count(), 4);
  // The lists keep the caller's edits for another try.
  EXPECT_EQ(table.RestructureFieldDefs().Count(), 3);
  // Nothing of the attempt holds the table.
  TOtherUser other(Database->Handle()->DirectoryPath, table.TableName());
  // Exclusive use is refused while anything else holds the table, so this open fails if the
  // stopped attempt left a cursor or lock behind.
  other.Cursor.SetExclusive(true);
  other.Cursor.OpenCursor();
  other.Cursor.CloseCursor();
}

TEST_F(QorvexTableRestructure, IndexFieldsAreNamedByFieldNumberNotPlace) {
  // A hidden field is not listed, so the fields after it stand one place before their numbers.
  std::vector<TFieldDefinition> fields = {engine_tests::Field(1, "Code", dtInteger),
                                          engine_tests::Field(2, "Secret", dtInteger),
                                          engine_tests::Field(3, "Label", dtString, 10)};
  fields[1].Hidden = 1;
  // Slot 0 takes the primary index and the secondaries follow. Keys are given as field numbers: 3
  // is Label, and {2, 3} starts with the hidden Secret.
  std::array<TIndexDefinition, kestrova::IndexSlotCount> slots{};
  slots[0] = engine_tests::IndexOn("", {1}, true);
  slots[1] = engine_tests::IndexOn("ByLabel", {3}, false);
  slots[2] = engine_tests::IndexOn("BySecretLabel", {2, 3}, false);
  // Made directly with an engine cursor, because the hidden flag is set on the engine's own field
  // definition.
  TDataCursor creator(Database->Handle());
  creator.SetTableName("Hidden");
  creator.SetExclusive(true);
  // The 2 passed next to the slots counts the secondary indexes only. The component lists three,
  // with the primary.
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 2,
                      slots.data(), true, nullptr, {}, {}, false);

  TTable& table = Table("Hidden");
  table.RestructureIndexDefs().Update();
  const TRestructureFieldDefs& list = table.RestructureFieldDefs();
  ASSERT_EQ(list.Count(), 2);
  // Label stands in place 1 of the list, counted from 0, but keeps number 3. Taking the place for
  // the number would point its index at Secret.
  EXPECT_EQ(list.Items(1).FieldNo(), 3);
  const TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  ASSERT_EQ(indexes.Count(), 3);
  EXPECT_EQ(indexes.Items(0).Fields(), "Code");
  EXPECT_EQ(indexes.Items(1).Fields(), "Label");
  // The unlisted field keeps the table's own name, so that restructuring names what it lacks.
  EXPECT_EQ(indexes.Items(2).Fields(), "Secret;Label");
  TIndexDefinition definition;
  table.EncodeRestructureIndexDefinition(definition, "ByLabel", indexes.Items(1).Fields(), {}, icNone);
  // Encoding has to go back from the name to number 3. Counting places would give 2, the hidden
  // field, and the index would be built on the wrong values.
  EXPECT_EQ(static_cast<int>(definition.KeyFields[0]), 3);
  // The index still names Secret, which the field list doesn't have. The restructure fails with
  // that name rather than building the index on another field.
  EXPECT_EQ(RaisedMessage([&] { table.RestructureTable(0, 0, 1, 0, false, {}, {}, 512, -1, true); }),
            "Field 'Secret' not found");
  // Without the index on the hidden field the table keeps Label's index on Label.
  table.RestructureIndexDefs().Delete(2);
  // A handler that leaves both flags as they come in. Secret isn't in the list, so this
  // restructure would drop it.
  table.OnDataLost = [](TDataSet&, TDataLossCause, const std::string&, bool&, bool&) {};
  table.RestructureTable(0, 0, 1, 0, false, {}, {}, 512, -1, true);
  table.IndexDefs().Update();
  // Compared by name, since Label's number may change once the field before it is gone.
  EXPECT_EQ(table.IndexDefs().Find("ByLabel").Fields(), "Label");
}

TEST_F(QorvexTableRestructure, IndexEncodingRefusesUnknownFieldsAndMoreThanSixteen) {
  TTable& table = PoolTable(0);
  TIndexDefinition definition;
  EXPECT_EQ(
      RaisedMessage([&] { table.EncodeRestructureIndexDefinition(definition, "X", "Nope", {}, icNone); }),
      "Field 'Nope' not found");
  std::string seventeen;
  // Builds "Name;Name;..." with 17 entries. The field exists, so the number of keys is the only
  // thing left to refuse.
  for (int i = 0; i < 17; ++i) seventeen += std::string(i == 0 ? "" : ";") + "Name";
  EXPECT_EQ(
      RaisedCode([&] { table.EncodeRestructureIndexDefinition(definition, "X", seventeen, {}, icNone); }),
      QORVEX_INDEXLIMIT);
  table.EncodeRestructureIndexDefinition(definition, "ByTeamDown", "Team;ID", {ixDescending, ixUnique},
                                         icFull);
  EXPECT_EQ(definition.KeyFieldCount, 2);
  // Team is field 4, although it comes first in the index.
  EXPECT_EQ(static_cast<int>(definition.KeyFields[0]), 4);
  EXPECT_EQ(definition.Compression, icFull);
  // Only two keys are in use, yet the last of the sixteen entries is marked as well: the
  // descending option is not limited to the fields named.
  EXPECT_EQ(definition.DescendingFields[15], 1);
  EXPECT_EQ(definition.Unique, 1);
}

TEST_F(QorvexTableRestructure, ListEditsAreCheckedAndKept) {
  TTable& table = PoolTable(0);
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  // Each case is one call that must raise, with its exact message. The last two are lookups: Find
  // and FindIndexForFields raise when nothing matches, while GetIndexForFields, used further down,
  // returns null.
  const struct {
    const char* what;
    std::function<void()> edit;
    std::string message;
  } refused[] = {
      {"same name in other case",
       [&] { fields.Add("NAME", ftString, 5, false, {}, {}, {}, {}, fcNoChange, 9); },
       "Duplicate field name 'NAME'"},
      {"empty name", [&] { fields.Insert(0, 9, "", ftInteger, 0, false, {}, {}, {}, {}, fcNoChange); },
       "Field name missing"},
      {"memo with a size", [&] { fields.Add("Memo", ftMemo, 1, false, {}, {}, {}, {}, fcNoChange, 9); },
       "Invalid field size"},
      {"string without a size",
       [&] { fields.Add("Short", ftString, 0, false, {}, {}, {}, {}, fcNoChange, 9); }, "Invalid field size"},
      {"BCD past 32", [&] { fields.Add("Money", ftBCD, 33, false, {}, {}, {}, {}, fcNoChange, 9); },
       "Invalid field size"},
      {"duplicate index", [&] { indexes.Add("byname", "Name", {}, icNone); },
       "Duplicate index name 'byname'"},
      {"no such field", [&] { fields.Find("Missing"); }, "Field 'Missing' not found"},
      {"no index for fields", [&] { indexes.FindIndexForFields("Points;Team"); },
       "No index for fields 'Points;Team'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RaisedMessage(c.edit), c.message);
    // Checked after each case, so a refused edit that left an entry behind shows up at once and
    // can't disturb the cases after it.
    EXPECT_EQ(fields.Count(), 4);
    EXPECT_EQ(indexes.Count(), 4);
  }
  // An empty index name may repeat (the primary index has none).
  indexes.Add("", "Points", {}, icNone);
  EXPECT_EQ(indexes.Count(), 5);
  // Takes the unnamed index out again, so the counts below start from four.
  indexes.Delete(4);

  // Assigning a list to itself, directly or through the table, keeps it.
  fields.Assign(fields);
  // An assignment that emptied its target before copying would lose everything when source and
  // target are the same list.
  table.SetRestructureFieldDefs(table.RestructureFieldDefs());
  indexes.Assign(indexes);
  table.SetRestructureIndexDefs(table.RestructureIndexDefs());
  EXPECT_EQ(fields.Count(), 4);
  EXPECT_EQ(indexes.Count(), 4);

  // The caller's unsaved edits survive the lookups, which read the table only when out of date.
  fields.Insert(1, "Seed", ftSmallint, 0, true, "1", "1", "16", "Seed in region", fcNoChange, 5);
  // Inserted at place 1 and moved to 4, Seed ends up behind ID, Name, Points and Team. IndexOf
  // then finds it at 4, whatever the case of the name.
  fields.Move(1, 4);
  indexes.Add("BySeed", "Seed;Team", {ixUnique}, icNone);
  // "Seed" is only the first key of "Seed;Team", so this finds the index by prefix. It would
  // return null if the lookup had read the lists afresh from the table.
  ASSERT_NE(indexes.GetIndexForFields("Seed", false), nullptr);
  EXPECT_EQ(indexes.GetIndexForFields("Seed", false)->Name(), "BySeed");
  EXPECT_EQ(fields.IndexOf("seed"), 4);
  // Exact keys before prefixes; descending keys never; case-insensitive only on request.
  EXPECT_EQ(indexes.GetIndexForFields("Team", false)->Name(), "ByTeamName");
  // The only index on Points is the descending one, so none is found.
  EXPECT_EQ(indexes.GetIndexForFields("Points", false), nullptr);
  EXPECT_EQ(indexes.GetIndexForFields("Name", true)->Name(), "ByName");
  // The flag demands a case-insensitive index and doesn't merely allow one: ByTeamName served the
  // call without the flag but is passed over here.
  EXPECT_EQ(indexes.GetIndexForFields("Team", true), nullptr);

  // Another table's lists are copied, not shared.
  TTable& other = Table("Other");
  other.SetRestructureFieldDefs(fields);
  other.SetRestructureIndexDefs(indexes);
  EXPECT_EQ(other.RestructureFieldDefs().Count(), 5);
  EXPECT_EQ(other.RestructureIndexDefs().IndexOf("BySeed"), 4);
  // Deleting from the copy must leave the first table's five fields in place.
  other.RestructureFieldDefs().Delete(0);
  EXPECT_EQ(fields.Count(), 5);
}

}  // namespace
}  // namespace kestrova::components_tests
