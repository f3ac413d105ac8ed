/*
 * Hands the dataset out through a binary semaphore, while FLockCount counts the holder together
 * with the waiters and FHeld marks a hold not yet given back. SetDataset refuses a change while
 * that count is above zero, and registers for the dataset's free notification so that Notification
 * can drop the pointer.
 */
#include "memtable/rvx_thread_data_set.h"

#include <chrono>

#include "memtable/mem_table_errors.h"
#include "platform/data/data_set.h"

TrvxThreadDataSet::TrvxThreadDataSet(TComponent* owner) : TComponent(owner) {}

TrvxThreadDataSet::~TrvxThreadDataSet() {
  if (TDataSet* dataset = FDataset.exchange(nullptr)) dataset->RemoveFreeNotification(this);
}

void TrvxThreadDataSet::SetDataset(TDataSet* value) {
  if (IsLocked()) throw EMemTableError("Dataset is locked and cant be changed.");
  TDataSet* old = FDataset.exchange(value);
  if (old == value) return;
  if (old != nullptr) old->RemoveFreeNotification(this);
  if (value != nullptr) value->FreeNotification(this);
}

TDataSet* TrvxThreadDataSet::TryLock(uint32_t milliseconds) {
  // Counted before the wait: a waiting thread counts as a user of the dataset.
  FLockCount.fetch_add(1);
  const bool obtained = milliseconds == InfiniteWait
                            ? (FSemaphore.acquire(), true)
                            : FSemaphore.try_acquire_for(std::chrono::milliseconds(milliseconds));
  if (!obtained) {
    FLockCount.fetch_sub(1);
    return nullptr;
  }
  FHeld.store(true);
  return FDataset.load();
}

void TrvxThreadDataSet::Unlock() {
  // The exchange lets one call per hold through; releasing a binary semaphore that is already free
  // would exceed its limit of one.
  if (!FHeld.exchange(false)) return;
  FLockCount.fetch_sub(1);
  FSemaphore.release();
}

void TrvxThreadDataSet::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component != nullptr && component == FDataset.load()) {
    // Read before Unlock, which takes the holder off the count and may bring it to zero.
    const bool wasLocked = IsLocked();
    // Only the hold is given back: the waiters still count and get their turn one by one.
    Unlock();
    FDataset.store(nullptr);
    if (wasLocked) throw EMemTableError("Dataset being removed while locked.");
  }
  TComponent::Notification(component, operation);
}
