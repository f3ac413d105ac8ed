// The engine's numeric helpers: for now the unsigned comparison of raw bytes that index keys
// and byte values rely on. Pure functions; any thread.
#pragma once

#include <cstdint>

// Compares count bytes as unsigned values: 0 when all are equal, else 1 when a's first differing
// byte is the larger and -1 when it is the smaller, both signs reversed when descending. A missing
// a gives 1 and a missing b (with a present) -1, whatever the order; a count below 1 gives 0.
int32_t CompareBytes(const void* a, const void* b, int32_t count, bool descending = false);
