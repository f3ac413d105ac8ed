// TBlobField and its family TMemoField (text) and TGraphicField (a picture's bytes). Their
// values travel through the dataset's BLOB streams, not field buffers; Modified says the
// value was written since the record was read. One thread at a time, with the dataset.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/field.h"

class TStream;

class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner);

  TFieldType BlobType() const { return DataType(); }
  // Any BLOB type (ftBlob, ftMemo, ftGraphic, ftFmtMemo, the OLE and typed-binary types).
  void SetBlobType(TFieldType type);
  bool Modified() const { return FModified; }
  // Set by the dataset's BLOB stream when it writes, cleared when the record is read again.
  void SetModified(bool value) { FModified = value; }
  int64_t BlobSize() const;
  // A written value that is empty counts as null.
  bool IsNull() const override;
  // Empties the value.
  void Clear() override;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // A BLOB source copies its bytes; other sources their value.
  void Assign(const TField* source) override;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  // A byte array; a memo gives its text.
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  bool ValidSize(int size) const override { return size >= 0; }

 private:
  bool FModified = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner);

 protected:
  Variant GetAsVariant() const override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner);
};
