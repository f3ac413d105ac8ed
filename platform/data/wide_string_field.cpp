/*
 * Moves a field's text between C++ strings and a buffer of Size + 1 UTF-16 code units, which
 * GetData and SetData exchange with the dataset. The Windows-1252 accessors sit on top of the
 * UTF-16 ones, so buffer handling stays in one pair of methods. Conversion in either direction
 * passes through UTF-8.
 */
#include "platform/data/wide_string_field.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/text.h"

namespace kestrova {

std::u16string AnsiToUtf16(std::string_view text) {
  // Every Windows-1252 character lies in the basic plane, so each UTF-8 sequence gives one
  // code unit.
  std::string utf8 = AnsiToUtf8(text);
  std::u16string result;
  for (std::size_t i = 0; i < utf8.size();) {
    // Plain char may be signed; without the cast a lead byte such as 0xE2 would be negative and
    // pass for ASCII.
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t point;
    std::size_t length;
    if (c < 0x80) {
      point = c;
      length = 1;
    } else if (c < 0xE0) {
      point = c & 0x1F;
      length = 2;
    } else {
      point = c & 0x0F;
      length = 3;
    }
    // Each continuation byte adds six bits. The euro sign E2 82 AC starts as 0x2, grows to 0x82
    // and ends as 0x20AC.
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    result.push_back(static_cast<char16_t>(point));
    i += length;
  }
  return result;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string utf8;
  auto put = [&utf8](char32_t point) { AppendUtf8(utf8, point); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // The length test comes first, so a high surrogate at the end is never paired with a unit past
    // it. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      utf8.push_back('?');  // a lone surrogate
    } else {
      put(unit);
    }
  }
  return Utf8ToAnsi(utf8);
}

}  // namespace kestrova

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { SetDataType(ftWideString); }

bool TWideStringField::GetValue(std::u16string& value) const {
  std::vector<char16_t> buffer(static_cast<std::size_t>(Size()) + 1, u'\0');
  // A null value returns before the caller's string is touched.
  if (!GetData(buffer.data(), false)) return false;
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(Size()) && buffer[length] != u'\0') ++length;
  value.assign(buffer.data(), length);
  return true;
}

bool TWideStringField::GetValue(std::string& value) const {
  std::u16string wide;
  if (!GetValue(wide)) return false;
  value = kestrova::Utf16ToAnsi(wide);
  return true;
}

std::u16string TWideStringField::AsWideString() const {
  std::u16string value;
  // Null and empty text look alike here; GetValue tells them apart.
  return GetValue(value) ? value : std::u16string();
}

void TWideStringField::SetAsWideString(const std::u16string& value) {
  std::vector<char16_t> buffer(static_cast<std::size_t>(Size()) + 1, u'\0');
  // At most Size units are copied, so the last one keeps its zero: with Size 3, "abcd" is stored
  // as "abc" and a terminator.
  std::copy_n(value.data(), std::min(value.size(), static_cast<std::size_t>(Size())), buffer.data());
  SetData(buffer.data(), false);
}

void TWideStringField::SetAsStringValue(const std::string& value) { SetAsWideString(kestrova::AnsiToUtf16(value)); }
