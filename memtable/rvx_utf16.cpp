/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Ill-formed input is replaced
 * and conversion goes on, so neither function reports an error to its caller.
 */
#include "memtable/rvx_utf16.h"

#include "platform/base/text.h"

namespace kestrova {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits above the first 0x10000 code points: D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      c = lead & 0x07;
    } else {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    bool good = true;
    for (int k = 1; good && k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= text.size()) {
        good = false;
        break;
      }
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // The bit patterns alone admit overlong forms, so the decoded value is checked against its
    // length: C0 80 decodes to 0 with one extra byte, below 0x80, and is refused.
    if (!good || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (extra == 1 && c < 0x80) ||
        (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000)) {
      out.push_back(u'\xFFFD');
      // Steps over the lead byte alone, so the bytes after it are examined afresh: E2 82 41 gives
      // two U+FFFD and then "A".
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace kestrova
