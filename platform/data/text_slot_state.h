// The state byte of a zero-terminated text's slot in a row published for reads in place
// (TDataSet::InPlaceRow): 0 is null, any other value a present text; from TextSlotLengthBase up
// it also gives the text's length, so that a read copies a known number of bytes instead of
// searching the slot for the terminator. Pure functions for any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova {

// Below this, a present text's state byte says nothing of its length.
inline constexpr std::uint8_t TextSlotLengthBase = 3;
// The longest text whose length a state byte can carry.
inline constexpr std::size_t TextSlotMaxLength = 255 - TextSlotLengthBase;

// The state byte of a present text of `length` bytes: its length where it fits, else `present`
// (a state below TextSlotLengthBase, other than 0, that gives no length).
constexpr std::uint8_t TextSlotState(std::size_t length, std::uint8_t present) {
  return length <= TextSlotMaxLength ? static_cast<std::uint8_t>(length + TextSlotLengthBase) : present;
}

// Whether the state byte gives the length of the text behind it.
constexpr bool TextSlotKnowsLength(std::uint8_t state) { return state >= TextSlotLengthBase; }

// The length the state byte gives. Requires: TextSlotKnowsLength(state).
constexpr std::size_t TextSlotLength(std::uint8_t state) { return state - TextSlotLengthBase; }

}  // namespace kestrova
