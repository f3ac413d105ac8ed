// The record sort of a data file: random tables sorted in memory and through runs merged in
// several levels, against a stable sort of (key, record ID); duplicates, groups and limits
// against a plain fold; and failures that leave no run file, descriptor or cached record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/support/key_encodings.h"
#include "db/support/string_functions.h"
#include "engine_test_support.h"
#include "platform/io/string_list.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

namespace fs = std::filesystem;

constexpr uint16_t German = 0x0407;

// The fields of the sorted table: three that sorts use, an identifying tag, and three that the
// group callbacks fill.
enum TColumn { cName, cScore, cAmount, cTag, cTotal, cCount, cAverage, cColumnCount };

// The entries must stay in the order of TColumn, because tests and callbacks index the list with
// those values. Put and Get find a field through the Offset and PhysicalSize of its entry.
std::vector<TFieldDefinition> SortFields() {
  return LayOut({Field(1, "Name", dtString, 6), Field(2, "Score", dtInteger), Field(3, "Amount", dtFloat),
                 Field(4, "Tag", dtInteger), Field(5, "Total", dtInteger), Field(6, "Count", dtInteger),
                 Field(7, "Average", dtFloat)});
}

// One record as the test builds it and as it comes back.
struct TRow {
  int32_t Id = 0;
  // Set to the position at which the row is appended, counted from 1. A sort may renumber record
  // IDs, so the tag is what tells which row a record came from.
  int32_t Tag = 0;
  // Unset means null. RandomRows never builds an empty string, so a name is null or has one to
  // three letters.
  std::optional<std::string> Name;
  std::optional<int32_t> Score;
  std::optional<double> Amount;
  int32_t Total = 0;
  int32_t Count = 0;
  double Average = 0;
  bool Deleted = false;
};

// A field is one flag byte at Offset, 1 for a value and 0 for null, followed by PhysicalSize bytes
// of data. A string must leave room for a zero byte after it, since Get reads up to the first
// zero.
template <typename T>
void Put(uint8_t* record, const TFieldDefinition& field, const std::optional<T>& value) {
  record[field.Offset] = value.has_value() ? 1 : 0;
  // Clearing comes before the null check, so a null field has zero data bytes and a short name is
  // followed by zeros. Without it "ab" written over "abB" would read back as "abB".
  std::memset(record + field.Offset + 1, 0, field.PhysicalSize);
  if (!value.has_value()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    std::memcpy(record + field.Offset + 1, value->data(), value->size());
  } else {
    std::memcpy(record + field.Offset + 1, &*value, sizeof(T));
  }
}

// Reverses Put: a zero flag byte gives no value, a string ends at its first zero byte, and a
// number is copied out by memcpy because its place in the record need not be aligned.
template <typename T>
std::optional<T> Get(const uint8_t* record, const TFieldDefinition& field) {
  if (record[field.Offset] == 0) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string(reinterpret_cast<const char*>(record + field.Offset + 1));
  } else {
    T value;
    std::memcpy(&value, record + field.Offset + 1, sizeof(T));
    return value;
  }
}

// Null counts as 0, the same as value_or(0) in the test's own fold, so a null score adds nothing
// to a total.
int32_t IntOf(const uint8_t* record, const TFieldDefinition& field) {
  return Get<int32_t>(record, field).value_or(0);
}

// Goes through Put and so also sets the flag byte: a total of 0 is stored as a value, not as null.
void SetInt(uint8_t* record, const TFieldDefinition& field, int32_t value) {
  Put<int32_t>(record, field, value);
}

// The callbacks of a grouped sort: the group row sums the scores and counts its records, the
// finish computes the average and the filter keeps groups of at least MinCount records.
struct TGroupState {
  // The callbacks are plain functions that receive just the address of this state as userData, so
  // the field layout has to travel in it. The state must outlive the sort.
  std::vector<TFieldDefinition> Fields;
  int32_t MinCount = 0;
  // Counted before ThrowAtFinish is looked at, so a call that throws is included.
  int32_t FinishCalls = 0;
  int32_t FilterCalls = 0;
  bool ThrowAtFinish = false;
};

// The target row holds the group's first record when first is true, so its own score starts the
// total and source is not read. Later calls add the score of source to the running total in
// target. Scores 2, null and -1 give totals 2, 2 and 1 and a count of 3.
bool GroupRecords(intptr_t userData, bool first, uint8_t* source, uint8_t* target) {
  const TGroupState& state = *reinterpret_cast<TGroupState*>(userData);
  const std::vector<TFieldDefinition>& f = state.Fields;
  if (first) {
    SetInt(target, f[cTotal], IntOf(target, f[cScore]));
    SetInt(target, f[cCount], 1);
  } else {
    SetInt(target, f[cTotal], IntOf(target, f[cTotal]) + IntOf(source, f[cScore]));
    SetInt(target, f[cCount], IntOf(target, f[cCount]) + 1);
  }
  return true;
}

// Runs on a completed group, with source and target being the same row. GroupRecords has set the
// count to at least 1 by then, so the division has a non-zero divisor.
bool FinishGroup(intptr_t userData, bool first, uint8_t* source, uint8_t* target) {
  auto& state = *reinterpret_cast<TGroupState*>(userData);
  EXPECT_FALSE(first);
  EXPECT_EQ(source, target);
  ++state.FinishCalls;
  // A standard exception rather than an engine error, so that the test can see whether a foreign
  // exception passes through the sort unchanged.
  if (state.ThrowAtFinish) throw std::runtime_error("finish failed");
  const std::vector<TFieldDefinition>& f = state.Fields;
  // The cast makes this a floating-point division: a total of 1 over 2 records gives 0.5, not 0.
  Put<double>(target, f[cAverage], static_cast<double>(IntOf(target, f[cTotal])) / IntOf(target, f[cCount]));
  return true;
}

// Returning false drops the group from the result. With MinCount 2 a name that occurs once is
// dropped; with MinCount 0 every group stays.
bool FilterGroup(intptr_t userData, bool first, uint8_t* source, uint8_t* target) {
  auto& state = *reinterpret_cast<TGroupState*>(userData);
  EXPECT_FALSE(first);
  EXPECT_EQ(source, target);
  ++state.FilterCalls;
  // The finish has run on the row before the filter sees it.
  EXPECT_EQ(target[state.Fields[cAverage].Offset], 1);
  return IntOf(target, state.Fields[cCount]) >= state.MinCount;
}

// What a sort is asked for.
struct TSortCase {
  bool InMemory = false;     // the cache holds every record
  bool MemoryTable = false;  // the table's files are in memory
  bool Encrypted = false;
  // How many runs one merge takes together. Sort copies it to the global SortMergeFanIn before
  // calling the table.
  int32_t FanIn = DefaultSortMergeFanIn;
  uint16_t Language = 0;
  bool CaseInsensitive = false;
  // The first pair is the most significant key. An empty list makes all rows equal, which leaves
  // the order to the record ID.
  std::vector<std::pair<TColumn, bool>> Keys;  // column, descending
  bool RemoveDuplicates = false;
  // A negative value means no limit, while 0 asks for an empty result.
  int32_t MaxRecords = -1;
};

// Rows go through MakeTable, Sort and Read, while ModelOrder computes the expected order from the
// same rows without the engine's sort. The tests compare the two sides by tag.
class RecordSortTest : public TEngineTest {
 protected:
  // The base set-up runs first. Run files are then directed to the test's temporary directory, the
  // place where RunFilesLeft looks for them.
  void SetUp() override {
    TEngineTest::SetUp();
    Session.SetPrivateDirectory(Temp.Path());
  }

  // SortMergeFanIn is a global that Sort overwrites, so it is put back here for later tests, also
  // when an assertion has ended the test early.
  void TearDown() override {
    SortMergeFanIn = DefaultSortMergeFanIn;
    TEngineTest::TearDown();
  }

  // A table without indexes holding the rows in order, some of them deleted; the cache holds
  // every record when inMemory, else none.
  TDataTable& MakeTable(const std::vector<TRow>& rows, const TSortCase& c,
                        const std::string& name = "Sorted") {
    // Runs of 16 records, so that a few hundred records make many runs.
    Session.MaxTableDataBufferCount = c.InMemory ? 1 << 20 : 16;
    Session.MaxTableDataBufferSize = c.InMemory ? 1 << 30 : 16384;
    // The fixture owns the tables through unique_ptr, so the returned reference stays good when
    // the vector grows with further tables.
    Tables.push_back(std::make_unique<TDataTable>(&Directory));
    TDataTable& table = *Tables.back();
    table.TableName = name;
    table.Exclusive = true;
    table.InMemory = c.MemoryTable;
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    table.CreateTable(c.Language, 0, 1, 0, c.Encrypted, c.Encrypted ? "secret" : "", {}, 0, Fields, 0,
                      indexes, true);
    // Appending to an empty table in this order gives rows[i] the record number i + 1, which the
    // deletions below and the comparisons of unsorted tables rely on.
    for (const TRow& row : rows) Append(table, row);
    // Deletion waits until the last row is in. A record freed earlier could be taken again by a
    // later append, and the numbers would no longer match the rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].Deleted) Delete(table, static_cast<int32_t>(i + 1));
    }
    // The flush has to come before the buffers are freed, because appended records may so far
    // exist just in the cache. Afterwards the sort must read its input from the file.
    if (!c.InMemory) {
      table.FlushBuffers(false, true, true, true, false);
      table.DataFile->FreeRecordBuffers();
    }
    return table;
  }

  // Takes a free record from the table, fills in the four fields the tests supply, gives it the
  // row's own ID and hands it back. ASSERT_TRUE needs a function that returns void, and on failure
  // it leaves this append but not the whole test.
  void Append(TDataTable& table, const TRow& row) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.GetNextFreeRecord(nullptr, record));
    uint8_t* bytes = record->GetRecordBufferPtr();
    Put(bytes, Fields[cName], row.Name);
    Put(bytes, Fields[cScore], row.Score);
    Put(bytes, Fields[cAmount], row.Amount);
    SetInt(bytes, Fields[cTag], row.Tag);
    record->SetRecordID(row.Id);
    // IDs arrive shuffled, so the table's mark is raised but never lowered: after ID 40, a row
    // with ID 13 leaves it at 40.
    table.SetNextFreeRecordID(std::max(table.GetLastRecordID(), row.Id));
    table.PutRecord(record);
    table.IncActualRecordCount();
  }

  // The number is the physical record number, counted from 1, not the record ID. The record joins
  // the free chain and the table's record count goes down with it.
  void Delete(TDataTable& table, int32_t number) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.GetRecord(nullptr, number, false, false, 1, record));
    table.SetNextFreeRecord(*record);
    table.PutRecord(record);
    table.DecActualRecordCount();
  }

  // Every record of the table in physical order, each with the record number it claims.
  std::vector<TRow> Read(TDataTable& table) {
    std::vector<TRow> rows;
    // NextNewRecord is one past the last physical record, so an empty table, where it is 1, gives
    // no rows. Deleted records are listed too.
    for (int32_t n = 1; n < table.DataFile->Header.NextNewRecord; ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(table.GetRecord(nullptr, n, true, false, 1, record));
      // EXPECT_TRUE does not stop the function, so a failed read has to end the loop before the
      // null record is used.
      if (record == nullptr) break;
      const uint8_t* bytes = record->GetRecordBufferPtr();
      TRow row;
      row.Id = record->GetRecordID();
      row.Deleted = record->GetIsDeleted();
      row.Name = Get<std::string>(bytes, Fields[cName]);
      row.Score = Get<int32_t>(bytes, Fields[cScore]);
      row.Amount = Get<double>(bytes, Fields[cAmount]);
      row.Tag = IntOf(bytes, Fields[cTag]);
      row.Total = IntOf(bytes, Fields[cTotal]);
      row.Count = IntOf(bytes, Fields[cCount]);
      row.Average = Get<double>(bytes, Fields[cAverage]).value_or(-1);
      rows.push_back(row);
      table.PutRecord(record);
    }
    return rows;
  }

  // The sort's field definitions for the case, each descending as asked.
  std::vector<TFieldDefinition> KeyDefinitions(const TSortCase& c) const {
    std::vector<TFieldDefinition> keys;
    for (const auto& [column, descending] : c.Keys) {
      // The definition is copied, so setting Descending on the copy leaves the fixture's Fields as
      // they are for the next case.
      keys.push_back(Fields[column]);
      keys.back().Descending = descending ? 1 : 0;
    }
    return keys;
  }

  // A null group means no grouping. The three callbacks are passed in any case, and the flags
  // beside them say which ones the sort is to use.
  void Sort(TDataTable& table, const TSortCase& c, TGroupState* group = nullptr, bool finishing = false,
            bool filtering = false) {
    const std::vector<TFieldDefinition> keys = KeyDefinitions(c);
    std::vector<const TFieldDefinition*> pointers;
    // The addresses are taken once the key list is complete. Taken while it was still growing,
    // they could point into storage the vector had already left.
    for (const TFieldDefinition& key : keys) pointers.push_back(&key);
    SortMergeFanIn = c.FanIn;
    table.SortRecordBuffers(static_cast<int32_t>(pointers.size()), pointers, c.CaseInsensitive,
                            c.RemoveDuplicates, reinterpret_cast<intptr_t>(group), group != nullptr,
                            GroupRecords, finishing, FinishGroup, filtering, FilterGroup, c.MaxRecords);
  }

  // -1, 0 or 1: the model's order of two rows by one key column.
  static int CompareColumn(const TRow& a, const TRow& b, TColumn column, const TSortCase& c) {
    // Null sorts before any value and two nulls are equal. CompareKeys negates the result for a
    // descending key, which puts nulls last there.
    auto nulls = [](bool hasA, bool hasB) { return hasA == hasB ? 0 : (hasA ? 1 : -1); };
    auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
      case cName:
        if (!a.Name || !b.Name) return nulls(a.Name.has_value(), b.Name.has_value());
        // The model uses the engine's own string comparison with the case's language and case
        // flag, so this test checks the order of the records and not the rules for comparing
        // letters.
        return OSCompareStrings(c.Language, 0, *a.Name, *b.Name, 0, c.CaseInsensitive);
      case cScore:
        if (!a.Score || !b.Score) return nulls(a.Score.has_value(), b.Score.has_value());
        return order(*a.Score, *b.Score);
      // Anything but cName and cScore is compared as Amount, so Keys should hold no column beyond
      // the three sort columns.
      default:
        if (!a.Amount || !b.Amount) return nulls(a.Amount.has_value(), b.Amount.has_value());
        return order(*a.Amount, *b.Amount);
    }
  }

  // The first column that differs decides, reversed when descending. Without keys the result is 0
  // for any two rows, so removing duplicates then leaves a single row, as in rounds 19 and 39 of
  // the random test.
  static int CompareKeys(const TRow& a, const TRow& b, const TSortCase& c) {
    for (const auto& [column, descending] : c.Keys) {
      const int result = CompareColumn(a, b, column, c);
      if (result != 0) return descending ? -result : result;
    }
    return 0;
  }

  // The live rows in the order the sort must give: a stable sort by key of the rows in
  // record-ID order.
  static std::vector<TRow> ModelOrder(const std::vector<TRow>& rows, const TSortCase& c) {
    std::vector<TRow> live;
    for (const TRow& row : rows) {
      if (!row.Deleted) live.push_back(row);
    }
    // IDs are unique among the rows, so a plain sort is enough here. The stable sort that follows
    // keeps this order among equal keys: of two equal rows with IDs 16 and 10, the one with 10
    // comes first.
    std::sort(live.begin(), live.end(), [](const TRow& a, const TRow& b) { return a.Id < b.Id; });
    std::stable_sort(live.begin(), live.end(),
                     [&](const TRow& a, const TRow& b) { return CompareKeys(a, b, c) < 0; });
    return live;
  }

  static std::vector<int32_t> Tags(const std::vector<TRow>& rows) {
    std::vector<int32_t> tags;
    for (const TRow& row : rows) tags.push_back(row.Tag);
    return tags;
  }

  // Values are drawn from small sets so that equal keys are frequent. Tags run from 1 in append
  // order while the IDs are shuffled, which keeps physical order, ID order and key order apart.
  std::vector<TRow> RandomRows(std::mt19937& random, int32_t count) {
    static const std::string letters = "abAB\xE4\xC4";
    std::vector<int32_t> ids(static_cast<std::size_t>(count));
    // Four rows get the IDs 10, 13, 16 and 19. Starting above 1 and leaving gaps makes kept IDs
    // distinguishable from ones renumbered 1, 2, 3.
    for (int32_t i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = 10 + i * 3;
    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<TRow> rows;
    for (int32_t i = 0; i < count; ++i) {
      TRow row;
      row.Id = ids[static_cast<std::size_t>(i)];
      row.Tag = i + 1;
      // One name in four has length 0 and stays null.
      const int length = static_cast<int>(random() % 4);
      if (length > 0) {
        row.Name = std::string();
        for (int k = 0; k < length; ++k) row.Name->push_back(letters[random() % letters.size()]);
      }
      // Gives scores from -3 to 3, with about one in six null.
      if (random() % 6 != 0) row.Score = static_cast<int32_t>(random() % 7) - 3;
      // Gives amounts from -2 to 2 in steps of one half, which a double holds exactly, so equal
      // amounts compare equal after storage.
      if (random() % 6 != 0) row.Amount = (static_cast<double>(random() % 9) - 4) / 2;
      row.Deleted = random() % 10 == 0;
      rows.push_back(row);
    }
    return rows;
  }

  static std::size_t FileCount(const std::string& directory, const std::string& extension) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.path().extension() == extension) ++count;
    }
    return count;
  }

  // Counts the entries of the process's descriptor directory on Linux. Listing it opens a
  // descriptor itself, so a single figure is too high, but the difference between two calls is
  // right.
  static std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  // Run files the sort may have left, on disk and in memory.
  std::size_t RunFilesLeft() {
    TStringList memoryFiles;
    ListFiles(memoryFiles, AddBS(Temp.Path()) + "*.SRT", true, true);
    return FileCount(Temp.Path(), ".SRT") + static_cast<std::size_t>(memoryFiles.Count());
  }

  const std::vector<TFieldDefinition> Fields = SortFields();
};

// The options cycle with different periods over 48 rounds, so they meet in many combinations,
// while row count and limit are random. Each round compares the sorted file with the model, then
// checks IDs, header counts and leftover run files.
TEST_F(RecordSortTest, RandomTablesSortAsAStableSortOfKeyAndRecordId) {
  std::mt19937 random(119);
  const std::vector<std::vector<std::pair<TColumn, bool>>> keySets = {
      {{cScore, false}},
      {{cName, false}, {cScore, true}},
      {{cAmount, true}, {cName, true}},
      {{cScore, false}, {cAmount, false}, {cName, false}},
      {},
  };
  for (int round = 0; round < 48; ++round) {
    TSortCase c;
    c.InMemory = round % 3 == 0;
    c.MemoryTable = round % 5 == 1;
    c.Encrypted = round % 7 == 2;
    // A round in memory takes the default fan-in. Of the others, even rounds merge 2 runs at a
    // time and odd ones 3: round 4 uses 2, round 5 uses 3.
    c.FanIn = std::array<int32_t, 3>{2, 3, DefaultSortMergeFanIn}[round % 3 == 0 ? 2 : round % 2];
    c.Language = round % 4 < 2 ? 0 : German;
    c.CaseInsensitive = round % 2 == 1;
    c.Keys = keySets[static_cast<std::size_t>(round) % keySets.size()];
    c.RemoveDuplicates = round % 4 == 3;
    // Between 150 and 449 rows, which at 16 records a run makes roughly ten to thirty runs, enough
    // for several merge levels at a fan-in of 2 or 3.
    const int32_t count = 150 + static_cast<int32_t>(random() % 300);
    // With -1 listed twice, two draws in five have no limit. The others ask for no record, one
    // record or a third of the rows.
    c.MaxRecords = std::array<int32_t, 5>{-1, -1, 0, 1, count / 3}[random() % 5];
    SCOPED_TRACE("round " + std::to_string(round));

    const std::vector<TRow> rows = RandomRows(random, count);
    TDataTable& table = MakeTable(rows, c, "Sorted" + std::to_string(round));
    Sort(table, c);

    std::vector<TRow> expected = ModelOrder(rows, c);
    if (c.RemoveDuplicates) {
      std::vector<TRow> distinct;
      // The rows are in order, so equal keys are neighbours and a comparison with the last kept
      // row is enough. The row that stays is the one with the lowest record ID.
      for (const TRow& row : expected) {
        if (distinct.empty() || CompareKeys(distinct.back(), row, c) != 0) distinct.push_back(row);
      }
      expected = distinct;
    }
    // The limit counts rows left after duplicates are removed, so it has to be applied second.
    if (c.MaxRecords >= 0 && expected.size() > static_cast<std::size_t>(c.MaxRecords))
      expected.resize(static_cast<std::size_t>(c.MaxRecords));

    const std::vector<TRow> sorted = Read(table);
    // This has to be an ASSERT: the loop below indexes expected by positions in sorted, which is
    // valid just when both have the same length.
    ASSERT_EQ(Tags(sorted), Tags(expected));
    // The sort keeps record IDs when it goes through runs without removing duplicates. In memory,
    // or with duplicates removed, the records are expected to be numbered from 1.
    const bool keepsIds = !c.InMemory && !c.RemoveDuplicates;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      EXPECT_FALSE(sorted[i].Deleted);
      EXPECT_EQ(sorted[i].Id, keepsIds ? expected[i].Id : static_cast<int32_t>(i + 1));
    }
    // Deleted records are gone from the file and not merely skipped: the free chain is empty and
    // the physical record count equals the number of rows kept.
    EXPECT_EQ(table.DataFile->Header.NextFreeRecord, 0);
    EXPECT_EQ(table.DataFile->GetPhysicalRecordsUsed(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(table.GetActualRecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(RunFilesLeft(), 0u);
    table.CloseTable(false);
  }
}

// Sorts the same 500 rows in memory and then through runs with four fan-ins. The in-memory order,
// obtained first, is the reference for the others.
TEST_F(RecordSortTest, EveryPathAndFanInGiveOneOrder) {
  std::mt19937 random(4056);
  const std::vector<TRow> rows = RandomRows(random, 500);
  std::vector<int32_t> first;
  int n = 0;
  for (bool inMemory : {true, false}) {
    for (int32_t fanIn : {2, 3, 5, DefaultSortMergeFanIn}) {
      // The fan-in concerns the merging of runs, so one pass in memory is enough.
      if (inMemory && fanIn != 2) continue;
      TSortCase c;
      c.InMemory = inMemory;
      c.FanIn = fanIn;
      c.Language = German;
      c.CaseInsensitive = true;
      c.Keys = {{cName, true}, {cScore, false}};
      TDataTable& table = MakeTable(rows, c, "Order" + std::to_string(n++));
      Sort(table, c);
      const std::vector<int32_t> tags = Tags(Read(table));
      if (first.empty()) first = tags;
      EXPECT_EQ(tags, first) << "fan-in " << fanIn << (inMemory ? " in memory" : " through runs");
      table.CloseTable(false);
    }
  }
  // Comparing with the model anchors the result. Without it the paths could agree on one wrong
  // order.
  EXPECT_EQ(first, Tags(ModelOrder(rows, TSortCase{.Language = German,
                                                   .CaseInsensitive = true,
                                                   .Keys = {{cName, true}, {cScore, false}}})));
}

// Groups by name with all three callbacks and repeats the work in a simple loop over the model's
// order. Rows with a null name are equal to each other and form one group.
TEST_F(RecordSortTest, GroupsFoldFinishAndFilterAsAPlainFold) {
  std::mt19937 random(4173);
  int n = 0;
  for (bool inMemory : {true, false}) {
    for (int32_t minCount : {0, 2}) {
      for (int32_t limit : {-1, 0, 1, 3, 1000}) {
        TSortCase c;
        c.InMemory = inMemory;
        c.FanIn = 2;
        c.Keys = {{cName, false}};
        c.MaxRecords = limit;
        SCOPED_TRACE(std::string(inMemory ? "in memory" : "runs") + " min " + std::to_string(minCount) +
                     " limit " + std::to_string(limit));
        const std::vector<TRow> rows = RandomRows(random, 200);
        TDataTable& table = MakeTable(rows, c, "Groups" + std::to_string(n++));
        // A fresh state for each case starts the call counters at 0, and the members not listed
        // keep their defaults.
        TGroupState state{Fields, minCount};
        Sort(table, c, &state, true, true);

        // The fold: groups of equal names in sorted order, each kept when large enough, up to
        // the limit of kept groups.
        std::vector<TRow> expected;
        const std::vector<TRow> ordered = ModelOrder(rows, c);
        int32_t groups = 0;
        // The loop has no step of its own: i moves to j, the start of the next group. The row at i
        // always equals itself, so j advances by at least one.
        for (std::size_t i = 0; i < ordered.size();) {
          // Fields that are not folded, such as the tag, come from the first row of the group, the
          // one with the lowest record ID.
          TRow row = ordered[i];
          row.Total = 0;
          row.Count = 0;
          std::size_t j = i;
          for (; j < ordered.size() && CompareKeys(ordered[j], ordered[i], c) == 0; ++j) {
            row.Total += ordered[j].Score.value_or(0);
            ++row.Count;
          }
          // Kept groups count against the limit, dropped ones do not. With limit 1 and minCount 2,
          // a first group of one record is finished and filtered but dropped, so the next group is
          // still tried. With limit 0 the loop stops at once and neither callback is expected to
          // run.
          if (limit >= 0 && static_cast<int32_t>(expected.size()) >= limit) break;
          ++groups;
          row.Average = static_cast<double>(row.Total) / row.Count;
          if (row.Count >= minCount) expected.push_back(row);
          i = j;
        }

        const std::vector<TRow> sorted = Read(table);
        ASSERT_EQ(sorted.size(), expected.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
          EXPECT_EQ(sorted[i].Tag, expected[i].Tag);
          EXPECT_EQ(sorted[i].Total, expected[i].Total);
          EXPECT_EQ(sorted[i].Count, expected[i].Count);
          EXPECT_DOUBLE_EQ(sorted[i].Average, expected[i].Average);
          EXPECT_EQ(sorted[i].Id, static_cast<int32_t>(i + 1));
        }
        // Every group up to the last one the limit let through was finished and filtered once.
        EXPECT_EQ(state.FinishCalls, groups);
        EXPECT_EQ(state.FilterCalls, groups);
        EXPECT_EQ(table.GetActualRecordCount(), static_cast<int32_t>(expected.size()));
        table.CloseTable(false);
      }
    }
  }
}

TEST_F(RecordSortTest, ALimitOfZeroGivesNoRecordAndAnEmptyTableStaysAsItWas) {
  std::mt19937 random(1388);
  for (bool inMemory : {true, false}) {
    TSortCase c;
    c.InMemory = inMemory;
    c.Keys = {{cScore, false}};
    c.MaxRecords = 0;
    TDataTable& table = MakeTable(RandomRows(random, 40), c, inMemory ? "TopZeroA" : "TopZeroB");
    Sort(table, c);
    EXPECT_TRUE(Read(table).empty());
    // The next new record being number 1 means that no physical record is left, not even a deleted
    // one.
    EXPECT_EQ(table.DataFile->Header.NextNewRecord, 1);
    EXPECT_EQ(table.GetActualRecordCount(), 0);
    table.FlushBuffers(false, true, true, true, false);
    // A file without records is its fixed part plus the column definitions: 127 + 768 * 7 = 5503
    // bytes. The flush above brings the file on disk up to date before it is measured.
    EXPECT_EQ(DiskBytes(table).size(), static_cast<std::size_t>(127 + 768 * cColumnCount));
    table.CloseTable(false);
  }

  TSortCase c;
  c.Keys = {{cName, false}};
  TDataTable& empty = MakeTable({}, c, "Empty");
  // The write counter and the file's bytes are taken before the sort, to show that sorting an
  // empty table neither writes nor marks the header as changed.
  const int64_t writes = empty.GetDataRecordWrites();
  const std::string before = DiskBytes(empty);
  Sort(empty, c);
  EXPECT_EQ(empty.GetDataRecordWrites(), writes);
  EXPECT_EQ(DiskBytes(empty), before);
  EXPECT_EQ(empty.DataFile->Header.HeaderModified, 0);
}

TEST_F(RecordSortTest, BadSortFieldsAreRefusedWithoutLosingCachedRecords) {
  std::mt19937 random(10000);
  TSortCase c;
  // The appended records are kept in the cache here and not flushed by MakeTable, so a refusal
  // that just dropped the cache would lose them.
  c.InMemory = true;
  const std::vector<TRow> rows = RandomRows(random, 30);
  TDataTable& table = MakeTable(rows, c);
  TFieldDefinition outside = Fields[cScore];
  // The field starts two bytes before the end of the record, while its flag byte and four-byte
  // value need five, so it reaches past the end.
  outside.Offset = static_cast<uint16_t>(table.GetRecordSize() - 2);
  const TFieldDefinition* bad[] = {&outside};
  EXPECT_EQ(RaisedCode([&] {
              table.SortRecordBuffers(1, bad, false, false, 0, false, nullptr, false, nullptr, false, nullptr,
                                      -1);
            }),
            QORVEX_INVALIDFLDTYPE);
  // The count says 2 but one pointer is passed. The refusal must come before a second pointer is
  // looked for.
  EXPECT_EQ(RaisedCode([&] {
              table.SortRecordBuffers(2, bad, false, false, 0, false, nullptr, false, nullptr, false, nullptr,
                                      -1);
            }),
            QORVEX_FLDLIMIT);
  EXPECT_EQ(table.DataFile->GetCachedRecordCount(), 0);
  // The records appended into the cache reached the file before the cache was emptied.
  std::vector<int32_t> tags;
  // Deleted rows are included, since the refused sort must leave the file in append order and Read
  // lists deleted records as well.
  for (const TRow& row : rows) tags.push_back(row.Tag);
  const std::vector<TRow> read = Read(table);
  EXPECT_EQ(Tags(read), tags);
}

TEST_F(RecordSortTest, AFailingCallbackLeavesTheRecordsAndAnEmptyCache) {
  std::mt19937 random(4178);
  for (bool inMemory : {true, false}) {
    TSortCase c;
    c.InMemory = inMemory;
    c.FanIn = 2;
    c.Keys = {{cName, false}};
    const std::vector<TRow> rows = RandomRows(random, 60);
    TDataTable& table = MakeTable(rows, c, inMemory ? "ThrowA" : "ThrowB");
    TGroupState state{Fields, 0};
    state.ThrowAtFinish = true;
    // The exception must arrive with its own type and not turned into an engine error. The filter
    // is off, so the finish callback is the one that stops the sort.
    EXPECT_THROW(Sort(table, c, &state, true, false), std::runtime_error);
    EXPECT_EQ(table.DataFile->GetCachedRecordCount(), 0);
    EXPECT_EQ(RunFilesLeft(), 0u);
    const std::vector<TRow> read = Read(table);
    // Compares the number of records, deleted ones included, and says nothing about their order
    // after the failure.
    EXPECT_EQ(Tags(read).size(), rows.size());
    table.CloseTable(false);
  }
}

// Every read and every write of a sort through runs in turn fails once: each failure is raised
// and leaves no run file, no open descriptor and no cached record; past the last one the sort
// succeeds.
TEST_F(RecordSortTest, AFaultAtAnyReadOrWriteLeavesNoRunFileNorDescriptor) {
  std::mt19937 random(4183);
  const std::vector<TRow> rows = RandomRows(random, 120);
  int n = 0;
  for (bool memoryTable : {false, true}) {
    for (TFsFaultOperation operation : {TFsFaultOperation::Write, TFsFaultOperation::Read}) {
      // Memory tables never reach the file system: one round shows that.
      for (uint64_t nth = 1;; ++nth) {
        TSortCase c;
        c.FanIn = 2;
        c.MemoryTable = memoryTable;
        c.Encrypted = true;
        c.Keys = {{cScore, true}, {cName, false}};
        // Each attempt gets a new table, because the sort that failed before may have left its own
        // table partly rewritten.
        TDataTable& table = MakeTable(rows, c, "Fault" + std::to_string(n++));
        // Taken after the table is built, so its own open files are part of the starting figure.
        const std::size_t descriptors = OpenDescriptors();
        // The fault is set after the table is built, so nth counts the operations of the sort and
        // not those of appending.
        FsInjectFault(operation, nth, operation == TFsFaultOperation::Write ? ENOSPC : EIO);
        const uint16_t code = RaisedCode([&] { Sort(table, c); });
        // Asked before the faults are cleared. Clearing then comes before the checks, so that
        // reading the table back cannot meet the fault.
        const bool struck = FsFaultStruck(operation);
        FsClearFaults();
        SCOPED_TRACE("fault " + std::to_string(nth));
        EXPECT_EQ(RunFilesLeft(), 0u);
        // A table whose sorted records the failure left part-way is marked, and the mark holds its
        // data file until the table goes.
        const bool marked = table.NeedsRepair();
        EXPECT_EQ(OpenDescriptors(), descriptors + (marked && !memoryTable ? 1 : 0));
        EXPECT_EQ(table.DataFile->GetCachedRecordCount(), 0);
        // No fault struck, so nth has passed the last operation of this kind. The sort must then
        // have succeeded in full, and the loop ends here.
        if (!struck) {
          EXPECT_EQ(code, 0);
          EXPECT_EQ(Tags(Read(table)), Tags(ModelOrder(rows, c)));
          table.CloseTable(false);
          // An end at nth 11 or later means that at least ten operations were made to fail in
          // turn. A lower figure would mean that the sort hardly went through files.
          EXPECT_TRUE(nth > 10 || memoryTable) << "the sort should read and write often";
          break;
        }
        EXPECT_NE(code, 0);
        table.CloseTable(true);
        // Its mark and hold go with it.
        if (marked) table.DeleteTable();
      }
    }
  }
}

}  // namespace
