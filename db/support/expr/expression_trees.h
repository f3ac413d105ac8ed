// Whole-tree utilities over pool nodes: freeing, deep copy and structural comparison, and the
// owning holder through which code keeps a tree (or a part of one) safe while an error unwinds.
// A tree is used by one thread at a time.
#pragma once

#include <memory>

#include "db/support/expr/exp_token.h"

// Returns the whole tree (Left, Right, Third and every argument; nil entries are skipped) to the
// pool and clears root. Walks with its own stack, so no tree is too deep to free.
void FreeExpressionTokens(TExpToken*& root);
// A deep copy made of pool nodes (Left, Right, Third and the arguments, in that order); nullptr
// for nullptr. The copies' Parent links still point into the source tree.
TExpToken* CopyExpressionTokens(const TExpToken* root);
// True when both trees are nil, or both are alike node by node (TExpToken::Compare) with the
// same shape of Left, Right and arguments.
bool CompareExpressionTokens(const TExpToken* a, const TExpToken* b);

namespace kestrova {

struct TExpTokenTreeDeleter {
  void operator()(TExpToken* root) const noexcept { FreeExpressionTokens(root); }
};

// Owns a tree of pool nodes and returns it to the pool when it goes away.
using TExpTokenTree = std::unique_ptr<TExpToken, TExpTokenTreeDeleter>;

// A reset node from the pool, held.
TExpTokenTree NewExpToken();

}  // namespace kestrova
