/*
 * Checks that integers are stored lowest byte first and read back unchanged at several widths,
 * signed and unsigned, using one eight-byte buffer that each test writes over again.
 */
#include "platform/base/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>

using kestrova::GetLittleEndian;
using kestrova::PutLittleEndian;

TEST(ByteOrder, LowestByteComesFirst) {
  std::array<std::uint8_t, 8> bytes{};
  PutLittleEndian(bytes.data(), std::uint32_t{0x12345678});
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));
  // As 16 bits, -2 is 0xFFFE, so FE is stored before FF.
  PutLittleEndian(bytes.data(), std::int16_t{-2});
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x34);  // nothing past the type's width is written
  EXPECT_EQ(GetLittleEndian<std::int16_t>(bytes.data()), -2);
  EXPECT_EQ(GetLittleEndian<std::uint16_t>(bytes.data()), 0xFFFE);
}

TEST(ByteOrder, EveryWidthRoundTrips) {
  std::mt19937_64 random(5);
  std::array<std::uint8_t, 8> bytes{};
  for (int round = 0; round < 1000; ++round) {
    const std::uint64_t value = random();
    PutLittleEndian(bytes.data(), static_cast<std::int64_t>(value));
    EXPECT_EQ(GetLittleEndian<std::uint64_t>(bytes.data()), value);
    // The buffer still holds the upper bytes of the wider value, so a read beyond the type's own
    // width would show up.
    PutLittleEndian(bytes.data(), static_cast<std::int32_t>(value));
    EXPECT_EQ(GetLittleEndian<std::int32_t>(bytes.data()), static_cast<std::int32_t>(value));
    PutLittleEndian(bytes.data(), static_cast<std::int8_t>(value));
    EXPECT_EQ(GetLittleEndian<std::int8_t>(bytes.data()), static_cast<std::int8_t>(value));
  }
  // The smallest value has only its top bit set, which lands in the last byte.
  PutLittleEndian(bytes.data(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(GetLittleEndian<std::int64_t>(bytes.data()), std::numeric_limits<std::int64_t>::min());
}
