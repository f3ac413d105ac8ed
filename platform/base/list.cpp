/*
 * Stores the pointers in a vector and tracks the list's own capacity in FCapacity, because the
 * vector may reserve more than it was asked for. Methods that lengthen the list raise FCapacity
 * first, through Grow or SetCapacity, so Count never exceeds it and MaxListSize holds. A bad
 * index, count or capacity ends in ListError before the list changes.
 */
#include "platform/base/list.h"

#include <algorithm>
#include <string>

#include "platform/base/exceptions.h"

namespace {

[[noreturn]] void ListError(const char* what, int value) {
  throw EListError(std::string("List ") + what + " out of bounds (" + std::to_string(value) + ")");
}

}  // namespace

int TList::Add(void* item) {
  int index = Count();
  if (index == FCapacity) Grow();
  FItems.push_back(item);
  return index;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) ListError("index", index);
  if (Count() == FCapacity) Grow();
  FItems.insert(FItems.begin() + index, item);
}

void TList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

int TList::Remove(void* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  Delete(index);
  return item;
}

int TList::IndexOf(void* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Clear() {
  // Swapping with an empty temporary frees the storage, which clear() would keep.
  std::vector<void*>().swap(FItems);
  FCapacity = 0;
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[index1], FItems[index2]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  auto first = FItems.begin();
  if (curIndex < newIndex) {
    // Rotating shifts the items between by one place: moving 1 to 3 in A B C D gives A C D B.
    std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
  } else {
    std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
  }
}

void TList::Sort(const TListSortCompare& compare) {
  // A stable merge sort never reads outside the range, even when a careless compare function
  // is inconsistent; an introsort may.
  std::stable_sort(FItems.begin(), FItems.end(), [&compare](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::Pack() {
  std::erase(FItems, nullptr);
}

void* TList::First() const {
  return Items(0);
}

void* TList::Last() const {
  // On an empty list this asks for index -1, so CheckIndex raises EListError.
  return Items(Count() - 1);
}

void TList::SetCount(int count) {
  if (count < 0 || count > MaxListSize) ListError("count", count);
  if (count > FCapacity) SetCapacity(count);
  FItems.resize(count, nullptr);
}

void TList::SetCapacity(int capacity) {
  if (capacity < Count() || capacity > MaxListSize) ListError("capacity", capacity);
  // reserve never shrinks a vector, so a smaller capacity needs a fresh one to copy into.
  if (static_cast<std::size_t>(capacity) < FItems.capacity()) {
    std::vector<void*> smaller;
    smaller.reserve(capacity);
    smaller.assign(FItems.begin(), FItems.end());
    FItems.swap(smaller);
  } else {
    FItems.reserve(capacity);
  }
  // Set last, so a failed allocation leaves the old capacity in force.
  FCapacity = capacity;
}

void* TList::Items(int index) const {
  CheckIndex(index);
  return FItems[index];
}

void TList::SetItems(int index, void* item) {
  CheckIndex(index);
  FItems[index] = item;
}

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) ListError("index", index);
}

// From empty, the capacity runs 4, 8, 12, 28, 44, 60, 76, 95.
void TList::Grow() {
  // Small lists grow by a few slots, large ones by a quarter, so appending stays amortised
  // constant without doubling the memory of big lists.
  int delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
  // A full list asks for one slot beyond the limit, which SetCapacity refuses.
  SetCapacity(FCapacity >= MaxListSize ? FCapacity + 1 : std::min(FCapacity + delta, MaxListSize));
}
