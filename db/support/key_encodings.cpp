#include "db/support/key_encodings.h"

#include <bit>
#include <type_traits>

namespace {

template <typename Unsigned>
void WriteBigEndian(Unsigned value, void* destination) {
  auto* bytes = static_cast<uint8_t*>(destination);
  for (int i = static_cast<int>(sizeof(Unsigned)) - 1; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value & 0xFF);
    value = static_cast<Unsigned>(value >> 8);
  }
}

// Inverting the sign bit moves the negative half of the two's complement range below the
// positive half in unsigned order.
template <typename Signed>
void WriteSignFlipped(Signed value, void* destination) {
  using Unsigned = std::make_unsigned_t<Signed>;
  constexpr Unsigned SignBit = Unsigned{1} << (sizeof(Unsigned) * 8 - 1);
  WriteBigEndian(static_cast<Unsigned>(static_cast<Unsigned>(value) ^ SignBit), destination);
}

}  // namespace

void FlipSmallIntBits(int16_t value, void* destination) { WriteSignFlipped(value, destination); }

void FlipWordBits(uint16_t value, void* destination) { WriteBigEndian(value, destination); }

void FlipIntegerBits(int32_t value, void* destination) { WriteSignFlipped(value, destination); }

void FlipLargeIntBits(int64_t value, void* destination) { WriteSignFlipped(value, destination); }

void FlipCurrencyBits(int64_t currency, void* destination) {
  WriteSignFlipped(currency, destination);
}

void FlipFloatBits(double value, void* destination) {
  constexpr uint64_t SignBit = uint64_t{1} << 63;
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  // A comparison, not the sign bit, chooses the branch: -0.0 then joins +0.0, and a NaN of
  // either sign is inverted, as stored keys have always had it.
  if (value >= 0) {
    WriteBigEndian(bits | SignBit, destination);
  } else {
    WriteBigEndian(~bits, destination);
  }
}

void FlipBuffer(void* buffer, uint8_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint8_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
  }
}

int32_t FlipIntegerSign(int32_t value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

int64_t FlipCurrencySign(int64_t currency) {
  return static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(currency));
}
