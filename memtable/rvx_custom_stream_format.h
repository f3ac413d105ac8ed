// TrvxCustomStreamFormat: the base of the components that save a memory table to a stream
// and load it back. Only the component is here so far; the steps of saving and loading come
// with the formats. One thread at a time, with its table.
#pragma once

#include "platform/component.h"

class TrvxCustomStreamFormat : public TComponent {
 public:
  explicit TrvxCustomStreamFormat(TComponent* owner) : TComponent(owner) {}
};
