// TNumberedCache, the shape the record cache of a data file and the block cache of a BLOB file
// share: objects kept sorted by their number for binary search, a most-recently-used list through
// links in the objects themselves, eviction of the least recently used object nobody holds and
// nothing changed, and objects dropped while a caller still holds them. The owning file decides
// when to read, write and evict. Used by the thread of the table that owns the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// TTraits gives the object's number and its two recency links:
//   static int32_t Number(const TItem&);
//   static TItem*& Newer(TItem&);   // towards the most recent
//   static TItem*& Older(TItem&);   // towards the least recent
// TItem has `Modified` and `UseCount`.
template <class TItem, class TTraits>
class TNumberedCache {
 public:
  using TOwned = std::unique_ptr<TItem>;

  // The cached objects in number order.
  const std::vector<TOwned>& Items() const { return FItems; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  TItem* At(int32_t index) const { return FItems[static_cast<std::size_t>(index)].get(); }
  TItem* MostRecent() const { return FMostRecent; }

  // The object among the `recent` most recently used ones, or null.
  TItem* FindRecent(int32_t number, int32_t recent) const {
    TItem* item = FMostRecent;
    for (int32_t i = 0; i < recent && item != nullptr; ++i, item = TTraits::Older(*item)) {
      if (TTraits::Number(*item) == number) return item;
    }
    return nullptr;
  }

  // Whether the number is cached; index receives its place, or where it would be inserted.
  bool Find(int32_t number, int32_t& index) const {
    auto place = std::lower_bound(FItems.begin(), FItems.end(), number,
                                  [](const TOwned& item, int32_t n) { return TTraits::Number(*item) < n; });
    index = static_cast<int32_t>(place - FItems.begin());
    return place != FItems.end() && TTraits::Number(**place) == number;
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

  // Takes the object out of the recency list only.
  void Unlink(TItem* item) {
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

  // The least recently used object that nobody holds and that holds no change, or null.
  TItem* FindToDelete() const {
    for (TItem* item = FLeastRecent; item != nullptr; item = TTraits::Newer(*item)) {
      if (!item->Modified && item->UseCount == 0) return item;
    }
    return nullptr;
  }

  // Takes a cached object out of the cache; index, a place in the sorted list, is kept pointing
  // at the same neighbour. Null when the object is not where its number says (a damaged cache).
  TOwned Take(TItem* item, int32_t& index) {
    int32_t place = 0;
    if (!Find(TTraits::Number(*item), place) || At(place) != item) return nullptr;
    if (place < index) --index;
    Unlink(item);
    TOwned owned = std::move(FItems[static_cast<std::size_t>(place)]);
    FItems.erase(FItems.begin() + place);
    return owned;
  }

  // Puts the object at its sorted place and makes it the most recent.
  TItem* Add(TOwned item, int32_t index) {
    TItem* added = item.get();
    FItems.insert(FItems.begin() + index, std::move(item));
    InsertAsFirst(added);
    return added;
  }

  // Empties the cache: each object goes to `give` (the file's free list), except those a caller
  // still holds, which are kept aside until Release finds them unused.
  template <class TGive>
  void Clear(TGive give) {
    for (TOwned& item : FItems) {
      TTraits::Newer(*item) = nullptr;
      TTraits::Older(*item) = nullptr;
      if (item->UseCount > 0) {
        FDetached.push_back(std::move(item));
      } else {
        give(item);
      }
    }
    FItems.clear();
    FMostRecent = nullptr;
    FLeastRecent = nullptr;
  }

  // An object given back by its last user: when it was dropped from the cache meanwhile, it is
  // handed to `give`.
  template <class TGive>
  void Release(TItem* item, TGive give) {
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
  // outside [windowStart, windowStart + windowLength): the ones a flush may write.
  template <class TPosition>
  std::vector<TItem*> Dirty(TPosition position, int64_t windowStart, int64_t windowLength) const {
    std::vector<TItem*> dirty;
    const int64_t windowEnd = windowStart + windowLength;
    for (const TOwned& item : FItems) {
      if (!item->Modified || item->UseCount != 0) continue;
      const int64_t at = position(TTraits::Number(*item));
      if (windowLength > 0 && at >= windowStart && at < windowEnd) continue;
      dirty.push_back(item.get());
    }
    return dirty;
  }

 private:
  std::vector<TOwned> FItems;
  TItem* FMostRecent = nullptr;
  TItem* FLeastRecent = nullptr;
  std::vector<TOwned> FDetached;
};

}  // namespace kestrova
