// The process-wide table of registered expression trees.
#include "db/support/expr/expression_handles.h"

#include <mutex>
#include <unordered_map>

namespace kestrova {

namespace {

struct TTreeTable {
  std::mutex Lock;
  std::unordered_map<uint32_t, TExpToken*> Trees;
  uint32_t LastHandle = 0;
};

TTreeTable& Table() {
  static TTreeTable table;
  return table;
}

}  // namespace

uint32_t RegisterExpressionTree(TExpToken* tree) {
  TTreeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  // Handles only grow, so a stale handle names no later tree; 0 stays "none" after a wrap.
  do {
    ++table.LastHandle;
  } while (table.LastHandle == 0 || table.Trees.count(table.LastHandle) != 0);
  table.Trees.emplace(table.LastHandle, tree);
  return table.LastHandle;
}

TExpToken* GetExpressionTree(uint32_t handle) {
  if (handle == 0) return nullptr;
  TTreeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  const auto found = table.Trees.find(handle);
  return found != table.Trees.end() ? found->second : nullptr;
}

void ReleaseExpressionTree(uint32_t handle) {
  if (handle == 0) return;
  TTreeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  table.Trees.erase(handle);
}

}  // namespace kestrova
