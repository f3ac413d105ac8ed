// The process-wide pool of idle expression nodes (TExpTokenStack) and its entry points, so that
// parsing and evaluating do not allocate a node each time. Any thread: the pool guards its list
// with its own critical section; a node itself belongs to one tree and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/support/expr/exp_token.h"
#include "platform/base/critical_section.h"

// At most 256 idle nodes, last in, first out. The process has one, made by the support
// library's start (InitializeSupportFunctions) and freed by its exit.
class TExpTokenStack {
 public:
  static constexpr std::size_t Capacity = kestrova::MaxIdleExpressionNodes;

  TExpTokenStack();
  // A pool whose list is guarded by section instead of a section of its own; section must
  // outlive the pool.
  explicit TExpTokenStack(TCriticalSection& section);
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // The most recently returned idle node, reset; a new node when none is idle.
  TExpToken* GetNewExpTokenInstance();
  // Keeps the node (not reset until it is taken again) or destroys it when 256 are idle
  // already, and clears the caller's pointer. nullptr does nothing.
  void ReturnExpTokenInstance(TExpToken*& node);
  // Destroys every idle node, the last first.
  void FreeAllExpTokens();
  std::size_t IdleCount() const;

  void LockExpTokenStack() { FSection.Enter(); }
  void UnlockExpTokenStack() { FSection.Leave(); }

 private:
  mutable TCriticalSection FOwnSection;
  TCriticalSection& FSection;
  std::vector<std::unique_ptr<TExpToken>> FIdle;
};

// Create and free the process-wide pool; the support library's start and exit call them. Both do
// nothing when there is nothing to do.
void InitializeExpTokenStack();
void FreeExpTokenStack();

// A reset node from the process-wide pool; without a pool (before the support library starts or
// after it stops) a new node, so a late caller is never left without one.
TExpToken* GetNewExpTokenInstance();
// Gives the node back (destroyed when there is no pool) and clears the caller's pointer.
void ReturnExpTokenInstance(TExpToken*& node);

// Enter and leave the process-wide pool's section; nothing without a pool.
void LockExpTokenStack();
void UnlockExpTokenStack();

namespace kestrova {

// The nodes taken through GetNewExpTokenInstance and not yet given back: 0 whenever no tree is
// alive. Tests use it to prove that no path loses a node.
int64_t ExpTokensInUse();

// The number of idle nodes in the process-wide pool (0 without one).
std::size_t IdleExpTokenCount();

}  // namespace kestrova
