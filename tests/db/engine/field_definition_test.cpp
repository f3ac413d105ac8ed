/*
 * Checks the fixed-layout definitions of fields and indexes as plain memory, without a file,
 * session or table. The width functions run over a list of types, and the other tests set members
 * and then read the texts back or look at the raw bytes. Those byte positions are part of the file
 * format, so a member that moves or changes its width breaks tables already on disk.
 */
#include "db/engine/field_definition.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/engine/index_definition.h"
#include "db/engine/index_keys.h"

namespace {

struct TWidthCase {
  // A plain number, so that a case can name a type such as 13 or 200 by its value; the test casts
  // it to TDataType.
  uint8_t Type;
  uint8_t Size;
  uint8_t Record;  // PhysicalSize
  int32_t Key;     // GetIndexedSize
};

TEST(FieldDefinition, WidthRuleGivesEveryTypeItsRecordAndKeyWidth) {
  // A string takes one byte more than its size, 251 for 250, while dtBytes takes its size alone.
  // Only dtBCD differs between record and key here: 34 bytes against 8.
  const TWidthCase cases[] = {
      {dtString, 1, 2, 2},      {dtString, 250, 251, 251}, {dtDate, 0, 4, 4},    {dtBlob, 0, 8, 8},
      {dtBoolean, 0, 2, 2},     {dtSmallInt, 0, 2, 2},     {dtInteger, 0, 4, 4}, {dtFloat, 0, 8, 8},
      {dtBCD, 0, 34, 8},        {dtBytes, 250, 250, 250},  {dtBytes, 1, 1, 1},   {dtTime, 0, 4, 4},
      {dtTimeStamp, 0, 8, 8},   {dtWord, 0, 2, 2},         {13, 0, 4, 4},        {14, 0, 10, 10},
      {dtVarBytes, 17, 17, 17}, {dtLargeInt, 0, 8, 8},     {dtUnknown, 0, 0, 0}, {16, 5, 5, 5},
      {200, 0, 0, 0},
  };
  for (const TWidthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.Type} << " size " << int{c.Size});
    TFieldDefinition field;
    field.DataType = static_cast<TDataType>(c.Type);
    field.Size = c.Size;
    field.Decimals = 3;
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    EXPECT_EQ(field.PhysicalSize, c.Record);
    EXPECT_EQ(field.PhysicalDecimals, 3);
    EXPECT_EQ(GetIndexedSize(field), c.Key);
  }
}

TEST(FieldDefinition, TextsZeroEveryByteAfterTheirEnd) {
  TFieldDefinition field;
  // This name fills all 30 characters, so the two of "Id" would leave 28 old ones behind if Set
  // did not clear them.
  field.Name.Set("AVeryLongFieldNameOfThirtyChar");
  field.Name.Set("Id");
  EXPECT_EQ(field.Name.Get(), "Id");
  for (std::size_t i = 2; i < sizeof(field.Name.Chars); ++i) EXPECT_EQ(field.Name.Chars[i], 0) << i;
  // A text longer than the room keeps what fits.
  field.Description.Set(std::string(60, 'd'));
  EXPECT_EQ(field.Description.Length, 50);
  EXPECT_EQ(field.Description.Get(), std::string(50, 'd'));
}

TEST(FieldDefinition, DamagedLengthByteNeverReadsPastTheText) {
  TFieldDefinition field;
  field.Name.Set("abc");
  field.Name.Length = 255;
  EXPECT_EQ(field.Name.Get().size(), 30u);
}

TEST(FieldDefinition, FieldsLieWhereTheFileHasThem) {
  TFieldDefinition field;
  field.FieldNo = 0x0102;
  field.Name.Set("N");
  field.Offset = 0x0A0B;
  field.OriginFieldNo = 7;
  uint8_t bytes[sizeof(TFieldDefinition)];
  std::memcpy(bytes, &field, sizeof(bytes));
  EXPECT_EQ(bytes[0], 0x02);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 'N');
  // Words are stored low byte first: 0x0A0B gives 0x0B at 90 and 0x0A at 91.
  EXPECT_EQ(bytes[90], 0x0B);
  EXPECT_EQ(bytes[91], 0x0A);
  EXPECT_EQ(bytes[355], 7);
}

TEST(IndexDefinition, KeyFieldsAreLittleEndianWords) {
  TIndexDefinition index;
  index.KeyFields[0] = 3;
  index.KeyFields[15] = 0x1234;
  uint8_t bytes[sizeof(TIndexDefinition)];
  std::memcpy(bytes, &index, sizeof(bytes));
  EXPECT_EQ(bytes[54], 3);
  // Word 15 starts 30 bytes after word 0, at byte 84.
  EXPECT_EQ(bytes[54 + 30], 0x34);
  EXPECT_EQ(bytes[54 + 31], 0x12);
  EXPECT_EQ(index.KeyFields[15], 0x1234);
  EXPECT_EQ(index.KeyFields[1], 0);
}

}  // namespace
