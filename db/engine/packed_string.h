// TPackedString, the length-prefixed text of fixed capacity that the engine's file records hold:
// one length byte, then the characters. A plain value inside packed records; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrova {

template <std::size_t Capacity>
struct TPackedString {
  static_assert(Capacity > 0 && Capacity <= 255, "a length byte counts at most 255 characters");

  // The characters in use; a length byte beyond the capacity (a damaged file) counts as the
  // capacity, so nothing past the record is ever read.
  std::size_t Size() const { return std::min<std::size_t>(Length, Capacity); }
  std::string Get() const { return std::string(Chars, Size()); }

  // Stores at most Capacity bytes of the text and zeroes every character byte after it: what
  // the record held before never reaches a file.
  void Set(std::string_view text) {
    const std::size_t size = std::min(text.size(), Capacity);
    if (size > 0) std::memcpy(Chars, text.data(), size);
    std::memset(Chars + size, 0, Capacity - size);
    Length = static_cast<uint8_t>(size);
  }

  uint8_t Length = 0;
  char Chars[Capacity] = {};
};

}  // namespace kestrova
