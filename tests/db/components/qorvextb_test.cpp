/*
 * Pins down the constant maps between engine types and field types, the size rule for
 * restructuring, the message texts and the test for path-like database names. The two directions
 * of the type maps meet in the round trip: a field type gives an engine type and a subtype, and
 * the engine type alone leads back to a field type. Nothing here opens a database or keeps state
 * between tests.
 */
#include "db/components/qorvextb.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace {

TEST(QorvexTypeMaps, EngineTypesMapToFieldTypes) {
  const struct {
    uint8_t engineType;
    TFieldType fieldType;
  } cases[] = {{0, ftUnknown},  {1, ftString},    {2, ftDate},      {3, ftBlob},      {4, ftBoolean},
               {5, ftSmallint}, {6, ftInteger},   {7, ftFloat},     {8, ftBCD},       {9, ftBytes},
               {10, ftTime},    {11, ftDateTime}, {12, ftWord},     {13, ftInteger},  {14, ftUnknown},
               {15, ftVarBytes}, {16, ftUnknown}, {17, ftUnknown},  {18, ftLargeint}, {19, ftLargeint},
               {20, ftADT},     {21, ftArray},    {22, ftReference}, {23, ftDataSet}};
  // Ties the list to the map's full size of 24, so a type added to the map fails here until it
  // gets a row.
  ASSERT_EQ(std::size(cases), DataTypeMap.size());
  for (const auto& c : cases) EXPECT_EQ(DataTypeMap[c.engineType], c.fieldType) << int(c.engineType);
}

TEST(QorvexTypeMaps, BlobSubtypesMapToFieldTypes) {
  // The map starts at FirstBlobSubType, so that value is taken off each subtype to get the index.
  EXPECT_EQ(BlobTypeMap[22 - FirstBlobSubType], ftMemo);
  EXPECT_EQ(BlobTypeMap[24 - FirstBlobSubType], ftFmtMemo);
  EXPECT_EQ(BlobTypeMap[26 - FirstBlobSubType], ftGraphic);
  EXPECT_EQ(BlobTypeMap[28 - FirstBlobSubType], ftTypedBinary);
  EXPECT_EQ(BlobTypeMap[33 - FirstBlobSubType], ftMemo);
  for (int subType : {23, 25, 27, 29, 30, 31, 32, 34, 35, 36}) {
    EXPECT_EQ(BlobTypeMap[subType - FirstBlobSubType], ftBlob) << subType;
  }
}

// Every field type that the engine stores goes there and back as itself or as its base type.
TEST(QorvexTypeMaps, FieldTypesRoundTripThroughTheEngine) {
  const struct {
    TFieldType fieldType;
    uint8_t engineType;
    uint16_t subType;
    TFieldType back;
  } cases[] = {{ftString, 1, 0, ftString},     {ftSmallint, 5, 0, ftSmallint}, {ftInteger, 6, 0, ftInteger},
               {ftWord, 12, 0, ftWord},        {ftBoolean, 4, 0, ftBoolean},   {ftFloat, 7, 0, ftFloat},
               {ftCurrency, 7, 21, ftFloat},   {ftBCD, 8, 0, ftBCD},           {ftDate, 2, 0, ftDate},
               {ftTime, 10, 0, ftTime},        {ftDateTime, 11, 0, ftDateTime}, {ftBytes, 9, 0, ftBytes},
               {ftVarBytes, 15, 0, ftVarBytes}, {ftAutoInc, 6, 29, ftInteger}, {ftBlob, 3, 0, ftBlob},
               {ftMemo, 3, 22, ftBlob},        {ftGraphic, 3, 26, ftBlob},     {ftFmtMemo, 3, 24, ftBlob},
               {ftTypedBinary, 3, 28, ftBlob}, {ftFixedChar, 1, 31, ftString}, {ftWideString, 1, 32, ftString},
               {ftLargeint, 18, 0, ftLargeint}, {ftGuid, 1, 0, ftString},      {ftVariant, 0, 0, ftUnknown},
               {ftTimeStamp, 0, 0, ftUnknown}, {ftFMTBcd, 0, 0, ftUnknown},    {ftCursor, 17, 0, ftUnknown}};
  for (const auto& c : cases) {
    EXPECT_EQ(FldTypeMap[c.fieldType], c.engineType) << int(c.fieldType);
    EXPECT_EQ(FldSubTypeMap[c.fieldType], c.subType) << int(c.fieldType);
    // The way back uses the engine type and not the subtype, so types that differ only by subtype
    // merge: ftCurrency is stored as 7 with subtype 21 and returns as ftFloat.
    EXPECT_EQ(DataTypeMap[FldTypeMap[c.fieldType]], c.back) << int(c.fieldType);
  }
}

TEST(QorvexTypeMaps, RestructureSizesFollowTheRule) {
  const struct {
    TFieldType type;
    int size;
    bool valid;
  } cases[] = {{ftString, 0, false},  {ftString, 1, true},   {ftString, 250, true}, {ftString, 251, false},
               {ftBytes, 250, true},  {ftVarBytes, 0, false}, {ftFixedChar, 10, true}, {ftBCD, 32, true},
               {ftBCD, 33, false},    {ftInteger, 0, true},  {ftInteger, 4, false}, {ftMemo, 0, true},
               {ftMemo, 1, false}};
  for (const auto& c : cases) {
    // Strings take 1 to 250 and BCD goes up to 32, while ftInteger and ftMemo pass with 0 and are
    // refused with 4 and 1.
    EXPECT_EQ(ValidRestructureFieldSize(c.type, c.size), c.valid) << int(c.type) << " " << c.size;
    if (!c.valid) {
      EXPECT_THROW(CheckRestructureFieldSize(c.type, c.size), EDatabaseError);
    }
  }
}

TEST(QorvexMessages, NamesFillThePlaceholder) {
  EXPECT_EQ(FormatMessage(SInvalidSessionName, "Remote"), "Session name Remote is not valid.");
  // This text has no placeholder, so the argument is left out without an error.
  EXPECT_EQ(FormatMessage(SSessionNameMissing, "x"), "Session name is missing.");
  try {
    DatabaseErrorFmt(SEndTransError, "DATA_NCAA");
    // Reached only if nothing was raised; otherwise control goes straight to the handler.
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(error.Message(), "Database DATA_NCAA has no active transaction.");
  }
}

TEST(QorvexNames, PathsAreNotDatabaseNames) {
  EXPECT_TRUE(IsPathDatabaseName(""));
  EXPECT_TRUE(IsPathDatabaseName("/tmp/data"));
  // A drive letter without any slash is enough to count as a path.
  EXPECT_TRUE(IsPathDatabaseName("C:data"));
  EXPECT_TRUE(IsPathDatabaseName("data\\ncaa"));
  EXPECT_FALSE(IsPathDatabaseName("DATA_NCAA"));
}

}  // namespace
