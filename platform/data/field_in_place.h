// The body of TField::GetDataInPlace, in line for the field classes whose reads it serves: include
// this header wherever that method is called. Same thread rules as the field's dataset.
#pragma once

#include <cstdint>

#include "platform/data/data_set.h"
#include "platform/data/field.h"

inline const std::uint8_t* TField::PublishedSlot(int& size) const {
  if (FValidating || FDataSet == nullptr) return nullptr;
  // A walk's reads: straight from the published row, without a call into the dataset.
  const std::uint8_t* row = FDataSet->InPlaceRow();
  // A slot not yet learnt for the row's layout is GetDataInPlace's to learn.
  if (row == nullptr || FInPlaceLayout != FDataSet->InPlaceLayout() || FInPlaceOffset < 0) return nullptr;
  size = FInPlaceSize;
  return row + FInPlaceOffset;
}

inline bool TField::GetDataInPlace(const std::uint8_t*& bytes, int& size) const {
  if (FValidating || FDataSet == nullptr) return false;
  if (FDataSet->InPlaceRow() != nullptr && FInPlaceLayout != FDataSet->InPlaceLayout()) LearnInPlaceSlot();
  if (const std::uint8_t* slot = PublishedSlot(size)) {
    bytes = slot[0] != 0 ? slot + 1 : nullptr;
    return true;
  }
  return FDataSet->GetFieldDataInPlace(const_cast<TField*>(this), bytes, size);
}
