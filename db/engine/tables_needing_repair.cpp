#include "db/engine/tables_needing_repair.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "db/support/os_layer.h"

namespace kestrova {
namespace {

// One mark of a data file: the creation it names, and a disk file held open to keep the file,
// and with it its identity, from going while it is marked.
struct TMark {
  uint32_t Creation = 0;
  int32_t Hold = OSInvalidHandle;
};

struct TFileIdentityHash {
  std::size_t operator()(const TFileIdentity& file) const noexcept {
    const std::size_t device = std::hash<uint64_t>{}(file.Device);
    const std::size_t number = std::hash<uint64_t>{}(file.Number);
    return device ^ (number + 0x9e3779b97f4a7c15ULL + (device << 6) + (device >> 2)) ^ (file.InMemory ? 1 : 0);
  }
};

// Every change of every table looks its file up here: by file, so that a lookup costs the same
// however many other tables are marked.
std::mutex MarksMutex;
std::unordered_map<TFileIdentity, std::vector<TMark>, TFileIdentityHash> Marks;
// The files marked, read without the lock.
std::atomic<std::size_t> MarkCount{0};

int32_t HoldFile(const TFileIdentity& file, const std::string& name) {
  return file.InMemory ? OSInvalidHandle : OSFileHold(name, file.Device, file.Number);
}

// Requires: MarksMutex is held, as for everything below. A file without marks has no entry.
void Publish() {
  MarkCount.store(Marks.size(), std::memory_order_release);
}

// Drops the marks of one file that match, with their holds, and the file's entry once it has none.
template <typename TPredicate>
void EraseOfFile(std::unordered_map<TFileIdentity, std::vector<TMark>, TFileIdentityHash>::iterator place,
                 TPredicate matches) {
  std::erase_if(place->second, [&](const TMark& mark) {
    if (!matches(mark)) return false;
    OSFileReleaseHold(mark.Hold);
    return true;
  });
  if (place->second.empty()) Marks.erase(place);
}

// A held file that no name leads to any more is reached by no path: its marks go, and with them
// the holds that would keep its space from the file system. A look at every held file: run where
// marks are made, lifted and looked up at a table's open, never at a change.
void ForgetUnnamed() {
  for (auto place = Marks.begin(); place != Marks.end();) {
    auto next = std::next(place);
    EraseOfFile(place, [](const TMark& mark) { return mark.Hold != OSInvalidHandle && !OSFileHeldNamed(mark.Hold); });
    place = next;
  }
}

void Add(const TTableIdentity& table, int32_t hold) {
  std::vector<TMark>& marks = Marks[table.File];
  const bool known =
      std::any_of(marks.begin(), marks.end(), [&](const TMark& mark) { return mark.Creation == table.Creation; });
  if (known) {
    OSFileReleaseHold(hold);
    return;
  }
  try {
    marks.push_back({table.Creation, hold});
  } catch (...) {
    OSFileReleaseHold(hold);
    if (marks.empty()) Marks.erase(table.File);
    throw;
  }
}

}  // namespace

bool AnyTableNeedsRepair() {
  return MarkCount.load(std::memory_order_acquire) != 0;
}

void MarkTableNeedingRepair(const TTableIdentity& table, const std::string& dataFileName) {
  const int32_t hold = HoldFile(table.File, dataFileName);
  const std::lock_guard<std::mutex> lock(MarksMutex);
  ForgetUnnamed();
  Add(table, hold);
  Publish();
}

bool TableNeedsRepair(const TTableIdentity& table) {
  if (!AnyTableNeedsRepair()) return false;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  const auto place = Marks.find(table.File);
  if (place == Marks.end()) return false;
  // Another program may have made a table anew in the marked file since: the old table's mark
  // goes, and its hold on the file with it.
  EraseOfFile(place, [&](const TMark& mark) { return mark.Creation != table.Creation; });
  Publish();
  return Marks.contains(table.File);
}

void ForgetMarksOfUnnamedFiles() {
  if (!AnyTableNeedsRepair()) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  ForgetUnnamed();
  Publish();
}

void ClearTableNeedingRepair(const TFileIdentity& file) {
  if (!AnyTableNeedsRepair()) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  const auto place = Marks.find(file);
  if (place != Marks.end()) EraseOfFile(place, [](const TMark&) { return true; });
  ForgetUnnamed();
  Publish();
}

void MoveTableNeedingRepair(const TFileIdentity& from, const TFileIdentity& to, const std::string& newDataFileName) {
  if (!AnyTableNeedsRepair() || from == to) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  const auto place = Marks.find(from);
  if (place == Marks.end()) return;
  std::vector<uint32_t> creations;
  for (const TMark& mark : place->second) creations.push_back(mark.Creation);
  EraseOfFile(place, [](const TMark&) { return true; });
  for (const uint32_t creation : creations) Add({to, creation}, HoldFile(to, newDataFileName));
  Publish();
}

}  // namespace kestrova
