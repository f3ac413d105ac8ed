// Adding, deleting and rebuilding indexes: the definitions' checks, unique indexes over equal
// keys that leave both files byte for byte as they were, failed writes and reads during a fill
// that leave no index behind, damaged trees that a delete refuses before freeing a page, the
// rebuild of a missing index file, progress, and a randomized run of adds, deletes, edits and
// rebuilds checked with the index checker. The random run takes a fixed seed; set
// KESTROVA_INDEX_SEED to run another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"
#include "db/engine/cursor/editing_test_support.h"
#include "db/engine/data_session.h"
#include "db/engine/index_file.h"
#include "db/engine/index_keys.h"
#include "db/engine/index_test_support.h"
#include "db/engine/page.h"
#include "db/support/errors.h"
#include "platform/io/file_system.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

constexpr uint16_t NameField = 2;
constexpr uint16_t PointsField = 3;
constexpr uint16_t TeamField = 4;

bool CountProgress(intptr_t userData, TDataCursor* /*cursor*/, uint16_t percent) {
  reinterpret_cast<std::vector<uint16_t>*>(userData)->push_back(percent);
  return true;
}

// The error body raises, with its index context.
struct TRaised {
  uint16_t Code = 0;
  std::string Index;
};

TRaised Raised(const std::function<void()>& body) {
  try {
    body();
  } catch (const EQORVEXEngineError& error) {
    return {error.ErrorCode, error.ErrorIndex};
  }
  return {};
}

class IndexAddDeleteTest : public TEditingTest {
 protected:
  // Deletes the record with the ID, found in physical order.
  void Delete(TDataCursor& cursor, int32_t id) {
    const uint8_t position = cursor.IndexPosition;
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (TDataCursor::GetRecordID(buffer.data()) != id) continue;
      cursor.DeleteRecord(buffer.data(), false);
      cursor.SetIndexPos(position);
      return;
    }
    ADD_FAILURE() << "no record " << id;
  }

  // Where two files' bytes first differ, or an empty text.
  static std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(at.first - a.begin());
  }

  // The names of the table's indexes in slot order, "" for the primary index.
  static std::vector<std::string> IndexNames(TDataCursor& cursor) {
    std::vector<std::string> names;
    if (!cursor.GetNoPrimaryIndex()) names.push_back("");
    for (uint8_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) {
      TIndexDefinition definition;
      cursor.GetIndexDefinition(slot, definition);
      names.push_back(definition.Name.Get());
    }
    return names;
  }

  // Every index of the table holds exactly one key per live record (the index of slots one per
  // slot) pointing to it, every tree and chain of the file is sound, and the record count is
  // the live records'. The first broken rule, or an empty text.
  std::string TableProblem(TDataCursor& cursor) {
    const uint8_t position = cursor.IndexPosition;
    std::map<int32_t, std::vector<uint8_t>> slots;
    if (!ReadAllSlots(cursor, slots)) return "table changed";
    int32_t live = 0;
    for (const auto& entry : slots) live += entry.second[RecordStatusOffset] == RecordLive ? 1 : 0;
    if (cursor.GetActualRecordCount() != live)
      return "record count " + std::to_string(cursor.GetActualRecordCount()) + " of " + std::to_string(live);
    std::vector<uint8_t> indexSlots;
    if (!cursor.GetNoPrimaryIndex()) indexSlots.push_back(0);
    for (uint8_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) indexSlots.push_back(slot);
    indexSlots.push_back(TDataCursor::DeletedIndexPosition);
    TIndexChecker checker(cursor, *cursor.Table->IndexFile);
    // A temporary index keeps the chain of the slot it took aside, where the file check cannot
    // count it; the file is checked whole once the temporary indexes are gone.
    bool temporary = false;
    for (uint8_t slot : indexSlots) temporary = temporary || cursor.Table->IndexFile->GetIsTemporary(slot);
    std::string problem = temporary ? std::string() : checker.CheckFile();
    for (uint8_t slot : indexSlots) {
      if (!problem.empty()) break;
      cursor.InternalSetIndexPos(slot);
      std::set<std::pair<std::string, int32_t>> expected;
      std::array<uint8_t, MaxKeySize> key{};
      for (const auto& [number, bytes] : slots) {
        if (slot == TDataCursor::DeletedIndexPosition) {
          cursor.GetDeletedKeyValues(bytes.data(), key.data(), bytes.data());
        } else if (bytes[RecordStatusOffset] == RecordLive) {
          cursor.GetKeyValues(bytes.data(), key.data(), bytes.data());
        } else {
          continue;
        }
        expected.insert({KeyOf(key.data(), cursor.KeySize), number});
      }
      std::vector<TIndexChecker::TEntry> entries;
      std::set<int32_t> pages;
      problem = checker.CheckTree(slot, entries, pages);
      std::set<std::pair<std::string, int32_t>> actual;
      for (const auto& entry : entries) actual.insert({entry.Key, entry.Reference});
      if (problem.empty() && (actual != expected || entries.size() != actual.size()))
        problem = "slot " + std::to_string(slot) + " holds other keys than the records";
    }
    cursor.InternalSetIndexPos(position);
    return problem;
  }

  // A table of count rows whose names, points and teams repeat as given.
  void FillPool(TDataCursor& cursor, int32_t count, int32_t pointsModulo = 7) {
    for (int32_t i = 0; i < count; ++i)
      Append(cursor, {"N" + std::to_string(i), i % pointsModulo, "T" + std::to_string(i % 3)}, false);
  }

  // Runs attempt once for each read, then each write, that it makes, with that one failing,
  // until an attempt meets no fault; prepare comes before each attempt, without faults, and
  // check after it with a text naming the fault, the code the attempt raised and whether the
  // fault struck. The number of attempts that failed.
  static int32_t SweepFaults(const std::function<void()>& prepare, const std::function<uint16_t()>& attempt,
                             const std::function<void(const std::string&, uint16_t, bool)>& check) {
    int32_t failed = 0;
    for (TFsFaultOperation operation : {TFsFaultOperation::Read, TFsFaultOperation::Write}) {
      for (uint64_t nth = 1;; ++nth) {
        const std::string at =
            (operation == TFsFaultOperation::Write ? "write " : "read ") + std::to_string(nth);
        prepare();
        FsInjectFault(operation, nth, EIO);
        const uint16_t code = attempt();
        const bool struck = FsFaultStruck(operation);
        FsClearFaults();
        if (struck) {
          EXPECT_NE(code, 0) << at;
        } else {
          EXPECT_EQ(code, 0) << at;
        }
        if (code != 0) ++failed;
        check(at, code, struck);
        if (::testing::Test::HasFatalFailure()) return failed;
        if (!struck) break;
      }
    }
    return failed;
  }

  // The table's own check: its log, empty when it finds the table sound.
  std::string Verified(const std::string& name) {
    std::string log;
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&log),
                                [](intptr_t user, TDataCursor*, const std::string& text) {
                                  *reinterpret_cast<std::string*>(user) += text + "; ";
                                  return true;
                                });
    return cursor.RepairTable(true, false, false, true, false) ? std::string() : log;
  }

  // The pool without a primary index, of count rows (IDs 1 to count), the rows of the IDs
  // deleted in the order given.
  void PoolWithDeletedRows(const std::string& name, int32_t count, const std::vector<int32_t>& deleted) {
    CreatePool(name, 0, true);
    TDataCursor& cursor = OpenCursor(name, true);
    FillPool(cursor, count);
    for (int32_t id : deleted) Delete(cursor, id);
    Cursors.clear();
  }

  // IDs in the order of the named index.
  static std::vector<int32_t> Walk(TDataCursor& cursor, const std::string& name) {
    cursor.SetIndexName(name);
    cursor.SetToBegin();
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    while (cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(TDataCursor::GetRecordID(buffer.data()));
    return ids;
  }
};

}  // namespace

TEST_F(IndexAddDeleteTest, DefinitionsAreCheckedBeforeAnythingChanges) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  FillPool(cursor, 5);
  struct TCase {
    const char* What;
    TIndexDefinition Definition;
    bool Primary;
    uint16_t Code;
  };
  TIndexDefinition wide = IndexOn("Wide", {}, false);
  for (std::size_t i = 0; i < MaxKeyFields; ++i) wide.KeyFields[i] = NameField;
  TIndexDefinition tooWide = IndexOn("TooWide", {}, false);
  const std::vector<TCase> cases = {
      {"no key fields", IndexOn("Empty", {}, false), false, QORVEX_INVALIDKEY},
      {"a field the table lacks", IndexOn("Ghost", {9}, false), false, QORVEX_INVALIDIDXDESC},
      {"a second primary index", IndexOn("", {PointsField}, true), true, QORVEX_PRIMARYKEYREDEFINE},
      {"a name taken", IndexOn("ByPoints", {PointsField}, false), false, QORVEX_INDEXEXISTS},
      {"no name", IndexOn("  ", {PointsField}, false), false, QORVEX_INDEXNAMEREQUIRED},
      {"a name without a letter first", IndexOn("1st", {PointsField}, false), false, QORVEX_INVALIDINDEXNAME},
  };
  for (const TCase& c : cases) {
    TIndexDefinition definition = c.Definition;
    const uint16_t code = RaisedCode([&] {
      if (c.Primary) {
        cursor.AddPrimaryIndex(definition, false);
      } else {
        cursor.AddSecondaryIndex(definition, false);
      }
    });
    EXPECT_EQ(code, c.Code) << c.What;
    EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"", "ByPoints", "ByTeamName", "ByName"}))
        << c.What;
  }
  // Sixteen name fields and the record ID fit; the key fields of a wider table would not.
  cursor.AddSecondaryIndex(wide, false);
  EXPECT_EQ(wide.KeyFieldCount, MaxKeyFields);
  EXPECT_EQ(wide.KeySize, MaxKeyFields * (GetIndexedSize(FieldAt(cursor, NameField)) + 1) + 4);
  EXPECT_EQ(TableProblem(cursor), "");
  Cursors.clear();

  TPoolStructure structure;
  structure.Fields = {Field(1, "A", dtString, 250), Field(2, "B", dtString, 250),
                      Field(3, "C", dtString, 30)};
  structure.Indexes[0] = IndexOn("", {1}, true);
  TDataCursor creator(&Directory);
  creator.SetTableName("Wide");
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, 3, structure.Fields.data(), 0, structure.Indexes.data(),
                      true, nullptr, {}, {}, false);
  TDataCursor& wideCursor = OpenCursor("Wide", true);
  tooWide.KeyFields[0] = 1;
  tooWide.KeyFields[1] = 2;
  tooWide.KeyFields[2] = 3;  // 251 + 251 + 31 bytes
  const TRaised raised = Raised([&] { wideCursor.AddSecondaryIndex(tooWide, false); });
  EXPECT_EQ(raised.Code, QORVEX_INVALIDKEY);
  EXPECT_EQ(raised.Index, "TooWide");
  TIndexDefinition tooWidePrimary = tooWide;
  wideCursor.DeleteIndex("", true);
  EXPECT_EQ(Raised([&] { wideCursor.AddPrimaryIndex(tooWidePrimary, false); }).Index, "Primary");
  EXPECT_TRUE(wideCursor.GetNoPrimaryIndex());
}

TEST_F(IndexAddDeleteTest, GuardsRefuseSharedAndReadOnlyCursorsButTemporaryIndexes) {
  CreatePool("Pool");
  {
    TDataCursor& writer = OpenCursor("Pool", true);
    FillPool(writer, 4);
  }
  Cursors.clear();
  TDataCursor& shared = OpenCursor("Pool");
  TIndexDefinition permanent = IndexOn("ByTeam", {TeamField}, false);
  EXPECT_EQ(RaisedCode([&] { shared.AddSecondaryIndex(permanent, false); }), QORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(RaisedCode([&] { shared.DeleteIndex("ByPoints", true); }), QORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(RaisedCode([&] { shared.DeleteAllIndexes(); }), QORVEX_NEEDEXCLACCESS);
  TIndexDefinition temporary = IndexOn("Temp", {TeamField, PointsField}, false);
  temporary.Temporary = 1;
  shared.AddSecondaryIndex(temporary, false);
  EXPECT_EQ(Walk(shared, "Temp").size(), 4u);
}

// A cursor kept open while indexes are added and deleted (the later slots moving down, one to
// a slot whose former index had as many key fields but others) appends between the changes and
// in a transaction rolled back: every index holds exactly the keys of the records, and walks in
// the same order, through that cursor and through one opened afresh.
TEST_F(IndexAddDeleteTest, ACursorKeptOpenKeysItsAppendsByTheIndexesAsTheyChange) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  int32_t next = 0;
  const auto appendSome = [&](int32_t count) {
    for (int32_t i = 0; i < count; ++i, ++next) {
      Append(cursor, {"N" + std::to_string(next * 7 % 23), next % 5, "T" + std::to_string(next)}, false);
    }
  };
  const auto addIndex = [&](const std::string& name, uint16_t field) {
    TIndexDefinition definition = IndexOn(name, {field}, false);
    cursor.AddSecondaryIndex(definition, false);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"an index added", [&] { addIndex("ByTeam", TeamField); }},
      {"the first secondary index deleted", [&] { cursor.DeleteIndex("ByPoints", true); }},
      {"a one-field index deleted, another moving to its slot", [&] { cursor.DeleteIndex("ByName", true); }},
      {"an index added at a slot held before by other fields", [&] { addIndex("ByPointsAgain", PointsField); }},
      {"appends rolled back",
       [&] {
         Directory.StartTransaction(false);
         appendSome(5);
         Directory.RollbackTransaction(false);
       }},
  };
  appendSome(6);
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    appendSome(6);
    ASSERT_EQ(TableProblem(cursor), "");
  }
  EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"", "ByTeamName", "ByTeam", "ByPointsAgain"}));
  std::vector<std::vector<int32_t>> walked;
  for (const std::string& name : IndexNames(cursor)) {
    walked.push_back(Walk(cursor, name));
    EXPECT_EQ(walked.back().size(), 36u) << name;
  }
  Cursors.clear();
  TDataCursor& fresh = OpenCursor("Pool", true);
  ASSERT_EQ(TableProblem(fresh), "");
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(Walk(fresh, IndexNames(fresh)[i]), walked[i]) << IndexNames(fresh)[i];
  }
}

// Adding and deleting indexes take part in a transaction: a rollback takes them back, and a cursor
// kept open across it follows its index. Standing on an index the transaction added, it goes to
// the primary index; standing on one whose slot a deleted index took, it goes back to its slot.
// Either way it stays on its record and reads every row in its index's order. The cursor is the
// exclusive one that made the change, or a shared one opened after it.
TEST_F(IndexAddDeleteTest, ACursorKeptOpenAcrossARollbackFollowsItsIndex) {
  CreatePool("Pool");
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    FillPool(cursor, 12, 5);
    Cursors.clear();
  }
  const std::vector<int32_t> byId = Walk(OpenCursor("Pool"), "");
  const std::vector<int32_t> byName = Walk(OpenCursor("Pool"), "ByName");
  Cursors.clear();
  const struct {
    const char* What;
    std::function<void(TDataCursor&)> Change;
    const char* Index;
    std::string Followed;
    uint8_t Slot;
    const std::vector<int32_t>& Order;
  } cases[] = {
      {"an index added",
       [](TDataCursor& cursor) {
         TIndexDefinition definition = IndexOn("ByTeamPoints", {TeamField, PointsField, NameField}, true);
         cursor.AddSecondaryIndex(definition, false);
       },
       "ByTeamPoints", "", PrimaryIndexSlot, byId},
      {"an index before it deleted",
       [](TDataCursor& cursor) { cursor.DeleteIndex("ByPoints", true); },
       "ByName", "ByName", 3, byName},
  };
  for (const auto& c : cases) {
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(std::string(c.What) +
                   (shared ? ", a shared cursor opened after it" : ", the exclusive cursor"));
      Directory.StartTransaction(false);
      TDataCursor* cursor = &OpenCursor("Pool", true);
      c.Change(*cursor);
      if (shared) {
        Cursors.clear();
        cursor = &OpenCursor("Pool");
      }
      cursor->SetIndexName(c.Index);
      std::vector<uint8_t> buffer(cursor->RecordBufferSize, 0);
      cursor->SetToBegin();
      for (int i = 0; i < 4; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
      const int32_t standing = TDataCursor::GetRecordID(buffer.data());
      Directory.RollbackTransaction(false);
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
      EXPECT_EQ(TDataCursor::GetRecordID(buffer.data()), standing);
      EXPECT_EQ(cursor->IndexName, c.Followed);
      EXPECT_EQ(cursor->IndexPosition, c.Slot);
      std::vector<int32_t> ids;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(buffer.data()) == 0)
        ids.push_back(TDataCursor::GetRecordID(buffer.data()));
      EXPECT_EQ(ids, c.Order);
      Cursors.clear();
      EXPECT_EQ(IndexNames(OpenCursor("Pool")),
                (std::vector<std::string>{"", "ByPoints", "ByTeamName", "ByName"}));
      Cursors.clear();
    }
  }
}

// A key field's definition changed in the table while a cursor is open reaches the cursor at its
// next switch to the index, as when every switch copied the definitions; an index without key
// fields shows an empty first one.
TEST_F(IndexAddDeleteTest, AKeyFieldChangedInTheTableReachesTheCursorAtItsNextSwitch) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  cursor.InternalSetIndexPos(1);
  cursor.InternalSetIndexPos(0);
  TFieldDefinition points;
  ASSERT_TRUE(cursor.Table->GetFieldDefinitionByNumber(PointsField, points));
  points.Name.Set("Score");
  cursor.Table->UpdateFieldDefinitionByPos(points.Position, points);
  cursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
  EXPECT_EQ(cursor.KeyFieldCount, 0);
  EXPECT_EQ(cursor.KeyFieldDefinitions[0].FieldNo, 0);
  cursor.InternalSetIndexPos(1);
  ASSERT_EQ(cursor.KeyFieldCount, 1);
  EXPECT_EQ(cursor.KeyFieldDefinitions[0].FieldNo, PointsField);
  EXPECT_EQ(cursor.KeyFieldDefinitions[0].Name.Get(), "Score");
  cursor.InternalSetIndexPos(2);
  ASSERT_EQ(cursor.KeyFieldCount, 2);
  EXPECT_EQ(cursor.KeyFieldDefinitions[0].FieldNo, TeamField);
  EXPECT_EQ(cursor.KeyFieldDefinitions[1].FieldNo, NameField);
}

// Whatever runs of key field definitions the cursor held before, a switch shows the index's own
// and an index without key fields an empty first one: after runs copied again under changed
// field definitions, shorter than those they replace, and after a close.
TEST_F(IndexAddDeleteTest, AnIndexWithoutKeyFieldsShowsAnEmptyFirstOneWhateverCameBefore) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  const uint8_t deleted = TDataCursor::DeletedIndexPosition;
  const auto expectNoKeyFields = [&cursor] {
    ASSERT_EQ(cursor.KeyFieldCount, 0);
    EXPECT_EQ(cursor.KeyFieldDefinitions[0].FieldNo, 0);
    EXPECT_EQ(cursor.KeyFieldDefinitions[0].Name.Get(), "");
  };
  const auto switchTo = [&](uint8_t position) {
    SCOPED_TRACE(static_cast<int>(position));
    cursor.InternalSetIndexPos(position);
    if (position == deleted) return expectNoKeyFields();
    TIndexDefinition index;
    cursor.Table->GetIndexDefinition(position, index);
    ASSERT_EQ(cursor.KeyFieldCount, index.KeyFieldCount);
    for (std::size_t i = 0; i < index.KeyFieldCount; ++i) {
      TFieldDefinition field;
      ASSERT_TRUE(cursor.Table->GetFieldDefinitionByNumber(index.KeyFields[i], field));
      EXPECT_EQ(cursor.KeyFieldDefinitions[i].FieldNo, field.FieldNo);
      EXPECT_EQ(cursor.KeyFieldDefinitions[i].Name.Get(), field.Name.Get());
    }
  };
  for (const uint8_t position : {uint8_t{0}, uint8_t{2}, uint8_t{1}, deleted, uint8_t{2}, deleted}) switchTo(position);
  TFieldDefinition points;
  ASSERT_TRUE(cursor.Table->GetFieldDefinitionByNumber(PointsField, points));
  points.Name.Set("Score");
  cursor.Table->UpdateFieldDefinitionByPos(points.Position, points);
  for (const uint8_t position : {uint8_t{1}, deleted, uint8_t{2}, deleted, uint8_t{0}, deleted}) switchTo(position);
  cursor.CloseCursor();
  expectNoKeyFields();
}

TEST_F(IndexAddDeleteTest, UniqueIndexesOverEqualKeysChangeNoByte) {
  CreatePool("Pool", 0, true);
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    FillPool(cursor, 300);
    // A name twice, far apart in slot order.
    Append(cursor, {"N1", 99, "T2"}, false);
  }
  Cursors.clear();
  const std::string data = FileBytes("Pool.DAT");
  const std::string index = FileBytes("Pool.IDX");
  struct TCase {
    const char* What;
    TIndexDefinition Definition;
    bool Primary;
    bool Shared;
    std::string Context;
  };
  TIndexDefinition temporary = IndexOn("TempName", {NameField}, true);
  temporary.Temporary = 1;
  const std::vector<TCase> cases = {
      {"primary", IndexOn("", {PointsField}, true), true, false, "Primary"},
      {"unique secondary", IndexOn("ByPointsUnique", {PointsField}, true), false, false, "ByPointsUnique"},
      {"unique secondary, equal keys far apart", IndexOn("Again", {NameField}, true), false, false, "Again"},
      {"temporary on a shared read-only cursor", temporary, false, true, "TempName"},
  };
  for (const TCase& c : cases) {
    TDataCursor& cursor = OpenCursor("Pool", !c.Shared, false);
    cursor.SetReadOnly(c.Shared);
    cursor.OpenCursor();
    const uint8_t position = cursor.IndexPosition;
    TIndexDefinition definition = c.Definition;
    const TRaised raised = Raised([&] {
      if (c.Primary) {
        cursor.AddPrimaryIndex(definition, false);
      } else {
        cursor.AddSecondaryIndex(definition, false);
      }
    });
    EXPECT_EQ(raised.Code, QORVEX_KEYVIOL) << c.What;
    EXPECT_EQ(raised.Index, c.Context) << c.What;
    EXPECT_EQ(cursor.IndexPosition, position) << c.What;
    EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"ByPoints", "ByTeamName", "ByName"})) << c.What;
    EXPECT_EQ(cursor.GetActualRecordCount(), 301) << c.What;
    EXPECT_EQ(TableProblem(cursor), "") << c.What;
    Cursors.clear();
    EXPECT_EQ(FirstDifference(FileBytes("Pool.DAT"), data), "") << c.What;
    EXPECT_EQ(FirstDifference(FileBytes("Pool.IDX"), index), "") << c.What;
  }
  // Without the equal keys the same indexes are made, and no record has gone.
  TDataCursor& cursor = OpenCursor("Pool", true);
  Delete(cursor, 301);
  TIndexDefinition primary = IndexOn("", {TeamField, NameField}, true);
  cursor.AddPrimaryIndex(primary, false);
  TIndexDefinition again = IndexOn("Again", {NameField}, true);
  cursor.AddSecondaryIndex(again, false);
  EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"", "ByPoints", "ByTeamName", "ByName", "Again"}));
  EXPECT_EQ(cursor.GetActualRecordCount(), 300);
  EXPECT_EQ(TableProblem(cursor), "");
  EXPECT_EQ(Walk(cursor, "Again").size(), 300u);
}

TEST_F(IndexAddDeleteTest, TheFillTakesEveryLiveRecordWhateverTheRangeAndFilters) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  FillPool(cursor, 250);
  for (int32_t id : {3, 50, 51, 200}) Delete(cursor, id);
  cursor.SetIndexName("ByPoints");
  const std::vector<uint8_t> two = Buffer(cursor, {"", 2, ""});
  cursor.SetRange(false, two.data(), 1, two.data(), 1);
  TFilter* filter = nullptr;
  cursor.AddFilter(0, "Team = 'T1'", nullptr, true, nullptr, false, true, true, false, false, filter);
  cursor.ActivateFilter(filter);
  const int32_t visible = cursor.GetRecordCount();
  ASSERT_LT(visible, 20);
  TIndexDefinition byTeam = IndexOn("ByTeam", {TeamField}, false, true);
  cursor.AddSecondaryIndex(byTeam, false);
  EXPECT_EQ(byTeam.KeySize, GetIndexedSize(FieldAt(cursor, TeamField)) + 1 + 4);
  EXPECT_EQ(TableProblem(cursor), "");
  // The cursor keeps its index, range and filter, and stands before the first record.
  EXPECT_EQ(cursor.IndexName, "ByPoints");
  EXPECT_EQ(cursor.GetRecordCount(), visible);
  EXPECT_TRUE(cursor.Bof);
  cursor.DropFilter(filter);
  cursor.ResetRange();
  EXPECT_EQ(Walk(cursor, "ByTeam").size(), 246u);
}

TEST_F(IndexAddDeleteTest, DeletingMovesTheLaterSlotsAndLeavesPhysicalOrder) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  FillPool(cursor, 200);
  const std::vector<int32_t> byName = Walk(cursor, "ByName");
  cursor.SetIndexName("ByName");
  cursor.DeleteIndex("bytEAMname ", true);
  EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"", "ByPoints", "ByName"}));
  // The removed definition waits just past the count with its freed pages.
  TIndexDefinition vacated;
  cursor.GetIndexDefinition(3, vacated);
  EXPECT_EQ(vacated.Name.Get(), "ByTeamName");
  EXPECT_EQ(vacated.RootPage, 0);
  EXPECT_NE(vacated.NextFreePage, 0);
  EXPECT_EQ(cursor.IndexPosition, 0);
  EXPECT_EQ(Walk(cursor, "ByName"), byName);
  EXPECT_EQ(TableProblem(cursor), "");
  const uint16_t code = RaisedCode([&] { cursor.DeleteIndex("Gone", true); });
  EXPECT_EQ(code, QORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(RaisedCode([&] { cursor.DeleteIndexByPos(4, true); }), QORVEX_INVALIDINDEXNAME);
  // The tree of a system slot goes, its definition stays.
  cursor.DeleteIndexByPos(TDataCursor::TextIndexPosition, false);
  EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"", "ByPoints", "ByName"}));
  // The next index takes the slot and keeps its freed pages for the index's later growth.
  TIndexDefinition byTeam = IndexOn("ByTeam", {TeamField, NameField}, true);
  cursor.AddSecondaryIndex(byTeam, false);
  TIndexDefinition taken;
  cursor.GetIndexDefinition(3, taken);
  EXPECT_EQ(taken.Name.Get(), "ByTeam");
  EXPECT_EQ(taken.NextFreePage, vacated.NextFreePage);
  EXPECT_EQ(TableProblem(cursor), "");
  cursor.DeleteIndex("", true);
  EXPECT_TRUE(cursor.GetNoPrimaryIndex());
  EXPECT_TRUE(cursor.GetIsPhysicalNavigation());
  EXPECT_EQ(TableProblem(cursor), "");
  EXPECT_EQ(Walk(cursor, "").size(), 200u);
  cursor.DeleteAllIndexes();
  EXPECT_TRUE(IndexNames(cursor).empty());
  EXPECT_TRUE(cursor.GetIsPhysicalNavigation());
  EXPECT_EQ(TableProblem(cursor), "");
  Cursors.clear();
  TDataCursor& reopened = OpenCursor("Pool", true);
  EXPECT_TRUE(IndexNames(reopened).empty());
  EXPECT_EQ(reopened.GetRecordCount(), 200);
  EXPECT_EQ(TableProblem(reopened), "");
  // A primary index comes back in slot 0 and is the cursor's order at once.
  TIndexDefinition primary = IndexOn("", {1}, false);
  reopened.AddPrimaryIndex(primary, false);
  EXPECT_FALSE(reopened.GetIsPhysicalNavigation());
  EXPECT_EQ(primary.KeySize, 5);
  std::vector<int32_t> ids(200);
  for (int32_t i = 0; i < 200; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(Walk(reopened, ""), ids);
  EXPECT_EQ(TableProblem(reopened), "");
}

TEST_F(IndexAddDeleteTest, ProgressComesInTheSessionsStepsEachOnce) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool", true);
  FillPool(cursor, 200);
  std::vector<uint16_t> reports;
  cursor.SetIndexProgressCallback(reinterpret_cast<intptr_t>(&reports), CountProgress);
  TIndexDefinition byTeam = IndexOn("ByTeam", {TeamField}, false);
  cursor.AddSecondaryIndex(byTeam, true);
  std::vector<uint16_t> expected;
  for (uint16_t percent = 5; percent <= 100; percent = static_cast<uint16_t>(percent + 5))
    expected.push_back(percent);
  EXPECT_EQ(reports, expected);
  reports.clear();
  Session.SetProgress(3);
  TIndexDefinition byTeamName = IndexOn("ByNameTeam", {NameField, TeamField}, false);
  cursor.AddSecondaryIndex(byTeamName, false);
  EXPECT_EQ(reports, (std::vector<uint16_t>{33, 66, 99, 100}));
}

TEST_F(IndexAddDeleteTest, FailedWritesAndReadsDuringAFillLeaveNoIndex) {
  CreatePool("Pool");
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    FillPool(cursor, 400);
    for (int32_t id = 5; id <= 400; id += 37) Delete(cursor, id);
  }
  Cursors.clear();
  const std::string data = FileBytes("Pool.DAT");
  TDataCursor* cursor = nullptr;
  const int32_t failed = SweepFaults(
      [&] { cursor = &OpenCursor("Pool", true); },
      [&] {
        TIndexDefinition definition = IndexOn("ByTeamPoints", {TeamField, PointsField, NameField}, true);
        return RaisedCode([&] { cursor->AddSecondaryIndex(definition, false); });
      },
      [&](const std::string& at, uint16_t code, bool) {
        EXPECT_EQ(cursor->IndexExists("ByTeamPoints"), code == 0) << at;
        ASSERT_EQ(TableProblem(*cursor), "") << at;
        if (code == 0) cursor->DeleteIndex("ByTeamPoints", true);
        Cursors.clear();
        TDataCursor& reopened = OpenCursor("Pool", true);
        EXPECT_EQ(IndexNames(reopened), (std::vector<std::string>{"", "ByPoints", "ByTeamName", "ByName"}))
            << at;
        ASSERT_EQ(TableProblem(reopened), "") << "reopened, " << at;
        Cursors.clear();
        EXPECT_EQ(FirstDifference(FileBytes("Pool.DAT"), data), "") << at;
      });
  EXPECT_GT(failed, 4);
}

// A table without a primary index gives each deleted record the link 0 and makes it the head of
// the deleted-record chain, which it never reads. A table that gains its primary index
// (ascending or descending), added or by a restructure, has every deleted slot chained, whatever
// the order of the deletes: its check finds it sound, and its appends reuse each deleted slot
// before the table grows.
TEST_F(IndexAddDeleteTest, APrimaryIndexGainedChainsEveryDeletedSlot) {
  const struct {
    const char* What;
    std::function<void(const std::string&, bool)> Gain;
  } ways[] = {
      {"added",
       [&](const std::string& name, bool descending) {
         TIndexDefinition primary = IndexOn("", {1}, true, descending);
         OpenCursor(name, true).AddPrimaryIndex(primary, false);
         Cursors.clear();
       }},
      {"restructured",
       [&](const std::string& name, bool descending) {
         TPoolStructure structure = PoolStructure();
         structure.Indexes[PrimaryIndexSlot].Descending = descending ? 1 : 0;
         TDataCursor cursor(&Directory);
         cursor.SetTableName(name);
         cursor.SetExclusive(true);
         cursor.RestructureTable(0, 0, 1, 0, false, {}, {}, 512,
                                 static_cast<uint16_t>(structure.Fields.size()), structure.Fields.data(),
                                 structure.SecondaryCount, structure.Indexes.data(), true, -1, nullptr, {},
                                 {}, true, false, false);
       }},
  };
  const std::vector<int32_t> victims = {2, 9, 4, 12, 6, 1, 11};
  int32_t tables = 0;
  for (const auto& way : ways) {
    for (const std::size_t count : {0u, 1u, 2u, 7u}) {
      for (const bool deletedDescending : {false, true}) {
        for (const bool indexDescending : {false, true}) {
          SCOPED_TRACE(std::string(way.What) + ", " + std::to_string(count) + " deleted" +
                       (deletedDescending ? " from the last" : " from the first") +
                       (indexDescending ? ", descending index" : ""));
          std::vector<int32_t> deleted(victims.begin(), victims.begin() + static_cast<std::ptrdiff_t>(count));
          std::sort(deleted.begin(), deleted.end());
          if (deletedDescending) std::reverse(deleted.begin(), deleted.end());
          const std::string name = "Pool" + std::to_string(++tables);
          PoolWithDeletedRows(name, 12, deleted);
          way.Gain(name, indexDescending);
          EXPECT_EQ(Verified(name), "");
          TDataCursor& cursor = OpenCursor(name, true);
          ASSERT_FALSE(cursor.GetNoPrimaryIndex());
          const int32_t slots = cursor.GetPhysicalRecordsUsed();
          for (std::size_t i = 0; i < count; ++i)
            Append(cursor, {"Again" + std::to_string(i), 1, "T"}, false);
          EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), slots) << "a deleted slot was not reused";
          Append(cursor, {"Past", 1, "T"}, false);
          EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), slots + 1);
          EXPECT_EQ(cursor.GetActualRecordCount(), 13);
          Cursors.clear();
          EXPECT_EQ(Verified(name), "");
        }
      }
    }
  }
}

// Every read and write of adding a primary index over deleted rows fails once, in turn: the
// index is added with every deleted slot chained, or not at all, and the table checks sound
// either way with all its rows.
TEST_F(IndexAddDeleteTest, FailedWritesAndReadsWhileAPrimaryIndexIsAddedLeaveASoundTable) {
  std::vector<int32_t> deleted;
  for (int32_t id = 5; id <= 400; id += 37) deleted.push_back(id);
  PoolWithDeletedRows("Pool", 400, deleted);
  const int32_t live = 400 - static_cast<int32_t>(deleted.size());
  TDataCursor* cursor = nullptr;
  const int32_t failed = SweepFaults(
      [&] { cursor = &OpenCursor("Pool", true); },
      [&] {
        TIndexDefinition primary = IndexOn("", {1}, true);
        return RaisedCode([&] { cursor->AddPrimaryIndex(primary, false); });
      },
      [&](const std::string& at, uint16_t code, bool) {
        const bool marked = cursor->Table->NeedsRepair();
        Cursors.clear();
        ASSERT_EQ(Verified("Pool"), "") << at;
        // A flush that failed after it wrote some of the relinked records leaves the table to a
        // repair, as every such flush does.
        if (marked) {
          TDataCursor repairer(&Directory);
          repairer.SetTableName("Pool");
          repairer.SetExclusive(true);
          EXPECT_TRUE(repairer.RepairTable(false, false, false, false, false)) << at;
        }
        TDataCursor& reopened = OpenCursor("Pool", true);
        EXPECT_EQ(reopened.GetNoPrimaryIndex(), code != 0) << at;
        EXPECT_EQ(reopened.GetActualRecordCount(), live) << at;
        if (code == 0) reopened.DeleteIndex("", true);
        Cursors.clear();
      });
  EXPECT_GT(failed, 4);
}

TEST_F(IndexAddDeleteTest, DamagedTreesAreRefusedBeforeAPageIsFreed) {
  CreatePool("Pool");
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    FillPool(cursor, 600);
  }
  Cursors.clear();
  enum class TDamage { ChildIsAncestor, ChildTwice, ChildFreed, ChildOutsideFile };
  const std::string index = FileBytes("Pool.IDX");
  for (TDamage damage :
       {TDamage::ChildIsAncestor, TDamage::ChildTwice, TDamage::ChildFreed, TDamage::ChildOutsideFile}) {
    TDataCursor& cursor = OpenCursor("Pool", true);
    cursor.SetIndexName("ByName");
    TIndexFile& file = *cursor.Table->IndexFile;
    const uint8_t slot = cursor.IndexPosition;
    const int32_t root = file.GetRootPageNumber(slot);
    TPage* page = nullptr;
    ASSERT_TRUE(cursor.GetPage(root, false, page));
    ASSERT_FALSE(page->GetIsLeaf());
    ASSERT_GE(page->KeyCount, 2);
    const int32_t firstChild = page->GetRecordNumber(1);
    switch (damage) {
      case TDamage::ChildIsAncestor: {
        // The first leaf's place holds the root itself: a walk would never end.
        page->SetRecordNumber(1, root);
        break;
      }
      case TDamage::ChildTwice:
        page->SetRecordNumber(2, firstChild);
        break;
      case TDamage::ChildFreed: {
        TIndexDefinition other;
        file.GetIndexDefinition(slot, other);
        TPage* freed = nullptr;
        ASSERT_TRUE(cursor.GetNextFreePage(freed));
        const int32_t number = freed->PageNumber;
        cursor.SetNextFreePage(*freed);
        cursor.PutPage(freed);
        page->SetRecordNumber(2, number);
        break;
      }
      case TDamage::ChildOutsideFile:
        page->SetRecordNumber(2, file.GetPhysicalPagesUsed() + 5);
        break;
    }
    page->Modified = true;
    cursor.PutPage(page);
    TIndexHeader before;
    cursor.GetIndexHeader(before);
    cursor.SetIndexName("");
    const TRaised raised = Raised([&] { cursor.DeleteIndex("ByName", true); });
    EXPECT_EQ(raised.Code, QORVEX_INDEXCORRUPT);
    EXPECT_EQ(raised.Index, "ByName");
    TIndexHeader after;
    cursor.GetIndexHeader(after);
    // Nothing was freed and the index is still there.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    EXPECT_TRUE(cursor.IndexExists("ByName"));
    // The delete of all indexes stops at the same tree, the last slot, before anything went.
    EXPECT_EQ(RaisedCode([&] { cursor.DeleteAllIndexes(); }), QORVEX_INDEXCORRUPT);
    EXPECT_EQ(IndexNames(cursor), (std::vector<std::string>{"", "ByPoints", "ByTeamName", "ByName"}));
    // The damage goes with the sound file.
    Cursors.clear();
    std::ofstream(Temp.Path() + "/Pool.IDX", std::ios::binary | std::ios::trunc) << index;
  }
  TDataCursor& cursor = OpenCursor("Pool", true);
  cursor.DeleteIndex("ByName", true);
  EXPECT_EQ(TableProblem(cursor), "");
}

TEST_F(IndexAddDeleteTest, AMissingIndexFileIsRebuiltOnceForTheRecordsThere) {
  CreatePool("Pool");
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    FillPool(cursor, 300);
    for (int32_t id = 7; id <= 300; id += 11) Delete(cursor, id);
  }
  Cursors.clear();
  ASSERT_EQ(std::remove((Temp.Path() + "/Pool.IDX").c_str()), 0);
  TDataCursor& first = OpenCursor("Pool");
  EXPECT_TRUE(IndexNames(first).empty());
  EXPECT_TRUE(first.GetIsPhysicalNavigation());
  EXPECT_EQ(first.GetActualRecordCount(), 273);
  EXPECT_EQ(first.GetRecordCount(), 273);
  EXPECT_EQ(TableProblem(first), "");
  // A second cursor of the same table finds the index whole.
  TDataCursor& second = OpenCursor("Pool");
  EXPECT_EQ(second.GetActualRecordCount(), 273);
  EXPECT_EQ(TableProblem(second), "");
  Cursors.clear();
  TDataCursor& reopened = OpenCursor("Pool", true);
  EXPECT_EQ(reopened.GetActualRecordCount(), 273);
  EXPECT_EQ(TableProblem(reopened), "");
  // The table is usable again: indexes come back and editing keeps them.
  TIndexDefinition primary = IndexOn("", {1}, true);
  reopened.AddPrimaryIndex(primary, false);
  TIndexDefinition byName = IndexOn("ByName", {NameField}, false, false, true);
  reopened.AddSecondaryIndex(byName, false);
  Append(reopened, {"Late", 1, "T9"}, false);
  EXPECT_EQ(TableProblem(reopened), "");
}

TEST_F(IndexAddDeleteTest, ARebuildThatFailsIsTriedAgainAtTheNextOpen) {
  CreatePool("Pool");
  {
    TDataCursor& cursor = OpenCursor("Pool", true);
    FillPool(cursor, 300);
    Delete(cursor, 150);
  }
  Cursors.clear();
  const std::string indexPath = Temp.Path() + "/Pool.IDX";
  TDataCursor* opening = nullptr;
  const int32_t failed = SweepFaults(
      [&] {
        EXPECT_EQ(std::remove(indexPath.c_str()), 0);
        opening = &OpenCursor("Pool", true, false);
      },
      [&] { return RaisedCode([&] { opening->OpenCursor(); }); },
      [&](const std::string& at, uint16_t, bool) {
        Cursors.clear();
        // Whatever the failed open left, the next one finds every record.
        TDataCursor& cursor = OpenCursor("Pool", true);
        EXPECT_EQ(cursor.GetActualRecordCount(), 299) << at;
        ASSERT_EQ(TableProblem(cursor), "") << at;
        Cursors.clear();
      });
  EXPECT_GT(failed, 2);
}

// Random adds and deletes of indexes of every kind, appends and deletes of records, and the
// rebuild of a removed index file, with the whole table checked after every step.
TEST_F(IndexAddDeleteTest, RandomAddsDeletesAndRebuildsKeepTheTableSound) {
  const char* seedText = std::getenv("KESTROVA_INDEX_SEED");
  const uint32_t seed =
      seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20261213u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  CreatePool("Pool");
  std::set<int32_t> ids;
  int32_t nextName = 0;
  int32_t nextIndex = 0;
  int32_t added = 0;
  int32_t refused = 0;
  auto pick = [&](int32_t count) { return static_cast<int32_t>(random() % static_cast<uint32_t>(count)); };
  for (int32_t step = 0; step < 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Cursors.clear();
    TDataCursor& cursor = OpenCursor("Pool", true);
    const int32_t operation = pick(10);
    SCOPED_TRACE("operation " + std::to_string(operation));
    if (operation < 4) {
      for (int32_t i = pick(60); i >= 0; --i) {
        const TPoolRow row{"R" + std::to_string(pick(40)), pick(25), "T" + std::to_string(nextName++ % 5)};
        std::vector<uint8_t> buffer = Buffer(cursor, row);
        if (RaisedCode([&] { cursor.AppendRecord(buffer.data(), false); }) == 0)
          ids.insert(TDataCursor::GetRecordID(buffer.data()));
      }
      for (int32_t i = pick(15); i > 0 && !ids.empty(); --i) {
        auto victim = ids.begin();
        std::advance(victim, pick(static_cast<int32_t>(ids.size())));
        Delete(cursor, *victim);
        ids.erase(victim);
      }
    } else if (operation < 7) {
      std::vector<uint16_t> fields = {NameField, PointsField, TeamField, 1};
      std::shuffle(fields.begin(), fields.end(), random);
      fields.resize(static_cast<std::size_t>(1 + pick(3)));
      TIndexDefinition definition = IndexOn("", {}, pick(2) == 0, pick(3) == 0, pick(2) == 0);
      for (std::size_t i = 0; i < fields.size(); ++i) definition.KeyFields[i] = fields[i];
      definition.Compression = static_cast<uint8_t>(pick(4));
      const bool primary = cursor.GetNoPrimaryIndex() && pick(2) == 0;
      if (!primary) definition.Name.Set("I" + std::to_string(nextIndex++));
      definition.Temporary = !primary && pick(4) == 0 ? 1 : 0;
      const std::vector<std::string> before = IndexNames(cursor);
      SCOPED_TRACE(std::string(primary ? "primary" : "secondary") +
                   (definition.Temporary != 0 ? ", temporary" : "") + ", unique " +
                   std::to_string(definition.Unique) + ", compression " +
                   std::to_string(definition.Compression));
      const uint16_t code = RaisedCode([&] {
        if (primary) {
          cursor.AddPrimaryIndex(definition, false);
        } else {
          cursor.AddSecondaryIndex(definition, false);
        }
      });
      SCOPED_TRACE("code " + std::to_string(code));
      if (code == 0) {
        ++added;
      } else {
        ASSERT_TRUE(code == QORVEX_KEYVIOL || code == QORVEX_INDEXLIMIT) << code;
        ++refused;
        EXPECT_EQ(IndexNames(cursor), before);
      }
    } else if (operation < 9) {
      const std::vector<std::string> names = IndexNames(cursor);
      if (!names.empty()) {
        const std::string name = names[static_cast<std::size_t>(pick(static_cast<int32_t>(names.size())))];
        cursor.DeleteIndex(name, true);
        std::vector<std::string> expected = names;
        expected.erase(std::find(expected.begin(), expected.end(), name));
        EXPECT_EQ(IndexNames(cursor), expected);
      }
    } else {
      Cursors.clear();
      ASSERT_EQ(std::remove((Temp.Path() + "/Pool.IDX").c_str()), 0);
      TDataCursor& rebuilt = OpenCursor("Pool", true);
      EXPECT_TRUE(IndexNames(rebuilt).empty());
      EXPECT_EQ(rebuilt.GetActualRecordCount(), static_cast<int32_t>(ids.size()));
      ASSERT_EQ(TableProblem(rebuilt), "");
      continue;
    }
    ASSERT_EQ(TableProblem(cursor), "");
    EXPECT_EQ(cursor.GetActualRecordCount(), static_cast<int32_t>(ids.size()));
    Cursors.clear();
    TDataCursor& reopened = OpenCursor("Pool", true);
    ASSERT_EQ(TableProblem(reopened), "");
  }
  EXPECT_GT(added, 5);
  EXPECT_GT(refused, 0);
}
