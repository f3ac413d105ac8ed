/*
 * Checks the bytes that stored field values turn into as index keys, and the order in which a
 * cursor sorts those keys. The first tests prepare single values and compare them with written-out
 * bytes or with the values' own order. The next ones build whole keys from a sample record, and
 * the last ones set up a cursor by hand and compare keys through it. One idea runs through them:
 * without a language, direction is already in the key bytes and a plain byte comparison is enough,
 * while with a language the bytes stay ascending and the comparison applies the direction.
 */
#include "db/engine/index_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/support/key_encodings.h"
#include "db/support/numeric_functions.h"
#include "engine_test_support.h"
#include "platform/base/collation.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

using TBytes = std::vector<uint8_t>;

// Copies the value's bytes in the host's order, as a record holds them, so T must have the width
// of the field type: int16_t for a smallint, double for a float, uint16_t for a boolean.
template <typename T>
TBytes Stored(T value) {
  TBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Gives size + 1 bytes, zero-filled, so a text of at most size characters stays terminated. A
// longer text must not be passed, as the copy is bounded by the text's length and not by the
// buffer.
TBytes StoredText(const std::string& text, uint8_t size) {
  TBytes bytes(size + 1u, 0);
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// A packed decimal of the digits (a text of '0'-'9'), with places decimals.
TBytes StoredBcd(const std::string& digits, uint8_t places, bool negative) {
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(digits.size());
  bcd.SignAndPlaces = static_cast<uint8_t>(places | (negative ? BcdSignBit : 0));
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const uint8_t digit = static_cast<uint8_t>(digits[i] - '0');
    // Two digits share a byte, the first in the high half: "15" becomes 0x15. The OR keeps the
    // half that was written in the step before.
    bcd.Digits[i / 2] = static_cast<uint8_t>(bcd.Digits[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
  }
  return Stored(bcd);
}

// The key bytes (indicator 1, then the prepared value) of one stored value.
TBytes KeyOf(const TFieldDefinition& field, const TBytes& stored, bool descending = false,
             bool caseInsensitive = false) {
  // The 0xCC filling makes a byte that the preparation leaves unwritten show up as a difference,
  // where a zero could pass for padding.
  TBytes key(static_cast<std::size_t>(GetIndexedSize(field)) + 1, 0xCC);
  // The indicator is set before the call because a descending key has it inverted together with
  // the value. Note that the call takes caseInsensitive before descending, the reverse of this
  // helper's own parameters.
  key[0] = 1;
  PrepareDataForIndex(field, stored.data(), key.data(), caseInsensitive, descending, 0, 0);
  return key;
}

// Subtracting from 255 reverses byte order: if a < b then 255 - a > 255 - b. Applied to each byte,
// it turns an ascending key into one that sorts the other way round.
TBytes Inverted(TBytes bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(255 - b);
  return bytes;
}

struct TKeyCase {
  const char* Name;
  TFieldDefinition Field;
  TBytes StoredValue;
  TBytes Expected;  // ascending: indicator and value
};

// Signed integers are expected high byte first with the sign bit turned, so smallint 5 (0x0005)
// becomes 80 05 and the minimum becomes all zeros. Unsigned words keep their bits. A float that is
// not negative gets its sign bit turned (1.0 is 3FF0..., giving BFF0...), and a negative one has
// all its bits inverted (-1.0 is BFF0..., giving 400FFF...), so larger magnitudes sort lower. Both
// zeros give the same key.
std::vector<TKeyCase> BoundaryCases() {
  const auto f = [](TDataType type, uint8_t size = 0) { return Field(1, "F", type, size); };
  // Packed decimals are keyed as 64-bit integers in units of 1/10000: 1.5 is 15000, or 0x3A98.
  // Finer amounts round half away from zero, so 0.00005 gives 1, -0.00005 gives -1 and 0.000049
  // gives 0. Thirty-two nines do not fit and stop at the largest or smallest key instead of
  // wrapping. Text fills its whole width with zeros after the last character, while bytes and blob
  // references are copied as they are.
  return {
      {"integer min", f(dtInteger), Stored<int32_t>(INT32_MIN), {1, 0x00, 0x00, 0x00, 0x00}},
      {"integer -1", f(dtInteger), Stored<int32_t>(-1), {1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"integer 0", f(dtInteger), Stored<int32_t>(0), {1, 0x80, 0x00, 0x00, 0x00}},
      {"integer 1", f(dtInteger), Stored<int32_t>(1), {1, 0x80, 0x00, 0x00, 0x01}},
      {"integer max", f(dtInteger), Stored<int32_t>(INT32_MAX), {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"date day 1", f(dtDate), Stored<int32_t>(1), {1, 0x80, 0x00, 0x00, 0x01}},
      {"time last ms", f(dtTime), Stored<int32_t>(86399999), {1, 0x85, 0x26, 0x5B, 0xFF}},
      {"smallint min", f(dtSmallInt), Stored<int16_t>(INT16_MIN), {1, 0x00, 0x00}},
      {"smallint 5", f(dtSmallInt), Stored<int16_t>(5), {1, 0x80, 0x05}},
      {"smallint max", f(dtSmallInt), Stored<int16_t>(INT16_MAX), {1, 0xFF, 0xFF}},
      {"word 0", f(dtWord), Stored<uint16_t>(0), {1, 0x00, 0x00}},
      {"word max", f(dtWord), Stored<uint16_t>(65535), {1, 0xFF, 0xFF}},
      {"boolean true", f(dtBoolean), Stored<uint16_t>(1), {1, 0x00, 0x01}},
      {"largeint min", f(dtLargeInt), Stored<int64_t>(INT64_MIN), {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"largeint -1",
       f(dtLargeInt),
       Stored<int64_t>(-1),
       {1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"largeint max",
       f(dtLargeInt),
       Stored<int64_t>(INT64_MAX),
       {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float -max", f(dtFloat), Stored<double>(-DBL_MAX), {1, 0x00, 0x10, 0, 0, 0, 0, 0, 0}},
      {"float -1", f(dtFloat), Stored<double>(-1.0), {1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float 0", f(dtFloat), Stored<double>(0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"float -0", f(dtFloat), Stored<double>(-0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"float 1", f(dtFloat), Stored<double>(1.0), {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"float max", f(dtFloat), Stored<double>(DBL_MAX), {1, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"timestamp 1", f(dtTimeStamp), Stored<double>(1.0), {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"bcd no digits", f(dtBCD), StoredBcd("", 0, false), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"bcd 1.5", f(dtBCD), StoredBcd("15", 1, false), {1, 0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}},
      {"bcd -1.5", f(dtBCD), StoredBcd("15", 1, true), {1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC5, 0x68}},
      {"bcd half rounds up", f(dtBCD), StoredBcd("00005", 5, false), {1, 0x80, 0, 0, 0, 0, 0, 0, 0x01}},
      {"bcd below half", f(dtBCD), StoredBcd("000049", 6, false), {1, 0x80, 0, 0, 0, 0, 0, 0, 0x00}},
      {"bcd -half",
       f(dtBCD),
       StoredBcd("00005", 5, true),
       {1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"bcd beyond range",
       f(dtBCD),
       StoredBcd(std::string(32, '9'), 0, false),
       {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"bcd beyond -range", f(dtBCD), StoredBcd(std::string(32, '9'), 0, true), {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"string empty", f(dtString, 3), StoredText("", 3), {1, 0, 0, 0, 0}},
      {"string short", f(dtString, 3), StoredText("ab", 3), {1, 'a', 'b', 0, 0}},
      {"string full", f(dtString, 3), StoredText("abc", 3), {1, 'a', 'b', 'c', 0}},
      {"bytes", f(dtBytes, 2), {0x00, 0xFF}, {1, 0x00, 0xFF}},
      {"blob reference", f(dtBlob), {1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
}

TEST(IndexKeys, BoundaryValuesOfEveryTypeGiveTheirKeyBytesBothWays) {
  for (const TKeyCase& c : BoundaryCases()) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(KeyOf(c.Field, c.StoredValue), c.Expected);
    // The indicator is inverted too, so a present value starts with 0xFE in a descending key.
    TBytes descending = Inverted(c.Expected);
    // A string keeps its last byte, where a full-length string's terminator stands.
    if (c.Field.DataType == dtString) descending.back() = c.Expected.back();
    EXPECT_EQ(KeyOf(c.Field, c.StoredValue, true), descending);
  }
}

// Writes the bytes out instead of deriving them through Inverted: 01 80 05 becomes FE 7F FA.
TEST(IndexKeys, DescendingSmallIntOfFiveInvertsIndicatorAndValue) {
  EXPECT_EQ(KeyOf(Field(1, "F", dtSmallInt), Stored<int16_t>(5), true), (TBytes{0xFE, 0x7F, 0xFA}));
}

// A nonzero language makes the descending flag leave the bytes alone, since CompareKeys then
// reverses the field itself. Inverting here as well would turn the order round twice.
TEST(IndexKeys, WithALanguageDescendingKeysKeepAscendingBytes) {
  const TFieldDefinition field = Field(1, "F", dtSmallInt);
  const TBytes stored = Stored<int16_t>(5);
  TBytes key(3, 0);
  key[0] = 1;
  PrepareDataForIndex(field, stored.data(), key.data(), false, true, 1033, 0);
  EXPECT_EQ(key, (TBytes{0x01, 0x80, 0x05}));
}

TEST(IndexKeys, CaseInsensitiveKeysAreEqualAndLeaveTheRecordAlone) {
  const TFieldDefinition field = Field(1, "Name", dtString, 5);
  TBytes lower = StoredText("abc", 5);
  // The upper-casing must happen in the key's copy. Doing it in the source buffer would change the
  // stored record, which this copy is kept to detect.
  const TBytes lowerBefore = lower;
  const TBytes upper = StoredText("ABC", 5);
  EXPECT_EQ(KeyOf(field, lower, false, true), KeyOf(field, upper, false, true));
  EXPECT_EQ(KeyOf(field, lower, false, true), (TBytes{1, 'A', 'B', 'C', 0, 0, 0}));
  EXPECT_EQ(lower, lowerBefore);
  EXPECT_NE(KeyOf(field, lower), KeyOf(field, upper));
}

// Two equal texts must give equal keys whatever an earlier value left in the record. Here the
// terminator stands at index 2 and the stale byte at index 4, and the key holds zeros from the
// terminator on.
TEST(IndexKeys, StringBytesAfterTheTerminatorNeverReachTheKey) {
  const TFieldDefinition field = Field(1, "Name", dtString, 5);
  TBytes stored = StoredText("ab", 5);
  stored[4] = 'x';  // left over from a longer value
  EXPECT_EQ(KeyOf(field, stored), (TBytes{1, 'a', 'b', 0, 0, 0, 0}));
}

// Sorting values of each type by their keys gives the values' own order, ascending and
// descending, for boundary and random values alike.
TEST(IndexKeys, KeysOfRandomValuesSortAsTheValues) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 random(7);
  // Expects values already in ascending order and compares only neighbours, which is enough
  // because byte order is transitive. Equality is allowed since the lists can hold duplicates, and
  // since -0.0 and 0.0 share one key.
  const auto check = [&](const TFieldDefinition& field, const std::vector<TBytes>& storedInOrder) {
    for (std::size_t i = 1; i < storedInOrder.size(); ++i) {
      const TBytes a = KeyOf(field, storedInOrder[i - 1]);
      const TBytes b = KeyOf(field, storedInOrder[i]);
      EXPECT_LE(CompareBytes(a.data(), b.data(), static_cast<int32_t>(a.size())), 0) << i;
      const TBytes da = KeyOf(field, storedInOrder[i - 1], true);
      const TBytes db = KeyOf(field, storedInOrder[i], true);
      EXPECT_GE(CompareBytes(da.data(), db.data(), static_cast<int32_t>(da.size())), 0) << i;
    }
  };
  // One list serves the narrower types as well: the loop below keeps the values that fit each of
  // them, which is why the limits of the 16-bit and 32-bit types are included.
  std::vector<int64_t> integers = {INT64_MIN, -1,        0,         1,        INT64_MAX,
                                   INT32_MIN, INT32_MAX, INT16_MIN, INT16_MAX};
  for (int i = 0; i < 200; ++i) integers.push_back(static_cast<int64_t>(random()));
  std::vector<double> floats = {-DBL_MAX,
                                -1.0,
                                -DBL_MIN,
                                -0.0,
                                0.0,
                                DBL_MIN,
                                1.0,
                                DBL_MAX,
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 200; ++i) {
    // Scales a random signed integer by a power of two from -100 to 99. This covers many exponents
    // without ever making a NaN, which random bit patterns could, and which has no place in a
    // sorted order.
    floats.push_back(std::ldexp(static_cast<double>(static_cast<int64_t>(random())),
                                static_cast<int>(random() % 200) - 100));
  }
  std::sort(integers.begin(), integers.end());
  std::sort(floats.begin(), floats.end());
  std::vector<TBytes> largeInts, ints, smallInts, words, doubles;
  for (int64_t v : integers) {
    largeInts.push_back(Stored<int64_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) ints.push_back(Stored<int32_t>(static_cast<int32_t>(v)));
    if (v >= INT16_MIN && v <= INT16_MAX) smallInts.push_back(Stored<int16_t>(static_cast<int16_t>(v)));
    if (v >= 0 && v <= 65535) words.push_back(Stored<uint16_t>(static_cast<uint16_t>(v)));
  }
  // Random 64-bit numbers hardly ever fall into the narrow ranges, so small values around zero are
  // added by hand. They land at the end of the lists, which therefore need sorting again.
  for (int32_t v = -3; v <= 3; ++v) {
    ints.push_back(Stored<int32_t>(v));
    smallInts.push_back(Stored<int16_t>(static_cast<int16_t>(v)));
  }
  // The stored bytes are in host order, so the numbers have to be read back before comparing;
  // comparing the vectors themselves would not in general give numeric order.
  const auto byInt32 = [](const TBytes& a, const TBytes& b) {
    int32_t x, y;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return x < y;
  };
  const auto byInt16 = [](const TBytes& a, const TBytes& b) {
    int16_t x, y;
    std::memcpy(&x, a.data(), 2);
    std::memcpy(&y, b.data(), 2);
    return x < y;
  };
  std::sort(ints.begin(), ints.end(), byInt32);
  std::sort(smallInts.begin(), smallInts.end(), byInt16);
  for (double v : floats) doubles.push_back(Stored<double>(v));
  check(Field(1, "F", dtLargeInt), largeInts);
  check(Field(1, "F", dtInteger), ints);
  check(Field(1, "F", dtDate), ints);
  check(Field(1, "F", dtSmallInt), smallInts);
  check(Field(1, "F", dtWord), words);
  check(Field(1, "F", dtFloat), doubles);

  // Packed decimals of random amounts with up to four decimals.
  std::vector<std::pair<int64_t, TBytes>> amounts;
  for (int i = 0; i < 300; ++i) {
    // Gives -1000000000 to 1000000000 in units of 1/10000, so 12345 stands for 1.2345. With
    // exactly four decimals nothing is rounded in the key, and sorting by this integer is sorting
    // by the amount.
    const int64_t scaled = static_cast<int64_t>(random() % 2000000001) - 1000000000;
    const uint64_t magnitude = static_cast<uint64_t>(scaled < 0 ? -scaled : scaled);
    amounts.emplace_back(scaled, StoredBcd(std::to_string(magnitude), 4, scaled < 0));
  }
  std::sort(amounts.begin(), amounts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TBytes> bcds;
  for (const auto& amount : amounts) bcds.push_back(amount.second);
  check(Field(1, "F", dtBCD), bcds);

  std::vector<std::string> texts = {"", "a", "aa", "ab", "b", "ba", "z", "zzzzzzzzzz"};
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 10, the size of the field used below, so full-length strings occur
    // too.
    std::string text(random() % 11, ' ');
    // Draws bytes from 1 to 255. A zero would end the text early in the key, and what follows it
    // would no longer count.
    for (char& c : text) c = static_cast<char>(1 + random() % 255);
    texts.push_back(text);
  }
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return CompareStr(a, b) < 0; });
  std::vector<TBytes> strings;
  for (const std::string& text : texts) strings.push_back(StoredText(text, 10));
  check(Field(1, "F", dtString, 10), strings);
}

class IndexKeyLayouts : public TEngineTest {};

// A record of the layout (Id autoinc, Name string 6, Amount integer, Code smallint).
struct TSampleRecord {
  std::vector<TFieldDefinition> Fields =
      LayOut({Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 6),
              Field(3, "Amount", dtInteger), Field(4, "Code", dtSmallInt)});
  // Name, Amount and Code each take an indicator byte and then 7, 4 and 2 bytes of value, hence 8,
  // 5 and 3. Id has no such part, as its value is the record ID that Set writes at RecordIDOffset.
  int32_t Size = 9 + 8 + 5 + 3;
  TBytes Bytes = TBytes(static_cast<std::size_t>(Size), 0);

  // Clears the whole record first, so a missing value is left with indicator 0 and zero bytes, and
  // Code is always null. The first byte is cleared too, so a record status has to be set after
  // this call. A name may have at most 6 characters to keep its terminator.
  void Set(int32_t id, std::optional<std::string> name, std::optional<int32_t> amount) {
    std::fill(Bytes.begin(), Bytes.end(), 0);
    std::memcpy(&Bytes[RecordIDOffset], &id, 4);
    if (name) {
      Bytes[Fields[1].Offset] = 1;
      std::memcpy(&Bytes[Fields[1].Offset + 1u], name->data(), name->size());
    }
    if (amount) {
      Bytes[Fields[2].Offset] = 1;
      std::memcpy(&Bytes[Fields[2].Offset + 1u], &*amount, 4);
    }
  }
};

TEST_F(IndexKeyLayouts, OrdinaryKeyHoldsEachFieldThenTheRecordIdUnlessUnique) {
  TSampleRecord record;
  record.Set(10, "abc", -1);
  TIndexDefinition index;
  index.KeyFieldCount = 2;
  index.CaseInsensitive = 1;
  // The position counts within the key and not within the record: 1 is Amount, the second key
  // field.
  index.DescendingFields[1] = 1;
  const TFieldDefinition keyFields[] = {record.Fields[1], record.Fields[2]};
  uint8_t key[MaxKeySize];
  // The length is 8 for Name, 5 for Amount and 4 for the record ID. The ID stays ascending even
  // behind a descending field.
  const int32_t length = MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, key);
  ASSERT_EQ(length, 8 + 5 + 4);
  EXPECT_EQ(TBytes(key, key + length), (TBytes{1, 'A', 'B', 'C', 0, 0, 0, 0,  // upper-cased, ascending
                                               0xFE, 0x80, 0x00, 0x00, 0x00,  // -1 descending
                                               0x80, 0x00, 0x00, 0x0A}));     // record ID 10
  // The record itself keeps its case.
  EXPECT_EQ(record.Bytes[record.Fields[1].Offset + 1u], 'a');

  // A unique index leaves out the four bytes of the record ID, so 17 becomes 13.
  index.Unique = 1;
  EXPECT_EQ(MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, key), 13);
}

TEST_F(IndexKeyLayouts, NullsSortFirstAscendingAndLastDescending) {
  TSampleRecord record;
  TIndexDefinition index;
  index.KeyFieldCount = 1;
  index.Unique = 1;
  const TFieldDefinition keyFields[] = {record.Fields[2]};
  uint8_t nullKey[MaxKeySize], minKey[MaxKeySize];
  record.Set(1, std::nullopt, std::nullopt);
  MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, nullKey);
  EXPECT_EQ(TBytes(nullKey, nullKey + 5), (TBytes{0, 0, 0, 0, 0}));
  // The smallest integer has four zero value bytes, the same as a null, so only the indicator can
  // tell the two keys apart.
  record.Set(2, std::nullopt, INT32_MIN);
  MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, minKey);
  EXPECT_LT(CompareBytes(nullKey, minKey, 5), 0);

  index.DescendingFields[0] = 1;
  record.Set(1, std::nullopt, std::nullopt);
  MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, nullKey);
  // INT32_MAX now gives the smallest key of a present value, FE 00 00 00 00. A null can only come
  // out greater if its indicator is turned as well.
  record.Set(2, std::nullopt, INT32_MAX);
  MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, minKey);
  EXPECT_GT(CompareBytes(nullKey, minKey, 5), 0);
}

// The key value comes from the record ID, and the indicator is 1 although Set was given no other
// values.
TEST_F(IndexKeyLayouts, AutoIncrementFieldIsTheRecordId) {
  TSampleRecord record;
  record.Set(77, std::nullopt, std::nullopt);
  TIndexDefinition index;
  index.KeyFieldCount = 1;
  index.Unique = 1;
  const TFieldDefinition keyFields[] = {record.Fields[0]};
  uint8_t key[MaxKeySize];
  ASSERT_EQ(MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, key), 5);
  EXPECT_EQ(TBytes(key, key + 5), (TBytes{1, 0x80, 0, 0, 77}));
}

TEST_F(IndexKeyLayouts, DefinitionsOutsideTheRecordAreRefused) {
  TSampleRecord record;
  TIndexDefinition index;
  index.KeyFieldCount = 1;
  TFieldDefinition outside = record.Fields[2];
  // The record is 25 bytes long, so the field would start at 23 and need five bytes, running past
  // the end. It must be refused before anything is read from there.
  outside.Offset = static_cast<uint16_t>(record.Size - 2);
  const TFieldDefinition keyFields[] = {outside};
  uint8_t key[MaxKeySize];
  EXPECT_EQ(RaisedCode([&] { MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, key); }),
            QORVEX_HEADERCORRUPT);
  // Seventeen fields can never fit a key.
  index.KeyFieldCount = 17;
  EXPECT_EQ(RaisedCode([&] { MakeIndexKey(index, keyFields, record.Bytes.data(), record.Size, 0, 0, key); }),
            QORVEX_HEADERCORRUPT);
}

TEST_F(IndexKeyLayouts, SystemIndexKeysHaveTheirFixedLayouts) {
  TSampleRecord record;
  record.Set(10, std::nullopt, std::nullopt);
  // Has to follow Set, which clears this byte. The flag leads the key as 1, and the record ID
  // follows in the same form as in ordinary keys.
  record.Bytes[0] = RecordDeleted;
  uint8_t deleted[DeletedKeySize];
  MakeDeletedKey(record.Bytes.data(), deleted);
  EXPECT_EQ(TBytes(deleted, deleted + DeletedKeySize), (TBytes{1, 0x80, 0, 0, 0x0A}));

  uint8_t text[TextKeySize];
  std::memset(text, 0xCC, sizeof(text));
  // The key is an indicator, the first argument as two bytes with the high one first, the word in
  // capitals padded with zeros, and the record ID.
  MakeTextKey(3, "pool", 10, 0, 0, text);
  TBytes expected = {1, 0, 3, 'P', 'O', 'O', 'L'};
  expected.resize(3 + TextKeyWordSize, 0);
  expected.insert(expected.end(), {0x80, 0, 0, 0x0A});
  EXPECT_EQ(TBytes(text, text + TextKeySize), expected);

  // A longer word keeps its first 61 bytes.
  MakeTextKey(3, std::string(70, 'w'), 10, 0, 0, text);
  // A word that fills its part has no terminator: the last 'W' is followed directly by the first
  // byte of the record ID.
  EXPECT_EQ(text[3 + TextKeyWordSize - 1], 'W');
  EXPECT_EQ(text[3 + TextKeyWordSize], 0x80);
}

// Works on a cursor whose index properties are assigned directly, so no table or index has to be
// built. Each test must choose an index before it compares.
class CompareKeysTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    // The cursor is given the address of Directory, so it is created after the base set-up and
    // released before the base tear-down.
    Cursor = std::make_unique<TDataCursor>(&Directory);
  }
  void TearDown() override {
    Cursor.reset();
    TEngineTest::TearDown();
  }

  // A one-field string index key (indicator and 7 bytes of text) followed by a record ID.
  static TBytes TextKey(const std::string& text, int32_t id, bool present = true) {
    TBytes key(8 + 4, 0);
    key[0] = present ? 1 : 0;
    std::memcpy(&key[1], text.data(), text.size());
    FlipIntegerBits(id, &key[8]);
    return key;
  }

  // A negative length means the whole key. A shorter one compares only the leading part, as a
  // search on some of the fields does.
  int32_t Compare(const TBytes& a, const TBytes& b, int32_t length = -1) const {
    return Cursor->CompareKeys(a.data(), b.data(), length < 0 ? static_cast<int32_t>(a.size()) : length);
  }

  // The key size of 12 matches TextKey: an indicator, 6 characters with their terminator, and a
  // four-byte record ID. The two flags differ in reach: one reverses the whole index, the other
  // only its single field.
  void UseStringIndex(uint16_t languageId, bool indexDescending, bool fieldDescending) {
    Cursor->IndexPosition = 1;
    Cursor->LanguageID = languageId;
    Cursor->KeyFieldCount = 1;
    Cursor->KeySize = 12;
    Cursor->Descending = indexDescending ? 1 : 0;
    Cursor->DescendingFields[0] = fieldDescending ? 1 : 0;
    Cursor->KeyFieldDefinitions[0] = Field(1, "Name", dtString, 6);
  }

  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(CompareKeysTest, WithoutLanguageBytesDecideAndADescendingIndexReverses) {
  UseStringIndex(0, false, false);
  EXPECT_EQ(Compare(TextKey("Banana", 1), TextKey("apple", 1)), -1);  // byte order: capitals first
  EXPECT_EQ(Compare(TextKey("abc", 1), TextKey("abc", 2)), -1);
  EXPECT_EQ(Compare(TextKey("abc", 1), TextKey("abc", 2), 8), 0);  // leading field only
  EXPECT_EQ(Compare(TextKey("", 1, false), TextKey("", 1)), -1);
  Cursor->Descending = 1;
  EXPECT_EQ(Compare(TextKey("Banana", 1), TextKey("apple", 1)), 1);
  const TBytes x = TextKey("x", 1);
  const TBytes y = TextKey("y", 1);
  // CompareKeyBuffers is handed no length, only cursors and key bytes, so the size has to be right
  // on the cursor.
  Cursor->KeySize = static_cast<uint16_t>(x.size());
  EXPECT_EQ(CompareKeyBuffers(TKeyBuffer{Cursor.get(), x.data()}, TKeyBuffer{Cursor.get(), y.data()}), 1);
}

TEST_F(CompareKeysTest, WithLanguageFieldsCompareByTheLanguageAndReverseWhenDescending) {
  // Stops the test at once if the collation is not there, since the results below depend on it: by
  // language "apple" comes before "Banana", by bytes it comes after.
  ASSERT_NE(TCollation::Find(1033, 0), nullptr);
  UseStringIndex(1033, false, false);
  EXPECT_EQ(Compare(TextKey("apple", 1), TextKey("Banana", 1)), -1);
  EXPECT_EQ(Compare(TextKey("apple", 2), TextKey("apple", 1)), 1);
  // A descending field reverses the field, not the record ID behind it.
  UseStringIndex(1033, false, true);
  EXPECT_EQ(Compare(TextKey("apple", 1), TextKey("Banana", 1)), 1);
  EXPECT_EQ(Compare(TextKey("apple", 2), TextKey("apple", 1)), 1);
  // A null is part of the field and is reversed with it, so it now follows a present value.
  EXPECT_EQ(Compare(TextKey("", 1, false), TextKey("a", 1)), 1);
  // A descending index reverses both.
  UseStringIndex(1033, true, false);
  EXPECT_EQ(Compare(TextKey("apple", 1), TextKey("Banana", 1)), 1);
  EXPECT_EQ(Compare(TextKey("apple", 2), TextKey("apple", 1)), -1);
  // Partial keys: the indicator alone, then part of the text.
  UseStringIndex(1033, false, false);
  // With one byte both keys are just the indicator 1 and count as equal. With three bytes the
  // indicator and "ab" are compared, and the differing third letters are out of reach.
  EXPECT_EQ(Compare(TextKey("apple", 1), TextKey("Banana", 1), 1), 0);
  EXPECT_EQ(Compare(TextKey("abx", 1), TextKey("aby", 1), 3), 0);
}

TEST_F(CompareKeysTest, SystemIndexesCompareTheirOwnWay) {
  Cursor->IndexPosition = TDataCursor::DeletedIndexPosition;
  Cursor->Descending = 1;  // never consulted for the index of record slots
  // The flag decides before the record ID: the live record sorts first although its ID, 9, is
  // larger than 1.
  const TBytes live = {0, 0x80, 0, 0, 9};
  const TBytes deleted = {1, 0x80, 0, 0, 1};
  EXPECT_EQ(Compare(live, deleted), -1);

  Cursor->IndexPosition = TDataCursor::TextIndexPosition;
  uint8_t a[TextKeySize], b[TextKeySize];
  MakeTextKey(3, "pool", 10, 0, 0, a);
  MakeTextKey(3, "pool", 11, 0, 0, b);
  EXPECT_EQ(Cursor->CompareKeys(a, b, TextKeySize), -1);
  EXPECT_EQ(Cursor->CompareKeys(a, b, 3 + TextKeyWordSize), 0);
  // The record IDs, 10 against 11, would give -1, so the result of 1 shows that the word decides
  // first. In the next case the leading number, 3 against 2, outranks the word "zzz". Descending
  // is still set and has no effect here either.
  MakeTextKey(3, "poo", 11, 0, 0, b);
  EXPECT_EQ(Cursor->CompareKeys(a, b, TextKeySize), 1);
  MakeTextKey(2, "zzz", 11, 0, 0, b);
  EXPECT_EQ(Cursor->CompareKeys(a, b, TextKeySize), 1);
}

// Keys built from random records and sorted by CompareKeys come out in the order of the values,
// nulls first, with the record ID breaking ties; descending fields reverse their part.
TEST_F(CompareKeysTest, RandomRecordsSortByTheirKeysAsByTheirValues) {
  std::mt19937 random(11);
  TSampleRecord sample;
  for (const bool amountDescending : {false, true}) {
    SCOPED_TRACE(amountDescending);
    TIndexDefinition index;
    index.KeyFieldCount = 2;
    index.DescendingFields[1] = amountDescending ? 1 : 0;
    const TFieldDefinition keyFields[] = {sample.Fields[1], sample.Fields[2]};
    Cursor->IndexPosition = 1;
    // Without a language CompareKeys looks at bytes only, so the descending field must already be
    // inverted by MakeIndexKey.
    Cursor->LanguageID = 0;
    Cursor->KeyFieldCount = 2;
    Cursor->Descending = 0;
    Cursor->DescendingFields = index.DescendingFields;
    Cursor->KeyFieldDefinitions[0] = keyFields[0];
    Cursor->KeyFieldDefinitions[1] = keyFields[1];
    using TModel = std::tuple<std::optional<std::string>, std::optional<int32_t>, int32_t>;
    std::vector<std::pair<TModel, TBytes>> rows;
    for (int32_t id = 1; id <= 400; ++id) {
      std::optional<std::string> name;
      // Allows 9 names and 7 amounts, each null about one time in five. That makes at most 80
      // combinations for 400 records, so many rows tie on both fields and the record ID has to
      // decide.
      if (random() % 5 != 0) name = std::string(1 + random() % 3, static_cast<char>('a' + random() % 3));
      std::optional<int32_t> amount;
      if (random() % 5 != 0) amount = static_cast<int32_t>(random() % 7) - 3;
      sample.Set(id, name, amount);
      TBytes key(MaxKeySize);
      // The buffer starts at the largest key size and is then cut to the length MakeIndexKey
      // returns, here 8 + 5 + 4 = 17. All rows share that length, so the first row can set KeySize
      // below.
      key.resize(static_cast<std::size_t>(
          MakeIndexKey(index, keyFields, sample.Bytes.data(), sample.Size, 0, 0, key.data())));
      rows.emplace_back(TModel{name, amount, id}, key);
    }
    Cursor->KeySize = static_cast<uint16_t>(rows[0].second.size());
    std::vector<std::pair<TModel, TBytes>> byKey = rows;
    std::sort(byKey.begin(), byKey.end(), [&](const auto& a, const auto& b) {
      return Cursor->CompareKeys(a.second.data(), b.second.data(), Cursor->KeySize) < 0;
    });
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      const auto& [an, aa, ai] = a.first;
      const auto& [bn, ba, bi] = b.first;
      if (an != bn) return an < bn;  // an empty optional first
      // Swapping the operands also moves an empty amount to the end, as an empty optional is less
      // than any value.
      if (aa != ba) return amountDescending ? (ba < aa) : (aa < ba);
      return ai < bi;
    });
    // Record IDs are unique, so no two rows are equal in either sort and comparing the IDs alone
    // proves that both orders agree.
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(std::get<2>(rows[i].first), std::get<2>(byKey[i].first)) << i;
  }
}

}  // namespace
