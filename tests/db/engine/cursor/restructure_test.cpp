// Restructuring a table: its three ways (a full copy, an index rebuild in place, definitions and
// header alone), the data-lost questions with a handler that goes on, stops or stops asking and
// without one, record IDs and the last ID, BLOBs and encryption carried over, the application's
// ALTER TABLE that appends eight integer columns, and faults at each rename, copy and write that
// leave a table which opens with every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/work_directory_test_support.h"
#include "db/engine/data_session.h"
#include "db/engine/index_test_support.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/io/file_system.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

// What the data-lost handler is asked and how it answers: it goes on unless told to stop at the
// n-th question, and sets StopAsking at the n-th question when asked to.
struct TLossScript {
  std::vector<std::pair<uint8_t, std::string>> Asked;
  int32_t StopAt = 0;
  int32_t StopAskingAt = 0;
};

bool ScriptedLoss(intptr_t userData, TDataCursor*, uint8_t cause, const std::string& context, bool& goOn,
                  bool& stopAsking) {
  auto& script = *reinterpret_cast<TLossScript*>(userData);
  script.Asked.emplace_back(cause, context);
  const auto count = static_cast<int32_t>(script.Asked.size());
  if (script.StopAt == count) goOn = false;
  if (script.StopAskingAt == count) stopAsking = true;
  return true;
}

// A row as the tests read it back: the record ID and the pool columns.
struct TReadRow {
  int32_t Id = 0;
  std::string Name;
  int32_t Points = 0;
  std::string Team;
  bool operator==(const TReadRow&) const = default;
};

// Appends the row's name, points and team; the row takes the new record's ID.
void AppendReadRow(TDataCursor& cursor, TReadRow& row) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.InitRecord(buffer.data());
  cursor.PutField(2, buffer.data(), row.Name.c_str(), false, false);
  cursor.PutField(3, buffer.data(), &row.Points, false, false);
  cursor.PutField(4, buffer.data(), row.Team.c_str(), false, false);
  cursor.AppendRecord(buffer.data(), false);
  row.Id = TDataCursor::GetRecordID(buffer.data());
}

// The new structure of a restructure: fields and the 33 index slots.
struct TNewTable {
  std::vector<TFieldDefinition> Fields;
  std::array<TIndexDefinition, IndexSlotCount> Indexes{};
  uint8_t SecondaryCount = 0;
};

TNewTable PoolAsIs() {
  TPoolStructure pool = PoolStructure();
  TNewTable table;
  table.Fields = pool.Fields;
  table.Indexes = pool.Indexes;
  table.SecondaryCount = pool.SecondaryCount;
  return table;
}

// The pool with Name and Team text-indexed.
TNewTable TextIndexedPool() {
  TNewTable table = PoolAsIs();
  table.Indexes[TextIndexSlot].KeyFields[0] = 2;
  table.Indexes[TextIndexSlot].KeyFields[1] = 4;
  return table;
}

class RestructureTest : public TWorkDirectoryTest {
 protected:
  // The pool table with count rows: names "P<i>", points (i * 7) % 50, teams "T<i % 4>".
  std::map<int32_t, TReadRow> Populate(const std::string& name, int32_t count, bool textIndexed = false) {
    if (textIndexed) {
      TNewTable table = TextIndexedPool();
      TDataCursor creator(&Directory);
      creator.SetTableName(name);
      creator.SetExclusive(true);
      creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(table.Fields.size()),
                          table.Fields.data(), table.SecondaryCount, table.Indexes.data(), true, nullptr, {}, {},
                          false);
    } else {
      CreatePool(name);
    }
    TDataCursor& cursor = OpenCursor(name, true);
    std::map<int32_t, TReadRow> rows;
    for (int32_t i = 1; i <= count; ++i) {
      TReadRow row{0, "P" + std::to_string(i), (i * 7) % 50, "T" + std::to_string(i % 4)};
      AppendReadRow(cursor, row);
      rows[row.Id] = row;
    }
    cursor.CloseCursor();
    return rows;
  }

  // Deletes every record whose ID is a multiple of three, and its row from rows: the IDs of the
  // rest keep their gaps.
  void DeleteEveryThird(const std::string& name, std::map<int32_t, TReadRow>& rows) {
    TDataCursor& cursor = OpenCursor(name, true);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      const int32_t id = TDataCursor::GetRecordID(buffer.data());
      if (id % 3 != 0) continue;
      cursor.DeleteRecord(buffer.data(), false);
      rows.erase(id);
    }
    cursor.CloseCursor();
  }

  // Restructures the closed table to the new structure.
  void Restructure(const std::string& name, TNewTable table, int32_t lastAutoInc = -1, bool noBackup = false,
                   TLossScript* script = nullptr, bool encrypted = false, const std::string& password = {}) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    if (script != nullptr) cursor.SetDataLostCallback(reinterpret_cast<intptr_t>(script), ScriptedLoss);
    cursor.RestructureTable(0, 0, 1, 0, encrypted, password, "pool", 512, static_cast<uint16_t>(table.Fields.size()),
                            table.Fields.data(), table.SecondaryCount, table.Indexes.data(), true, lastAutoInc,
                            nullptr, {}, {}, noBackup, false, false);
  }

  // The rows by ID, read in physical order through the named columns.
  std::map<int32_t, TReadRow> ReadRows(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    const int32_t namePos = Position(cursor, "Name");
    const int32_t pointsPos = Position(cursor, "Points");
    const int32_t teamPos = Position(cursor, "Team");
    std::map<int32_t, TReadRow> rows;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TReadRow row;
      row.Id = TDataCursor::GetRecordID(buffer.data());
      bool isNull = false;
      char text[64] = {};
      if (namePos > 0) {
        cursor.GetField(namePos, buffer.data(), text, isNull);
        row.Name = text;
      }
      if (pointsPos > 0) cursor.GetField(pointsPos, buffer.data(), &row.Points, isNull);
      std::fill(std::begin(text), std::end(text), '\0');
      if (teamPos > 0) {
        cursor.GetField(teamPos, buffer.data(), text, isNull);
        row.Team = text;
      }
      rows[row.Id] = row;
    }
    return rows;
  }

  static int32_t Position(TDataCursor& cursor, const std::string& name) {
    for (std::size_t i = 0; i < cursor.FieldDefinitions.size(); ++i)
      if (cursor.FieldDefinitions[i].Name.Get() == name) return static_cast<int32_t>(i) + 1;
    return 0;
  }

  // Walks every index of the table and checks that each holds every live record.
  void ExpectCompleteIndexes(const std::string& name, std::size_t expected) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetActualRecordCount(), static_cast<int32_t>(expected));
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    for (int32_t slot = cursor.GetNoPrimaryIndex() ? 1 : 0; slot <= cursor.GetIndexCount(); ++slot) {
      cursor.SetIndexPos(static_cast<uint8_t>(slot));
      cursor.SetToBegin();
      std::size_t seen = 0;
      while (cursor.GetNextRecord(buffer.data()) == 0) ++seen;
      EXPECT_EQ(seen, expected) << "index slot " << slot;
    }
  }

  // The names of a column's values walked in an index's order.
  std::vector<std::string> NamesInOrder(const std::string& table, const std::string& index) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    cursor.SetIndexName(index);
    cursor.SetToBegin();
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    const int32_t namePos = Position(cursor, "Name");
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      char text[64] = {};
      bool isNull = false;
      cursor.GetField(namePos, buffer.data(), text, isNull);
      names.push_back(text);
    }
    return names;
  }

  // Whether verification finds the table sound, its indexes and full-text index included.
  bool Verified(const std::string& name, std::string* log = nullptr) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    if (log != nullptr) {
      cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(log), [](intptr_t user, TDataCursor*, const std::string& text) {
        *reinterpret_cast<std::string*>(user) += text + "\n";
        return true;
      });
    }
    return cursor.RepairTable(true, false, false, false, false);
  }

  // The record numbers the full-text index refers to, and those of the live records: the index
  // must name exactly the live ones (every row has a name word).
  std::pair<std::set<int32_t>, std::set<int32_t>> TextReferences(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::pair<std::set<int32_t>, std::set<int32_t>> references;
    TIndexChecker checker(cursor, *cursor.Table->IndexFile);
    std::vector<TIndexChecker::TEntry> entries;
    std::set<int32_t> pages;
    EXPECT_EQ(checker.CheckTree(TextIndexSlot, entries, pages), "");
    for (const auto& entry : entries) references.first.insert(entry.Reference);
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) references.second.insert(TDataCursor::GetRecordNo(buffer.data()));
    cursor.CloseCursor();
    return references;
  }

  std::string DataFile(const std::string& name, const char* extension) const {
    return Temp.File(name + extension);
  }

  bool Exists(const std::string& name, const char* extension) const {
    return std::filesystem::exists(DataFile(name, extension));
  }

};

// ---------------------------------------------------------------------------------------------
// The application's ALTER TABLE and the full copy.

TEST_F(RestructureTest, AppendingEightIntegerColumnsKeepsEveryRowAndValue) {
  std::map<int32_t, TReadRow> before = Populate("Tourneys", 120);
  TNewTable table = PoolAsIs();
  // As the schema upgrade asks: INTEGER DEFAULT 0 after the existing columns, numbers above theirs.
  const char* names[] = {"BonusMode",     "Bonus1Enabled", "Bonus2Enabled", "Bonus3Enabled",
                         "Bonus4Enabled", "Bonus5Enabled", "Bonus6Enabled", "BonusFlatPoints"};
  uint16_t number = 5;
  for (const char* column : names) {
    TFieldDefinition field = Field(number++, column, dtInteger);
    field.DefaultValue.Set("0");
    table.Fields.push_back(field);
  }
  Restructure("Tourneys", table);
  EXPECT_EQ(ReadRows("Tourneys"), before);
  ExpectCompleteIndexes("Tourneys", before.size());
  // The old files stay as the backup; nothing is left in the work directory.
  EXPECT_TRUE(Exists("Tourneys", ".DBK"));
  EXPECT_TRUE(Exists("Tourneys", ".IBK"));
  EXPECT_TRUE(std::filesystem::is_empty(WorkPath));

  TDataCursor& cursor = OpenCursor("Tourneys", true);
  ASSERT_EQ(cursor.LogicalFieldCount, 12);
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.SetToBegin();
  int32_t records = 0;
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    ++records;
    for (int32_t position = 5; position <= 12; ++position) {
      int32_t value = -1;
      bool isNull = true;
      cursor.GetField(position, buffer.data(), &value, isNull);
      EXPECT_FALSE(isNull);
      EXPECT_EQ(value, 0);
    }
  }
  EXPECT_EQ(records, 120);
  // The fields are numbered by position again and the sequence goes on past the carried IDs.
  EXPECT_EQ(FieldAt(cursor, 12).FieldNo, 12);
  std::vector<uint8_t> added(cursor.RecordBufferSize, 0);
  cursor.InitRecord(added.data());
  cursor.PutField(2, added.data(), "Newcomer", false, false);
  cursor.PutField(4, added.data(), "T9", false, false);
  cursor.AppendRecord(added.data(), false);
  EXPECT_EQ(TDataCursor::GetRecordID(added.data()), before.rbegin()->first + 1);
}

TEST_F(RestructureTest, FullCopyCarriesIdsOfATableWithGapsAndDropsNoBackupFiles) {
  std::map<int32_t, TReadRow> before = Populate("Pool", 40);
  DeleteEveryThird("Pool", before);
  TNewTable table = PoolAsIs();
  table.Fields[1] = Field(2, "Name", dtString, 30);  // a wider Name makes the layout change
  Restructure("Pool", table, -1, true);
  EXPECT_EQ(ReadRows("Pool"), before);
  ExpectCompleteIndexes("Pool", before.size());
  EXPECT_FALSE(Exists("Pool", ".DBK"));
  EXPECT_FALSE(Exists("Pool", ".IBK"));
  TDataCursor& cursor = OpenCursor("Pool", true);
  EXPECT_EQ(cursor.GetLastRecordID(), 40);
}

TEST_F(RestructureTest, LastAutoIncValueKeepsTheSequenceAndNeverFallsBelowTheHighestId) {
  struct TCase {
    int32_t Given;
    int32_t Expected;
  };
  // -1 keeps the table's; a value below the highest carried ID is raised to it; a higher one stands.
  for (const TCase& test : {TCase{-1, 25}, TCase{3, 25}, TCase{500, 500}}) {
    SCOPED_TRACE(test.Given);
    const std::string name = "Seq" + std::to_string(test.Given + 10);
    Populate(name, 25);
    TNewTable table = PoolAsIs();
    table.Fields[3] = Field(4, "Team", dtString, 12);
    Restructure(name, table, test.Given);
    TDataCursor& cursor = OpenCursor(name, true);
    EXPECT_EQ(cursor.GetLastRecordID(), test.Expected);
  }
}

TEST_F(RestructureTest, BlobsAndEncryptionAreCarriedOver) {
  CreateBlobTable(Directory, "Docs");
  Session.AddPassword("secret");
  std::map<int32_t, std::pair<std::string, std::string>> expected;
  {
    TDataCursor& cursor = OpenCursor("Docs", true);
    for (int32_t i = 1; i <= 12; ++i) {
      std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
      cursor.InitRecord(buffer.data());
      const std::string name = "Doc" + std::to_string(i);
      cursor.PutField(NameField, buffer.data(), name.c_str(), false, false);
      const std::string notes(static_cast<std::size_t>(i * 37), static_cast<char>('a' + i));
      const std::string photo = i % 3 == 0 ? std::string() : std::string(static_cast<std::size_t>(i * 11), 'x');
      for (auto [field, content] : {std::pair{NotesField, notes}, std::pair{PhotoField, photo}}) {
        if (content.empty()) continue;
        int32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), 2, false, true, size), 0);
        ASSERT_EQ(cursor.PutBlob(field, buffer.data(), 0, content.data(), static_cast<int32_t>(content.size()), false),
                  0);
      }
      cursor.AppendRecord(buffer.data(), false);
      expected[TDataCursor::GetRecordID(buffer.data())] = {notes, photo};
    }
    cursor.CloseCursor();
  }
  std::vector<TFieldDefinition> fields = {Field(1, "Name", dtString, 20), Field(2, "Notes", dtBlob, 0, sbMemo),
                                          Field(3, "Photo", dtBlob, 0, sbBinary)};
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  {
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Docs");
    cursor.SetExclusive(true);
    // Encrypted, with another block size: the full copy.
    cursor.RestructureTable(0, 0, 1, 0, true, "secret", {}, 128, 3, fields.data(), 0, indexes.data(), true, -1,
                            nullptr, {}, {}, false, false, false);
  }
  TDataCursor& cursor = OpenCursor("Docs", true);
  EXPECT_TRUE(cursor.GetEncrypted());
  EXPECT_EQ(cursor.GetBlobBlockSize(), 128);
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
  cursor.SetToBegin();
  std::size_t seen = 0;
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    const auto& [notes, photo] = expected.at(TDataCursor::GetRecordID(buffer.data()));
    ++seen;
    for (auto [field, content] : {std::pair{NotesField, notes}, std::pair{PhotoField, photo}}) {
      int32_t size = -1;
      ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), 0, false, false, size), 0);
      std::string read(static_cast<std::size_t>(size), '\0');
      int32_t got = 0;
      if (size > 0) {
        EXPECT_EQ(cursor.GetBlob(field, buffer.data(), 0, read.data(), size, got, false), 0);
      }
      EXPECT_EQ(read, content);
      cursor.FreeBlob(field, buffer.data(), false, false);
    }
  }
  EXPECT_EQ(seen, expected.size());
  // The file is really scrambled: the texts are not readable in it.
  std::ifstream blob(Temp.File("Docs.BLB"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(blob)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(std::string(40, 'c')), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The cheaper ways.

TEST_F(RestructureTest, RenamingAFieldTouchesOnlyDefinitionsAndHeader) {
  std::map<int32_t, TReadRow> before = Populate("Pool", 30);
  TNewTable table = PoolAsIs();
  table.Fields[3].Name.Set("Squad");
  Restructure("Pool", table);
  // No copy and no rebuild: no backup of either file.
  EXPECT_FALSE(Exists("Pool", ".DBK"));
  EXPECT_FALSE(Exists("Pool", ".IBK"));
  TDataCursor& cursor = OpenCursor("Pool", true);
  EXPECT_EQ(FieldAt(cursor, 4).Name.Get(), "Squad");
  EXPECT_EQ(cursor.GetDescription(), "pool");
  cursor.CloseCursor();
  std::map<int32_t, TReadRow> after = ReadRows("Pool");
  ASSERT_EQ(after.size(), before.size());
  for (auto& [id, row] : before) EXPECT_EQ(after.at(id).Name, row.Name);
  ExpectCompleteIndexes("Pool", before.size());
}

TEST_F(RestructureTest, AddingAndDroppingSecondaryIndexesRebuildsOnlyIndexes) {
  std::map<int32_t, TReadRow> before = Populate("Pool", 60);
  const std::string dataBefore = [&] {
    std::ifstream in(DataFile("Pool", ".DAT"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  TNewTable table = PoolAsIs();
  // "ByName" goes, a descending index on Name comes in its slot, and a fourth on Team is added.
  table.Indexes[3] = IndexOn("ByNameDown", {2}, false, true);
  table.Indexes[4] = IndexOn("ByTeam", {4}, false);
  table.SecondaryCount = 4;
  Restructure("Pool", table);
  EXPECT_FALSE(Exists("Pool", ".DBK"));
  EXPECT_EQ(ReadRows("Pool"), before);
  ExpectCompleteIndexes("Pool", before.size());
  std::vector<std::string> names = NamesInOrder("Pool", "ByNameDown");
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
  EXPECT_EQ(names.size(), before.size());
  // The records themselves are untouched.
  std::ifstream in(DataFile("Pool", ".DAT"), std::ios::binary);
  const std::string dataAfter((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(dataAfter.substr(kestrova::DataHeaderSize), dataBefore.substr(kestrova::DataHeaderSize));
}

TEST_F(RestructureTest, AUniqueIndexOverDuplicatesAsksAndRemovesTheLaterDuplicatesAfterTheRebuild) {
  std::map<int32_t, TReadRow> before = Populate("Pool", 20);
  TNewTable table = PoolAsIs();
  table.Indexes[1] = IndexOn("ByTeam", {4}, true);  // four teams over 20 rows
  std::map<int32_t, TReadRow> kept;
  std::set<std::string> teams;
  for (auto& [id, row] : before)
    if (teams.insert(row.Team).second) kept[id] = row;
  ASSERT_LT(kept.size(), before.size());

  // Stopping at the first question restores the index: the table is as it was.
  TLossScript stop;
  stop.StopAt = 1;
  Restructure("Pool", table, -1, false, &stop);
  ASSERT_EQ(stop.Asked.size(), 1U);
  EXPECT_EQ(stop.Asked[0], (std::pair<uint8_t, std::string>{dlKeyViolation, "ByTeam"}));
  EXPECT_EQ(ReadRows("Pool"), before);
  ExpectCompleteIndexes("Pool", before.size());

  // Without a handler nobody agrees to lose records: refused, table unchanged.
  EXPECT_EQ(RaisedCode([&] { Restructure("Pool", table); }), QORVEX_KEYVIOL);
  EXPECT_EQ(ReadRows("Pool"), before);

  // Going on: asked once per duplicate, the later duplicates go, every index stays whole.
  TLossScript goOn;
  Restructure("Pool", table, -1, false, &goOn);
  EXPECT_EQ(goOn.Asked.size(), before.size() - kept.size());
  EXPECT_EQ(ReadRows("Pool"), kept);
  ExpectCompleteIndexes("Pool", kept.size());
  // The removed slots are reused by the next appends.
  TDataCursor& cursor = OpenCursor("Pool", true);
  EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 20);
}

TEST_F(RestructureTest, GivenFullTextParametersAreKeptByEveryWay) {
  std::map<int32_t, TReadRow> before = Populate("Pool", 12);
  auto restructure = [&](TNewTable table, const TLanguageStringList* words) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName("Pool");
    cursor.SetExclusive(true);
    cursor.RestructureTable(0, 0, 1, 0, false, {}, "pool", 512, static_cast<uint16_t>(table.Fields.size()),
                            table.Fields.data(), table.SecondaryCount, table.Indexes.data(), true, -1, words, {}, {},
                            false, false, false);
  };
  auto stopWords = [&] {
    TDataCursor& cursor = OpenCursor("Pool", true);
    const TLanguageStringList& list = cursor.GetTextStopWords();
    std::vector<std::string> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back(list[i]);
    Cursors.clear();
    return words;
  };
  // New stop words alone: rebuilt in place.
  TLanguageStringList words;
  words.SetSorted(true);
  words.Add("the");
  words.Add("and");
  restructure(PoolAsIs(), &words);
  EXPECT_EQ(stopWords(), (std::vector<std::string>{"and", "the"}));
  // A full copy with none given keeps them.
  TNewTable wider = PoolAsIs();
  wider.Fields[1] = Field(2, "Name", dtString, 24);
  restructure(wider, nullptr);
  EXPECT_EQ(stopWords(), (std::vector<std::string>{"and", "the"}));
  EXPECT_EQ(ReadRows("Pool"), before);
  ExpectCompleteIndexes("Pool", before.size());
}

// ---------------------------------------------------------------------------------------------
// Losses in the full copy.

TEST_F(RestructureTest, DroppingAFieldAsksPerRecordUntilTheHandlerStopsAsking) {
  std::map<int32_t, TReadRow> before = Populate("Pool", 10);
  TNewTable table = PoolAsIs();
  // Team goes; the compound index on it goes with it.
  table.Fields.pop_back();
  table.Indexes[2] = table.Indexes[3];
  table.Indexes[3] = TIndexDefinition{};
  table.SecondaryCount = 2;
  TLossScript script;
  script.StopAskingAt = 3;
  Restructure("Pool", table, -1, false, &script);
  ASSERT_EQ(script.Asked.size(), 3U);
  for (const auto& asked : script.Asked) EXPECT_EQ(asked, (std::pair<uint8_t, std::string>{dlFieldDeletion, "Team"}));
  std::map<int32_t, TReadRow> after = ReadRows("Pool");
  for (auto& [id, row] : before) row.Team.clear();
  EXPECT_EQ(after, before);

  // Without a handler a dropped field goes on: it is what the caller asked for.
  std::map<int32_t, TReadRow> second = Populate("Second", 10);
  Restructure("Second", table);
  for (auto& [id, row] : second) row.Team.clear();
  EXPECT_EQ(ReadRows("Second"), second);
}

TEST_F(RestructureTest, AValueThatCannotBeConvertedAsksAndStoresZeroOrStops) {
  // Team becomes an integer: "T1" is not a number.
  auto integerTeam = [] {
    TNewTable table = PoolAsIs();
    table.Fields[3] = Field(4, "Team", dtInteger);
    table.Indexes[2] = IndexOn("ByTeamName", {4, 2}, true);
    return table;
  };
  struct TCase {
    const char* Name;
    bool Handler;
    int32_t StopAt;
    uint16_t Raised;
    bool Changed;
  };
  for (const TCase& test : {TCase{"GoesOn", true, 0, 0, true}, TCase{"Stops", true, 2, 0, false},
                            TCase{"NoHandler", false, 0, QORVEX_INVALIDFLDTYPE, false}}) {
    SCOPED_TRACE(test.Name);
    std::map<int32_t, TReadRow> before = Populate(test.Name, 8);
    TLossScript script;
    script.StopAt = test.StopAt;
    EXPECT_EQ(RaisedCode([&] { Restructure(test.Name, integerTeam(), -1, false, test.Handler ? &script : nullptr); }),
              test.Raised);
    if (test.Handler) {
      ASSERT_FALSE(script.Asked.empty());
      EXPECT_EQ(script.Asked[0], (std::pair<uint8_t, std::string>{dlFieldConversion, "Team"}));
    }
    if (!test.Changed) {
      EXPECT_EQ(ReadRows(test.Name), before);
      EXPECT_FALSE(Exists(test.Name, ".DBK"));
      EXPECT_TRUE(std::filesystem::is_empty(WorkPath));
      continue;
    }
    EXPECT_EQ(script.Asked.size(), before.size());
    TDataCursor& cursor = OpenCursor(test.Name);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    int32_t seen = 0;
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      int32_t team = -1;
      bool isNull = true;
      cursor.GetField(4, buffer.data(), &team, isNull);
      EXPECT_EQ(team, 0);
      ++seen;
    }
    EXPECT_EQ(seen, 8);
  }
}

TEST_F(RestructureTest, ACarriedAutoIncrementValueMustNameOneRecord) {
  // Points becomes the auto-increment field: (i * 7) % 50 over 12 rows gives 0 once (i = 50 is
  // past the rows, so none) and repeats none below 8; set values that repeat and a 0.
  std::map<int32_t, TReadRow> before = Populate("Pool", 12);
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      const int32_t id = TDataCursor::GetRecordID(buffer.data());
      // IDs 1-12 get points 100 + id, but ID 5 gets 0 and ID 9 repeats ID 8's.
      int32_t points = id == 5 ? 0 : id == 9 ? 108 : 100 + id;
      cursor.PutField(3, buffer.data(), &points, false, false);
      cursor.ModifyRecord(buffer.data(), true, false);
    }
    cursor.CloseCursor();
  }
  TNewTable table;
  table.Fields = {Field(1, "OldId", dtInteger), Field(2, "Name", dtString, 20), Field(3, "Points", dtInteger, 0, sbAutoInc),
                  Field(4, "Team", dtString, 10)};
  table.Indexes[0] = IndexOn("", {3}, true);
  TLossScript script;
  Restructure("Pool", table, -1, false, &script);
  // The 0 and the repeat are asked about; those records keep their own IDs.
  ASSERT_EQ(script.Asked.size(), 2U);
  EXPECT_EQ(script.Asked[0].first, dlFieldConversion);
  TDataCursor& cursor = OpenCursor("Pool", true);
  std::set<int32_t> ids;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    const int32_t id = TDataCursor::GetRecordID(buffer.data());
    int32_t oldId = 0;
    bool isNull = false;
    cursor.GetField(1, buffer.data(), &oldId, isNull);
    EXPECT_EQ(id, oldId == 5 ? 5 : oldId == 9 ? 9 : 100 + oldId);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), before.size());
  // The sequence starts past the highest carried ID.
  EXPECT_EQ(cursor.GetLastRecordID(), 112);
}

// ---------------------------------------------------------------------------------------------
// Faults.

TEST_F(RestructureTest, AFaultAtEachRenameCopyAndWriteLeavesATableWithEveryRecord) {
  TNewTable table = PoolAsIs();
  TFieldDefinition added = Field(5, "Bonus", dtInteger);
  added.DefaultValue.Set("0");
  table.Fields.push_back(added);
  struct TKind {
    TFsFaultOperation Operation;
    int Error;
    const char* Name;
  };
  // A rename across file systems copies: EXDEV makes every rename a copy, whose writes fault too.
  for (const TKind& kind : {TKind{TFsFaultOperation::Rename, EIO, "rename"},
                            TKind{TFsFaultOperation::Rename, EXDEV, "rename by copy"},
                            TKind{TFsFaultOperation::Write, ENOSPC, "write"}}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(kind.Name) + " " + std::to_string(nth));
      const std::string name = "F" + std::to_string(static_cast<int>(kind.Operation)) + "_" +
                               std::to_string(kind.Error) + "_" + std::to_string(nth);
      std::map<int32_t, TReadRow> before = Populate(name, 15);
      FsInjectFault(kind.Operation, nth, kind.Error);
      uint16_t raised = 0;
      try {
        Restructure(name, table);
      } catch (const EQORVEXEngineError& error) {
        raised = error.ErrorCode;
      }
      const bool struck = FsFaultStruck(kind.Operation);
      FsClearFaults();
      // Struck or not, the table opens with every record (old or new layout).
      EXPECT_EQ(ReadRows(name), before);
      ExpectCompleteIndexes(name, before.size());
      if (struck && kind.Error != EXDEV) {
        EXPECT_NE(raised, 0) << "a struck fault was reported as success";
      }
      if (!struck) break;
      ASSERT_LT(nth, 200U);
    }
  }
}

// A restructure that gives a table its primary index chains the deleted slots in place: a fault
// at each read and write of it leaves the table sound with every record, with the index or
// without it.
TEST_F(RestructureTest, AFaultWhileThePrimaryIndexIsGainedLeavesASoundTableWithEveryRecord) {
  for (const TFsFaultOperation operation : {TFsFaultOperation::Read, TFsFaultOperation::Write}) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE((operation == TFsFaultOperation::Read ? "read " : "write ") + std::to_string(nth));
      const std::string name = (operation == TFsFaultOperation::Read ? "R" : "W") + std::to_string(nth);
      CreatePool(name, 0, true);
      std::map<int32_t, TReadRow> before;
      {
        TDataCursor& cursor = OpenCursor(name, true);
        for (int32_t i = 1; i <= 15; ++i) {
          TReadRow row{0, "P" + std::to_string(i), i, "T"};
          AppendReadRow(cursor, row);
          before[row.Id] = row;
        }
        cursor.CloseCursor();
      }
      DeleteEveryThird(name, before);
      FsInjectFault(operation, nth, EIO);
      uint16_t raised = 0;
      try {
        Restructure(name, PoolAsIs(), -1, true);
      } catch (const EQORVEXEngineError& error) {
        raised = error.ErrorCode;
      }
      const bool struck = FsFaultStruck(operation);
      FsClearFaults();
      EXPECT_EQ(struck, raised != 0);
      EXPECT_EQ(ReadRows(name), before);
      std::string log;
      EXPECT_TRUE(Verified(name, &log)) << log;
      if (!struck) break;
      ASSERT_LT(nth, 200U);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Failed validity checks in the full copy.

TEST_F(RestructureTest, AFailedValidityCheckAsksWithTheFieldAndLeavesTheRecordOutOrStops) {
  // Points gets a minimum of 10, which IDs 1 (7 points) and 8 (6 points) miss; or a required
  // column without a default comes in, which every row misses.
  auto minimumPoints = [] {
    TNewTable table = PoolAsIs();
    table.Fields[2].MinValue.Set("10");
    return table;
  };
  auto requiredCoach = [] {
    TNewTable table = PoolAsIs();
    TFieldDefinition coach = Field(5, "Coach", dtString, 10);
    coach.Required = 1;
    table.Fields.push_back(coach);
    return table;
  };
  struct TCase {
    const char* Name;
    bool Required;
    bool Handler;
    int32_t StopAt;
    int32_t StopAskingAt;
    std::size_t Asked;
    uint16_t Raised;
    std::set<int32_t> Lost;  // empty with Changed false: the table as it was
    bool Changed;
  };
  const std::set<int32_t> everyRow = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (const TCase& test : {
           TCase{"GoesOn", false, true, 0, 0, 2, 0, {1, 8}, true},
           TCase{"Stops", false, true, 1, 0, 1, 0, {}, false},
           TCase{"StopsAsking", false, true, 0, 1, 1, 0, {1, 8}, true},
           TCase{"StopsAndStopsAsking", false, true, 1, 1, 1, 0, {}, false},
           TCase{"NoHandler", false, false, 0, 0, 0, QORVEX_MINVALERR, {}, false},
           TCase{"RequiredStopsAsking", true, true, 0, 3, 3, 0, everyRow, true},
           TCase{"RequiredStopsLater", true, true, 4, 0, 4, 0, {}, false},
           TCase{"RequiredNoHandler", true, false, 0, 0, 0, QORVEX_REQDERR, {}, false},
       }) {
    SCOPED_TRACE(test.Name);
    std::map<int32_t, TReadRow> before = Populate(test.Name, 10);
    TLossScript script;
    script.StopAt = test.StopAt;
    script.StopAskingAt = test.StopAskingAt;
    EXPECT_EQ(RaisedCode([&] {
                Restructure(test.Name, test.Required ? requiredCoach() : minimumPoints(), -1, false,
                            test.Handler ? &script : nullptr);
              }),
              test.Raised);
    ASSERT_EQ(script.Asked.size(), test.Asked);
    for (const auto& asked : script.Asked)
      EXPECT_EQ(asked, (std::pair<uint8_t, std::string>{dlValidityCheckFail, test.Required ? "Coach" : "Points"}));
    if (!test.Changed) {
      EXPECT_EQ(ReadRows(test.Name), before);
      EXPECT_FALSE(Exists(test.Name, ".DBK"));
      EXPECT_TRUE(std::filesystem::is_empty(WorkPath));
      continue;
    }
    for (int32_t id : test.Lost) before.erase(id);
    EXPECT_EQ(ReadRows(test.Name), before);
    ExpectCompleteIndexes(test.Name, before.size());
    EXPECT_TRUE(Verified(test.Name));
  }
}

// ---------------------------------------------------------------------------------------------
// Tables in memory and text-indexed tables.

TEST_F(RestructureTest, AnInMemoryTableIsRestructuredInMemory) {
  TDataDirectory* memory = Session.OpenDataDirectory(TDataDirectory::MemoryDatabaseName, {}, true);
  ASSERT_NE(memory, nullptr);
  auto cursorOn = [&](TDataCursor& cursor) {
    cursor.SetTableName("Ram");
    cursor.SetExclusive(true);
    cursor.SetInMemory(true);
  };
  TNewTable table = PoolAsIs();
  std::map<int32_t, TReadRow> before;
  {
    TDataCursor creator(memory);
    cursorOn(creator);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(table.Fields.size()),
                        table.Fields.data(), table.SecondaryCount, table.Indexes.data(), true, nullptr, {}, {}, false);
    TDataCursor cursor(memory);
    cursorOn(cursor);
    cursor.OpenCursor();
    for (int32_t i = 1; i <= 20; ++i) {
      TReadRow row{0, "R" + std::to_string(i), i * 3, "T" + std::to_string(i % 5)};
      AppendReadRow(cursor, row);
      before[row.Id] = row;
    }
    cursor.CloseCursor();
  }
  // The application's ALTER: integer columns with a default after the others.
  for (uint16_t number : {uint16_t{5}, uint16_t{6}}) {
    TFieldDefinition field = Field(number, "Extra" + std::to_string(number), dtInteger);
    field.DefaultValue.Set("0");
    table.Fields.push_back(field);
  }
  {
    TDataCursor cursor(memory);
    cursorOn(cursor);
    cursor.RestructureTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(table.Fields.size()),
                            table.Fields.data(), table.SecondaryCount, table.Indexes.data(), true, -1, nullptr, {}, {},
                            false, false, false);
  }
  // Nothing of it reached the disk: no table files, no backups, an empty work directory.
  EXPECT_TRUE(std::filesystem::is_empty(WorkPath));
  for (const char* extension : {".DAT", ".IDX", ".DBK", ".IBK"}) EXPECT_FALSE(Exists("Ram", extension)) << extension;
  {
    TDataCursor cursor(memory);
    cursorOn(cursor);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.LogicalFieldCount, 6);
    EXPECT_EQ(cursor.GetActualRecordCount(), 20);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetIndexName("ByPoints");
    cursor.SetToBegin();
    std::map<int32_t, TReadRow> after;
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TReadRow row;
      row.Id = TDataCursor::GetRecordID(buffer.data());
      char text[64] = {};
      bool isNull = false;
      cursor.GetField(2, buffer.data(), text, isNull);
      row.Name = text;
      cursor.GetField(3, buffer.data(), &row.Points, isNull);
      std::fill(std::begin(text), std::end(text), '\0');
      cursor.GetField(4, buffer.data(), text, isNull);
      row.Team = text;
      int32_t extra = -1;
      cursor.GetField(6, buffer.data(), &extra, isNull);
      EXPECT_EQ(extra, 0);
      after[row.Id] = row;
    }
    EXPECT_EQ(after, before);
    cursor.CloseCursor();
  }
  Session.CloseDataDirectory(memory, true);
}

TEST_F(RestructureTest, TheFullTextIndexFollowsEveryWay) {
  std::map<int32_t, TReadRow> before = Populate("Text", 30, true);
  auto expectWhole = [&](const char* step) {
    SCOPED_TRACE(step);
    std::string log;
    EXPECT_TRUE(Verified("Text", &log)) << log;
    const auto [referenced, live] = TextReferences("Text");
    EXPECT_EQ(referenced, live);
    EXPECT_EQ(live.size(), before.size());
    EXPECT_EQ(ReadRows("Text"), before);
  };
  expectWhole("as created");
  // Header only: a renamed column.
  TNewTable table = TextIndexedPool();
  table.Fields[2].Name.Set("Score");
  Restructure("Text", table);
  EXPECT_FALSE(Exists("Text", ".IBK"));
  table.Fields[2].Name.Set("Points");
  Restructure("Text", table);
  expectWhole("renamed");
  // Index rebuild: Team leaves the full-text index.
  table.Indexes[TextIndexSlot].KeyFields[1] = 0;
  Restructure("Text", table);
  expectWhole("rebuilt");
  // Full copy: a wider Name, Team text-indexed again.
  table = TextIndexedPool();
  table.Fields[1] = Field(2, "Name", dtString, 32);
  Restructure("Text", table);
  EXPECT_TRUE(Exists("Text", ".DBK"));
  expectWhole("copied");
}

// Records a rebuilt unique index refuses leave the full-text index with the rest of their keys,
// whether the full-text index is rebuilt with it (they never entered it) or kept (they leave it).
TEST_F(RestructureTest, RecordsARebuiltUniqueIndexRefusesLeaveTheFullTextIndexToo) {
  for (const bool textRebuilt : {false, true}) {
    SCOPED_TRACE(textRebuilt ? "full-text index rebuilt as well" : "full-text index kept");
    const std::string name = textRebuilt ? "Both" : "Unique";
    std::map<int32_t, TReadRow> before = Populate(name, 20, true);
    TNewTable table = TextIndexedPool();
    table.Indexes[1] = IndexOn("ByTeam", {4}, true);
    if (textRebuilt) table.Indexes[TextIndexSlot].KeyFields[1] = 0;
    std::map<int32_t, TReadRow> kept;
    std::set<std::string> teams;
    for (auto& [id, row] : before)
      if (teams.insert(row.Team).second) kept[id] = row;
    TLossScript goOn;
    Restructure(name, table, -1, false, &goOn);
    EXPECT_EQ(goOn.Asked.size(), before.size() - kept.size());
    EXPECT_EQ(ReadRows(name), kept);
    ExpectCompleteIndexes(name, kept.size());
    std::string log;
    EXPECT_TRUE(Verified(name, &log)) << log;
    const auto [referenced, live] = TextReferences(name);
    EXPECT_EQ(referenced, live);
    EXPECT_EQ(live.size(), kept.size());
  }
}

}  // namespace

TEST_F(RestructureTest, AFailedRecordWriteInTheCopyAsksWithNoContextAndLeavesTheRecordOutOrStops) {
  // A record cache of two records makes the copy's appends write to the new table's files, so a
  // full disk strikes inside an append.
  Session.MaxTableDataBufferCount = 2;
  Session.MaxTableDataBufferSize = 256;
  TNewTable table = PoolAsIs();
  table.Fields.push_back(Field(5, "Bonus", dtInteger));
  auto run = [&](const std::string& name, uint64_t nth, TLossScript* script) {
    FsInjectFault(TFsFaultOperation::Write, nth, ENOSPC);
    const uint16_t raised = RaisedCode([&] { Restructure(name, table, -1, false, script); });
    EXPECT_TRUE(FsFaultStruck(TFsFaultOperation::Write));
    FsClearFaults();
    return raised;
  };
  // The first write that fails inside an append: earlier ones fail before any record is copied.
  uint64_t appendWrite = 0;
  for (uint64_t nth = 1; appendWrite == 0; ++nth) {
    ASSERT_LT(nth, 100U) << "no write of the copy is asked about";
    const std::string name = "Find" + std::to_string(nth);
    Populate(name, 40);
    TLossScript script;
    script.StopAt = 1;
    run(name, nth, &script);
    if (!script.Asked.empty()) appendWrite = nth;
  }
  struct TCase {
    const char* Name;
    bool Handler;
    int32_t StopAt;
    int32_t StopAskingAt;
    uint16_t Raised;
    bool Changed;  // false: the table as it was
  };
  for (const TCase& test : {
           TCase{"GoesOn", true, 0, 0, 0, true},
           TCase{"Stops", true, 1, 0, 0, false},
           TCase{"StopsAsking", true, 0, 1, 0, true},
           TCase{"NoHandler", false, 0, 0, QORVEX_WRITEERR, false},
       }) {
    SCOPED_TRACE(test.Name);
    std::map<int32_t, TReadRow> before = Populate(test.Name, 40);
    TLossScript script;
    script.StopAt = test.StopAt;
    script.StopAskingAt = test.StopAskingAt;
    EXPECT_EQ(run(test.Name, appendWrite, test.Handler ? &script : nullptr), test.Raised);
    ASSERT_EQ(script.Asked.size(), test.Handler ? 1U : 0U);
    if (test.Handler) {
      EXPECT_EQ(script.Asked[0], (std::pair<uint8_t, std::string>{dlUnknown, ""}));
    }
    std::map<int32_t, TReadRow> after = ReadRows(test.Name);
    if (!test.Changed) {
      EXPECT_EQ(after, before);
      EXPECT_FALSE(Exists(test.Name, ".DBK"));
      EXPECT_TRUE(std::filesystem::is_empty(WorkPath));
      EXPECT_TRUE(Verified(test.Name));
      continue;
    }
    // Exactly the record whose append failed is left out; every other one is carried whole.
    ASSERT_EQ(after.size() + 1, before.size());
    for (const auto& [id, row] : after) EXPECT_EQ(before.at(id), row);
    ExpectCompleteIndexes(test.Name, after.size());
    EXPECT_TRUE(Verified(test.Name));
  }
}
