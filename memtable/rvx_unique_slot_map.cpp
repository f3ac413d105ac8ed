/*
 * Maps row ids to slots through pages that are allocated when an id in them is first set and freed
 * when their last entry goes. An entry of -1 means no slot; Live per page and FCount overall count
 * the others, so Set and Erase change both together.
 */
#include "memtable/rvx_unique_slot_map.h"

#include <algorithm>

namespace kestrova {

void TrvxUniqueSlotMap::Set(int32_t id, int32_t slot) {
  // A row without a unique id has no entry to find it by.
  if (id < 0 || slot < 0) return;
  const auto page = static_cast<std::size_t>(id >> PageBits);
  if (page >= FPages.size()) FPages.resize(page + 1);
  std::unique_ptr<TPage>& held = FPages[page];
  if (held == nullptr) {
    // Not value-initialised: every entry is set to -1 at once.
    held.reset(new TPage);
    held->Live = 0;
    std::fill(std::begin(held->Slots), std::end(held->Slots), -1);
  }
  int32_t& entry = held->Slots[id & (PageSlots - 1)];
  // Overwriting an existing entry must not count again, or Live would not return to zero and the
  // page would stay allocated.
  if (entry < 0) {
    ++held->Live;
    ++FCount;
  }
  entry = slot;
}

void TrvxUniqueSlotMap::Erase(int32_t id) noexcept {
  if (id < 0) return;
  const auto page = static_cast<std::size_t>(id >> PageBits);
  if (page >= FPages.size() || FPages[page] == nullptr) return;
  TPage& held = *FPages[page];
  int32_t& entry = held.Slots[id & (PageSlots - 1)];
  if (entry < 0) return;
  entry = -1;
  --FCount;
  if (--held.Live == 0) FPages[page].reset();
}

int32_t TrvxUniqueSlotMap::Find(int32_t id) const noexcept {
  if (id < 0) return -1;
  const auto page = static_cast<std::size_t>(id >> PageBits);
  if (page >= FPages.size() || FPages[page] == nullptr) return -1;
  return FPages[page]->Slots[id & (PageSlots - 1)];
}

void TrvxUniqueSlotMap::Clear() noexcept {
  // Unlike clear(), the swap also gives back the vector's own memory.
  std::vector<std::unique_ptr<TPage>>().swap(FPages);
  FCount = 0;
}

}  // namespace kestrova
