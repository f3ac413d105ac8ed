// kestrova::IsNumericField: whether a field holds a number, which the data-aware controls align
// to the right. Any thread that may read the field.
#pragma once

#include "platform/data/field.h"

namespace kestrova {

inline bool IsNumericField(const TField* field) {
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrova
