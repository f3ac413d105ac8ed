// TrvxThreadDataSet: hands one dataset to one thread at a time. A thread takes it with Lock or
// TryLock, uses the dataset alone and gives it back with Unlock. Lock, TryLock, Unlock and
// IsLocked may be called from any thread; setting Dataset and freeing the component belong
// to the thread that owns the component, while no other thread is using it.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore>

#include "platform/data/component.h"

class TDataSet;

class TrvxThreadDataSet : public TComponent {
 public:
  // A wait with no time limit.
  static constexpr uint32_t InfiniteWait = 0xFFFFFFFF;

  explicit TrvxThreadDataSet(TComponent* owner);
  ~TrvxThreadDataSet() override;

  TDataSet* Dataset() const { return FDataset.load(); }
  // Raises EMemTableError "Dataset is locked and cant be changed." while locked.
  void SetDataset(TDataSet* value);

  // Waits up to the milliseconds (InfiniteWait: for ever) for the dataset; answers it when
  // obtained, else none. The caller that obtained it must call Unlock once.
  TDataSet* TryLock(uint32_t milliseconds);
  TDataSet* Lock() { return TryLock(InfiniteWait); }
  // Gives the dataset back; nothing when it is not held, so an extra call cannot let a second
  // thread in beside the holder.
  void Unlock();
  // The holder and the threads waiting for it.
  bool IsLocked() const { return FLockCount.load() > 0; }
  int32_t LockCount() const { return FLockCount.load(); }

 protected:
  // The dataset being freed: a held lock is given back and the link goes; when it was locked,
  // EMemTableError "Dataset being removed while locked." is raised.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::atomic<TDataSet*> FDataset{nullptr};
  std::atomic<int32_t> FLockCount{0};
  // Whether a thread holds the semaphore: only such a hold may be given back.
  std::atomic<bool> FHeld{false};
  std::binary_semaphore FSemaphore{1};
};
