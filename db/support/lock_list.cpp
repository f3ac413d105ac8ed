// TLockList: the held ranges ordered by start, runs of one-byte ranges merged.
#include "db/support/lock_list.h"

#include <iterator>

namespace kestrova {

namespace {

bool ValidRange(int64_t offset, int64_t length) {
  // An empty, negative or overflowing range has no end to compare; no system takes such a lock.
  return offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

}  // namespace

bool TLockList::RangeIsFree(int64_t offset, int64_t length) const {
  if (!ValidRange(offset, length)) return false;
  const int64_t end = offset + length - 1;
  auto after = FEntries.upper_bound(end);
  if (after == FEntries.begin()) return true;
  const auto& [start, entry] = *std::prev(after);
  return start + entry.Length - 1 < offset;
}

std::map<int64_t, TLockList::TEntry>::const_iterator TLockList::FindByteRun(int64_t byte) const {
  auto after = FEntries.upper_bound(byte);
  if (after == FEntries.begin()) return FEntries.end();
  const auto found = std::prev(after);
  const bool inside = found->second.Bytes && byte <= found->first + found->second.Length - 1;
  return inside ? found : FEntries.end();
}

bool TLockList::Holds(int64_t offset, int64_t length) const {
  if (!ValidRange(offset, length)) return false;
  if (length == 1) return FindByteRun(offset) != FEntries.end();
  const auto found = FEntries.find(offset);
  return found != FEntries.end() && !found->second.Bytes && found->second.Length == length;
}

bool TLockList::HoldsBytes(int64_t offset, int64_t count) const {
  if (!ValidRange(offset, count)) return false;
  // Neighbouring runs are always merged, so the bytes are held only inside one run.
  const auto found = FindByteRun(offset);
  return found != FEntries.end() && offset + count - 1 <= found->first + found->second.Length - 1;
}

void TLockList::Add(int64_t offset, int64_t length) {
  if (length == 1) {
    AddByte(offset);
  } else {
    FEntries.emplace(offset, TEntry{length, false});
  }
  ++FCount;
}

void TLockList::AddByte(int64_t byte) {
  auto next = FEntries.upper_bound(byte);
  const bool joinsNext = next != FEntries.end() && next->second.Bytes && next->first == byte + 1;
  if (next != FEntries.begin()) {
    const auto previous = std::prev(next);
    if (previous->second.Bytes && previous->first + previous->second.Length == byte) {
      previous->second.Length += 1;
      if (joinsNext) {
        previous->second.Length += next->second.Length;
        FEntries.erase(next);
      }
      return;
    }
  }
  if (joinsNext) {
    // Locking from the highest byte down (records taken in ascending order lie at falling
    // bytes) moves the run's start: the entry is kept, re-keyed.
    const auto after = std::next(next);
    auto entry = FEntries.extract(next);
    entry.key() = byte;
    entry.mapped().Length += 1;
    FEntries.insert(after, std::move(entry));
    return;
  }
  FEntries.emplace_hint(next, byte, TEntry{1, true});
}

void TLockList::AddBytes(int64_t offset, int64_t count) {
  if (count == 1) {
    Add(offset, 1);
    return;
  }
  // No entry starts inside a free run: the only neighbours it can join end just before it and
  // start just after it.
  int64_t length = count;
  auto next = FEntries.lower_bound(offset + count);
  if (next != FEntries.end() && next->second.Bytes && next->first == offset + count) {
    length += next->second.Length;
    next = FEntries.erase(next);
  }
  FCount += static_cast<std::size_t>(count);
  if (next != FEntries.begin()) {
    const auto previous = std::prev(next);
    if (previous->second.Bytes && previous->first + previous->second.Length == offset) {
      previous->second.Length += length;
      return;
    }
  }
  FEntries.emplace_hint(next, offset, TEntry{length, true});
}

bool TLockList::RemoveBytes(int64_t offset, int64_t count) {
  if (!HoldsBytes(offset, count)) return false;
  const auto constFound = FindByteRun(offset);
  const auto found = FEntries.erase(constFound, constFound);  // the same entry, made changeable
  const int64_t start = found->first;
  const int64_t last = start + found->second.Length - 1;
  const int64_t end = offset + count - 1;
  if (end < last) FEntries.emplace_hint(std::next(found), end + 1, TEntry{last - end, true});
  if (offset > start) {
    found->second.Length = offset - start;
  } else {
    FEntries.erase(found);
  }
  FCount -= static_cast<std::size_t>(count);
  return true;
}

bool TLockList::Remove(int64_t offset, int64_t length) {
  if (!ValidRange(offset, length)) return false;
  if (length == 1) {
    if (!RemoveByte(offset)) return false;
  } else {
    const auto found = FEntries.find(offset);
    if (found == FEntries.end() || found->second.Bytes || found->second.Length != length) return false;
    FEntries.erase(found);
  }
  --FCount;
  return true;
}

bool TLockList::RemoveByte(int64_t byte) {
  const auto constFound = FindByteRun(byte);
  if (constFound == FEntries.end()) return false;
  const auto found = FEntries.erase(constFound, constFound);  // the same entry, made changeable
  const int64_t start = found->first;
  const int64_t last = start + found->second.Length - 1;
  if (byte == last) {
    // Releasing from the highest byte down only shortens the run.
    if (--found->second.Length == 0) FEntries.erase(found);
    return true;
  }
  if (byte > start) {
    found->second.Length = byte - start;
    FEntries.emplace_hint(std::next(found), byte + 1, TEntry{last - byte, true});
    return true;
  }
  // Releasing from the lowest byte up moves the run's start: the entry is kept, re-keyed.
  const auto next = std::next(found);
  auto entry = FEntries.extract(found);
  entry.key() = byte + 1;
  entry.mapped().Length -= 1;
  FEntries.insert(next, std::move(entry));
  return true;
}

}  // namespace kestrova
