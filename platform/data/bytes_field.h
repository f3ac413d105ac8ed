// The binary fields: TBinaryField (their shared base), TBytesField (exactly Size bytes) and
// TVarBytesField (up to Size bytes after a 2-byte length, Size + 2 bytes in all). Values are
// byte arrays; their text is the bytes themselves. One thread at a time, with the dataset.
#pragma once

#include <string>

#include "platform/data/field.h"

class TBinaryField : public TField {
 public:
  // The bytes; false when null. A variable length above Size raises.
  virtual bool GetValue(std::string& bytes) const = 0;
  // Longer values are cut to Size; a fixed field pads shorter ones with zeros.
  virtual void SetBytes(const std::string& bytes) = 0;

 protected:
  TBinaryField(TComponent* owner, TFieldType type);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  // A byte array (bounds 0 .. length - 1).
  Variant GetAsVariant() const override;
  // A byte array or anything with a text.
  void SetVarValue(const Variant& value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner);
  int DataSize() const override { return Size(); }
  bool GetValue(std::string& bytes) const override;
  void SetBytes(const std::string& bytes) override;
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner);
  int DataSize() const override { return Size() + 2; }
  bool GetValue(std::string& bytes) const override;
  void SetBytes(const std::string& bytes) override;
};
