/*
 * Frees, copies and compares expression trees by following the Left, Right, Third and Arguments
 * links. Copying and comparing recurse level by level, while freeing keeps its pending nodes in a
 * vector. NewExpToken wraps a pool node in a holder whose deleter is FreeExpressionTokens, so a
 * copy that fails halfway gives its finished part back to the pool.
 */
#include "db/support/expr/expression_trees.h"

#include <vector>

#include "db/support/expr/exp_token_stack.h"

void FreeExpressionTokens(TExpToken*& root) {
  if (root == nullptr) return;
  // A lone node (an evaluated value) goes back without a walk.
  if (root->Left == nullptr && root->Right == nullptr && root->Third == nullptr && root->Arguments.empty()) {
    ReturnExpTokenInstance(root);
    return;
  }
  std::vector<TExpToken*> pending{root};
  root = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    for (TExpToken* child : {node->Left, node->Right, node->Third}) {
      if (child != nullptr) pending.push_back(child);
    }
    for (TExpToken*& argument : node->Arguments) {
      if (argument != nullptr) pending.push_back(argument);
      argument = nullptr;
    }
    // The children already wait in pending, so the node goes back to the pool without links to
    // them.
    node->Left = node->Right = node->Third = nullptr;
    ReturnExpTokenInstance(node);
  }
}

namespace {

TExpToken* CopyNextExpressionToken(const TExpToken& source) {
  kestrova::TExpTokenTree copy = kestrova::NewExpToken();
  copy->Copy(source);
  // Until each link is copied, the node must not own the source's operands.
  copy->Left = copy->Right = copy->Third = nullptr;
  // The slots start as nullptr so that, if a later copy throws, the freeing walk skips those not
  // yet filled.
  copy->Arguments.assign(source.Arguments.size(), nullptr);
  if (source.Left != nullptr) copy->Left = CopyNextExpressionToken(*source.Left);
  if (source.Right != nullptr) copy->Right = CopyNextExpressionToken(*source.Right);
  if (source.Third != nullptr) copy->Third = CopyNextExpressionToken(*source.Third);
  for (std::size_t i = 0; i < source.Arguments.size(); ++i) {
    if (source.Arguments[i] != nullptr) copy->Arguments[i] = CopyNextExpressionToken(*source.Arguments[i]);
  }
  return copy.release();
}

bool CompareLinks(const TExpToken* a, const TExpToken* b);

bool CompareNextExpressionToken(const TExpToken& a, const TExpToken& b) {
  // The argument counts are compared before the loop, which uses one index for both lists.
  if (!a.Compare(b) || !CompareLinks(a.Left, b.Left) || !CompareLinks(a.Right, b.Right) ||
      !CompareLinks(a.Third, b.Third) || a.Arguments.size() != b.Arguments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Arguments.size(); ++i) {
    if (!CompareLinks(a.Arguments[i], b.Arguments[i])) return false;
  }
  return true;
}

bool CompareLinks(const TExpToken* a, const TExpToken* b) {
  // Two missing links are equal; a missing one against a present one is not.
  if (a == nullptr || b == nullptr) return a == b;
  return CompareNextExpressionToken(*a, *b);
}

}  // namespace

TExpToken* CopyExpressionTokens(const TExpToken* root) {
  return root == nullptr ? nullptr : CopyNextExpressionToken(*root);
}

bool CompareExpressionTokens(const TExpToken* a, const TExpToken* b) { return CompareLinks(a, b); }

namespace kestrova {

TExpTokenTree NewExpToken() { return TExpTokenTree(GetNewExpTokenInstance()); }

}  // namespace kestrova
