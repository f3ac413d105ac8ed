/*
 * Builds index pages in memory, writes them to page-sized byte arrays, reads them back, and checks
 * keys, references, byte counts, scans, splits and edits against known results. Positions count
 * from 1; an insertion is given the position it goes after, 0 for the front, and hands back the
 * position of the new entry. Pages come from NewPage and are often loaded by Fill, whose rising
 * references show which entries a call touched, while KeysOf turns a page back into keys to
 * compare. The scans also need a cursor, which supplies the key size and direction. The corruption
 * cases change bytes between Write and Read and expect the index corruption code.
 */
#include "db/engine/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/support/errors.h"
#include "db/support/key_encodings.h"
#include "db/support/numeric_functions.h"
#include "db/support/records_bitmap.h"
#include "index_test_support.h"

using namespace kestrova;
using namespace kestrova::engine_tests;

namespace {

using TPageBytes = std::array<uint8_t, TPage::PageSize>;

// A cursor that only compares keys: language 0, the given key size, ascending.
std::unique_ptr<TDataCursor> ComparingCursor(uint16_t keySize, uint8_t slot = 1) {
  // No table stands behind the cursor, so it serves only calls that need its comparison settings.
  auto cursor = std::make_unique<TDataCursor>(nullptr);
  cursor->IndexPosition = slot;
  cursor->KeySize = keySize;
  return cursor;
}

// The page starts without entries. The type given here holds until a Read, which takes the type
// from the bytes; tests pass a different type for the page they read into so that a type left
// unchanged would show.
std::unique_ptr<TPage> NewPage(uint16_t keySize, bool unique, uint8_t compression, uint8_t type,
                               int32_t slot = 1, uint8_t indexFlag = 0) {
  auto page = std::make_unique<TPage>(nullptr);
  page->AssignAttributes(slot, keySize, false, unique, indexFlag, compression);
  page->SetPageType(type);
  return page;
}

// Appends the keys in their order with references 100, 101, ...
void Fill(TPage& page, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // The insertion goes after pos and moves pos to the new entry: on an empty page 0 becomes 1,
    // so the first reference is 100 + 1 - 1 = 100. The reference has to be set after the insertion
    // for that reason.
    int32_t pos = page.KeyCount;
    page.InsertKeyEntry(reinterpret_cast<const uint8_t*>(key.data()), pos);
    page.SetRecordNumber(pos, 100 + pos - 1);
  }
}

// Keys come out at their full size even on a compressed page, as compression belongs to the disk
// form and the byte count, not to the entries in memory.
std::vector<std::string> KeysOf(const TPage& page) {
  std::vector<std::string> keys;
  for (int32_t i = 1; i <= page.KeyCount; ++i) {
    keys.emplace_back(reinterpret_cast<const char*>(page.GetKeyEntryPtr(i)), page.KeySize);
  }
  return keys;
}

// The bytes are given as ints so that values above 0x7F, such as 0x80, can be written without a
// narrowing error.
std::string Key(std::initializer_list<int> bytes) {
  std::string key;
  for (int b : bytes) key.push_back(static_cast<char>(b));
  return key;
}

// A key of an index on one integer field: present, the value, and for a non-unique index the
// record ID.
std::string IntKey(int32_t value, int32_t recordId, bool unique) {
  std::string key(unique ? 5 : 9, '\0');
  key[0] = 1;
  // The flipped form puts the high byte first with its sign bit inverted, so that comparing bytes
  // orders the integers: 5 becomes 80 00 00 05, and negative values sort below it.
  FlipIntegerBits(value, key.data() + 1);
  if (!unique) FlipIntegerBits(recordId, key.data() + 5);
  return key;
}

// The bytes are taken by value, so a read cannot alter the caller's copy. The result is 0 when the
// read raises nothing.
uint16_t RaisedPageCode(TPage& page, TPageBytes bytes, bool blank = false) {
  return RaisedCode([&] { page.Read(bytes.data(), blank); });
}

// Sorted random keys of the size, with long shared prefixes and zero tails so that every
// compression has work, distinct also over the first size - 4 bytes when unique.
std::vector<std::string> CompressibleKeys(std::mt19937& random, int32_t keySize, bool unique, int32_t count) {
  std::set<std::string> keys;
  // A non-unique key ends in a four-byte record ID, which must not take part in the zero tail; a
  // unique key is field bytes throughout.
  const int32_t fieldBytes = unique ? keySize : keySize - 4;
  // Small keys need the whole byte range to stay distinct.
  const int highest = keySize <= 9 ? 255 : 3;
  int32_t id = 0;
  while (static_cast<int32_t>(keys.size()) < count) {
    std::string key(static_cast<std::size_t>(keySize), '\0');
    key[0] = 1;
    // Each key is the byte 1, a run of 'A', some random bytes and then zeros. With five field
    // bytes, shared 3 and filled 4 it reads 01 41 41 r 00: the run gives neighbours a common
    // prefix and the tail gives trailing zeros to drop.
    const int32_t shared = std::uniform_int_distribution<int32_t>(0, fieldBytes - 1)(random);
    for (int32_t i = 1; i < fieldBytes; ++i)
      key[static_cast<std::size_t>(i)] = static_cast<char>(i < shared ? 'A' : 0);
    const int32_t filled = std::uniform_int_distribution<int32_t>(shared, fieldBytes)(random);
    // Starting at 1 at the least keeps the leading byte 1 when shared is 0.
    for (int32_t i = std::max(shared, 1); i < filled; ++i) {
      key[static_cast<std::size_t>(i)] =
          static_cast<char>(std::uniform_int_distribution<int>(1, highest)(random));
    }
    // The growing ID makes every non-unique key distinct even when its fields repeat. Unique keys
    // may repeat, and then the set drops the copy and the loop draws again.
    if (!unique) FlipIntegerBits(++id, key.data() + keySize - 4);
    keys.insert(key);
  }
  // The set hands the keys back in byte order, the order in which an ascending leaf holds them.
  return {keys.begin(), keys.end()};
}

// A key whose bytes are mostly zero but for its last three, each of 0, 1, 2 or 0xFF: keys of a
// few bytes differ anywhere, longer ones mostly past their first eight.
std::string LateDifferingKey(std::mt19937& random, int32_t keySize) {
  // 0xFF is there to catch a signed comparison, which would place it below 0.
  static constexpr char values[] = {0, 1, 2, static_cast<char>(0xFF)};
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> rare(0, 9);
  std::string key(static_cast<std::size_t>(keySize), '\0');
  for (int32_t i = 0; i < keySize; ++i) {
    // For sizes up to three every byte counts as tail, so a one-byte key has just four possible
    // values.
    const bool tail = i >= keySize - 3;
    if (tail || rare(random) == 0) key[static_cast<std::size_t>(i)] = values[pick(random)];
  }
  return key;
}

}  // namespace

class PageTest : public TEngineTest {};

// Fills a page until it overflows, writes it, reads it into a second page and writes that one
// again. Equal keys show that nothing is lost, and equal bytes show that the form depends only on
// the contents.
TEST_F(PageTest, EveryCompressionRoundTripsThroughTheDiskForm) {
  std::mt19937 random(7);
  for (const int32_t keySize : {6, 9, 42, 300, 526}) {
    for (const bool unique : {true, false}) {
      for (uint8_t compression = 0; compression <= 3; ++compression) {
        SCOPED_TRACE("key size " + std::to_string(keySize) + (unique ? " unique" : " non-unique") +
                     " compression " + std::to_string(compression));
        auto page = NewPage(static_cast<uint16_t>(keySize), unique, compression, TPage::LeafPageType);
        // As many keys as fit.
        std::vector<std::string> keys = CompressibleKeys(random, keySize, unique, 900);
        std::vector<std::string> taken;
        for (const std::string& key : keys) {
          // The first entry lands at position 1 and so gets reference 1001, which is why the read
          // side expects 1000 + i.
          int32_t pos = page->KeyCount;
          page->InsertKeyEntry(Bytes(key), pos);
          page->SetRecordNumber(pos, 1000 + pos);
          // Overflow shows only after the entry is in, so the key that went too far is taken out
          // again before the page is written; taken never receives it.
          if (page->PageDataOverflowed()) {
            page->DeleteKeyEntry(pos);
            break;
          }
          taken.push_back(key);
        }
        ASSERT_GT(taken.size(), 0u);
        TPageBytes bytes{};
        page->Write(bytes.data());
        auto read = NewPage(static_cast<uint16_t>(keySize), unique, compression, TPage::RootPageType);
        read->Read(bytes.data(), false);
        EXPECT_EQ(read->PageType, TPage::LeafPageType);
        EXPECT_EQ(KeysOf(*read), taken);
        for (int32_t i = 1; i <= read->KeyCount; ++i) EXPECT_EQ(read->GetRecordNumber(i), 1000 + i);
        // The reading page works out its byte count from the entries, and it must agree with the
        // one kept up by the insertions and the final deletion.
        EXPECT_EQ(read->UsedBytes, page->UsedBytes);
        // Both arrays start zeroed, so bytes that a write leaves alone cannot make them differ.
        TPageBytes again{};
        read->Write(again.data());
        EXPECT_EQ(again, bytes);
      }
    }
  }
}

// A branch entry may carry the number of keys below it. The index flag and the full-text slot each
// leave that count out, which makes entries four bytes shorter and lets more of them fit.
TEST_F(PageTest, BranchPagesRoundTripWithAndWithoutCounts) {
  struct TCase {
    const char* Name;
    int32_t Slot;
    uint8_t IndexFlag;
    bool Counts;
  } cases[] = {{"ordinary", 1, 0, true}, {"index flag", 1, 1, false}, {"full-text", TextIndexSlot, 0, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto page = NewPage(9, false, 3, TPage::InnerPageType, c.Slot, c.IndexFlag);
    const int32_t capacity = page->GetMaximumKeyEntries();
    // An entry is the 9-byte key, a 4-byte reference and, where kept, a 4-byte count. That gives
    // 4083 / 17 = 240 entries with counts and 4083 / 13 = 314 without, although the page asks for
    // compression 3.
    EXPECT_EQ(capacity, 4083 / (c.Counts ? 17 : 13));
    for (int32_t i = 1; i <= capacity; ++i) {
      int32_t pos = i - 1;
      page->InsertKeyEntry(Bytes(IntKey(i, i, false)), pos);
      page->SetRecordNumber(pos, 50 + i);
      // The count is set in the pages that keep none as well; there it must read back as 0.
      page->SetLowerKeyEntryCount(pos, 7 * i);
    }
    EXPECT_FALSE(page->PageDataOverflowed());
    TPageBytes bytes{};
    page->Write(bytes.data());
    auto read = NewPage(9, false, 3, TPage::RootPageType, c.Slot, c.IndexFlag);
    read->Read(bytes.data(), false);
    ASSERT_EQ(read->KeyCount, capacity);
    EXPECT_EQ(KeysOf(*read), KeysOf(*page));
    for (int32_t i = 1; i <= capacity; ++i) {
      EXPECT_EQ(read->GetRecordNumber(i), 50 + i);
      EXPECT_EQ(read->GetLowerKeyEntryCount(i), c.Counts ? 7 * i : 0);
    }
  }
}

// With compression 1 each entry is one byte for the leading bytes shared with the key before it,
// the rest of the key, and a four-byte reference with the low byte first.
TEST_F(PageTest, DuplicateCountsOfLeadingBytes) {
  auto page = NewPage(4, true, 1, TPage::LeafPageType);
  Fill(*page, {Key({0x41, 0x42, 0x43, 0}), Key({0x41, 0x42, 0x44, 0}), Key({0x41, 0x43, 0, 0})});
  TPageBytes bytes{};
  page->Write(bytes.data());
  // Only 23 of the 24 bytes are compared; the one left out is the high byte of the last reference.
  const std::vector<uint8_t> entries(bytes.begin() + TPage::HeaderSize,
                                     bytes.begin() + TPage::HeaderSize + 23);
  const std::vector<uint8_t> expected = {0, 0x41, 0x42, 0x43, 0,   100, 0, 0, 0,  //
                                         2, 0x44, 0,    101,  0,   0,   0,        //
                                         1, 0x43, 0,    0,    102, 0,   0};
  EXPECT_EQ(entries, expected);
  // The first entry takes 1 + 4 + 4 = 9 bytes, the second shares 41 42 and takes 1 + 2 + 4 = 7,
  // and the third shares only 41 with the second and takes 1 + 3 + 4 = 8.
  EXPECT_EQ(page->UsedBytes, 9 + 7 + 8);
  // The header stores the same total, low byte first.
  EXPECT_EQ(bytes[11] + 256 * bytes[12], 24);
}

TEST_F(PageTest, TrailingZerosStopBeforeTheRecordId) {
  // Five field bytes 01 07 00 00 00, then the record ID: 1 + 2 + 4 + 4 bytes.
  auto page = NewPage(9, false, 2, TPage::LeafPageType);
  // The three zeros after 07 are dropped and counted in the entry's first byte. The zeros inside
  // the record ID stay, because the count looks at the field bytes alone.
  const std::string key = Key({1, 7, 0, 0, 0, 0x80, 0, 0, 0x05});
  Fill(*page, {key});
  EXPECT_EQ(page->UsedBytes, 11);
  TPageBytes bytes{};
  page->Write(bytes.data());
  const std::vector<uint8_t> entry(bytes.begin() + TPage::HeaderSize, bytes.begin() + TPage::HeaderSize + 11);
  EXPECT_EQ(entry, (std::vector<uint8_t>{3, 1, 7, 0x80, 0, 0, 5, 100, 0, 0, 0}));
}

TEST_F(PageTest, ShortRemaindersOfNonUniqueKeysAreStoredWhole) {
  // Equal field values leave only the record IDs to tell the keys apart: fewer than five bytes
  // after the shared ones, so nothing may be dropped as trailing zeros.
  auto page = NewPage(9, false, 3, TPage::LeafPageType);
  std::vector<std::string> keys;
  // The first key stores 12 bytes, as three zeros are dropped from its fields. The others share 8,
  // 6, 8 and 5 bytes with their predecessors and take 7, 9, 7 and 10, for 45 in all.
  for (int32_t id : {0x100, 0x101, 0x10000, 0x10001, 0x1000000}) keys.push_back(IntKey(0, id, false));
  Fill(*page, keys);
  TPageBytes bytes{};
  page->Write(bytes.data());
  auto read = NewPage(9, false, 3, TPage::LeafPageType);
  read->Read(bytes.data(), false);
  EXPECT_EQ(KeysOf(*read), keys);
  EXPECT_EQ(page->UsedBytes, read->UsedBytes);
  int32_t expected = 0;
  for (int32_t i = 1; i <= 5; ++i) {
    const int32_t shared = i == 1 ? 0 : GetDuplicateCount(Bytes(keys[i - 1]), Bytes(keys[i - 2]), 9);
    // At least five bytes left over means at most four shared, so the length 5 - shared passed
    // here is never below 1.
    const int32_t trailing = 9 - shared >= 5 ? GetTrailingCount(Bytes(keys[i - 1]) + shared, 5 - shared) : 0;
    // The 6 is one byte for each of the two counts and four for the reference.
    expected += 9 + 6 - shared - trailing;
  }
  EXPECT_EQ(page->UsedBytes, expected);
}

TEST_F(PageTest, CorruptPageFieldsRaiseIndexCorruption) {
  // A valid compressed leaf of three keys, then one field at a time damaged.
  auto source = NewPage(9, false, 3, TPage::LeafPageType);
  Fill(*source, {IntKey(1, 1, false), IntKey(2, 2, false), IntKey(300, 3, false)});
  TPageBytes valid{};
  source->Write(valid.data());
  // The first key has nothing to drop, so with compression 3 its entry is 2 + 9 + 4 = 15 bytes:
  // its counts lie at first and first + 1, those of the second entry at first + 15 and first + 16.
  // With compression 1 there is a single count byte, and the second entry begins at 14.
  const int32_t first = TPage::HeaderSize;
  auto intact = NewPage(9, false, 3, TPage::LeafPageType);
  // The undamaged bytes must read without an error, or the cases below would prove nothing about
  // their damage.
  ASSERT_EQ(RaisedPageCode(*intact, valid), 0);
  // KeySize, Unique and Compression describe the page that reads, not the one that wrote. The last
  // case leaves the bytes alone and fails on its key size of 600 alone.
  struct TCase {
    const char* Name;
    uint16_t KeySize;
    bool Unique;
    uint8_t Compression;
    std::function<void(TPageBytes&)> Damage;
  } cases[] = {
      {"key count 65535", 9, false, 3, [](TPageBytes& b) { b[1] = 0xFF, b[2] = 0xFF; }},
      {"key count past the page", 9, false, 3, [](TPageBytes& b) { b[1] = 0x30, b[2] = 0x03; }},
      {"uncompressed key count 65535", 9, false, 0, [](TPageBytes& b) { b[1] = 0xFF, b[2] = 0xFF; }},
      {"branch key count past capacity", 9, false, 0,
       [](TPageBytes& b) { b[0] = TPage::InnerPageType, b[1] = 241, b[2] = 0; }},
      {"page type 5", 9, false, 3, [](TPageBytes& b) { b[0] = 5; }},
      {"first entry shares bytes", 9, false, 3, [](TPageBytes& b) { b[first] = 1; }},
      {"duplicate count above the key size", 9, false, 3, [](TPageBytes& b) { b[first + 15] = 10; }},
      {"trailing count above the key size", 9, false, 3, [](TPageBytes& b) { b[first + 1] = 200; }},
      {"trailing count into the record id", 9, false, 3, [](TPageBytes& b) { b[first + 1] = 6; }},
      {"trailing zeros in a short remainder", 9, false, 3,
       [](TPageBytes& b) { b[first + 15] = 8, b[first + 16] = 1; }},
      {"duplicate count 255 in a small key", 9, false, 1,
       [](TPageBytes& b) { b[1] = 2, b[2] = 0, b[TPage::HeaderSize] = 0, b[TPage::HeaderSize + 14] = 255; }},
      {"unique trailing count above the key size", 5, true, 2, [](TPageBytes& b) { b[first] = 6; }},
      {"key size above the limit", 600, true, 0, [](TPageBytes&) {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case damages a fresh copy, so damage does not pile up from one case to the next.
    TPageBytes bytes = valid;
    c.Damage(bytes);
    auto page = NewPage(c.KeySize, c.Unique, c.Compression, TPage::LeafPageType);
    EXPECT_EQ(RaisedPageCode(*page, bytes), QORVEX_INDEXCORRUPT);
  }
}

// A blank read is for a page about to be reused, so it must refuse one still in use. A freed page
// is written with a key count of 0, even though an entry was put in it, and keeps its right link.
TEST_F(PageTest, ABlankReadTakesOnlyAFreedPage) {
  auto page = NewPage(9, false, 0, TPage::LeafPageType);
  Fill(*page, {IntKey(1, 1, false)});
  TPageBytes inUse{};
  page->Write(inUse.data());
  auto reader = NewPage(9, false, 0, TPage::LeafPageType);
  EXPECT_EQ(RaisedPageCode(*reader, inUse, true), QORVEX_INDEXCORRUPT);

  page->Freed = true;
  page->SetRightPageNumber(17);
  TPageBytes freed{};
  page->Write(freed.data());
  EXPECT_EQ(freed[1], 0);
  reader->Read(freed.data(), true);
  EXPECT_EQ(reader->KeyCount, 0);
  EXPECT_EQ(reader->RightPage, 17);
}

TEST_F(PageTest, RawPagesCarryTheirBytes) {
  auto page = NewPage(68, false, 3, TPage::RawPageType, TextIndexSlot);
  uint8_t* data = page->GetRawDataPtr();
  // The pattern repeats only every 256 bytes, so data shifted by a few bytes would not compare
  // equal.
  for (int32_t i = 0; i < TPage::DataSize; ++i) data[i] = static_cast<uint8_t>(i * 7);
  page->SetRightPageNumber(9);
  TPageBytes bytes{};
  page->Write(bytes.data());
  auto read = NewPage(68, false, 3, TPage::LeafPageType, TextIndexSlot);
  read->Read(bytes.data(), false);
  EXPECT_EQ(read->PageType, TPage::RawPageType);
  EXPECT_EQ(read->RightPage, 9);
  EXPECT_EQ(std::memcmp(read->GetRawDataPtr(), data, TPage::DataSize), 0);
}

TEST_F(PageTest, FindScanTakesTheNearestEntryOnlyWhenAsked) {
  auto cursor = ComparingCursor(9);
  auto page = NewPage(9, false, 0, TPage::LeafPageType);
  Fill(*page, {IntKey(10, 1, false), IntKey(20, 1, false), IntKey(30, 1, false), IntKey(40, 1, false),
               IntKey(50, 1, false)});
  const std::string between = IntKey(35, 1, false);
  int32_t pos = 0;
  int32_t count = 0;
  // 35 lies between entries 3 and 4. Asked for the nearest, the scan moves on to 40 with three
  // entries before it; otherwise it stays on 30. Neither counts as a match.
  EXPECT_FALSE(page->FindScan(*cursor, Bytes(between), pos, count, true));
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(count, 3);
  count = 0;
  EXPECT_FALSE(page->FindScan(*cursor, Bytes(between), pos, count, false));
  EXPECT_EQ(pos, 3);
  count = 0;
  EXPECT_TRUE(page->FindScan(*cursor, Bytes(IntKey(20, 1, false)), pos, count, false));
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(count, 1);
}

TEST_F(PageTest, ScansPlaceKeysBelowBetweenAndAboveTheEntries) {
  auto cursor = ComparingCursor(5);
  auto page = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*page, {IntKey(10, 0, true), IntKey(20, 0, true), IntKey(30, 0, true)});
  // Search and EndRange give the last entry not above the key, but at least 1; Insert gives the
  // same without that floor, so 5 goes in after position 0. BeginRange gives the first entry not
  // below the key, but at most the last one, so 35 yields 3. A position alone therefore does not
  // mean a match.
  struct TCase {
    int32_t Value;
    int32_t Search, Insert, BeginRange, EndRange;
    bool Found;
  } cases[] = {{5, 1, 0, 1, 1, false}, {10, 1, 1, 1, 1, true},  {15, 1, 1, 2, 1, false},
               {20, 2, 2, 2, 2, true}, {25, 2, 2, 3, 2, false}, {35, 3, 3, 3, 3, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    const std::string key = IntKey(c.Value, 0, true);
    int32_t pos = -1;
    int32_t count = 0;
    EXPECT_EQ(page->SearchScan(*cursor, Bytes(key), pos), c.Found);
    EXPECT_EQ(pos, c.Search);
    page->InsertScan(*cursor, Bytes(key), pos);
    EXPECT_EQ(pos, c.Insert);
    EXPECT_EQ(page->DeleteScan(*cursor, Bytes(key), pos), c.Found);
    page->BeginRangeScan(*cursor, count, Bytes(key), pos);
    EXPECT_EQ(pos, c.BeginRange);
    EXPECT_EQ(count, c.BeginRange - 1);
    count = 0;
    page->EndRangeScan(*cursor, count, Bytes(key), pos);
    EXPECT_EQ(pos, c.EndRange);
    EXPECT_EQ(count, c.EndRange - 1);
  }
  int32_t pos = 0;
  // The 5 must be replaced and not added to: the first entry counts as 1, whatever was there
  // before.
  int32_t count = 5;
  page->FirstScan(count, pos);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(count, 1);
  count = 0;
  page->LastScan(count, pos);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(count, 2);

  auto empty = NewPage(5, true, 0, TPage::LeafPageType);
  EXPECT_EQ(RaisedCode([&] { empty->SearchScan(*cursor, Bytes(IntKey(1, 0, true)), pos); }),
            QORVEX_INDEXCORRUPT);
}

// Keys that order as bytes are compared by their first eight bytes as one number, then the rest:
// every size around and past eight, either direction, keys equal in their first bytes and
// differing only past them, each searched for where it lies and between its neighbours.
TEST_F(PageTest, SearchesOfByteOrderedKeysFindWhatAByteComparisonFinds) {
  std::mt19937 random(58);
  for (const uint16_t keySize : {1, 2, 4, 5, 7, 8, 9, 12, 16, 21}) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(keySize) + (descending ? " descending" : " ascending"));
      auto cursor = ComparingCursor(keySize);
      cursor->Descending = descending ? 1 : 0;
      const auto order = [&](const std::string& a, const std::string& b) {
        const int c = std::memcmp(a.data(), b.data(), keySize);
        return descending ? c > 0 : c < 0;
      };
      std::set<std::string> distinct;
      // One-byte keys have only four possible values, so asking for more than that would loop for
      // ever; three also leaves one value to search for in vain.
      const std::size_t wanted = keySize < 3 ? 3 : 60;
      while (distinct.size() < wanted) distinct.insert(LateDifferingKey(random, keySize));
      std::vector<std::string> keys(distinct.begin(), distinct.end());
      std::sort(keys.begin(), keys.end(), order);
      auto page = NewPage(keySize, true, 0, TPage::LeafPageType);
      Fill(*page, keys);
      for (int32_t probe = 0; probe < 400; ++probe) {
        const std::string key = LateDifferingKey(random, keySize);
        // The first key ordered after the probe; the number of keys before it is the position of
        // the last key not after it. A probe ahead of all keys gives 0, which the scan reports as
        // 1.
        const auto above = std::upper_bound(keys.begin(), keys.end(), key, order);
        const int32_t below = static_cast<int32_t>(above - keys.begin());
        const bool found = below > 0 && keys[static_cast<std::size_t>(below - 1)] == key;
        int32_t pos = -1;
        EXPECT_EQ(page->SearchScan(*cursor, Bytes(key), pos), found) << probe;
        EXPECT_EQ(pos, std::max(below, 1)) << probe;
        EXPECT_EQ(page->DeleteScan(*cursor, Bytes(key), pos), found) << probe;
      }
    }
  }
}

TEST_F(PageTest, FindRangeScanWalksUpToTheLowKey) {
  auto cursor = ComparingCursor(5);
  auto leaf = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*leaf, {IntKey(10, 0, true), IntKey(20, 0, true), IntKey(30, 0, true), IntKey(40, 0, true)});
  const std::string high = IntKey(35, 0, true);
  int32_t pos = 0;
  int32_t count = 0;
  EXPECT_TRUE(leaf->FindRangeScan(*cursor, Bytes(IntKey(20, 0, true)), false, pos, count, Bytes(high)));
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(count, 1);
  count = 0;
  // 25 is missing: with the flag set the scan settles on 30, the entry above, and without it on
  // 20, the entry below.
  EXPECT_FALSE(leaf->FindRangeScan(*cursor, Bytes(IntKey(25, 0, true)), true, pos, count, Bytes(high)));
  EXPECT_EQ(pos, 3);
  count = 0;
  EXPECT_FALSE(leaf->FindRangeScan(*cursor, Bytes(IntKey(25, 0, true)), false, pos, count, Bytes(high)));
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(count, 1);

  auto branch = NewPage(5, true, 0, TPage::RootPageType);
  Fill(*branch, {IntKey(10, 0, true), IntKey(20, 0, true), IntKey(30, 0, true)});
  for (int32_t i = 1; i <= 3; ++i) branch->SetLowerKeyEntryCount(i, 5 * i);
  count = 0;
  EXPECT_FALSE(branch->FindRangeScan(*cursor, Bytes(IntKey(25, 0, true)), false, pos, count, Bytes(high)));
  EXPECT_EQ(pos, 2);
  // On a branch the count adds up the keys below the entries passed, here the 5 under the first
  // one, where a leaf would count 1.
  EXPECT_EQ(count, 5);
}

TEST_F(PageTest, SequentialRecordNumbersAreCountedInBothDirections) {
  auto page = NewPage(5, true, 0, TPage::LeafPageType);
  for (int32_t i = 1; i <= 4; ++i) {
    int32_t pos = i - 1;
    page->InsertKeyEntry(Bytes(IntKey(i, 0, true)), pos);
  }
  // The gap between 12 and 20 ends a run in either direction.
  const int32_t records[] = {10, 11, 12, 20};
  for (int32_t i = 1; i <= 4; ++i) page->SetRecordNumber(i, records[i - 1]);
  int32_t last = 0;
  // The arguments are the most to count, the direction (1 up, 2 down) and the starting position;
  // last receives the final record number of the run. From position 1 the run is 10, 11, 12, and a
  // limit of 2 ends it at 11.
  EXPECT_EQ(page->CountSequentialRecords(8, 1, 1, last), 3);
  EXPECT_EQ(last, 12);
  EXPECT_EQ(page->CountSequentialRecords(2, 1, 1, last), 2);
  EXPECT_EQ(last, 11);
  EXPECT_EQ(page->CountSequentialRecords(8, 2, 3, last), 3);
  EXPECT_EQ(last, 10);
  EXPECT_EQ(page->CountSequentialRecords(8, 2, 4, last), 1);
  EXPECT_EQ(last, 20);
}

TEST_F(PageTest, FilterBitsStopAtTheHighKey) {
  auto cursor = ComparingCursor(5);
  auto page = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*page, {IntKey(10, 0, true), IntKey(20, 0, true), IntKey(30, 0, true), IntKey(40, 0, true)});
  TRecordsBitmap bitmap;
  bitmap.SetNumOfBits(200);
  int32_t pos = 2;
  // Entries 2 and 3 set bits 101 and 102. Entry 4 lies above the high key, so pos stops there and
  // the result is false.
  EXPECT_FALSE(page->FilterSetIndexedBits(*cursor, Bytes(IntKey(30, 0, true)), pos, bitmap));
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 2);
  EXPECT_TRUE(bitmap.IsBitSet(101) && bitmap.IsBitSet(102));
  pos = 3;
  // No entry exceeds 99, so the scan runs off the page: pos is one past the last entry and the
  // result is true. Bit 102 was already set, so only 103 is new.
  EXPECT_TRUE(page->FilterSetIndexedBits(*cursor, Bytes(IntKey(99, 0, true)), pos, bitmap));
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 3);
}

TEST_F(PageTest, SplitAndBalanceShareEntriesAsTheTreeNeedsThem) {
  auto cursor = ComparingCursor(5);
  std::vector<std::string> keys;
  for (int32_t i = 1; i <= 13; ++i) keys.push_back(IntKey(i, 0, true));

  auto full = NewPage(5, true, 0, TPage::LeafPageType);
  // The split links the two pages by their numbers, so both need one beforehand.
  full->PageNumber = 1;
  Fill(*full, {keys.begin(), keys.begin() + 7});
  auto right = NewPage(5, true, 0, TPage::RootPageType);
  right->PageNumber = 2;
  full->SplitIntoPage(*cursor, *right);
  // Of seven entries the page that splits keeps the larger half, and the new page takes over its
  // type.
  EXPECT_EQ(full->KeyCount, 4);
  EXPECT_EQ(right->KeyCount, 3);
  EXPECT_EQ(right->PageType, TPage::LeafPageType);
  EXPECT_EQ(full->RightPage, 2);
  EXPECT_EQ(right->LeftPage, 1);
  EXPECT_EQ(KeysOf(*right), std::vector<std::string>(keys.begin() + 4, keys.begin() + 7));

  auto left = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*left, {keys.begin(), keys.begin() + 10});
  auto page = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*page, {keys.begin() + 10, keys.end()});
  page->BalanceWithLeftPage(*left);
  // Thirteen entries are shared out as 7 and 6, the neighbour keeping the odd one. Three keys move
  // from the end of the left page to the front of this one.
  EXPECT_EQ(left->KeyCount, 7);
  EXPECT_EQ(page->KeyCount, 6);
  EXPECT_EQ(KeysOf(*page), std::vector<std::string>(keys.begin() + 7, keys.end()));

  auto first = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*first, {keys.begin(), keys.begin() + 3});
  auto next = NewPage(5, true, 0, TPage::LeafPageType);
  Fill(*next, {keys.begin() + 3, keys.end()});
  first->BalanceWithRightPage(*next);
  // Here too the neighbour ends with 7 and the page called on with 6, which is 13 / 2 rounded
  // down.
  EXPECT_EQ(first->KeyCount, 6);
  EXPECT_EQ(next->KeyCount, 7);
  EXPECT_EQ(KeysOf(*next), std::vector<std::string>(keys.begin() + 6, keys.end()));
}

TEST_F(PageTest, EntryEditsKeepCompressedBytesExact) {
  std::mt19937 random(11);
  for (uint8_t compression = 1; compression <= 3; ++compression) {
    SCOPED_TRACE(static_cast<int>(compression));
    auto page = NewPage(42, false, compression, TPage::LeafPageType);
    const std::vector<std::string> keys = CompressibleKeys(random, 42, false, 60);
    Fill(*page, keys);
    // Random deletions, insertions and key updates, each checked against a full recount.
    std::vector<std::string> current = keys;
    // New keys go in at random positions, so the page soon stops being sorted. Byte counts need
    // only the neighbouring entries: a change at one position also alters what the next entry
    // shares with the one before it.
    for (int32_t step = 0; step < 200; ++step) {
      const int32_t action = std::uniform_int_distribution<int32_t>(0, 2)(random);
      // The last entry is never deleted; a deletion drawn with one entry left falls through to a
      // key update.
      if (action == 0 && page->KeyCount > 1) {
        int32_t pos = std::uniform_int_distribution<int32_t>(1, page->KeyCount)(random);
        current.erase(current.begin() + pos - 1);
        page->DeleteKeyEntry(pos);
      } else if (action == 1) {
        int32_t pos = std::uniform_int_distribution<int32_t>(0, page->KeyCount)(random);
        const std::string key = CompressibleKeys(random, 42, false, 1).front();
        // The model is changed first, as the insertion below moves pos on to the new entry.
        current.insert(current.begin() + pos, key);
        page->InsertKeyEntry(Bytes(key), pos);
      } else if (page->KeyCount > 0) {
        const int32_t pos = std::uniform_int_distribution<int32_t>(1, page->KeyCount)(random);
        const std::string key = CompressibleKeys(random, 42, false, 1).front();
        current[static_cast<std::size_t>(pos - 1)] = key;
        page->UpdateKeyEntry(Bytes(key), pos);
      }
      // Saved before the recount, which overwrites UsedBytes.
      const int32_t incremental = page->UsedBytes;
      page->CalculateCompressedSize();
      ASSERT_EQ(incremental, page->UsedBytes);
    }
    EXPECT_EQ(KeysOf(*page), current);
  }
}
