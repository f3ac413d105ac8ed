// TBits: a growable set of bits addressed from 0, such as a record of which numbers are in use.
// Not synchronised: one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

class TBits {
 public:
  int Size() const { return FSize; }
  // Growing adds clear bits; shrinking forgets the bits beyond the new size. Raises EBitsError
  // for a negative size.
  void SetSize(int size);
  // Raises EBitsError for an index below 0 or at or beyond Size.
  bool Bits(int index) const;
  // Grows the set to index + 1 bits when the index lies beyond it. Raises EBitsError for an
  // index below 0.
  void SetBits(int index, bool value);
  bool operator[](int index) const { return Bits(index); }
  // The lowest clear bit; Size when every bit is set.
  int OpenBit() const;

 private:
  std::vector<std::uint64_t> FWords;
  int FSize = 0;
};
