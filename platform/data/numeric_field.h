// TNumericField, the base of the number fields: their display and edit formats (kept for the
// user interface). One thread at a time, with the dataset.
#pragma once

#include <string>

#include "platform/data/field.h"

class TNumericField : public TField {
 public:
  using TField::TField;

  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& value) { FDisplayFormat = value; }
  const std::string& EditFormat() const { return FEditFormat; }
  void SetEditFormat(const std::string& value) { FEditFormat = value; }

 private:
  std::string FDisplayFormat;
  std::string FEditFormat;
};
