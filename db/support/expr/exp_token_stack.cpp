#include "db/support/expr/exp_token_stack.h"

#include <atomic>
#include <mutex>

namespace {

// Guards the pointer to the process-wide pool, the pool's list and the count of nodes in use: one
// section, so that taking or giving back a node enters a lock once (the pool's own entry is then
// a re-entry, which takes no atomic step).
TCriticalSection PoolPointerSection;
std::unique_ptr<TExpTokenStack> Pool;

// Changed only under PoolPointerSection, so a plain load and store suffice; read without it.
std::atomic<int64_t> NodesInUse{0};

void CountNodesInUse(int64_t change) {
  NodesInUse.store(NodesInUse.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

}  // namespace

TExpTokenStack::TExpTokenStack() : FSection(FOwnSection) { FIdle.reserve(Capacity); }

TExpTokenStack::TExpTokenStack(TCriticalSection& section) : FSection(section) { FIdle.reserve(Capacity); }

TExpTokenStack::~TExpTokenStack() { FreeAllExpTokens(); }

TExpToken* TExpTokenStack::GetNewExpTokenInstance() {
  std::unique_ptr<TExpToken> node;
  {
    std::lock_guard lock(FSection);
    if (!FIdle.empty()) {
      node = std::move(FIdle.back());
      FIdle.pop_back();
    }
  }
  if (!node) return new TExpToken();  // the pool is the one owner of free-standing nodes
  node->Initialize();
  return node.release();
}

void TExpTokenStack::ReturnExpTokenInstance(TExpToken*& node) {
  if (node == nullptr) return;
  std::unique_ptr<TExpToken> returned(node);
  node = nullptr;
  std::lock_guard lock(FSection);
  if (FIdle.size() < Capacity) FIdle.push_back(std::move(returned));
}

void TExpTokenStack::FreeAllExpTokens() {
  std::lock_guard lock(FSection);
  while (!FIdle.empty()) FIdle.pop_back();
}

std::size_t TExpTokenStack::IdleCount() const {
  std::lock_guard lock(FSection);
  return FIdle.size();
}

void InitializeExpTokenStack() {
  std::lock_guard lock(PoolPointerSection);
  if (!Pool) Pool = std::make_unique<TExpTokenStack>(PoolPointerSection);
}

void FreeExpTokenStack() {
  std::unique_ptr<TExpTokenStack> freed;
  std::lock_guard lock(PoolPointerSection);
  freed = std::move(Pool);
}

TExpToken* GetNewExpTokenInstance() {
  std::lock_guard lock(PoolPointerSection);
  TExpToken* node = Pool ? Pool->GetNewExpTokenInstance() : new TExpToken();
  CountNodesInUse(1);
  return node;
}

void ReturnExpTokenInstance(TExpToken*& node) {
  if (node == nullptr) return;
  std::lock_guard lock(PoolPointerSection);
  CountNodesInUse(-1);
  if (Pool) {
    Pool->ReturnExpTokenInstance(node);
  } else {
    delete node;
    node = nullptr;
  }
}

void LockExpTokenStack() {
  std::lock_guard lock(PoolPointerSection);
  if (Pool) Pool->LockExpTokenStack();
}

void UnlockExpTokenStack() {
  std::lock_guard lock(PoolPointerSection);
  if (Pool) Pool->UnlockExpTokenStack();
}

namespace kestrova {

int64_t ExpTokensInUse() { return NodesInUse.load(); }

std::size_t IdleExpTokenCount() {
  std::lock_guard lock(PoolPointerSection);
  return Pool ? Pool->IdleCount() : 0;
}

}  // namespace kestrova
