// Integers as little-endian bytes, the order in which stored files, streams and copies hold
// them, whatever the machine's own order. Pure functions; any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kestrova {

// Writes the sizeof(T) bytes of value, lowest first. Requires: out holds sizeof(T) bytes.
template <std::integral T>
void PutLittleEndian(std::uint8_t* out, T value) {
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Reads sizeof(T) bytes, lowest first. Requires: bytes holds sizeof(T) bytes.
template <std::integral T>
T GetLittleEndian(const std::uint8_t* bytes) {
  std::make_unsigned_t<T> bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
  return static_cast<T>(bits);
}

}  // namespace kestrova
