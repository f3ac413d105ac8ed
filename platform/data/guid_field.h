// TGuidField: a GUID as its 38-character text in braces, stored as a string field of size 38.
// One thread at a time, with the dataset.
#pragma once

#include "platform/data/string_field.h"

class TGuidField : public TStringField {
 public:
  static constexpr int GuidSize = 38;
  explicit TGuidField(TComponent* owner);

 protected:
  // A GUID field has exactly 38 characters.
  bool ValidSize(int size) const override { return size == GuidSize; }
};
