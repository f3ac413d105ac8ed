/*
 * Stores a boolean as a 16-bit number and translates it to and from a pair of display texts.
 * SetDisplayValues splits the pair once, and the text getter and setter then use the two halves.
 * Reads share GetValue, which reports null apart from False.
 */
#include "platform/data/boolean_field.h"

#include <cstdint>
#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/base/text.h"

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

void TBooleanField::SetDisplayValues(const std::string& value) {
  std::size_t split = value.find(';');
  // "Yes;No" splits at 3 into "Yes" and "No". Without a semicolon the whole string is the true
  // text and the false text is empty.
  FTrueText = value.substr(0, split);
  FFalseText = split == std::string::npos ? std::string() : value.substr(split + 1);
  FDisplayValues = value;
}

bool TBooleanField::GetValue(bool& value) const {
  uint16_t raw = 0;
  if (!GetData(&raw)) return false;
  value = raw != 0;
  return true;
}

std::string TBooleanField::GetAsString() const {
  bool value;
  if (!GetValue(value)) return {};
  return value ? FTrueText : FFalseText;
}

void TBooleanField::SetAsStringValue(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // A leading part is enough ("T", "fal"), as users type it.
  auto matches = [&value](const std::string& text) {
    // An empty display text matches nothing, so that value cannot be entered as text.
    return !text.empty() && value.size() <= text.size() && SameText(value, text.substr(0, value.size()));
  };
  // False is tried first and wins a shared beginning: with "On;Off", "o" gives False while "on"
  // gives True.
  if (matches(FFalseText)) {
    SetAsBooleanValue(false);
  } else if (matches(FTrueText)) {
    SetAsBooleanValue(true);
  } else {
    DatabaseError("'" + value + "' is not a valid boolean value for field '" + DisplayName() + "'");
  }
}

bool TBooleanField::GetAsBoolean() const {
  bool value;
  // Null reads as False; the && keeps the unset local from being read.
  return GetValue(value) && value;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  uint16_t raw = value ? 1 : 0;
  SetData(&raw);
}

Variant TBooleanField::GetAsVariant() const {
  bool value;
  if (!GetValue(value)) return Null();
  return Variant(value);
}

void TBooleanField::SetVarValue(const Variant& value) { SetAsBooleanValue(value.AsBoolean()); }
