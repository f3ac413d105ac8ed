/*
 * Checks a byte scrambler that xors each byte with a value made from two counters, one rising from
 * the first seed and one falling from the second. The expected values come from a separate formula
 * here, applied to zero-filled and to random buffers. Lengths around 256 and 65536 probe the
 * counter wrap and the lengths that leave a buffer unchanged. The last test covers the seed
 * settings, which are shared static state.
 */
#include "db/support/scrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  return bytes;
}

// The mixing value of byte i (from 0) for the seeds: (s1 + i) xor (s2 - i), modulo 256.
uint8_t MixingValue(uint8_t s1, uint8_t s2, std::size_t i) {
  // Each sum is cut to a byte before the xor: seeds 1 and 2 at i = 3 give 4 xor 255, which is 251.
  return static_cast<uint8_t>(static_cast<uint8_t>(s1 + i) ^ static_cast<uint8_t>(s2 - i));
}

const TScramblerSeedPair SeedPairs[] = {{0, 0}, {1, 2}, {0x4B, 0xA7}, {0xFF, 0x00}, {0x80, 0x80}};

}  // namespace

TEST(Scrambler, EachByteIsMixedWithItsCounterValue) {
  for (const auto seeds : SeedPairs) {
    SCOPED_TRACE(testing::Message() << int(seeds.FirstSeed) << "," << int(seeds.SecondSeed));
    // Zero xor a value is that value, so the encrypted buffer shows the mixing values themselves.
    std::vector<uint8_t> zeros(1000, 0);
    EncryptBuffer(zeros.data(), zeros.size(), seeds);
    const uint8_t s1 = seeds.FirstSeed;
    const uint8_t s2 = seeds.SecondSeed;
    EXPECT_EQ(zeros[0], s1 ^ s2);
    EXPECT_EQ(zeros[1], static_cast<uint8_t>((s1 + 1) ^ (s2 - 1)));
    EXPECT_EQ(zeros[255], static_cast<uint8_t>((s1 + 255) ^ (s2 - 255)));
    EXPECT_EQ(zeros[256], zeros[0]);
    for (std::size_t i = 0; i < zeros.size(); ++i) {
      ASSERT_EQ(zeros[i], MixingValue(s1, s2, i)) << "byte " << i;
    }
  }
}

TEST(Scrambler, EncryptAndDecryptUndoEachOther) {
  for (const std::size_t length : {1u, 2u, 255u, 256u, 257u, 4096u, 65535u, 65537u, 200000u}) {
    SCOPED_TRACE(length);
    const auto original = RandomBytes(length, static_cast<uint32_t>(length));
    auto bytes = original;
    EncryptBuffer(bytes.data(), bytes.size(), 7, 250);
    // Holds even for a single byte: 7 xor 250 is 253, not 0.
    EXPECT_NE(bytes, original);
    DecryptBuffer(bytes.data(), bytes.size(), 7, 250);
    EXPECT_EQ(bytes, original);
    EncryptBuffer(bytes.data(), bytes.size(), 7, 250);
    // Xor is its own inverse, so a second encryption restores the bytes just as decryption does.
    EncryptBuffer(bytes.data(), bytes.size(), 7, 250);
    EXPECT_EQ(bytes, original);
  }
}

TEST(Scrambler, LengthsWithZeroLow16BitsLeaveTheBufferAlone) {
  for (const std::size_t length : {65536u, 131072u, 196608u}) {
    SCOPED_TRACE(length);
    const auto original = RandomBytes(length, 3);
    auto bytes = original;
    EncryptBuffer(bytes.data(), bytes.size(), 0x12, 0x34);
    EXPECT_EQ(bytes, original);
  }
  // Length 0 belongs to the same group, so the null pointer must not be read.
  EncryptBuffer(nullptr, 0, 0x12, 0x34);
}

TEST(Scrambler, A65537ByteBufferIsTransformedInFull) {
  const auto original = RandomBytes(65537, 9);
  auto bytes = original;
  DecryptBuffer(bytes.data(), bytes.size(), 0x12, 0x34);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(bytes[i], original[i] ^ MixingValue(0x12, 0x34, i)) << "byte " << i;
  }
}

TEST(ScramblerSeeds, AreSettingsWithBuiltInDefaults) {
  TScramblerSeeds::RestoreDefaults();
  EXPECT_EQ(TScramblerSeeds::GetTableSeeds(), TScramblerSeeds::DefaultTableSeeds());
  EXPECT_EQ(TScramblerSeeds::GetTextSeeds(), TScramblerSeeds::DefaultTextSeeds());
  EXPECT_NE(TScramblerSeeds::DefaultTableSeeds(), TScramblerSeeds::DefaultTextSeeds());

  TScramblerSeeds::SetTableSeeds({1, 2});
  TScramblerSeeds::SetTextSeeds({3, 4});
  EXPECT_EQ(TScramblerSeeds::GetTableSeeds(), (TScramblerSeedPair{1, 2}));
  EXPECT_EQ(TScramblerSeeds::GetTextSeeds(), (TScramblerSeedPair{3, 4}));
  // The seeds outlive this test, so they are put back for whatever runs later.
  TScramblerSeeds::RestoreDefaults();
  EXPECT_EQ(TScramblerSeeds::GetTableSeeds(), TScramblerSeeds::DefaultTableSeeds());
  EXPECT_EQ(TScramblerSeeds::GetTextSeeds(), TScramblerSeeds::DefaultTextSeeds());
}
