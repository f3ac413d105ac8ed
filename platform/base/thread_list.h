// TThreadList: a TList behind a lock, for lists that several threads share. Every method may be
// called from any thread; the list that LockList returns may be used only until UnlockList.
#pragma once

#include <mutex>

#include "platform/base/list.h"

class TThreadList {
 public:
  // Holds the list locked for the life of the guard: the exception-safe form of LockList and
  // UnlockList.
  class TLocked {
   public:
    explicit TLocked(TThreadList& list) : FOwner(list), FList(list.LockList()) {}
    ~TLocked() { FOwner.UnlockList(); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;

    TList& List() const { return FList; }
    TList* operator->() const { return &FList; }

   private:
    TThreadList& FOwner;
    TList& FList;
  };

  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  // Appends the item; an item already in the list is ignored, appended again, or refused with
  // EListError, as Duplicates says.
  void Add(void* item);
  // Deletes the first occurrence of the item, if any.
  void Remove(void* item);
  void Clear();

  // Locks the list and returns it. The lock is re-entrant: the thread that holds it may call any
  // method of this list. Every LockList must be matched by one UnlockList.
  TList& LockList();
  // Requires: the calling thread holds the lock from LockList.
  void UnlockList();

  TDuplicates Duplicates();
  void SetDuplicates(TDuplicates duplicates);

 private:
  // Re-entrant, like the critical section that guards such a list elsewhere in the system, so a
  // thread that has locked the list may still call Add or Remove.
  std::recursive_mutex FLock;
  TList FList;
  TDuplicates FDuplicates = dupIgnore;
};
