#include "db/support/expr/working_nodes.h"

#include <algorithm>
#include <cstring>
#include <string>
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

// Most texts of a tree's computed nodes are empty, and so are the working node's after its last
// use: clearing an empty string is a test, where an assignment is a call.
void AssignText(std::string& target, const std::string& source) {
  if (source.empty()) {
    target.clear();
  } else {
    target = source;
  }
}

// The bytes ResetFrom gives: the source's buffer, its size rounded up to the step, zeroed past
// the source's bytes; a buffer of the standard size (nearly every node) is one fixed-size move.
void ReadyValueBuffer(TExpToken& node, const TExpToken& source) {
  constexpr int32_t step = kestrova::ValueBufferStep;
  if (source.ValueBufferSize == step && node.ValueBufferSize == step) {
    std::memcpy(node.ValueBuffer.get(), source.ValueBuffer.get(), static_cast<std::size_t>(step));
    return;
  }
  const int32_t sourceSize = std::max(source.ValueBufferSize, 0);
  const auto wanted = static_cast<int32_t>((static_cast<int64_t>(sourceSize) + step - 1) / step * step);
  if (node.ValueBufferSize != wanted) {
    node.ResizeValueBuffer(0);
    node.ResizeValueBuffer(wanted);
  }
  if (sourceSize > 0) std::memcpy(node.ValueBuffer.get(), source.ValueBuffer.get(), static_cast<std::size_t>(sourceSize));
  if (node.ValueBufferSize > sourceSize) {
    std::memset(node.ValueBuffer.get() + sourceSize, 0, static_cast<std::size_t>(node.ValueBufferSize - sourceSize));
  }
}

}  // namespace

namespace kestrova {

void ReadyWorkingNode(TExpToken& node, const TExpToken& source) {
  if (&node == &source) {
    node.ResetFrom(source);
  } else {
    ReadyValueBuffer(node, source);
    AssignText(node.Text, source.Text);
    node.NodeClass = source.NodeClass;
    node.Operator = source.Operator;
    node.OptimizeLevel = source.OptimizeLevel;
    node.OptimizeDeferred = source.OptimizeDeferred;
    node.RecordEstimate = source.RecordEstimate;
    node.Cost = source.Cost;
    node.Depth = source.Depth;
    node.JoinType = source.JoinType;
    node.WhereFlag = source.WhereFlag;
    AssignText(node.ColumnName, source.ColumnName);
    node.FieldNumber = source.FieldNumber;
    AssignText(node.TableName, source.TableName);
    node.SourceTable = source.SourceTable;
    node.SubQuery = source.SubQuery;
    node.IsNull = source.IsNull;
    node.IsParameter = source.IsParameter;
    node.CompareLength = source.CompareLength;
    node.CaseInsensitive = source.CaseInsensitive;
    node.DataType = source.DataType;
    node.SubType = source.SubType;
    node.DataSize = source.DataSize;
    node.Scale = source.Scale;
    node.QuotedColumn = source.QuotedColumn;
    node.ConstantDataType = source.ConstantDataType;
    node.ConstantSubType = source.ConstantSubType;
    node.ConstantDataSize = source.ConstantDataSize;
    node.ConstantScale = source.ConstantScale;
    node.Parent = source.Parent;
    node.LeftOffset = 0;
    node.RightOffset = 0;
    node.ThirdOffset = 0;
    node.ArgumentsOffset = 0;
    node.PackPosition = 0;
    node.UnpackPosition = 0;
  }
  node.Left = node.Right = node.Third = nullptr;
  node.Arguments.clear();
}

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
