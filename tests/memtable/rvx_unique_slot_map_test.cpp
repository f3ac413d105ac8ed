/*
 * Checks a map from ids to slots, where a lookup of an id that is not held gives -1 and the count
 * follows the ids held. Small cases pin down single rules; a long random run then makes each
 * change to the map and to a std::unordered_map, and ExpectSame compares the two. The model
 * supplies the expected answers there, so a change made to one must be made to the other.
 */
#include "memtable/rvx_unique_slot_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

namespace {

using kestrova::TrvxUniqueSlotMap;

// Every id of the range, asked of the map and of the model.
void ExpectSame(const TrvxUniqueSlotMap& map, const std::unordered_map<int32_t, int32_t>& model, int32_t ids) {
  ASSERT_EQ(map.Count(), static_cast<int32_t>(model.size()));
  for (int32_t id = 0; id < ids; ++id) {
    const auto found = model.find(id);
    ASSERT_EQ(map.Find(id), found == model.end() ? -1 : found->second) << "id " << id;
  }
}

TEST(UniqueSlotMap, EmptyMapFindsNothing) {
  TrvxUniqueSlotMap map;
  EXPECT_EQ(map.Find(0), -1);
  EXPECT_EQ(map.Find(-1), -1);
  map.Erase(3);
  EXPECT_EQ(map.Count(), 0);
}

TEST(UniqueSlotMap, NegativeIdsAndSlotsAreNotKept) {
  TrvxUniqueSlotMap map;
  map.Set(-1, 3);
  map.Set(2, -1);
  EXPECT_EQ(map.Find(-1), -1);
  EXPECT_EQ(map.Find(2), -1);
  EXPECT_EQ(map.Count(), 0);
}

TEST(UniqueSlotMap, SetReplacesAndEraseForgets) {
  TrvxUniqueSlotMap map;
  map.Set(7, 1);
  map.Set(7, 4);
  EXPECT_EQ(map.Find(7), 4);
  EXPECT_EQ(map.Count(), 1);
  map.Erase(7);
  map.Erase(7);
  EXPECT_EQ(map.Find(7), -1);
  EXPECT_EQ(map.Count(), 0);
}

TEST(UniqueSlotMap, APageEmptiedAndFilledAgainKnowsOnlyItsNewIds) {
  TrvxUniqueSlotMap map;
  for (int32_t id = 0; id < 5000; ++id) map.Set(id, id);
  for (int32_t id = 0; id < 4096; ++id) map.Erase(id);
  // Ids 4096 to 4999 are left, 5000 - 4096 = 904 of them; setting id 5 again makes 905, and id 6
  // must still be missing although its neighbour is back.
  EXPECT_EQ(map.Count(), 904);
  EXPECT_EQ(map.Find(5), -1);
  EXPECT_EQ(map.Find(4096), 4096);
  map.Set(5, 9);
  EXPECT_EQ(map.Find(5), 9);
  EXPECT_EQ(map.Find(6), -1);
  EXPECT_EQ(map.Count(), 905);
  map.Clear();
  EXPECT_EQ(map.Find(4096), -1);
  EXPECT_EQ(map.Count(), 0);
}

// Appends, deletes, moves and empties as a store does, the ids coming one after another over
// several pages, with pages emptied and filled again.
TEST(UniqueSlotMap, AgreesWithAModelThroughRandomWork) {
  for (const uint32_t seed : {1u, 2u, 3u, 20240321u}) {
    std::mt19937 random(seed);
    TrvxUniqueSlotMap map;
    std::unordered_map<int32_t, int32_t> model;
    int32_t nextId = 0;
    int32_t oldest = 0;
    for (int step = 0; step < 40000; ++step) {
      const uint32_t what = random() % 100;
      if (what < 55) {
        map.Set(nextId, step);
        model[nextId] = step;
        ++nextId;
      } else if (what < 75 && nextId > 0) {
        const auto id = static_cast<int32_t>(random() % static_cast<uint32_t>(nextId));
        map.Erase(id);
        model.erase(id);
      } else if (what < 90 && oldest < nextId) {
        // The oldest rows go first, so whole pages empty.
        map.Erase(oldest);
        // The id may be gone already, through a random erase or a clear; erasing it again changes
        // neither side, and `oldest` still moves on.
        model.erase(oldest);
        ++oldest;
      } else if (what < 99 && nextId > 0) {
        const auto id = static_cast<int32_t>(random() % static_cast<uint32_t>(nextId));
        if (model.count(id) != 0) {
          // Steps stay below 40000, so the slot of a moved id differs from every first slot.
          map.Set(id, step + 1000000);
          model[id] = step + 1000000;
        }
      } else if (random() % 20 == 0) {
        map.Clear();
        model.clear();
      }
      // The range takes in nextId itself, an id not given out yet, whose lookup must miss.
      if (step % 997 == 0) ExpectSame(map, model, nextId + 1);
    }
    ExpectSame(map, model, nextId + 1);
  }
}

}  // namespace
