/*
 * Checks the life cycle of the in-memory table: its defaults, how fields and indexes come from
 * definitions, what open, close and emptying do to the rows, and how tables share one store by
 * attachment. Tests mostly build a structure on a closed table, open it, add rows and then read a
 * column back through the cursor, so that content and order are checked together. An attached
 * table reads the store of another table with its own index and position, and the rows live only
 * as long as the owner stays open. Several tests depend on call order, since some settings are
 * refused on an open table.
 */
#include "memtable/error_message.h"
#include "memtable/rvx_custom_mem_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_delta_handler.h"
#include "memtable/rvx_custom_stream_format.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"

namespace {

using memtable_test::AddField;
using memtable_test::AddRow;

using memtable_test::MessageOf;

// Returns the values in the order of the current index. The walk moves the table's cursor and
// leaves it at Eof, so a test must call First or Locate before it works on a row.
std::vector<int32_t> Column(TDataSet& table, const std::string& field) {
  std::vector<int32_t> values;
  for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsInteger());
  return values;
}

// The standings table of the application: persistent fields and two descending indexes.
class StandingsTest : public ::testing::Test {
 protected:
  // Only the structure is set up; the table stays closed, so a test can still add fields,
  // definitions or handlers before it opens.
  StandingsTest() {
    Table->SetName("memStandings");
    AddField(*Table, "Id", ftInteger);
    AddField(*Table, "Name", ftString, 30);
    AddField(*Table, "PointsTot", ftInteger);
    AddField(*Table, "Potential", ftInteger);
    Table->IndexDefs().Add("IndexPointsDesc", "PointsTot", {ixDescending});
    Table->IndexDefs().Add("IndexPotentialDesc", "Potential", {ixDescending});
  }

  // The table must be open. By points the ids run 2, 3, 1 and by potential 1, 3, 2, and both
  // differ from the append order 1, 2, 3, so a result shows which index was read.
  void AddPlayers() {
    AddRow(*Table, {{"Id", 1}, {"Name", "Ann"}, {"PointsTot", 5}, {"Potential", 30}});
    AddRow(*Table, {{"Id", 2}, {"Name", "Bob"}, {"PointsTot", 9}, {"Potential", 10}});
    AddRow(*Table, {{"Id", 3}, {"Name", "Cy"}, {"PointsTot", 7}, {"Potential", 20}});
  }

  TComponentPtr<TrvxMemTable> Table = MakeComponent<TrvxMemTable>();
};

}  // namespace

TEST(MemTableCreate, NewTableHasThePublishedDefaults) {
  TrvxMemTable table(nullptr);
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(table.DesignActivation());
  EXPECT_EQ(table.AttachedTo(), nullptr);
  EXPECT_TRUE(table.AttachedAutoRefresh());
  EXPECT_EQ(table.AttachMaxCount(), 1);
  EXPECT_FALSE(table.Standalone());
  EXPECT_EQ(table.Performance(), mtpfFast);
  EXPECT_TRUE(table.AutoCalcFields());
  EXPECT_FALSE(table.ReadOnly());
  EXPECT_EQ(table.AutoIncMinValue(), 0);
  EXPECT_TRUE(table.RecalcOnFetch());
  EXPECT_FALSE(table.RecalcOnIndex());
  EXPECT_EQ(table.LoadLimit(), -1);
  EXPECT_EQ(table.SaveLimit(), -1);
  EXPECT_EQ(table.LoadedCount(), -1);
  EXPECT_EQ(table.SavedCount(), -1);
  EXPECT_FALSE(table.LoadedCompletely());
  EXPECT_FALSE(table.SavedCompletely());
  EXPECT_TRUE(table.EnableIndexes());
  EXPECT_FALSE(table.AutoAddIndexes());
  EXPECT_FALSE(table.AutoReposition());
  EXPECT_TRUE(table.RangeIgnoreNullKeyValues());
  EXPECT_FALSE(table.Filtered());
  EXPECT_FALSE(table.Persistent());
  EXPECT_FALSE(table.PersistentBackup());
  EXPECT_FALSE(table.StoreDataOnForm());
  // Emptying is not among the default codes, so it reports no progress until the flag is set.
  EXPECT_EQ(table.ProgressFlags(), (TrvxProgressCodes{mtpcLoad, mtpcSave, mtpcCopy}));
  EXPECT_FALSE(table.EnableVersioning());
  EXPECT_EQ(table.VersioningMode(), mtvm1SinceCheckPoint);
  EXPECT_EQ(table.LocaleID(), 1024);
  EXPECT_EQ(table.GetTableState(), mtstBrowse);
  EXPECT_EQ(table.GetCurRec(), -1);
  // The row-order index exists before there are fields or definitions and is the current one, so a
  // table has an index to read by from the start.
  ASSERT_EQ(table.Indexes().Count(), 1);
  EXPECT_EQ(table.Indexes().GetIndex(0)->Name(), "__MT__ROWORDER");
  EXPECT_TRUE(table.Indexes().GetIndex(0)->RowOrder());
  EXPECT_EQ(table.GetCurIndex(), table.Indexes().RowOrderIndex());
  // The table counts as the first one on its own store, hence index 0 and a count of 1 with
  // nothing attached.
  EXPECT_EQ(table.GetAttachIndex(), 0);
  EXPECT_EQ(table.GetAttachCount(), 1);
}

TEST(MemTableCreate, VersionReadsTheSameWhateverIsWritten) {
  TrvxMemTable table(nullptr);
  // The setter accepts the text and drops it.
  table.SetVersion("1.0");
  EXPECT_EQ(table.Version(), "4.08b");
}

TEST(MemTableOpen, WithoutFieldsOrDefinitionsIsRefused) {
  TrvxMemTable table(nullptr);
  // The refusal comes as an exception from Open, and the table must still be inactive afterwards.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { table.Open(); }), "There must be at least one field");
  EXPECT_FALSE(table.Active());
}

TEST(MemTableOpen, DefinitionsGiveFieldsThatCloseTakesAway) {
  TrvxMemTable table(nullptr);
  table.FieldDefs().Add("Id", ftInteger);
  table.FieldDefs().Add("Name", ftString, 12);
  table.Open();
  ASSERT_EQ(table.FieldCount(), 2);
  EXPECT_EQ(table.FieldByName("Name").Size(), 12);
  EXPECT_TRUE(table.IsEmpty());
  // Fields that Open built from definitions go away at Close, but the definitions stay, so the
  // next Open can build the fields again.
  table.Close();
  EXPECT_EQ(table.FieldCount(), 0);
  table.Open();
  EXPECT_EQ(table.FieldCount(), 2);
}

TEST(MemTableOpen, PersistentFieldsRebuildDifferingDefinitions) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  AddField(table, "Name", ftString, 30);
  AddField(table, "Paid", ftBoolean);
  // This definition has no matching field. The existing fields win at Open: the definitions are
  // rebuilt from them as Id, Name and Paid, and Other disappears.
  table.FieldDefs().Add("Other", ftFloat);
  table.Open();
  ASSERT_EQ(table.FieldDefs().Count(), 3);
  EXPECT_EQ(table.FieldDefs()[1].Name(), "Name");
  EXPECT_EQ(table.FieldDefs()[1].Size(), 30);
  EXPECT_EQ(table.FieldDefs()[2].DataType(), ftBoolean);
}

TEST(MemTableOpen, FieldDefinitionsOfAClosedTableAreReadWithoutClosingAnything) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  int beforeClose = 0;
  // The counter would reveal an update that opened the table for a moment and closed it again to
  // learn its fields.
  table.BeforeClose = [&](TDataSet&) { ++beforeClose; };
  table.FieldDefs().Update();
  EXPECT_EQ(table.FieldDefs().Count(), 1);
  EXPECT_EQ(beforeClose, 0);
}

TEST_F(StandingsTest, CloseAndReopenGiveAnEmptyTableWithTheSameFieldsAndIndexes) {
  Table->Open();
  AddPlayers();
  Table->First();
  EXPECT_EQ(Table->RecordCount(), 3);
  // The addresses are kept to prove that reopening reuses the same field objects; code that holds
  // a pointer to a persistent field relies on that.
  std::vector<TField*> fields;
  for (int i = 0; i < Table->FieldCount(); ++i) fields.push_back(&Table->Fields().Fields(i));
  const int32_t dataId = Table->GetCommon().DataID();

  Table->Close();
  // The rows are already gone from the store at Close, not only when the table opens again.
  EXPECT_EQ(Table->GetCommon().RecordCount(), 0);
  Table->Open();
  EXPECT_EQ(Table->RecordCount(), 0);
  EXPECT_TRUE(Table->IsEmpty());
  // The reopened store has a new data id, so data from before and after the close can be told
  // apart.
  EXPECT_NE(Table->GetCommon().DataID(), dataId);
  ASSERT_EQ(Table->FieldCount(), 4);
  for (int i = 0; i < Table->FieldCount(); ++i)
    EXPECT_EQ(&Table->Fields().Fields(i), fields[static_cast<size_t>(i)]);
  // The row-order index and the two defined ones. A higher count would mean that reopening had
  // added the definitions twice.
  ASSERT_EQ(Table->Indexes().Count(), 3);
  EXPECT_NE(Table->GetIndexByName("IndexPointsDesc"), nullptr);
  EXPECT_NE(Table->GetIndexByName("IndexPotentialDesc"), nullptr);
  AddPlayers();
  Table->SetIndexName("IndexPointsDesc");
  EXPECT_EQ(Column(*Table, "PointsTot"), (std::vector<int32_t>{9, 7, 5}));
}

TEST_F(StandingsTest, IndexFieldNamesDecideOverIndexNameWhenTheTableOpens) {
  // The two properties set on the closed table, then the index expected to be current after Open
  // and the ids in its order.
  struct TCase {
    const char* FieldNames;
    const char* IndexName;
    const char* Current;
    std::vector<int32_t> Ids;
  };
  // A field list that matches an index wins: "Potential" selects IndexPotentialDesc although
  // IndexName says IndexPointsDesc. IndexName counts when the list is empty, case is ignored, and
  // a list that no index has, with no name given, falls back to row order.
  const std::vector<TCase> cases = {
      {"PointsTot", "IndexPointsDesc", "IndexPointsDesc", {2, 3, 1}},
      {"Potential", "IndexPointsDesc", "IndexPotentialDesc", {1, 3, 2}},
      {"", "IndexPotentialDesc", "IndexPotentialDesc", {1, 3, 2}},
      {"potential", "", "IndexPotentialDesc", {1, 3, 2}},
      {"Unknown", "", "__MT__ROWORDER", {1, 2, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.FieldNames) + " / " + c.IndexName);
    // Both properties are set on a closed table, so the choice between them is made at Open. Close
    // also discards the rows of the previous case, and in the first round it has nothing to do.
    Table->Close();
    Table->SetIndexFieldNames(c.FieldNames);
    Table->SetIndexName(c.IndexName);
    Table->Open();
    AddPlayers();
    EXPECT_EQ(Table->GetCurIndex()->Name(), c.Current);
    EXPECT_EQ(Column(*Table, "Id"), c.Ids);
  }
  // A text no index has is kept as it was given; switching rewrites both properties from
  // the chosen index.
  EXPECT_EQ(Table->IndexFieldNames(), "Unknown");
  Table->SetIndexFieldNames("Potential");
  EXPECT_EQ(Table->IndexName(), "IndexPotentialDesc");
  EXPECT_EQ(Table->IndexFieldNames(), "Potential");
  // An open table ignores a text no index has, and an empty one selects row order.
  Table->SetIndexFieldNames("Nothing");
  EXPECT_EQ(Table->GetCurIndex()->Name(), "IndexPotentialDesc");
  Table->SetIndexFieldNames("");
  EXPECT_EQ(Table->GetCurIndex(), Table->Indexes().RowOrderIndex());
  EXPECT_EQ(Table->IndexName(), "");
}

TEST_F(StandingsTest, IndexDefinitionWithoutFieldsIsRefusedAtOpen) {
  // Adding the incomplete definition is accepted; the check comes at Open, which then leaves the
  // table closed.
  Table->IndexDefs().Add("Empty", "", {});
  EXPECT_EQ(MessageOf<EMemTableError>([&] { Table->Open(); }), "Missing Name or FieldNames in IndexDef!");
  EXPECT_FALSE(Table->Active());
}

TEST_F(StandingsTest, IndexOnABinaryFieldIsRefused) {
  // The table could hold the field, but its type cannot serve as an index key, so Open fails
  // because of the index definition.
  AddField(*Table, "Raw", ftBytes, 4);
  Table->IndexDefs().Add("ByRaw", "Raw", {});
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { Table->Open(); }), "Can't index on field Raw");
}

TEST_F(StandingsTest, OpenAndCloseRunTheirEventsOnce) {
  std::vector<std::string> log;
  Table->BeforeOpen = [&](TDataSet&) { log.push_back("BeforeOpen"); };
  Table->AfterOpen = [&](TDataSet&) { log.push_back("AfterOpen"); };
  Table->BeforeClose = [&](TDataSet&) { log.push_back("BeforeClose"); };
  Table->AfterClose = [&](TDataSet&) { log.push_back("AfterClose"); };
  Table->Open();
  Table->Close();
  // Closing a closed table does nothing, so the log must not show a second pair of close events.
  Table->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
}

TEST_F(StandingsTest, ClosingCancelsAPendingEdit) {
  Table->Open();
  AddPlayers();
  Table->First();
  Table->Edit();
  Table->FieldByName("Name").SetAsString("Changed");
  int cancels = 0;
  // The handler is set after the edit has begun, so the one call it counts can only come from
  // Close.
  Table->AfterCancel = [&](TDataSet&) { ++cancels; };
  Table->Close();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(Table->Active());
}

TEST_F(StandingsTest, RowsPostedWithAnIndexCurrentTakeTheirPlacesInItsOrder) {
  // The index is chosen before opening, so each Post has to insert its row at the right place
  // instead of appending it. Potentials 30, 20 and 10 belong to ids 2, 3 and 1.
  Table->SetIndexFieldNames("Potential");
  Table->Open();
  for (auto [id, potential] : {std::pair{1, 10}, {2, 30}, {3, 20}}) {
    Table->Append();
    Table->FieldByName("Id").SetAsInteger(id);
    Table->FieldByName("Potential").SetAsInteger(potential);
    Table->Post();
  }
  EXPECT_EQ(Table->IndexName(), "IndexPotentialDesc");
  EXPECT_EQ(Column(*Table, "Id"), (std::vector<int32_t>{2, 3, 1}));
  // First follows the current index, so the row deleted is id 2 with the highest potential, not
  // the row that was posted first.
  Table->First();
  Table->Delete();
  EXPECT_EQ(Column(*Table, "Id"), (std::vector<int32_t>{3, 1}));
}

TEST_F(StandingsTest, ProgressReachesTheHandlerOnlyForTheFlaggedCodes) {
  std::vector<std::pair<int32_t, TrvxProgressCode>> calls;
  Table->OnProgress = [&](TrvxCustomMemTable&, int32_t percent, TrvxProgressCode code) {
    calls.push_back({percent, code});
  };
  Table->Open();
  Table->EmptyTable();
  EXPECT_TRUE(calls.empty());
  // This replaces the default flags. Emptying then reports its start and its end, 0 and 100
  // percent, even though the table has no rows.
  Table->SetProgressFlags({mtpcEmpty});
  Table->EmptyTable();
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, TrvxProgressCode>>{{0, mtpcEmpty}, {100, mtpcEmpty}}));
  // The handler refers to a local list, while the table belongs to the fixture and outlives the
  // test body. Clearing it keeps teardown from calling into a destroyed object.
  Table->OnProgress = nullptr;
}

TEST_F(StandingsTest, EmptyTableDiscardsTheRowsAndTheirBookmarks) {
  Table->Open();
  AddPlayers();
  Table->First();
  // The bookmark is taken on an existing row; once the rows are discarded it must be reported as
  // invalid, although the table itself is still open.
  const TBookmark bookmark = Table->GetBookmark();
  Table->EmptyTable();
  EXPECT_TRUE(Table->IsEmpty());
  EXPECT_EQ(Table->RecordCount(), 0);
  EXPECT_EQ(Table->GetCommon().RecordCount(), 0);
  EXPECT_FALSE(Table->BookmarkValid(bookmark));
}

TEST(MemTableLoaded, DesignActivationDecidesWhetherAStreamedActiveTableOpens) {
  for (bool designActivation : {false, true}) {
    SCOPED_TRACE(designActivation);
    TComponentPtr<TComponent> owner = MakeComponent<TComponent>();
    auto* table = CreateComponent<TrvxMemTable>(*owner);
    table->FieldDefs().Add("Id", ftInteger);
    table->SetDesignActivation(designActivation);
    // Setting Active between BeginLoad and EndLoad imitates a value read from a stored form.
    // Whether the table opens is checked only after loading has ended.
    owner->BeginLoad();
    table->SetActive(true);
    owner->EndLoad();
    EXPECT_EQ(table->Active(), designActivation);
    // Only the streamed value is ignored: opening in code still works.
    table->Open();
    EXPECT_TRUE(table->Active());
  }
}

TEST(MemTableStructure, CreateTableBuildsFieldsFromTheDefinitions) {
  TrvxMemTable table(nullptr);
  table.FieldDefs().Add("Id", ftInteger);
  table.FieldDefs().Add("Name", ftString, 8);
  table.IndexDefs().Add("ByName", "Name", {});
  // CreateTable makes the fields while the table is still closed. Open must then use them and not
  // add a second set, so the count stays at 2.
  table.CreateTable();
  ASSERT_EQ(table.FieldCount(), 2);
  table.Open();
  EXPECT_EQ(table.FieldCount(), 2);
  EXPECT_NE(table.GetIndexByName("ByName"), nullptr);
  // Made by the table, so they stay across close as persistent fields do.
  table.Close();
  EXPECT_EQ(table.FieldCount(), 2);
  // Close left these fields in place; DeleteTable is what removes them.
  table.DeleteTable();
  EXPECT_EQ(table.FieldCount(), 0);
}

TEST(MemTableStructure, CreateTableRefusesMoreDefinitionsThanARecordHolds) {
  TrvxMemTable table(nullptr);
  // The loop includes the limit itself, so there is exactly one definition more than
  // RVX_MAX_FIELDS.
  for (int i = 0; i <= RVX_MAX_FIELDS; ++i) table.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { table.CreateTable(); }),
            "Too many fielddefs. Please raise RVX_MAX_FIELDS value.");
}

TEST(MemTableStructure, CreateTableAsCopiesSupportedDefinitionsAndWidensStrings) {
  // A plain data set that has definitions but no fields and is never opened is enough as a source.
  TDataSet source(nullptr);
  source.FieldDefs().Add("Id", ftInteger);
  source.FieldDefs().Add("Name", ftString, 15);
  source.FieldDefs().Add("Code", ftFixedChar, 3);
  source.FieldDefs().Add("Anything", ftVariant);
  source.FieldDefs().Add("When", ftDate);
  TrvxMemTable copy(nullptr);
  // The ftVariant definition is left out, so five become four and When moves up to position 3. The
  // option turns both ftString and ftFixedChar into ftWideString, and Name keeps its size of 15.
  copy.CreateTableAs(&source, {mtcpoStringAsWideString});
  ASSERT_EQ(copy.FieldDefs().Count(), 4);
  EXPECT_EQ(copy.FieldDefs()[1].DataType(), ftWideString);
  EXPECT_EQ(copy.FieldDefs()[1].Size(), 15);
  EXPECT_EQ(copy.FieldDefs()[2].DataType(), ftWideString);
  EXPECT_EQ(copy.FieldDefs()[3].Name(), "When");
  copy.Open();
  EXPECT_EQ(copy.FieldByName("Name").DataType(), ftWideString);
}

TEST(MemTableStructure, CreateTableAsCopiesCalculatedFieldsAndDisplayProperties) {
  TrvxMemTable source(nullptr);
  AddField(source, "Id", ftInteger);
  AddField(source, "Name", ftString, 15).SetDisplayLabel("Player");
  TField& calc = *CreateFieldOfType(ftInteger, source, "Twice");
  // The field is marked as calculated before it joins the data set.
  calc.SetFieldKind(fkCalculated);
  calc.SetDataSet(&source);
  calc.SetDisplayLabel("Twice the id");
  TrvxMemTable copy(nullptr);
  copy.CreateTableAs(&source, {mtcpoCalculated, mtcpoProperties});
  // A calculated field stores no data and gets no definition, hence two definitions but three
  // fields.
  ASSERT_EQ(copy.FieldDefs().Count(), 2);
  ASSERT_EQ(copy.FieldCount(), 3);
  EXPECT_EQ(copy.FieldByName("Twice").FieldKind(), fkCalculated);
  EXPECT_EQ(copy.FieldByName("Name").DisplayLabel(), "Player");
  EXPECT_EQ(copy.FieldByName("Twice").DisplayLabel(), "Twice the id");
  copy.Open();
  EXPECT_EQ(copy.FieldByName("Name").Size(), 15);
}

TEST(MemTableStructure, CreateTableAsWithActiveFieldsOnlyDropsDefinitionsWithoutFields) {
  TrvxMemTable source(nullptr);
  source.FieldDefs().Add("Id", ftInteger);
  // This definition has no field beside it, so the copy drops it; Id has both and is kept.
  source.FieldDefs().Add("Hidden", ftInteger);
  AddField(source, "Id", ftInteger);
  TrvxMemTable copy(nullptr);
  copy.CreateTableAs(&source, {mtcpoOnlyActiveFields});
  ASSERT_EQ(copy.FieldDefs().Count(), 1);
  EXPECT_EQ(copy.FieldDefs()[0].Name(), "Id");
}

TEST(MemTableAttach, AnAttachedTableSeesTheOwnersRowsThroughItsOwnCursor) {
  TrvxMemTable owner(nullptr);
  AddField(owner, "Id", ftInteger);
  AddField(owner, "Points", ftInteger);
  TrvxMemTable view(nullptr);
  // Attaching makes the view use the owner's store instead of its own and gives it the owner's
  // fields, so it can find Points without declaring it. It takes place 1, after the owner at 0.
  view.SetAttachedTo(&owner);
  EXPECT_EQ(&view.GetCommon(), &owner.GetCommon());
  EXPECT_EQ(view.GetAttachIndex(), 1);
  ASSERT_NE(view.FindField("Points"), nullptr);
  view.IndexDefs().Add("ByPoints", "Points", {ixDescending});
  view.SetIndexName("ByPoints");

  // The owner has not been opened yet; opening the attached table opens it as well.
  view.Open();
  EXPECT_TRUE(owner.Active());
  AddRow(owner, {{"Id", 1}, {"Points", 3}});
  AddRow(owner, {{"Id", 2}, {"Points", 8}});
  EXPECT_EQ(Column(owner, "Id"), (std::vector<int32_t>{1, 2}));
  // The same two rows, read by the view through its own descending index: 8 points before 3. The
  // owner still reads in row order.
  EXPECT_EQ(Column(view, "Id"), (std::vector<int32_t>{2, 1}));
  // Each table keeps its own bookmark slot in the shared rows.
  owner.First();
  view.First();
  const TBookmark ownerMark = owner.GetBookmark();
  const TBookmark viewMark = view.GetBookmark();
  owner.Last();
  view.Last();
  // First is a different row for each table, id 1 for the owner and id 2 for the view. Each
  // bookmark must bring its own table back without disturbing the other.
  owner.GotoBookmark(ownerMark);
  view.GotoBookmark(viewMark);
  EXPECT_EQ(owner.FieldByName("Id").AsInteger(), 1);
  EXPECT_EQ(view.FieldByName("Id").AsInteger(), 2);

  // Closing the attached table keeps the rows; closing the owner discards them and closes it.
  view.Close();
  EXPECT_EQ(owner.RecordCount(), 2);
  view.Open();
  owner.Close();
  EXPECT_FALSE(view.Active());
  // The rows went when the owner closed, so the view can be opened again but finds an empty store.
  view.Open();
  EXPECT_EQ(view.RecordCount(), 0);
}

TEST(MemTableAttach, RefusesItselfAndChainsOfAttachments) {
  TrvxMemTable owner(nullptr);
  TrvxMemTable first(nullptr);
  TrvxMemTable second(nullptr);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { owner.SetAttachedTo(&owner); }),
            "Cant attach memorytable to it self.");
  first.SetAttachedTo(&owner);
  // Only one level of attachment is allowed: first already reads another table's store, so second
  // may not attach to it.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { second.SetAttachedTo(&first); }),
            "Cant attach to another table which itself is an attachment.");
  // The refused call must change nothing, so second still has its own store and is that store's
  // owner.
  EXPECT_EQ(second.AttachedTo(), nullptr);
  EXPECT_EQ(&second.GetCommon().Owner()->GetDataSet(), &second);
}

TEST(MemTableAttach, DetachingLeavesAnEmptyStoreOfItsOwn) {
  TrvxMemTable owner(nullptr);
  AddField(owner, "Id", ftInteger);
  TrvxMemTable view(nullptr);
  view.SetAttachedTo(&owner);
  view.Open();
  AddRow(owner, {{"Id", 1}});
  // Detaching closes the view and gives it a new store. The row stays with the owner, whose attach
  // count drops back to 1 for itself alone.
  view.SetAttachedTo(nullptr);
  EXPECT_FALSE(view.Active());
  EXPECT_EQ(view.AttachedTo(), nullptr);
  EXPECT_NE(&view.GetCommon(), &owner.GetCommon());
  EXPECT_EQ(owner.GetAttachCount(), 1);
  view.Open();
  EXPECT_EQ(view.RecordCount(), 0);
  EXPECT_EQ(owner.RecordCount(), 1);
}

TEST(MemTableAttach, AnAttachedTableOutlivesTheTableThatOwnedTheStore) {
  // The owner dies in two ways: freed as a component of a form, or destroyed with its smart
  // pointer at the end of the inner scope. The view is declared outside that scope and must
  // survive both.
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned);
    TComponentPtr<TComponent> form = MakeComponent<TComponent>();
    TrvxMemTable view(nullptr);
    {
      // Stays empty when the form owns the table, so the table is not freed twice.
      TComponentPtr<TrvxMemTable> holder;
      TrvxMemTable* owner;
      if (owned) {
        owner = CreateComponent<TrvxMemTable>(*form);
      } else {
        holder = MakeComponent<TrvxMemTable>();
        owner = holder.get();
      }
      AddField(*owner, "Id", ftInteger);
      view.SetAttachedTo(owner);
      view.Open();
      AddRow(*owner, {{"Id", 1}});
      if (owned) FreeComponent(owner);
    }
    EXPECT_FALSE(view.Active());
    EXPECT_EQ(view.AttachedTo(), nullptr);
    // The view now has a store of its own and can be opened, but the row was lost with the old
    // owner.
    view.Open();
    EXPECT_EQ(view.RecordCount(), 0);
  }
}

TEST(MemTableAttach, StandaloneChangesOnlyOnAClosedTableOfItsOwn) {
  TrvxMemTable owner(nullptr);
  AddField(owner, "Id", ftInteger);
  owner.SetStandalone(true);
  EXPECT_TRUE(owner.Standalone());
  owner.SetStandalone(false);
  owner.Open();
  // Three states forbid the change: an open table, a table that is attached, and a table that
  // others are attached to. The first must be cleared by Close, otherwise it would hide the last.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { owner.SetStandalone(true); }),
            "Table must be closed for this operation.");
  owner.Close();
  TrvxMemTable view(nullptr);
  view.SetAttachedTo(&owner);
  EXPECT_EQ(MessageOf<EMemTableError>([&] { view.SetStandalone(true); }),
            "Table is attached to another table.");
  EXPECT_EQ(MessageOf<EMemTableError>([&] { owner.SetStandalone(true); }),
            "Children are attached to this table.");
}

TEST(MemTableNotification, FreedFormatsAndDeltaHandlersAreForgotten) {
  TComponentPtr<TComponent> form = MakeComponent<TComponent>();
  auto* table = CreateComponent<TrvxMemTable>(*form);
  auto* format = CreateComponent<TrvxCustomStreamFormat>(*form);
  auto* handler = CreateComponent<TrvxCustomDeltaHandler>(*form);
  // This format has no owner, unlike the others, so the table has to hear of its end without a
  // common form to pass the news on.
  TComponentPtr<TrvxCustomStreamFormat> loose = MakeComponent<TrvxCustomStreamFormat>();
  table->SetDefaultFormat(format);
  table->SetPersistentFormat(format);
  table->SetAllDataFormat(loose.get());
  table->SetDeltaHandler(handler);
  EXPECT_EQ(handler->DataSet(), table);
  // One format serves two properties here, and both references must be cleared.
  FreeComponent(format);
  EXPECT_EQ(table->DefaultFormat(), nullptr);
  EXPECT_EQ(table->PersistentFormat(), nullptr);
  loose.reset();
  EXPECT_EQ(table->AllDataFormat(), nullptr);
  FreeComponent(handler);
  EXPECT_EQ(table->DeltaHandler(), nullptr);
  // The handler of a freed table forgets it as well.
  auto* second = CreateComponent<TrvxCustomDeltaHandler>(*form);
  table->SetDeltaHandler(second);
  // The link has two ends: freeing the handler clears the table's pointer, and freeing the table
  // clears the handler's.
  FreeComponent(table);
  EXPECT_EQ(second->DataSet(), nullptr);
}

TEST(MemTableLock, NoDataSourceHearsOfChangesWhileTheStoreIsHeld) {
  TrvxMemTable table(nullptr);
  AddField(table, "Id", ftInteger);
  TDataSource source(nullptr);
  source.SetDataSet(&table);
  int changes = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  table.Open();
  AddRow(table, {{"Id", 1}});
  AddRow(table, {{"Id", 2}});
  // Opening and adding rows may have raised the event already, so counting starts afresh here.
  changes = 0;
  table.Lock();
  // Locks nest. After two calls, the single Unlock below still leaves the store held, so the move
  // to First must stay silent too.
  table.Lock();
  table.Last();
  table.Unlock();
  table.First();
  EXPECT_EQ(changes, 0);
  // An edit made meanwhile still counts as a change of the record.
  table.Edit();
  table.FieldByName("Id").SetAsInteger(5);
  EXPECT_TRUE(table.Modified());
  table.Cancel();
  // The last hold ends here, so the next move reaches the data source again.
  table.Unlock();
  table.Last();
  EXPECT_GT(changes, 0);
}

TEST(MemTableFieldVariables, FieldsAreNamedAfterTheTableAndHandedToItsOwner) {
  TComponentPtr<TComponent> form = MakeComponent<TComponent>();
  auto* table = CreateComponent<TrvxMemTable>(*form);
  table->SetName("memReport");
  table->FieldDefs().Add("Id", ftInteger);
  table->FieldDefs().Add("Name", ftString, 10);
  // Set before Open, because that is when the fields are created. Each is named after the table
  // and the field, "memReport" plus "Id", and belongs to the form instead of the table, which
  // therefore has no components of its own.
  table->SetAutoUpdateFieldVariables(true);
  table->Open();
  TComponent* id = form->FindComponent("memReportId");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id, &table->FieldByName("Id"));
  EXPECT_NE(form->FindComponent("memReportName"), nullptr);
  EXPECT_EQ(table->ComponentCount(), 0);
  table->Close();
  // The form owned the field, yet Close still removes it, so its name is free when the table opens
  // again.
  EXPECT_EQ(form->FindComponent("memReportId"), nullptr);
}

TEST(MemTablePersistence, AMissingFileOpensEmptyAndAnEmptyNameSavesNothing) {
  TrvxMemTable table(nullptr);
  table.FieldDefs().Add("Id", ftInteger);
  table.SetPersistent(true);
  // A file that does not exist is no error at Open; the table simply starts without rows.
  table.SetPersistentFile("no-such-file-here.KVX");
  table.Open();
  EXPECT_TRUE(table.IsEmpty());
  // With the name cleared, Close has nowhere to save to and must still succeed, although the table
  // is persistent.
  table.SetPersistentFile("");
  table.Close();
  EXPECT_FALSE(table.Active());
}

// An open table alone on its store reads its rows without the store's lock; that holds only
// because no second table can join the store while it is open, whichever way it tries.
TEST_F(StandingsTest, NoTableJoinsAStoreWhoseOnlyTableIsOpenAndItsRowsReadTheSame) {
  Table->Open();
  AddPlayers();
  TrvxCommon& store = Table->GetCommon();
  EXPECT_EQ(MessageOf<EMemTableError>([&] { store.SetAttachMaxCount(2); }),
            "Table must be closed for this operation.");
  // The refused call leaves the limit at 1, so the store still has no room for a second table.
  EXPECT_EQ(store.GetAttachMaxCount(), 1);
  Table->SetIndexName("IndexPointsDesc");
  EXPECT_EQ(Column(*Table, "PointsTot"), (std::vector<int32_t>{9, 7, 5}));
  Table->First();
  EXPECT_EQ(Table->FieldByName("Name").AsString(), "Bob");
  // Once closed, the store makes room for a second table and the same rows read the same, now
  // under the lock.
  Table->Close();
  store.SetAttachMaxCount(2);
  Table->Open();
  // Close discarded the rows, so they are added again.
  AddPlayers();
  // The points index is still current after reopening. Points 9, 7 and 5 belong to Bob, Cy and
  // Ann, whose potentials are 10, 20 and 30.
  EXPECT_EQ(Column(*Table, "Potential"), (std::vector<int32_t>{10, 20, 30}));
  Table->SetIndexName("IndexPotentialDesc");
  EXPECT_EQ(Column(*Table, "Id"), (std::vector<int32_t>{1, 3, 2}));
}
