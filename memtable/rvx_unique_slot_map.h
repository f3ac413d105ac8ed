// TrvxUniqueSlotMap: the store's map from a row's unique id to its slot. Unique ids are drawn
// one after another, so the slots lie in pages of consecutive ids: finding one is two reads,
// and appending rows allocates one small page per few thousand rows, never a node per row. A
// page whose rows are all gone is freed. Owned by one store and used under its rules of access.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

class TrvxUniqueSlotMap {
 public:
  // Sets the slot of the id; nothing unless both are 0 or above.
  void Set(int32_t id, int32_t slot);
  // Forgets the id; nothing when it is not there.
  void Erase(int32_t id) noexcept;
  // The slot of the id, or -1.
  int32_t Find(int32_t id) const noexcept;
  void Clear() noexcept;
  int32_t Count() const { return FCount; }

 private:
  static constexpr int PageBits = 12;
  static constexpr int32_t PageSlots = int32_t{1} << PageBits;
  struct TPage {
    int32_t Live;
    int32_t Slots[PageSlots];  // -1: no row of that id
  };

  std::vector<std::unique_ptr<TPage>> FPages;
  int32_t FCount = 0;
};

}  // namespace kestrova
