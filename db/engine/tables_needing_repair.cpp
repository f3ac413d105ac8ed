#include "db/engine/tables_needing_repair.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "db/support/os_layer.h"

namespace kestrova {
namespace {

struct TMark {
  TTableIdentity Table;
  // Keeps a disk file, and with it its identity, from going while it is marked.
  int32_t Hold = OSInvalidHandle;
};

std::mutex MarksMutex;
std::vector<TMark> Marks;
std::atomic<std::size_t> MarkCount{0};

bool SameTable(const TTableIdentity& a, const TTableIdentity& b) {
  return a.File == b.File && a.Creation == b.Creation;
}

int32_t HoldFile(const TFileIdentity& file, const std::string& name) {
  return file.InMemory ? OSInvalidHandle : OSFileHold(name, file.Device, file.Number);
}

// Requires: MarksMutex is held, as for everything below.
void Publish() {
  MarkCount.store(Marks.size(), std::memory_order_release);
}

template <typename TPredicate>
void Erase(TPredicate matches) {
  std::erase_if(Marks, [&](const TMark& mark) {
    if (!matches(mark)) return false;
    OSFileReleaseHold(mark.Hold);
    return true;
  });
}

// A held file that no name leads to any more is reached by no path: its marks go, and with them
// the holds that would keep its space from the file system.
void ForgetUnnamed() {
  Erase([](const TMark& mark) { return mark.Hold != OSInvalidHandle && !OSFileHeldNamed(mark.Hold); });
}

void Add(const TTableIdentity& table, int32_t hold) {
  const bool known = std::any_of(Marks.begin(), Marks.end(),
                                 [&](const TMark& mark) { return SameTable(mark.Table, table); });
  if (known) {
    OSFileReleaseHold(hold);
    return;
  }
  try {
    Marks.push_back({table, hold});
  } catch (...) {
    OSFileReleaseHold(hold);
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
  // Another program may have deleted a marked table, or made a table anew in its file, since:
  // the mark goes, and its hold on the file with it, at the next change of any table here or of
  // the new one, not at the end of the process.
  ForgetUnnamed();
  Erase([&](const TMark& mark) { return mark.Table.File == table.File && mark.Table.Creation != table.Creation; });
  Publish();
  return std::any_of(Marks.begin(), Marks.end(), [&](const TMark& mark) { return SameTable(mark.Table, table); });
}

void ClearTableNeedingRepair(const TFileIdentity& file) {
  if (!AnyTableNeedsRepair()) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  Erase([&](const TMark& mark) { return mark.Table.File == file; });
  ForgetUnnamed();
  Publish();
}

void MoveTableNeedingRepair(const TFileIdentity& from, const TFileIdentity& to, const std::string& newDataFileName) {
  if (!AnyTableNeedsRepair() || from == to) return;
  const std::lock_guard<std::mutex> lock(MarksMutex);
  std::vector<uint32_t> creations;
  for (const TMark& mark : Marks) {
    if (mark.Table.File == from) creations.push_back(mark.Table.Creation);
  }
  Erase([&](const TMark& mark) { return mark.Table.File == from; });
  for (const uint32_t creation : creations) Add({to, creation}, HoldFile(to, newDataFileName));
  Publish();
}

}  // namespace kestrova
