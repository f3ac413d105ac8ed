// EnumSet, the small set of enumeration values that option sets (index options, field
// attributes) are made of: one bit per value, compared and combined by value. Any thread.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kestrova {

// A set of the values of an enumeration whose ordinals lie in 0 to 63.
template <typename E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E value : values) Include(value);
  }

  constexpr bool Contains(E value) const { return (FBits & Bit(value)) != 0; }
  constexpr EnumSet& Include(E value) {
    FBits |= Bit(value);
    return *this;
  }
  constexpr EnumSet& Exclude(E value) {
    FBits &= ~Bit(value);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint64_t Bits() const { return FBits; }
  static constexpr EnumSet FromBits(std::uint64_t bits) {
    EnumSet set;
    set.FBits = bits;
    return set;
  }

  // Union, intersection and difference.
  friend constexpr EnumSet operator+(EnumSet a, EnumSet b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr EnumSet operator*(EnumSet a, EnumSet b) { return FromBits(a.FBits & b.FBits); }
  friend constexpr EnumSet operator-(EnumSet a, EnumSet b) { return FromBits(a.FBits & ~b.FBits); }
  friend constexpr bool operator==(EnumSet a, EnumSet b) = default;

 private:
  static constexpr std::uint64_t Bit(E value) { return std::uint64_t{1} << static_cast<unsigned>(value); }

  std::uint64_t FBits = 0;
};

}  // namespace kestrova
