/*
 * Tests the record store behind a memory table: how a record's bytes are laid out, how slots are
 * given out and reused, who owns variable-length blocks, how versions serve rollback and undo, and
 * how several tables share one store. Layout settings are chosen on a closed TestMemTable; opening
 * it fixes the offsets, which are then read from its TrvxCommon. The slot and block tests share
 * one fixture, and the version tests extend it with versioning turned on. Records that a test
 * allocates or copies itself stay outside the store, so the test has to free them.
 */
#include "memtable/error_message.h"
#include "memtable/rvx_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/test_mem_table.h"
#include "platform/base/exceptions.h"

namespace {

// Bytes a variable-length field takes inside the record; its value sits in a block of its own.
constexpr int32_t S = kestrova::rvxVarLengthSlotSize;
// Added to the data size to get the total size of a record.
constexpr int32_t Header = static_cast<int32_t>(sizeof(TrvxRecord));

using memtable_test::MessageOf;

// Expected place and storage of one field, looked up by name so that the cases do not depend on
// field numbers.
struct TFieldLayout {
  const char* Name;
  int32_t Offset;
  bool VarLength;
  // Expected only for fields with blocks in the Small case; inline fields keep their full width
  // there too.
  bool Compressed;
};

// One performance mode with the layout it must give. The data runs in the order inline fields,
// calculated fields, bookmark slots, variable-length slots, and the start values below mark those
// borders.
struct TLayoutCase {
  TrvxPerformance Mode;
  int32_t CalcSize;
  std::vector<TFieldLayout> Fields;
  int32_t StartCalculated;
  int32_t StartVarLength;
  int32_t DataRecordSize;
};

// Id integer, Name string(20), Code string(12), Note string(13), Memo, Wide widestring(13).
void AddLayoutFields(TestMemTable& table) {
  table.AddField("Id", ftInteger);
  table.AddField("Name", ftString, 20);
  table.AddField("Code", ftString, 12);
  table.AddField("Note", ftString, 13);
  table.AddField("Memo", ftMemo);
  table.AddField("Wide", ftWideString, 13);
}

}  // namespace

TEST(RecordLayout, OffsetsFollowThePerformanceModeAndTheInlineThreshold) {
  // An inline field takes a state byte plus its data: Id takes 1 + 4 bytes and Name 1 + 20 and a
  // terminator, so Code starts at 5 + 22 = 27 in Fast. There the inline part ends at 87, then come
  // 10 calculated and 8 bookmark bytes, and the slot of Memo starts at 105. In Balanced only Id
  // and Code stay inline and end at 19, so the slots start at 19 + 10 + 8 = 37, one S apart in
  // field order. Small has no calculated bytes, hence 19 + 8 = 27.
  const std::vector<TLayoutCase> cases = {
      // Fast keeps every string in line whatever its size; only the BLOB takes a block.
      {mtpfFast,
       10,
       {{"Id", 0, false, false},
        {"Name", 5, false, false},
        {"Code", 27, false, false},
        {"Note", 41, false, false},
        {"Memo", 105, true, false},
        {"Wide", 56, false, false}},
       87,
       105,
       105 + S},
      // Balanced moves strings above 12 characters to blocks; 12 stays in line.
      {mtpfBalanced,
       10,
       {{"Id", 0, false, false},
        {"Name", 37, true, false},
        {"Code", 5, false, false},
        {"Note", 37 + S, true, false},
        {"Memo", 37 + 2 * S, true, false},
        {"Wide", 37 + 3 * S, true, false}},
       19,
       37,
       37 + 4 * S},
      // Small lays out as Balanced and stores only the used part of each block.
      {mtpfSmall,
       0,
       {{"Id", 0, false, false},
        {"Name", 27, true, true},
        {"Code", 5, false, false},
        {"Note", 27 + S, true, true},
        {"Memo", 27 + 2 * S, true, true},
        {"Wide", 27 + 3 * S, true, true}},
       19,
       27,
       27 + 4 * S},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    TestMemTable table;
    AddLayoutFields(table);
    // The calculated size and the mode both shift offsets, so they are set before Open computes
    // the layout.
    table.CalcSize = c.CalcSize;
    table.GetCommon().SetPerformance(c.Mode);
    table.Open();
    const TrvxCommon& store = table.GetCommon();
    for (const TFieldLayout& f : c.Fields) {
      SCOPED_TRACE(f.Name);
      // Offsets and flags are kept by field number, which counts from 1.
      const int32_t fieldNo = table.FieldByName(f.Name).FieldNo();
      EXPECT_EQ(store.FieldOffset(fieldNo), f.Offset);
      EXPECT_EQ((store.GetFieldFlags(fieldNo) & kestrova::rvxFieldVarLength) != 0, f.VarLength);
      EXPECT_EQ((store.GetFieldFlags(fieldNo) & kestrova::rvxFieldCompressed) != 0, f.Compressed);
    }
    EXPECT_EQ(store.StartCalculated(), c.StartCalculated);
    EXPECT_EQ(store.CalcFieldsSize(), c.CalcSize);
    EXPECT_EQ(store.StartBookmarks(), c.StartCalculated + c.CalcSize);
    // Only the table itself is attached, which gives one bookmark slot of 8 bytes.
    EXPECT_EQ(store.BookmarkArraySize(), 8);
    EXPECT_EQ(store.StartVarLength(), c.StartVarLength);
    // The fixed part ends exactly where the variable-length slots begin.
    EXPECT_EQ(store.FixedRecordSize(), c.StartVarLength);
    EXPECT_EQ(store.DataRecordSize(), c.DataRecordSize);
    EXPECT_EQ(store.VarLengthRecordSize(), c.DataRecordSize - c.StartVarLength);
    EXPECT_EQ(store.TotalRecordSize(), c.DataRecordSize + Header);
  }
}

// No mode is set here: the default keeps the 20-character string in line, so no slots follow the
// bookmarks. The inline part is 5 + 22 = 27 bytes, and 6 calculated and 8 bookmark bytes make 41.
TEST(RecordLayout, IntegerAndStringTwentyInFastMode) {
  TestMemTable table;
  table.AddField("N", ftInteger);
  table.AddField("S", ftString, 20);
  table.CalcSize = 6;
  table.Open();
  const TrvxCommon& store = table.GetCommon();
  EXPECT_EQ(store.FieldOffset(1), 0);
  EXPECT_EQ(store.FieldOffset(2), 5);
  EXPECT_EQ(store.StartCalculated(), 27);
  EXPECT_EQ(store.VarLengthCount(), 0);
  EXPECT_EQ(store.DataRecordSize(), 35 + 6);
  EXPECT_EQ(store.TotalRecordSize(), 35 + 6 + Header);
}

TEST(RecordLayout, SetupHandlerMayMarkAFieldCompressedAndBookmarkSlotsFollowTheAttachCount) {
  TestMemTable table;
  table.AddField("Name", ftString, 40);
  table.AddField("Memo", ftMemo);
  std::vector<std::string> asked;
  // The flags come by reference, so the handler adds a bit to those already chosen for the field.
  table.OnSetupField = [&](const TFieldDef& def, uint8_t& flags) {
    asked.push_back(def.Name());
    flags |= kestrova::rvxFieldCompressed;
  };
  table.GetCommon().SetPerformance(mtpfBalanced);
  // Three tables need three bookmark slots, 3 * 8 = 24 bytes, and the slot of index 2 starts 16
  // bytes into them.
  table.GetCommon().SetAttachMaxCount(3);
  table.Open();
  TrvxCommon& store = table.GetCommon();
  EXPECT_EQ(asked, std::vector<std::string>{"Name"});  // BLOBs are not offered
  EXPECT_NE(store.GetFieldFlags(1) & kestrova::rvxFieldCompressed, 0);
  EXPECT_EQ(store.GetFieldFlags(2) & kestrova::rvxFieldCompressed, 0);
  EXPECT_EQ(store.BookmarkArraySize(), 24);
  PrvxRecord record = store._InternalAllocRecord();
  EXPECT_EQ(store.GetBookmarkPointer(record, 2), record->Data + store.StartBookmarks() + 16);
  // Valid indexes run from 0 to 2. Others get null, since 3 would already point past the bookmark
  // slots.
  EXPECT_EQ(store.GetBookmarkPointer(record, 3), nullptr);
  EXPECT_EQ(store.GetBookmarkPointer(record, -1), nullptr);
  store._InternalFreeRecord(record, true, true);
}

TEST(RecordLayout, RefusesWhatItCannotLayOut) {
  {
    TestMemTable table;
    EXPECT_EQ(MessageOf<EMemTableError>([&] { table.Open(); }), "There must be at least one field");
  }
  {
    TestMemTable table;
    table.FieldDefs().Add("V", ftVariant);
    // LayoutRecord is called directly, so the refusal comes from the layout itself and the table
    // stays closed.
    EXPECT_EQ(MessageOf<EMemTableError>([&] { table.GetCommon().LayoutRecord(1); }),
              "Fielddef V (V) Datatype 32 not supported.");
  }
  {
    // The offsets and flags are kept per field number for at most 256 fields.
    TestMemTable table;
    // The loop includes RVX_MAX_FIELDS, so it adds one definition more than fits.
    for (int i = 0; i <= RVX_MAX_FIELDS; ++i) table.FieldDefs().Add("F" + std::to_string(i), ftInteger);
    EXPECT_EQ(MessageOf<EMemTableError>([&] { table.GetCommon().LayoutRecord(RVX_MAX_FIELDS + 1); }),
              "Too many fielddefs. Please raise RVX_MAX_FIELDS value.");
    // Exactly the maximum must still be accepted.
    table.FieldDefs().Delete(0);
    EXPECT_NO_THROW(table.GetCommon().LayoutRecord(RVX_MAX_FIELDS));
  }
  {
    // Sizes from a definition may come from a file: a record beyond 32-bit sizes is refused.
    TestMemTable table;
    // A alone still fits 32 bits, but B needs two bytes for each of its 2^30 characters, which is
    // 2^31 already. The sum has to be checked in a wider type, or it would wrap before the
    // comparison.
    table.FieldDefs().Add("A", ftString, std::numeric_limits<int32_t>::max() - 100);
    table.FieldDefs().Add("B", ftWideString, 1 << 30);
    EXPECT_EQ(MessageOf<EMemTableError>([&] { table.GetCommon().LayoutRecord(2); }), "Record is too large.");
  }
}

TEST(RecordLayout, RecordsOfMoreThan65535BytesKeepTheirWholeSize) {
  TestMemTable table;
  table.AddField("Big", ftString, 70000);
  table.AddField("N", ftInteger);
  table.Open();
  TrvxCommon& store = table.GetCommon();
  // The total is 70015; kept in 16 bits it would shrink to 70015 - 65536 = 4479.
  EXPECT_EQ(store.DataRecordSize(), 70001 + 1 + 5 + 8);
  PrvxRecord record = table.Append({{"Big", std::string(70000, 'x')}, {"N", 7}});
  EXPECT_EQ(table.GetString(record, "Big").size(), 70000u);
  // N lies behind the 70002 bytes of Big, so it reads back correctly only if offsets are not cut
  // to 16 bits either.
  EXPECT_EQ(table.GetInt(record, "N"), 7);
}

TEST(RecordLayout, FieldPointersOfDataAndCalculatedFields) {
  TestMemTable table;
  table.AddField("N", ftInteger);
  TField& calc = table.AddCalcField("C", ftInteger, 3);
  // Offset 50 lies outside the 8 calculated bytes set below, while offset 3 lies inside them.
  TField& stray = table.AddCalcField("X", ftInteger, 50);
  table.CalcSize = 8;
  table.Open();
  TrvxCommon& store = table.GetCommon();
  PrvxRecord record = store._InternalAllocRecord();
  EXPECT_EQ(store.GetFieldPointer(record, calc), record->Data + store.StartCalculated() + 3);
  // A calculated field outside its area gets null instead of a pointer into the bookmarks or
  // beyond the record.
  EXPECT_EQ(store.GetFieldPointer(record, stray), nullptr);
  EXPECT_EQ(store.GetFieldPointer(nullptr, calc), nullptr);
  EXPECT_EQ(store.GetFieldDataOffset(table.FieldByName("N")), 0);
  store._InternalFreeRecord(record, true, true);
}

// ---------------------------------------------------------------------------------------------
// Slots

class RecordStore : public ::testing::Test {
 protected:
  // With 30 characters, S is above the 12-character limit of Balanced and gets a block, while N
  // stays in line. The tests thus have one field of each kind.
  void SetUp() override {
    Table.AddField("N", ftInteger);
    Table.AddField("S", ftString, 30);
    Table.GetCommon().SetPerformance(mtpfBalanced);
    Table.Open();
  }
  // Lists the RecordID of each slot in slot order, with -1 for an empty slot.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (PrvxRecord r : Store().Records()) ids.push_back(r == nullptr ? -1 : r->RecordID);
    return ids;
  }
  TrvxCommon& Store() { return Table.GetCommon(); }

  TestMemTable Table;
};

// Slot 3 is freed before slot 7, so the next row takes 7 and the one after it takes 3. Unique ids
// are not reused: after ten rows numbered 0 to 9 the new ones get 10 and 11.
TEST_F(RecordStore, FreedSlotsAreReusedLastInFirstOut) {
  std::vector<PrvxRecord> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(Table.Append({{"N", i}}));
  Table.Delete(rows[3]);
  Table.Delete(rows[7]);
  EXPECT_EQ(Store().DeletedRecordCount(), 2);
  // RecordCount counts slots, freed ones included, so two deletes leave it at 10.
  EXPECT_EQ(Store().RecordCount(), 10);
  PrvxRecord first = Table.Append({{"N", 100}});
  PrvxRecord second = Table.Append({{"N", 101}});
  EXPECT_EQ(first->RecordID, 7);
  EXPECT_EQ(second->RecordID, 3);
  EXPECT_EQ(first->UniqueRecordID, 10);
  EXPECT_EQ(second->UniqueRecordID, 11);
  EXPECT_EQ(Store().DeletedRecordCount(), 0);
  EXPECT_EQ(Store().RecordCount(), 10);
}

// Packing closes the gaps and keeps the order. Rows 0, 2, 3 and 5 move to slots 0 to 3, so the row
// with unique id 5 ends with RecordID 3, while its record stays at the same address.
TEST_F(RecordStore, PackRenumbersRecordIdsAndKeepsUniqueIds) {
  std::vector<PrvxRecord> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(Table.Append({{"N", i}}));
  Table.Delete(rows[1]);
  Table.Delete(rows[4]);
  Store().PackRecords();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Store().DeletedRecordCount(), 0);
  EXPECT_EQ(Store().FindUniqueRecord(5), rows[5]);
  EXPECT_EQ(rows[5]->RecordID, 3);
  EXPECT_EQ(Store().FindUniqueRecord(4), nullptr);
  // No free slots are left after packing, so the row goes to the end; its unique id continues from
  // 5.
  PrvxRecord next = Table.Append({{"N", 9}});
  EXPECT_EQ(next->RecordID, 4);
  EXPECT_EQ(next->UniqueRecordID, 6);
}

TEST_F(RecordStore, DeletingARecordTwiceFreesItsSlotOnce) {
  PrvxRecord a = Table.Append({{"N", 1}});
  Table.Append({{"N", 2}});
  // The copy carries the same ids as the stored record, so deleting it aims at the slot that is
  // already empty.
  PrvxRecord copy = Store()._InternalCopyRecord(a, true);
  Store().DeleteRecord(a);
  Store().DeleteRecord(a);
  Store().DeleteRecord(copy);
  EXPECT_EQ(Store().DeletedRecordCount(), 1);
  // DeleteRecord only takes the record out of its slot here; its memory is still the test's to
  // free.
  Store()._InternalFreeRecord(a, true, true);
  Store()._InternalFreeRecord(copy, true, true);
  // Had slot 0 been put on the free list twice, both rows would land in it. The second must go to
  // the new slot 2.
  EXPECT_EQ(Table.Append({{"N", 3}})->RecordID, 0);
  EXPECT_EQ(Table.Append({{"N", 4}})->RecordID, 2);
}

TEST_F(RecordStore, LookupsOfGoneRowsAnswerNothing) {
  PrvxRecord a = Table.Append({{"N", 1}});
  // Read before the delete, because the record may not be touched afterwards.
  const int32_t uniqueId = a->UniqueRecordID;
  EXPECT_EQ(Store().GetRecord(0), a);
  EXPECT_EQ(Store().GetRecord(-1), nullptr);
  EXPECT_EQ(Store().GetRecord(1), nullptr);
  EXPECT_EQ(Store().FindUniqueRecord(uniqueId), a);
  Table.Delete(a);
  EXPECT_EQ(Store().GetRecord(0), nullptr);
  EXPECT_EQ(Store().FindUniqueRecord(uniqueId), nullptr);
  // The slot is reused by another row; the old unique id still names nothing.
  PrvxRecord b = Table.Append({{"N", 2}});
  EXPECT_EQ(b->RecordID, 0);
  EXPECT_EQ(Store().FindUniqueRecord(uniqueId), nullptr);
  // Unique ids start again at 0 once the store is emptied, so an id alone cannot tell rows from
  // before and after apart. The changed DataID marks that break.
  const int32_t dataId = Store().DataID();
  Store()._InternalEmpty();
  EXPECT_NE(Store().DataID(), dataId);
  EXPECT_EQ(Store().RecordCount(), 0);
  EXPECT_EQ(Table.Append({{"N", 3}})->UniqueRecordID, 0);
}

// Runs the store against a plain model of slots, free list and unique ids, and compares them after
// every step. The fixed seed makes each run take the same path.
TEST_F(RecordStore, SlotsFollowAModelUnderRandomAppendsAndDeletes) {
  std::mt19937 random(20240318);
  std::vector<PrvxRecord> model;   // slot -> record
  std::vector<int32_t> freeSlots;  // last freed first
  std::map<int32_t, PrvxRecord> byUnique;
  std::vector<int32_t> goneUnique;
  for (int step = 0; step < 600; ++step) {
    // Values 0 to 5 append, 6 to 8 delete and 9 packs. With no live row left, an append is forced,
    // since there is nothing to pick for a delete.
    const int action = static_cast<int>(random() % 10);
    std::vector<int32_t> live;
    for (std::size_t s = 0; s < model.size(); ++s) {
      if (model[s] != nullptr) live.push_back(static_cast<int32_t>(s));
    }
    if (action < 6 || live.empty()) {
      PrvxRecord r = Table.Append({{"N", step}, {"S", "row " + std::to_string(step)}});
      // Without free slots the row must go one past the end; otherwise it takes the slot freed
      // last.
      int32_t expected = static_cast<int32_t>(model.size());
      if (!freeSlots.empty()) {
        expected = freeSlots.back();
        freeSlots.pop_back();
      }
      ASSERT_EQ(r->RecordID, expected);
      // A new slot is added to the model only when the row went past the end; a reused one is
      // there already.
      if (expected == static_cast<int32_t>(model.size())) model.push_back(nullptr);
      model[static_cast<std::size_t>(expected)] = r;
      byUnique[r->UniqueRecordID] = r;
    } else if (action < 9) {
      const int32_t slot = live[random() % live.size()];
      PrvxRecord r = model[static_cast<std::size_t>(slot)];
      // The unique id is moved to the gone list while the record is still live, since Delete may
      // end its life.
      byUnique.erase(r->UniqueRecordID);
      goneUnique.push_back(r->UniqueRecordID);
      Table.Delete(r);
      model[static_cast<std::size_t>(slot)] = nullptr;
      freeSlots.push_back(slot);
    } else {
      Store().PackRecords();
      // Dropping the empty entries keeps the order of the rest, just as the store must do. The
      // free list then has nothing to refer to.
      std::erase(model, nullptr);
      freeSlots.clear();
    }
    ASSERT_EQ(Store().Records(), model);
    ASSERT_EQ(Store().DeletedRecordCount(), static_cast<int32_t>(freeSlots.size()));
    for (std::size_t s = 0; s < model.size(); ++s) {
      if (model[s] != nullptr) {
        ASSERT_EQ(model[s]->RecordID, static_cast<int32_t>(s));
      }
    }
  }
  // Checked once at the end: reused slots and packing must not have lost a live id or revived a
  // gone one.
  for (const auto& [uniqueId, record] : byUnique) EXPECT_EQ(Store().FindUniqueRecord(uniqueId), record);
  for (int32_t uniqueId : goneUnique) EXPECT_EQ(Store().FindUniqueRecord(uniqueId), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Record memory and variable-length values

TEST_F(RecordStore, CopyAndTransferMoveVariableLengthBlocksAsTheEditRulesSay) {
  // The block checks below mean nothing if S were stored in line.
  ASSERT_TRUE(Table.IsVarLength("S"));
  PrvxRecord stored = Table.Append({{"N", 1}, {"S", "stored value"}});
  // Points into the stored record, which stays in place, so the slot can be read again after each
  // transfer.
  uint8_t* storedSlot = Table.Slot(stored, "S");
  uint8_t* storedBlock = kestrova::GetVarLengthBlock(storedSlot);

  // A buffer filled by a move has the state byte but no block: the value stays stored.
  PrvxRecord buffer = Store()._InternalAllocRecord();
  // The first argument is the source and the second the target; the block itself is not copied or
  // handed over.
  Store()._InternalMoveRecord(stored, buffer);
  EXPECT_EQ(Table.Slot(buffer, "S")[0], kestrova::rvxValuePresent);
  EXPECT_EQ(kestrova::GetVarLengthBlock(Table.Slot(buffer, "S")), nullptr);
  // Untouched: the stored block stays.
  Table.Put(buffer, "N", 2);
  // A present value without a block in the buffer means unchanged, so N is taken over while S
  // keeps its stored block.
  Store()._InternalTransferRecord(buffer, stored);
  EXPECT_EQ(kestrova::GetVarLengthBlock(storedSlot), storedBlock);
  EXPECT_EQ(Table.GetInt(stored, "N"), 2);
  // A new value moves its block over.
  Table.Put(buffer, "S", "new value");
  uint8_t* newBlock = kestrova::GetVarLengthBlock(Table.Slot(buffer, "S"));
  Store()._InternalTransferRecord(buffer, stored);
  EXPECT_EQ(kestrova::GetVarLengthBlock(storedSlot), newBlock);
  // The slot in the buffer must be emptied on transfer, or both records would own the block and
  // free it twice.
  EXPECT_EQ(kestrova::GetVarLengthBlock(Table.Slot(buffer, "S")), nullptr);
  EXPECT_EQ(Table.GetString(stored, "S"), "new value");
  // A null value frees the stored block.
  Table.Put(buffer, "S", Null());
  Store()._InternalTransferRecord(buffer, stored);
  EXPECT_EQ(kestrova::GetVarLengthBlock(storedSlot), nullptr);
  EXPECT_TRUE(Table.IsNull(stored, "S"));

  // A copy with blocks owns copies of them.
  Table.Put(buffer, "S", "copied");
  // Passing true copies the blocks as well, so the copy and the buffer can be freed independently.
  PrvxRecord copy = Store()._InternalCopyRecord(buffer, true);
  EXPECT_NE(kestrova::GetVarLengthBlock(Table.Slot(copy, "S")),
            kestrova::GetVarLengthBlock(Table.Slot(buffer, "S")));
  EXPECT_EQ(Table.GetString(copy, "S"), "copied");
  EXPECT_EQ(copy->Flag, 0);
  Store()._InternalFreeRecord(copy, true, true);
  Store()._InternalFreeRecord(buffer, true, true);
}

TEST_F(RecordStore, ClearedRecordsHoldNoValues) {
  PrvxRecord record = Table.NewRow({{"N", 5}, {"S", "x"}});
  record->Tag = 9;
  // The block of S is released as a step of its own, before clearing resets the values and ids.
  Store()._InternalFreeRecordVarLengths(record);
  Store()._InternalClearRecord(record);
  EXPECT_TRUE(Table.IsNull(record, "N"));
  EXPECT_TRUE(Table.IsNull(record, "S"));
  EXPECT_EQ(record->RecordID, -1);
  EXPECT_EQ(record->UniqueRecordID, -1);
  // Levels start at 0, so -1 marks a record that belongs to no level.
  EXPECT_EQ(record->TransactionLevel, -1);
  EXPECT_EQ(record->Tag, 0);
  Store()._InternalFreeRecord(record, true, true);
}

TEST_F(RecordStore, CompressionKeepsTheUsedPartOfStrings) {
  TrvxCommon& store = Store();
  // Room for the 30 characters of S and a terminator.
  uint8_t text[31] = "abc";
  int32_t size = 31;
  EXPECT_EQ(store.CompressFieldBuffer(Table.FieldByName("S"), text, size), text);
  // The text is used in place; only the size drops, from 31 to the three letters and their
  // terminator.
  EXPECT_EQ(size, 4);
  size = 5;
  EXPECT_EQ(store.DecompressFieldBuffer(Table.FieldByName("S"), text, size), text);
  // Decompressing leaves both buffer and size alone here, as the terminator already ends the text.
  EXPECT_EQ(size, 5);
  size = 4;
  store.CompressFieldBuffer(Table.FieldByName("N"), text, size);
  EXPECT_EQ(size, 4);
}

// ---------------------------------------------------------------------------------------------
// Versions and transactions

class Versions : public RecordStore {
 protected:
  // The base set-up has to run first, since it adds the fields and opens the table whose store is
  // changed here.
  void SetUp() override {
    RecordStore::SetUp();
    Store().SetEnableVersioning(true);
    Store().SetVersioningMode(mtvmAllSinceCheckPoint);
  }
  void Start() { Store().IncTransactionLevel(); }
  // The store's Commit works on the current level, so the level is lowered only after it. Both
  // steps run under one lock, so that no other thread sees the state between them.
  void Commit() {
    TrvxCommon::TLockGuard hold(Store());
    Store().Commit();
    Store().DecTransactionLevel();
  }
  // Follows the same order as Commit, with the level lowered last and under the same lock.
  void Rollback() {
    TrvxCommon::TLockGuard hold(Store());
    Store().Rollback();
    Store().DecTransactionLevel();
  }
  // Counts the versions of a row, the current one included, by following PrevRecordVersion from
  // new to old.
  int Chain(PrvxRecord record) {
    int count = 0;
    for (; record != nullptr; record = record->PrevRecordVersion) ++count;
    return count;
  }
};

TEST_F(Versions, RollbackFreesInsertedRowsAndRestoresChangedOnes) {
  PrvxRecord kept = Table.Append({{"N", 1}, {"S", "before"}});
  kept->UpdateStatus = usUnmodified;  // as after a check point
  Start();
  PrvxRecord inserted = Table.Append({{"N", 2}});
  EXPECT_EQ(inserted->UpdateStatus, usInserted);
  EXPECT_EQ(inserted->TransactionLevel, 1);
  Table.Edit(kept, {{"S", "first"}});
  Table.Edit(kept, {{"S", "second"}});
  // The current version, the one with "first" and the one with "before" make three.
  EXPECT_EQ(Chain(kept), 3);
  Rollback();
  EXPECT_EQ(Store().GetTransactionLevel(), 0);
  // The row is looked up by slot, not through the old pointer, as an earlier version may now stand
  // there.
  PrvxRecord row = Store().GetRecord(0);
  EXPECT_EQ(Table.GetString(row, "S"), "before");
  EXPECT_EQ(row->UpdateStatus, usUnmodified);
  EXPECT_EQ(Store().GetRecord(1), nullptr);
  // The slot of the inserted row goes to the free list.
  EXPECT_EQ(Store().DeletedRecordCount(), 1);
  EXPECT_FALSE(Store().GetIsDataModified());
}

TEST_F(Versions, RollbackRestoresADeletedRow) {
  PrvxRecord row = Table.Append({{"N", 1}});
  row->UpdateStatus = usUnmodified;
  Start();
  Table.Delete(row);
  // With versioning on, a deleted record stays readable and is only marked, which is what lets
  // Rollback bring it back.
  EXPECT_EQ(row->UpdateStatus, usDeleted);
  Rollback();
  EXPECT_EQ(Store().GetRecord(0)->UpdateStatus, usUnmodified);
  EXPECT_EQ(Table.GetInt(Store().GetRecord(0), "N"), 1);
}

TEST_F(Versions, CommitDropsTheVersionsAndMovesRowsDownALevel) {
  PrvxRecord row = Table.Append({{"N", 1}});
  Start();
  Table.Edit(row, {{"N", 2}});
  Table.Edit(row, {{"N", 3}});
  Commit();
  EXPECT_EQ(row->TransactionLevel, 0);
  // At level 0 nothing can be rolled back to, so the older versions are dropped and only the last
  // value, 3, remains.
  EXPECT_EQ(row->PrevRecordVersion, nullptr);
  EXPECT_EQ(row->UpdateStatus, usModified);
  EXPECT_EQ(Table.GetInt(row, "N"), 3);
}

// The inner commit hands its changes to level 1 instead of making them final. The row goes from
// "original" through "outer" and "inner 1" to "inner 2", and the outer rollback must go back over
// all of these to "original".
TEST_F(Versions, RollingBackTheOuterTransactionUndoesACommittedInnerOne) {
  PrvxRecord row = Table.Append({{"N", 1}, {"S", "original"}});
  row->UpdateStatus = usUnmodified;
  Start();
  Table.Edit(row, {{"S", "outer"}});
  PrvxRecord insertedOuter = Table.Append({{"N", 2}});
  Start();
  Table.Edit(row, {{"S", "inner 1"}});
  Table.Edit(row, {{"S", "inner 2"}});
  Table.Edit(insertedOuter, {{"N", 3}});
  PrvxRecord insertedInner = Table.Append({{"N", 4}});
  (void)insertedInner;
  Commit();
  EXPECT_EQ(Store().GetTransactionLevel(), 1);
  EXPECT_EQ(row->TransactionLevel, 1);
  EXPECT_EQ(Table.GetString(row, "S"), "inner 2");
  Rollback();
  EXPECT_EQ(Table.GetString(Store().GetRecord(0), "S"), "original");
  EXPECT_EQ(Store().GetRecord(0)->UpdateStatus, usUnmodified);
  EXPECT_EQ(Store().GetRecord(1), nullptr);
  EXPECT_EQ(Store().GetRecord(2), nullptr);
  // Both inserted rows vanish, also the one added inside the committed inner transaction.
  EXPECT_EQ(Store().DeletedRecordCount(), 2);
}

// In this mode the second edit adds no version: the chain stays at two and its older end keeps 1,
// not 2. With all versions kept it would be three long.
TEST_F(Versions, OneVersionSinceTheCheckPointKeepsTheFirstState) {
  Store().SetVersioningMode(mtvm1SinceCheckPoint);
  PrvxRecord row = Table.Append({{"N", 1}});
  Table.Edit(row, {{"N", 2}});
  Table.Edit(row, {{"N", 3}});
  ASSERT_EQ(Chain(row), 2);
  EXPECT_EQ(Table.GetInt(row->PrevRecordVersion, "N"), 1);
}

TEST_F(Versions, TransactionLevelNeverFallsBelowZero) {
  Store().DecTransactionLevel();
  EXPECT_EQ(Store().GetTransactionLevel(), 0);
  Start();
  Start();
  // The ignored decrease leaves no debt behind, so two starts give 2 and not 1.
  EXPECT_EQ(Store().GetTransactionLevel(), 2);
}

// Undo takes a buffer that names the row by its ids and puts the previous version in its place.
// Each index has to drop the entry of the newer version and gain one for the older, so ByN goes
// from 20, 30 back to 10, 20.
TEST_F(Versions, UndoReturnsARowToItsPreviousVersionInEveryIndex) {
  TrvxIndex& byN = Table.AddSortIndex("ByN", "N");
  PrvxRecord a = Table.Append({{"N", 10}});
  Table.Append({{"N", 20}});
  Table.Edit(a, {{"N", 30}});
  EXPECT_EQ(Table.Column(byN, "N"), (std::vector<int32_t>{20, 30}));
  PrvxRecord buffer = Store()._InternalAllocRecord();
  Store()._InternalMoveRecord(a, buffer);
  Store().Undo(buffer);
  PrvxRecord restored = Store().GetRecord(0);
  EXPECT_NE(restored, nullptr);
  EXPECT_EQ(Table.GetInt(restored, "N"), 10);
  EXPECT_EQ(Table.Column(byN, "N"), (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(Table.RowOrder().Count(), 2);
  EXPECT_EQ(Table.RowOrder().FindRecordNumber(restored), 1);  // re-inserted at the end
  Store()._InternalFreeRecord(buffer, true, false);
}

// An inserted row has no earlier version to return to, so undoing it empties its slot and removes
// its index entries.
TEST_F(Versions, UndoOfAnInsertedRowTakesItOutOfTheStore) {
  TrvxIndex& byN = Table.AddSortIndex("ByN", "N");
  Table.Append({{"N", 1}});
  PrvxRecord inserted = Table.Append({{"N", 2}});
  PrvxRecord buffer = Store()._InternalAllocRecord();
  Store()._InternalMoveRecord(inserted, buffer);
  Store().Undo(buffer);
  EXPECT_EQ(Store().GetRecord(1), nullptr);
  EXPECT_EQ(Table.Column(byN, "N"), std::vector<int32_t>{1});
  // A rebuild does not bring it back.
  byN.Rebuild();
  Table.RowOrder().Rebuild();
  EXPECT_EQ(Table.Column(byN, "N"), std::vector<int32_t>{1});
  EXPECT_EQ(Table.RowOrder().Count(), 1);
  Store()._InternalFreeRecord(buffer, true, false);
}

// ---------------------------------------------------------------------------------------------
// Attached tables and settings

TEST(StoreSettings, LocaleIdSplitsIntoItsPartsAndIsRebuiltFromThem) {
  // The language takes the low 10 bits, the sublanguage the next 6, and the sort id starts at bit
  // 16. The default 1024 is thus sublanguage 1 with language 0.
  TestMemTable table;
  TrvxCommon& store = table.GetCommon();
  EXPECT_EQ(store.GetLocaleID(), 1024);
  EXPECT_EQ(store.GetLanguageID(), 0);
  EXPECT_EQ(store.GetSubLanguageID(), 1);
  EXPECT_EQ(store.GetSortID(), 0);
  store.SetLocaleID(1033);
  EXPECT_EQ(store.GetLanguageID(), 9);
  EXPECT_EQ(store.GetSubLanguageID(), 1);
  EXPECT_EQ(store.GetSortID(), 0);
  store.SetSortID(1);
  // 65536 for sort id 1 plus the earlier 1033; changing one part keeps the others.
  EXPECT_EQ(store.GetLocaleID(), 66569);
  store.SetLanguageID(7);
  EXPECT_EQ(store.GetLocaleID(), 0x10407);
}

TEST(StoreSettings, AutoIncrementMinimumAndModifiedFlags) {
  TestMemTable table;
  table.AddField("A", ftInteger);
  table.AddField("B", ftInteger);
  table.Open();
  TrvxCommon& store = table.GetCommon();
  store.SetAutoIncMin(100);
  // The maximum is the last value used, so a minimum of 100 sets it to 99 and the next value is
  // 100.
  EXPECT_EQ(store.GetAutoIncMax() + 1, 100);
  store.SetAutoIncMax(150);
  store.SetAutoIncMin(120);
  // A minimum below the current maximum does not lower it, which would hand out used values again.
  EXPECT_EQ(store.GetAutoIncMax(), 150);
  store.SetModifiedFlag(1, true);
  EXPECT_TRUE(store.GetModifiedFlag(1));
  EXPECT_FALSE(store.GetModifiedFlag(0));
  store.ClearModifiedFlags();
  EXPECT_FALSE(store.GetModifiedFlag(1));
  // Flags are indexed from 0, so with two fields index 2 is the first one out of range.
  EXPECT_EQ(MessageOf<ERangeError>([&] { store.GetModifiedFlag(2); }), "Out of range (2)");
  EXPECT_EQ(MessageOf<ERangeError>([&] { store.SetModifiedFlag(-1, true); }), "Out of range (-1)");
}

TEST(AttachedTables, SlotsAreGivenAndTakenBackAndCountsChecked) {
  TestMemTable owner;
  owner.AddField("N", ftInteger);
  TrvxCommon& store = owner.GetCommon();
  // The owner is itself an attached table and holds slot 0.
  EXPECT_EQ(owner.GetAttachIndex(), 0);
  EXPECT_EQ(store.GetAttachMaxCount(), 1);
  {
    TestMemTable attached(&store);
    EXPECT_EQ(attached.GetAttachIndex(), 1);
    // Attaching a second table raises the maximum by itself while the tables are closed.
    EXPECT_EQ(store.GetAttachMaxCount(), 2);
    EXPECT_EQ(store.GetAttachCount(), 2);
    EXPECT_EQ(MessageOf<EMemTableError>([&] { store.SetStandalone(true); }),
              "Children are attached to this table.");
    // The maximum may not fall below the number of tables attached, here two.
    EXPECT_EQ(MessageOf<ERangeError>([&] { store.SetAttachMaxCount(1); }), "Invalid argument.");
  }
  EXPECT_EQ(store.GetAttachCount(), 1);
  TestMemTable again(&store);
  EXPECT_EQ(again.GetAttachIndex(), 1);  // the freed slot
  EXPECT_EQ(MessageOf<ERangeError>([&] { store.SetAttachMaxCount(0); }), "Invalid argument.");
  owner.Open();
  EXPECT_TRUE(store.IsAnyTableActive());
  // Each possible table has a bookmark slot in every record, so the count is fixed while a layout
  // is in use.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { store.SetAttachMaxCount(4); }),
            "Table must be closed for this operation.");
  // Both slots are taken, so a third table would need a larger maximum, which an open table
  // forbids.
  EXPECT_EQ(MessageOf<EMemTableError>([&] { TestMemTable third(&store); }),
            "Table must be closed for this operation.");
  owner.Close();
  store.SetAttachMaxCount(4);
  EXPECT_EQ(store.GetAttachMaxCount(), 4);
  TestMemTable third(&store);
  EXPECT_EQ(third.GetAttachIndex(), 2);
}

TEST(AttachedTables, FanOutReachesOpenTablesOnlyAndClosingReachesAll) {
  TestMemTable owner;
  owner.AddField("N", ftInteger);
  TrvxCommon& store = owner.GetCommon();
  TestMemTable attached(&store);
  owner.Open();
  // A null argument leaves no table out; the attached table is still closed and is skipped for
  // that reason.
  store.RefreshTables(nullptr);
  store.ResyncTables();
  EXPECT_EQ(owner.RefreshCalls, 1);
  EXPECT_EQ(owner.ResyncCalls, 1);
  EXPECT_EQ(attached.RefreshCalls, 0);
  // The table passed in is the one left out, so its count stays at 1.
  store.RefreshTables(&owner);
  EXPECT_EQ(owner.RefreshCalls, 1);
  store.CloseTables(&owner);
  // Closing also reaches a table that was never opened, unlike refresh and resync.
  EXPECT_EQ(attached.CloseCalls, 1);
  EXPECT_EQ(owner.CloseCalls, 0);
}

TEST(AttachedTables, DestroyingTheStoreClosesAndDetachesTheTablesStillOnIt) {
  auto owner = std::make_unique<TestMemTable>();
  owner->AddField("N", ftInteger);
  TestMemTable attached(&owner->GetCommon());
  // The owner goes first while the attached table lives on, so that table must be told before its
  // store is gone.
  owner.reset();
  EXPECT_EQ(attached.CloseCalls, 1);
  EXPECT_TRUE(attached.Detached);
}

TEST(StoreLock, StandaloneStoresTakeNoLockAndTheGuardReleasesWhatItTook) {
  TestMemTable table;
  TrvxCommon& store = table.GetCommon();
  {
    TrvxCommon::TLockGuard hold(store);
    store.SetStandalone(true);  // the guard still releases the lock it took
  }
  EXPECT_TRUE(store.GetStandalone());
  store.Lock();
  store.Unlock();
  store.SetStandalone(false);
  // Taken on another thread, because a lock still held by this one would then make the join below
  // hang.
  std::thread other([&] { TrvxCommon::TLockGuard hold(store); });
  other.join();
}
