// The nodes evaluation works in: each thread keeps its own idle ones, so evaluating a tree for a
// record takes no lock and, once warm, allocates nothing. A working node is used and given back
// by the thread that took it; it never goes to the process-wide pool of exp_token_stack.h.
#pragma once

#include <cstddef>
#include <memory>

#include "db/support/expr/exp_token.h"

namespace kestrova {

// At most this many idle working nodes per thread; a node whose value buffer grew past
// MaxIdleWorkingBuffer bytes is freed instead of kept.
inline constexpr std::size_t MaxIdleWorkingNodes = 64;
inline constexpr int32_t MaxIdleWorkingBuffer = 4096;

// Gives a working node back to its thread's idle list (or frees it).
struct TWorkingNodeReturn {
  void operator()(TExpToken* node) const noexcept;
};

// Holds a working node while its value is used; it goes back when the holder does.
using TWorkingNode = std::unique_ptr<TExpToken, TWorkingNodeReturn>;

// An idle node of this thread in whatever state its last use left it (callers set every field,
// see TExpToken::ResetFrom); a new node when none is idle.
TWorkingNode TakeWorkingNode();

// The idle working nodes of the calling thread.
std::size_t IdleWorkingNodeCount();

}  // namespace kestrova
