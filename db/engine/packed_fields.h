// The field types of the engine's file records: TUnaligned, a little-endian number kept in its
// bytes so that a record needs no alignment and no member can be reached at a misaligned
// address, and TPackedString, a length-prefixed text of fixed capacity (one length byte, then
// the characters). Plain values inside file records; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestrova {

// Reads and writes as a T; the file records are little-endian, as is every machine this runs on.
template <typename T>
class TUnaligned {
  static_assert(std::is_arithmetic_v<T>);

 public:
  TUnaligned() = default;
  TUnaligned(T value) { std::memcpy(FBytes, &value, sizeof(T)); }  // NOLINT: converts like a T

  operator T() const {  // NOLINT: reads like a T
    T value;
    std::memcpy(&value, FBytes, sizeof(T));
    return value;
  }
  TUnaligned& operator=(T value) {
    std::memcpy(FBytes, &value, sizeof(T));
    return *this;
  }
  TUnaligned& operator++() { return *this = static_cast<T>(static_cast<T>(*this) + 1); }
  TUnaligned& operator--() { return *this = static_cast<T>(static_cast<T>(*this) - 1); }
  TUnaligned& operator+=(T value) { return *this = static_cast<T>(static_cast<T>(*this) + value); }
  TUnaligned& operator-=(T value) { return *this = static_cast<T>(static_cast<T>(*this) - value); }

 private:
  uint8_t FBytes[sizeof(T)] = {};
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const TUnaligned<T>& value) {
  return out << +static_cast<T>(value);
}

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
