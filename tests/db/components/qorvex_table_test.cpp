/*
 * Exercises a table component against tables in an open directory database named "POOL". Typically
 * a test writes a table through engine cursors, gives its name to a component and checks what that
 * reports, selects, changes or refuses. Engine failures are read as codes and component failures
 * as message text, with an empty string when nothing was raised. Several tests end by checking the
 * database's reference or dataset count, because a refused or finished call must leave nothing
 * registered there.
 */
#include "db/components/qorvex_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/support/errors.h"
#include "db/support/string_functions.h"
#include "platform/base/currency.h"
#include "platform/io/string_list.h"
#include "table_test_support.h"

namespace kestrova::components_tests {
namespace {

using engine_tests::Field;
using engine_tests::IndexOn;

class QorvexTable : public TTableTest {
 protected:
  // A table with a hidden field between two shown ones and an index over the hidden field and
  // the last one: a list of definitions by position would name the wrong fields.
  std::string HiddenFieldTable() {
    std::vector<TFieldDefinition> fields = {Field(1, "Code", dtInteger), Field(2, "Secret", dtInteger),
                                            Field(3, "Label", dtString, 10)};
    fields[1].Hidden = 1;
    std::array<TIndexDefinition, kestrova::IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", {1}, true);
    // Key fields are given by number: {2, 3} is Secret then Label, and ByLabel's {3} names a field
    // that is second among the shown ones.
    indexes[1] = IndexOn("BySecretLabel", {2, 3}, false);
    indexes[2] = IndexOn("ByLabel", {3}, false);
    TDataCursor creator(Database->Handle());
    creator.SetTableName("Hidden");
    creator.SetExclusive(true);
    // The count of 2 covers the secondary indexes alone; the primary index in slot 0 travels in
    // the same array but is not counted.
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 2,
                        indexes.data(), true, nullptr, {}, {}, false);
    return "Hidden";
  }
};

// The directory part of a given name, with its closing separator, replaces the database name:
// "C:\Data\Teams.DAT" leaves "Teams.DAT" and turns "POOL" into "C:/Data/". For "Memory" the
// directory is dropped and the database name stays. A name of 300 characters is cut to 255.
TEST_F(QorvexTable, TableNamesSplitDirectoriesOffDiskTablesOnly) {
  const std::string directory = Temp.Path() + "/Data/";
  const struct {
    std::string database;
    std::string given;
    std::string tableName;
    std::string databaseName;
  } cases[] = {
      {"POOL", "Teams.DAT", "Teams.DAT", "POOL"},
      {"POOL", directory + "Teams.DAT", "Teams.DAT", directory},
      {"POOL", "C:\\Data\\Teams.DAT", "Teams.DAT", "C:/Data/"},
      {"POOL", "C:Teams.DAT", "Teams.DAT", "C:"},
      {"Memory", directory + "Teams.DAT", "Teams.DAT", "Memory"},
      {"POOL", std::string(300, 'x'), std::string(255, 'x'), "POOL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto* table = CreateComponent<TTable>(*Owner);
    // The database name goes first because SetTableName may overwrite it with the directory it
    // finds.
    table->SetDatabaseName(c.database);
    table->SetTableName(c.given);
    EXPECT_EQ(table->TableName(), c.tableName);
    EXPECT_EQ(table->DatabaseName(), c.databaseName);
    EXPECT_EQ(table->InMemory(), c.database == "Memory");
  }
}

TEST_F(QorvexTable, NamesAndAccessFlagsCannotChangeWhileOpen) {
  TTable& table = Table(Pool(Rows(3)));
  table.Open();
  const std::string open = "Cannot perform this operation on an open dataset";
  EXPECT_NE(RaisedMessage([&] { table.SetTableName("Other"); }).find(open), std::string::npos);
  EXPECT_NE(RaisedMessage([&] { table.SetExclusive(true); }).find(open), std::string::npos);
  // The same name, exactly, changes nothing and is allowed.
  EXPECT_EQ(RaisedMessage([&] { table.SetTableName(table.TableName()); }), "");
  EXPECT_TRUE(table.Exists());
  // The record count and the full name need an open table; both raise once it is closed, below.
  EXPECT_EQ(table.PhysicalRecordCount(), 3);
  EXPECT_EQ(table.FullTableName(), AddBS(Database->Directory()) + table.TableName());
  table.Close();
  EXPECT_NE(RaisedMessage([&] { table.PhysicalRecordCount(); }).find("closed dataset"), std::string::npos);
  EXPECT_NE(RaisedMessage([&] { table.FullTableName(); }).find("closed dataset"), std::string::npos);
  EXPECT_EQ(table.EngineVersion(), "3.27");
  table.SetEngineVersion("1.0");
  EXPECT_EQ(table.EngineVersion(), "3.27");
}

TEST_F(QorvexTable, MissingTableNameRefusesOpenAndFieldDefinitions) {
  TTable& table = Table("");
  EXPECT_NE(RaisedMessage([&] { table.Open(); }).find("Missing table name."), std::string::npos);
  EXPECT_NE(RaisedMessage([&] { table.FieldDefs().Update(); }).find("Missing table name."), std::string::npos);
  EXPECT_FALSE(table.Exists());
  // The fixture opened the database itself, so a count of 0 means the refused calls left no
  // reference behind.
  EXPECT_EQ(Database->RefCount(), 0);
}

// Information of a closed table holds the database only while it asks: a database that was not
// open is closed again, an open one keeps its count.
TEST_F(QorvexTable, InformationOfAClosedTableLeavesTheDatabaseAsItWas) {
  const std::string name = Pool(Rows(4));
  TQORVEXDatabase& other = NewDatabase("LATER");
  // Without a kept connection the database closes when its last user lets go, which is what gives
  // the Connected checks after the getters their meaning.
  other.SetKeepConnection(false);
  TTable& table = Table(name, "LATER");
  EXPECT_FALSE(other.Connected());
  EXPECT_EQ(table.LanguageID(), 0);
  EXPECT_TRUE(table.Exists());
  EXPECT_EQ(table.LastAutoIncValue(), 4);
  EXPECT_EQ(table.BlobBlockSize(), 512);
  EXPECT_FALSE(table.Encrypted());
  EXPECT_FALSE(other.Connected());
  EXPECT_EQ(other.RefCount(), 0);
  EXPECT_EQ(other.DataSetCount(), 0);

  const int32_t before = Database->RefCount();
  TTable& onOpen = Table(name);
  EXPECT_EQ(onOpen.LanguageID(), 0);
  EXPECT_TRUE(onOpen.Exists());
  EXPECT_EQ(Database->RefCount(), before);
  EXPECT_EQ(Database->DataSetCount(), 0);
  // A failing getter lets the database and its cursor go as well.
  TTable& missing = Table("NoSuchTable", "LATER");
  EXPECT_FALSE(missing.Exists());
  EXPECT_NE(RaisedCode([&] { missing.FieldDefs().Update(); }), 0);
  EXPECT_FALSE(other.Connected());
}

// Both tables are checked closed and then open, as the definitions must come out the same either
// way. The primary index has an empty name and comes first where there is one, so the table
// without it starts at ByPoints.
TEST_F(QorvexTable, IndexDefinitionsWithAndWithoutPrimaryIndex) {
  engine_tests::CreatePoolTable(*Database->Handle(), "NoPrimary", 0, true);
  const std::string withPrimary = Pool(Rows(2));
  const struct {
    std::string table;
    std::vector<std::string> names;
    std::vector<std::string> fields;
  } cases[] = {
      {withPrimary, {"", "ByPoints", "ByTeamName", "ByName"}, {"ID", "Points", "Team;Name", "Name"}},
      {"NoPrimary", {"ByPoints", "ByTeamName", "ByName"}, {"Points", "Team;Name", "Name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    for (bool open : {false, true}) {
      TTable& table = Table(c.table);
      if (open) table.Open();
      table.IndexDefs().Update();
      ASSERT_EQ(table.IndexDefs().Count(), static_cast<int>(c.names.size()));
      for (int i = 0; i < table.IndexDefs().Count(); ++i) {
        EXPECT_EQ(table.IndexDefs().Items(i).Name(), c.names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(table.IndexDefs().Items(i).Fields(), c.fields[static_cast<std::size_t>(i)]);
      }
      const TIndexDef& first = table.IndexDefs().Items(0);
      EXPECT_EQ(first.Options().Contains(ixPrimary), c.table == withPrimary);
      const TIndexDef& byPoints = table.IndexDefs().Find("ByPoints");
      EXPECT_TRUE(byPoints.Options().Contains(ixDescending));
      EXPECT_TRUE(table.IndexDefs().Find("ByTeamName").Options().Contains(ixUnique));
      EXPECT_TRUE(table.IndexDefs().Find("ByName").Options().Contains(ixCaseInsensitive));
      TStringList names;
      table.GetIndexNames(names);
      // The unnamed primary index is left out of the list: four definitions give three names, and
      // three give three.
      EXPECT_EQ(names.Count(), 3);
      EXPECT_EQ(names[0], "ByPoints");
      table.Close();
    }
  }
}

TEST_F(QorvexTable, IndexFieldsAreNamedByFieldNumberPastAHiddenField) {
  TTable& table = Table(HiddenFieldTable());
  table.Open();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  table.IndexDefs().Update();
  // The hidden field keeps its own name; "Label" is named for number 3, not position 3.
  EXPECT_EQ(table.IndexDefs().Find("ByLabel").Fields(), "Label");
  EXPECT_EQ(table.IndexDefs().Find("BySecretLabel").Fields(), "Secret;Label");
  EXPECT_EQ(table.IndexDefs().Items(0).Fields(), "Code");
  // The field list must lead to the index on number 3. Label is at position 2 among the shown
  // fields, and number 2 is Secret.
  table.SetIndexFieldNames("Label");
  EXPECT_EQ(table.Handle()->IndexName, "ByLabel");
  EXPECT_EQ(table.GetLookupIndexForFields("Label", false)->Name(), "ByLabel");
}

// Choosing by name and choosing by fields exclude each other: setting one clears the other, and
// both are empty for the primary index.
TEST_F(QorvexTable, IndexSelectionByNameAndByFields) {
  TTable& table = Table(Pool(Rows(20)));
  table.SetIndexName("ByPoints");
  table.Open();
  EXPECT_EQ(table.Handle()->IndexName, "ByPoints");
  EXPECT_EQ(table.IndexName(), "ByPoints");
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexFieldNames("Team;Name");
  EXPECT_EQ(table.Handle()->IndexName, "ByTeamName");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "Team;Name");
  // An empty field list goes back to the primary index.
  table.SetIndexFieldNames("");
  EXPECT_EQ(table.Handle()->IndexName, "");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "");
  // ByPoints covers Points alone and ByTeamName starts with Team, so no index has these fields in
  // this order.
  EXPECT_EQ(RaisedMessage([&] { table.SetIndexFieldNames("Points;Team"); }), "No index for fields 'Points;Team'");
  // On an open table a bad name fails at once. On a closed one it is accepted and the error waits
  // for Open, which must then leave the table inactive.
  EXPECT_EQ(RaisedCode([&] { table.SetIndexName("NoSuchIndex"); }), QORVEX_INVALIDINDEXNAME);
  table.Close();
  table.SetIndexName("NoSuchIndex");
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_INVALIDINDEXNAME);
  EXPECT_FALSE(table.Active());
}

TEST_F(QorvexTable, EncodingChecksFieldsAndTheLimitOfSixteen) {
  TTable& table = Table(Pool(Rows(1)));
  table.FieldDefs().Update();
  TIndexDefinition definition;
  table.EncodeIndexDefinition(definition, std::string(40, 'n'), "Team;Points", {ixDescending, ixUnique});
  EXPECT_EQ(definition.Name.Get(), std::string(30, 'n'));
  EXPECT_EQ(definition.KeyFieldCount, 2);
  // Key fields are stored as field numbers in the order named: Team is number 4 and Points number
  // 3.
  EXPECT_EQ(definition.KeyFields[0], 4);
  EXPECT_EQ(definition.KeyFields[1], 3);
  EXPECT_EQ(definition.Descending, 1);
  EXPECT_EQ(definition.DescendingFields[15], 1);
  EXPECT_EQ(definition.Unique, 1);
  EXPECT_EQ(definition.CaseInsensitive, 0);
  EXPECT_EQ(RaisedMessage([&] { table.EncodeIndexDefinition(definition, "X", "Team;Nope", {}); }),
            "Field 'Nope' not found");
  std::string sixteen = "ID";
  // ID plus fifteen times Points makes sixteen entries; repeats count towards the limit and are
  // not refused.
  for (int i = 1; i < 16; ++i) sixteen += ";Points";
  table.EncodeIndexDefinition(definition, "X", sixteen, {});
  EXPECT_EQ(definition.KeyFieldCount, 16);
  // A seventeenth field is refused rather than dropped: a unique index must hold all it names.
  EXPECT_EQ(RaisedCode([&] { table.EncodeIndexDefinition(definition, "X", sixteen + ";Team", {}); }),
            QORVEX_INDEXLIMIT);
  EXPECT_EQ(RaisedCode([&] { table.AddIndex("X", sixteen + ";Team", {ixUnique}); }), QORVEX_INDEXLIMIT);
}

TEST_F(QorvexTable, EncryptedTableOpensWhenTheHandlerAddsThePassword) {
  CreatePool(*Database->Handle(), "Secret", Rows(3), true, "swordfish");
  // Both handlers capture this counter by reference, so the session's handler is cleared at the
  // end, before the counter goes out of scope.
  int asked = 0;
  ::Session().OnPassword = [&](TComponent&, bool& continueOpen) {
    ++asked;
    ::Session().AddPassword("swordfish");
    continueOpen = true;
  };
  TTable& table = Table("Secret");
  table.Open();
  // One call is enough: the password added in the handler lets the same Open go on, without a
  // second request.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Ids(table).size(), 3u);
  table.Close();
  ::Session().RemoveAllPasswords();
  ::Session().OnPassword = [&](TComponent&, bool& continueOpen) {
    ++asked;
    continueOpen = false;
  };
  // With the passwords removed the handler is asked once more and declines, so the count goes from
  // 1 to 2 and Open fails with the rights error.
  EXPECT_EQ(RaisedCode([&] { table.Open(); }), QORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(Database->DataSetCount(), 0);
  ::Session().OnPassword = nullptr;
}

TEST_F(QorvexTable, ReadOnlyTakesTheCursorsStateAndRefusesEdits) {
  TTable& table = Table(Pool(Rows(2)));
  // The flag is set while closed and takes effect at the next Open; edits stay refused until the
  // table is closed, changed and opened again.
  table.SetReadOnly(true);
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_FALSE(table.CanModify());
  EXPECT_ANY_THROW(table.Edit());
  table.Close();
  table.SetReadOnly(false);
  table.Open();
  EXPECT_TRUE(table.CanModify());
}

// Adding and deleting indexes need the indexes of the engine's index changes.
TEST_F(QorvexTable, AddAndDeleteIndexesOpenAndClosed) {
  TTable& table = Table(Pool(Rows(30)));
  int progress = 0;
  table.OnIndexProgress = [&](TDataSet&, uint16_t) { ++progress; };
  // The first index change decides whether the rest of the test can run, as what follows builds on
  // indexes being added.
  SKIP_UNLESS_AVAILABLE(table.AddIndex("ByTeam", "Team", {}));
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Find("ByTeam").Fields(), "Team");
  EXPECT_GT(progress, 0);
  // An open table changes its indexes only when it has the table to itself.
  table.Open();
  EXPECT_NE(RaisedCode([&] { table.AddIndex("ByPointsTeam", "Points;Team", {}); }), 0);
  table.Close();
  table.SetExclusive(true);
  table.Open();
  table.AddIndex("ByPointsTeam", "Points;Team", {ixCaseInsensitive});
  table.SetIndexName("ByPointsTeam");
  EXPECT_EQ(Ids(table).size(), 30u);
  table.SetIndexName("");
  table.DeleteIndex("ByTeam");
  TStringList names;
  table.GetIndexNames(names);
  EXPECT_LT(names.IndexOf("ByTeam"), 0);
  EXPECT_GE(names.IndexOf("ByPointsTeam"), 0);
  table.Close();
  table.DeleteAllIndexes();
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Count(), 0);
}

TEST_F(QorvexTable, AddIndexIsRefusedWhileAnotherUserHasTheTableOpen) {
  const std::string name = Pool(Rows(5));
  // The other user has a session of its own, so the refusals below come from two users sharing the
  // table, not two cursors of one session.
  TOtherUser user(Database->Handle()->DirectoryPath, name);
  TDataCursor& other = user.Cursor;
  other.OpenCursor();
  TTable& table = Table(name);
  table.IndexDefs().Update();
  const int before = table.IndexDefs().Count();
  EXPECT_NE(RaisedCode([&] { table.AddIndex("ByTeam", "Team", {}); }), 0);
  EXPECT_NE(RaisedCode([&] { table.DeleteIndex("ByName"); }), 0);
  other.CloseCursor();
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Count(), before);
  EXPECT_EQ(Database->DataSetCount(), 0);
}

// A DECIMAL field refuses an amount that, rounded to its scale, lies past the largest or below
// the smallest DECIMAL (922337203685477.5807 to no decimals), as it refuses any amount it cannot
// hold; what it refuses is never stored, and an amount just inside is. A search for such an amount
// finds no row (and not the row holding 0).
TEST_F(QorvexTable, ADecimalFieldRefusesAnAmountItsScaleRoundsPastTheRange) {
  std::vector<TFieldDefinition> fields = {Field(1, "K", dtInteger), Field(2, "D0", dtBCD), Field(3, "D2", dtBCD)};
  fields[2].Decimals = 2;
  std::array<TIndexDefinition, kestrova::IndexSlotCount> indexes{};
  indexes[0] = IndexOn("", {1}, true);
  TDataCursor creator(Database->Handle());
  creator.SetTableName("Amounts");
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                      indexes.data(), true, nullptr, {}, {}, false);
  TTable& table = Table("Amounts");
  table.Open();
  // An amount is a 64-bit integer with four implied decimals, so these two are the ends of the
  // range.
  const Currency largest = Currency::FromScaled(INT64_MAX);
  const Currency smallest = Currency::FromScaled(INT64_MIN);
  // At no decimals .4999 rounds down to 922337203685477, which fits, while the .5807 of the
  // largest would round up to 922337203685478, past the range. At two decimals .5807 becomes .58,
  // which is still inside.
  const Currency inside = StrToCurr("922337203685477.4999");
  const struct {
    const char* Field;
    Currency Amount;
    const char* Stored;  // nullptr: refused
  } cases[] = {
      {"D0", largest, nullptr},
      {"D0", smallest, nullptr},
      {"D0", inside, "922337203685477"},
      {"D0", -inside, "-922337203685477"},
      {"D2", largest, "922337203685477.58"},
      {"D2", smallest, "-922337203685477.58"},
  };
  int32_t key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " = " + CurrToStr(c.Amount));
    table.Append();
    table.FieldByName("K").SetAsInteger(++key);
    // A known 7 goes in first, so that a refused assignment can be seen to leave the earlier value
    // alone.
    table.FieldByName(c.Field).SetAsCurrency(Currency::FromScaled(7 * Currency::Scale));
    const std::string message = RaisedMessage([&] { table.FieldByName(c.Field).SetAsCurrency(c.Amount); });
    // The refusal was caught above and the record is still being edited, so it can be posted with
    // the 7 in it.
    table.Post();
    ASSERT_TRUE(table.Locate("K", Variant(key), {}));
    if (c.Stored == nullptr) {
      EXPECT_EQ(message, CurrToStr(c.Amount) + " does not fit field '" + c.Field + "'");
      EXPECT_EQ(table.FieldByName(c.Field).AsString(), "7");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(table.FieldByName(c.Field).AsString(), c.Stored);
    }
  }
  table.Append();
  table.FieldByName("K").SetAsInteger(++key);
  // This row holds 0, the value a search amount that does not fit must not fall back to.
  table.FieldByName("D0").SetAsCurrency(Currency());
  table.Post();
  EXPECT_FALSE(table.Locate("D0", Variant(largest), {}));
  EXPECT_FALSE(table.Locate("D0", Variant(smallest), {}));
  EXPECT_TRUE(table.Locate("D0", Variant(Currency()), {}));
  // The D2 rows never had D0 set; landing on the last key shows that their empty D0 is not taken
  // for 0.
  EXPECT_EQ(table.FieldByName("K").AsInteger(), key);
  table.Close();
}

}  // namespace
}  // namespace kestrova::components_tests
