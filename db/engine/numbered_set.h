// TNumberedSet, a set of positive numbers (blocks of a file, say) in which adding, removing,
// testing and emptying cost no search and, once it has grown to the largest number, no
// allocation: a mark by number, and the numbers marked in a list. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova {

class TNumberedSet {
 public:
  bool Contains(int32_t number) const { return MarkOf(number) == In; }
  void Insert(int32_t number) {
    if (number <= 0) return;
    const auto place = static_cast<std::size_t>(number);
    if (place >= FMarks.size()) FMarks.resize(place * 2, Absent);
    if (FMarks[place] == In) return;
    if (FMarks[place] == Absent) FListed.push_back(number);
    FMarks[place] = In;
    ++FCount;
  }
  void Erase(int32_t number) {
    if (!Contains(number)) return;
    // It stays listed until the set is emptied.
    FMarks[static_cast<std::size_t>(number)] = Out;
    --FCount;
  }
  void Clear() {
    for (int32_t number : FListed) FMarks[static_cast<std::size_t>(number)] = Absent;
    FListed.clear();
    FCount = 0;
  }
  bool Empty() const { return FCount == 0; }
  // The numbers in the set, in the order they were first added.
  std::vector<int32_t> Numbers() const {
    std::vector<int32_t> numbers;
    numbers.reserve(FCount);
    for (int32_t number : FListed) {
      if (Contains(number)) numbers.push_back(number);
    }
    return numbers;
  }

 private:
  // A number never added since the set was last emptied, one in the set, and one removed again
  // (still in the list).
  static constexpr uint8_t Absent = 0;
  static constexpr uint8_t In = 1;
  static constexpr uint8_t Out = 2;

  uint8_t MarkOf(int32_t number) const {
    return number > 0 && static_cast<std::size_t>(number) < FMarks.size() ? FMarks[static_cast<std::size_t>(number)]
                                                                           : Absent;
  }

  std::vector<uint8_t> FMarks;
  std::vector<int32_t> FListed;
  std::size_t FCount = 0;
};

}  // namespace kestrova
