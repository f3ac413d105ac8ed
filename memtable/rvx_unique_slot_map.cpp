// Linear probing; an erased entry's run is closed up behind it, so no entry ever marks a
// deleted one and a search stops at the first empty entry.
#include "memtable/rvx_unique_slot_map.h"

namespace kestrova {

namespace {

constexpr std::size_t InitialEntries = 64;
constexpr int InitialShift = 58;  // 64 - log2(InitialEntries)

}  // namespace

std::size_t TrvxUniqueSlotMap::Home(int32_t id) const {
  // Ids come one after another: spread them over the table.
  return static_cast<std::size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >> FShift);
}

std::size_t TrvxUniqueSlotMap::Probe(int32_t id) const {
  const std::size_t mask = FEntries.size() - 1;
  std::size_t at = Home(id);
  while (FEntries[at].Id != -1 && FEntries[at].Id != id) at = (at + 1) & mask;
  return at;
}

void TrvxUniqueSlotMap::Set(int32_t id, int32_t slot) {
  if (FEntries.empty() || (static_cast<std::size_t>(FCount) + 1) * 4 > FEntries.size() * 3) Grow();
  TEntry& entry = FEntries[Probe(id)];
  if (entry.Id == -1) {
    entry.Id = id;
    ++FCount;
  }
  entry.Slot = slot;
}

int32_t TrvxUniqueSlotMap::Find(int32_t id) const {
  if (FEntries.empty() || id < 0) return -1;
  const TEntry& entry = FEntries[Probe(id)];
  return entry.Id == id ? entry.Slot : -1;
}

void TrvxUniqueSlotMap::Erase(int32_t id) {
  if (FEntries.empty() || id < 0) return;
  const std::size_t mask = FEntries.size() - 1;
  std::size_t hole = Probe(id);
  if (FEntries[hole].Id != id) return;
  --FCount;
  // Moves back each later entry of the run that may stand in the hole: one whose home lies
  // cyclically at or before the hole.
  for (std::size_t next = (hole + 1) & mask; FEntries[next].Id != -1; next = (next + 1) & mask) {
    const std::size_t home = Home(FEntries[next].Id);
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      FEntries[hole] = FEntries[next];
      hole = next;
    }
  }
  FEntries[hole] = TEntry{};
}

void TrvxUniqueSlotMap::Clear() noexcept {
  std::vector<TEntry>().swap(FEntries);
  FCount = 0;
  FShift = 64;
}

void TrvxUniqueSlotMap::Grow() {
  std::vector<TEntry> old;
  old.swap(FEntries);
  const std::size_t size = old.empty() ? InitialEntries : old.size() * 2;
  FShift = old.empty() ? InitialShift : FShift - 1;
  FEntries.assign(size, TEntry{});
  for (const TEntry& entry : old)
    if (entry.Id != -1) FEntries[Probe(entry.Id)] = entry;
}

}  // namespace kestrova
