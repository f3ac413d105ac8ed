// UTF-8 and UTF-16 texts of the memory tables' wide-string values: the binary stream format
// writes wide strings as UTF-8, and the copies between datasets may decode or encode them.
// Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Ill-formed parts (stray or missing continuation bytes, overlong forms, surrogates, values
// above U+10FFFF) become U+FFFD, one per byte that starts them.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace kestrova
