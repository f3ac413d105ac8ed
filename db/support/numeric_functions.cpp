#include "db/support/numeric_functions.h"

int32_t CompareBytes(const void* a, const void* b, int32_t count, bool descending) {
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (int32_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) {
      const int32_t result = x[i] > y[i] ? 1 : -1;
      return descending ? -result : result;
    }
  }
  return 0;
}
