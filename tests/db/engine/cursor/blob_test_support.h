// Shared by the BLOB tests: a table with a name, a memo and a binary BLOB field created through a
// cursor, and a poster that stores records with their BLOBs through the cursor's BLOB steps the
// way record posting runs them, keeping a model of what each record's BLOBs hold. Test threads
// only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/block.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/engine/index_test_support.h"
#include "db/engine/record.h"

namespace kestrova::engine_tests {

// Field positions of the BLOB table.
inline constexpr int32_t NameField = 1;
inline constexpr int32_t NotesField = 2;
inline constexpr int32_t PhotoField = 3;
// Blocks of 64 bytes hold 46 bytes of data: a few hundred bytes make long chains.
inline constexpr uint16_t SmallBlockSize = 64;

inline void CreateBlobTable(TDataDirectory& directory, const std::string& name, uint16_t blockSize = SmallBlockSize,
                            bool encrypted = false) {
  std::vector<TFieldDefinition> fields = {Field(1, "Name", dtString, 20), Field(2, "Notes", dtBlob, 0, sbMemo),
                                          Field(3, "Photo", dtBlob, 0, sbBinary)};
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  TDataCursor creator(&directory);
  creator.SetTableName(name);
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, encrypted, encrypted ? "secret" : "", {}, blockSize,
                      static_cast<uint16_t>(fields.size()), fields.data(), 0, indexes.data(), true, nullptr, {}, {},
                      false);
}

// A table K (integer, the primary index), M (memo) and P (binary BLOB), as rows are appended to
// one after another.
inline void CreateKeyedBlobTable(TDataDirectory& directory, const std::string& name) {
  std::vector<TFieldDefinition> fields = {Field(1, "K", dtInteger), Field(2, "M", dtBlob, 0, sbMemo),
                                          Field(3, "P", dtBlob, 0, sbBinary)};
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  indexes[0].Unique = 1;
  indexes[0].KeyFields[0] = 1;
  TDataCursor creator(&directory);
  creator.SetTableName(name);
  creator.SetExclusive(true);
  creator.CreateTable(0, 0, 1, 0, false, {}, {}, SmallBlockSize, static_cast<uint16_t>(fields.size()), fields.data(),
                      0, indexes.data(), false, nullptr, {}, {}, false);
}

// A filter added to the cursor and activated that raises on every record it meets while raising
// is true, and passes every record otherwise: a failure of the step that finds a stored record's
// place among the filters.
inline TFilter* AddRaisingFilter(TDataCursor& cursor, bool& raising) {
  TFilter* filter = nullptr;
  cursor.AddFilter(
      reinterpret_cast<intptr_t>(&raising), nullptr, nullptr, false,
      [](intptr_t userData, TDataCursor*, const uint8_t*, int32_t) -> bool {
        if (*reinterpret_cast<bool*>(userData)) throw std::runtime_error("the filter fails");
        return true;
      },
      true, false, false, false, false, filter);
  cursor.ActivateFilter(filter);
  return filter;
}

inline std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Stores records and their BLOBs as posting does: new chains first, the record, then the old
// chains released; the model keeps each live record's BLOB contents by field.
class TBlobPoster {
 public:
  explicit TBlobPoster(TDataCursor& cursor) : FCursor(cursor) {}

  // A new record whose BLOBs hold the texts given (empty: none); its number.
  int32_t Append(const std::map<int32_t, std::string>& blobs) {
    std::vector<uint8_t> buffer(FCursor.RecordBufferSize, 0);
    for (const auto& [field, content] : blobs) WriteBlob(buffer.data(), field, content);
    TRecord* record = nullptr;
    EXPECT_TRUE(FCursor.GetNextFreeRecord(record));
    const int32_t number = record->RecordNumber;
    Post(buffer.data());
    uint8_t* stored = record->GetRecordBufferPtr();
    std::memcpy(stored + FirstFieldOffset, buffer.data() + FirstFieldOffset,
                FCursor.RecordBufferSize - FirstFieldOffset);
    stored[RecordStatusOffset] = RecordLive;
    TDataCursor::PutRecordNo(stored, number);
    TDataCursor::PutRecordID(stored, FCursor.GetNextFreeRecordID());
    record->Modified = true;
    const std::vector<uint8_t> copy(stored, stored + FCursor.RecordBufferSize);
    FCursor.PutRecord(record);
    FCursor.ReleaseReplacedBlobs();
    SlotKey(copy, true);
    FCursor.IncActualRecordCount();
    FCursor.FlushBuffers(true, false, true, true, true);
    for (int32_t field : {NotesField, PhotoField}) Model[number][field] = blobs.count(field) ? blobs.at(field) : "";
    return number;
  }

  // Rewrites the record's BLOBs given, through a copy of the stored record as an editor has it.
  void Modify(int32_t number, const std::map<int32_t, std::string>& blobs) {
    std::vector<uint8_t> buffer = Stored(number);
    for (const auto& [field, content] : blobs) WriteBlob(buffer.data(), field, content);
    Post(buffer.data());
    Store(number, buffer);
    for (const auto& [field, content] : blobs) Model[number][field] = content;
  }

  // Empties the record's BLOBs and marks it deleted.
  void Delete(int32_t number) {
    std::vector<uint8_t> buffer = Stored(number);
    FCursor.DeleteAllBlobs(buffer.data());
    FCursor.UpdateBlobSignatures(buffer.data(), true);
    FCursor.FlushBlobBuffers();
    FCursor.UpdateBlobBlocks(buffer.data(), true);
    FCursor.FreeAllBlobs(true, false);
    SlotKey(buffer, false);
    TRecord* record = nullptr;
    EXPECT_TRUE(FCursor.GetRecord(number, false, 1, record));
    record->CopyRecordBuffer(buffer.data());
    FCursor.SetNextFreeRecord(*record);
    record->Modified = true;
    FCursor.PutRecord(record);
    FCursor.ReleaseReplacedBlobs();
    std::vector<uint8_t> deleted = buffer;
    deleted[RecordStatusOffset] = RecordDeleted;
    SlotKey(deleted, true);
    FCursor.DecActualRecordCount();
    FCursor.FlushBuffers(true, false, true, true, true);
    Model.erase(number);
  }

  // The BLOB as a reader gets it: opened in a copy of the stored record, read whole, freed.
  std::string Read(int32_t number, int32_t field) {
    std::vector<uint8_t> buffer = Stored(number);
    int32_t size = -1;
    EXPECT_EQ(FCursor.OpenBlob(field, buffer.data(), 0, false, true, size), 0);
    std::string content(static_cast<std::size_t>(size), '\0');
    int32_t read = -1;
    EXPECT_EQ(FCursor.GetBlob(field, buffer.data(), 0, content.data(), size, read, false), 0);
    EXPECT_EQ(read, size);
    EXPECT_EQ(FCursor.FreeBlob(field, buffer.data(), false, true), 0);
    return content;
  }

  std::vector<uint8_t> Stored(int32_t number) {
    TRecord* record = nullptr;
    EXPECT_TRUE(FCursor.GetRecord(number, false, 1, record));
    std::vector<uint8_t> copy(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + FCursor.RecordBufferSize);
    FCursor.PutRecord(record);
    return copy;
  }

  // Every live record's BLOBs as the model has them, and the checker's rules.
  void Check() {
    for (auto& [number, fields] : Model) {
      for (auto& [field, content] : fields) {
        ASSERT_EQ(Read(number, field), content) << "record " << number << " field " << field;
      }
    }
    TIndexChecker checker(FCursor, *FCursor.Table->IndexFile);
    EXPECT_EQ(checker.CheckBlobChains(), "");
    EXPECT_EQ(checker.CheckFile(), "");
  }

  std::map<int32_t, std::map<int32_t, std::string>> Model;

 private:
  void WriteBlob(uint8_t* buffer, int32_t field, const std::string& content) {
    int32_t size = 0;
    ASSERT_EQ(FCursor.OpenBlob(field, buffer, 2, false, true, size), 0);
    ASSERT_EQ(FCursor.TruncateBlob(field, buffer, 0, false), 0);
    ASSERT_EQ(FCursor.PutBlob(field, buffer, 0, content.data(), static_cast<int32_t>(content.size()), false), 0);
  }

  void Post(uint8_t* buffer) {
    FCursor.UpdateBlobSignatures(buffer, false);
    FCursor.FlushBlobBuffers();
    FCursor.UpdateBlobBlocks(buffer, false);
    FCursor.FreeAllBlobs(false, false);
  }

  void Store(int32_t number, const std::vector<uint8_t>& buffer) {
    TRecord* record = nullptr;
    EXPECT_TRUE(FCursor.GetRecord(number, false, 1, record));
    record->CopyRecordBuffer(buffer.data());
    record->Modified = true;
    FCursor.PutRecord(record);
    FCursor.ReleaseReplacedBlobs();
    FCursor.FlushBuffers(true, false, true, true, true);
  }

  // The record's key of the index of all slots: added, or removed.
  void SlotKey(const std::vector<uint8_t>& record, bool add) {
    const uint8_t position = FCursor.IndexPosition;
    FCursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
    std::array<uint8_t, MaxKeySize> key{};
    FCursor.GetDeletedKeyValues(record.data(), key.data(), record.data());
    if (add) {
      FCursor.AddIndexKey(key.data(), TDataCursor::GetRecordNo(record.data()));
    } else {
      FCursor.RemoveIndexKey(key.data());
    }
    FCursor.InternalSetIndexPos(position);
  }

  TDataCursor& FCursor;
};

}  // namespace kestrova::engine_tests
