// The 80-bit floating type of the class library and its texts, which follow the same
// locale-free rules as those of double (platform/base/number_format.h). Any thread.
#pragma once

#include <string>
#include <string_view>

using Extended = long double;

// General format with up to 15 significant digits, exactly as FloatToStr(double).
std::string FloatToStr(Extended value);

// Text to Extended with the syntax of TryStrToFloat; values too large for Extended are
// refused, values too small become zero. StrToExtended raises EConvertError
// "'<text>' is not a valid floating point value".
bool TryStrToFloat(std::string_view text, Extended& value);
Extended StrToExtended(std::string_view text);
