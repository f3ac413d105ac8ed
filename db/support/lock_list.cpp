// TLockList: the held ranges ordered by start.
#include "db/support/lock_list.h"

#include <iterator>

namespace kestrova {

bool TLockList::RangeIsFree(int64_t offset, int64_t length) const {
  // An empty, negative or overflowing range has no end to compare; no system takes such a lock.
  if (offset < 0 || length <= 0 || offset > INT64_MAX - length) return false;
  const int64_t end = offset + length - 1;
  auto after = FRanges.upper_bound(end);
  if (after == FRanges.begin()) return true;
  const auto& [start, heldLength] = *std::prev(after);
  return start + heldLength - 1 < offset;
}

bool TLockList::Holds(int64_t offset, int64_t length) const {
  const auto found = FRanges.find(offset);
  return found != FRanges.end() && found->second == length;
}

bool TLockList::HoldsBytes(int64_t offset, int64_t count) const {
  if (offset < 0 || count <= 0 || offset > INT64_MAX - count) return false;
  auto found = FRanges.find(offset);
  for (int64_t byte = offset; byte < offset + count; ++byte, ++found) {
    // The map is ordered by start: the byte's range, if held alone, is the next entry.
    if (found == FRanges.end() || found->first != byte || found->second != 1) return false;
  }
  return true;
}

void TLockList::Add(int64_t offset, int64_t length) {
  FRanges.emplace(offset, length);
}

bool TLockList::Remove(int64_t offset, int64_t length) {
  const auto found = FRanges.find(offset);
  if (found == FRanges.end() || found->second != length) return false;
  FRanges.erase(found);
  return true;
}

}  // namespace kestrova
