// TWideStringField: a text of at most Size UTF-16 code units. The field's own form is the
// code units zero-terminated ((Size + 1) x 2 bytes) and travels through the dataset's
// DataConvert, so a dataset may keep another native form. One thread at a time.
#pragma once

#include <string>

#include "platform/data/string_field.h"

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner);

  int DataSize() const override { return (Size() + 1) * 2; }
  // The value as UTF-16; false when it is null.
  bool GetValue(std::u16string& value) const;
  // The value as Windows-1252 text; characters it lacks read as "?".
  bool GetValue(std::string& value) const override;
  std::u16string AsWideString() const;
  // Longer values are cut to Size code units.
  void SetAsWideString(const std::u16string& value);

 protected:
  void SetAsStringValue(const std::string& value) override;
};

namespace kestrova {
// Windows-1252 to UTF-16 and back; characters that Windows-1252 lacks become "?".
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
}  // namespace kestrova
