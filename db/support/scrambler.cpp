/*
 * Mixes buffers in place by XOR with a running mask, and holds the two process-wide seed pairs in
 * atomics. The four buffer functions all end in Scramble and take their seeds as arguments, so a
 * changed setting affects only callers that fetch the pair again.
 */
#include "db/support/scrambler.h"

#include <atomic>

namespace {

// The built-in pairs. Every table on disk was scrambled with them: never change these values.
constexpr TScramblerSeedPair BuiltInTableSeeds{0x4B, 0xA7};
constexpr TScramblerSeedPair BuiltInTextSeeds{0x2D, 0x91};

// A pair lives in one atomic word, so a reader never sees half of a change.
constexpr uint16_t Pack(TScramblerSeedPair seeds) {
  // The second seed takes the high byte: 0x4B and 0xA7 pack to 0xA74B, which Unpack must split the
  // same way.
  return static_cast<uint16_t>(seeds.FirstSeed | (seeds.SecondSeed << 8));
}

constexpr TScramblerSeedPair Unpack(uint16_t packed) {
  return TScramblerSeedPair{static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>(packed >> 8)};
}

std::atomic<uint16_t> TableSeeds{Pack(BuiltInTableSeeds)};
std::atomic<uint16_t> TextSeeds{Pack(BuiltInTextSeeds)};

void Scramble(void* buffer, std::size_t length, uint8_t firstSeed, uint8_t secondSeed) {
  if ((length & 0xFFFF) == 0) {
    return;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint8_t low = firstSeed;
  uint8_t high = secondSeed;
  for (std::size_t i = 0; i < length; ++i) {
    // The mask depends only on the seeds and the position, so a second pass cancels the first.
    // With 0x4B and 0xA7 the first masks are 0xEC and 0xEA. Both counters wrap at 8 bits, so the
    // mask repeats every 256 bytes.
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ low ^ high);
    ++low;
    --high;
  }
}

}  // namespace

TScramblerSeedPair TScramblerSeeds::DefaultTableSeeds() { return BuiltInTableSeeds; }

TScramblerSeedPair TScramblerSeeds::DefaultTextSeeds() { return BuiltInTextSeeds; }

TScramblerSeedPair TScramblerSeeds::GetTableSeeds() { return Unpack(TableSeeds.load()); }

void TScramblerSeeds::SetTableSeeds(TScramblerSeedPair seeds) { TableSeeds.store(Pack(seeds)); }

TScramblerSeedPair TScramblerSeeds::GetTextSeeds() { return Unpack(TextSeeds.load()); }

void TScramblerSeeds::SetTextSeeds(TScramblerSeedPair seeds) { TextSeeds.store(Pack(seeds)); }

void TScramblerSeeds::RestoreDefaults() {
  // Two separate stores: another thread can see the first pair restored and the second not yet.
  SetTableSeeds(BuiltInTableSeeds);
  SetTextSeeds(BuiltInTextSeeds);
}

void EncryptBuffer(void* buffer, std::size_t length, uint8_t firstSeed, uint8_t secondSeed) {
  Scramble(buffer, length, firstSeed, secondSeed);
}

void DecryptBuffer(void* buffer, std::size_t length, uint8_t firstSeed, uint8_t secondSeed) {
  Scramble(buffer, length, firstSeed, secondSeed);
}

void EncryptBuffer(void* buffer, std::size_t length, TScramblerSeedPair seeds) {
  Scramble(buffer, length, seeds.FirstSeed, seeds.SecondSeed);
}

void DecryptBuffer(void* buffer, std::size_t length, TScramblerSeedPair seeds) {
  Scramble(buffer, length, seeds.FirstSeed, seeds.SecondSeed);
}
