// The engine's text, path and pattern functions: file-name wildcards and path helpers.
// Pure functions of their arguments; any thread.
#pragma once

#include <string>

// Whether the whole text matches the pattern, where "*" stands for any run of characters (none
// included) and "?" for exactly one; every other character stands for itself, compared
// case-insensitively (Windows-1252 letters) when asked.
bool WildcardMatch(const std::string& text, const std::string& pattern, bool caseInsensitive);

// The path trimmed of blanks and control characters, with a "/" appended unless it is empty or
// already ends in one. A short string.
std::string AddBS(const std::string& path);

// The name without its extension: the part before the last "." when that "." comes after the
// last "/". When an extension (with its dot) is given, only an extension equal to it, compared
// case-insensitively, is removed; otherwise the name comes back unchanged. A short string.
std::string ExtractFileRoot(const std::string& name, const std::string& extension);
