// The table of expression trees that calculated fields refer to: a field definition is a fixed
// 768-byte record and carries a 32-bit handle in place of a pointer. The owner of a tree (an SQL
// query's result column) registers it while cursors may compute from it and releases it before
// freeing the tree. Any thread: the table has its own lock; a tree is used by one thread.
#pragma once

#include <cstdint>

class TExpToken;

namespace kestrova {

// A new handle (never 0, never one given before) for the tree, which stays its owner's.
uint32_t RegisterExpressionTree(TExpToken* tree);
// The tree of the handle; nullptr for 0 and for a released or unknown handle.
TExpToken* GetExpressionTree(uint32_t handle);
// Forgets the handle; nothing for 0 or an unknown one.
void ReleaseExpressionTree(uint32_t handle);

}  // namespace kestrova
