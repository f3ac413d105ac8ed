/*
 * Checks that the byte keys written by the Flip functions sort, compared as unsigned bytes, in the
 * same order as the values they encode, and in reverse once FlipBuffer has complemented them.
 * Fixed examples pin the stored bytes, then a property test sends edge values and seeded random
 * values through KeyOf, CompareKeys and CompareValues. The other tests cover NaN, which has no
 * place in the order, the length argument of FlipBuffer, and the functions that negate a value.
 */
#include "db/support/key_encodings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using TKey = std::vector<uint8_t>;

// The width must be the number of bytes the encoder writes, since a smaller buffer would be
// overrun. T is deduced from both the function and the value, so a plain int literal needs an
// explicit KeyOf<int16_t> or the like unless the encoder takes an int32_t.
template <typename T>
TKey KeyOf(void (*flip)(T, void*), T value, std::size_t width) {
  // The 0xEE fill makes a byte that the encoder leaves unwritten show up in the comparison instead
  // of passing for a zero.
  TKey key(width, 0xEE);
  flip(value, key.data());
  return key;
}

// Works on its own copy, so the caller's ascending key stays usable. The length is narrowed to a
// uint8_t, which limits keys to 255 bytes.
TKey Descending(TKey key) {
  FlipBuffer(key.data(), static_cast<uint8_t>(key.size()));
  return key;
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before being
// compared with CompareValues.
int Sign(int n) { return (n > 0) - (n < 0); }

// Unsigned byte-by-byte comparison, as index keys are compared.
int CompareKeys(const TKey& a, const TKey& b) { return Sign(std::memcmp(a.data(), b.data(), a.size())); }

// Compares without subtracting the values, which could overflow at opposite ends of an integer
// range. -0.0 and 0.0 give 0, so their keys must be identical.
template <typename T>
int CompareValues(T a, T b) {
  return (a > b) - (a < b);
}

// Two upper-case digits per byte with a blank between bytes: 0x0F, 0xA0 becomes "0F A0".
std::string Hex(const TKey& key) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t b : key) {
    if (!text.empty()) {
      text += ' ';
    }
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Checks, on sorted neighbours and on random pairs, that the keys compare as the values do,
// and that the complemented keys compare the other way round.
template <typename T>
void ExpectOrderPreserved(const char* typeName, void (*flip)(T, void*), std::size_t width,
                          std::vector<T> values, std::mt19937& random) {
  SCOPED_TRACE(typeName);
  std::sort(values.begin(), values.end());
  // A failing ASSERT leaves only this lambda, so the loops below still go on to the next pair.
  auto check = [&](T a, T b) {
    const TKey keyA = KeyOf(flip, a, width);
    const TKey keyB = KeyOf(flip, b, width);
    ASSERT_EQ(CompareKeys(keyA, keyB), CompareValues(a, b)) << a << " vs " << b;
    // Complementing every byte reverses the order of unequal keys and keeps equal keys equal, so
    // the expected sign is simply negated.
    ASSERT_EQ(CompareKeys(Descending(keyA), Descending(keyB)), -CompareValues(a, b))
        << a << " vs " << b << " descending";
  };
  for (std::size_t i = 1; i < values.size(); ++i) {
    check(values[i - 1], values[i]);
  }
  // Both bounds are inclusive. The list must not be empty, or size() - 1 would wrap around to the
  // largest size_t.
  std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
  for (int i = 0; i < 5000; ++i) {
    // The same index may be drawn twice, which checks that equal values give equal keys.
    check(values[index(random)], values[index(random)]);
  }
}

// For the 16-bit types. Drawing in int64_t covers the ranges of int16_t and uint16_t with one
// template; the draws near zero exercise the change of sign and the carry into the high byte.
template <typename T>
std::vector<T> RandomIntegers(std::mt19937& random, std::initializer_list<T> edges) {
  std::vector<T> values(edges);
  std::uniform_int_distribution<int64_t> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  std::uniform_int_distribution<int64_t> nearZero(-300, 300);
  for (int i = 0; i < 1500; ++i) {
    values.push_back(static_cast<T>(any(random)));
    const int64_t small = nearZero(random);
    // Drops negative draws for an unsigned T, where the cast would wrap them: -5 would become
    // 65535 - 4 = 65531 for uint16_t.
    if (small >= static_cast<int64_t>(std::numeric_limits<T>::min())) {
      values.push_back(static_cast<T>(small));
    }
  }
  return values;
}

// Draws in T itself, because the full range of int64_t leaves no wider type to draw in. T must be
// signed and at least 32 bits wide to hold the bounds of nearZero.
template <typename T>
std::vector<T> RandomWide(std::mt19937& random, std::initializer_list<T> edges) {
  std::vector<T> values(edges);
  std::uniform_int_distribution<T> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  std::uniform_int_distribution<T> nearZero(-100000, 100000);
  for (int i = 0; i < 1500; ++i) {
    values.push_back(any(random));
    values.push_back(nearZero(random));
  }
  return values;
}

}  // namespace

// Keys are stored with the most significant byte first, so that the first differing byte decides.
// Signed integers have the sign bit inverted: -1 is FF FF FF FF and becomes 7F FF FF FF, just
// below 80 00 00 00 for 0. Unsigned words keep their bits. Doubles from zero up get the sign bit
// set, while negative ones have every bit inverted: -1.0 is BF F0 00... and becomes 40 0F FF....
// Negative zero takes the key of positive zero.
TEST(KeyEncodings, WriteTheStoredByteForms) {
  struct Case {
    const char* name;
    TKey key;
    const char* expected;
  };
  const Case cases[] = {
      {"integer 0", KeyOf(FlipIntegerBits, 0, 4), "80 00 00 00"},
      {"integer 1", KeyOf(FlipIntegerBits, 1, 4), "80 00 00 01"},
      {"integer -1", KeyOf(FlipIntegerBits, -1, 4), "7F FF FF FF"},
      {"integer min", KeyOf(FlipIntegerBits, std::numeric_limits<int32_t>::min(), 4), "00 00 00 00"},
      {"integer max", KeyOf(FlipIntegerBits, std::numeric_limits<int32_t>::max(), 4), "FF FF FF FF"},
      {"integer 0x01020304", KeyOf(FlipIntegerBits, 0x01020304, 4), "81 02 03 04"},
      {"smallint min", KeyOf<int16_t>(FlipSmallIntBits, -32768, 2), "00 00"},
      {"smallint max", KeyOf<int16_t>(FlipSmallIntBits, 32767, 2), "FF FF"},
      {"smallint -2", KeyOf<int16_t>(FlipSmallIntBits, -2, 2), "7F FE"},
      {"word 4660", KeyOf<uint16_t>(FlipWordBits, 4660, 2), "12 34"},
      {"word 65535", KeyOf<uint16_t>(FlipWordBits, 65535, 2), "FF FF"},
      {"largeint 0", KeyOf<int64_t>(FlipLargeIntBits, 0, 8), "80 00 00 00 00 00 00 00"},
      {"largeint -1", KeyOf<int64_t>(FlipLargeIntBits, -1, 8), "7F FF FF FF FF FF FF FF"},
      {"largeint 0x0102030405060708", KeyOf<int64_t>(FlipLargeIntBits, 0x0102030405060708, 8),
       "81 02 03 04 05 06 07 08"},
      {"currency 0.0001", KeyOf<int64_t>(FlipCurrencyBits, 1, 8), "80 00 00 00 00 00 00 01"},
      {"currency -0.0001", KeyOf<int64_t>(FlipCurrencyBits, -1, 8), "7F FF FF FF FF FF FF FF"},
      {"float 1.0", KeyOf(FlipFloatBits, 1.0, 8), "BF F0 00 00 00 00 00 00"},
      {"float -1.0", KeyOf(FlipFloatBits, -1.0, 8), "40 0F FF FF FF FF FF FF"},
      {"float 2.0", KeyOf(FlipFloatBits, 2.0, 8), "C0 00 00 00 00 00 00 00"},
      {"float +0.0", KeyOf(FlipFloatBits, 0.0, 8), "80 00 00 00 00 00 00 00"},
      {"float -0.0", KeyOf(FlipFloatBits, -0.0, 8), "80 00 00 00 00 00 00 00"},
      {"float +inf", KeyOf(FlipFloatBits, std::numeric_limits<double>::infinity(), 8),
       "FF F0 00 00 00 00 00 00"},
      {"float -inf", KeyOf(FlipFloatBits, -std::numeric_limits<double>::infinity(), 8),
       "00 0F FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.key), c.expected) << c.name;
  }
}

// A positive NaN is inverted as a whole too, unlike other positive values, which only get the sign
// bit set. The expected key is built from the NaN's own bits, so no particular payload is assumed.
TEST(KeyEncodings, ANaNHasEveryBitInverted) {
  for (const double nan : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    const uint64_t bits = ~std::bit_cast<uint64_t>(nan);
    TKey expected(8);
    for (int i = 0; i < 8; ++i) {
      // Most significant byte first: i = 0 shifts by 56, i = 7 by 0.
      expected[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    EXPECT_EQ(Hex(KeyOf(FlipFloatBits, nan, 8)), Hex(expected));
  }
}

// One generator serves all the types in turn, so an extra draw for one type changes the values
// tested for those after it.
TEST(KeyEncodings, SortedValuesGiveSortedKeysBothWays) {
  std::mt19937 random(1107);
  ExpectOrderPreserved<int16_t>(
      "smallint", FlipSmallIntBits, 2,
      RandomIntegers<int16_t>(random, {-32768, -32767, -1, 0, 1, 32766, 32767}), random);
  ExpectOrderPreserved<uint16_t>("word and boolean", FlipWordBits, 2,
                                 RandomIntegers<uint16_t>(random, {0, 1, 255, 256, 65535}), random);
  ExpectOrderPreserved<int32_t>(
      "integer, date and time", FlipIntegerBits, 4,
      RandomWide<int32_t>(random, {std::numeric_limits<int32_t>::min(), -693594, -1, 0, 1, 693594,
                                   86399999, std::numeric_limits<int32_t>::max()}),
      random);
  ExpectOrderPreserved<int64_t>(
      "largeint", FlipLargeIntBits, 8,
      RandomWide<int64_t>(random, {std::numeric_limits<int64_t>::min(), -1, 0, 1,
                                   std::numeric_limits<int64_t>::max()}),
      random);
  ExpectOrderPreserved<int64_t>("currency", FlipCurrencyBits, 8,
                                RandomWide<int64_t>(random, {-10000, -1, 0, 1, 10000}), random);

  std::vector<double> floats = {-std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::lowest(),
                                -1.0,
                                -std::numeric_limits<double>::denorm_min(),
                                -0.0,
                                0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                1.0,
                                2.0,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity()};
  std::uniform_int_distribution<uint64_t> anyBits;
  std::uniform_real_distribution<double> near(-1000.0, 1000.0);
  while (floats.size() < 4000) {
    // Random bit patterns reach all exponents and both signs, including subnormal numbers that a
    // uniform draw of reals would practically never give.
    const double value = std::bit_cast<double>(anyBits(random));
    // A NaN would break the strict ordering that std::sort requires, and CompareValues would call
    // it equal to everything.
    if (!std::isnan(value)) {
      floats.push_back(value);
    }
    floats.push_back(near(random));
    // Timestamps: milliseconds of dates around the present.
    floats.push_back(std::floor(near(random) * 1e9) + 6.3e13);
  }
  ExpectOrderPreserved<double>("float and timestamp", FlipFloatBits, 8, floats, random);
}

// With length 3 the fourth byte, 42, must stay as it is, while 10 becomes EF. A length of 0
// changes nothing, and a second flip restores the bytes.
TEST(KeyEncodings, FlipBufferComplementsExactlyTheGivenLength) {
  TKey bytes = {0x00, 0xFF, 0x10, 0x42};
  FlipBuffer(bytes.data(), 3);
  EXPECT_EQ(Hex(bytes), "FF 00 EF 42");
  FlipBuffer(bytes.data(), 0);
  EXPECT_EQ(Hex(bytes), "FF 00 EF 42");
  FlipBuffer(bytes.data(), 3);
  EXPECT_EQ(Hex(bytes), "00 FF 10 42");

  // 255 is the longest length a uint8_t can carry. The last byte, at index 254, holds 0xFE and so
  // becomes 1.
  TKey full(255);
  for (std::size_t i = 0; i < full.size(); ++i) {
    full[i] = static_cast<uint8_t>(i);
  }
  const TKey original = full;
  FlipBuffer(full.data(), 255);
  EXPECT_EQ(full[0], 255);
  EXPECT_EQ(full[254], 1);
  FlipBuffer(full.data(), 255);
  EXPECT_EQ(full, original);
}

// The smallest value of each type has no positive counterpart, so its negation wraps back to
// itself: -2147483648 stays -2147483648.
TEST(KeyEncodings, SignFlipsNegate) {
  struct Case {
    int64_t value;
    int64_t expected;
  };
  for (const Case c : {Case{5, -5}, Case{-7, 7}, Case{0, 0},
                       Case{std::numeric_limits<int32_t>::max(), -std::numeric_limits<int32_t>::max()},
                       Case{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()}}) {
    EXPECT_EQ(FlipIntegerSign(static_cast<int32_t>(c.value)), c.expected) << c.value;
  }
  EXPECT_EQ(FlipCurrencySign(123456789), -123456789);
  EXPECT_EQ(FlipCurrencySign(-10000), 10000);
  EXPECT_EQ(FlipCurrencySign(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
}
