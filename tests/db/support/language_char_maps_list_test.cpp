/*
 * Tests the maps that list the 256 byte values in the collation order of a language, and the cache
 * that keeps them by language id and sort id. A map is indexed by position and holds the byte
 * found there; PositionOf searches it the other way round. The fixture gives each of its tests a
 * fresh global cache, while the last test lets the support library create and free it.
 */
#include "db/support/language_char_maps_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/collation.h"

using kestrova::LanguageCharMapsCount;
using kestrova::TCollation;

namespace {

class LanguageCharMapsTest : public testing::Test {
 protected:
  // Frees first, so that no maps from earlier code are counted: the tests compare exact counts.
  void SetUp() override {
    FreeLanguageCharMapsList();
    InitializeLanguageCharMapsList();
  }
  void TearDown() override { FreeLanguageCharMapsList(); }
};

// The cast matters for bytes above 0x7F: where char is signed, '\xE4' is negative and would match
// no entry. A byte that is absent gives 256.
int PositionOf(const TLanguageCharMap& map, char c) {
  return static_cast<int>(std::find(map.begin(), map.end(), static_cast<uint8_t>(c)) - map.begin());
}

}  // namespace

// Each pair of language and sort id has its own entry: the repeated 0/0 adds none, then 0x0407
// with sort ids 0 and 1 brings the count from 1 to 3.
TEST_F(LanguageCharMapsTest, LanguageZeroIsTheIdentityAndIsCached) {
  TLanguageCharMap map{};
  GetLanguageCharMap(0, 0, map);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(map[k], k);
  EXPECT_EQ(LanguageCharMapsCount(), 1);
  TLanguageCharMap again{};
  GetLanguageCharMap(0, 0, again);
  EXPECT_EQ(again, map);
  EXPECT_EQ(LanguageCharMapsCount(), 1);
  GetLanguageCharMap(0x0407, 0, again);
  GetLanguageCharMap(0x0407, 1, again);
  EXPECT_EQ(LanguageCharMapsCount(), 3);
}

// Finding 0 to 255 in the sorted copy shows that each byte occurs exactly once. The neighbour
// checks then fix the order completely, since ties must ascend by byte value.
TEST_F(LanguageCharMapsTest, EveryTableGivesAPermutationInCollationOrder) {
  for (const TCollation& c : TCollation::All()) {
    SCOPED_TRACE(c.Locale);
    TLanguageCharMap map{};
    GetLanguageCharMap(c.LanguageId, c.SortId, map);
    TLanguageCharMap sorted = map;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < 256; ++k) ASSERT_EQ(sorted[k], k);
    for (int k = 1; k < 256; ++k) {
      const int order = OSCompareCharNoAccent(c.LanguageId, c.SortId, static_cast<char>(map[k - 1]),
                                              static_cast<char>(map[k]));
      ASSERT_LE(order, 0) << k;
      if (order == 0) {
        ASSERT_LT(map[k - 1], map[k]) << k;  // ties keep the byte order
      }
    }
  }
  EXPECT_EQ(LanguageCharMapsCount(), static_cast<int32_t>(TCollation::All().size()));
}

TEST_F(LanguageCharMapsTest, GermanPutsTheUmlautNextToItsLetter) {
  for (uint16_t sort : {0, 1}) {
    SCOPED_TRACE(sort);
    TLanguageCharMap map{};
    GetLanguageCharMap(0x0407, sort, map);
    const int a = PositionOf(map, 'a');
    const int aUmlaut = PositionOf(map, '\xE4');
    const int b = PositionOf(map, 'b');
    EXPECT_LT(a, aUmlaut);
    EXPECT_LT(aUmlaut, b);
    // Nothing but forms of a lies between them.
    for (int k = a; k < aUmlaut; ++k) {
      EXPECT_EQ(OSCompareStrings(0x0407, sort, std::string(1, static_cast<char>(map[k])), "a", 0, true), 0)
          << k;
    }
  }
  TLanguageCharMap map{};
  GetLanguageCharMap(0x0407, 0, map);
  // Between them only the small forms of a with lower byte values: the ordinal and a with grave,
  // acute, circumflex and tilde.
  EXPECT_EQ(PositionOf(map, '\xE4'), PositionOf(map, 'a') + 6);
}

// A map kept after the failure would be handed out by the next request in place of the error.
TEST_F(LanguageCharMapsTest, ALanguageWithoutTableIsRefusedAndNotKept) {
  TLanguageCharMap map{};
  try {
    GetLanguageCharMap(0x0411, 0, map);
    FAIL();
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, QORVEX_CANNOTLOADLDDRV);
  }
  EXPECT_EQ(LanguageCharMapsCount(), 0);
}

// A count of -1 means that there is no global cache, as opposed to 0 for an empty one.
// GetLanguageCharMap must still answer then, with the same map that the static BuildCharMap makes.
TEST_F(LanguageCharMapsTest, CacheForgetsItsMapsAndWorksWithoutTheCache) {
  TLanguageCharMapsList cache;
  TLanguageCharMap map{};
  cache.GetCharMap(0x0409, 0, map);
  cache.GetCharMap(0, 0, map);
  EXPECT_EQ(cache.Count(), 2);
  cache.FreeAllCharMaps();
  EXPECT_EQ(cache.Count(), 0);

  TLanguageCharMap built{};
  TLanguageCharMapsList::BuildCharMap(0x0409, 0, built);
  FreeLanguageCharMapsList();
  EXPECT_EQ(LanguageCharMapsCount(), -1);
  GetLanguageCharMap(0x0409, 0, map);
  EXPECT_EQ(map, built);
}

// Runs without the fixture, because here the library itself has to create the cache. Any count
// from 0 up shows that it exists.
TEST(LanguageCharMaps, TheSupportLibraryMakesAndFreesTheCache) {
  InitializeSupportFunctions();
  EXPECT_GE(LanguageCharMapsCount(), 0);
  ExitSupportFunctions();
  EXPECT_EQ(LanguageCharMapsCount(), -1);
}
