// Record editing: defaults and validity checks, append, change and delete over every kind of
// index, key violations that change nothing, failed writes that leave the table as it was, and
// a randomized run against a std::map with a whole-table check after every batch. The random
// run takes a fixed seed; set KESTROVA_EDITING_SEED to run another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/blob_test_support.h"
#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/editing_test_support.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/index_file.h"
#include "db/engine/index_test_support.h"
#include "db/support/errors.h"
#include "platform/base/date_time.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

using TModel = std::map<int32_t, TPoolRow>;

bool SameRow(const TPoolRow& a, const TPoolRow& b) {
  return a.Name == b.Name && a.Points == b.Points && a.Team == b.Team;
}

class EditingTest : public TEditingTest {
 protected:
  // The twelve rows the fault sweeps start from, appended and kept in the model.
  void AppendTwelveRows(TDataCursor& writer, TModel& model) {
    for (int32_t i = 0; i < 12; ++i) {
      const TPoolRow row{"P" + std::to_string(i), i % 5, "T" + std::to_string(i % 3)};
      model[Append(writer, row)] = row;
    }
  }

  // Runs edit number operation: 0 appends row, 1 changes the target to row, 2 deletes the
  // target (buffer holds its record for 1 and 2); after receives what a success makes of the
  // table. The error code.
  uint16_t RunEdit(TDataCursor& cursor, int32_t operation, int32_t target, const TPoolRow& row,
                   std::vector<uint8_t>& buffer, TModel& after) {
    if (operation == 0) {
      buffer = Buffer(cursor, row);
      const uint16_t code = RaisedCode([&] { cursor.AppendRecord(buffer.data(), true); });
      after[TDataCursor::GetRecordID(buffer.data())] = row;
      return code;
    }
    if (operation == 1) {
      Fill(cursor, buffer, row);
      after[target] = row;
      return RaisedCode([&] { cursor.ModifyRecord(buffer.data(), true, true); });
    }
    after.erase(target);
    return RaisedCode([&] { cursor.DeleteRecord(buffer.data(), true); });
  }

  // Every rule the table must keep, against the model: each index holds exactly the live
  // records' keys, slot 31 one key per slot, the chain is the deleted slots, the count and the
  // rows match, the trees are sound and a walk in primary and in points order gives the model's
  // order. The first broken rule, or an empty text.
  std::string TableProblem(TDataCursor& cursor, const TModel& model) {
    const uint8_t position = cursor.IndexPosition;
    std::map<int32_t, std::vector<uint8_t>> slots;
    if (!ReadAllSlots(cursor, slots)) return "table changed";
    std::set<int32_t> deleted;
    std::size_t live = 0;
    for (const auto& [number, bytes] : slots) {
      if (bytes[RecordStatusOffset] != RecordLive) {
        deleted.insert(number);
        continue;
      }
      ++live;
      const auto found = model.find(TDataCursor::GetRecordID(bytes.data()));
      if (found == model.end()) return "record " + std::to_string(number) + " is not in the model";
      if (!SameRow(found->second, RowOf(cursor, bytes.data())))
        return "record " + std::to_string(number) + " differs";
    }
    if (live != model.size())
      return "live records " + std::to_string(live) + " of " + std::to_string(model.size());
    if (cursor.GetActualRecordCount() != static_cast<int32_t>(model.size())) return "record count";
    TDataHeader header;
    cursor.Table->GetDataHeader(header);
    std::set<int32_t> chain;
    for (int32_t link = header.NextFreeRecord; link != 0;) {
      if (!slots.count(link) || !chain.insert(link).second) return "chain broken at " + std::to_string(link);
      link = TDataCursor::GetRecordNo(slots[link].data());
    }
    if (chain != deleted) return "chain is not the deleted slots";
    std::map<int32_t, std::set<std::pair<std::string, int32_t>>> expected;
    std::vector<int32_t> indexSlots = {0, 1, 2, 3, TDataCursor::DeletedIndexPosition};
    for (int32_t slot : indexSlots) {
      cursor.InternalSetIndexPos(static_cast<uint8_t>(slot));
      std::array<uint8_t, MaxKeySize> key{};
      for (const auto& [number, bytes] : slots) {
        if (slot == TDataCursor::DeletedIndexPosition) {
          cursor.GetDeletedKeyValues(bytes.data(), key.data(), bytes.data());
        } else if (bytes[RecordStatusOffset] == RecordLive) {
          cursor.GetKeyValues(bytes.data(), key.data(), bytes.data());
        } else {
          continue;
        }
        expected[slot].insert({KeyOf(key.data(), cursor.KeySize), number});
      }
    }
    // Every tree and its leaf chain, the keys of a table with a language in its order.
    {
      TIndexChecker checker(cursor, *cursor.Table->IndexFile);
      if (cursor.LanguageID != 0) checker.OrderByTheTable();
      std::string problem = checker.CheckFile();
      for (int32_t slot : indexSlots) {
        if (!problem.empty()) break;
        std::vector<TIndexChecker::TEntry> entries;
        std::set<int32_t> pages;
        problem = checker.CheckTree(slot, entries, pages);
        std::set<std::pair<std::string, int32_t>> actual;
        for (const auto& entry : entries) actual.insert({entry.Key, entry.Reference});
        if (problem.empty() && (actual != expected[slot] || entries.size() != actual.size()))
          problem = "slot " + std::to_string(slot) + " holds other keys than the records";
      }
      cursor.InternalSetIndexPos(position);
      if (!problem.empty()) return problem;
    }
    // A walk in every order gives the live records sorted by their keys.
    for (uint8_t slot = 0; slot <= 3; ++slot) {
      cursor.InternalSetIndexPos(slot);
      std::vector<std::pair<std::vector<uint8_t>, int32_t>> keys;
      for (const auto& [number, bytes] : slots) {
        if (bytes[RecordStatusOffset] != RecordLive) continue;
        std::vector<uint8_t> key(MaxKeySize, 0);
        cursor.GetKeyValues(bytes.data(), key.data(), bytes.data());
        keys.push_back({key, TDataCursor::GetRecordID(bytes.data())});
      }
      std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return cursor.CompareKeys(a.first.data(), b.first.data(), cursor.KeySize) < 0;
      });
      std::vector<int32_t> ids;
      for (const auto& entry : keys) ids.push_back(entry.second);
      if (Walk(cursor, slot) != ids) return "walk in the order of slot " + std::to_string(slot);
    }
    cursor.SetIndexPos(position);
    return {};
  }

  static std::vector<int32_t> Walk(TDataCursor& cursor, uint8_t slot) {
    cursor.SetIndexPos(slot);
    cursor.SetToBegin();
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(TDataCursor::GetRecordID(buffer.data()));
    return ids;
  }
};

TEST_F(EditingTest, AppendChangeAndDeleteKeepEveryIndex) {
  CreatePool("Pool", GermanLanguage);
  TDataCursor& cursor = OpenCursor("Pool");
  TModel model;
  const std::vector<TPoolRow> rows = {{"Smith", 10, "Red"},
                                      {"jones", 30, "Blue"},
                                      {"Jones", 20, "Red"},
                                      {"Müller", 30, "Red"},
                                      {"Adams", 5, "Green"}};
  for (const TPoolRow& row : rows) model[Append(cursor, row)] = row;
  EXPECT_EQ(model.begin()->first, 1);
  EXPECT_EQ(TableProblem(cursor, model), "");
  // The cursor stands on the record it changed.
  std::vector<uint8_t> buffer = GoTo(cursor, 2);
  TPoolRow changed{"Jonas", 40, "Green"};
  Fill(cursor, buffer, changed);
  cursor.ModifyRecord(buffer.data(), true, true);
  model[2] = changed;
  EXPECT_EQ(TDataCursor::GetRecordID(cursor.GetCurrentRecordBuffer()), 2);
  EXPECT_EQ(TableProblem(cursor, model), "");
  buffer = GoTo(cursor, 3);
  cursor.DeleteRecord(buffer.data(), true);
  model.erase(3);
  EXPECT_EQ(TableProblem(cursor, model), "");
  // The deleted slot is reused; the ID is a new one.
  const int32_t slots = cursor.GetPhysicalRecordsUsed();
  TPoolRow again{"Baker", 7, "Red"};
  const int32_t id = Append(cursor, again);
  model[id] = again;
  EXPECT_EQ(id, 6);
  EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), slots);
  EXPECT_EQ(TableProblem(cursor, model), "");
}

// A change that leaves the cursor where it was still counts: the cursor takes its own change for
// seen, so its count and range follow the change at once, or a walk of a table this cursor
// filled alone would find nothing until another program changed it.
TEST_F(EditingTest, ChangesWithoutRepositioningKeepCountAndRangeUpToDate) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  const auto walked = [&] {
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    int32_t count = 0;
    while (cursor.GetNextRecord(buffer.data()) == 0) ++count;
    return count;
  };
  for (int32_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> buffer = Buffer(cursor, {"P" + std::to_string(i), 10 * i, "T"});
    cursor.AppendRecord(buffer.data(), false);
    EXPECT_EQ(cursor.GetRecordCount(), i + 1);
  }
  EXPECT_EQ(walked(), 4);
  // Points 10 and 20 in the range; a change moves the first out of it, a delete takes the second.
  cursor.SetIndexName("ByPoints");
  std::vector<uint8_t> low = Buffer(cursor, {"", 10, ""});
  std::vector<uint8_t> high = Buffer(cursor, {"", 20, ""});
  cursor.SetRange(false, high.data(), 1, low.data(), 1);
  ASSERT_EQ(cursor.GetRecordCount(), 2);
  cursor.SetToBegin();
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  Fill(cursor, buffer, {RowOf(cursor, buffer.data()).Name, 99, "T"});
  cursor.ModifyRecord(buffer.data(), true, false);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  EXPECT_EQ(walked(), 1);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  cursor.DeleteRecord(buffer.data(), false);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  EXPECT_EQ(walked(), 0);
  cursor.ResetRange();
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_EQ(walked(), 3);
}

TEST_F(EditingTest, KeyViolationsChangeNothing) {
  CreatePool("Pool");
  TModel model;
  {
    TDataCursor& cursor = OpenCursor("Pool");
    model[Append(cursor, {"Smith", 10, "Red"})] = {"Smith", 10, "Red"};
    model[Append(cursor, {"Jones", 20, "Red"})] = {"Jones", 20, "Red"};
    const std::string data = FileBytes("Pool.DAT");
    const std::string index = FileBytes("Pool.IDX");
    // The compound unique index: same team and name; trailing blanks are no difference.
    std::vector<uint8_t> duplicate = Buffer(cursor, {"Smith  ", 99, "Red"});
    EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(duplicate.data(), true); }), QORVEX_KEYVIOL);
    std::vector<uint8_t> buffer = GoTo(cursor, 2);
    Fill(cursor, buffer, {"Smith", 20, "Red"});
    EXPECT_EQ(RaisedCode([&] { cursor.ModifyRecord(buffer.data(), true, true); }), QORVEX_KEYVIOL);
    cursor.CancelRecord();
    EXPECT_EQ(FileBytes("Pool.DAT"), data);
    EXPECT_EQ(FileBytes("Pool.IDX"), index);
    EXPECT_EQ(TableProblem(cursor, model), "");
    // Another case is another key in a case-sensitive index.
    model[Append(cursor, {"SMITH", 1, "Red"})] = {"SMITH", 1, "Red"};
    EXPECT_EQ(TableProblem(cursor, model), "");
  }
  Cursors.clear();
  TDataCursor& reopened = OpenCursor("Pool");
  EXPECT_EQ(TableProblem(reopened, model), "");
}

TEST_F(EditingTest, SuppressedIdsAreKeptAndTheNextOneFollowsTheHighest) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  TModel model;
  model[Append(cursor, {"A", 1, "T"})] = {"A", 1, "T"};
  cursor.SetSuppressAutoIncValues(true);
  std::vector<uint8_t> buffer = Buffer(cursor, {"B", 2, "T"});
  TDataCursor::PutRecordID(buffer.data(), 500);
  cursor.AppendRecord(buffer.data(), true);
  model[500] = {"B", 2, "T"};
  std::vector<uint8_t> used = Buffer(cursor, {"C", 3, "T"});
  TDataCursor::PutRecordID(used.data(), 500);
  EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(used.data(), true); }), QORVEX_KEYVIOL);
  cursor.SetSuppressAutoIncValues(false);
  EXPECT_EQ(Append(cursor, {"C", 3, "T"}), 501);
  model[501] = {"C", 3, "T"};
  EXPECT_EQ(TableProblem(cursor, model), "");
}

TEST_F(EditingTest, TheLastRecordIdIsRefusedBeforeAnythingChanges) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  TModel model;
  cursor.SetSuppressAutoIncValues(true);
  std::vector<uint8_t> buffer = Buffer(cursor, {"Max", 1, "T"});
  TDataCursor::PutRecordID(buffer.data(), MaxRecordID);
  cursor.AppendRecord(buffer.data(), true);
  model[MaxRecordID] = {"Max", 1, "T"};
  cursor.SetSuppressAutoIncValues(false);
  std::vector<uint8_t> next = Buffer(cursor, {"Next", 2, "T"});
  EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(next.data(), true); }), QORVEX_FLDLIMIT);
  EXPECT_EQ(TableProblem(cursor, model), "");
}

TEST_F(EditingTest, WithoutAPrimaryIndexDeletedSlotsAreNotReused) {
  CreatePool("Pool", 0, true);
  TDataCursor& cursor = OpenCursor("Pool");
  Append(cursor, {"A", 1, "T"});
  Append(cursor, {"B", 2, "T"});
  cursor.SetIndexPos(1);
  cursor.SetToBegin();
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  cursor.DeleteRecord(buffer.data(), true);
  Append(cursor, {"C", 3, "T"});
  EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 3);
  EXPECT_EQ(cursor.GetActualRecordCount(), 2);
}

TEST_F(EditingTest, ChangesNeedACurrentRecord) {
  CreatePool("Pool");
  for (bool exclusive : {false, true}) {
    TDataCursor& cursor = OpenCursor("Pool", exclusive);
    std::vector<uint8_t> buffer = Buffer(cursor, {"A", 1, "T"});
    cursor.SetToBegin();
    EXPECT_EQ(RaisedCode([&] { cursor.ModifyRecord(buffer.data(), true, true); }), QORVEX_NOCURRREC);
    EXPECT_EQ(RaisedCode([&] { cursor.DeleteRecord(buffer.data(), true); }), QORVEX_NOCURRREC);
    EXPECT_EQ(cursor.GetActualRecordCount(), 0);
    Cursors.clear();
  }
}

TEST_F(EditingTest, OptimisticConflictsStickUntilCancelAndStaleDeletesAreRefused) {
  CreatePool("Pool");
  Session.LockProtocol = TDataSession::OptimisticLocking;
  TDataCursor& first = OpenCursor("Pool");
  TDataCursor& second = OpenCursor("Pool");
  const int32_t id = Append(first, {"A", 1, "T"});
  std::vector<uint8_t> mine = GoTo(first, id);
  std::vector<uint8_t> theirs = GoTo(second, id);
  Fill(second, theirs, {"A", 2, "T"});
  second.ModifyRecord(theirs.data(), true, true);
  Fill(first, mine, {"A", 3, "T"});
  EXPECT_EQ(RaisedCode([&] { first.ModifyRecord(mine.data(), true, true); }), QORVEX_KEYORRECDELETED);
  mine = GoTo(first, id);
  Fill(first, mine, {"A", 3, "T"});
  EXPECT_EQ(RaisedCode([&] { first.ModifyRecord(mine.data(), true, true); }), QORVEX_KEYORRECDELETED);
  first.CancelRecord();
  first.ModifyRecord(mine.data(), true, true);
  // A delete with a buffer read before the other cursor's change is refused.
  std::vector<uint8_t> stale = GoTo(second, id);
  stale = GoTo(first, id);
  Fill(first, mine, {"A", 4, "T"});
  first.ModifyRecord(mine.data(), true, true);
  EXPECT_EQ(RaisedCode([&] { second.DeleteRecord(stale.data(), true); }), QORVEX_KEYORRECDELETED);
  EXPECT_EQ(TableProblem(first, {{id, {"A", 4, "T"}}}), "");
}

TEST_F(EditingTest, ASecondCursorCannotDeleteARecordHeldForEditing) {
  CreatePool("Pool");
  TDataCursor& first = OpenCursor("Pool");
  TDataCursor& second = OpenCursor("Pool");
  const int32_t id = Append(first, {"A", 1, "T"});
  std::vector<uint8_t> mine = GoTo(first, id);
  ASSERT_EQ(first.GetCurrentRecord(mine.data(), true), 0);
  std::vector<uint8_t> theirs = GoTo(second, id);
  EXPECT_EQ(RaisedCode([&] { second.DeleteRecord(theirs.data(), true); }), QORVEX_RECLOCKFAILED);
  // Nor change it without having locked it.
  Fill(second, theirs, {"B", 2, "T"});
  EXPECT_EQ(RaisedCode([&] { second.ModifyRecord(theirs.data(), true, true); }), QORVEX_RECLOCKFAILED);
  // The holder may delete it, and the lock goes with the record.
  first.DeleteRecord(mine.data(), true);
  EXPECT_EQ(first.EditLockRecord, 0);
  EXPECT_EQ(TableProblem(first, {}), "");
}

TEST_F(EditingTest, DefaultsAndValidityChecks) {
  std::vector<TFieldDefinition> fields = {Field(1, "Code", dtString, 10), Field(2, "Score", dtInteger),
                                          Field(3, "Day", dtDate),        Field(4, "Note", dtString, 10),
                                          Field(5, "Stamp", dtTimeStamp), Field(6, "Rate", dtFloat)};
  fields[0].Required = 1;
  fields[1].MinValue.Set("1");
  fields[1].MaxValue.Set("100");
  fields[2].DefaultValue.Set("current_date");
  fields[3].DefaultValue.Set("hello");
  fields[4].DefaultValue.Set("CURRENT_DATE");
  fields[5].MinValue.Set("0.5");
  fields[5].DefaultValue.Set("0.75");
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  indexes[0] = IndexOn("", {1}, true);
  {
    TDataCursor creator(&Directory);
    creator.SetTableName("Checks");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(),
                        0, indexes.data(), true, nullptr, {}, {}, false);
  }
  TDataCursor& cursor = OpenCursor("Checks");
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  cursor.InitRecord(buffer.data());
  int32_t day = 0;
  bool isNull = true;
  cursor.GetField(3, buffer.data(), &day, isNull);
  EXPECT_EQ(day, static_cast<int32_t>(Date()) + DateDelta);
  char note[16] = {};
  cursor.GetField(4, buffer.data(), note, isNull);
  EXPECT_STREQ(note, "hello");
  double stamp = 0;
  cursor.GetField(5, buffer.data(), &stamp, isNull);
  EXPECT_EQ(stamp, static_cast<double>(day) * 86400000.0);
  // Required comes before the minimum; a null integer reads as 0, below 1.
  EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(buffer.data(), true); }), QORVEX_REQDERR);
  cursor.PutField(1, buffer.data(), "K1", false, false);
  EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(buffer.data(), true); }), QORVEX_MINVALERR);
  const struct {
    int32_t Score;
    double Rate;
    uint16_t Code;
  } cases[] = {{0, 1, QORVEX_MINVALERR},
               {1, 1, 0},
               {100, 0.5, 0},
               {101, 1, QORVEX_MAXVALERR},
               {50, 0.49, QORVEX_MINVALERR}};
  for (const auto& test : cases) {
    cursor.PutField(2, buffer.data(), &test.Score, false, false);
    cursor.PutField(6, buffer.data(), &test.Rate, false, false);
    EXPECT_EQ(RaisedCode([&] { cursor.CheckRecordValidity(buffer.data()); }), test.Code) << test.Score;
  }
  EXPECT_EQ(cursor.GetActualRecordCount(), 0);
}

// Each write of an append, a change and a delete fails in turn: the operation either fails and
// leaves the table as it was, or succeeds; either way the table keeps every rule, also when
// opened again.
TEST_F(EditingTest, AFailedWriteLeavesTheTableAsItWas) {
  CreatePool("Pool");
  TModel model;
  {
    TDataCursor& cursor = OpenCursor("Pool");
    for (int32_t i = 0; i < 30; ++i) {
      TPoolRow row{"P" + std::to_string(i), i % 7, "T" + std::to_string(i % 3)};
      model[Append(cursor, row)] = row;
    }
  }
  Cursors.clear();
  int32_t nextName = 100;
  int32_t failed = 0;
  for (int32_t operation = 0; operation < 3; ++operation) {
    for (uint64_t nth = 1;; ++nth) {
      TDataCursor& cursor = OpenCursor("Pool");
      const int32_t target = std::next(model.begin(), static_cast<long>(nth % model.size()))->first;
      TModel after = model;
      std::vector<uint8_t> buffer;
      if (operation != 0) buffer = GoTo(cursor, target);
      FsInjectFault(TFsFaultOperation::Write, nth, EIO);
      const TPoolRow row = operation == 0 ? TPoolRow{"N" + std::to_string(nextName++), 3, "T9"}
                                          : TPoolRow{"M" + std::to_string(nextName++), 6, "T8"};
      const uint16_t code = RunEdit(cursor, operation, target, row, buffer, after);
      const bool struck = FsFaultStruck(TFsFaultOperation::Write);
      FsClearFaults();
      if (code == 0) model = after;
      if (code != 0) ++failed;
      if (!struck) {
        EXPECT_EQ(code, 0);
      }
      ASSERT_EQ(TableProblem(cursor, model), "") << "operation " << operation << " write " << nth;
      cursor.CancelRecord();
      Cursors.clear();
      TDataCursor& reopened = OpenCursor("Pool");
      ASSERT_EQ(TableProblem(reopened, model), "") << "reopened, operation " << operation << " write " << nth;
      Cursors.clear();
      if (!struck) break;
    }
  }
  EXPECT_GT(failed, 3);
}

// The fault sweep through editing over the secondary indexes: every read, write, short write
// and sync of an append, a change and a delete fails once, in turn, until one runs through
// untouched, with forced flushes off and on. The caller hears of the failure exactly when the
// change did not happen: the table holds the state the caller was told of, in this program and
// after reopening. The files as the failed call leaves them on disk (copied before anything else
// writes, as a crash right after it would leave them) hold one of the two states, or are refused
// at their first open, or show damage the checker names; those cases are the repair's and are
// listed in the test's properties.
TEST_F(EditingTest, EveryFailedCallOfAnEditEndsBeforeOrAfterIt) {
  const char* operations[] = {"append", "change", "delete"};
  std::set<std::string> repairCases;
  int32_t tableNumber = 0;
  for (const bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (int32_t operation = 0; operation < 3; ++operation) {
      for (const TSweptFault& fault : SweptFaults) {
        for (uint64_t k = 1;; ++k) {
          const std::string what = std::string(operations[operation]) + ", " + fault.What + " " + std::to_string(k) +
                                   (force ? ", forced flush" : "");
          SCOPED_TRACE(what);
          const std::string name = "Sweep" + std::to_string(++tableNumber);
          CreatePool(name);
          TModel before;
          AppendTwelveRows(OpenCursor(name, true), before);
          Cursors.clear();
          // Shared, with cold caches: the edit reads, locks and writes.
          TDataCursor& cursor = OpenCursor(name);
          const int32_t target = std::next(before.begin(), 5)->first;
          TModel after = before;
          std::vector<uint8_t> buffer;
          if (operation != 0) buffer = GoTo(cursor, target);
          FsInjectFault(fault.Operation, k, EIO, fault.ShortBytes);
          const TPoolRow row = operation == 0 ? TPoolRow{"New", 4, "T7"} : TPoolRow{"Changed", 8, "T8"};
          const uint16_t code = RunEdit(cursor, operation, target, row, buffer, after);
          const bool struck = FsFaultStruck(fault.Operation);
          FsClearFaults();
          if (!struck) {
            EXPECT_EQ(code, 0);
          }
          const TModel& told = code == 0 ? after : before;
          EXPECT_EQ(TableProblem(cursor, told), "") << (code == 0 ? "success" : "error") << " reported";
          // A crash right after the call: the files as they are, without what the caches hold.
          for (const char* extension : {".DAT", ".IDX"}) {
            std::filesystem::copy_file(Temp.File(name + extension), Temp.File("Crash" + std::string(extension)),
                                       std::filesystem::copy_options::overwrite_existing);
          }
          cursor.CancelRecord();
          Cursors.clear();
          try {
            TDataCursor& crashed = OpenCursor("Crash");
            const std::string asBefore = TableProblem(crashed, before);
            const std::string asAfter = asBefore.empty() ? asBefore : TableProblem(crashed, after);
            if (!asBefore.empty() && !asAfter.empty()) {
              repairCases.insert(std::string(operations[operation]) + ", " + fault.What +
                                 (force ? ", forced" : "") + ": " + asBefore);
            }
          } catch (const EQORVEXEngineError& error) {
            EXPECT_EQ(error.ErrorCode, QORVEX_HEADERCORRUPT);
            repairCases.insert(std::string(operations[operation]) + ", " + fault.What + (force ? ", forced" : "") +
                               ": refused at the first open");
          }
          Cursors.clear();
          TDataCursor& reopened = OpenCursor(name);
          EXPECT_EQ(TableProblem(reopened, told), "") << "reopened";
          Cursors.clear();
          if (HasFailure() || !struck) break;
          ASSERT_LT(k, 300u);
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  std::string cases;
  for (const std::string& repairCase : repairCases) cases += repairCase + "; ";
  RecordProperty("crash cases for the repair", cases);
}

// Eight programs append and change rows of one table at once, each a fixed number of times, with
// few lock retries so that they meet each other's locks: a refused lock is tried again by the
// program itself. Afterwards no row is lost, every record ID is unique and the table keeps every
// rule of the checker.
TEST_F(EditingTest, EightProgramsEditOneTableAtOnce) {
  constexpr int32_t Programs = 8;
  constexpr int32_t Rows = 30;
  CreatePool("Shared");
  const std::string path = Directory.DirectoryPath;
  // Program p's rows: "W<p>-<i>" with i points, every third changed to 100 + i.
  const auto nameOf = [](int32_t program, int32_t i) { return "W" + std::to_string(program) + "-" + std::to_string(i); };
  const auto program = [&](int32_t p) -> int {
    // Ends by itself whatever happens.
    ::alarm(120);
    // Runs the edit until no other program's lock refuses it.
    const auto retried = [](const std::function<void()>& edit) {
      for (int attempt = 0; attempt < 2000; ++attempt) {
        try {
          edit();
          return 0;
        } catch (const EQORVEXEngineError& error) {
          if (error.ErrorCode != QORVEX_LOCKTIMEOUT && error.ErrorCode != QORVEX_RECLOCKFAILED &&
              error.ErrorCode != QORVEX_LOCKED) {
            std::fprintf(stderr, "program error %u: %s\n", error.ErrorCode, error.ErrorMessage.c_str());
            return 2;
          }
          ::usleep(200 + static_cast<useconds_t>(attempt % 7) * 100);
        }
      }
      return 3;
    };
    // The open meets the others' table locks too, on a loaded machine often enough.
    std::optional<TOtherProgramCursor> other;
    const int opened = retried([&] { other.emplace(path, "Shared"); });
    if (opened != 0) return opened == 2 ? 5 : opened;
    TDataCursor& cursor = other->Cursor;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t i = 0; i < Rows; ++i) {
      const TPoolRow row{nameOf(p, i), i, "T" + std::to_string(p)};
      int code = retried([&] {
        cursor.InitRecord(buffer.data());
        Fill(cursor, buffer, row);
        cursor.AppendRecord(buffer.data(), true);
      });
      if (code != 0) return code;
      if (i % 3 != 0) continue;
      // The append left the cursor on the new record.
      const int32_t id = TDataCursor::GetRecordID(buffer.data());
      code = retried([&] {
        if (cursor.GetCurrentRecord(buffer.data(), true) != 0 || TDataCursor::GetRecordID(buffer.data()) != id) {
          throw EQORVEXEngineError(QORVEX_RECNOTFOUND);
        }
        const TPoolRow changed{row.Name, 100 + i, row.Team};
        Fill(cursor, buffer, changed);
        cursor.ModifyRecord(buffer.data(), true, false);
      });
      if (code != 0) return code == 2 ? 4 : code;
    }
    cursor.CloseCursor();
    return 0;
  };
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int32_t p = 0; p < Programs; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 99;
      try {
        code = program(p);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "program exception: %s\n", error.what());
        code = 98;
      } catch (...) {
        code = 98;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "program ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  // Every row found by the name its program gave it, with its last value, under a unique ID.
  std::map<std::string, TPoolRow> expected;
  for (int32_t p = 0; p < Programs; ++p) {
    for (int32_t i = 0; i < Rows; ++i) expected[nameOf(p, i)] = {nameOf(p, i), i % 3 == 0 ? 100 + i : i, "T" + std::to_string(p)};
  }
  TDataCursor& cursor = OpenCursor("Shared", true);
  TModel model;
  cursor.SetIndexPos(0);
  cursor.SetToBegin();
  std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    const TPoolRow row = RowOf(cursor, buffer.data());
    const auto found = expected.find(row.Name);
    ASSERT_NE(found, expected.end()) << row.Name;
    EXPECT_TRUE(SameRow(row, found->second)) << row.Name;
    EXPECT_TRUE(model.emplace(TDataCursor::GetRecordID(buffer.data()), found->second).second)
        << "record ID " << TDataCursor::GetRecordID(buffer.data()) << " twice";
    expected.erase(found);
  }
  EXPECT_TRUE(expected.empty()) << expected.size() << " rows lost, the first " << expected.begin()->first;
  EXPECT_EQ(TableProblem(cursor, model), "");
}

TEST_F(EditingTest, RandomEditsAgreeWithAModel) {
  const char* seedText = std::getenv("KESTROVA_EDITING_SEED");
  const uint32_t seed =
      seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20261212u;
  for (uint16_t language : {uint16_t{0}, GermanLanguage}) {
    const std::string table = "Pool" + std::to_string(language);
    CreatePool(table, language);
    TDataCursor& cursor = OpenCursor(table);
    std::mt19937 random(seed);
    TModel model;
    const std::vector<std::string> names = {"Smith",   "smith", "Jones", "Müller",
                                            "Mueller", "Adams", "Zed",   "Öre"};
    auto randomRow = [&] {
      return TPoolRow{names[random() % names.size()] + std::to_string(random() % 4),
                      static_cast<int32_t>(random() % 9), "T" + std::to_string(random() % 3)};
    };
    auto violates = [&](const TPoolRow& row, int32_t exceptId) {
      for (const auto& [id, other] : model) {
        if (id != exceptId && other.Team == row.Team && other.Name == row.Name) return true;
      }
      return false;
    };
    int32_t nextId = 1;
    // Whether a live or a deleted record of the table holds the ID: a suppressed ID is then refused.
    auto idInTable = [&](int32_t id) {
      for (int32_t number = 1; number <= cursor.GetPhysicalRecordsUsed(); ++number) {
        TRecord* record = nullptr;
        if (!cursor.GetRecord(number, false, 1, record)) return true;
        const bool same = record->GetRecordID() == id;
        cursor.PutRecord(record);
        if (same) return true;
      }
      return false;
    };
    for (int32_t batch = 0; batch < 16; ++batch) {
      for (int32_t step = 0; step < 25; ++step) {
        const uint32_t kind = model.empty() ? 0 : random() % 4;
        if (kind <= 1) {
          const TPoolRow row = randomRow();
          std::vector<uint8_t> buffer = Buffer(cursor, row);
          const bool suppress = random() % 5 == 0;
          int32_t id = nextId;
          if (suppress) {
            id = static_cast<int32_t>(random() % (nextId + 20)) + 1;
            TDataCursor::PutRecordID(buffer.data(), id);
          }
          cursor.SetSuppressAutoIncValues(suppress);
          const bool refused = violates(row, 0) || (suppress && idInTable(id));
          const uint16_t code = RaisedCode([&] { cursor.AppendRecord(buffer.data(), true); });
          cursor.SetSuppressAutoIncValues(false);
          ASSERT_EQ(code, refused ? QORVEX_KEYVIOL : 0) << "batch " << batch << " step " << step;
          if (!refused) {
            model[id] = row;
            nextId = std::max(nextId, id + 1);
          }
        } else {
          const int32_t id = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
          std::vector<uint8_t> buffer = GoTo(cursor, id);
          if (kind == 2) {
            const TPoolRow row = randomRow();
            Fill(cursor, buffer, row);
            const bool refused = violates(row, id);
            const uint16_t code = RaisedCode([&] { cursor.ModifyRecord(buffer.data(), true, true); });
            ASSERT_EQ(code, refused ? QORVEX_KEYVIOL : 0)
                << "batch " << batch << " step " << step << " id " << id << " " << row.Name << "/" << row.Team
                << " was " << model[id].Name << "/" << model[id].Team << " read "
                << RowOf(cursor, buffer.data()).Name;
            if (!refused) model[id] = row;
            cursor.CancelRecord();
          } else {
            cursor.DeleteRecord(buffer.data(), true);
            model.erase(id);
          }
        }
      }
      ASSERT_EQ(TableProblem(cursor, model), "")
          << "batch " << batch << " seed " << seed << " language " << language;
    }
  }
}

// BLOBs go with the record: written by the append, replaced by the change, freed by the delete,
// and the chains a failed post wrote are given back.
TEST_F(EditingTest, BlobsArePostedWithTheRecord) {
  CreateBlobTable(Directory, "Notes");
  TDataCursor& cursor = OpenCursor("Notes");
  TBlobPoster poster(cursor);
  auto write = [&](std::vector<uint8_t>& buffer, int32_t field, const std::string& content) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), 2, false, true, size), 0);
    ASSERT_EQ(cursor.TruncateBlob(field, buffer.data(), 0, false), 0);
    ASSERT_EQ(
        cursor.PutBlob(field, buffer.data(), 0, content.data(), static_cast<int32_t>(content.size()), false),
        0);
  };
  auto standOn = [&](int32_t number) {
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordNo(buffer.data()) == number) return buffer;
    }
    ADD_FAILURE() << "no record " << number;
    return buffer;
  };
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.InitRecord(buffer.data());
    cursor.PutField(NameField, buffer.data(), "N", false, false);
    const std::string notes(static_cast<std::size_t>(50 + 100 * i), static_cast<char>('a' + i));
    write(buffer, NotesField, notes);
    cursor.AppendRecord(buffer.data(), true);
    const int32_t number = TDataCursor::GetRecordNo(buffer.data());
    numbers.push_back(number);
    poster.Model[number][NotesField] = notes;
    poster.Model[number][PhotoField] = "";
  }
  poster.Check();
  std::vector<uint8_t> buffer = standOn(numbers[1]);
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
  write(buffer, PhotoField, std::string(300, 'p'));
  write(buffer, NotesField, "short");
  cursor.ModifyRecord(buffer.data(), true, true);
  poster.Model[numbers[1]] = {{NotesField, "short"}, {PhotoField, std::string(300, 'p')}};
  poster.Check();
  buffer = standOn(numbers[2]);
  cursor.DeleteRecord(buffer.data(), true);
  poster.Model.erase(numbers[2]);
  poster.Check();
  // A change whose record write fails keeps the old BLOB and frees the chain it wrote.
  buffer = standOn(numbers[3]);
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
  write(buffer, NotesField, std::string(500, 'z'));
  FsInjectFault(TFsFaultOperation::Write, 3, EIO);
  const uint16_t code = RaisedCode([&] { cursor.ModifyRecord(buffer.data(), true, true); });
  FsClearFaults();
  if (code == 0) poster.Model[numbers[3]][NotesField] = std::string(500, 'z');
  cursor.CancelRecord();
  cursor.FreeAllBlobs(true, false);
  poster.Check();
  Cursors.clear();
  TDataCursor& reopened = OpenCursor("Notes");
  TBlobPoster again(reopened);
  again.Model = poster.Model;
  again.Check();
}


// A BLOB change or delete through editing while every write (and, with forced flushes, every
// sync) fails once, in turn: the caller hears of an error exactly when the change is lost. A
// write failing once the record is stored, while the chains it replaced are freed, is reported
// too: the change is undone, and no block is left out of use.
TEST_F(EditingTest, ABlobChangeReportsAnErrorExactlyWhenItIsLost) {
  struct TCase {
    const char* What;
    int32_t Record;
    std::string Notes;
    bool Delete;
  };
  const TCase cases[] = {{"longer", 1, std::string(900, 'l'), false},
                         {"shorter", 3, "s", false},
                         {"delete", 2, "", true}};
  int32_t tableNumber = 0;
  int32_t struckCases = 0;
  for (const bool force : {false, true}) {
    Session.SetForceBufferFlush(force);
    for (const TCase& change : cases) {
      for (const TFsFaultOperation operation : {TFsFaultOperation::Write, TFsFaultOperation::Sync}) {
        if (operation == TFsFaultOperation::Sync && !force) continue;
        for (uint64_t k = 1;; ++k) {
          SCOPED_TRACE(std::string(change.What) + (operation == TFsFaultOperation::Sync ? ", sync " : ", write ") +
                       std::to_string(k) + (force ? ", forced flush" : ""));
          const std::string name = "BlobEdit" + std::to_string(++tableNumber);
          CreateBlobTable(Directory, name);
          std::map<int32_t, std::string> before;
          {
            TDataCursor& writer = OpenCursor(name, true);
            for (int32_t i = 0; i < 3; ++i) {
              std::vector<uint8_t> buffer(writer.RecordBufferSize, 0);
              writer.InitRecord(buffer.data());
              writer.PutField(NameField, buffer.data(), "N", false, false);
              const std::string notes(static_cast<std::size_t>(100 + 300 * i), static_cast<char>('a' + i));
              int32_t size = 0;
              ASSERT_EQ(writer.OpenBlob(NotesField, buffer.data(), 2, false, true, size), 0);
              ASSERT_EQ(writer.PutBlob(NotesField, buffer.data(), 0, notes.data(), static_cast<int32_t>(notes.size()),
                                       false),
                        0);
              writer.AppendRecord(buffer.data(), true);
              before[TDataCursor::GetRecordNo(buffer.data())] = notes;
            }
          }
          Cursors.clear();
          TDataCursor& cursor = OpenCursor(name);
          cursor.SetToBegin();
          std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
          while (cursor.GetNextRecord(buffer.data()) == 0 && TDataCursor::GetRecordNo(buffer.data()) != change.Record) {
          }
          ASSERT_EQ(TDataCursor::GetRecordNo(buffer.data()), change.Record);
          std::map<int32_t, std::string> after = before;
          if (change.Delete) {
            after.erase(change.Record);
          } else {
            ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
            int32_t size = 0;
            ASSERT_EQ(cursor.OpenBlob(NotesField, buffer.data(), 2, false, true, size), 0);
            ASSERT_EQ(cursor.TruncateBlob(NotesField, buffer.data(), 0, false), 0);
            ASSERT_EQ(cursor.PutBlob(NotesField, buffer.data(), 0, change.Notes.data(),
                                     static_cast<int32_t>(change.Notes.size()), false),
                      0);
            after[change.Record] = change.Notes;
          }
          FsInjectFault(operation, k, EIO);
          const uint16_t code = RaisedCode([&] {
            if (change.Delete) {
              cursor.DeleteRecord(buffer.data(), true);
            } else {
              cursor.ModifyRecord(buffer.data(), true, true);
            }
          });
          const bool struck = FsFaultStruck(operation);
          FsClearFaults();
          // Also a failure while the replaced chain is released: the change is then undone.
          if (struck) {
            EXPECT_NE(code, 0);
            ++struckCases;
          }
          const std::map<int32_t, std::string>& told = code == 0 ? after : before;
          cursor.CancelRecord();
          cursor.FreeAllBlobs(true, false);
          const auto contents = [&](TDataCursor& reader) {
            TBlobPoster poster(reader);
            std::map<int32_t, std::string> found;
            for (int32_t number = 1; number <= reader.GetPhysicalRecordsUsed(); ++number) {
              const std::vector<uint8_t> record = poster.Stored(number);
              if (record[RecordStatusOffset] == RecordLive) found[number] = poster.Read(number, NotesField);
            }
            return found;
          };
          EXPECT_TRUE(contents(cursor) == told) << (code == 0 ? "success" : "an error") << " reported";
          Cursors.clear();
          TDataCursor& reopened = OpenCursor(name);
          EXPECT_TRUE(contents(reopened) == told) << "reopened, " << (code == 0 ? "success" : "an error") << " reported";
          // No block is left out of use either.
          TIndexChecker checker(reopened, *reopened.Table->IndexFile);
          EXPECT_EQ(checker.CheckBlobChains(), "");
          EXPECT_EQ(checker.CheckFile(), "");
          Cursors.clear();
          if (HasFailure() || !struck) break;
          ASSERT_LT(k, 100u);
        }
      }
    }
  }
  Session.SetForceBufferFlush(false);
  EXPECT_GT(struckCases, 0);
}

// Appends of a transaction that is rolled back, many of them, into the slots of deleted records
// first and then at the end: the table and its files are exactly as before, no record stays
// locked for another program, and the table goes on taking appends.
TEST_F(EditingTest, ManyAppendsOfARolledBackTransactionLeaveTheTableExactlyAsItWas) {
  CreatePool("Pool");
  TModel model;
  {
    TDataCursor& writer = OpenCursor("Pool");
    for (int32_t i = 0; i < 40; ++i) {
      const TPoolRow row{"P" + std::to_string(i), i % 9, "T" + std::to_string(i % 4)};
      model[Append(writer, row)] = row;
    }
    for (int32_t id = 4; id <= 40; id += 4) {
      std::vector<uint8_t> buffer = GoTo(writer, id);
      writer.DeleteRecord(buffer.data(), true);
      model.erase(id);
    }
  }
  Cursors.clear();
  const std::string data = FileBytes("Pool.DAT");
  const std::string index = FileBytes("Pool.IDX");
  TDataCursor& cursor = OpenCursor("Pool");
  for (int32_t round = 0; round < 2; ++round) {
    Directory.StartTransaction(false);
    TModel during = model;
    for (int32_t i = 0; i < 300; ++i) {
      const TPoolRow row{"N" + std::to_string(round) + "-" + std::to_string(i), i % 13, "T" + std::to_string(i % 5)};
      during[Append(cursor, row, i % 2 == 0)] = row;
    }
    ASSERT_EQ(TableProblem(cursor, during), "") << "round " << round;
    Directory.RollbackTransaction(false);
    // The cursor's next operation finds the table as the files hold it again.
    cursor.SetToBegin();
    EXPECT_EQ(TableProblem(cursor, model), "") << "round " << round;
    // The check reads records as a cursor's operation does, which leaves the read lock to it.
    cursor.ReadUnlockTable();
    EXPECT_EQ(FileBytes("Pool.DAT"), data) << "round " << round;
    EXPECT_EQ(FileBytes("Pool.IDX"), index) << "round " << round;
  }
  const std::string path = Directory.DirectoryPath;
  const int locked = test_support::RunInChild([&] {
    TOtherProgramCursor other(path, "Pool");
    TDataTable& table = *other.Cursor.Table;
    for (int32_t number = 1; number <= 350; ++number) {
      if (table.RecordIsLocked(number)) return 1;
    }
    table.UserWriteLockTable();
    table.UserWriteUnlockTable();
    return 0;
  });
  EXPECT_EQ(locked, 0);
  Directory.StartTransaction(false);
  const TPoolRow last{"Last", 1, "T1"};
  model[Append(cursor, last)] = last;
  Directory.CommitTransaction(true, false, false);
  EXPECT_EQ(TableProblem(cursor, model), "");
  Cursors.clear();
  EXPECT_EQ(TableProblem(OpenCursor("Pool"), model), "");
}

// A rollback takes the table's stamps back to what they were before the transaction, and the
// next write then moves them to values a cursor already saw inside it. Cursors that read inside
// the transaction, made before it or inside it (clones, as a dataset's lookup cursor is), and on
// a shared or an exclusive table, still see the table as it stands after the rollback.
TEST_F(EditingTest, CursorsThatReadInsideARolledBackTransactionSeeTheTableAfterIt) {
  const auto visibleNames = [](TDataCursor& cursor) {
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) names.push_back(RowOf(cursor, buffer.data()).Name);
    return names;
  };
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::string name = exclusive ? "Mine" : "Shared";
    CreatePool(name);
    TDataCursor& writer = OpenCursor(name, exclusive);
    const int32_t first = Append(writer, {"Abc", 1, "T1"});
    std::unique_ptr<TDataCursor> before = writer.CloneCursor();
    before->SetIndexName("ByName");
    Directory.StartTransaction(false);
    std::vector<uint8_t> buffer = GoTo(writer, first);
    writer.DeleteRecord(buffer.data(), true);
    std::unique_ptr<TDataCursor> inside = writer.CloneCursor();
    inside->SetIndexName("ByName");
    EXPECT_TRUE(visibleNames(*before).empty());
    EXPECT_TRUE(visibleNames(*inside).empty());
    Directory.RollbackTransaction(false);
    Append(writer, {" abc", 2, "T2"});
    const std::vector<std::string> expected = {" abc", "Abc"};
    EXPECT_EQ(visibleNames(*before), expected);
    EXPECT_EQ(visibleNames(*inside), expected);
    // A search through the index finds the row the rollback brought back.
    std::vector<uint8_t> key = Buffer(*inside, {"abc", 0, ""});
    std::vector<uint8_t> found(inside->RecordBufferSize, 0);
    EXPECT_TRUE(inside->Find(false, key.data(), 1, false, 0, found.data()));
    EXPECT_EQ(RowOf(*inside, found.data()).Name, "Abc");
    before.reset();
    inside.reset();
    Cursors.clear();
  }
}

// An exclusive table's own cursor follows no other program, yet a rollback is this program's own
// doing: what the cursor built while the transaction ran (its bitmap of visible records, its
// counts, its position) is rebuilt after it, in every order, filtered or not, under strict
// change detection too. A walk and a search then find the row the rollback brought back.
TEST_F(EditingTest, AnExclusiveCursorSeesItsTableAfterARollback) {
  const struct {
    const char* what;
    std::function<void(TDataCursor&)> order;
  } orders[] = {
      {"primary index", [](TDataCursor&) {}},
      {"physical order", [](TDataCursor& c) { c.SetIndexPos(TDataCursor::PhysicalOrderPosition); }},
      {"filtered, by name", [](TDataCursor& c) {
         c.SetIndexName("ByName");
         TFilter* filter = nullptr;
         c.AddFilter(0, "Points > 0", nullptr, true, nullptr, false, true, true, false, false, filter);
         c.ActivateFilter(filter);
       }},
      {"by name", [](TDataCursor& c) { c.SetIndexName("ByName"); }},
  };
  const auto names = [](TDataCursor& cursor) {
    std::vector<std::string> seen;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) seen.push_back(RowOf(cursor, buffer.data()).Name);
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  int32_t tables = 0;
  for (const bool strict : {false, true}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(order.what) + (strict ? ", strict change detection" : ""));
      Session.StrictChangeDetection = strict;
      const std::string name = "Mine" + std::to_string(++tables);
      CreatePool(name);
      TDataCursor& cursor = OpenCursor(name, true);
      for (const char* row : {"Ann", "Bob", "Cid"}) Append(cursor, {row, 5, "T1"});
      order.order(cursor);
      Directory.StartTransaction(false);
      // Bob is deleted where a walk in the cursor's order meets him.
      std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
      cursor.SetToBegin();
      do {
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      } while (RowOf(cursor, buffer.data()).Name != "Bob");
      cursor.DeleteRecord(buffer.data(), true);
      EXPECT_EQ(names(cursor), (std::vector<std::string>{"Ann", "Cid"}));
      Directory.RollbackTransaction(false);
      EXPECT_EQ(names(cursor), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
      // The search goes through the name index, and through the filter where one is on.
      cursor.SetIndexName("ByName");
      std::vector<uint8_t> key = Buffer(cursor, {"Bob", 0, ""});
      std::vector<uint8_t> found(cursor.RecordBufferSize, 0);
      EXPECT_TRUE(cursor.Find(false, key.data(), 1, false, 0, found.data()));
      EXPECT_EQ(RowOf(cursor, found.data()).Name, "Bob");
      Cursors.clear();
    }
  }
}

// While a transaction appends, another program meets a lock on exactly the records appended, is
// refused the table lock, and reads the table as it was committed; after the commit it reads
// the new rows and meets no lock.
TEST_F(EditingTest, AnotherProgramSeesTheLocksOfATransactionsAppendsAndReadsMeanwhile) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  for (int32_t i = 0; i < 5; ++i) Append(cursor, {"C" + std::to_string(i), i, "T1"});
  Directory.StartTransaction(false);
  for (int32_t i = 0; i < 20; ++i) Append(cursor, {"A" + std::to_string(i), i, "T2"}, i % 3 == 0);
  const std::string path = Directory.DirectoryPath;
  // What another program finds: the records it meets locked, and the rows it reads.
  const auto look = [&](int32_t firstLocked, int32_t lastLocked, int32_t rows, bool tableLockRefused) {
    return test_support::RunInChild([&] {
      TOtherProgramCursor other(path, "Pool");
      TDataTable& table = *other.Cursor.Table;
      for (int32_t number = 1; number <= 40; ++number) {
        if (table.RecordIsLocked(number) != (number >= firstLocked && number <= lastLocked)) return 10 + number;
      }
      other.Cursor.SetIndexPos(0);
      other.Cursor.SetToBegin();
      std::vector<uint8_t> buffer(other.Cursor.RecordBufferSize);
      int32_t read = 0;
      while (other.Cursor.GetNextRecord(buffer.data()) == 0) ++read;
      if (read != rows) return 2;
      try {
        table.UserWriteLockTable();
        table.UserWriteUnlockTable();
        if (tableLockRefused) return 3;
      } catch (const EQORVEXEngineError& error) {
        if (!tableLockRefused || error.ErrorCode != QORVEX_LOCKED) return 4;
      }
      return 0;
    });
  };
  EXPECT_EQ(look(6, 25, 5, true), 0);
  Directory.CommitTransaction(true, false, false);
  EXPECT_EQ(look(1, 0, 25, false), 0);
}

// An append that fails part-way (a read refused, in turn, at every read it makes) into the slot
// of a deleted record gives the slot back to the chain, with or without a transaction: the
// table holds what the caller was told, in this program and after reopening.
TEST_F(EditingTest, AnAppendThatFailsGivesBackTheDeletedSlotItTook) {
  int32_t tableNumber = 0;
  for (const bool transaction : {false, true}) {
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(transaction ? "in a transaction" : "alone") + ", read " + std::to_string(k));
      const std::string name = "Reuse" + std::to_string(++tableNumber);
      CreatePool(name);
      TModel before;
      {
        TDataCursor& writer = OpenCursor(name, true);
        AppendTwelveRows(writer, before);
        for (const int32_t id : {3, 7}) {
          std::vector<uint8_t> buffer = GoTo(writer, id);
          writer.DeleteRecord(buffer.data(), true);
          before.erase(id);
        }
      }
      Cursors.clear();
      TDataCursor& cursor = OpenCursor(name);
      if (transaction) Directory.StartTransaction(false);
      TModel after = before;
      std::vector<uint8_t> buffer;
      FsInjectFault(TFsFaultOperation::Read, k, EIO);
      const uint16_t code = RunEdit(cursor, 0, 0, {"New", 4, "T7"}, buffer, after);
      const bool struck = FsFaultStruck(TFsFaultOperation::Read);
      FsClearFaults();
      if (!struck) {
        EXPECT_EQ(code, 0);
      }
      const TModel& told = code == 0 ? after : before;
      EXPECT_EQ(TableProblem(cursor, told), "");
      if (transaction) Directory.CommitTransaction(true, false, false);
      Cursors.clear();
      EXPECT_EQ(TableProblem(OpenCursor(name), told), "") << "reopened";
      Cursors.clear();
      if (HasFailure() || !struck) break;
      ASSERT_LT(k, 300u);
    }
  }
}

}  // namespace
