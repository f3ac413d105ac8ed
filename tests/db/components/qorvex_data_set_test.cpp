/*
 * Runs the table dataset and its master link against real tables and checks the results against an
 * independent source: the engine cursor's own walk, the rows from which a pool table was filled,
 * or a fixed list of expectations. The fixture opens one database per test, and its helpers create
 * numbered tables in it and read them back through a separate cursor. Tests usually set the index
 * or options first, open the dataset, then move, search, filter or edit and compare. Operations
 * wrapped in SKIP_UNLESS_AVAILABLE come before the checks that depend on them, so their order
 * matters.
 */
#include "db/components/qorvex_data_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "components_test_support.h"
#include "db/support/errors.h"
#include "platform/data/integer_field.h"
#include "platform/data/string_field.h"
#include "platform/io/memory_stream.h"
#include "platform/io/file_system.h"
#include <cerrno>
#include "db/components/qorvex_master_data_link.h"
#include "platform/data/data_source.h"

namespace kestrova::components_tests {
namespace {

// One row as the engine's own walk sees it.
struct TWalkRow {
  // Read out of the raw record buffer, so it identifies the row whatever index is in use.
  int32_t Id = 0;
  // Asked of the cursor after the move, so it belongs to the cursor's position and not to the
  // buffer.
  int32_t RecordNumber = 0;
};

// Fixture holding one open database under the name POOL. The tables are reached through that name
// on the dataset side and through the database's handle on the engine side.
class QorvexDataSet : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    Database = &NewDatabase("POOL");
    Database->Open();
  }

  // The counter goes up before the name is built, so the first call makes Pool1 and the second
  // Pool2. That lets a test call this repeatedly in a loop without a name clash. The table comes
  // back closed, with its index name set, and the caller opens it.
  TTestTable& PoolTable(int rows, const std::string& index = {}) {
    CreatePool(*Database->Handle(), "Pool" + std::to_string(++FTables), Rows(rows));
    TTestTable& table = NewTable("POOL", "Pool" + std::to_string(FTables));
    table.IndexName = index;
    return table;
  }

  // The cursor's own walk over the table in the index's order.
  std::vector<TWalkRow> Walk(const TTestTable& table) {
    // A cursor of its own, so walking does not move a dataset that is open on the same table.
    TDataCursor cursor(Database->Handle());
    cursor.SetTableName(table.TableName);
    cursor.OpenCursor();
    // With an empty index name the cursor keeps the order it was opened in.
    if (!table.IndexName.empty()) cursor.SetIndexName(table.IndexName);
    // The buffer size is taken from the cursor after it has been opened on the table, because it
    // depends on that table's record layout.
    std::vector<uint8_t> record(cursor.RecordBufferSize);
    std::vector<TWalkRow> rows;
    cursor.SetToBegin();
    // Any non-zero result ends the walk, an error as well as the end of the table. Callers that
    // know the row count should therefore check the size of the result.
    while (cursor.GetNextRecord(record.data()) == 0) {
      rows.push_back({TDataCursor::GetRecordID(record.data()), cursor.GetRecordNumber()});
    }
    return rows;
  }

  static int32_t Id(TTestTable& table) { return table.FieldByName("ID").AsInteger(); }

  // Refers to the database that NewDatabase returned; null until SetUp has run.
  TQORVEXDatabase* Database = nullptr;

 private:
  int FTables = 0;
};

TEST_F(QorvexDataSet, FieldDefinitionsFollowTheEngineFields) {
  TTestTable& table = PoolTable(0);
  table.Open();
  const struct {
    const char* name;
    TFieldType type;
    int size;
  } expected[] = {{"ID", ftAutoInc, 0}, {"Name", ftString, 20}, {"Points", ftInteger, 0}, {"Team", ftString, 10}};
  // Stops the test on a wrong count, since the loop below indexes four definitions.
  ASSERT_EQ(table.FieldDefs().Count(), 4);
  for (int i = 0; i < 4; ++i) {
    const TFieldDef& def = table.FieldDefs().Items(i);
    EXPECT_EQ(def.Name(), expected[i].name);
    EXPECT_EQ(def.DataType(), expected[i].type);
    EXPECT_EQ(def.Size(), expected[i].size);
    // Field numbers start at 1 while the definition list starts at 0.
    EXPECT_EQ(def.FieldNo(), i + 1);
  }
  EXPECT_EQ(table.FieldCount(), 4);
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.RecordCount(), 0);
}

// Engine definitions by hand: subtypes, sizes, duplicate names and hidden fields.
class TDefinitionTable : public TTestTable {
 public:
  using TTestTable::TTestTable;
  // Passes the current count plus one as the field number, so numbers follow the definitions
  // accepted so far and not the calls made.
  void Add(const TFieldDefinition& definition) { AddFieldDefinition(definition, false, FieldDefs().Count() + 1); }
};

TEST_F(QorvexDataSet, EngineDefinitionsBecomeFieldDefinitions) {
  auto* table = CreateComponent<TDefinitionTable>(*Owner);
  using engine_tests::Field;
  TFieldDefinition bcd = Field(7, "Amount", dtBCD);
  // For a BCD field the decimals end up as the definition's size: 2 here gives size 2, with
  // precision 32.
  bcd.Decimals = 2;
  const struct {
    TFieldDefinition definition;
    const char* name;
    TFieldType type;
    int size;
    int precision;
  } cases[] = {
      {Field(1, "Money", dtFloat, 0, sbMoney), "Money", ftCurrency, 0, 0},
      {Field(2, "Key", dtInteger, 0, sbAutoInc), "Key", ftAutoInc, 0, 0},
      {Field(3, "Picture", dtBlob, 0, sbGraphic), "Picture", ftGraphic, 0, 0},
      {Field(4, "Code", dtString, 5, sbFixedChar), "Code", ftFixedChar, 5, 0},
      {Field(5, "Notes", dtBlob, 0, sbMemo), "Notes", ftMemo, 0, 0},
      {Field(6, "Raw", dtBytes, 12), "Raw", ftBytes, 12, 0},
      {bcd, "Amount", ftBCD, 2, 32},
      {Field(8, "Money", dtInteger), "Money_1", ftInteger, 0, 0},
      {Field(9, "Money", dtSmallInt), "Money_2", ftSmallint, 0, 0},
      {Field(10, "Big", dtLargeInt), "Big", ftLargeint, 0, 0},
  };
  // All definitions go into one table in this order, because renaming depends on what is already
  // there: the first Money keeps its name, the second becomes Money_1 and the third Money_2.
  for (const auto& c : cases) table->Add(c.definition);
  ASSERT_EQ(table->FieldDefs().Count(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < table->FieldDefs().Count(); ++i) {
    const TFieldDef& def = table->FieldDefs().Items(i);
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(def.Name(), cases[i].name);
    EXPECT_EQ(def.DataType(), cases[i].type);
    EXPECT_EQ(def.Size(), cases[i].size);
    EXPECT_EQ(def.Precision(), cases[i].precision);
  }
  TFieldDefinition unknown = Field(11, "Odd", dtString);
  // A data type with no matching field type is passed over without an error, so the count stays at
  // the ten definitions added above.
  unknown.DataType = static_cast<TDataType>(14);
  table->Add(unknown);
  EXPECT_EQ(table->FieldDefs().Count(), static_cast<int>(std::size(cases)));
}

// Marks one engine field as hidden on the freshly created cursor, before the dataset gets hold of
// it and derives its field definitions.
class THiddenTable : public TTestTable {
 public:
  using TTestTable::TTestTable;

 protected:
  TDataCursor* CreateHandle() override {
    TDataCursor* cursor = TTestTable::CreateHandle();
    // Index 1 is the second field, Name.
    cursor->FieldDefinitions[1].Hidden = 1;
    return cursor;
  }
};

TEST_F(QorvexDataSet, HiddenEngineFieldsGetNoDefinition) {
  CreatePool(*Database->Handle(), "Hidden", Rows(2));
  auto* table = CreateComponent<THiddenTable>(*Owner);
  table->SetDatabaseName("POOL");
  table->TableName = "Hidden";
  table->Open();
  EXPECT_EQ(table->FieldDefs().IndexOf("Name"), -1);
  EXPECT_EQ(table->FieldDefs().Count(), 3);
  // Team is now the third definition but keeps engine field number 4. Numbering it by position
  // would make the dataset read the data of Points instead.
  EXPECT_EQ(table->FieldByName("Team").FieldNo(), 4);
  table->First();
  // Reading the value proves that the number still leads to the right place in the record.
  EXPECT_EQ(table->FieldByName("Team").AsString(), Rows(2)[0].Team);
}

// Forward, backward, record numbers, bookmarks and counts against the engine's own walk, over
// empty, one-row and many-row tables, in the primary and in a secondary order.
TEST_F(QorvexDataSet, NavigationMatchesTheCursorsWalk) {
  // Empty and one-row tables are the edge cases where First and Last meet Eof and Bof at once.
  for (int rows : {0, 1, 57}) {
    for (const char* index : {"", "ByPoints", "ByTeamName"}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, index '" + index + "'");
      TTestTable& table = PoolTable(rows, index);
      const std::vector<TWalkRow> walk = Walk(table);
      ASSERT_EQ(static_cast<int>(walk.size()), rows);
      table.Open();
      EXPECT_EQ(table.RecordCount(), rows);
      std::vector<TBookmark> bookmarks;
      std::size_t at = 0;
      for (table.First(); !table.Eof(); table.Next(), ++at) {
        // Guards walk[at] in case the dataset shows more rows than the cursor did.
        ASSERT_LT(at, walk.size());
        EXPECT_EQ(Id(table), walk[at].Id);
        EXPECT_EQ(table.RecNo(), walk[at].RecordNumber);
        bookmarks.push_back(table.GetBookmark());
      }
      EXPECT_EQ(at, walk.size());
      // Starts one past the end, because the loop lowers the position before comparing: with 57
      // rows the first comparison is against walk[56].
      at = walk.size();
      for (table.Last(); !table.Bof(); table.Prior()) {
        // The position is unsigned, so going below zero would wrap to a huge index.
        ASSERT_GT(at, 0u);
        --at;
        EXPECT_EQ(Id(table), walk[at].Id);
      }
      EXPECT_EQ(at, 0u);
      // Seeded with the row count, so a failing sequence of jumps comes out the same on the next
      // run.
      std::mt19937 random(rows);
      // An empty table has no bookmarks, and the remainder below would divide by zero.
      for (int i = 0; i < 20 && !bookmarks.empty(); ++i) {
        const std::size_t k = random() % bookmarks.size();
        table.GotoBookmark(bookmarks[k]);
        EXPECT_EQ(Id(table), walk[k].Id);
        EXPECT_TRUE(table.BookmarkValid(bookmarks[k]));
        const std::size_t j = random() % bookmarks.size();
        const int order = table.CompareBookmarks(bookmarks[k], bookmarks[j]);
        // Two bookmarks are equal exactly when they were taken at the same position, even where
        // rows share a key in a secondary index.
        EXPECT_EQ(order == 0, k == j);
        if (k == j) continue;
        // The same two bookmarks compare the other way round when swapped.
        EXPECT_EQ(table.CompareBookmarks(bookmarks[j], bookmarks[k]), -order);
      }
      // Steps of seven cover both ends of the large table: positions 0, 7 and so on up to 56, the
      // last of 57 rows.
      for (std::size_t k = 0; k < walk.size(); k += 7) {
        table.SetRecNo(walk[k].RecordNumber);
        EXPECT_EQ(Id(table), walk[k].Id);
      }
      table.Close();
    }
  }
}

TEST_F(QorvexDataSet, SwitchingTheIndexFollowsTheNewOrder) {
  TTestTable& table = PoolTable(25);
  table.Open();
  // Never opened; it merely carries the table and index names into Walk, so the expected order
  // comes from a cursor and not from the dataset under test.
  TTestTable byPoints = TTestTable(nullptr);
  byPoints.TableName = table.TableName;
  byPoints.IndexName = "ByPoints";
  const std::vector<TWalkRow> walk = Walk(byPoints);
  EXPECT_GT(table.SwitchToIndex("ByPoints"), 0);
  EXPECT_EQ(table.IndexFieldCount(), 1);
  EXPECT_EQ(table.GetIndexField(0)->FieldName(), "Points");
  // ByPoints has a single field, so position 1 is already out of range.
  EXPECT_EQ(RaisedMessage([&] { table.GetIndexField(1); }), "Field index out of range.");
  std::size_t k = 0;
  for (table.First(); !table.Eof(); table.Next(), ++k) {
    ASSERT_LT(k, walk.size());
    EXPECT_EQ(Id(table), walk[k].Id);
  }
  EXPECT_EQ(k, walk.size());
  EXPECT_TRUE(table.IsIndexField(&table.FieldByName("Points")));
  // ID belonged to the order the table was opened in, so this fails if the answer still comes from
  // the previous index.
  EXPECT_FALSE(table.IsIndexField(&table.FieldByName("ID")));
}

TEST_F(QorvexDataSet, ANewRecordHasNoRecordNumber) {
  TTestTable& table = PoolTable(3);
  table.Open();
  table.Last();
  SKIP_UNLESS_AVAILABLE(table.Insert());
  // The inserted record has not been posted and so has no place in the table yet.
  EXPECT_EQ(table.RecNo(), -1);
  SKIP_UNLESS_AVAILABLE(table.Cancel());
  // Cancelling drops the new record, which leaves the original three.
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(QorvexDataSet, EmptyBookmarksCompareByPresence) {
  TTestTable& table = PoolTable(1);
  table.Open();
  table.First();
  const TBookmark bookmark = table.GetBookmark();
  EXPECT_EQ(table.CompareBookmarks({}, {}), 0);
  // A present bookmark sorts before an absent one, hence -1 here and 1 when the two are swapped.
  EXPECT_EQ(table.CompareBookmarks(bookmark, {}), -1);
  EXPECT_EQ(table.CompareBookmarks({}, bookmark), 1);
  EXPECT_EQ(table.CompareBookmarks(bookmark, bookmark), 0);
}

// A bookmark kept while the order changes is of the old index's size (or was cut short): going
// to it and comparing it raise the engine's 8708, it is not valid, and not a byte past it is
// read (each is a heap block of exactly its size, so that such a read is a sanitizer's report).
TEST_F(QorvexDataSet, ABookmarkOfAnotherIndexIsRefusedWithoutReadingPastIt) {
  // The first three cases change the index between taking and using the bookmark. The last stays
  // on ByName and cuts off one byte, so the size alone must give it away.
  const struct {
    const char* TakenOn;
    const char* GoneToOn;
    int Cut;
  } cases[] = {{"", "ByName", 0}, {"ByPoints", "ByTeamName", 0}, {"ByTeamName", "ByPoints", 0}, {"ByName", "ByName", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.TakenOn + "' then '" + c.GoneToOn + "'");
    TTestTable& table = PoolTable(5, c.TakenOn);
    table.Open();
    table.First();
    table.Next();
    TBookmark kept = table.GetBookmark();
    kept.resize(kept.size() - static_cast<std::size_t>(c.Cut));
    // Lowering the size leaves the capacity as it was; this asks for a block that fits the new
    // size.
    kept.shrink_to_fit();
    // Converts to std::string so that the characters are compared and not the two pointers.
    if (std::string(c.GoneToOn) != c.TakenOn) table.SwitchToIndex(c.GoneToOn);
    table.First();
    table.Next();
    const int32_t id = Id(table);
    const TBookmark current = table.GetBookmark();
    // The refusal rests on the size, so a case whose two bookmarks had equal sizes would not test
    // it.
    ASSERT_NE(kept.size(), current.size());

    EXPECT_FALSE(table.BookmarkValid(kept));
    EXPECT_EQ(RaisedCode([&] { table.GotoBookmark(kept); }), QORVEX_KEYORRECDELETED);
    // The message the user reads says why.
    EXPECT_NE(RaisedMessage([&] { table.GotoBookmark(kept); }).find("Bookmark is not of the current index"),
              std::string::npos);
    EXPECT_EQ(RaisedCode([&] { table.CompareBookmarks(kept, current); }), QORVEX_KEYORRECDELETED);
    EXPECT_EQ(RaisedCode([&] { table.CompareBookmarks(current, kept); }), QORVEX_KEYORRECDELETED);
    // The dataset stays on its record, and its own bookmarks still lead there.
    EXPECT_EQ(Id(table), id);
    EXPECT_TRUE(table.BookmarkValid(current));
    // Moves away first, so that the jump back has to do real work.
    table.First();
    table.GotoBookmark(current);
    EXPECT_EQ(Id(table), id);
    table.Close();
  }
}

TEST_F(QorvexDataSet, RemoteReadSizeIgnoresValuesBelowOne) {
  TTestTable& table = PoolTable(2);
  // A size of zero still reads back as 1.
  table.SetRemoteReadSize(0);
  EXPECT_EQ(table.RemoteReadSize(), 1);
  table.SetRemoteReadSize(5);
  table.Open();
  // The size set before opening has to reach the cursor that Open creates.
  EXPECT_EQ(table.Handle()->ReadAheadCount, 5);
}

// Block reads of one record, of ten and of "as many as fit" give every record once, in order.
TEST_F(QorvexDataSet, BlockReadsGiveEveryRecordOnce) {
  for (int rows : {0, 1, 57}) {
    for (int size : {1, 10, INT_MAX}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, block " + std::to_string(size));
      TTestTable& table = PoolTable(rows);
      const std::vector<TWalkRow> walk = Walk(table);
      table.Open();
      table.First();
      std::vector<int32_t> ids;
      // An empty table is at its end at once, so block reading is not started and the list stays
      // empty.
      if (!table.Eof()) {
        SKIP_UNLESS_AVAILABLE(table.SetBlockReadSize(size));
        for (; !table.Eof(); table.Next()) ids.push_back(Id(table));
        // Leaves block reading before the results are compared and the table is closed.
        table.SetBlockReadSize(0);
      }
      ASSERT_EQ(ids.size(), walk.size());
      for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(ids[k], walk[k].Id);
      table.Close();
    }
  }
}

// ---- Locating

TEST_F(QorvexDataSet, LocateOnTheIndexFindsTheKey) {
  TTestTable& table = PoolTable(20);
  const std::vector<TWalkRow> walk = Walk(table);
  table.Open();
  table.First();
  for (std::size_t k = 0; k < walk.size(); k += 3) {
    EXPECT_TRUE(table.Locate("ID", walk[k].Id, {}));
    EXPECT_EQ(Id(table), walk[k].Id);
  }
  // Parks the dataset on a known row, so the misses below can show that a failed search does not
  // move it.
  table.Locate("ID", walk[4].Id, {});
  const struct {
    const char* what;
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1 and could match a real ID, so
    // the value must be rejected before it is narrowed.
    Variant value;
  } misses[] = {{"missing", 100000}, {"beyond 32 bits", int64_t{4294967297}}, {"negative", -1}};
  for (const auto& miss : misses) {
    SCOPED_TRACE(miss.what);
    EXPECT_FALSE(table.Locate("ID", miss.value, {}));
    EXPECT_EQ(Id(table), walk[4].Id);
  }
  // A one-element array is accepted for a single field just like the plain value.
  EXPECT_TRUE(table.Locate("ID", VarArrayOf({walk[7].Id}), {}));
  EXPECT_EQ(Id(table), walk[7].Id);
  EXPECT_TRUE(VarIsNull(table.Lookup("ID", 100000, "Name")));
  // The rows were appended in order, so record ID n holds row n - 1.
  EXPECT_EQ(table.Lookup("ID", walk[2].Id, "Points").AsInteger(), Rows(20)[walk[2].Id - 1].Points);
  // Lookup reads from another row without moving the dataset, which is still on the row found by
  // the last Locate.
  EXPECT_EQ(Id(table), walk[7].Id);
  // An unknown field name raises an error, unlike a missing value, which returns false.
  EXPECT_EQ(RaisedMessage([&] { table.Locate("Nothing", 1, {}); }), "Field 'Nothing' not found");
}

// The same searches through the index and through a lookup filter give the same answers, and a
// search through a filter leaves no filter behind.
TEST_F(QorvexDataSet, LocateByIndexAndByFilterAgree) {
  // The same rows in two orders: on ByName the search can use the index, while the second table's
  // order does not help with Name and sends it through a filter.
  TTestTable& byName = PoolTable(30, "ByName");
  TTestTable& byId = PoolTable(30);
  byName.Open();
  byId.Open();
  const struct {
    Variant value;
    TLocateOptions options;
  } cases[] = {{"Player1000", {loCaseInsensitive}}, {"player1000", {loCaseInsensitive}},
               {"Player10", {loCaseInsensitive, loPartialKey}}, {"Play*", {loCaseInsensitive, loPartialKey}},
               {"Nobody", {loCaseInsensitive}}, {Null(), {loCaseInsensitive}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(VarToStr(c.value));
    const bool throughIndex = byName.Locate("Name", c.value, c.options);
    bool throughFilter = false;
    SKIP_UNLESS_AVAILABLE(throughFilter = byId.Locate("Name", c.value, c.options));
    EXPECT_EQ(throughIndex, throughFilter);
    if (throughIndex && throughFilter) {
      // Compares the name and not the ID, since the two tables run in different orders.
      EXPECT_EQ(byName.FieldByName("Name").AsString(), byId.FieldByName("Name").AsString());
    }
    EXPECT_TRUE(byId.Handle()->FilterList.empty());
  }
}

// A search through a lookup filter that fails part-way leaves the dataset unfiltered.
TEST_F(QorvexDataSet, AFailingLocateLeavesNoFilter) {
  int raised = 0;
  // Fails the first read, then the second and so on up to the sixth, so the error strikes at
  // different stages of the search. A later one may never be reached, so a pass without a failure
  // is allowed.
  for (uint64_t nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    TTestTable& table = PoolTable(300);
    table.Open();
    // Set after Open, so the reads counted are those of the search and not of opening the table.
    FsInjectFault(TFsFaultOperation::Read, nth, EIO);
    bool failed = false;
    try {
      SKIP_UNLESS_AVAILABLE(table.Locate("Team", "T2", {}));
    } catch (const EQORVEXEngineError&) {
      failed = true;
    }
    // Cleared before anything else touches the disk, as the next pass creates a new table.
    FsClearFaults();
    raised += failed ? 1 : 0;
    EXPECT_TRUE(table.Handle()->FilterList.empty());
    EXPECT_FALSE(table.Handle()->FiltersActive);
    table.Close();
  }
  EXPECT_GT(raised, 0) << "no search failed: the test proves nothing";
}

// ---- Field data by state

TEST_F(QorvexDataSet, SetFieldDataAnswersByStateAndFieldKind) {
  CreatePool(*Database->Handle(), "Fields", Rows(3));
  TTestTable& table = NewTable("POOL", "Fields");
  // The fields are made by hand and attached before Open, because the test needs a read-only field
  // and a calculated one.
  auto* id = CreateComponent<TAutoIncField>(*Owner);
  id->SetFieldName("ID");
  id->SetDataSet(&table);
  id->SetReadOnly(true);
  auto* name = CreateComponent<TStringField>(*Owner);
  name->SetFieldName("Name");
  name->SetSize(20);
  name->SetDataSet(&table);
  auto* points = CreateComponent<TIntegerField>(*Owner);
  points->SetFieldName("Points");
  points->SetDataSet(&table);
  auto* twice = CreateComponent<TIntegerField>(*Owner);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&table);
  table.OnCalcFields = [&](TDataSet&) { twice->SetAsInteger(points->AsInteger() * 2); };
  table.Open();
  table.First();
  EXPECT_EQ(twice->AsInteger(), points->AsInteger() * 2);

  const int32_t value = 5;
  const std::string notEditing = "Table is not in edit or insert mode.";
  // An empty message means the write is accepted. The state alone does not decide: in dsCalcFields
  // a stored field is refused and the calculated one accepted, and in dsFilter it is the reverse.
  // The read-only ID is refused in dsEdit but taken in dsFilter.
  const struct {
    TDataSetState state;
    TField* field;
    std::string message;
  } cases[] = {
      {dsBrowse, points, notEditing},
      {dsOldValue, points, notEditing},
      {dsCalcFields, points, notEditing},
      {dsEdit, id, "Field ID cannot be modified."},
      {dsEdit, points, ""},
      {dsEdit, twice, ""},
      {dsFilter, id, ""},
      {dsFilter, twice, notEditing},
      {dsCalcFields, twice, ""},
      {dsNewValue, twice, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + c.field->FieldName());
    EXPECT_EQ(RaisedMessage([&] { table.SetFieldDataIn(c.state, c.field, &value); }), c.message);
  }
  // Only the ring's buffers have a calculated area; elsewhere a calculated field has no value.
  int32_t read = -1;
  EXPECT_FALSE(table.GetFieldDataIn(dsFilter, twice, &read));
  EXPECT_FALSE(table.GetFieldDataIn(dsOldValue, twice, &read));
  EXPECT_EQ(read, -1);
  EXPECT_TRUE(table.GetFieldDataIn(dsBrowse, twice, &read));

  // The set-key state takes index fields only, read-only ones included.
  table.SetKeyBuffer(kiLookup, true);
  EXPECT_EQ(RaisedMessage([&] { name->SetAsString("x"); }), "Field Name is not in the current index.");
  EXPECT_EQ(RaisedMessage([&] { twice->SetAsInteger(1); }), "Field Twice is not in the current index.");
  // Accepted although the field is read-only, because ID is in the current index and this fills a
  // search key, not a record.
  EXPECT_EQ(RaisedMessage([&] { id->SetAsInteger(2); }), "");
  // Ends the set-key state, and the dataset is back in browse.
  table.Cancel();
  EXPECT_EQ(table.State(), dsBrowse);
}

// Keys of the largest size get their own key areas: a range on a compound index of two long
// strings passes the sanitizer.
TEST_F(QorvexDataSet, RangesOnLongKeysStayInsideTheirAreas) {
  using engine_tests::Field;
  using engine_tests::IndexOn;
  std::vector<TFieldDefinition> fields = {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Left", dtString, 250),
                                          Field(3, "Right", dtString, 250)};
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  indexes[0] = IndexOn("", {1}, true);
  // Index fields are given by engine field number, so this is Left followed by Right.
  indexes[1] = IndexOn("Both", {2, 3}, false);
  {
    // The inner block destroys this exclusive cursor before the dataset opens the same table.
    TDataCursor creator(Database->Handle());
    creator.SetTableName("Wide");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, "", "", 512, 3, fields.data(), 1, indexes.data(), true, nullptr, {}, {},
                        false);
  }
  TTestTable& table = NewTable("POOL", "Wide");
  table.IndexName = "Both";
  table.Open();
  // Makes sure the key really is long; with a shorter one the test would pass without exercising
  // anything.
  ASSERT_GT(table.Handle()->KeySize, 262);
  for (TKeyIndex side : {kiRangeStart, kiRangeEnd}) {
    table.SetKeyBuffer(side, true);
    // Fills both strings to their full 250 characters, all 'a' for the start and all 'z' for the
    // end, so the key areas are used to their limit.
    table.FieldByName("Left").SetAsString(std::string(250, side == kiRangeStart ? 'a' : 'z'));
    table.FieldByName("Right").SetAsString(std::string(250, side == kiRangeStart ? 'a' : 'z'));
    table.SetKeyFieldCount(2);
    // Posting in the set-key state stores this side of the range and writes no record.
    table.Post();
  }
  bool changed = false;
  SKIP_UNLESS_AVAILABLE(changed = table.SetCursorRange());
  EXPECT_TRUE(changed);
  // The bounds have not changed since the call above, so there is nothing to apply and the answer
  // is false.
  EXPECT_FALSE(table.SetCursorRange());
  EXPECT_TRUE(table.ResetCursorRange());
}

// ---- Editing, import and export, streams: through the engine's editing and file operations.

TEST_F(QorvexDataSet, ImportExportRoundTrip) {
  TTestTable& source = PoolTable(12);
  source.Open();
  const std::string file = Temp.File("pool.txt");
  SKIP_UNLESS_AVAILABLE(source.ExportData(source.Handle(), file, ',', true, {}, "yyyy-mm-dd", "hh:nn:ss", '.'));
  // Empty but with the same fields, so whatever it holds afterwards came from the file.
  TTestTable& target = PoolTable(0);
  target.Open();
  int progress = 0;
  target.OnImportProgress = [&](TDataSet&, uint16_t) { ++progress; };
  SKIP_UNLESS_AVAILABLE(target.ImportData(target.Handle(), file, ',', true, {}, "yyyy-mm-dd", "hh:nn:ss", '.'));
  EXPECT_GT(progress, 0);
  // Also keeps rows[k] below within its twelve entries.
  ASSERT_EQ(target.RecordCount(), 12);
  const std::vector<TPoolRow> rows = Rows(12);
  std::size_t k = 0;
  for (target.First(); !target.Eof(); target.Next(), ++k) {
    EXPECT_EQ(target.FieldByName("Name").AsString(), rows[k].Name);
    EXPECT_EQ(target.FieldByName("Points").AsInteger(), rows[k].Points);
    EXPECT_EQ(target.FieldByName("Team").AsString(), rows[k].Team);
  }
  // Named columns: only those travel, and a name the table lacks is refused on export.
  EXPECT_NE(RaisedCode([&] { source.ExportData(source.Handle(), file, ',', false, {"Nope"}, "", "", '.'); }), 0);
}

TEST_F(QorvexDataSet, EditsFromTwoSessionsLockAndCancelReleases) {
  TTestTable& mine = PoolTable(3);
  auto* other = CreateComponent<TQORVEXSession>(*Owner);
  other->SetSessionName("Other");
  // One retry and a short wait let the refused lock below surface quickly.
  other->SetLockRetryCount(1);
  other->SetLockWaitTime(1);
  other->Open();
  auto* theirs = CreateComponent<TTestTable>(*Owner);
  theirs->SetSessionName("Other");
  // The second session reaches the same table by its directory path instead of the name POOL.
  theirs->SetDatabaseName(Temp.Path());
  theirs->TableName = mine.TableName;
  mine.Open();
  theirs->Open();
  mine.First();
  theirs->First();
  SKIP_UNLESS_AVAILABLE(mine.Edit());
  // The first session still holds the record, so this edit has to raise an engine error.
  EXPECT_NE(RaisedCode([&] { theirs->Edit(); }), 0);
  SKIP_UNLESS_AVAILABLE(mine.Cancel());
  // Succeeds once the first session has cancelled, which shows that Cancel gave up the lock.
  SKIP_UNLESS_AVAILABLE(theirs->Edit());
  theirs->FieldByName("Points").SetAsInteger(999);
  SKIP_UNLESS_AVAILABLE(theirs->Post());
  // The record changed under the first session: its edit sees the change.
  const uint16_t code = RaisedCode([&] { mine.Edit(); });
  // Both outcomes are accepted: the edit starts on the current record, or the engine reports that
  // the record is no longer as it was.
  EXPECT_TRUE(code == 0 || code == QORVEX_KEYORRECDELETED);
  // There is an edit to cancel only if the call above did not raise.
  if (code == 0) {
    SKIP_UNLESS_AVAILABLE(mine.Cancel());
  }
  theirs->Close();
  mine.Close();
}

TEST_F(QorvexDataSet, StreamsSaveAndLoadTheTableImage) {
  TTestTable& table = PoolTable(6);
  table.Open();
  const std::vector<TWalkRow> before = Walk(table);
  TMemoryStream stream;
  table.SaveToStream(stream);
  EXPECT_GT(stream.Size(), 0);
  // Loads the image back into the table it came from while the dataset is open; the walk
  // afterwards uses a fresh cursor and so sees what is stored.
  table.LoadFromStream(stream);
  const std::vector<TWalkRow> after = Walk(table);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].Id, before[i].Id);
  EXPECT_EQ(table.RecordCount(), 6);
}

// The filter text and OnFilterRecord narrow the dataset to the rows a model of the table keeps;
// searches through the filters find the same rows on an unfiltered dataset.
TEST_F(QorvexDataSet, FiltersShowTheRowsTheModelKeeps) {
  const std::vector<TPoolRow> rows = Rows(40);
  TTestTable& table = PoolTable(40);
  table.Open();
  // The model: row i of the list was appended as ID i + 1, so the first row gives ID 1. The
  // results come out in ID order, which matches the order this table is opened in.
  auto idsWhere = [&](auto keep) {
    std::vector<int32_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (keep(rows[i])) ids.push_back(static_cast<int32_t>(i + 1));
    }
    return ids;
  };
  // Starts again from First on each call, so it reflects whatever filters are set at that moment.
  auto shown = [&] {
    std::vector<int32_t> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(Id(table));
    return ids;
  };
  SKIP_UNLESS_AVAILABLE(table.SetFilter("Team = 'T3'"));
  // Filtering stays on through the changes below, so each new text or handler has to take effect
  // without being switched on again.
  SKIP_UNLESS_AVAILABLE(table.SetFiltered(true));
  EXPECT_EQ(shown(), idsWhere([](const TPoolRow& row) { return row.Team == "T3"; }));
  // Clearing the text removes its condition, and all 40 rows return although filtering is still
  // on.
  table.SetFilter("");
  EXPECT_EQ(static_cast<int>(shown().size()), 40);
  table.SetOnFilterRecord([](TDataSet& dataSet, bool& accept) {
    accept = dataSet.FieldByName("Points").AsInteger() > 50;
  });
  EXPECT_EQ(shown(), idsWhere([](const TPoolRow& row) { return row.Points > 50; }));
  table.SetFilter("Team = 'T3'");
  // Text and handler combine: a row has to pass both.
  EXPECT_EQ(shown(), idsWhere([](const TPoolRow& row) { return row.Team == "T3" && row.Points > 50; }));
  // The new text replaces the old one while the handler stays. If T3 were still applied as well,
  // no row could match.
  table.SetFilter("Team = 'T1'");
  EXPECT_EQ(shown(), idsWhere([](const TPoolRow& row) { return row.Team == "T1" && row.Points > 50; }));
  table.SetFilter("");
  table.SetFiltered(false);
  EXPECT_EQ(static_cast<int>(shown().size()), 40);
  // Unfiltered, FindFirst and FindNext still go through the filters.
  const std::vector<int32_t> wanted = idsWhere([](const TPoolRow& row) { return row.Points > 50; });
  std::vector<int32_t> found;
  for (bool more = table.FindFirst(); more; more = table.FindNext()) found.push_back(Id(table));
  EXPECT_EQ(found, wanted);
  // The search must not leave the filters switched on in the cursor.
  EXPECT_FALSE(table.Handle()->FiltersActive);
}

// The master link follows the master's named fields and tells the detail when the master moves.
TEST_F(QorvexDataSet, MasterLinkFollowsTheMastersFields) {
  TTestTable& master = PoolTable(3);
  TTestTable& detail = PoolTable(1);
  master.Open();
  detail.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TQORVEXMasterDataLink link(&detail);
  int changes = 0;
  link.OnMasterChange = [&](TMasterDataLink&) { ++changes; };
  // Names are separated by semicolons, and the link keeps that order, so Team is at position 1.
  link.SetFieldNames("ID;Team");
  link.SetDataSource(&source);
  ASSERT_EQ(link.Fields().size(), 2u);
  EXPECT_EQ(link.Fields()[1]->FieldName(), "Team");
  // Attaching the source may already have counted changes, so only the increase caused by the move
  // is checked.
  const int before = changes;
  master.Next();
  EXPECT_GT(changes, before);
  EXPECT_EQ(link.DetailQORVEXDataSet(), &detail);
  // The handler refers to changes, which is declared after the link and so goes out of scope
  // before it. Detaching here happens while both still exist.
  link.SetDataSource(nullptr);
}

}  // namespace
}  // namespace kestrova::components_tests
