#include "platform/base/bits.h"

#include <bit>
#include <climits>

#include "platform/base/exceptions.h"

namespace {

constexpr int WordBits = 64;

[[noreturn]] void BitsError() {
  throw EBitsError("Bits index out of range");
}

}  // namespace

void TBits::SetSize(int size) {
  if (size < 0) BitsError();
  FWords.resize((static_cast<std::size_t>(size) + WordBits - 1) / WordBits, 0);
  // Bits past the new end must read as clear if the set grows again.
  if (size % WordBits != 0) FWords.back() &= (std::uint64_t{1} << (size % WordBits)) - 1;
  FSize = size;
}

bool TBits::Bits(int index) const {
  if (index < 0 || index >= FSize) BitsError();
  return (FWords[index / WordBits] >> (index % WordBits)) & 1;
}

void TBits::SetBits(int index, bool value) {
  if (index < 0 || index == INT_MAX) BitsError();
  if (index >= FSize) SetSize(index + 1);
  std::uint64_t mask = std::uint64_t{1} << (index % WordBits);
  if (value) {
    FWords[index / WordBits] |= mask;
  } else {
    FWords[index / WordBits] &= ~mask;
  }
}

int TBits::OpenBit() const {
  for (std::size_t w = 0; w < FWords.size(); ++w) {
    if (FWords[w] != ~std::uint64_t{0}) {
      int bit = static_cast<int>(w) * WordBits + std::countr_one(FWords[w]);
      // The last word's unused high bits are clear, so a full set finds Size here.
      return bit < FSize ? bit : FSize;
    }
  }
  return FSize;
}
