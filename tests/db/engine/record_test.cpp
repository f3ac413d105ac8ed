/*
 * Checks how a record object keeps its bytes and its members in step. The tests work on records of
 * a small data file that the fixture creates on first use, and look at the raw buffer beside the
 * accessors. They cover the number bytes that a deleted record uses as a chain link, new record
 * IDs, comparison and copying, and the sort key buffer and use count.
 */
#include "db/engine/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

class RecordTest : public TEngineTest {
 protected:
  // The file is created once and then shared, so records made in one test have the same layout and
  // draw IDs from the same file.
  TDataFile& File() {
    if (FFile == nullptr) FFile = &Create(NewTable("Records"), LayOut({Field(1, "Data", dtBytes, 6)}));
    return *FFile;
  }

  static int32_t NumberBytes(const TRecord& record) {
    int32_t number;
    std::memcpy(&number, record.GetRecordBufferPtr() + RecordNumberOffset, 4);
    return number;
  }

 private:
  TDataFile* FFile = nullptr;
};

TEST_F(RecordTest, ALiveRecordCarriesItsNumberAndADeletedOneItsChainLink) {
  // The 16 bytes are 9 ahead of the field, its flag byte and 6 bytes of data.
  TRecord record(&File());
  EXPECT_EQ(record.RecordSize, 16);
  record.SetRecordNumber(4);
  EXPECT_EQ(NumberBytes(record), 4);
  EXPECT_EQ(record.GetNextFreeRecord(), 0);
  record.SetIsDeleted(true);
  record.SetNextFreeRecord(9);
  // On a deleted record this changes the member alone: the number bytes go on holding link 9.
  record.SetRecordNumber(5);
  EXPECT_EQ(record.GetNextFreeRecord(), 9);
  EXPECT_EQ(record.RecordNumber, 5);

  // Reading bytes of a deleted record keeps the link; a live one gets its own number.
  std::vector<uint8_t> bytes(16, 0);
  bytes[0] = RecordDeleted;
  bytes[1] = 3;
  record.Read(bytes.data());
  EXPECT_EQ(record.GetNextFreeRecord(), 3);
  EXPECT_FALSE(record.Modified);
  bytes[0] = RecordLive;
  record.Read(bytes.data());
  EXPECT_EQ(NumberBytes(record), 5);
}

TEST_F(RecordTest, InitializeTakesANewIdOnlyWhenAsked) {
  TRecord record(&File());
  record.SetRecordNumber(2);
  record.SetRecordID(40);
  record.Initialize(false);
  EXPECT_EQ(record.GetRecordID(), 0);
  EXPECT_EQ(NumberBytes(record), 2);
  EXPECT_FALSE(record.Modified);
  record.Initialize(true);
  EXPECT_EQ(record.GetRecordID(), 1);
  record.Initialize(true);
  EXPECT_EQ(record.GetRecordID(), 2);
}

TEST_F(RecordTest, ComparingAndCopyingCoverTheWholeRecord) {
  TRecord a(&File());
  TRecord b(&File());
  std::vector<uint8_t> fields(16, 0);
  // Byte 10 is the first data byte of the field, behind its flag at 9.
  fields[10] = 7;
  fields[2] = 99;  // not a field: left alone by CopyRecordBuffer
  a.CopyRecordBuffer(fields.data());
  EXPECT_TRUE(a.Modified);
  EXPECT_EQ(a.GetRecordBufferPtr()[10], 7);
  EXPECT_EQ(a.GetRecordBufferPtr()[2], 0);
  EXPECT_FALSE(a.IsEqualTo(b));
  b.CopyRecordBuffer(fields.data());
  EXPECT_TRUE(a.IsEqualTo(b));
  b.SetIsDeleted(true);
  EXPECT_FALSE(a.IsEqualTo(b));
  EXPECT_TRUE(a.IsEqualToRecordBuffer(a.GetRecordBufferPtr()));

  TRecord shorter(&File());
  // Copying takes over 12 bytes, which include byte 10, yet the target keeps its own size of 16.
  shorter.SetRecordSize(12);
  shorter.RecordNumber = 3;
  shorter.Modified = true;
  a.Copy(shorter);
  EXPECT_EQ(a.RecordNumber, 3);
  EXPECT_TRUE(a.Modified);
  EXPECT_EQ(a.GetRecordBufferPtr()[10], 0);  // within the shorter size
  EXPECT_EQ(a.RecordSize, 16);
}

TEST_F(RecordTest, SortKeyBufferOnlyGrowsAndUseCountsStopAtZero) {
  TRecord record(&File());
  record.SetSortKeySize(100);
  const uint8_t* buffer = record.GetSortKeyBufferPtr();
  record.SetSortKeySize(10);
  EXPECT_EQ(record.GetSortKeyBufferPtr(), buffer);
  EXPECT_EQ(record.SortKeySize, 10);
  EXPECT_GE(record.SortKeyBufferSize, 100);
  // The count is already 0 and must not become negative.
  record.DecUseCount();
  EXPECT_EQ(record.UseCount, 0);
  record.IncUseCount();
  record.IncUseCount();
  record.ClearUseCount();
  EXPECT_EQ(record.UseCount, 0);
}

}  // namespace
