/*
 * Checks how memory tables are saved to and loaded from a binary stream, byte by byte and value by
 * value. Most tests fill a source table, save it to a byte vector, compare or patch those bytes,
 * load them into another open table with different fields, and compare the two. The load replaces
 * the fields of the receiving table, so a mismatch with its own fields is expected and harmless.
 * The damaged inputs are made by editing a good file, which keeps the rest of it valid and points
 * each expected error at one change. Each test gets a format object of its own from the fixture.
 */
#include "memtable/rvx_binary_stream_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/mem_table_rows.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_mem_table.h"
#include "platform/base/currency.h"
#include "platform/base/date_time.h"
#include "platform/data/field.h"
#include "platform/io/memory_stream.h"
#include "platform/io/stream.h"

namespace {

using memtable_test::AddField;
using memtable_test::AddRow;
using Bytes = std::vector<uint8_t>;

// Copies the whole stream from its start, whatever its position, so it can be called straight
// after a save. An empty stream skips memcpy, which must not be given a null pointer even for zero
// bytes.
Bytes BytesOf(TMemoryStream& stream) {
  Bytes bytes(static_cast<std::size_t>(stream.Size()));
  if (!bytes.empty()) std::memcpy(bytes.data(), stream.Memory(), bytes.size());
  return bytes;
}

// Truncating first keeps the tail of a longer earlier image from surviving behind a shorter new
// one. Writing leaves the position at the end, so it is set back to 0 for the load to read from
// the first byte.
void Fill(TMemoryStream& stream, const Bytes& bytes) {
  stream.SetSize(0);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// Catches Exception and what derives from it; anything else escapes and fails the test. An action
// that raises nothing gives a text that matches no expected message, so a missing error shows up
// as an ordinary mismatch.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// The exchange record: Id, PlayerName, TiePoints and the 64 game picks r0g1 .. r6g1.
std::vector<std::string> PickFieldNames() {
  // The order of the names is the order of the fields in the file, so the fixed offsets depend on
  // it. Rounds 1 to 6 add 32 + 16 + 8 + 4 + 2 + 1 = 63 names to the first one.
  std::vector<std::string> names{"r0g1"};
  const int games[] = {32, 16, 8, 4, 2, 1};
  for (int round = 1; round <= 6; ++round) {
    for (int g = 1; g <= games[round - 1]; ++g) names.push_back("r" + std::to_string(round) + "g" + std::to_string(g));
  }
  return names;
}

// Adds 3 + 64 = 67 fields, the count that the layout test looks for in the data-type header.
void AddExchangeFields(TrvxMemTable& table) {
  AddField(table, "Id", ftInteger);
  AddField(table, "PlayerName", ftString, 30);
  AddField(table, "TiePoints", ftInteger);
  for (const std::string& name : PickFieldNames()) AddField(table, name, ftInteger);
}

Bytes SaveTable(TrvxMemTable& table, TrvxBinaryStreamFormat& format) {
  TMemoryStream stream;
  table.SaveToStreamViaFormat(stream, &format);
  return BytesOf(stream);
}

// Opens a table with one unrelated field before loading, so the fields found afterwards must have
// come from the stream. Errors of the load pass through to the caller, and the returned pointer
// owns the table.
TComponentPtr<TrvxMemTable> Loaded(const Bytes& bytes, TrvxBinaryStreamFormat& format) {
  TComponentPtr<TrvxMemTable> copy = MakeComponent<TrvxMemTable>();
  AddField(*copy, "x", ftInteger);
  copy->Open();
  TMemoryStream stream;
  Fill(stream, bytes);
  copy->LoadFromStreamViaFormat(stream, &format);
  return copy;
}

class BinaryFormatTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no setting or leftover state of the
  // format passes from one test to the next.
  TComponentPtr<TrvxBinaryStreamFormat> Format = MakeComponent<TrvxBinaryStreamFormat>();
};

// The picks file of a player with a seven-character name, a tie-break of 150, no play-in game
// and picks below 128 has a fixed size and fixed offsets; it loads and saves to the same bytes.
TEST_F(BinaryFormatTest, ExchangeFileHasItsKnownLayoutAndRoundTrips) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddExchangeFields(*table);
  table->Open();
  PrvxRecord row = AddRow(*table, {{"Id", 1}, {"PlayerName", "Abcdefg"}, {"TiePoints", 150}});
  const std::vector<std::string> picks = PickFieldNames();
  for (std::size_t i = 0; i < picks.size(); ++i) {
    // The first pick is -1 and the others run from 2 (i = 1) to 64 (i = 63). Each fits in a signed
    // byte and takes three bytes in the record, which the fixed record size relies on.
    table->PopulateField(row, &table->FieldByName(picks[i]), i == 0 ? -1 : static_cast<int>(i % 64) + 1);
  }
  const Bytes bytes = SaveTable(*table, *Format);
  // An integer field's definition takes 29 bytes plus twice its name's length: 37 for the 34 picks
  // with four-character names, 39 for the 30 with five. With 33 for Id, 48 for PlayerName and 47
  // for TiePoints that makes 2556, and the 8 bytes before the first definition put the end of the
  // list at 2564.
  ASSERT_EQ(bytes.size(), 2920u);
  // Four signature bytes, a 16-bit number (tag 0x03), then 0x01 opening the definition list,
  // followed by the whole definition of Id: strings are tag 0x06, a length byte and the
  // characters, small numbers are tag 0x02 and one byte.
  const Bytes head{0x54, 0x50, 0x46, 0x30, 0x03, 0xFB, 0x00, 0x01, 0x06, 0x02, 0x49, 0x64, 0x06, 0x07, 0x49, 0x6E,
                   0x74, 0x65, 0x67, 0x65, 0x72, 0x02, 0x00, 0x06, 0x02, 0x49, 0x64, 0x06, 0x00, 0x02, 0x0A, 0x08,
                   0x08, 0x06, 0x04, 0x44, 0x61, 0x74, 0x61, 0x06, 0x00};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(bytes[2564], 0x00);  // end of the field-definition list
  // 0x01 opens a list and 0x00 closes it, so these two bytes are a list with nothing in it.
  EXPECT_EQ(bytes[2565], 0x01);
  EXPECT_EQ(bytes[2566], 0x00);
  // The header opens and gives the field count as a one-byte integer. Two bytes for each of the 67
  // types follow from 2570, which puts the closing byte at 2570 + 134 = 2704.
  EXPECT_EQ((Bytes{bytes[2567], bytes[2568], bytes[2569]}), (Bytes{0x01, 0x02, 67}));
  EXPECT_EQ(bytes[2704], 0x00);  // end of the data-type header
  EXPECT_EQ(bytes[2705], 0x01);
  // The record's bytes add up as 1 to open, 2 for the status, 3 for Id, 10 for the name, 4 for the
  // tie-break (150 needs 16 bits), 64 x 3 for the picks and 1 to close: 213.
  EXPECT_EQ(bytes[2706], 0x01);  // the one record: 213 bytes
  EXPECT_EQ(bytes[2706 + 212], 0x00);
  // Closes the record list and is the last byte of the file, 2706 + 213.
  EXPECT_EQ(bytes[2919], 0x00);

  TComponentPtr<TrvxMemTable> imported = MakeComponent<TrvxMemTable>();
  AddField(*imported, "Other", ftString, 5);
  imported->Open();
  TMemoryStream stream;
  Fill(stream, bytes);
  imported->LoadFromStreamViaFormat(stream, Format.get());
  ASSERT_EQ(imported->FieldCount(), 67);
  ASSERT_EQ(imported->RecordCount(), 1);
  EXPECT_EQ(imported->FieldByName("PlayerName").AsString(), "Abcdefg");
  EXPECT_EQ(imported->FieldByName("TiePoints").AsInteger(), 150);
  EXPECT_EQ(imported->FieldByName("r0g1").AsInteger(), -1);
  // Saving the loaded table again must give identical bytes, which also covers the parts of the
  // field definitions that the value checks above do not look at.
  EXPECT_EQ(SaveTable(*imported, *Format), bytes);
}

// Integers take the smallest tag that holds them; a null is one byte; strings change form at
// 256 bytes and with any byte outside 7-bit ASCII. Each value survives the trip.
TEST_F(BinaryFormatTest, ValuesTakeTheirTaggedFormsAndComeBack) {
  struct Case {
    Variant Value;
    Bytes Expected;  // null flag, tag and payload
  };
  const std::string s255(255, 'a'), s256(256, 'b');
  // Tag 0x06 has a single length byte, so 255 characters is the longest string it can carry.
  Bytes tag255{0x08, 0x06, 0xFF};
  tag255.insert(tag255.end(), s255.begin(), s255.end());
  // Tag 0x0C has a four-byte length, low byte first: 256 is 00 01 00 00.
  Bytes tag256{0x08, 0x0C, 0x00, 0x01, 0x00, 0x00};
  tag256.insert(tag256.end(), s256.begin(), s256.end());
  // The integer cases sit on both sides of each size limit: 127 fits one byte and 128 takes two,
  // -32768 fits two and 32768 takes four. In the last case the length under tag 0x14 counts UTF-8
  // bytes, not characters: the four characters become five bytes because E9 turns into C3 A9.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"int", {127, {0x08, 0x02, 0x7F}}},
      {"int", {-128, {0x08, 0x02, 0x80}}},
      {"int", {128, {0x08, 0x03, 0x80, 0x00}}},
      {"int", {-32768, {0x08, 0x03, 0x00, 0x80}}},
      {"int", {32768, {0x08, 0x04, 0x00, 0x80, 0x00, 0x00}}},
      {"int", {-1, {0x08, 0x02, 0xFF}}},
      {"int", {Null(), {0x09}}},
      {"text", {s255, tag255}},
      {"text", {s256, tag256}},
      {"text", {std::string("Jos\xE9"), {0x08, 0x14, 0x05, 0x00, 0x00, 0x00, 'J', 'o', 's', 0xC3, 0xA9}}},
  };
  for (const auto& [field, c] : cases) {
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "int", ftInteger);
    AddField(*table, "text", ftString, 300);
    table->Open();
    // Only the field under test is given a value; the other stays null and adds its single 0x09
    // byte to the record.
    AddRow(*table, {{field.c_str(), c.Value}});
    const Bytes bytes = SaveTable(*table, *Format);
    // The record: 01, status 02 00, the other field null (09), the value, 00 00.
    Bytes record{0x01, 0x02, 0x00};
    // Values are written in field order, so the null of "int" comes before a "text" value, and the
    // null of "text" comes after an "int" value.
    if (field == "text") record.push_back(0x09);
    record.insert(record.end(), c.Expected.begin(), c.Expected.end());
    if (field == "int") record.push_back(0x09);
    // The first zero closes the record and the second closes the record list.
    record.push_back(0x00);
    record.push_back(0x00);
    ASSERT_GE(bytes.size(), record.size());
    // The record list is the last part of the file, so the expected bytes are compared with its
    // tail and the definitions before it need not be spelled out.
    EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(record.size()), bytes.end()), record) << field;

    TComponentPtr<TrvxMemTable> copy = MakeComponent<TrvxMemTable>();
    AddField(*copy, "x", ftInteger);
    copy->Open();
    TMemoryStream stream;
    Fill(stream, bytes);
    copy->LoadFromStreamViaFormat(stream, Format.get());
    ASSERT_EQ(copy->RecordCount(), 1);
    if (VarIsNull(c.Value)) {
      EXPECT_TRUE(copy->FieldByName(field).IsNull());
    } else {
      // Comparing as text lets one check serve both the integer and the string cases.
      EXPECT_EQ(copy->FieldByName(field).AsString(), c.Value.AsString());
    }
  }
}

TEST_F(BinaryFormatTest, EmptyTableIsDefinitionsHeaderAndEmptyRecordList) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "A", ftInteger);
  table->Open();
  const Bytes bytes = SaveTable(*table, *Format);
  // In order: the end of the field definitions, an empty list (01 00), the data-type header (01, a
  // count of one as 02 01, the type as 02 03, 00) and the empty record list (01 00).
  const Bytes tail{0x00, 0x01, 0x00, 0x01, 0x02, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00};
  EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);
}

// Every type a stream can define survives a save and a load.
TEST_F(BinaryFormatTest, EveryLoadableTypeRoundTrips) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "S", ftString, 10);
  AddField(*table, "Small", ftSmallint);
  AddField(*table, "Int", ftInteger);
  AddField(*table, "W", ftWord);
  AddField(*table, "B", ftBoolean);
  AddField(*table, "F", ftFloat);
  AddField(*table, "C", ftCurrency);
  AddField(*table, "D", ftDate);
  AddField(*table, "DT", ftDateTime);
  AddField(*table, "Big", ftLargeint);
  AddField(*table, "Wide", ftWideString, 4);
  table->Open();
  // 2.5, 45000.0 and 45000.25 are exact in binary, so the checks below can ask for equality. The
  // currency is compared as its count of ten-thousandths, 123456, and the wide string fills its
  // field's size of four with two characters outside ASCII.
  AddRow(*table, {{"S", "hello"},
                  {"Small", -300},
                  {"Int", 1 << 30},
                  {"W", 65535},
                  {"B", true},
                  {"F", 2.5},
                  {"C", 12.3456},
                  {"D", 45000.0},
                  {"DT", 45000.25},
                  {"Big", Variant(int64_t{9007199254740993})},
                  {"Wide", "\xE9t\xE9s"}});
  const Bytes bytes = SaveTable(*table, *Format);
  TComponentPtr<TrvxMemTable> copy = MakeComponent<TrvxMemTable>();
  AddField(*copy, "x", ftInteger);
  copy->Open();
  TMemoryStream stream;
  Fill(stream, bytes);
  copy->LoadFromStreamViaFormat(stream, Format.get());
  ASSERT_EQ(copy->RecordCount(), 1);
  EXPECT_EQ(copy->FieldByName("S").AsString(), "hello");
  EXPECT_EQ(copy->FieldByName("Small").AsInteger(), -300);
  EXPECT_EQ(copy->FieldByName("Int").AsInteger(), 1 << 30);
  EXPECT_EQ(copy->FieldByName("W").AsInteger(), 65535);
  EXPECT_TRUE(copy->FieldByName("B").AsBoolean());
  EXPECT_EQ(copy->FieldByName("F").AsFloat(), 2.5);
  EXPECT_EQ(copy->FieldByName("C").AsCurrency().Scaled(), 123456);
  EXPECT_EQ(copy->FieldByName("D").AsDateTime(), 45000.0);
  EXPECT_EQ(copy->FieldByName("DT").AsDateTime(), 45000.25);
  // Above 2^53: a trip through a double would lose the last digit.
  EXPECT_EQ(copy->FieldByName("Big").AsLargeInt(), 9007199254740993);
  EXPECT_EQ(copy->FieldByName("Wide").AsString(), "\xE9t\xE9s");
  EXPECT_EQ(SaveTable(*copy, *Format), bytes);
}

// A BCD amount is written as its value in the extended form and read back to the same
// ten-thousandth across the whole range, near its ends too, where the extended form holds
// amounts to a fraction of a ten-thousandth.
TEST_F(BinaryFormatTest, EveryBcdAmountRoundTrips) {
  // The largest amount is about 922337203685477.5807. At that size the extended form steps by
  // 2^-14, about 0.00006, so the written value is off by at most 0.00003, less than half a
  // ten-thousandth, and rounding to the nearest one recovers the amount.
  std::vector<int64_t> amounts = {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, 5895273146502210640,
                                  -6755436638858851182, 8639803041319844921, 123456, -1, 0};
  // The fixed seed gives the same amounts on each run, so a failure can be repeated.
  std::mt19937_64 random(1108);
  for (int i = 0; i < 2000; ++i) {
    // Shifting by 0 to 11 bits varies the size of the amounts while keeping them large, where the
    // rounding is tightest.
    const auto amount = static_cast<int64_t>(random() >> (random() % 12));
    // Every second amount changes sign. INT64_MIN is kept as it is because its negation does not
    // fit in 64 bits and would overflow.
    amounts.push_back(i % 2 == 0 || amount == INT64_MIN ? amount : -amount);
  }
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "Bcd", ftBCD, 4);
  table->Open();
  for (const int64_t amount : amounts) AddRow(*table, {{"Bcd", Variant(Currency::FromScaled(amount))}});
  TComponentPtr<TrvxMemTable> copy = Loaded(SaveTable(*table, *Format), *Format);
  std::vector<int64_t> loaded;
  // The rows are read in the order the table gives them, and comparing whole vectors also catches
  // a lost, repeated or moved record.
  for (copy->First(); !copy->Eof(); copy->Next()) loaded.push_back(copy->FieldByName("Bcd").AsCurrency().Scaled());
  EXPECT_EQ(loaded, amounts);
}

// A file from outside may say anything: each kind of bad content gets a clear error, and the
// table stays open, unlocked and usable.
TEST_F(BinaryFormatTest, BadStreamsFailCleanlyAndLeaveTheTableUsable) {
  TComponentPtr<TrvxMemTable> source = MakeComponent<TrvxMemTable>();
  AddField(*source, "A", ftInteger);
  AddField(*source, "S", ftString, 5);
  AddField(*source, "C", ftCurrency);
  source->Open();
  AddRow(*source, {{"A", 1}, {"S", "x"}, {"C", 1.0}});
  const Bytes good = SaveTable(*source, *Format);
  // Returns a copy of the good file with the first match of a byte pattern exchanged for another,
  // which may differ in length. The pattern must be long enough to hit the intended place first:
  // the name S is searched together with the start of its type name, so that another string of the
  // same text is not matched.
  auto replaced = [&good](const Bytes& from, const Bytes& to) {
    Bytes bytes = good;
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end());
    at = bytes.erase(at, at + static_cast<long>(from.size()));
    bytes.insert(at, to.begin(), to.end());
    return bytes;
  };
  const Bytes integerName{0x06, 0x07, 'I', 'n', 't', 'e', 'g', 'e', 'r'};
  // The type name followed by the size 5 as a one-byte integer. The cases below put -1 (02 FF) or
  // 0x40000000 (tag 04, four bytes, low byte first) in place of that size.
  const Bytes stringSize{0x06, 0x06, 'S', 't', 'r', 'i', 'n', 'g', 0x02, 0x05};
  // Cutting five bytes off the good file removes the two closing zeros and the last three bytes of
  // the currency, so the stream ends inside a value. In the header case the count drops from 3 to
  // 2 and the third type goes with it, while the record still holds three values.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{}, "Stream read error"},
      {{'X', 'P', 'F', '0'}, "Invalid stream format"},
      {Bytes(good.begin(), good.end() - 5), "Stream read error"},
      {replaced(integerName, {0x06, 0x03, 'A', 'D', 'T'}), "Unknown field type (ADT)"},
      {replaced(integerName, {0x06, 0x06, 'C', 'u', 'r', 's', 'o', 'r'}), "Unknown field type (Cursor)"},
      {replaced({0x06, 0x01, 'S', 0x06, 0x06}, {0x06, 0x01, 'A', 0x06, 0x06}), "Duplicate field name 'A'"},
      {replaced({0x06, 0x01, 'S', 0x06, 0x06}, {0x06, 0x00, 0x06, 0x06}), "Field name missing"},
      {replaced(stringSize, {0x06, 0x06, 'S', 't', 'r', 'i', 'n', 'g', 0x02, 0xFF}), "Invalid field size"},
      // A BCD size that a definition takes and the field does not (at most 4 decimals).
      {replaced({0x06, 0x07, 'I', 'n', 't', 'e', 'g', 'e', 'r', 0x02, 0x00}, {0x06, 0x03, 'B', 'C', 'D', 0x02, 0x05}),
       "Invalid field size"},
      {replaced(stringSize, {0x06, 0x06, 'S', 't', 'r', 'i', 'n', 'g', 0x04, 0x00, 0x00, 0x00, 0x40}),
       "Invalid field size"},
      {replaced({0x06, 0x04, 'D', 'a', 't', 'a'}, {0x06, 0x06, 'L', 'o', 'o', 'k', 'u', 'p'}),
       "Field kind Lookup cannot be loaded (A)"},
      // The data-type header claims fewer fields than the records carry.
      {replaced({0x01, 0x02, 0x03, 0x02, 0x03, 0x02, 0x01, 0x02, 0x07, 0x00}, {0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0x01, 0x00}),
       "Invalid property value"},
      // An update status outside 0 to 3.
      {replaced({0x01, 0x01, 0x02, 0x00, 0x08, 0x02, 0x01}, {0x01, 0x01, 0x02, 0x07, 0x08, 0x02, 0x01}),
       "Invalid property value"},
  };
  for (const auto& [bytes, message] : cases) {
    // Each case starts with a new table holding a row of its own, so damage done by one bad stream
    // cannot hide or cause a failure in the next.
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "Keep", ftInteger);
    table->Open();
    AddRow(*table, {{"Keep", 5}});
    TMemoryStream stream;
    Fill(stream, bytes);
    EXPECT_EQ(MessageOf([&] { table->LoadFromStreamViaFormat(stream, Format.get()); }), message);
    EXPECT_TRUE(table->Active()) << message;
    // A load that fails part way must still leave its loading state: back to browsing, with index
    // upkeep on and the controls enabled.
    EXPECT_EQ(table->GetTableState(), mtstBrowse);
    EXPECT_TRUE(table->EnableIndexes());
    EXPECT_FALSE(table->ControlsDisabled());
    // Unlocked: another thread could take the store now; here, a save runs through.
    EXPECT_NO_THROW(SaveTable(*table, *Format)) << message;
  }
}

// An index definition the table could not open with is refused before the table is rebuilt:
// the table keeps its fields, rows and indexes, open.
TEST_F(BinaryFormatTest, RefusedIndexDefinitionsLeaveTheTableAsItWas) {
  TComponentPtr<TrvxMemTable> source = MakeComponent<TrvxMemTable>();
  AddField(*source, "A", ftInteger);
  AddField(*source, "M", ftMemo);
  source->Open();
  source->AddIndex("IX", "A", {});
  const Bytes good = SaveTable(*source, *Format);
  // The index's name followed by its field list, as strings of four and three bytes.
  const Bytes indexHead{0x06, 0x02, 'I', 'X', 0x06, 0x01, 'A'};
  auto withIndexFields = [&](const Bytes& fields) {
    Bytes bytes = good;
    auto at = std::search(bytes.begin(), bytes.end(), indexHead.begin(), indexHead.end());
    EXPECT_NE(at, bytes.end());
    // Skips the four bytes of the name and removes the three of the field list; erase returns the
    // place where the new list goes in.
    at = bytes.erase(at + 4, at + 7);
    bytes.insert(at, fields.begin(), fields.end());
    return bytes;
  };
  // The fields that the stream defines are A and the memo M, so Z names none of them. In the last
  // case the second entry, after the semicolon, has options but an empty name.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {withIndexFields({0x06, 0x01, 'M'}), "Can't index on field M"},
      {withIndexFields({0x06, 0x00}), "Missing Name or FieldNames in IndexDef!"},
      {withIndexFields({0x06, 0x01, 'Z'}), "Field 'Z' not found"},
      // Options with no field before them.
      {withIndexFields({0x06, 0x03, ':', 'N', 'T'}), "Field '' not found"},
      {withIndexFields({0x06, 0x05, 'A', ';', ' ', ':', 'D'}), "Field '' not found"},
  };
  for (const auto& [bytes, message] : cases) {
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "Keep", ftInteger);
    table->Open();
    AddRow(*table, {{"Keep", 5}});
    TMemoryStream stream;
    Fill(stream, bytes);
    EXPECT_EQ(MessageOf([&] { table->LoadFromStreamViaFormat(stream, Format.get()); }), message);
    ASSERT_TRUE(table->Active()) << message;
    EXPECT_EQ(table->GetTableState(), mtstBrowse);
    // One field, still named Keep and still holding 5, shows that the definitions in the stream
    // were not applied before the index was refused.
    ASSERT_EQ(table->FieldCount(), 1) << message;
    table->First();
    EXPECT_EQ(table->FieldByName("Keep").AsInteger(), 5) << message;
    EXPECT_NO_THROW(SaveTable(*table, *Format)) << message;
  }
  // An index field with its options names the field before the colon.
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  // This table has no fields and was not opened beforehand; the load brings the fields and opens
  // it.
  TMemoryStream stream;
  Fill(stream, withIndexFields({0x06, 0x03, 'A', ':', 'D'}));
  table->LoadFromStreamViaFormat(stream, Format.get());
  EXPECT_TRUE(table->Active());
}

TEST_F(BinaryFormatTest, CurrencyThatIsNotANumberIsRefused) {
  TComponentPtr<TrvxMemTable> source = MakeComponent<TrvxMemTable>();
  AddField(*source, "C", ftCurrency);
  source->Open();
  AddRow(*source, {{"C", 1.0}});
  Bytes bytes = SaveTable(*source, *Format);
  // The record ends: 0x05 and ten bytes of float, then 00 00.
  const std::size_t at = bytes.size() - 12;
  ASSERT_EQ(bytes[at - 1], 0x05);
  // The ten bytes are an extended float, low byte first, with sign and exponent in the last two.
  // Exponent 7FFF with a top mantissa byte of C0 is not a number, and with 80 it is infinity. The
  // third is finite: exponent 0x4080 less the bias 16383 is 129, so the value is 2^129, far past
  // the 64-bit count of ten-thousandths.
  for (const Bytes& value : {Bytes{0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}, Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F},
                             Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x40}}) {
    std::copy(value.begin(), value.end(), bytes.begin() + static_cast<long>(at));
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "x", ftInteger);
    table->Open();
    TMemoryStream stream;
    Fill(stream, bytes);
    EXPECT_EQ(MessageOf([&] { table->LoadFromStreamViaFormat(stream, Format.get()); }), "Invalid property value");
    EXPECT_TRUE(table->Active());
    // The row whose value was refused must not stay behind half filled.
    EXPECT_EQ(table->RecordCount(), 0);
  }
}

TEST_F(BinaryFormatTest, LoadLimitAndRejectedRecords) {
  TComponentPtr<TrvxMemTable> source = MakeComponent<TrvxMemTable>();
  AddField(*source, "A", ftInteger);
  source->Open();
  for (int i = 1; i <= 3; ++i) AddRow(*source, {{"A", i}});
  const Bytes bytes = SaveTable(*source, *Format);

  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "A", ftInteger);
  table->Open();
  TMemoryStream stream;
  Fill(stream, bytes);
  table->SetLoadLimit(1);
  // The limit ends the load after the first of three records; that is no error, but the table
  // reports that it did not load everything.
  table->LoadFromStreamViaFormat(stream, Format.get());
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_FALSE(table->LoadedCompletely());

  // A limit of -1 lifts the restriction, so the next result depends on the handler alone.
  table->SetLoadLimit(-1);
  // The handler reads the record being loaded through the table's own fields and turns down the
  // one where A is 2.
  table->OnLoadRecord = [](TrvxCustomMemTable& t, bool& accept) { accept = t.FieldByName("A").AsInteger() != 2; };
  // The earlier load moved the stream's position, so the stream is filled again to start from its
  // first byte.
  Fill(stream, bytes);
  table->LoadFromStreamViaFormat(stream, Format.get());
  // Records 1 and 3 are accepted; the one turned down is not counted.
  EXPECT_EQ(table->LoadedCount(), 2);
}

TEST_F(BinaryFormatTest, SavingWithoutAFormatIsRefused) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "A", ftInteger);
  table->Open();
  TMemoryStream stream;
  EXPECT_EQ(MessageOf([&] { table->SaveToStreamViaFormat(stream, nullptr); }), "No format specified.");
  // The stream is empty and would give a read error with a format, so this message shows that the
  // format is checked before anything is read.
  EXPECT_EQ(MessageOf([&] { table->LoadFromStreamViaFormat(stream, nullptr); }), "No format specified.");
}

// What a load gives back for a field as it was saved: the same value, except that a date-time
// of 0 (1899-12-30 at midnight) is how the format writes a null.
void ExpectLoadedAsSaved(TField& loaded, TField& saved, const std::string& where) {
  SCOPED_TRACE(where + " field " + saved.FieldName());
  // These three types are singled out because a saved value of 0 must come back as null, while a 0
  // in any other type has to come back as 0.
  const bool dateTime = saved.DataType() == ftDate || saved.DataType() == ftTime || saved.DataType() == ftDateTime;
  if (saved.IsNull() || (dateTime && saved.AsDateTime() == 0)) {
    EXPECT_TRUE(loaded.IsNull()) << loaded.AsString();
    return;
  }
  // A failure here leaves this helper only; the caller goes on to its next field.
  ASSERT_FALSE(loaded.IsNull());
  // Numbers and moments are compared in their own type, since their text could round two different
  // values to the same digits. The types not listed are compared as text.
  switch (saved.DataType()) {
    case ftFloat:
      EXPECT_EQ(loaded.AsFloat(), saved.AsFloat());
      break;
    case ftCurrency:
    case ftBCD:
      EXPECT_EQ(loaded.AsCurrency().Scaled(), saved.AsCurrency().Scaled());
      break;
    case ftLargeint:
      EXPECT_EQ(loaded.AsLargeInt(), saved.AsLargeInt());
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      EXPECT_EQ(loaded.AsDateTime(), saved.AsDateTime());
      break;
    default:
      EXPECT_EQ(loaded.AsString(), saved.AsString());
      break;
  }
}

// Date-times at both ends of their range, with and without a time of day, save and load back as
// they were held: before 1899-12-30 a time of day lies below the day's own number (0001-01-01
// 10:00 is -693593.4167), and the file the table wrote must load whatever its moments.
TEST_F(BinaryFormatTest, DateTimesAtBothEndsLoadBackAsHeld) {
  // Days are counted with 0001-01-01 as day 1, and DateDelta is the count for 1899-12-30, the day
  // whose date-time number is 0.
  constexpr int32_t firstDay = 1;
  constexpr int32_t lastDay = DateDelta + 2958465;  // 9999-12-31
  const struct {
    const char* Name;
    int32_t Day;
    int32_t Msecs;
  } cases[] = {
      {"0001-01-01", firstDay, 0},
      {"0001-01-01 10:00", firstDay, 10 * 3600000},
      {"0001-01-01 23:59:59.999", firstDay, MSecsPerDay - 1},
      {"0001-01-02 00:00:00.001", firstDay + 1, 1},
      {"1899-12-29", DateDelta - 1, 0},
      {"1899-12-29 06:00", DateDelta - 1, 6 * 3600000},
      {"1899-12-30 06:00", DateDelta, 6 * 3600000},
      {"1899-12-31 18:00", DateDelta + 1, 18 * 3600000},
      {"9999-12-31", lastDay, 0},
      {"9999-12-31 23:59:59", lastDay, MSecsPerDay - 1000},
      {"9999-12-31 23:59:59.999", lastDay, MSecsPerDay - 1},
      // Past the calendar's end, but a value the field takes: the file it is saved in loads.
      {"10000-01-01 12:00", lastDay + 1, MSecsPerDay / 2},
  };
  for (const auto& c : cases) {
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    AddField(*table, "D", ftDate);
    AddField(*table, "T", ftTime);
    AddField(*table, "DT", ftDateTime);
    table->Open();
    // The time stamp takes the milliseconds first and then the day. Before day 0 the time is taken
    // away from the day's number: 1899-12-29 at 06:00 is -1 - 0.25 = -1.25.
    const TDateTime moment = TimeStampToDateTime(TTimeStamp{c.Msecs, c.Day});
    table->Append();
    // The date and time fields get the full moment too; the comparison is with what each of them
    // held after the post, not with the moment itself.
    for (const char* name : {"D", "T", "DT"}) table->FieldByName(name).SetAsDateTime(moment);
    table->Post();
    // Makes sure the field took the moment exactly before anything is saved, so a later mismatch
    // belongs to the save or the load.
    ASSERT_EQ(table->FieldByName("DT").AsDateTime(), moment) << c.Name;
    const Bytes bytes = SaveTable(*table, *Format);
    // Declared outside the assertion because the macro runs its statement in a block of its own,
    // and the table is needed afterwards.
    TComponentPtr<TrvxMemTable> copy;
    ASSERT_NO_THROW(copy = Loaded(bytes, *Format)) << c.Name;
    ASSERT_EQ(copy->RecordCount(), 1) << c.Name;
    for (const char* name : {"D", "T", "DT"})
      ExpectLoadedAsSaved(copy->FieldByName(name), table->FieldByName(name), c.Name);
  }
}

// A date-time the field cannot hold is a bad value of the file, refused with the format's error.
TEST_F(BinaryFormatTest, DateTimesTheFieldCannotHoldAreRefused) {
  TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
  AddField(*table, "DT", ftDateTime);
  table->Open();
  table->Append();
  table->FieldByName("DT").SetAsDateTime(1.5);
  table->Post();
  const Bytes good = SaveTable(*table, *Format);
  // Gives the ten bytes that an 80-bit extended value occupies, low byte first; what a long double
  // holds beyond them is padding. This relies on a platform whose long double has that form.
  auto extended = [](long double value) {
    unsigned char raw[sizeof(long double)] = {};
    std::memcpy(raw, &value, sizeof(value));
    return Bytes(raw, raw + 10);
  };
  const Bytes held = extended(1.5L);
  // Finds the stored 1.5 by its bytes. The iterator belongs to the good file, so only its distance
  // from the start is used on the copies.
  const auto at = std::search(good.begin(), good.end(), held.begin(), held.end());
  ASSERT_NE(at, good.end());
  // The first value falls on day -693594 + 693594 = 0, one below the first valid day. The others
  // have no day number that fits.
  const struct {
    const char* Name;
    long double Value;
  } cases[] = {
      {"the day before 0001-01-01", -693594.5L},
      {"beyond every day number", 1e30L},
      {"infinite", std::numeric_limits<long double>::infinity()},
      {"not a number", std::numeric_limits<long double>::quiet_NaN()},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    const Bytes value = extended(c.Value);
    std::copy(value.begin(), value.end(), bytes.begin() + (at - good.begin()));
    EXPECT_EQ(MessageOf([&] { Loaded(bytes, *Format); }), "Invalid property value") << c.Name;
  }
}

// Random tables of every type a field definition may name, with nulls and values across each
// type's range, save and load back value for value.
TEST_F(BinaryFormatTest, RandomTablesOfEveryTypeRoundTrip) {
  struct TColumn {
    const char* Name;
    TFieldType Type;
    int Size;
  };
  const TColumn columns[] = {
      {"S", ftString, 20},   {"Fixed", ftFixedChar, 8}, {"Wide", ftWideString, 10}, {"Small", ftSmallint, 0},
      {"Int", ftInteger, 0}, {"W", ftWord, 0},          {"Auto", ftAutoInc, 0},     {"Big", ftLargeint, 0},
      {"B", ftBoolean, 0},   {"F", ftFloat, 0},         {"C", ftCurrency, 0},       {"Bcd", ftBCD, 4},
      {"D", ftDate, 0},      {"T", ftTime, 0},          {"DT", ftDateTime, 0},      {"Memo", ftMemo, 0},
      {"Fmt", ftFmtMemo, 0}, {"Blob", ftBlob, 0},       {"Graphic", ftGraphic, 0},  {"Typed", ftTypedBinary, 0},
      {"Bytes", ftBytes, 6}, {"VarBytes", ftVarBytes, 12}, {"Guid", ftGuid, 38},
  };
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    // Gives a number from 0 to n - 1.
    auto below = [&](uint64_t n) { return random() % n; };
    // Builds a string of 0 to most characters. Binary strings use any byte, zero included; text
    // draws about a quarter from 0xC0 to 0xFF, a quarter from printable ASCII and half from
    // lower-case letters, so that many strings need the UTF-8 form.
    auto text = [&](std::size_t most, bool binary) {
      std::string value(below(most + 1), ' ');
      for (char& c : value) {
        const uint64_t pick = below(4);
        c = binary ? static_cast<char>(below(256))
                   : static_cast<char>(pick == 0 ? 0xC0 + below(64) : pick == 1 ? ' ' + below(95) : 'a' + below(26));
      }
      return value;
    };
    TComponentPtr<TrvxMemTable> table = MakeComponent<TrvxMemTable>();
    for (const TColumn& column : columns) AddField(*table, column.Name, column.Type, column.Size);
    table->Open();
    const uint64_t rows = below(20) + 1;
    for (uint64_t row = 0; row < rows; ++row) {
      table->Append();
      for (const TColumn& column : columns) {
        TField& field = table->FieldByName(column.Name);
        // The auto-increment field is not set by hand, and about one value in six is left null.
        if (column.Type == ftAutoInc || below(6) == 0) continue;
        static const int32_t ends[] = {1, 2, DateDelta - 1, DateDelta, DateDelta + 1, DateDelta + 2958465};
        // One day in three comes from the ends of the range or from around 1899-12-30, which an
        // even draw would almost never hit. The rest are spread from day 1 to the last day of
        // 9999, both included.
        const int32_t day =
            below(3) == 0 ? ends[below(std::size(ends))] : static_cast<int32_t>(below(DateDelta + 2958465)) + 1;
        const int32_t msecs = static_cast<int32_t>(below(MSecsPerDay));
        switch (column.Type) {
          case ftString:
          case ftFixedChar:
          case ftWideString:
            field.SetAsString(text(static_cast<std::size_t>(column.Size), false));
            break;
          case ftSmallint:
            field.SetAsInteger(static_cast<int16_t>(random()));
            break;
          case ftInteger:
            field.SetAsInteger(static_cast<int32_t>(random()));
            break;
          case ftWord:
            field.SetAsInteger(static_cast<uint16_t>(random()));
            break;
          case ftLargeint:
            field.SetAsLargeInt(static_cast<int64_t>(random()));
            break;
          case ftBoolean:
            field.SetAsBoolean(below(2) == 0);
            break;
          // Random bits reach tiny, huge and negative values alike. Bit patterns for infinity or
          // not a number are drawn again, since the comparison needs a value equal to itself.
          case ftFloat: {
            double value = 0;
            do {
              const uint64_t bits = random();
              std::memcpy(&value, &bits, sizeof(value));
            } while (!std::isfinite(value));
            field.SetAsFloat(value);
            break;
          }
          case ftCurrency:
            // A currency field keeps a double: 15 significant digits at most.
            field.SetAsCurrency(Currency::FromScaled(static_cast<int64_t>(below(2000000000000000)) - 1000000000000000));
            break;
          case ftBCD:
            // Shifting the signed number by 0 to 59 bits keeps its sign and spreads the amounts
            // from a few ten-thousandths to the full range.
            field.SetAsCurrency(Currency::FromScaled(static_cast<int64_t>(random()) >> below(60)));
            break;
          case ftDate:
          case ftTime:
          case ftDateTime:
            // One moment in three falls at midnight, which together with DateDelta gives the
            // date-time 0 that loads as null.
            field.SetAsDateTime(TimeStampToDateTime(TTimeStamp{below(3) == 0 ? 0 : msecs, day}));
            break;
          case ftBytes:
          case ftVarBytes:
            field.SetAsString(text(static_cast<std::size_t>(column.Size), true));
            break;
          case ftGuid: {
            static const char hex[] = "0123456789ABCDEF";
            // The pattern is 38 characters long with its braces, the size of the column.
            std::string guid = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
            for (char& c : guid) {
              if (c == 'X') c = hex[below(16)];
            }
            field.SetAsString(guid);
            break;
          }
          default:
            // Memos get text and the other blob types any bytes, up to 300 of them.
            field.SetAsString(text(300, column.Type != ftMemo && column.Type != ftFmtMemo));
            break;
        }
      }
      table->Post();
    }
    const Bytes bytes = SaveTable(*table, *Format);
    TComponentPtr<TrvxMemTable> copy;
    ASSERT_NO_THROW(copy = Loaded(bytes, *Format));
    // Equal counts are asserted first because the loop below tests only the saved table for its
    // end while it moves both.
    ASSERT_EQ(copy->RecordCount(), table->RecordCount());
    table->First();
    copy->First();
    for (int row = 0; !table->Eof(); ++row, table->Next(), copy->Next()) {
      for (const TColumn& column : columns) {
        ExpectLoadedAsSaved(copy->FieldByName(column.Name), table->FieldByName(column.Name),
                            "row " + std::to_string(row));
      }
    }
    // What was loaded saves to a file that loads to the same again (a date-time of 0 came back
    // null, so the first file may differ).
    const Bytes again = SaveTable(*copy, *Format);
    // The table returned by the inner load is a temporary that lives until the whole expression
    // ends, so the save can still read it.
    EXPECT_EQ(SaveTable(*Loaded(again, *Format), *Format), again);
  }
}

}  // namespace
