#include "platform/base/text_excerpt.h"

namespace kestrova {

namespace {

constexpr std::string_view Ellipsis = "...";

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the UTF-8 character that begins at text[at]: its whole sequence when the bytes
// form one, else 1, so that a stray or damaged byte counts as a character of its own and a run of
// them is bounded like any other text.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if (!IsUtf8Continuation(text[at + k])) return 1;
  }
  return length;
}

}  // namespace

std::string TextExcerpt(std::string_view text) {
  if (text.size() <= ExcerptLength) return std::string(text);
  return std::string(text.substr(0, ExcerptLength)) + std::string(Ellipsis);
}

std::string Utf8TextExcerpt(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size(); ++characters) {
    if (characters == ExcerptLength) return std::string(text.substr(0, at)) + std::string(Ellipsis);
    at += CharacterLength(text, at);
  }
  return std::string(text);
}

}  // namespace kestrova
