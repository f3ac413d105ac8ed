// The record cache of TDataFile: capacity and growth, read-ahead, write-back and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/support/records_bitmap.h"
#include "engine_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

constexpr int32_t PayloadOffset = FirstFieldOffset + 1;

class RecordCacheTest : public TEngineTest {
 protected:
  // A table of count records whose one bytes field of payload bytes holds the record's number
  // in every byte; closed and opened again, so that its cache starts empty.
  TDataTable& MakeTable(int32_t count, uint8_t payload = 90, const std::string& name = "Cache") {
    TDataTable& table = NewTable(name);
    TDataFile& file = Create(table, LayOut({Field(1, "Data", dtBytes, payload)}));
    for (int32_t n = 1; n <= count; ++n) {
      TRecord* record = Get(file, file.Header.NextNewRecord);
      Fill(*record, static_cast<uint8_t>(n));
      file.PutRecord(record);
    }
    table.FlushBuffers(false, false, false, false, false);
    file.CloseFile();
    file.OpenFile();
    table.HeadersWritten = false;
    return table;
  }

  static TRecord* Get(TDataFile& file, int32_t number, bool readAhead = false, int32_t direction = 1,
                      TDataCursor* cursor = nullptr, bool cursorReadAhead = false) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(cursor, number, readAhead, cursorReadAhead, direction, record));
    EXPECT_NE(record, nullptr);
    if (record != nullptr) {
      EXPECT_EQ(record->RecordNumber, number);
    }
    return record;
  }

  static void Fill(TRecord& record, uint8_t value) {
    std::vector<uint8_t> buffer(record.RecordSize, 0);
    std::fill(buffer.begin() + PayloadOffset, buffer.end(), value);
    buffer[FirstFieldOffset] = 1;
    record.CopyRecordBuffer(buffer.data());
  }

  static uint8_t ValueOf(const TRecord& record) { return record.GetRecordBufferPtr()[PayloadOffset]; }

  uint8_t Value(TDataFile& file, int32_t number) {
    TRecord* record = Get(file, number);
    const uint8_t value = ValueOf(*record);
    file.PutRecord(record);
    return value;
  }

  // The first payload byte of a record as the disk holds it.
  uint8_t DiskValue(const TDataTable& table, int32_t number) {
    const std::string disk = DiskBytes(table);
    const std::size_t at = static_cast<std::size_t>(127 + 768 * table.DataFile->GetFieldCount()) +
                           static_cast<std::size_t>(number - 1) * table.DataFile->GetRecordSize() +
                           PayloadOffset;
    return at < disk.size() ? static_cast<uint8_t>(disk[at]) : 0;
  }

  void Modify(TDataFile& file, int32_t number, uint8_t value) {
    TRecord* record = Get(file, number);
    Fill(*record, value);
    file.PutRecord(record);
  }

  bool IsModified(TDataFile& file, int32_t number) {
    TRecord* record = Get(file, number);
    const bool modified = record->Modified;
    file.PutRecord(record);
    return modified;
  }
};

TEST_F(RecordCacheTest, CapacityFollowsTheSessionLimits) {
  TDataTable& table = MakeTable(0);
  EXPECT_EQ(table.DataFile->GetRecordSize(), 100);
  EXPECT_EQ(table.DataFile->GetRecordCacheCapacity(), 163);
  EXPECT_EQ(table.DataFile->ReadAheadRecords, 81);
  Session.MaxTableDataBufferCount = 16;
  table.DataFile->CloseFile();
  table.DataFile->OpenFile();
  EXPECT_EQ(table.DataFile->GetRecordCacheCapacity(), 16);
  // A record larger than the cache's bytes still gets a place: the cache grows.
  Session.MaxTableDataBufferSize = 50;
  table.DataFile->CloseFile();
  table.DataFile->OpenFile();
  EXPECT_EQ(table.DataFile->GetRecordCacheCapacity(), 0);
  TRecord* record = Get(*table.DataFile, 1);
  EXPECT_EQ(table.DataFile->GetRecordCacheCapacity(), 64);
  table.DataFile->PutRecord(record);
}

TEST_F(RecordCacheTest, InsideATransactionTheCacheGrowsInsteadOfWriting) {
  Session.MaxTableDataBufferCount = 2;
  TDataTable& table = MakeTable(3);
  TDataFile& file = *table.DataFile;
  table.TransactionLocked = true;
  Modify(file, 1, 101);
  Modify(file, 2, 102);
  TRecord* third = Get(file, 3);
  file.PutRecord(third);
  EXPECT_EQ(file.GetRecordCacheCapacity(), 66);
  EXPECT_EQ(file.GetCachedRecordCount(), 3);
  EXPECT_EQ(file.GetRecordWrites(), 0);
  EXPECT_TRUE(IsModified(file, 1));
  EXPECT_TRUE(IsModified(file, 2));
  EXPECT_EQ(DiskValue(table, 1), 1);
  // Once the transaction is over, a flush writes the changes and trims the cache to its limits.
  table.TransactionLocked = false;
  table.FlushBuffers(true, false, false, false, false);
  EXPECT_EQ(file.GetRecordCacheCapacity(), 2);
  EXPECT_EQ(file.GetCachedRecordCount(), 2);
  EXPECT_EQ(DiskValue(table, 1), 101);
  EXPECT_EQ(DiskValue(table, 2), 102);
}

TEST_F(RecordCacheTest, OutsideATransactionChangesAreWrittenAndTheLeastRecentIsReused) {
  Session.MaxTableDataBufferCount = 2;
  TDataTable& table = MakeTable(3);
  TDataFile& file = *table.DataFile;
  Modify(file, 1, 101);
  Modify(file, 2, 102);
  const int64_t misses = file.GetRecordCacheMisses();
  EXPECT_EQ(Value(file, 3), 3);
  EXPECT_EQ(file.GetRecordCacheCapacity(), 2);
  EXPECT_EQ(file.GetCachedRecordCount(), 2);
  EXPECT_EQ(file.GetRecordWrites(), 1);  // records 1 and 2 in one write
  EXPECT_EQ(DiskValue(table, 1), 101);
  EXPECT_EQ(DiskValue(table, 2), 102);
  EXPECT_FALSE(IsModified(file, 2));  // still cached: no read
  EXPECT_EQ(file.GetRecordCacheMisses(), misses + 1);
  EXPECT_EQ(Value(file, 1), 101);  // was evicted: read again
  EXPECT_EQ(file.GetRecordCacheMisses(), misses + 2);
}

TEST_F(RecordCacheTest, ReadAheadNeverPassesEitherEndOfTheTable) {
  TDataTable& table = MakeTable(10);
  TDataFile& file = *table.DataFile;
  file.PutRecord(Get(file, 10, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 1);
  EXPECT_EQ(file.GetRecordReads(), 1);
  file.PutRecord(Get(file, 4, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 7);
  for (int32_t n = 4; n <= 10; ++n) EXPECT_EQ(Value(file, n), n);
  EXPECT_EQ(file.GetRecordCacheMisses(), 2);
  // Backward reads end with the record asked for and start no lower than record 1.
  file.PutRecord(Get(file, 2, true, -1));
  EXPECT_EQ(file.GetCachedRecordCount(), 9);
  EXPECT_EQ(Value(file, 1), 1);
  EXPECT_EQ(file.GetRecordCacheMisses(), 3);
}

TEST_F(RecordCacheTest, CachedRecordsAreReadInRunsUpToHalfTheCache) {
  TDataTable& table = MakeTable(20);
  TDataFile& file = *table.DataFile;
  const std::vector<int32_t> wanted{0, 2, 3, 4, 8, 9, 15, 21, 40};
  const struct {
    int32_t Capacity;
    int64_t Reads;
    std::vector<int32_t> Cached;
  } cases[] = {
      // 2 to 4 in one read, 9 and 15 alone; 8 was cached already; 0, 21 and 40 are no records.
      {12, 3, {2, 3, 4, 8, 9, 15}},
      // Half the cache at most, so that no record read first is evicted by a later one.
      {4, 1, {2, 3, 8}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.Capacity);
    Session.MaxTableDataBufferCount = step.Capacity;
    file.CloseFile();
    file.OpenFile();
    file.PutRecord(Get(file, 8));
    const int64_t reads = file.GetRecordReads();
    file.CacheRecords(nullptr, wanted);
    EXPECT_EQ(file.GetRecordReads() - reads, step.Reads);
    EXPECT_EQ(file.GetCachedRecordCount(), static_cast<int32_t>(step.Cached.size()));
    // Each holds what the file holds, and reading it again reads nothing.
    const int64_t misses = file.GetRecordCacheMisses();
    for (int32_t n : step.Cached) EXPECT_EQ(Value(file, n), n);
    EXPECT_EQ(file.GetRecordCacheMisses(), misses);
  }
}

TEST_F(RecordCacheTest, ScatteredRecordsAreReadWithTheirBlockWhileTheCacheHasRoomForIt) {
  Session.MaxTableDataBufferSize = 1 << 20;
  // Records of 255 bytes: blocks of 32 records, 1-32, 33-64, 65-96 and 97-100 at the end.
  TDataTable& table = MakeTable(100, 245);
  TDataFile& file = *table.DataFile;
  ASSERT_EQ(file.ReadAheadRecords, 32);
  const std::vector<int32_t> wanted{5, 40, 41, 98};
  const struct {
    int32_t Capacity;
    int64_t Reads;
    int32_t Cached;
    std::vector<int32_t> Absent;
  } cases[] = {
      // Every run with its block, the last one cut at the table's end.
      {200, 3, 32 + 32 + 4, {65, 96}},
      // Half the cache is 40: the second block would not fit, so its run is read alone; the
      // last block still fits.
      {80, 3, 32 + 2 + 4, {33, 39, 42, 64}},
      // Half the cache is 30: the first two blocks do not fit, so their runs are read alone as
      // without blocks; the short last block still fits.
      {60, 3, 1 + 2 + 4, {1, 6, 39, 42}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.Capacity);
    Session.MaxTableDataBufferCount = step.Capacity;
    file.CloseFile();
    file.OpenFile();
    const int64_t reads = file.GetRecordReads();
    file.CacheRecords(nullptr, wanted);
    EXPECT_EQ(file.GetRecordReads() - reads, step.Reads);
    EXPECT_EQ(file.GetCachedRecordCount(), step.Cached);
    int64_t misses = file.GetRecordCacheMisses();
    for (int32_t n : wanted) EXPECT_EQ(Value(file, n), n);
    EXPECT_EQ(file.GetRecordCacheMisses(), misses);
    for (int32_t n : step.Absent) {
      EXPECT_EQ(Value(file, n), n);
      EXPECT_EQ(file.GetRecordCacheMisses(), misses + 1) << n;
      misses = file.GetRecordCacheMisses();
    }
  }
}

TEST_F(RecordCacheTest, ABlockThatComesUpShortLeavesTheRunItsOwnRead) {
  Session.MaxTableDataBufferSize = 1 << 20;
  Session.MaxTableDataBufferCount = 200;
  TDataTable& table = MakeTable(100, 245);
  TDataFile& file = *table.DataFile;
  // The header names records the file does not hold.
  file.Header.NextNewRecord = 121;
  // Record 98 lies in what the block brought; 110 does not, and its own read fails as before.
  const std::vector<int32_t> held{98};
  file.CacheRecords(nullptr, held);
  EXPECT_EQ(file.GetCachedRecordCount(), 4);
  const std::vector<int32_t> beyond{110};
  EXPECT_THROW(file.CacheRecords(nullptr, beyond), EQORVEXEngineError);
  EXPECT_EQ(file.GetCachedRecordCount(), 4);
  file.Header.NextNewRecord = 101;
}

TEST_F(RecordCacheTest, CursorReadAheadFollowsTheSlotsTheCursorWillRead) {
  TDataTable& table = MakeTable(10);
  TDataFile& file = *table.DataFile;
  TDataCursor cursor(&Directory);
  cursor.Table = &table;
  cursor.IndexPosition = TDataCursor::PhysicalOrderPosition;
  cursor.FilterBitmap->SetNumOfBits(10);
  for (int32_t n : {3, 4, 5, 6, 8, 9}) cursor.FilterBitmap->SetBit(n);
  cursor.PhysicalRecordNumber = 3;
  file.PutRecord(Get(file, 3, true, 1, &cursor, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 4);  // 3 to 6
  cursor.PhysicalRecordNumber = 9;
  file.PutRecord(Get(file, 9, true, -1, &cursor, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 6);  // 8 and 9 backwards
  // In index order the cursor reads along pages; without them, only the record itself.
  cursor.IndexPosition = 1;
  cursor.PhysicalRecordNumber = 1;
  file.PutRecord(Get(file, 1, true, 1, &cursor, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 7);
  // Physical order also when the table has no primary index.
  cursor.IndexPosition = 0;
  table.SetNoPrimaryIndex(true);
  EXPECT_TRUE(cursor.GetIsPhysicalNavigation());
  EXPECT_EQ(cursor.CountSequentialRawRecords(3, 1), 1);  // slot 2 is not visible
}

TEST_F(RecordCacheTest, AHeldRecordIsTheSameObjectAndReadAheadLeavesItsChangesAlone) {
  TDataTable& table = MakeTable(10);
  TDataFile& file = *table.DataFile;
  TRecord* held = Get(file, 5);
  Fill(*held, 55);
  TRecord* again = Get(file, 5);
  EXPECT_EQ(again, held);
  EXPECT_EQ(held->UseCount, 2);
  file.PutRecord(again);
  TRecord* unchangedHeld = Get(file, 7);
  file.PutRecord(Get(file, 3, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 8);
  EXPECT_EQ(ValueOf(*held), 55);
  EXPECT_TRUE(held->Modified);
  EXPECT_EQ(ValueOf(*unchangedHeld), 7);
  // A record in use is not written until it is given back.
  EXPECT_FALSE(file.FlushRecordBuffers());
  file.PutRecord(held);
  file.PutRecord(unchangedHeld);
  EXPECT_EQ(held->UseCount, 0);
  file.PutRecord(held);
  EXPECT_EQ(held->UseCount, 0);
  EXPECT_TRUE(file.FlushRecordBuffers());
  EXPECT_EQ(DiskValue(table, 5), 55);
}

// Which change a record passed over carries is not known: only a flush that leaves no changed
// record behind tells every change made before a mark written. A record a caller holds is passed
// over by every flush, and a record inside the window of the read that makes room by the one
// that read starts.
TEST_F(RecordCacheTest, OnlyAFlushThatPassesOverNoChangeTellsTheChangesWritten) {
  Session.MaxTableDataBufferCount = 2;
  TDataTable& table = MakeTable(5);
  TDataFile& file = *table.DataFile;
  Modify(file, 1, 101);
  TRecord* held = Get(file, 2);
  Fill(*held, 102);
  uint64_t mark = file.GetChangesMark();
  EXPECT_TRUE(file.FlushRecordBuffers());
  EXPECT_EQ(DiskValue(table, 1), 101);
  EXPECT_FALSE(file.ChangesWrittenSince(mark));
  file.PutRecord(held);
  EXPECT_TRUE(file.FlushRecordBuffers());
  EXPECT_TRUE(file.ChangesWrittenSince(mark));

  // The cache full of changes inside the run the read asks for: it writes none of them.
  Modify(file, 4, 104);
  Modify(file, 5, 105);
  mark = file.GetChangesMark();
  file.PutRecord(Get(file, 3, true));
  EXPECT_EQ(DiskValue(table, 4), 4);
  EXPECT_FALSE(file.ChangesWrittenSince(mark));
  EXPECT_TRUE(file.FlushRecordBuffers());
  EXPECT_EQ(DiskValue(table, 5), 105);
  EXPECT_TRUE(file.ChangesWrittenSince(mark));
  mark = file.GetChangesMark();
  EXPECT_FALSE(file.FlushRecordBuffers());
  EXPECT_TRUE(file.ChangesWrittenSince(mark));
}

TEST_F(RecordCacheTest, ConsecutiveChangedRecordsAreWrittenInOneWrite) {
  TDataTable& table = MakeTable(10);
  TDataFile& file = *table.DataFile;
  for (int32_t n : {9, 1, 3, 2, 8, 5}) Modify(file, n, static_cast<uint8_t>(100 + n));
  EXPECT_TRUE(file.FlushRecordBuffers());
  EXPECT_EQ(file.GetRecordWrites(), 3);  // 1-3, 5, 8-9
  for (int32_t n : {1, 2, 3, 5, 8, 9}) EXPECT_EQ(DiskValue(table, n), 100 + n) << n;
  EXPECT_EQ(DiskValue(table, 4), 4);
  EXPECT_FALSE(file.FlushRecordBuffers());
}

TEST_F(RecordCacheTest, AppendingPastTheLimitsRaisesTableFull) {
  // Records of 11 bytes reach the record limit before the byte limit.
  TDataTable& table = MakeTable(1, 1);
  TDataFile& file = *table.DataFile;
  file.Header.NextNewRecord = 200000001;
  TRecord* record = nullptr;
  EXPECT_EQ(RaisedCode([&] { file.GetRecord(nullptr, 200000001, false, false, 1, record); }),
            QORVEX_TABLEFULL);
  EXPECT_EQ(file.Header.NextNewRecord, 200000001);
  EXPECT_EQ(file.Header.HeaderModified, 0);
  EXPECT_EQ(file.GetCachedRecordCount(), 0);
  file.Header.NextNewRecord = 200000000;
  file.PutRecord(Get(file, 200000000));
  EXPECT_EQ(file.Header.NextNewRecord, 200000001);

  // The byte limit: no record may end beyond byte 4,000,000,000.
  TDataTable& wide = MakeTable(0, 250, "Wide");
  TDataFile& wideFile = *wide.DataFile;
  const int64_t base = 127 + 768;
  const int32_t last = static_cast<int32_t>((MaxDataFileEnd - base) / wideFile.GetRecordSize());
  wideFile.Header.NextNewRecord = last + 1;
  EXPECT_EQ(RaisedCode([&] { wideFile.GetRecord(nullptr, last + 1, false, false, 1, record); }),
            QORVEX_TABLEFULL);
  wideFile.Header.NextNewRecord = last;
  wideFile.PutRecord(Get(wideFile, last));
}

TEST_F(RecordCacheTest, NumbersOutsideTheTableRaiseFileCorrupt) {
  TDataTable& table = MakeTable(3);
  TRecord* record = nullptr;
  for (int32_t n : {0, -5, 5, INT32_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RaisedCode([&] { table.DataFile->GetRecord(nullptr, n, true, false, 1, record); }),
              QORVEX_FILECORRUPT);
    EXPECT_EQ(record, nullptr);
  }
}

TEST_F(RecordCacheTest, ReadAheadPastTheFileEndIsAcceptedOnlyForTheTablesOwnAppends) {
  TDataTable& table = MakeTable(3);
  TDataFile& file = *table.DataFile;
  table.HeadersWritten = true;
  file.PutRecord(Get(file, 4));  // appended, never changed: not in the file
  file.FreeRecordBuffers();
  EXPECT_EQ(Value(file, 3), 3);
  TRecord* record = nullptr;
  file.FreeRecordBuffers();
  EXPECT_EQ(RaisedCode([&] { file.GetRecord(nullptr, 4, false, false, 1, record); }), QORVEX_FILECORRUPT);
  file.PutRecord(Get(file, 3, true));
  EXPECT_EQ(file.GetCachedRecordCount(), 1);
  // Shared with other programs, a record missing from the file is a read error.
  file.FreeRecordBuffers();
  table.Exclusive = false;
  EXPECT_EQ(RaisedCode([&] { file.GetRecord(nullptr, 3, true, false, 1, record); }), QORVEX_READERR);
  table.Exclusive = true;
  table.HeadersWritten = false;
  EXPECT_EQ(RaisedCode([&] { file.GetRecord(nullptr, 3, true, false, 1, record); }), QORVEX_READERR);
}

TEST_F(RecordCacheTest, RecordsDroppedWhileHeldStayValidUntilGivenBack) {
  TDataTable& table = MakeTable(3);
  TDataFile& file = *table.DataFile;
  TRecord* held = Get(file, 2);
  file.FreeRecordBuffers();
  EXPECT_EQ(file.GetCachedRecordCount(), 0);
  Fill(*held, 22);
  EXPECT_EQ(ValueOf(*held), 22);
  TRecord* fresh = Get(file, 2);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(ValueOf(*fresh), 2);
  file.PutRecord(held);
  file.PutRecord(fresh);
  EXPECT_FALSE(file.FlushRecordBuffers());
}

// A close gives the cached records back all at once, those with sort keys of their own too, and
// only when no caller holds a record made for the file: a lent record stays intact.
TEST_F(RecordCacheTest, ClosingGivesTheRecordsBackWholeButNotARecordStillLent) {
  TDataTable& table = MakeTable(300);
  TDataFile& file = *table.DataFile;
  const auto readAll = [&] {
    for (int32_t n = 1; n <= 300; ++n) {
      TRecord* record = Get(file, n);
      EXPECT_EQ(ValueOf(*record), static_cast<uint8_t>(n));
      if (n % 7 == 0) record->SetSortKeySize(700);
      file.PutRecord(record);
    }
  };
  readAll();
  ASSERT_GT(file.GetRecordArena().InUse(), 0u);
  file.CloseFile();
  EXPECT_EQ(file.GetRecordArena().InUse(), 0u);
  file.OpenFile();
  readAll();
  std::unique_ptr<TRecord> lent = file.GetNewRecordInstance();
  Fill(*lent, 77);
  ASSERT_GT(file.GetRecordArena().InUse(), 1u);
  file.CloseFile();
  const std::size_t kept = file.GetRecordArena().InUse();
  EXPECT_GE(kept, 1u);
  EXPECT_EQ(ValueOf(*lent), 77);
  lent.reset();
  EXPECT_EQ(file.GetRecordArena().InUse(), kept - 1);
  // With the record back, the next close gives everything back whole again.
  file.OpenFile();
  readAll();
  file.CloseFile();
  EXPECT_EQ(file.GetRecordArena().InUse(), 0u);
  file.OpenFile();
}

TEST_F(RecordCacheTest, AFailedWriteKeepsTheChangesPending) {
  TDataTable& table = MakeTable(4);
  TDataFile& file = *table.DataFile;
  Modify(file, 1, 11);
  Modify(file, 2, 12);
  Modify(file, 4, 14);
  FsInjectFault(TFsFaultOperation::Write, 1, EIO);
  EXPECT_EQ(RaisedCode([&] { file.FlushRecordBuffers(); }), QORVEX_WRITEERR);
  FsClearFaults();
  for (int32_t n : {1, 2, 4}) EXPECT_TRUE(IsModified(file, n)) << n;
  EXPECT_TRUE(file.FlushRecordBuffers());
  EXPECT_EQ(DiskValue(table, 1), 11);
  EXPECT_EQ(DiskValue(table, 4), 14);
}

TEST_F(RecordCacheTest, RecycledRecordsComeBackBlank) {
  TDataTable& table = MakeTable(0);
  TDataFile& file = *table.DataFile;
  std::unique_ptr<TRecord> record = file.GetNewRecordInstance();
  EXPECT_EQ(record->RecordSize, 100);
  Fill(*record, 9);
  record->IncUseCount();
  TRecord* address = record.get();
  file.ReturnRecordInstance(record);
  EXPECT_EQ(record, nullptr);
  record = file.GetNewRecordInstance();
  EXPECT_EQ(record.get(), address);
  EXPECT_EQ(record->UseCount, 0);
  EXPECT_FALSE(record->Modified);
  EXPECT_EQ(ValueOf(*record), 0);
}

// Random reads, read-aheads, changes, appends, held records, flushes, transactions and
// trimming against a plain list of what each record must hold.
TEST_F(RecordCacheTest, RandomUseAgreesWithASimpleModel) {
  Session.MaxTableDataBufferCount = 5;
  TDataTable& table = MakeTable(0, 20);
  TDataFile& file = *table.DataFile;
  TDataCursor cursor(&Directory);
  cursor.Table = &table;
  cursor.IndexPosition = TDataCursor::PhysicalOrderPosition;
  std::mt19937 random(2024);
  std::vector<uint8_t> model;
  std::vector<TRecord*> held;
  const auto check = [&](TRecord* record) {
    ASSERT_NE(record, nullptr);
    ASSERT_GE(record->RecordNumber, 1);
    EXPECT_EQ(ValueOf(*record), model[static_cast<std::size_t>(record->RecordNumber - 1)]);
    int32_t number;
    std::memcpy(&number, record->GetRecordBufferPtr() + RecordNumberOffset, 4);
    EXPECT_EQ(number, record->RecordNumber);
  };
  const auto pick = [&] { return static_cast<int32_t>(1 + random() % model.size()); };
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = random() % 100;
    if (op < 15 || model.empty()) {
      TRecord* record = Get(file, file.Header.NextNewRecord);
      const uint8_t value = static_cast<uint8_t>(random());
      Fill(*record, value);
      model.push_back(value);
      file.PutRecord(record);
    } else if (op < 40) {
      const int32_t n = pick();
      TRecord* record = Get(file, n, random() % 2 == 0, random() % 2 == 0 ? 1 : -1);
      check(record);
      // A record that someone else holds is only read here: its holder may not see it change.
      if (std::find(held.begin(), held.end(), record) == held.end()) {
        const uint8_t value = static_cast<uint8_t>(random());
        Fill(*record, value);
        model[static_cast<std::size_t>(n - 1)] = value;
      }
      file.PutRecord(record);
    } else if (op < 65) {
      TRecord* record = Get(file, pick(), random() % 2 == 0, random() % 2 == 0 ? 1 : -1);
      check(record);
      file.PutRecord(record);
    } else if (op < 72) {
      const int32_t n = pick();
      cursor.FilterBitmap->SetNumOfBits(static_cast<int32_t>(model.size()));
      cursor.FilterBitmap->SetBits();
      for (int i = 0; i < 3; ++i) cursor.FilterBitmap->ClearBit(pick());
      cursor.PhysicalRecordNumber = n;
      TRecord* record = Get(file, n, true, random() % 2 == 0 ? 1 : -1, &cursor, true);
      check(record);
      file.PutRecord(record);
    } else if (op < 76) {
      file.FlushRecordBuffers();
    } else if (op < 79) {
      table.FlushBuffers(random() % 2 == 0, false, false, false, false);
    } else if (op < 84) {
      if (held.size() < 3) held.push_back(Get(file, pick()));
    } else if (op < 89) {
      if (!held.empty()) {
        file.PutRecord(held.back());
        held.pop_back();
      }
    } else if (op < 93) {
      table.TransactionLocked = !table.TransactionLocked;
    } else if (op < 95) {
      if (!table.TransactionLocked) file.AdjustRecordBuffers();
    } else if (op < 97) {
      // Dropping the cache loses nothing once every change is written.
      for (TRecord* record : held) file.PutRecord(record);
      held.clear();
      file.FlushRecordBuffers();
      file.FreeRecordBuffers();
    } else {
      for (TRecord* record : held) check(record);
    }
    ASSERT_LE(file.GetCachedRecordCount(), file.GetRecordCacheCapacity()) << step;
    if (HasFailure()) return;
  }
  for (TRecord* record : held) file.PutRecord(record);
  table.TransactionLocked = false;
  table.FlushBuffers(true, false, false, false, false);
  file.CloseFile();
  file.OpenFile();
  ASSERT_EQ(file.GetPhysicalRecordsUsed(), static_cast<int32_t>(model.size()));
  for (int32_t n = 1; n <= static_cast<int32_t>(model.size()); ++n) {
    ASSERT_EQ(Value(file, n), model[static_cast<std::size_t>(n - 1)]) << n;
  }
}

TEST_F(RecordCacheTest, AVisitThatReadsTheRecordItVisitsLeavesOneEntryOfIt) {
  // A filter's test may read the table through another cursor (a sub-select over the same
  // table), which brings the record under test into the cache while it is visited.
  const auto visit = [](void* context, int32_t number, uint8_t*) {
    TDataFile& file = *static_cast<TDataFile*>(context);
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(nullptr, number, false, false, 1, record));
    file.PutRecord(record);
    return true;
  };
  TDataFile& file = *MakeTable(20).DataFile;
  EXPECT_EQ(file.VisitRecords(nullptr, 1, visit, &file), 20);
  // A second entry of a number would leave the links between neighbouring entries pointing at
  // entries later reused for other records.
  EXPECT_EQ(file.GetCachedRecordCount(), 20);
  for (int32_t n = 1; n <= 20; ++n) EXPECT_EQ(Value(file, n), n) << n;
}

TEST_F(RecordCacheTest, WalksInNumberOrderReadEveryRecordWhileTheCacheEvictsAndChanges) {
  // A cache far smaller than the table: a walk's records are evicted, dropped and read again
  // around it, and the records ahead of it come and go while it reads.
  Session.MaxTableDataBufferCount = 6;
  constexpr int32_t Count = 60;
  TDataTable& table = MakeTable(Count, 150);
  TDataFile& file = *table.DataFile;
  std::vector<uint8_t> model(Count);
  for (int32_t n = 1; n <= Count; ++n) model[static_cast<std::size_t>(n - 1)] = static_cast<uint8_t>(n);
  std::mt19937 random(59);
  for (int pass = 0; pass < 20; ++pass) {
    for (int32_t n = 1; n <= Count; ++n) {
      TRecord* record = Get(file, n);
      ASSERT_EQ(ValueOf(*record), model[static_cast<std::size_t>(n - 1)]) << pass << " " << n;
      file.PutRecord(record);
      switch (random() % 8) {
        case 0: {
          // A record ahead changes and is written out.
          const int32_t ahead = std::min(Count, n + 1 + static_cast<int32_t>(random() % 3));
          const auto value = static_cast<uint8_t>(random());
          Modify(file, ahead, value);
          model[static_cast<std::size_t>(ahead - 1)] = value;
          file.FlushRecordBuffers();
          break;
        }
        case 1:
          // A record far away takes a place in the cache.
          (void)Value(file, 1 + static_cast<int32_t>(random() % Count));
          break;
        case 2:
          if (random() % 4 == 0) file.FreeRecordBuffers();
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace
