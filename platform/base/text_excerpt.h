// The part of a text that a message quotes. A text read from a file or received from a server may
// be of any length; a message shows only its beginning, so that a dialog stays on the screen and
// the reader sees where the text came from. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// The most characters of a text a message quotes.
inline constexpr std::size_t ExcerptLength = 60;

// A Windows-1252 text as a message quotes it: whole when it has at most ExcerptLength characters,
// else its first ExcerptLength characters followed by "...".
std::string TextExcerpt(std::string_view text);

// The same for a UTF-8 text, counting characters and never cutting one in two. A byte that is
// not part of a whole UTF-8 sequence counts as one character, so the excerpt is bounded whatever
// the bytes are.
std::string Utf8TextExcerpt(std::string_view text);

}  // namespace kestrova
