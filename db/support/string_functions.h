// The engine's text, path and pattern functions: SQL LIKE and file-name pattern matching, the
// texts behind REPLACE, OCCURS, POS and TRIM, short-string helpers, path helpers and temporary
// file names. Pure functions of their arguments, except the file helpers at the end, which ask the
// open-file registry; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TStrings;

// ---------------------------------------------------------------------------------------------
// Patterns. A match takes at most about text length times pattern length steps, whatever the
// pattern, so a pattern from a user cannot make it run away.

// Whether the whole text matches the SQL LIKE pattern: "%" stands for any run of characters (none
// included) and "_" for exactly one; there is no escape character. Any other pattern character
// must equal the text character, letter case included: as bytes under language 0, else by
// CompareChar (accents ignored). Text and pattern end at their first zero byte. A language without
// tables raises the engine's language error as soon as two characters must be compared.
bool LikeString(uint16_t languageId, uint16_t sortId, std::string_view text, std::string_view pattern);

// Whether the whole name matches the pattern, letters compared case-insensitively (Windows-1252).
// In file-name mode only "*" is special (any run of characters); in SQL mode "%" is, and "_"
// stands for one character. An escape of exactly one character makes the character after it in
// the pattern an ordinary one; any other escape text means none. A pattern made of the multiple
// wildcard alone (once or more) matches every name, the empty name included.
bool MatchString(std::string_view name, std::string_view pattern, bool sqlMode, std::string_view escape);

// The operating system's file-name pattern: "*" stands for any run of characters and "?" for
// exactly one, letters compared case-insensitively (Windows-1252) when asked.
bool WildcardMatch(std::string_view text, std::string_view pattern, bool caseInsensitive);

// ---------------------------------------------------------------------------------------------
// Character classes of the expression tokenizer and of full-text words (Windows-1252 bytes).

// Inline: the scanner asks them for every character of every statement.
// "A" to "Z", "a" to "z", "_" and the bytes 128 to 254 (not 255).
inline bool IsAlpha(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' || (byte >= 128 && byte <= 254);
}
// "0" to "9".
inline bool IsNumeric(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlphaNumeric(char c) { return IsAlpha(c) || IsNumeric(c); }
// "!", "$" and "@": characters that may stand inside a name but not start it.
inline bool IsNonLeading(char c) { return c == '!' || c == '$' || c == '@'; }
// The thirteen separators "*", "+", ",", "-", ".", "/", ":", ";", "<", "=", ">", "\" and "`".
bool IsSpace(char c);

// ---------------------------------------------------------------------------------------------
// Texts of expression values. Each text ends at its first zero byte, as a zero-terminated text
// does.

// 1-based position of the first occurrence of subText; 0 when there is none or subText is empty.
int32_t PosString(std::string_view subText, std::string_view text);
// Non-overlapping occurrences of subText, found left to right; 0 for an empty subText.
int32_t OccursString(std::string_view subText, std::string_view text);
// The length of ReplaceString's result.
int64_t CalculateReplaceSize(std::string_view oldText, std::string_view newText, std::string_view text);
// The text with every occurrence of oldText (left to right, non-overlapping) replaced by newText.
// An empty oldText replaces nothing.
std::string ReplaceString(std::string_view oldText, std::string_view newText, std::string_view text);
// Remove every copy of c from both ends, from the start, or from the end of the text, in place,
// after cutting it at its first zero byte; return the text.
std::string& TrimString(std::string& text, char c);
std::string& LeftTrimString(std::string& text, char c);
std::string& RightTrimString(std::string& text, char c);

// ---------------------------------------------------------------------------------------------
// Short strings: every result is cut to 255 characters.

// The text with copies of c in front of it (or after it) until it has the given length, at most
// 255; a text already that long comes back as it is.
std::string PadLeft(std::string_view text, int32_t length, char c);
std::string PadRight(std::string_view text, int32_t length, char c);
// The text count times; empty for a count below 1.
std::string Replicate(std::string_view text, int32_t count);
// The first n characters; the last n characters (the whole text when n is larger); count
// characters from the 1-based start (a start below 1 counts from the first character). Empty for
// n or count below 1 and for a start past the end.
std::string GetLeft(std::string_view text, int32_t n);
std::string GetRight(std::string_view text, int32_t n);
std::string Substr(std::string_view text, int32_t start, int32_t count);
// 1-based position of the first (At) or last (Rat) occurrence of subText; 0 when there is none or
// subText is empty.
int32_t At(std::string_view subText, std::string_view text);
int32_t Rat(std::string_view subText, std::string_view text);
// The part of text before the first separator, text becoming the part after it; without a
// separator the whole text, text becoming empty.
std::string Extract(std::string& text, std::string_view separator);
// Clears the list and adds the parts of text between single blanks: two blanks in a row give an
// empty item, a blank at the end none.
void StringToList(std::string text, TStrings& list);
// The items joined by single blanks, each with its double quotes doubled.
std::string ListToString(const TStrings& list);
// For "table.field": the part before, or after, the first "."; empty without a ".".
std::string ParseOriginTable(std::string_view name);
std::string ParseOriginField(std::string_view name);
// The text without carriage returns and line feeds; without double and single quotes.
std::string StripCRLFs(std::string_view text);
std::string StripQuotes(std::string_view text);
// Doubles every double quote when quote is one, every single quote when quote is one; any other
// quote leaves the text as it is.
std::string ExpandQuotes(char quote, std::string_view text);
// The reverse: every pair of the quote character becomes one; for a quote other than a double or
// a single quote, every pair of either becomes one.
std::string ConvertQuotes(char quote, std::string_view text);
// Every backslash doubled.
std::string Escape(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Paths (short strings). The separator is "/". Paths are trimmed of blanks and control characters
// where said. Removing trailing separators never takes away the root: "/" stays "/".

// Every "\" turned into "/".
std::string ConvertSlashes(std::string_view path);
// Every "/" removed.
std::string StripSlash(std::string_view path);
// The trimmed path with "/" appended unless it is empty or already ends in one.
std::string AddBS(std::string_view path);
// The trimmed path with one trailing (or one leading) "/" removed when there is one.
std::string RemoveBS(std::string_view path);
std::string RemoveLeadingBS(std::string_view path);
// The trimmed path with every trailing, every leading, or every leading and every trailing "/"
// removed.
std::string RemoveAllTrailingBS(std::string_view path);
std::string RemoveAllLeadingBS(std::string_view path);
std::string RemoveAllBS(std::string_view path);
// The same as AddBS and RemoveBS, "/" being the separator.
std::string AddFS(std::string_view path);
std::string RemoveFS(std::string_view path);
// The path up to its last "/" (not included; the root stays "/"); unchanged without one.
std::string RemoveLastDir(std::string_view path);
// The path without its root: after the first ":/" when it has one, else after the first ":",
// else after the first "/"; unchanged without either.
std::string RemoveDriveRoot(std::string_view path);
// True when the name is empty or holds a ":" or a "/".
bool ContainsDirectory(std::string_view name);
// The name without its extension: the part before the last "." when that "." comes after the
// last "/". When an extension (with its dot) is given, only an extension equal to it, compared
// case-insensitively, is removed; otherwise the name comes back unchanged.
std::string ExtractFileRoot(std::string_view name, std::string_view extension);
// The name without its directory, then ExtractFileRoot with the extension.
std::string StripFilePathAndExtension(std::string_view name, std::string_view extension);
// The trimmed name with its extension replaced by newExtension when it equals expectedExtension
// (case-insensitively), else with newExtension appended.
std::string EnsureFileExt(std::string_view name, std::string_view expectedExtension,
                          std::string_view newExtension);

// ---------------------------------------------------------------------------------------------
// Files, through the open-file registry.

// Clears the list and adds the names (without directory) of the disk or in-memory files that
// match the pattern, with or without their extensions.
void ListFiles(TStrings& list, const std::string& pattern, bool inMemory, bool withExtensions);
// Whether a disk or in-memory file of that name exists.
bool FileNameExists(const std::string& name, bool inMemory);
// A name in directory that no file of the kind has yet: the first five digits of the thread id,
// then 0, 1, 2, ... and the extension. Another program may take a disk name before the caller
// creates it, so a disk file is created exclusively and the next name drawn when that fails.
std::string GetTempFileName(const std::string& directory, const std::string& extension, bool inMemory);

namespace kestrova {
// A zero-terminated text: the bytes before its first zero byte, the whole text without one.
std::string_view UpToZero(std::string_view text);
// The part of the path that RemoveAllTrailingBS keeps, read in place and not cut to a short
// string.
std::string_view WithoutAllTrailingBS(std::string_view path);
}  // namespace kestrova
