// A table without indexes sorted in place by its cursor, as a query sorts the table it makes:
// whatever the sort leaves (rows moved, duplicates dropped, groups folded and filtered, a limit;
// in memory and through runs) passes the table's own check with the rows a model gives, and still
// does after appends, deletes and memo rewrites. A write of the sort that fails, in whole or in
// part, leaves the table as it was, or refuses every change until a repair after which the table
// is sound. Another program cut off at any write of its sort, or of the repair that completes
// one, leaves each row once: as it was or as sorted, after the repair the next open asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "db/engine/cursor/maintenance_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::engine_tests {
namespace {

constexpr char Bare[] = "BARE";
constexpr char Wide[] = "WIDE";
constexpr int32_t WideTexts = 60;
// Stored bytes of a write that end the process after it stored all of them.
constexpr int64_t WholeWrite = int64_t{1} << 40;
constexpr int32_t NameField = 2;
constexpr int32_t PointsField = 3;
constexpr int32_t TeamField = 4;

// One way of sorting: the sort field (descending or not), duplicates dropped, or groups folded
// into their first row with the groups whose first row has even points filtered out, and a
// limit (-1 for none).
struct TSortForm {
  const char* What;
  int32_t Field;
  bool Descending;
  bool RemoveDuplicates;
  bool Grouping;
  int32_t MaxRecords;
};

const TSortForm SortForms[] = {
    {"points descending", PointsField, true, false, false, -1},
    {"teams, duplicates dropped", TeamField, false, true, false, -1},
    {"points grouped, even groups filtered", PointsField, false, false, true, -1},
    {"names, the first 7", NameField, false, false, false, 7},
    {"teams descending grouped, the first 2 groups", TeamField, true, false, true, 2},
};

// A live row with the ID it had before the sort.
struct TModelRow {
  int32_t Id;
  TLeagueRow Row;
};

bool KeepRows(intptr_t, bool, uint8_t*, uint8_t*) { return true; }

// The points of a group's row, read from its field's place.
bool OddPointsOnly(intptr_t userData, bool, uint8_t* row, uint8_t*) {
  const auto& points = *reinterpret_cast<const TFieldDefinition*>(userData);
  int32_t value = 0;
  std::memcpy(&value, row + points.Offset + 1, sizeof(value));
  return value % 2 != 0;
}

// Notes, in the vector of file paths userData points to, every file the process holds open whose
// path holds ".SRT": the sort's runs, while a merge calls it.
bool NoteOpenRunFiles(intptr_t userData, bool, uint8_t*, uint8_t*) {
  auto& paths = *reinterpret_cast<std::vector<std::string>*>(userData);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    const std::string path = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (path.find(".SRT") != std::string::npos) paths.push_back(path);
  }
  return true;
}

class SortedTableTest : public TMaintenanceTest {
 protected:
  // The league's fields and BLOBs without any index, as a query's result table has none; rows
  // 1 to count, of which the IDs in deleted are deleted again.
  void CreateBare(int32_t count, const std::vector<int32_t>& deleted, bool textIndexed = false) {
    if (Directory.DataTableExists(Bare, false)) {
      ASSERT_EQ(Directory.DeleteDataTable(Bare, false), 0);
    }
    TPoolStructure structure = PoolStructure(true);
    structure.Indexes = {};
    structure.SecondaryCount = 0;
    if (textIndexed) {
      structure.Indexes[TextIndexSlot].KeyFields[0] = NameField;
      structure.Indexes[TextIndexSlot].KeyFields[1] = LeagueNotes;
    }
    structure.Fields.push_back(Field(LeagueNotes, "Notes", dtBlob, 0, sbMemo));
    structure.Fields.push_back(Field(LeaguePhoto, "Photo", dtBlob, 0, sbBinary));
    TDataCursor creator(&Directory);
    creator.SetTableName(Bare);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(structure.Fields.size()),
                        structure.Fields.data(), 0, structure.Indexes.data(), true, nullptr, {}, {}, false);
    FillLeague(Bare, count, deleted);
  }

  // An exclusive cursor on the table; with inMemory every record read into its cache, so that
  // the sort runs in memory, else a cache of 8 records, so that it runs through runs.
  TDataCursor& SortingCursor(bool inMemory) {
    Session.MaxTableDataBufferCount = inMemory ? 8192 : 8;
    TDataCursor& cursor = OpenCursor(Bare, true);
    for (int32_t number = 1; inMemory && number <= cursor.GetPhysicalRecordsUsed(); ++number) {
      TRecord* record = nullptr;
      EXPECT_TRUE(cursor.GetRecord(number, false, 1, record));
      cursor.PutRecord(record);
    }
    const bool cachedWhole =
        cursor.Table->DataFile->GetCachedRecordCount() == cursor.Table->DataFile->GetPhysicalRecordsUsed();
    EXPECT_EQ(cachedWhole, inMemory);
    return cursor;
  }

  void Sort(TDataCursor& cursor, const TSortForm& form) {
    TFieldDefinition key = FieldAt(cursor, form.Field);
    key.Descending = form.Descending ? 1 : 0;
    const TFieldDefinition* keys[] = {&key};
    const TFieldDefinition& points = FieldAt(cursor, PointsField);
    cursor.SortRecordBuffers(1, keys, false, form.RemoveDuplicates, reinterpret_cast<intptr_t>(&points), form.Grouping,
                             KeepRows, false, nullptr, form.Grouping, OddPointsOnly, form.MaxRecords);
  }

  static int Compare(const TLeagueRow& a, const TLeagueRow& b, int32_t field) {
    if (field == PointsField) return a.Points < b.Points ? -1 : (a.Points > b.Points ? 1 : 0);
    const std::string& x = field == NameField ? a.Name : a.Team;
    const std::string& y = field == NameField ? b.Name : b.Team;
    return x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
  }

  // The rows the sort must leave, in order: stable by key in ID order, the first of equal keys
  // kept when dropping or grouping, odd groups only when grouping, then the limit.
  static std::vector<TLeagueRow> Model(const TLeagueContents& contents, const TSortForm& form) {
    std::vector<TModelRow> rows;
    for (const auto& [id, row] : contents) rows.push_back({id, row});
    std::stable_sort(rows.begin(), rows.end(), [&](const TModelRow& a, const TModelRow& b) {
      const int order = Compare(a.Row, b.Row, form.Field);
      return form.Descending ? order > 0 : order < 0;
    });
    std::vector<TLeagueRow> kept;
    const TLeagueRow* last = nullptr;
    for (const TModelRow& row : rows) {
      const bool sameKey = last != nullptr && Compare(*last, row.Row, form.Field) == 0;
      last = &row.Row;
      if ((form.RemoveDuplicates || form.Grouping) && sameKey) continue;
      if (form.Grouping && row.Row.Points % 2 == 0) continue;
      kept.push_back(row.Row);
    }
    if (form.MaxRecords >= 0 && kept.size() > static_cast<std::size_t>(form.MaxRecords)) kept.resize(form.MaxRecords);
    return kept;
  }

  // The live rows in physical order.
  std::vector<TLeagueRow> PhysicalRows() {
    std::vector<TLeagueRow> rows;
    for (const auto& [place, row] : ContentsByPlace()) rows.push_back(row);
    return rows;
  }

  // The live rows by their place in physical order, the IDs left aside.
  std::vector<std::pair<int32_t, TLeagueRow>> ContentsByPlace() {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Bare);
    cursor.OpenCursor();
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    std::vector<std::pair<int32_t, TLeagueRow>> rows;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) rows.emplace_back(static_cast<int32_t>(rows.size()), Read(cursor, buffer));
    cursor.CloseCursor();
    return rows;
  }

  static TLeagueRow Read(TDataCursor& cursor, std::vector<uint8_t>& buffer) {
    TLeagueRow row;
    char text[32] = {};
    bool isNull = false;
    cursor.GetField(NameField, buffer.data(), text, isNull);
    row.Name = text;
    cursor.GetField(PointsField, buffer.data(), &row.Points, isNull);
    std::fill(std::begin(text), std::end(text), '\0');
    cursor.GetField(TeamField, buffer.data(), text, isNull);
    row.Team = text;
    row.Notes = BlobText(cursor, buffer, LeagueNotes);
    row.Photo = BlobText(cursor, buffer, LeaguePhoto);
    return row;
  }

  // Five rows appended, every fourth row deleted and every third row's memo rewritten, through
  // one cursor; the same done to the model.
  void Change(std::vector<TLeagueRow>& model) {
    TDataCursor& cursor = OpenCursor(Bare, true);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    std::vector<TLeagueRow> changed;
    int32_t place = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TLeagueRow row = Read(cursor, buffer);
      ++place;
      if (place % 4 == 0) {
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        cursor.DeleteRecord(buffer.data(), false);
        continue;
      }
      if (place % 3 == 0) {
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        row.Notes = std::string(90 + place * 7, static_cast<char>('A' + place % 26));
        int32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(LeagueNotes, buffer.data(), 2, false, true, size), 0);
        ASSERT_EQ(cursor.TruncateBlob(LeagueNotes, buffer.data(), 0, false), 0);
        ASSERT_EQ(cursor.PutBlob(LeagueNotes, buffer.data(), 0, row.Notes.data(),
                                 static_cast<int32_t>(row.Notes.size()), false),
                  0);
        cursor.ModifyRecord(buffer.data(), true, false);
      }
      changed.push_back(row);
    }
    for (int32_t i = 100; i < 105; ++i) {
      AppendLeagueRow(cursor, LeagueRow(i));
      changed.push_back(LeagueRow(i));
    }
    cursor.CloseCursor();
    model = changed;
  }

  static std::vector<TLeagueRow> Sorted(std::vector<TLeagueRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const TLeagueRow& a, const TLeagueRow& b) {
      return std::tie(a.Name, a.Points, a.Team, a.Notes, a.Photo) < std::tie(b.Name, b.Points, b.Team, b.Notes, b.Photo);
    });
    return rows;
  }

  // The private directory of the other programs below, where their work files go.
  std::string WorkFolder() {
    const std::string folder = Temp.File("work");
    std::filesystem::create_directory(folder);
    return folder;
  }

  // The records the cache of the other program below holds when it sorts through runs.
  int32_t RunCache = 8;

  // Another program sorts the table in place as form says, in memory or through runs, and ends at
  // its write-th write of a file as a kill there would end it, after storing storedBytes of it
  // when given; its exit code (FsFaultEndExitCode when it ended so, 0 when it sorted the table).
  int SortInOtherProgram(bool inMemory, const TSortForm& form, uint64_t write, int64_t storedBytes = -1,
                         const char* table = Bare) {
    const std::string folder = Temp.Path();
    const std::string work = WorkFolder();
    return test_support::RunInChild([&] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(work);
      session.MaxTableDataBufferCount = inMemory ? 8192 : RunCache;
      TDataCursor cursor(session.OpenDataDirectory({}, folder, false));
      cursor.SetTableName(table);
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      for (int32_t number = 1; inMemory && number <= cursor.GetPhysicalRecordsUsed(); ++number) {
        TRecord* record = nullptr;
        cursor.GetRecord(number, false, 1, record);
        cursor.PutRecord(record);
      }
      FsInjectFault(TFsFaultOperation::Write, write, FsFaultEndsProcess, storedBytes);
      Sort(cursor, form);
      cursor.CloseCursor();
      return 0;
    });
  }

  // Another program repairs the table and ends at its write-th write of a file; its exit code.
  int RepairInOtherProgram(uint64_t write) {
    const std::string folder = Temp.Path();
    return test_support::RunInChild([&] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      TDataCursor cursor(session.OpenDataDirectory({}, folder, false));
      cursor.SetTableName(Bare);
      cursor.SetExclusive(true);
      FsInjectFault(TFsFaultOperation::Write, write, FsFaultEndsProcess);
      cursor.RepairTable(false, false, false, false, false);
      return 0;
    });
  }

  // Repairs the table when its next open refuses it as needing that (counted in refused), after a
  // verification that must change nothing when verifyFirst; the table checks sound then.
  void RepairWhenRefused(const std::string& table, int& refused, bool verifyFirst = false) {
    TDataCursor opening(&Directory);
    opening.SetTableName(table);
    const uint16_t opened = RaisedCode([&] {
      opening.OpenCursor();
      opening.CloseCursor();
    });
    if (opened != 0) {
      EXPECT_EQ(opened, QORVEX_NEEDREPAIR);
      ++refused;
      if (verifyFirst) {
        const std::array<std::string, 3> found = TableBytes(table);
        RepairNamed(table, true);
        EXPECT_EQ(TableBytes(table), found);
      }
      RepairNamed(table, false);
    }
    const TRepairRun check = RepairNamed(table, true);
    EXPECT_TRUE(check.Valid) << check.Text();
  }

  // The league's live rows in physical order after RepairWhenRefused.
  std::vector<TLeagueRow> RowsAfterRepair(int& refused, bool verifyFirst = false) {
    RepairWhenRefused(Bare, refused, verifyFirst);
    return PhysicalRows();
  }

  // The table's files as TableBytes gave them; a file it found missing (empty) is removed.
  void PutTableBytes(const std::array<std::string, 3>& bytes, const std::string& table = Bare) {
    const char* const extensions[] = {".DAT", ".IDX", ".BLB"};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i].empty()) {
        std::filesystem::remove(Temp.File(table + extensions[i]));
      } else {
        PutFileBytes(table + extensions[i], bytes[i]);
      }
    }
  }

  // A table of count records of some 15 KB, without indexes: a key, then texts that name the
  // record's key. The keys are distinct and out of order.
  void CreateWide(int32_t count) {
    std::vector<TFieldDefinition> fields{Field(1, "Key", dtInteger)};
    for (int32_t i = 1; i <= WideTexts; ++i)
      fields.push_back(Field(static_cast<uint16_t>(i + 1), "Text" + std::to_string(i), dtString, 250));
    fields = LayOut(fields);
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    TDataCursor creator(&Directory);
    creator.SetTableName(Wide);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 64, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                        indexes.data(), true, nullptr, {}, {}, false);
    TDataCursor& cursor = OpenCursor(Wide, true);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t key = i * 7 % count;
      const std::string text = "key " + std::to_string(key);
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &key, false, false);
      for (int32_t field = 2; field <= WideTexts + 1; ++field)
        cursor.PutField(field, buffer.data(), text.c_str(), false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
    Cursors.clear();
  }

  // The wide table's keys in physical order; a record whose texts do not name its key counts as -1.
  std::vector<int32_t> WideKeys() {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Wide);
    cursor.OpenCursor();
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    std::vector<int32_t> keys;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      int32_t key = 0;
      bool isNull = false;
      cursor.GetField(1, buffer.data(), &key, isNull);
      bool named = true;
      for (int32_t field = 2; field <= WideTexts + 1; field += 15) {
        char text[256] = {};
        cursor.GetField(field, buffer.data(), text, isNull);
        named = named && std::string(text) == "key " + std::to_string(key);
      }
      keys.push_back(named ? key : -1);
    }
    cursor.CloseCursor();
    return keys;
  }

  // 0 when the table takes a change, else the code that refused it.
  uint16_t AppendCode() {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(Bare);
    cursor.OpenCursor();
    const uint16_t code = RaisedCode([&] { AppendLeagueRow(cursor, LeagueRow(200)); });
    cursor.CloseCursor();
    return code;
  }
};

TEST_F(SortedTableTest, ATableSortedInPlaceChecksSoundWithTheModelsRowsThroughChanges) {
  for (const bool inMemory : {true, false}) {
    for (const TSortForm& form : SortForms) {
      SCOPED_TRACE(std::string(form.What) + (inMemory ? ", in memory" : ", through runs"));
      CreateBare(40, {5, 17, 30});
      std::vector<TLeagueRow> model = Model(Contents(Bare), form);
      TDataCursor& cursor = SortingCursor(inMemory);
      Sort(cursor, form);
      cursor.CloseCursor();
      Cursors.clear();
      EXPECT_EQ(PhysicalRows(), model);
      const TRepairRun sorted = RepairNamed(Bare, true);
      EXPECT_TRUE(sorted.Valid) << sorted.Text();
      Change(model);
      Cursors.clear();
      EXPECT_EQ(Sorted(PhysicalRows()), Sorted(model));
      const TRepairRun changed = RepairNamed(Bare, true);
      EXPECT_TRUE(changed.Valid) << changed.Text();
      if (HasFailure()) return;
    }
  }
}

// The runs of a sort lie in the session's private directory, and have no name there while they are
// open: no program cut off leaves one behind, there or in its current folder.
TEST_F(SortedTableTest, RunFilesLieInThePrivateDirectoryWithoutAName) {
  CreateBare(30, {});
  Session.SetPrivateDirectory(WorkFolder());
  TDataCursor& cursor = SortingCursor(false);
  TFieldDefinition key = FieldAt(cursor, TeamField);
  const TFieldDefinition* keys[] = {&key};
  std::vector<std::string> runs;
  cursor.SortRecordBuffers(1, keys, false, false, reinterpret_cast<intptr_t>(&runs), true, NoteOpenRunFiles, false,
                           nullptr, false, nullptr, -1);
  ASSERT_FALSE(runs.empty());
  for (const std::string& path : runs) {
    EXPECT_EQ(path.rfind(WorkFolder() + "/", 0), 0u) << path;
    EXPECT_TRUE(path.ends_with(" (deleted)")) << path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(WorkFolder()));
}

// A table that has a full-text index names its records by their places there too: the sort leaves
// it as it is.
TEST_F(SortedTableTest, ATableWithAFullTextIndexIsNotSorted) {
  CreateBare(12, {}, true);
  const std::vector<TLeagueRow> before = PhysicalRows();
  TDataCursor& cursor = OpenCursor(Bare, true);
  Sort(cursor, SortForms[0]);
  cursor.CloseCursor();
  EXPECT_EQ(PhysicalRows(), before);
  EXPECT_TRUE(RepairNamed(Bare, true).Valid);
}

// Each write of a sort fails in turn, whole or after storing part of its bytes; in memory also the
// write that cuts off what the sort wrote past the records after it; in a session that makes its
// writes durable, each sync instead. The table is as it was, or (the sorted records whole past the
// records or in part in their places, or the index of all slots not yet made for them) it refuses
// every change until a repair, after which it checks sound and holds its rows as they were or as
// sorted, each once.
TEST_F(SortedTableTest, AStruckWriteLeavesTheTableAsItWasOrRefusingChangesUntilRepaired) {
  struct TStrike {
    const char* What;
    bool InMemory;
    int64_t StoredBytes;
    uint64_t Times;
    // A sync struck instead of a write, in a session that makes its writes durable.
    bool Sync;
  };
  const TStrike strikes[] = {
      {"in memory, nothing stored", true, -1, 1, false},
      {"in memory, part stored", true, 200, 1, false},
      {"in memory, the write cutting the output off struck too", true, 200, 2, false},
      {"in memory, a sync", true, -1, 1, true},
      {"through runs, nothing stored", false, -1, 1, false},
      {"through runs, part stored", false, 200, 1, false},
      {"through runs, a sync", false, -1, 1, true},
  };
  for (const TStrike& strike : strikes) {
    for (const TSortForm& form : {SortForms[0], SortForms[1]}) {
      int refused = 0;
      for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(strike.What) + ", " + form.What + ", write " + std::to_string(nth));
        CreateBare(30, {7});
        const TLeagueContents original = Contents(Bare);
        const std::vector<TLeagueRow> before = PhysicalRows();
        Session.SetForceBufferFlush(strike.Sync);
        TDataCursor& cursor = SortingCursor(strike.InMemory);
        const TFsFaultOperation operation = strike.Sync ? TFsFaultOperation::Sync : TFsFaultOperation::Write;
        FsInjectFault(operation, nth, EIO, strike.StoredBytes, strike.Times);
        const uint16_t raised = RaisedCode([&] { Sort(cursor, form); });
        const bool struck = FsFaultStruck(operation);
        FsClearFaults();
        EXPECT_EQ(raised != 0, struck);
        EXPECT_EQ(RaisedCode([&] { cursor.CloseCursor(); }), 0);
        Cursors.clear();
        Session.SetForceBufferFlush(false);
        if (!struck) break;
        ASSERT_LT(nth, 200u);
        const uint16_t append = AppendCode();
        if (append == 0) {
          // Taken: the table was as it was.
          TLeagueContents expected = original;
          expected[static_cast<int32_t>(expected.rbegin()->first + 1)] = LeagueRow(200);
          EXPECT_EQ(Contents(Bare), expected);
          const TRepairRun check = RepairNamed(Bare, true);
          EXPECT_TRUE(check.Valid) << check.Text();
          if (HasFailure()) return;
          continue;
        }
        ++refused;
        EXPECT_EQ(append, QORVEX_NEEDREPAIR);
        RepairNamed(Bare, false);
        const TRepairRun check = RepairNamed(Bare, true);
        EXPECT_TRUE(check.Valid) << check.Text();
        const std::vector<TLeagueRow> rows = PhysicalRows();
        EXPECT_TRUE(rows == before || rows == Model(original, form)) << rows.size() << " rows";
        EXPECT_EQ(AppendCode(), 0);
        if (HasFailure()) return;
      }
      // Through runs, some strike lands on the sorted records themselves.
      if (!strike.InMemory) {
        EXPECT_GT(refused, 0) << form.What;
      }
    }
  }
}

// Another program sorts the table in place and is ended at each write of its files in turn, as a
// kill there would end it (the writes of its work files count too): before the write, or after it
// stored all its bytes and before anything else (a cut of the file, a sync). The next open refuses
// the table (8964) unless the cut came before the first change; repaired, the table checks sound
// and holds its records as they were or as sorted, each record once, and takes changes again. The
// work files the cut sort made in the session's private directory are gone with it.
TEST_F(SortedTableTest, ASortCutOffAtAnyWriteLeavesEachRecordOnceAfterTheRepair) {
  struct TCut {
    const char* What;
    bool InMemory;
    const TSortForm& Form;
    int64_t StoredBytes;
  };
  const TCut cuts[] = {
      {"in memory, before the write", true, SortForms[0], -1},
      {"in memory, after the write", true, SortForms[4], WholeWrite},
      {"through runs, after the write", false, SortForms[0], WholeWrite},
  };
  for (const TCut& cut : cuts) {
    CreateBare(30, {5, 17});
    const std::vector<TLeagueRow> before = PhysicalRows();
    const std::vector<TLeagueRow> sorted = Model(Contents(Bare), cut.Form);
    const std::array<std::string, 3> original = TableBytes(Bare);
    int refused = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(cut.What) + ", " + cut.Form.What + ", write " + std::to_string(nth));
      ASSERT_LT(nth, 200u);
      PutTableBytes(original);
      const int exitCode = SortInOtherProgram(cut.InMemory, cut.Form, nth, cut.StoredBytes);
      ASSERT_TRUE(exitCode == 0 || exitCode == FsFaultEndExitCode) << exitCode;
      EXPECT_TRUE(std::filesystem::is_empty(WorkFolder()));
      const std::vector<TLeagueRow> rows = RowsAfterRepair(refused);
      EXPECT_TRUE(rows == before || rows == sorted) << rows.size() << " rows";
      EXPECT_EQ(AppendCode(), 0);
      if (HasFailure() || exitCode == 0) break;
    }
    EXPECT_GT(refused, 0) << cut.What;
  }
}

// The sort is cut off while it moves its whole output in place, part of the first record written;
// then the repair that completes it is ended at each of its writes in turn. Each time the next open
// refuses the table until a repair (a verification before it changes nothing), after which it
// holds the records as sorted, each once.
TEST_F(SortedTableTest, ARepairCutOffWhileItCompletesACutSortLeavesEachRecordOnce) {
  CreateBare(30, {5, 17});
  const std::vector<TLeagueRow> sorted = Model(Contents(Bare), SortForms[0]);
  Cursors.clear();
  const std::array<std::string, 3> original = TableBytes(Bare);
  std::array<std::string, 3> cut;
  // The first write a cut before finds the output whole moves it in place: cut again, it stores
  // part of its bytes.
  for (uint64_t nth = 1; cut[0].empty(); ++nth) {
    ASSERT_LT(nth, 200u);
    PutTableBytes(original);
    ASSERT_EQ(SortInOtherProgram(false, SortForms[0], nth), FsFaultEndExitCode);
    if (TableBytes(Bare)[0][offsetof(TDataHeader, SortOutput)] != SortOutputWhole) continue;
    PutTableBytes(original);
    ASSERT_EQ(SortInOtherProgram(false, SortForms[0], nth, 40), FsFaultEndExitCode);
    cut = TableBytes(Bare);
  }
  ASSERT_EQ(cut[0][offsetof(TDataHeader, SortOutput)], SortOutputWhole);
  int refused = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("repair write " + std::to_string(nth));
    ASSERT_LT(nth, 400u);
    PutTableBytes(cut);
    const int exitCode = RepairInOtherProgram(nth);
    ASSERT_TRUE(exitCode == 0 || exitCode == FsFaultEndExitCode) << exitCode;
    int refusedNow = 0;
    EXPECT_EQ(RowsAfterRepair(refusedNow, true), sorted);
    EXPECT_EQ(refusedNow, exitCode == 0 ? 0 : 1);
    refused += refusedNow;
    if (HasFailure() || exitCode == 0) break;
  }
  EXPECT_GT(refused, 0);
}

// Records too many to move in place with one write: the sort, through runs, is ended at each write
// in turn, some of them between the writes that move the output in place; after the repair the
// table holds each record once, whole, as it was or as sorted.
TEST_F(SortedTableTest, ASortMovingItsOutputInSeveralWritesCutOffAtAnyWriteLeavesEachRecordOnce) {
  CreateWide(80);
  RunCache = 40;
  const std::vector<int32_t> before = WideKeys();
  std::vector<int32_t> sorted = before;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_NE(before, sorted);
  const std::array<std::string, 3> original = TableBytes(Wide);
  const TSortForm byKey{"keys", 1, false, false, false, -1};
  int refused = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    ASSERT_LT(nth, 200u);
    PutTableBytes(original, Wide);
    const int exitCode = SortInOtherProgram(false, byKey, nth, WholeWrite, Wide);
    ASSERT_TRUE(exitCode == 0 || exitCode == FsFaultEndExitCode) << exitCode;
    RepairWhenRefused(Wide, refused);
    const std::vector<int32_t> keys = WideKeys();
    EXPECT_TRUE(keys == before || keys == sorted) << keys.size() << " records";
    if (HasFailure() || exitCode == 0) break;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kestrova::engine_tests
