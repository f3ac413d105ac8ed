// The sort of a memory-table index: a quicksort leaving parts of at most five items to one final
// insertion sort. The order of equal items depends on these exact steps, so every sort of an index
// runs through this one template, whatever it sorts (references or copies of their keys).
// Plain functions; the caller holds what the items and the comparison read.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrova {

namespace detail {

// Parts of at most this many items are left to the final insertion sort.
inline constexpr int32_t QuickSortCutoff = 5;

template <class Item, class Compare>
void QuickSortPart(std::vector<Item>& items, int32_t first, int32_t last, Compare& compare) {
  auto at = [&items](int32_t position) -> Item& { return items[static_cast<std::size_t>(position)]; };
  // The smaller part is sorted by recursion and the larger one by the loop, so the depth
  // stays logarithmic whatever the data.
  while (last - first >= QuickSortCutoff) {
    const int32_t middle = first + (last - first) / 2;
    if (compare(at(first), at(middle)) > 0) std::swap(at(first), at(middle));
    if (compare(at(first), at(last)) > 0) std::swap(at(first), at(last));
    if (compare(at(middle), at(last)) > 0) std::swap(at(middle), at(last));
    // The median goes next to the end; first and last now bound both scans.
    std::swap(at(middle), at(last - 1));
    const Item pivot = at(last - 1);
    int32_t i = first + 1;
    int32_t j = last - 2;
    do {
      while (compare(at(i), pivot) < 0) ++i;
      while (compare(at(j), pivot) > 0) --j;
      if (i <= j) {
        std::swap(at(i), at(j));
        ++i;
        --j;
      }
    } while (i <= j);
    std::swap(at(i), at(last - 1));
    if (j - first < last - i) {
      QuickSortPart(items, first, j, compare);
      first = i + 1;
    } else {
      QuickSortPart(items, i + 1, last, compare);
      last = j;
    }
  }
}

}  // namespace detail

// Sorts items first .. last (within the vector) by compare(a, b) -> negative, 0 or positive.
template <class Item, class Compare>
void IndexQuickSort(std::vector<Item>& items, int32_t first, int32_t last, Compare compare) {
  detail::QuickSortPart(items, first, last, compare);
  // One insertion sort finishes the parts the quicksort left.
  for (int32_t i = first + 1; i <= last; ++i) {
    Item moving = items[static_cast<std::size_t>(i)];
    int32_t j = i;
    while (j > first && compare(items[static_cast<std::size_t>(j - 1)], moving) > 0) {
      items[static_cast<std::size_t>(j)] = items[static_cast<std::size_t>(j - 1)];
      --j;
    }
    items[static_cast<std::size_t>(j)] = moving;
  }
}

}  // namespace kestrova
