/*
 * Checks how stored field values compare, how index options and compare options translate into
 * each other, and how blocks, wide strings and streams convert. Small builders lay out the raw
 * bytes of a value as a record slot holds them, and a table of cases passes pairs of these to
 * CompareFields, which gives an ordering and reports through a reference whether the comparison
 * was a full one. The remaining tests call the helpers directly and concentrate on limits:
 * negative sizes, null blocks, counts that disagree with the buffer, and variants that are not
 * byte arrays.
 */
#include "memtable/rvxmemtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "platform/base/bcd.h"
#include "platform/io/memory_stream.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and the byte
// order is the machine's own.
template <class T>
TBytes Raw(T value) {
  TBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A zero-terminated string slot of the given storage size (the string's size + 1).
TBytes Str(const std::string& text, std::size_t size = 0) {
  // A size too small for the text gives way to text plus terminator, and the vector starts zeroed:
  // Str("b", 5) is 'b' and four zero bytes.
  TBytes bytes(std::max(size, text.size() + 1));
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

TBytes Wide(const std::u16string& text) {
  // Four bytes for the leading byte count, then two for each UTF-16 unit: u"abc" needs 10. The
  // buffer fits the whole text, so no limit is passed to the writer.
  TBytes bytes(4 + 2 * text.size());
  kestrova::WideStringToStored(text, bytes.data());
  return bytes;
}

TBytes Bcd(const char* amount) {
  TBcd bcd;
  // The text passes through a currency amount first, so "-7" and "-7.0000" stand for one amount by
  // the time they are packed.
  CurrToBCD(StrToCurr(amount), bcd);
  return Raw(bcd);
}

TBytes Stamp(int16_t year, uint16_t month, uint16_t day, uint32_t fractions) {
  // Bytes 6 to 11 stay zero, so two stamps can differ only in year, month, day and fractions.
  TBytes bytes(16);
  std::memcpy(bytes.data(), &year, 2);
  std::memcpy(bytes.data() + 2, &month, 2);
  std::memcpy(bytes.data() + 4, &day, 2);
  std::memcpy(bytes.data() + 12, &fractions, 4);
  return bytes;
}

// Reduces a comparison to -1, 0 or 1, since the size of a result may vary: a locale-free one is a
// difference such as -2.
int Sign(int32_t value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

constexpr int Unchanged = 2;

// Key is the first argument of CompareFields and Value the second, so an Expected of -1 puts the
// key before the value, with a descending option already counted in.
struct TCompareCase {
  const char* What;
  TFieldType Type;
  TBytes Key;
  TBytes Value;
  TrvxifoOptions Options;
  int32_t LocaleId;
  int Expected;  // sign
  // Under mtifoPartial the flag ends as 0 when the lengths differ, even if the key is the longer
  // one, and as 1 when they are equal; without that option the ordered types give 1.
  int Full;      // 0, 1 or Unchanged
};

}  // namespace

TEST(CompareFields, ByTypeAndOption) {
  const TrvxifoOptions none;
  const TrvxifoOptions desc{mtifoDescending};
  const TrvxifoOptions partial{mtifoPartial};
  const TrvxifoOptions ci{mtifoCaseInsensitive};
  const TrvxifoOptions noLocale{mtifoIgnoreLocale};
  const TrvxifoOptions noLocaleCi{mtifoIgnoreLocale, mtifoCaseInsensitive};
  TBcd malformed;
  // Makes a BCD that cannot be converted; its case expects a result of 0 against 1, not an error.
  malformed.Precision = 70;
  // Two cases worked out: for language 0, 'a' (97) follows 'B' (66) and gives 1, but upper-cased
  // first it is 65 and gives -1. For the descending date-time, two days in milliseconds exceed one
  // day, so the ascending 1 turns into -1.
  const std::vector<TCompareCase> cases = {
      {"integer", ftInteger, Raw<int32_t>(5), Raw<int32_t>(7), none, 1024, -1, 1},
      {"integer descending", ftInteger, Raw<int32_t>(5), Raw<int32_t>(7), desc, 1024, 1, 1},
      {"auto-increment", ftAutoInc, Raw<int32_t>(-3), Raw<int32_t>(-3), none, 1024, 0, 1},
      {"date", ftDate, Raw<int32_t>(-1), Raw<int32_t>(0), none, 1024, -1, 1},
      {"time", ftTime, Raw<int32_t>(86399999), Raw<int32_t>(1), none, 1024, 1, 1},
      {"small integer", ftSmallint, Raw<int16_t>(-2), Raw<int16_t>(1), none, 1024, -1, 1},
      {"word is unsigned", ftWord, Raw<uint16_t>(65535), Raw<uint16_t>(1), none, 1024, 1, 1},
      {"true after false", ftBoolean, Raw<int16_t>(1), Raw<int16_t>(0), none, 1024, 1, 1},
      {"any non-zero is true", ftBoolean, Raw<int16_t>(5), Raw<int16_t>(-1), none, 1024, 0, 1},
      {"large integer", ftLargeint, Raw<int64_t>(int64_t{1} << 40), Raw<int64_t>(1), none, 1024, 1, 1},
      {"float", ftFloat, Raw(1.5), Raw(2.5), none, 1024, -1, 1},
      {"currency", ftCurrency, Raw(-0.01), Raw(-0.02), none, 1024, 1, 1},
      {"date-time", ftDateTime, Raw(86400000.0 * 2), Raw(86400000.0), desc, 1024, -1, 1},
      {"BCD by value", ftBCD, Bcd("1.5"), Bcd("1.25"), none, 1024, 1, 1},
      {"BCD equal amounts", ftFMTBcd, Bcd("-7"), Bcd("-7.0000"), none, 1024, 0, 1},
      {"BCD that does not convert", ftBCD, Raw(malformed), Bcd("1"), none, 1024, 0, 1},
      {"time stamp year", ftTimeStamp, Stamp(2020, 1, 1, 0), Stamp(2019, 12, 31, 999), none, 1024, 1, 1},
      {"time stamp month", ftTimeStamp, Stamp(2020, 2, 28, 0), Stamp(2020, 3, 1, 0), none, 1024, -1, 1},
      {"time stamp fractions", ftTimeStamp, Stamp(2020, 2, 28, 5), Stamp(2020, 2, 28, 4), none, 1024, 1, 1},
      {"bytes have no order", ftBytes, TBytes{1, 2}, TBytes{9, 9}, none, 1024, 0, Unchanged},
      {"BLOBs have no order", ftBlob, TBytes{1}, TBytes{2}, desc, 1024, 0, Unchanged},
      {"a short key matches the start of a value", ftString, Str("abc"), Str("abcde"), partial, 1024, 0, 0},
      {"a longer key compares whole", ftString, Str("abcdefgh"), Str("abcde"), partial, 1024, 1, 0},
      {"partial with equal lengths", ftString, Str("abcde"), Str("abcde"), partial, 1024, 0, 1},
      {"whole strings", ftString, Str("abc"), Str("abcde"), none, 1024, -1, 1},
      {"the end of the slot ends an unterminated value", ftString, TBytes{'a', 'b'}, Str("ab"), none, 1024, 0,
       1},
      {"user locale ignores case when asked", ftString, Str("smith"), Str("SMITH"), ci, 1024, 0, 1},
      {"user locale puts letters before case", ftString, Str("a"), Str("B"), none, 1024, -1, 1},
      {"user locale ignores accents", ftString, Str("\xE9"), Str("f"), none, 1024, -1, 1},
      {"system locale is the same", ftString, Str("a"), Str("B"), none, 2048, -1, 1},
      {"language 0 compares bytes", ftString, Str("a"), Str("B"), none, 0, 1, 1},
      {"language 0 upper-cases first", ftString, Str("a"), Str("B"), ci, 0, -1, 1},
      {"language 0 upper-cases accented letters", ftString, Str("\xE9"), Str("\xC9"), ci, 0, 0, 1},
      {"phone-book German expands umlauts", ftString, Str("M\xFCller"), Str("Mueller"), ci, 0x10407, 0, 1},
      {"without locale case counts", ftString, Str("smith"), Str("SMITH"), noLocale, 1024, 1, 1},
      {"without locale, case-insensitive", ftString, Str("smith"), Str("SMITH"), noLocaleCi, 1024, 0, 1},
      {"fixed characters", ftFixedChar, Str("b", 5), Str("a", 5), desc, 1024, -1, 1},
      {"GUID texts", ftGuid, Str("{A}"), Str("{B}"), none, 1024, -1, 1},
      {"wide strings ignore case", ftWideString, Wide(u"abc"), Wide(u"ABC"), ci, 1024, 0, 1},
      {"wide strings without locale", ftWideString, Wide(u"abc"), Wide(u"ABC"), noLocale, 1024, 1, 1},
      {"wide partial", ftWideString, Wide(u"ab"), Wide(u"abc"), partial, 1024, 0, 0},
      {"wide beyond Windows-1252", ftWideString, Wide(u"\u0100"), Wide(u"\u0101"), noLocale, 1024, -1, 1},
      {"numbers ignore a bad locale", ftInteger, Raw<int32_t>(1), Raw<int32_t>(2), none, 0x0411, -1, 1},
  };
  for (const TCompareCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case runs with the flag preset both ways; with one preset, a flag that was never
    // written could match the expected value by chance.
    for (bool before : {true, false}) {
      bool full = before;
      const int32_t result = CompareFields(c.Key, c.Value, c.Type, c.LocaleId, c.Options, full);
      EXPECT_EQ(Sign(result), c.Expected);
      if (c.Full == Unchanged) {
        EXPECT_EQ(full, before);
      } else {
        EXPECT_EQ(full, c.Full == 1);
      }
    }
  }
}

TEST(CompareFields, LocaleFreeResultsAreTheSignedDifferences) {
  bool full = true;
  // The exact value counts here, not just the sign: 97 - 99 = -2, and descending order negates it
  // to 2.
  EXPECT_EQ(CompareFields(Str("a"), Str("c"), ftString, 1024, {mtifoIgnoreLocale}, full), -2);
  EXPECT_EQ(CompareFields(Str("a"), Str("c"), ftString, 1024, {mtifoIgnoreLocale, mtifoDescending}, full), 2);
}

TEST(CompareFields, ALocaleWithoutRulesFailsAtTheFirstStringComparison) {
  bool full = true;
  for (int32_t localeId : {0x0411, 0x10409, 0x00100409}) {
    SCOPED_TRACE(localeId);
    try {
      // The locale is judged only when a string comparison needs it: the same id passes below with
      // mtifoIgnoreLocale, and the integer case in the table above passes with 0x0411.
      CompareFields(Str("a"), Str("b"), ftString, localeId, {}, full);
      ADD_FAILURE() << "no error";
    } catch (const EMemTableInvalidLocale& e) {
      EXPECT_EQ(e.Message(), "Invalid locale.");
    }
    EXPECT_NO_THROW(CompareFields(Str("a"), Str("b"), ftString, localeId, {mtifoIgnoreLocale}, full));
  }
  EXPECT_TRUE(kestrova::ResolveLocale(0x0409).Valid);
  // Locale 1024 gets the same collation as 0x0409, which keeps the results above independent of
  // the user settings of the machine.
  EXPECT_EQ(kestrova::ResolveLocale(1024).Collation, kestrova::ResolveLocale(0x0409).Collation);
  // Language 0 has no collation, in line with its byte-by-byte comparisons.
  EXPECT_EQ(kestrova::ResolveLocale(0).Collation, nullptr);
}

TEST(CompareOptions, TranslateToAndFromIndexOptions) {
  // Options without a counterpart are dropped in both directions: ixPrimary and ixExpression here,
  // the partial-key, null-key and locale options below. Only the four shared ones survive a round
  // trip.
  EXPECT_EQ(IndexOptions2CompareOptions({ixPrimary, ixUnique, ixDescending}),
            (TrvxMemTableCompareOptions{mtcoUnique, mtcoDescending}));
  EXPECT_EQ(IndexOptions2CompareOptions({ixCaseInsensitive, ixExpression, ixNonMaintained}),
            (TrvxMemTableCompareOptions{mtcoCaseInsensitive, mtcoNonMaintained}));
  EXPECT_EQ(CompareOptions2IndexOptions({mtcoUnique, mtcoDescending, mtcoCaseInsensitive, mtcoNonMaintained,
                                         mtcoPartialKey, mtcoIgnoreNullKey, mtcoIgnoreLocale}),
            (TIndexOptions{ixUnique, ixDescending, ixCaseInsensitive, ixNonMaintained}));
}

TEST(ValueHelpers, VariableLengthBlocksHoldTheirBytes) {
  const char text[] = "hello";
  uint8_t* block = kestrova::VarLengthCreateFrom(text, 5);
  EXPECT_EQ(kestrova::VarLengthSize(block), 5);
  EXPECT_EQ(std::memcmp(kestrova::VarLengthData(block), "hello", 5), 0);
  uint8_t* copy = kestrova::VarLengthDuplicate(block);
  EXPECT_NE(copy, block);
  EXPECT_EQ(std::memcmp(kestrova::VarLengthData(copy), "hello", 5), 0);
  // A negative size counts as 0 but still yields a block, which has to be freed like the others.
  uint8_t* empty = kestrova::VarLengthCreate(-4);
  EXPECT_EQ(kestrova::VarLengthSize(empty), 0);
  uint8_t* zeros = kestrova::VarLengthCreate(3);
  EXPECT_EQ(kestrova::VarLengthData(zeros)[2], 0);
  EXPECT_EQ(kestrova::VarLengthDuplicate(nullptr), nullptr);
  uint8_t slot[kestrova::rvxVarLengthSlotSize] = {};
  // The slot stores the block's address, not a copy of its bytes, so the loop below frees that
  // block once, through `block`, and must not free it again through the slot.
  kestrova::SetVarLengthBlock(slot, block);
  EXPECT_EQ(kestrova::GetVarLengthBlock(slot), block);
  for (uint8_t* b : {block, copy, empty, zeros}) kestrova::VarLengthFree(b);
  kestrova::VarLengthFree(nullptr);
}

TEST(ValueHelpers, WideStringsRoundTripAndStayInsideTheirBytes) {
  uint8_t stored[4 + 2 * 5];
  // The limit of 5 units cuts the text to u"abcde", which fills the 14 bytes exactly; all seven
  // units would need 18.
  kestrova::WideStringToStored(u"abcdefg", stored, 5);
  EXPECT_EQ(kestrova::StoredToWideString(stored, sizeof stored), u"abcde");
  // A count beyond the bytes at hand reads only what is there; an odd count rounds down.
  int32_t bytes = 1000;
  std::memcpy(stored, &bytes, 4);
  EXPECT_EQ(kestrova::StoredToWideString(stored, sizeof stored), u"abcde");
  // Three bytes hold one whole unit, so only u"a" is read.
  bytes = 3;
  std::memcpy(stored, &bytes, 4);
  EXPECT_EQ(kestrova::StoredToWideString(stored, sizeof stored), u"a");
  // A negative count reads as an empty string, and so does a buffer too short for the count
  // itself, as with 3 bytes below.
  bytes = -8;
  std::memcpy(stored, &bytes, 4);
  EXPECT_EQ(kestrova::StoredToWideString(stored, sizeof stored), u"");
  EXPECT_EQ(kestrova::StoredToWideString(stored, 3), u"");
}

TEST(ValueHelpers, StreamsAndByteArraysConvertBothWays) {
  TMemoryStream stream;
  stream.WriteBuffer("\x01\x02\x03", 3);
  // The write left the stream's position at its end, yet all three bytes arrive, so the conversion
  // does not start from the current position.
  const Variant bytes = StreamToVariant(stream);
  ASSERT_TRUE(VarIsArray(bytes));
  EXPECT_EQ(VarArrayLowBound(bytes, 1), 0);
  EXPECT_EQ(VarArrayHighBound(bytes, 1), 2);
  EXPECT_EQ(VarArrayGet(bytes, {2}).AsInteger(), 3);
  TMemoryStream copy;
  VariantToStream(bytes, copy);
  EXPECT_EQ(copy.Size(), 3);
  EXPECT_EQ(std::memcmp(copy.Memory(), "\x01\x02\x03", 3), 0);
  // Null, a plain number and an array of variants are not byte arrays: each writes nothing and
  // raises no error, so the size stays 3.
  VariantToStream(Null(), copy);
  VariantToStream(Variant(5), copy);
  VariantToStream(VarArrayOf({1, 2}), copy);
  EXPECT_EQ(copy.Size(), 3);
  TMemoryStream none;
  // An empty stream gives an array without elements, its high bound one below the low bound of 0,
  // rather than a null.
  EXPECT_EQ(VarArrayHighBound(StreamToVariant(none), 1), -1);
}
