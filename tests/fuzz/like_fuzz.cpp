// Fuzz target of the pattern matchers: any bytes as text and pattern must neither crash nor give
// a LIKE result other than the plain definition's. The first byte chooses where the rest splits
// into text and pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "db/support/string_functions.h"

namespace {

std::string_view UpToZero(std::string_view text) {
  const std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// LIKE by dynamic programming: row[j] tells whether the text read so far matches the first j
// pattern characters.
bool ModelLike(std::string_view text, std::string_view pattern) {
  std::vector<char> row(pattern.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= pattern.size() && pattern[j - 1] == '%'; ++j) row[j] = 1;
  for (char c : text) {
    std::vector<char> next(pattern.size() + 1, 0);
    for (std::size_t j = 1; j <= pattern.size(); ++j) {
      const char p = pattern[j - 1];
      if (p == '%') {
        next[j] = next[j - 1] || row[j];
      } else if (p == '_' || p == c) {
        next[j] = row[j - 1];
      }
    }
    row.swap(next);
  }
  return row[pattern.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = data[0] % (rest.size() + 1);
  const std::string_view text = rest.substr(0, split);
  const std::string_view pattern = rest.substr(split);
  if (LikeString(0, 0, text, pattern) != ModelLike(UpToZero(text), UpToZero(pattern))) std::abort();
  MatchString(text, pattern, true, "\\");
  MatchString(text, pattern, false, "");
  WildcardMatch(text, pattern, true);
  return 0;
}
