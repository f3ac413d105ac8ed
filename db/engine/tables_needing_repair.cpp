#include "db/engine/tables_needing_repair.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/text.h"

namespace kestrova {
namespace {

struct TMark {
  std::string Name;
  bool InMemory = false;
};

std::mutex MarksMutex;
std::vector<TMark> Marks;
// Every change of every table asks: with no table marked, the answer costs no lock.
std::atomic<std::size_t> MarkCount{0};

std::vector<TMark>::iterator FindMark(const std::string& dataFileName, bool inMemory) {
  const std::string name = Trim(dataFileName);
  return std::find_if(Marks.begin(), Marks.end(),
                      [&](const TMark& mark) { return mark.InMemory == inMemory && SameText(mark.Name, name); });
}

void EraseMark(std::vector<TMark>::iterator mark) {
  Marks.erase(mark);
  MarkCount.store(Marks.size(), std::memory_order_release);
}

}  // namespace

void MarkTableNeedingRepair(const std::string& dataFileName, bool inMemory) {
  const std::lock_guard<std::mutex> lock(MarksMutex);
  if (FindMark(dataFileName, inMemory) != Marks.end()) return;
  Marks.push_back({Trim(dataFileName), inMemory});
  MarkCount.store(Marks.size(), std::memory_order_release);
}

void ClearTableNeedingRepair(const std::string& dataFileName, bool inMemory) {
  if (MarkCount.load(std::memory_order_acquire) == 0) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  const auto mark = FindMark(dataFileName, inMemory);
  if (mark != Marks.end()) EraseMark(mark);
}

bool TableNeedsRepair(const std::string& dataFileName, bool inMemory) {
  if (MarkCount.load(std::memory_order_acquire) == 0) return false;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  return FindMark(dataFileName, inMemory) != Marks.end();
}

void MoveTableNeedingRepair(const std::string& dataFileName, const std::string& newDataFileName, bool inMemory) {
  if (MarkCount.load(std::memory_order_acquire) == 0) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  const auto mark = FindMark(dataFileName, inMemory);
  if (mark == Marks.end()) return;
  EraseMark(mark);
  if (FindMark(newDataFileName, inMemory) == Marks.end()) Marks.push_back({Trim(newDataFileName), inMemory});
  MarkCount.store(Marks.size(), std::memory_order_release);
}

}  // namespace kestrova
