// Field values in record buffers: how strings, booleans, nulls and the auto-increment field are
// stored and read, and the lookups of field definitions.
#include <gtest/gtest.h>

#include <cstring>

#include "db/engine/cursor/cursor_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

// Puts values into a record buffer held in memory, gets them back through an open cursor and
// compares the value and the null flag. No test here appends the buffer to the table, so only the
// cursor's handling of the bytes is checked. The cases rest on the pool table's four fields: 1 is
// the record ID, 2 the name, 3 the points and 4 the team. Buffers start zeroed, or filled with
// 0xAB where a stray or missing write has to show.
class CursorFieldsTest : public TCursorTest {
 protected:
  // Each call starts from a zeroed buffer, so a result owes nothing to an earlier put. The 64
  // bytes leave ample room for a name, which is cut at 20 characters plus a zero.
  std::string NameAfterPut(TDataCursor& cursor, const std::string& text, bool* isNull = nullptr) {
    std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
    cursor.PutField(2, record.data(), text.c_str(), false, false);
    char value[64] = {};
    bool null = false;
    cursor.GetField(2, record.data(), value, null);
    if (isNull != nullptr) *isNull = null;
    return value;
  }
};

TEST_F(CursorFieldsTest, StringsLoseTrailingBlanksTakeTheirCaseAndFitTheField) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  bool isNull = false;
  EXPECT_EQ(NameAfterPut(cursor, "Smith   ", &isNull), "Smith");
  EXPECT_FALSE(isNull);
  EXPECT_EQ(NameAfterPut(cursor, "", &isNull), "");
  EXPECT_TRUE(isNull);
  // Trailing blanks go before the text counts as empty: four blanks leave nothing, and that is
  // null just like the empty string above.
  EXPECT_EQ(NameAfterPut(cursor, "    ", &isNull), "");
  EXPECT_TRUE(isNull);
  // 20 characters fit a field of 20 with its terminating zero; more are cut.
  EXPECT_EQ(NameAfterPut(cursor, std::string(30, 'x')), std::string(20, 'x'));
  TFieldDefinition name;
  cursor.GetFieldDefinitionByPos(2, name);
  // From here on this cursor stores the field in upper case, so the change comes last: the first
  // check above would otherwise get SMITH.
  name.CharCase = fcUpperCase;
  cursor.UpdateFieldDefinitionByPos(2, name);
  EXPECT_EQ(NameAfterPut(cursor, "mixed Case"), "MIXED CASE");
}

// A text put over an older, longer one leaves nothing of it behind, and a text read from the
// field's own place (a record's bytes put back) is stored as it stands, cut and trimmed alike.
TEST_F(CursorFieldsTest, AStringPutClearsItsWholePlaceAndMayComeFromThatPlace) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  TFieldDefinition name;
  cursor.GetFieldDefinitionByPos(2, name);
  // The field's place is one byte at Offset and then PhysicalSize bytes of value, hence the 1 + in
  // the length; the text itself starts at Offset + 1.
  const auto stored = [&](const std::vector<uint8_t>& record) {
    return std::vector<uint8_t>(record.begin() + name.Offset, record.begin() + name.Offset + 1 + name.PhysicalSize);
  };
  for (const std::string& text : {std::string("Smith"), std::string("tail  "), std::string(), std::string(30, 'y')}) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> fresh(cursor.RecordBufferSize, 0);
    cursor.PutField(2, fresh.data(), text.c_str(), false, false);
    // The 0xAB fill and the 25 z's would both show through if the put of the tested text left part
    // of the place unwritten, such as the bytes after its terminating zero.
    std::vector<uint8_t> reused(cursor.RecordBufferSize, 0xAB);
    cursor.PutField(2, reused.data(), std::string(25, 'z').c_str(), false, false);
    cursor.PutField(2, reused.data(), text.c_str(), false, false);
    EXPECT_EQ(stored(reused), stored(fresh));
    // Source and destination are the same bytes here, so a put that cleared the place before
    // reading the text would lose it.
    cursor.PutField(2, reused.data(), reused.data() + name.Offset + 1, false, false);
    EXPECT_EQ(stored(reused), stored(fresh));
  }
}

TEST_F(CursorFieldsTest, NullsIntegersAndTheAutoIncrementField) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  std::vector<uint8_t> record(cursor.RecordBufferSize, 0);
  const int32_t points = -42;
  cursor.PutField(3, record.data(), &points, false, false);
  int32_t read = 0;
  bool isNull = true;
  cursor.GetField(3, record.data(), &read, isNull);
  EXPECT_EQ(read, -42);
  EXPECT_FALSE(isNull);
  cursor.PutField(3, record.data(), nullptr, false, false);
  cursor.GetField(3, record.data(), &read, isNull);
  EXPECT_TRUE(isNull);
  // Reading a null also clears the destination, which still held -42.
  EXPECT_EQ(read, 0);
  // The auto-increment field is the record ID and never null.
  TDataCursor::PutRecordID(record.data(), 77);
  cursor.GetField(1, record.data(), &read, isNull);
  EXPECT_EQ(read, 77);
  EXPECT_FALSE(isNull);
  // With no destination only the null flag is asked for; field 3 is still null from the put above.
  cursor.GetPhysicalField(3, record.data(), nullptr, isNull);
  EXPECT_TRUE(isNull);
}

TEST_F(CursorFieldsTest, LookupsRefuseWhatTheListLacks) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  TFieldDefinition definition;
  cursor.GetFieldDefinitionByName("points", definition);
  EXPECT_EQ(definition.FieldNo, 3);
  EXPECT_TRUE(cursor.FieldExists("TEAM"));
  EXPECT_FALSE(cursor.FieldExists("Coach"));
  // Caught by hand, since the error context is checked as well as the code: entry 4 holds the
  // refused position as text.
  try {
    cursor.GetFieldDefinitionByPos(0, definition);
    ADD_FAILURE() << "position 0 was accepted";
  } catch (const EQORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode, QORVEX_OUTOFRANGE);
    EXPECT_EQ(GetErrorContext(4), "0");
  }
  EXPECT_EQ(RaisedCode([&] { cursor.GetFieldDefinitionByPos(5, definition); }), QORVEX_OUTOFRANGE);
  EXPECT_EQ(RaisedCode([&] { cursor.GetFieldDefinitionByNumber(9, definition); }), QORVEX_OUTOFRANGE);
  EXPECT_EQ(RaisedCode([&] { cursor.GetFieldDefinitionByName("Coach", definition); }), QORVEX_OUTOFRANGE);
  EXPECT_TRUE(cursor.GetPhysicalFieldDefinitionForFieldName("Name", definition));
  EXPECT_EQ(definition.FieldNo, 2);
  EXPECT_EQ(definition.Name.Get(), "Name");
}

TEST_F(CursorFieldsTest, ValuesOfFieldsOutsideTheTableAreRefusedAndTouchNothing) {
  CreatePool("Pool");
  TDataCursor& cursor = OpenCursor("Pool");
  std::vector<uint8_t> record(cursor.RecordBufferSize, 0xAB);
  const std::vector<uint8_t> before = record;
  const int32_t value = 5;
  int32_t read = -1;
  bool isNull = false;
  // 65537 is 65536 + 1: cut to 16 bits it would become field 1 and be accepted, so the range check
  // must see the full number.
  for (const int32_t field : {0, -1, 5, 65537}) {
    const auto get = [&] { cursor.GetField(field, record.data(), &read, isNull); };
    const auto getPhysical = [&] { cursor.GetPhysicalField(field, record.data(), &read, isNull); };
    const auto put = [&] { cursor.PutField(field, record.data(), &value, false, false); };
    const auto putPhysical = [&] { cursor.PutPhysicalField(field, record.data(), &value, false); };
    EXPECT_EQ(RaisedCode(get), QORVEX_OUTOFRANGE) << field;
    EXPECT_EQ(RaisedCode(getPhysical), QORVEX_OUTOFRANGE) << field;
    EXPECT_EQ(RaisedCode(put), QORVEX_OUTOFRANGE) << field;
    EXPECT_EQ(RaisedCode(putPhysical), QORVEX_OUTOFRANGE) << field;
  }
  EXPECT_EQ(record, before);
  EXPECT_EQ(read, -1);
  // The same positions inside the table read and write through both ways alike.
  cursor.PutPhysicalField(3, record.data(), &value, false);
  cursor.GetField(3, record.data(), &read, isNull);
  EXPECT_EQ(read, 5);
  EXPECT_FALSE(isNull);
}
