// TNumberedCache, the shape the record cache of a data file and the block cache of a BLOB file
// share: objects found by their number through a hash index, a most-recently-used list through
// links in the objects themselves, eviction of the least recently used object nobody holds and
// nothing changed (the changed and held ones the search meets are set aside on a list of their
// own), a link from each object to the one numbered next, and objects dropped while a caller
// still holds them. The owning file decides when to read, write and evict. Used by the thread
// of the table that owns the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/support/errors.h"

namespace kestrova {

// TTraits gives the object's number and its two recency links:
//   static int32_t Number(const TItem&);
//   static TItem*& Newer(TItem&);   // towards the most recent
//   static TItem*& Older(TItem&);   // towards the least recent
//   static bool& Parked(TItem&);    // on the set-aside list instead of the recency list
//   static TItem*& Higher(TItem&);  // the cached object numbered one more, or null
//   static constexpr uint16_t CorruptCode;  // the engine error of a cache that lost its shape
// TItem has `Modified` and `UseCount`.
//
// Every step is constant time but the flush's and the sort's views in number order: a scan
// through a table evicts and adds an object per record, so nothing may cost the cache's size.
template <class TItem, class TTraits>
class TNumberedCache {
 public:
  using TOwned = std::unique_ptr<TItem>;

  int32_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  TItem* MostRecent() const { return FMostRecent; }

  // The object among the `recent` most recently used ones or numbered one more than the most
  // recent one, or null. A forward walk finds each object through the one before it, without a
  // probe of the slots: their hashed order makes every probe of a walk a visit to memory far
  // from the last.
  TItem* FindRecent(int32_t number, int32_t recent) const {
    TItem* item = FMostRecent;
    for (int32_t i = 0; i < recent && item != nullptr; ++i, item = TTraits::Older(*item)) {
      if (TTraits::Number(*item) == number) return item;
    }
    if (FMostRecent == nullptr || int64_t{number} - TTraits::Number(*FMostRecent) != 1) return nullptr;
    return TTraits::Higher(*FMostRecent);
  }

  // The cached object of that number, or null.
  TItem* Find(int32_t number) const {
    if (FCount == 0 || !MayHold(number)) return nullptr;
    for (std::size_t slot = Home(number);; slot = Next(slot)) {
      TItem* item = FSlots[slot].get();
      if (item == nullptr) return nullptr;
      if (TTraits::Number(*item) == number) return item;
    }
  }

  // The largest cached number, 0 when the cache is empty. Appends check it: a cached object at
  // or past the next new number means the cache no longer matches the file.
  int32_t Highest() const {
    if (!FHighestKnown) {
      FHighest = 0;
      for (const TOwned& item : FSlots) {
        if (item) FHighest = std::max(FHighest, TTraits::Number(*item));
      }
      FHighestKnown = true;
    }
    return FHighest;
  }

  // The cached objects in number order.
  std::vector<TItem*> Sorted() const {
    std::vector<TItem*> sorted;
    sorted.reserve(static_cast<std::size_t>(FCount));
    for (const TOwned& item : FSlots) {
      if (item) sorted.push_back(item.get());
    }
    SortByNumber(sorted);
    return sorted;
  }

  void InsertAsFirst(TItem* item) {
    TTraits::Newer(*item) = nullptr;
    TTraits::Older(*item) = FMostRecent;
    if (FMostRecent != nullptr) TTraits::Newer(*FMostRecent) = item;
    FMostRecent = item;
    if (FLeastRecent == nullptr) FLeastRecent = item;
  }

  void MoveToFirst(TItem* item) {
    if (item == FMostRecent) return;
    Unlink(item);
    InsertAsFirst(item);
  }

  // Takes the object out of the recency list (or the set-aside list) only.
  void Unlink(TItem* item) {
    if (TTraits::Parked(*item)) {
      UnlinkParked(item);
      return;
    }
    UnlinkRecent(item);
  }

  // The least recently used object that nobody holds and that holds no change, or null. The
  // changed or held objects passed on the way are set aside, so that a transaction's changes,
  // which stay until it ends, are walked past once and not at every eviction. They come back
  // when used again, when their last user puts them back unchanged, or after a flush.
  TItem* FindToDelete() const {
    for (TItem* item = FLeastRecent; item != nullptr;) {
      if (!item->Modified && item->UseCount == 0) return item;
      TItem* newer = TTraits::Newer(*item);
      Park(item);
      item = newer;
    }
    return nullptr;
  }

  // Calls ReturnUnchanged when it goes out of scope, however the flush that holds it ends.
  class TReturnOnExit {
   public:
    explicit TReturnOnExit(TNumberedCache& cache) : FCache(cache) {}
    TReturnOnExit(const TReturnOnExit&) = delete;
    TReturnOnExit& operator=(const TReturnOnExit&) = delete;
    ~TReturnOnExit() { FCache.ReturnUnchanged(); }

   private:
    TNumberedCache& FCache;
  };
  TReturnOnExit ReturnUnchangedOnExit() { return TReturnOnExit(*this); }

  // Puts the set-aside objects that hold no change and that nobody holds back at the least
  // recent end of the recency list, in the order they had there; called after a flush.
  void ReturnUnchanged() {
    for (TItem* item = FParked; item != nullptr;) {
      TItem* older = TTraits::Older(*item);
      if (!item->Modified && item->UseCount == 0) {
        UnlinkParked(item);
        InsertAsLast(item);
      }
      item = older;
    }
  }

  // Takes a cached object out of the cache. Null when the object is not where its number says
  // (a damaged cache).
  TOwned Take(TItem* item) {
    if (FCount == 0) return nullptr;
    const int32_t number = TTraits::Number(*item);
    std::size_t slot = Home(number);
    while (FSlots[slot] && FSlots[slot].get() != item) slot = Next(slot);
    if (!FSlots[slot]) return nullptr;
    Unlink(item);
    UnlinkNeighbours(item, number);
    TOwned owned = std::move(FSlots[slot]);
    CloseGap(slot);
    --FCount;
    MarkPresent(number, false);
    if (number == FHighest) FHighestKnown = false;
    return owned;
  }

  // Adds an object whose number is not cached and makes it the most recent. A second object of a
  // cached number is refused with the engine error TTraits::CorruptCode (the object goes): of
  // two, searches would find one and the flush write both, each walk would meet the number twice.
  TItem* Add(TOwned item) {
    TItem* added = item.get();
    const int32_t number = TTraits::Number(*added);
    if (Find(number) != nullptr) RaiseError(TTraits::CorruptCode);
    if (static_cast<std::size_t>(FCount + 1) * 2 > FSlots.size()) Grow();
    std::size_t slot = Home(number);
    while (FSlots[slot]) slot = Next(slot);
    FSlots[slot] = std::move(item);
    FMaxProbe = std::max(FMaxProbe, (slot - Home(number)) & (FSlots.size() - 1));
    ++FCount;
    MarkPresent(number, true);
    if (FHighestKnown) FHighest = std::max(FHighest, number);
    InsertAsFirst(added);
    LinkNeighbours(added, number);
    return added;
  }

  // Empties the cache: each object goes to `give` (the file's free list), except those a caller
  // still holds, which are kept aside until Release finds them unused.
  template <class TGive>
  void Clear(TGive give) {
    for (TOwned& item : FSlots) {
      if (!item) continue;
      TTraits::Newer(*item) = nullptr;
      TTraits::Older(*item) = nullptr;
      TTraits::Parked(*item) = false;
      TTraits::Higher(*item) = nullptr;
      if (item->UseCount > 0) {
        FDetached.push_back(std::move(item));
      } else {
        give(item);
      }
      item.reset();
    }
    ForgetState();
  }

  // Empties the cache and forgets the dropped objects without destroying any of them or looking
  // at them: the owner of their memory frees it whole.
  void LetGoOfAll() {
    for (TOwned& item : FSlots) static_cast<void>(item.release());
    for (TOwned& item : FDetached) static_cast<void>(item.release());
    FDetached.clear();
    ForgetState();
  }

  // The objects dropped while a caller held them and not yet given back.
  std::size_t DetachedCount() const { return FDetached.size(); }

  // An object given back by its last user: when it was dropped from the cache meanwhile, it is
  // handed to `give`.
  template <class TGive>
  void Release(TItem* item, TGive give) {
    if (item->UseCount == 0 && !item->Modified && TTraits::Parked(*item)) {
      UnlinkParked(item);
      InsertAsFirst(item);
    }
    if (item->UseCount != 0 || FDetached.empty()) return;
    auto detached = std::find_if(FDetached.begin(), FDetached.end(),
                                 [item](const TOwned& held) { return held.get() == item; });
    if (detached == FDetached.end()) return;
    TOwned owned = std::move(*detached);
    FDetached.erase(detached);
    give(owned);
  }

  // Forgets the dropped objects (a file closed with callers still holding some is a misuse).
  void ForgetDetached() { FDetached.clear(); }

  // The changed objects nobody holds, in number order, whose position (by `position`) lies
  // outside [windowStart, windowStart + windowLength): the ones a flush may write. passedOver,
  // when given, tells whether a changed object was left out (held, or inside the window).
  template <class TPosition>
  std::vector<TItem*> Dirty(TPosition position, int64_t windowStart, int64_t windowLength,
                            bool* passedOver = nullptr) const {
    std::vector<TItem*> dirty;
    const int64_t windowEnd = windowStart + windowLength;
    bool left = false;
    for (const TOwned& item : FSlots) {
      if (!item || !item->Modified) continue;
      const int64_t at = position(TTraits::Number(*item));
      if (item->UseCount != 0 || (windowLength > 0 && at >= windowStart && at < windowEnd)) {
        left = true;
        continue;
      }
      dirty.push_back(item.get());
    }
    if (passedOver != nullptr) *passedOver = left;
    SortByNumber(dirty);
    return dirty;
  }

 private:
  static constexpr std::size_t MinimumSlots = 16;

  // The empty cache's bookkeeping, once its slots and lists are let go of.
  void ForgetState() {
    FCount = 0;
    FMaxProbe = 0;
    std::fill(FPresent.begin(), FPresent.end(), 0);
    FHighest = 0;
    FHighestKnown = true;
    FMostRecent = nullptr;
    FLeastRecent = nullptr;
    FParked = nullptr;
  }

  // The set-aside list is linked like the recency list; FParked is its most recently set aside
  // object. Setting aside changes no cached content, so the const search may do it.
  void Park(TItem* item) const {
    UnlinkRecent(item);
    TTraits::Older(*item) = FParked;
    if (FParked != nullptr) TTraits::Newer(*FParked) = item;
    FParked = item;
    TTraits::Parked(*item) = true;
  }

  // Takes the object out of the recency list; an object on no list leaves the list as it is.
  // Relinking changes no cached content, so the const search may do it.
  void UnlinkRecent(TItem* item) const {
    TItem*& newer = TTraits::Newer(*item);
    TItem*& older = TTraits::Older(*item);
    if (newer != nullptr) {
      TTraits::Older(*newer) = older;
    } else if (FMostRecent == item) {
      FMostRecent = older;
    }
    if (older != nullptr) {
      TTraits::Newer(*older) = newer;
    } else if (FLeastRecent == item) {
      FLeastRecent = newer;
    }
    newer = nullptr;
    older = nullptr;
  }

  void UnlinkParked(TItem* item) {
    TItem*& newer = TTraits::Newer(*item);
    TItem*& older = TTraits::Older(*item);
    if (newer != nullptr) {
      TTraits::Older(*newer) = older;
    } else {
      FParked = older;
    }
    if (older != nullptr) TTraits::Newer(*older) = newer;
    newer = nullptr;
    older = nullptr;
    TTraits::Parked(*item) = false;
  }

  // One link per object, not two: a record's cache entry stays within the allocation size it had.
  // The object numbered one less is found through the slots instead; the present-bits answer
  // most such lookups of a walk, whose lower neighbours have already left.
  void LinkNeighbours(TItem* item, int32_t number) {
    TTraits::Higher(*item) = number < INT32_MAX ? Find(number + 1) : nullptr;
    if (TItem* lower = number > INT32_MIN ? Find(number - 1) : nullptr; lower != nullptr) {
      TTraits::Higher(*lower) = item;
    }
  }

  void UnlinkNeighbours(TItem* item, int32_t number) {
    TTraits::Higher(*item) = nullptr;
    if (TItem* lower = number > INT32_MIN ? Find(number - 1) : nullptr; lower != nullptr) {
      TTraits::Higher(*lower) = nullptr;
    }
  }

  void InsertAsLast(TItem* item) {
    TTraits::Older(*item) = nullptr;
    TTraits::Newer(*item) = FLeastRecent;
    if (FLeastRecent != nullptr) TTraits::Older(*FLeastRecent) = item;
    FLeastRecent = item;
    if (FMostRecent == nullptr) FMostRecent = item;
  }

  // Objects numbered without gaps (a transaction's appends, a run read in) are put in place by
  // number in one pass; the numbers are unique, so that is their sorted order.
  static void SortByNumber(std::vector<TItem*>& items) {
    if (items.size() < 2) return;
    int64_t lowest = TTraits::Number(*items.front());
    int64_t highest = lowest;
    for (const TItem* item : items) {
      lowest = std::min<int64_t>(lowest, TTraits::Number(*item));
      highest = std::max<int64_t>(highest, TTraits::Number(*item));
    }
    if (highest - lowest + 1 == static_cast<int64_t>(items.size())) {
      std::vector<TItem*> placed(items.size());
      bool unique = true;
      for (TItem* item : items) {
        TItem*& slot = placed[static_cast<std::size_t>(TTraits::Number(*item) - lowest)];
        unique = unique && slot == nullptr;
        slot = item;
      }
      if (unique) {
        items.swap(placed);
        return;
      }
    }
    std::sort(items.begin(), items.end(),
              [](const TItem* a, const TItem* b) { return TTraits::Number(*a) < TTraits::Number(*b); });
  }

  // Multiplicative hashing of each number: consecutive numbers spread over the table. Runs of
  // consecutive numbers kept together in stretches of slots collided as whole runs, and every
  // number of the later run then probed past the earlier one (a table of 1,000 records walked in
  // order probed about ten slots per record); the home of the number itself keeps consecutive
  // numbers together but leaves a cluster the length of the cache when a walk starts again.
  std::size_t Home(int32_t number) const {
    return (static_cast<uint32_t>(number) * 0x9E3779B9u) >> FShift & (FSlots.size() - 1);
  }
  std::size_t Next(std::size_t slot) const { return (slot + 1) & (FSlots.size() - 1); }

  // Linear probing without tombstones: objects after the emptied slot move back into it when
  // their home does not lie between the gap and their slot. No object lies farther from its home
  // than FMaxProbe slots, so the walk ends that far past the gap: a long cluster of objects at
  // home is not walked for every object taken from its front.
  void CloseGap(std::size_t gap) {
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t slot = Next(gap); FSlots[slot] && ((slot - gap) & mask) <= FMaxProbe; slot = Next(slot)) {
      const std::size_t home = Home(TTraits::Number(*FSlots[slot]));
      if (((slot - home) & mask) >= ((slot - gap) & mask)) {
        FSlots[gap] = std::move(FSlots[slot]);
        gap = slot;
      }
    }
  }

  // Whether the number may be cached: false is certain. Negative numbers are not marked.
  bool MayHold(int32_t number) const {
    if (number < 0) return true;
    const std::size_t word = static_cast<std::size_t>(number) >> 6;
    return word < FPresent.size() && ((FPresent[word] >> (number & 63)) & 1u) != 0;
  }

  void MarkPresent(int32_t number, bool present) {
    if (number < 0) return;
    const std::size_t word = static_cast<std::size_t>(number) >> 6;
    if (word >= FPresent.size()) {
      if (!present) return;
      FPresent.resize(std::max(word + 1, FPresent.size() * 2), 0);
    }
    const uint64_t bit = uint64_t{1} << (number & 63);
    FPresent[word] = present ? (FPresent[word] | bit) : (FPresent[word] & ~bit);
  }

  void Grow() {
    std::vector<TOwned> old = std::move(FSlots);
    const std::size_t size = std::max(MinimumSlots, old.size() * 2);
    FSlots = std::vector<TOwned>(size);
    FShift = 32;
    for (std::size_t bits = size; bits > 1; bits >>= 1) --FShift;
    FMaxProbe = 0;
    for (TOwned& item : old) {
      if (!item) continue;
      const std::size_t home = Home(TTraits::Number(*item));
      std::size_t slot = home;
      while (FSlots[slot]) slot = Next(slot);
      FSlots[slot] = std::move(item);
      FMaxProbe = std::max(FMaxProbe, (slot - home) & (size - 1));
    }
  }

  std::vector<TOwned> FSlots;
  // The farthest any object has lain from its home since the table was last grown or emptied.
  std::size_t FMaxProbe = 0;
  // One bit per cached number: a miss, what a scan meets most, is answered without a probe of
  // the slots (each a visit to an object elsewhere in memory).
  std::vector<uint64_t> FPresent;
  uint32_t FShift = 32;
  int32_t FCount = 0;
  mutable int32_t FHighest = 0;
  mutable bool FHighestKnown = true;
  mutable TItem* FMostRecent = nullptr;
  mutable TItem* FLeastRecent = nullptr;
  mutable TItem* FParked = nullptr;
  std::vector<TOwned> FDetached;
};

}  // namespace kestrova
