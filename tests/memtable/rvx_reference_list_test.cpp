// The references of an index against a std::vector: random inserts, erases, sets and clears
// that take the list from empty to several blocks and back, with positions drawn often at and
// around the block boundaries, where references pass from one block's ring to the next.
#include "memtable/rvx_reference_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using kestrova::TrvxReferenceList;

constexpr int32_t BlockSize = TrvxReferenceList::BlockSize;

class ReferenceListModel : public ::testing::Test {
 protected:
  // Distinct records that are never read, only told apart by their addresses.
  ReferenceListModel() : Records(20000) {}

  PrvxRecord NewRecord() { return &Records[Next++ % Records.size()]; }

  // A position from 0 to `limit`: uniform, at either end, or beside a block boundary.
  int32_t RandomPosition(int32_t limit) {
    switch (Random() % 4) {
      case 0: {
        const int32_t boundary = static_cast<int32_t>(Random() % (limit / BlockSize + 1)) * BlockSize;
        return std::clamp(boundary + static_cast<int32_t>(Random() % 3) - 1, 0, limit);
      }
      case 1:
        return Random() % 2 == 0 ? 0 : limit;
      default:
        return static_cast<int32_t>(Random() % (static_cast<uint32_t>(limit) + 1));
    }
  }

  // Every read the list offers gives the model's references.
  void ExpectModel(const std::string& step) {
    ASSERT_EQ(List.Count(), static_cast<int32_t>(Model.size())) << step;
    ASSERT_EQ(List.Empty(), Model.empty()) << step;
    ASSERT_EQ(List.ToVector(), Model) << step;
    for (int32_t i = 0; i < List.Count(); ++i) ASSERT_EQ(List[i], Model[static_cast<std::size_t>(i)]) << step;
    ASSERT_TRUE(std::equal(List.begin(), List.end(), Model.begin(), Model.end())) << step;
    if (!Model.empty()) {
      const int32_t first = RandomPosition(List.Count() - 1);
      const int32_t last =
          first + static_cast<int32_t>(Random() % static_cast<uint32_t>(List.Count() - first));
      ASSERT_EQ(List.ToVector(first, last),
                std::vector<PrvxRecord>(Model.begin() + first, Model.begin() + last + 1))
          << step << " from " << first << " to " << last;
    }
  }

  // One random change of both, mostly towards `target` references.
  void Change(int32_t target, const std::string& step) {
    const auto count = static_cast<int32_t>(Model.size());
    const uint32_t draw = Random() % 100;
    const bool grow = count < target ? draw < 70 : draw < 30;
    if (count == 0 || grow) {
      const int32_t position = RandomPosition(count);
      PrvxRecord record = NewRecord();
      List.Insert(position, record);
      Model.insert(Model.begin() + position, record);
    } else if (draw < 90) {
      const int32_t position = RandomPosition(count - 1);
      List.Erase(position);
      Model.erase(Model.begin() + position);
    } else {
      const int32_t position = RandomPosition(count - 1);
      PrvxRecord record = NewRecord();
      List.Set(position, record);
      Model[static_cast<std::size_t>(position)] = record;
    }
    if (!Model.empty()) {
      // The neighbours of a change are where a wrong offset shows first.
      const int32_t probe = RandomPosition(static_cast<int32_t>(Model.size()) - 1);
      ASSERT_EQ(List[probe], Model[static_cast<std::size_t>(probe)]) << step << " at " << probe;
    }
  }

  std::vector<TrvxRecord> Records;
  std::size_t Next = 0;
  std::mt19937 Random{20261215};
  TrvxReferenceList List;
  std::vector<PrvxRecord> Model;
};

TEST_F(ReferenceListModel, RandomInsertsErasesAndSetsAcrossBlocksReadAsTheVector) {
  // Up to five blocks and a part, down to nothing, up again, and a clear at the end of a round.
  const int32_t targets[] = {5 * BlockSize + 300, 0, 3 * BlockSize, BlockSize / 2, 2 * BlockSize + 1, 0};
  for (int round = 0; round < 2; ++round) {
    for (const int32_t target : targets) {
      const int operations = std::max(1500, 2 * std::abs(target - static_cast<int32_t>(Model.size())));
      for (int i = 0; i < operations; ++i) {
        const std::string step = "round " + std::to_string(round) + " target " + std::to_string(target) +
                                 " operation " + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(Change(target, step));
        if (i % 64 == 0) {
          ASSERT_NO_FATAL_FAILURE(ExpectModel(step));
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectModel("target " + std::to_string(target)));
    }
    List.Clear();
    Model.clear();
    ASSERT_NO_FATAL_FAILURE(ExpectModel("clear"));
  }
}

// An insert at the front of a list of full blocks passes a reference through every block, and
// an erase there pulls one back: each step is checked whole.
TEST_F(ReferenceListModel, FrontInsertsAndErasesOverFullBlocksKeepEveryPosition) {
  for (int32_t i = 0; i < 3 * BlockSize; ++i) {
    PrvxRecord record = NewRecord();
    List.PushBack(record);
    Model.push_back(record);
  }
  for (int32_t i = 0; i < 40; ++i) {
    const int32_t position = i % 2 == 0 ? 0 : BlockSize - 1 + i % 3;
    PrvxRecord record = NewRecord();
    List.Insert(position, record);
    Model.insert(Model.begin() + position, record);
    ASSERT_NO_FATAL_FAILURE(ExpectModel("insert " + std::to_string(i)));
  }
  while (!Model.empty()) {
    const int32_t position = Model.size() % 3 == 0 ? 0 : static_cast<int32_t>(Model.size()) / 2;
    List.Erase(position);
    Model.erase(Model.begin() + position);
    if (Model.size() % 97 == 0 || Model.size() < 20) {
      ASSERT_NO_FATAL_FAILURE(ExpectModel("erase"));
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectModel("emptied"));
}

TEST_F(ReferenceListModel, IndexOfReplaceAndAssignWorkOnPositionsAcrossBlocks) {
  for (int32_t i = 0; i < 2 * BlockSize + 10; ++i) {
    PrvxRecord record = NewRecord();
    // Front inserts turn every ring, so that blocks start anywhere in their slots.
    List.Insert(0, record);
    Model.insert(Model.begin(), record);
  }
  for (const int32_t position : {0, 1, BlockSize - 1, BlockSize, BlockSize + 1, 2 * BlockSize + 9}) {
    EXPECT_EQ(List.IndexOf(Model[static_cast<std::size_t>(position)]), position);
  }
  EXPECT_EQ(List.IndexOf(&Records.back()), -1);
  std::vector<PrvxRecord> replacement;
  for (int32_t i = 0; i < BlockSize + 20; ++i) replacement.push_back(NewRecord());
  const int32_t first = BlockSize - 7;
  List.Replace(first, replacement);
  std::copy(replacement.begin(), replacement.end(), Model.begin() + first);
  ASSERT_NO_FATAL_FAILURE(ExpectModel("replace"));
  EXPECT_EQ(std::set<PrvxRecord>(List.begin(), List.end()), std::set<PrvxRecord>(Model.begin(), Model.end()));
  Model.resize(BlockSize + 3);
  List.Assign(Model);
  ASSERT_NO_FATAL_FAILURE(ExpectModel("assign"));
  List.Assign({});
  Model.clear();
  ASSERT_NO_FATAL_FAILURE(ExpectModel("assign nothing"));
}

}  // namespace
