// TList, a growable list of untyped pointers that it does not own, and TDuplicates, the policy
// for duplicate items that the lists share. Not synchronised: one thread at a time uses a
// TList (TThreadList guards one for several threads).
#pragma once

#include <functional>
#include <vector>

// What a list does when an item it already holds is added again.
enum TDuplicates { dupIgnore, dupAccept, dupError };

// Orders two items: negative, zero or positive.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

class TList {
 public:
  // The most items a list may hold; a larger count or capacity is refused rather than allocated.
  static constexpr int MaxListSize = 0x7FFFFFFF / 16;

  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Appends the item and returns its index.
  int Add(void* item);
  // Requires: 0 <= index <= Count.
  void Insert(int index, void* item);
  void Delete(int index);
  // Deletes the first occurrence of the item; returns its former index, or -1 when absent.
  int Remove(void* item);
  // Removes the first occurrence of the item and returns it; nullptr when absent.
  void* Extract(void* item);
  int IndexOf(void* item) const;
  // Empties the list and releases its storage.
  void Clear();
  void Exchange(int index1, int index2);
  // Takes the item at curIndex out and puts it back at newIndex (both must be valid indexes).
  void Move(int curIndex, int newIndex);
  // Sorts stably: items that compare equal keep their order.
  void Sort(const TListSortCompare& compare);
  // Deletes every nullptr item.
  void Pack();
  void* First() const;
  void* Last() const;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Shrinking drops items from the end; growing appends nullptr items.
  void SetCount(int count);
  int Capacity() const { return FCapacity; }
  // Requires: capacity >= Count.
  void SetCapacity(int capacity);
  void* Items(int index) const;
  void SetItems(int index, void* item);
  void* operator[](int index) const { return Items(index); }

 private:
  void CheckIndex(int index) const;
  void Grow();

  std::vector<void*> FItems;
  int FCapacity = 0;
};
