// TBooleanField: a 16-bit value, 0 for False and 1 for True (any other value reads as True),
// with the texts of DisplayValues ("True;False"). One thread at a time, with the dataset.
#pragma once

#include <string>

#include "platform/data/field.h"

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);

  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return FDisplayValues; }
  // "true text;false text"; either may be empty.
  void SetDisplayValues(const std::string& value);
  bool GetValue(bool& value) const;

 protected:
  int DefaultDisplayWidth() const override { return 5; }
  std::string GetAsString() const override;
  // An empty text clears; otherwise the text (or a leading part of it) of True or False,
  // ignoring case, else "'%s' is not a valid boolean value for field '%s'".
  void SetAsStringValue(const std::string& value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  std::string FDisplayValues = "True;False";
  std::string FTrueText = "True";
  std::string FFalseText = "False";
};
