// A re-entrant lock inside the process: the thread that holds it may enter it again.
// Usable with std::lock_guard and std::unique_lock. Any thread.
#pragma once

#include <mutex>

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  // Standard lockable interface.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
};
