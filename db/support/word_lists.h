// Word lists of full-text indexes: the splitter that turns a text into its words, the default
// stop words and character sets of a full-text index, the text form of a character set, and the
// comparison of two stop-word lists. Pure functions of their arguments (a list is filled or read
// by one thread at a time, as every string list); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/support/qorvexcn.h"

class TLanguageStringList;
class TStrings;

// The stop words a new full-text index starts with, in this order.
inline constexpr std::array<const char*, 22> StopWordsArray = {
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// Splits length bytes of text into words and fills the list with them (it is cleared first). A
// space character ends a word, an include character is part of one, any other character is
// dropped without ending the word; a word keeps at most its first 61 characters. With wildcards
// a "*" is part of a word even when it is a space character. In count mode each distinct word
// (the list's own case-insensitive search) is added once, the first spelling seen, with the
// number of times it occurs, at most 65,535; otherwise every word is added in text order with
// the 0-based offset of its first character. WordListValue reads either back. A negative
// length counts as 0; at most text.size() bytes are read.
void BuildWordList(std::string_view text, int32_t length, TLanguageStringList& list,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool countMode, bool wildcards);
// The count or offset that BuildWordList stored with the list's entry at index.
int32_t WordListValue(const TStrings& list, int index);

// Adds the 22 default stop words to the list (which is not cleared first) and gives the default
// space and include characters.
void GetDefaultTextIndexParams(TStrings& stopWords, TCharSet& spaceChars, TCharSet& includeChars);
// The bytes 1 to 32 and every IsSpace character.
TCharSet GetDefaultTextIndexSpaceChars();
// Every byte from 33 on for which IsAlphaNumeric holds.
TCharSet GetDefaultTextIndexIncludeChars();

// The set's characters in ascending order from 1 to 255; the character 0 is never written.
std::string CharSetToString(const TCharSet& set);
// The set of the text's characters.
TCharSet StringToCharSet(std::string_view text);

// Whether two stop-word lists are the same: both absent, or the same count with every item equal
// to the one at its index under the language (case ignored, whole texts). One absent list is
// never equal to a present one.
bool CompareTStrings(uint16_t languageId, uint16_t sortId, const TStrings* a, const TStrings* b);
