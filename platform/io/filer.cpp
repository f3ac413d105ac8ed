#include "platform/io/filer.h"

#include <cmath>
#include <limits>

#include "platform/base/byte_order.h"

namespace kestrova {

namespace {

constexpr int ExponentBias = 16383;
constexpr int MaxExponent = 0x7FFF;
constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;

// Shifts right by count bits, rounding to nearest with ties to even.
std::uint64_t ShiftRightRounded(std::uint64_t value, int count) {
  if (count <= 0) return value;
  if (count > 64) return 0;
  std::uint64_t kept = count == 64 ? 0 : value >> count;
  std::uint64_t dropped = count == 64 ? value : value & ((std::uint64_t{1} << count) - 1);
  std::uint64_t half = std::uint64_t{1} << (count - 1);
  if (dropped > half || (dropped == half && (kept & 1) != 0)) ++kept;
  return kept;
}

}  // namespace

Extended80Bytes EncodeExtended80(Extended value) {
  const bool negative = std::signbit(value);
  int exponent = 0;
  std::uint64_t significand = 0;
  if (std::isnan(value)) {
    exponent = MaxExponent;
    significand = IntegerBit | (IntegerBit >> 1);  // a quiet NaN
  } else if (std::isinf(value)) {
    exponent = MaxExponent;
    significand = IntegerBit;
  } else if (value != 0) {
    int binaryExponent = 0;
    // |value| = fraction * 2^binaryExponent with fraction in [0.5, 1): scaled by 2^64 the
    // fraction is the significand with its integer bit at bit 63. It is whole already for a
    // long double of 64 significant bits or fewer; a wider one is rounded here.
    Extended scaled = std::rint(std::ldexp(std::frexp(std::fabs(value), &binaryExponent), 64));
    if (scaled >= std::ldexp(Extended{1}, 64)) {
      scaled = std::ldexp(Extended{1}, 63);
      ++binaryExponent;
    }
    significand = static_cast<std::uint64_t>(scaled);
    exponent = binaryExponent - 1 + ExponentBias;
    if (exponent >= MaxExponent) {
      exponent = MaxExponent;
      significand = IntegerBit;
    } else if (exponent <= 0) {
      // Below the smallest normal exponent the significand loses its integer bit and shifts
      // right; exponent field 0 scales like 1.
      significand = ShiftRightRounded(significand, 1 - exponent);
      exponent = (significand & IntegerBit) != 0 ? 1 : 0;
    }
  }
  Extended80Bytes bytes{};
  PutLittleEndian(bytes.data(), significand);
  PutLittleEndian(bytes.data() + 8, static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | static_cast<unsigned>(exponent)));
  return bytes;
}

Extended DecodeExtended80(const Extended80Bytes& bytes) {
  const std::uint64_t significand = GetLittleEndian<std::uint64_t>(bytes.data());
  const unsigned signAndExponent = GetLittleEndian<std::uint16_t>(bytes.data() + 8);
  const bool negative = (signAndExponent & 0x8000u) != 0;
  const int exponent = static_cast<int>(signAndExponent & 0x7FFFu);
  Extended result;
  if (exponent == MaxExponent) {
    result = (significand & ~IntegerBit) == 0 ? std::numeric_limits<Extended>::infinity()
                                              : std::numeric_limits<Extended>::quiet_NaN();
  } else if (significand == 0) {
    result = 0;
  } else {
    // value = significand * 2^(exponent - bias - 63), with exponent field 0 scaling like 1.
    const int scale = (exponent == 0 ? 1 : exponent) - ExponentBias - 63;
    result = std::ldexp(static_cast<Extended>(significand), scale);
  }
  return negative ? -result : result;
}

}  // namespace kestrova
