// TStringField: a text of at most Size characters, stored zero-terminated (Size + 1 bytes).
// With FixedChar (fixed-length columns) trailing blanks are trimmed on reading. One thread at
// a time, with the dataset.
#pragma once

#include <string_view>

#include "platform/data/field.h"

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner);

  int DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool value);
  // The value; false when it is null.
  virtual bool GetValue(std::string& value) const;

 protected:
  int DefaultDisplayWidth() const override { return Size(); }
  std::string GetAsString() const override;
  // Texts longer than Size are cut to Size.
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  // True for a text starting with "T", "t", "Y" or "y"; written as "T" or "F".
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  // The text of a stored value: up to its terminator within `room` bytes, trailing blanks
  // trimmed for FixedChar.
  std::string_view Text(const char* bytes, std::size_t room) const;
  // The first `length` bytes, trailing blanks trimmed for FixedChar.
  std::string_view Trimmed(const char* bytes, std::size_t length) const;
  // The text of a published slot (state byte, then the value) of storedSize value bytes, of the
  // length its state byte gives where it gives one (text_slot_state.h).
  std::string_view SlotText(const std::uint8_t* slot, int storedSize) const;
  void AssignText(std::string& value, const char* bytes, std::size_t room) const;
  // The bytes a text may take of a stored value of storedSize bytes.
  std::size_t Room(int storedSize) const;
  // GetAsString's reads other than a walk's (out of line).
  [[gnu::noinline]] std::string ReadAsString() const;

  bool FFixedChar = false;
};
