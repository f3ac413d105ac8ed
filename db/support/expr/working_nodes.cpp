#include "db/support/expr/working_nodes.h"

#include <vector>

namespace {

struct TIdleNodes {
  std::vector<std::unique_ptr<TExpToken>> Nodes;
};

// The thread's idle list lives behind a plain pointer, which stays readable while the thread
// ends; its owner frees it then and marks the thread closed, after which nodes are made and freed
// one by one (a late evaluation in an exit handler still works).
thread_local TIdleNodes* Idle = nullptr;
thread_local bool Closed = false;

struct TIdleOwner {
  ~TIdleOwner() {
    delete Idle;
    Idle = nullptr;
    Closed = true;
  }
};

TIdleNodes* IdleList() {
  if (Idle == nullptr && !Closed) {
    static thread_local TIdleOwner owner;  // registers the list's end with the thread's end
    (void)owner;
    Idle = new TIdleNodes();
    Idle->Nodes.reserve(kestrova::MaxIdleWorkingNodes);
  }
  return Idle;
}

}  // namespace

namespace kestrova {

void TWorkingNodeReturn::operator()(TExpToken* node) const noexcept {
  std::unique_ptr<TExpToken> returned(node);
  TIdleNodes* idle = IdleList();
  if (idle == nullptr || idle->Nodes.size() >= MaxIdleWorkingNodes ||
      returned->ValueBufferSize > MaxIdleWorkingBuffer) {
    return;
  }
  idle->Nodes.push_back(std::move(returned));
}

TWorkingNode TakeWorkingNode() {
  TIdleNodes* idle = IdleList();
  if (idle == nullptr || idle->Nodes.empty()) return TWorkingNode(new TExpToken());
  TWorkingNode node(idle->Nodes.back().release());
  idle->Nodes.pop_back();
  return node;
}

std::size_t IdleWorkingNodeCount() {
  TIdleNodes* idle = IdleList();
  return idle == nullptr ? 0 : idle->Nodes.size();
}

}  // namespace kestrova
