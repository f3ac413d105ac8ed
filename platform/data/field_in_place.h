// The body of TField::GetDataInPlace, in line for the field classes whose reads it serves: include
// this header wherever that method is called. Same thread rules as the field's dataset.
#pragma once

#include <cstdint>

#include "platform/data/data_set.h"
#include "platform/data/field.h"

inline bool TField::GetDataInPlace(const std::uint8_t*& bytes, int& size) const {
  if (FValidating || FDataSet == nullptr) return false;
  // A walk's reads: straight from the published row, without a call into the dataset.
  if (const std::uint8_t* row = FDataSet->InPlaceRow()) {
    if (FInPlaceLayout != FDataSet->InPlaceLayout()) LearnInPlaceSlot();
    if (FInPlaceOffset >= 0) {
      const std::uint8_t* slot = row + FInPlaceOffset;
      bytes = slot[0] != 0 ? slot + 1 : nullptr;
      size = FInPlaceSize;
      return true;
    }
  }
  return FDataSet->GetFieldDataInPlace(const_cast<TField*>(this), bytes, size);
}
