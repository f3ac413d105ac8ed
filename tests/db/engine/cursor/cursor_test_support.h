// Shared by the cursor tests: a pool table created through a cursor (an auto-increment ID, a
// name, points and a team, with a primary, a descending, a compound and a case-insensitive
// index), and a writer that puts records and every index's keys into it directly, as record
// editing will. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/engine/engine_test_support.h"

namespace kestrova::engine_tests {

inline constexpr uint16_t GermanLanguage = 0x0407;

// The pool table's structure.
struct TPoolStructure {
  std::vector<TFieldDefinition> Fields;
  std::array<TIndexDefinition, IndexSlotCount> Indexes{};
  uint8_t SecondaryCount = 0;
};

inline TIndexDefinition IndexOn(const std::string& name, std::initializer_list<uint16_t> fields, bool unique,
                                bool descending = false, bool caseInsensitive = false) {
  TIndexDefinition index;
  index.Name.Set(name);
  index.Unique = unique ? 1 : 0;
  index.Descending = descending ? 1 : 0;
  index.CaseInsensitive = caseInsensitive ? 1 : 0;
  std::size_t i = 0;
  for (uint16_t field : fields) index.KeyFields[i++] = field;
  return index;
}

// Fields ID (auto-increment), Name, Points, Team; slot 0 the primary index on ID unless
// withoutPrimary, then "ByPoints" (descending, not unique), "ByTeamName" (Team ascending, Name
// descending, unique) and "ByName" (case-insensitive, not unique).
inline TPoolStructure PoolStructure(bool withoutPrimary = false) {
  TPoolStructure structure;
  structure.Fields = {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 20),
                      Field(3, "Points", dtInteger), Field(4, "Team", dtString, 10)};
  if (!withoutPrimary) structure.Indexes[0] = IndexOn("", {1}, true);
  structure.Indexes[1] = IndexOn("ByPoints", {3}, false, true);
  structure.Indexes[2] = IndexOn("ByTeamName", {4, 2}, true);
  structure.Indexes[2].DescendingFields[1] = 1;
  structure.Indexes[3] = IndexOn("ByName", {2}, false, false, true);
  structure.SecondaryCount = 3;
  return structure;
}

// Creates the table through a cursor, as the dataset components do.
inline void CreatePoolTable(TDataDirectory& directory, const std::string& name, uint16_t languageId = 0,
                            bool withoutPrimary = false, bool encrypted = false, const std::string& password = {},
                            const std::string& description = {}) {
  TPoolStructure structure = PoolStructure(withoutPrimary);
  TDataCursor creator(&directory);
  creator.SetTableName(name);
  creator.SetExclusive(true);
  creator.CreateTable(languageId, 0, 1, 0, encrypted, password, description, 512,
                      static_cast<uint16_t>(structure.Fields.size()), structure.Fields.data(),
                      structure.SecondaryCount, structure.Indexes.data(), true, nullptr, {}, {}, false);
}

// One row of the pool table as the tests give it.
struct TPoolRow {
  std::string Name;
  int32_t Points = 0;
  std::string Team;
};

class TCursorTest : public TEngineTest {
 protected:
  void TearDown() override {
    Cursors.clear();
    TEngineTest::TearDown();
  }

  void CreatePool(const std::string& name, uint16_t languageId = 0, bool withoutPrimary = false,
                  bool encrypted = false, const std::string& password = {}, const std::string& description = {}) {
    CreatePoolTable(Directory, name, languageId, withoutPrimary, encrypted, password, description);
  }

  // A cursor on the table, open unless told otherwise; owned by the fixture.
  TDataCursor& OpenCursor(const std::string& name, bool exclusive = false, bool open = true) {
    Cursors.push_back(std::make_unique<TDataCursor>(&Directory));
    TDataCursor& cursor = *Cursors.back();
    cursor.SetTableName(name);
    cursor.SetExclusive(exclusive);
    if (open) cursor.OpenCursor();
    return cursor;
  }

  static const TFieldDefinition& FieldAt(const TDataCursor& cursor, int32_t position) {
    return cursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
  }

  static std::string NameOf(const TDataCursor& cursor, const uint8_t* record) {
    return reinterpret_cast<const char*>(record + FieldAt(cursor, 2).Offset + 1);
  }

  // Record buffers of the writer's rows by record number: what the table must hold.
  std::map<int32_t, std::vector<uint8_t>> Rows;

  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

// Puts records and the keys of every index (the index of all slots too) into the open table of
// a cursor, and deletes them again, as record editing does. A shared cursor must hold the
// table's write lock.
class TPoolWriter {
 public:
  explicit TPoolWriter(TDataCursor& cursor) : FCursor(cursor) {}

  // The new record's number.
  int32_t Append(const TPoolRow& row) {
    TDataCursor& cursor = FCursor;
    TRecord* record = nullptr;
    EXPECT_TRUE(cursor.GetNextFreeRecord(record));
    uint8_t* buffer = record->GetRecordBufferPtr();
    std::memset(buffer + FirstFieldOffset, 0, cursor.RecordBufferSize - FirstFieldOffset);
    buffer[RecordStatusOffset] = RecordLive;
    TDataCursor::PutRecordNo(buffer, record->RecordNumber);
    TDataCursor::PutRecordID(buffer, cursor.GetNextFreeRecordID());
    PutString(buffer, 2, row.Name);
    PutInteger(buffer, 3, row.Points);
    PutString(buffer, 4, row.Team);
    record->Modified = true;
    const int32_t recordNumber = record->RecordNumber;
    const std::vector<uint8_t> copy(buffer, buffer + cursor.RecordBufferSize);
    cursor.PutRecord(record);
    ForEachIndex([&](uint8_t slot, uint8_t* key) {
      if (slot == TDataCursor::DeletedIndexPosition) {
        cursor.GetDeletedKeyValues(copy.data(), key, copy.data());
      } else {
        cursor.GetKeyValues(copy.data(), key, copy.data());
      }
      cursor.AddIndexKey(key, recordNumber);
    });
    cursor.IncActualRecordCount();
    Written[recordNumber] = copy;
    return recordNumber;
  }

  void Delete(int32_t recordNumber) {
    TDataCursor& cursor = FCursor;
    std::vector<uint8_t> copy = Written.at(recordNumber);
    ForEachIndex([&](uint8_t slot, uint8_t* key) {
      if (slot == TDataCursor::DeletedIndexPosition) {
        cursor.GetDeletedKeyValues(copy.data(), key, copy.data());
        cursor.RemoveIndexKey(key);
        copy[RecordStatusOffset] = RecordDeleted;
        cursor.GetDeletedKeyValues(copy.data(), key, copy.data());
        cursor.AddIndexKey(key, recordNumber);
      } else {
        cursor.GetKeyValues(copy.data(), key, copy.data());
        cursor.RemoveIndexKey(key);
      }
    });
    TRecord* record = nullptr;
    EXPECT_TRUE(cursor.GetRecord(recordNumber, false, 1, record));
    cursor.SetNextFreeRecord(*record);
    record->Modified = true;
    cursor.PutRecord(record);
    cursor.DecActualRecordCount();
    Written.erase(recordNumber);
  }

  std::map<int32_t, std::vector<uint8_t>> Written;

 private:
  template <typename TBody>
  void ForEachIndex(TBody body) {
    TDataCursor& cursor = FCursor;
    const uint8_t position = cursor.IndexPosition;
    std::vector<uint8_t> slots;
    if (!cursor.Table->GetNoPrimaryIndex()) slots.push_back(0);
    for (uint8_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) slots.push_back(slot);
    slots.push_back(TDataCursor::DeletedIndexPosition);
    std::array<uint8_t, MaxKeySize> key{};
    for (uint8_t slot : slots) {
      cursor.InternalSetIndexPos(slot);
      body(slot, key.data());
    }
    cursor.InternalSetIndexPos(position);
  }

  void PutString(uint8_t* buffer, int32_t position, const std::string& text) {
    const TFieldDefinition& field = FCursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
    buffer[field.Offset] = text.empty() ? 0 : 1;
    std::memcpy(buffer + field.Offset + 1, text.data(), std::min<std::size_t>(text.size(), field.PhysicalSize - 1));
  }

  void PutInteger(uint8_t* buffer, int32_t position, int32_t value) {
    const TFieldDefinition& field = FCursor.FieldDefinitions[static_cast<std::size_t>(position - 1)];
    buffer[field.Offset] = 1;
    std::memcpy(buffer + field.Offset + 1, &value, sizeof(value));
  }

  TDataCursor& FCursor;
};

// A BLOB field's whole value in the record buffer as text; nullText for none, "<unreadable>" or
// "<short>" when it cannot be read whole.
inline std::string StoredBlobText(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field,
                                  const std::string& nullText) {
  uint8_t reference[64] = {};
  bool isNull = true;
  cursor.GetField(field, buffer.data(), reference, isNull);
  if (isNull) return nullText;
  int32_t size = 0;
  if (cursor.OpenBlob(field, buffer.data(), 0, false, false, size) != 0) return "<unreadable>";
  std::string text(static_cast<std::size_t>(size), '\0');
  int32_t read = 0;
  if (size > 0 && cursor.GetBlob(field, buffer.data(), 0, text.data(), size, read, false) != 0) text = "<short>";
  cursor.FreeBlob(field, buffer.data(), false, false);
  return text;
}

// A cursor cut loose from its database (TDataCursor::LeaveDirectory): closed for good, so no
// record comes back (a status or the closed cursor's error), and a record, an open or a clone is
// refused with 10758; its count is 0, or refused where it would ask the table (record order).
inline void ExpectCursorLeftItsDatabase(TDataCursor& cursor) {
  EXPECT_FALSE(cursor.IsOpen);
  std::vector<uint8_t> record(4096);
  uint16_t status = 0;
  const uint16_t raised = RaisedCode([&] { status = cursor.GetNextRecord(record.data()); });
  EXPECT_NE(raised != 0 ? raised : status, 0);
  EXPECT_EQ(RaisedCode([&] { cursor.GetCurrentRecord(record.data()); }), QORVEX_NOTINITIALIZED);
  EXPECT_EQ(RaisedCode([&] { cursor.OpenCursor(); }), QORVEX_NOTINITIALIZED);
  EXPECT_EQ(RaisedCode([&] { cursor.CloneCursor(); }), QORVEX_NOTINITIALIZED);
  int32_t count = 0;
  const uint16_t countRaised = RaisedCode([&] { count = cursor.GetRecordCount(); });
  EXPECT_TRUE(countRaised == QORVEX_NOTINITIALIZED || (countRaised == 0 && count == 0)) << countRaised;
}

}  // namespace kestrova::engine_tests
