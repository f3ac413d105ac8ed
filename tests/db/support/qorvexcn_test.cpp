/*
 * Pins down field widths by type, enumerator numbers, option and character sets, version texts,
 * date bases and the release of owned memory. Expected values are mostly literals, so a changed
 * layout or ordinal fails here. The tests share no state: the width and version tests loop over
 * rows of cases, and the character set is compared with a std::bitset after each of 2000 random
 * steps.
 */
#include "db/support/qorvexcn.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <random>

namespace {

using kestrova::FieldKeyWidth;
using kestrova::FieldRecordWidth;

// One row of the width table. Type is a raw byte, cast to TDataType in the loop, so a row can
// carry bare codes such as 16 or 255.
struct TWidthCase {
  uint8_t Type;
  int32_t DeclaredSize;
  int32_t RecordWidth;
  int32_t KeyWidth;
};

TEST(FieldWidth, FollowsTheTypeAndDeclaredSize) {
  // A string takes one byte more than declared (250 gives 251), while dtBytes and dtVarBytes take
  // exactly the declared size. Only dtBCD differs between record and key, 34 against 8; the rows
  // from dtUnknown on expect the declared size back.
  const TWidthCase cases[] = {
      {dtString, 250, 251, 251},
      {dtString, 1, 2, 2},
      {dtBytes, 250, 250, 250},
      {dtVarBytes, 250, 250, 250},
      {dtBCD, 0, 34, 8},
      {dtDate, 0, 4, 4},
      {dtInteger, 0, 4, 4},
      {dtTime, 0, 4, 4},
      {13, 0, 4, 4},
      {14, 0, 10, 10},
      {dtBlob, 0, 8, 8},
      {dtFloat, 0, 8, 8},
      {dtTimeStamp, 0, 8, 8},
      {dtLargeInt, 0, 8, 8},
      {dtBoolean, 0, 2, 2},
      {dtSmallInt, 0, 2, 2},
      {dtWord, 0, 2, 2},
      {dtUnknown, 0, 0, 0},
      {dtUnknown, 7, 7, 7},
      {16, 12, 12, 12},
      {255, 3, 3, 3},
  };
  for (const TWidthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.Type) << " size " << c.DeclaredSize);
    const auto type = static_cast<TDataType>(c.Type);
    EXPECT_EQ(FieldRecordWidth(type, c.DeclaredSize), c.RecordWidth);
    EXPECT_EQ(FieldKeyWidth(type, c.DeclaredSize), c.KeyWidth);
  }
  // Ties the 34 in the table to the struct itself, so padding in TBcd cannot go unnoticed.
  EXPECT_EQ(FieldRecordWidth(dtBCD, 0), static_cast<int32_t>(sizeof(TBcd)));
}

TEST(WireOrdinals, KeepTheirFixedValues) {
  EXPECT_EQ(eoNOTDEFINED, 0);
  EXPECT_EQ(eoFIELD, 13);
  EXPECT_EQ(eoLIKE, 32);
  EXPECT_EQ(eoCAST, 54);
  EXPECT_EQ(eoIF, 64);
  EXPECT_EQ(eoIDENTCURRENT, 72);
  EXPECT_EQ(enCOMPARE, 3);
  EXPECT_EQ(enEXTBINARY, 12);
  EXPECT_EQ(dtLargeInt, 18);
  EXPECT_EQ(sbWideString, 32);
}

TEST(ParseOptions, ModifierOfOrdinalNIsBitN) {
  EXPECT_EQ(TParseOptions{pmAllowExtPredicates}.Bits(), 4);
  EXPECT_EQ(TParseOptions{pmAllowSubSelects}.Bits(), 16);
  // 0x0B is bits 0, 1 and 3.
  EXPECT_EQ((TParseOptions{pmAllowAggregates, pmAllowAllFields, pmAllowParameters}.Bits()), 0x0B);

  // A byte from a peer may carry bits that name no modifier; they are not members.
  const TParseOptions received = TParseOptions::FromBits(0xE4);
  // 0xE4 sets bits 2, 5, 6 and 7, and only bit 2 belongs to a modifier.
  EXPECT_TRUE(received.Contains(pmAllowExtPredicates));
  EXPECT_FALSE(received.Contains(pmAllowSubSelects));
  EXPECT_EQ(received, TParseOptions{pmAllowExtPredicates});

  TParseOptions options{pmAllowParameters};
  options.Include(pmAllowAggregates).Exclude(pmAllowParameters);
  EXPECT_EQ(options, TParseOptions{pmAllowAggregates});
  EXPECT_EQ((TParseOptions{pmAllowAggregates, pmAllowSubSelects} - TParseOptions{pmAllowSubSelects}),
            options);
}

TEST(WordBitsSet, BitNumberNIsBitNOfTheWord) {
  TWordBitsSet word{0, 31};
  EXPECT_EQ(word.Bits(), 0x80000001u);
  EXPECT_TRUE(word.Contains(31));
  EXPECT_FALSE(word.Contains(32));  // outside the range: never a member, never a shift past the word
  word.Include(32).Include(200);
  EXPECT_EQ(word.Bits(), 0x80000001u);
  EXPECT_EQ(TWordBitsSet::FromBits(0xFFFFFFFFu).Bits(), 0xFFFFFFFFu);
}

// Random inclusions and exclusions against a std::bitset, checking the stored layout each step.
TEST(CharSet, MatchesABitsetAndStoresBitCMod8OfByteCDiv8) {
  std::mt19937 random(20240317);
  TCharSet set;
  std::bitset<256> model;
  for (int step = 0; step < 2000; ++step) {
    const auto c = static_cast<uint8_t>(random() % 256);
    if (random() % 3 == 0) {
      set.Exclude(c);
      model.reset(c);
    } else {
      set.Include(c);
      model.set(c);
    }
    for (int byte = 0; byte < 32; ++byte) {
      uint8_t expected = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (model.test(byte * 8 + bit)) expected = static_cast<uint8_t>(expected | (1 << bit));
      ASSERT_EQ(set.Bytes[byte], expected) << "byte " << byte << " at step " << step;
    }
  }
  for (int c = 0; c < 256; ++c) EXPECT_EQ(set.Contains(static_cast<uint8_t>(c)), model.test(c));
}

TEST(CharSet, TakesCharactersAboveTheAsciiRange) {
  TCharSet set;
  set.Include('\xE9').IncludeRange('0', '9');
  // 0xE9 is 233, hence bit 1 of byte 29. The character is negative where char is signed, so it
  // must become unsigned before it can index.
  EXPECT_EQ(set.Bytes[0xE9 / 8], 1 << (0xE9 % 8));
  EXPECT_TRUE(set.Contains('5'));
  EXPECT_FALSE(set.Contains('a'));
  TCharSet all;
  // The upper bound is the largest byte value, where a byte-wide counter tested with <= would
  // never end.
  all.IncludeRange(0, 255);
  for (uint8_t byte : all.Bytes) EXPECT_EQ(byte, 0xFF);
  TCharSet none;
  // A reversed range adds nothing.
  none.IncludeRange(10, 9);
  EXPECT_EQ(none, TCharSet());
}

TEST(VersionToStr, GivesTheTextOfEachKnownCodeAndEmptyOtherwise) {
  const std::pair<int, const char*> cases[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"},
                                               {4, "2.00"}, {5, "3.00"}, {6, ""},     {255, ""}};
  for (const auto& [code, text] : cases) EXPECT_EQ(VersionToStr(static_cast<uint8_t>(code)), text) << code;
  EXPECT_EQ(VersionToStr(kestrova::CurrentTableVersion), "3.00");
}

TEST(StoredValues, DatesAndTimeStampsCountFromDayOne) {
  // 0001-01-01 00:00:01 as a time stamp: day 1 plus one second.
  EXPECT_EQ(1 * kestrova::MSecsPerDay + 1000, 86401000);
  // With 0001-01-01 as day 1, a count of days since 1899-12-30 becomes a day number by adding this
  // base.
  EXPECT_EQ(kestrova::DayNumberOf18991230, 693594);
}

TEST(DeAllocMem, FreesTheBlockAndLeavesTheVariableEmpty) {
  // Memory from calloc must be released with free, so the block's owner needs a matching deleter.
  kestrova::THeapBlock<uint8_t> block(static_cast<uint8_t*>(std::calloc(64, 1)));
  ASSERT_NE(block, nullptr);
  std::memset(block.get(), 0x5A, 64);
  DeAllocMem(block);
  EXPECT_EQ(block, nullptr);
  DeAllocMem(block);  // an empty variable is left alone
  EXPECT_EQ(block, nullptr);

  auto record = std::make_unique<TBcd>();
  // Here the owner is a plain unique_ptr, whose memory came from new.
  DeAllocMem(record);
  EXPECT_EQ(record, nullptr);
}

}  // namespace
