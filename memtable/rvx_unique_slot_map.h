// TrvxUniqueSlotMap: the store's map from a row's unique id to its slot, one flat table probed
// in line (no node per row, so appending a row allocates nothing here but an occasional
// doubling). Owned by one store and used under the store's rules of access.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrova {

class TrvxUniqueSlotMap {
 public:
  // Sets the slot of the id (ids are 0 or above).
  void Set(int32_t id, int32_t slot);
  // Forgets the id; nothing when it is not there.
  void Erase(int32_t id);
  // The slot of the id, or -1.
  int32_t Find(int32_t id) const;
  void Clear() noexcept;
  int32_t Count() const { return FCount; }

 private:
  struct TEntry {
    int32_t Id = -1;  // -1: empty
    int32_t Slot = 0;
  };
  std::size_t Home(int32_t id) const;
  // The entry of the id, or the empty entry where it would go.
  std::size_t Probe(int32_t id) const;
  void Grow();

  std::vector<TEntry> FEntries;  // a power of two, at most three quarters full
  int32_t FCount = 0;
  int FShift = 64;
};

}  // namespace kestrova
