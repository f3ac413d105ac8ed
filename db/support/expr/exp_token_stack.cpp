#include "db/support/expr/exp_token_stack.h"

#include <atomic>
#include <mutex>

namespace {

// Guards the pointer to the process-wide pool; the pool guards its own list.
TCriticalSection PoolPointerSection;
std::unique_ptr<TExpTokenStack> Pool;

std::atomic<int64_t> NodesInUse{0};

}  // namespace

TExpTokenStack::TExpTokenStack() { FIdle.reserve(Capacity); }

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
  if (!Pool) Pool = std::make_unique<TExpTokenStack>();
}

void FreeExpTokenStack() {
  std::unique_ptr<TExpTokenStack> freed;
  std::lock_guard lock(PoolPointerSection);
  freed = std::move(Pool);
}

TExpToken* GetNewExpTokenInstance() {
  TExpToken* node;
  {
    std::lock_guard lock(PoolPointerSection);
    node = Pool ? Pool->GetNewExpTokenInstance() : new TExpToken();
  }
  ++NodesInUse;
  return node;
}

void ReturnExpTokenInstance(TExpToken*& node) {
  if (node == nullptr) return;
  --NodesInUse;
  std::lock_guard lock(PoolPointerSection);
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
