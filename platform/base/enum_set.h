// EnumSet, the small set of enumeration values that option sets (index options, field
// attributes, parser options) are made of: one bit per value in one unsigned word, compared and
// combined by value. Any thread.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kestrova {

// A set of the Count smallest values of an element type, held as bit n of one unsigned word for
// the element of ordinal n: the form in which such sets reach files and the wire. Elements outside
// 0..Count-1 are never members; including one changes nothing.
template <typename E, typename TStorage = std::uint64_t, unsigned Count = sizeof(TStorage) * 8>
class EnumSet {
  static_assert(Count <= sizeof(TStorage) * 8, "the set does not fit its storage word");

 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E value : values) Include(value);
  }

  // The set whose storage word is bits; bits beyond Count are dropped.
  static constexpr EnumSet FromBits(TStorage bits) {
    EnumSet set;
    set.FBits = static_cast<TStorage>(bits & AllBits());
    return set;
  }

  constexpr TStorage Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }

  constexpr bool Contains(E value) const {
    const unsigned n = static_cast<unsigned>(value);
    return n < Count && ((FBits >> n) & 1u) != 0;
  }
  constexpr EnumSet& Include(E value) {
    const unsigned n = static_cast<unsigned>(value);
    if (n < Count) FBits = static_cast<TStorage>(FBits | (TStorage{1} << n));
    return *this;
  }
  constexpr EnumSet& Exclude(E value) {
    const unsigned n = static_cast<unsigned>(value);
    if (n < Count) FBits = static_cast<TStorage>(FBits & ~(TStorage{1} << n));
    return *this;
  }

  // Union, intersection and difference.
  friend constexpr EnumSet operator+(EnumSet a, EnumSet b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr EnumSet operator*(EnumSet a, EnumSet b) { return FromBits(a.FBits & b.FBits); }
  friend constexpr EnumSet operator-(EnumSet a, EnumSet b) {
    return FromBits(static_cast<TStorage>(a.FBits & ~b.FBits));
  }
  friend constexpr bool operator==(EnumSet a, EnumSet b) = default;

 private:
  static constexpr TStorage AllBits() {
    return Count == sizeof(TStorage) * 8
               ? static_cast<TStorage>(~TStorage{0})
               : static_cast<TStorage>((TStorage{1} << (Count % (sizeof(TStorage) * 8))) - 1);
  }

  TStorage FBits = 0;
};

}  // namespace kestrova
