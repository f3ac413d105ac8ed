// Texts inside the system are byte strings in Windows-1252. This file holds the one helper
// that cuts a short string to 255 bytes and the case maps of language 0. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest text that a short string holds.
inline constexpr std::size_t ShortStringMax = 255;

// The text cut to at most 255 bytes: the only way to make a short string.
std::string ToShortString(std::string_view text);

// Language-0 case mapping of one Windows-1252 byte. Bytes without a case partner
// (0xB5, 0xDF, 0xF7 among them) map to themselves.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);

// Language-0 case mapping of a whole text.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
