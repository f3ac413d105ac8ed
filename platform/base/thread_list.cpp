/*
 * One mutex guards both the list and its duplicate rule; LockList returns still holding it, and
 * UnlockList releases it.
 */
#include "platform/base/thread_list.h"

#include "platform/base/exceptions.h"

void TThreadList::Add(void* item) {
  std::lock_guard guard(FLock);
  // dupAccept skips the search; a repeated item under dupIgnore matches neither branch and is
  // dropped.
  if (FDuplicates == dupAccept || FList.IndexOf(item) < 0) {
    FList.Add(item);
  } else if (FDuplicates == dupError) {
    throw EListError("List does not allow duplicates");
  }
}

void TThreadList::Remove(void* item) {
  std::lock_guard guard(FLock);
  FList.Remove(item);
}

void TThreadList::Clear() {
  std::lock_guard guard(FLock);
  FList.Clear();
}

TList& TThreadList::LockList() {
  FLock.lock();
  return FList;
}

void TThreadList::UnlockList() {
  FLock.unlock();
}

TDuplicates TThreadList::Duplicates() {
  std::lock_guard guard(FLock);
  return FDuplicates;
}

void TThreadList::SetDuplicates(TDuplicates duplicates) {
  std::lock_guard guard(FLock);
  // Duplicates already in the list stay; only later Add calls follow the new rule.
  FDuplicates = duplicates;
}
