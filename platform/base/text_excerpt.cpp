#include "platform/base/text_excerpt.h"

namespace kestrova {

namespace {

constexpr std::string_view Ellipsis = "...";

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string TextExcerpt(std::string_view text) {
  if (text.size() <= ExcerptLength) return std::string(text);
  return std::string(text.substr(0, ExcerptLength)) + std::string(Ellipsis);
}

std::string Utf8TextExcerpt(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (IsUtf8Continuation(text[at])) continue;
    if (characters == ExcerptLength) return std::string(text.substr(0, at)) + std::string(Ellipsis);
    ++characters;
  }
  return std::string(text);
}

}  // namespace kestrova
