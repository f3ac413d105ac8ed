// Text comparison, case mapping and number, date and time formats of every language other than
// language 0, from tables kept as source (collation_tables.cpp). The tables are constant data:
// every function here may be called from any thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Everything here lives in namespace kestrova. Language 0 has no table: its byte order and
// case maps are in platform/base/text.h.
namespace kestrova {

// One collation element: the primary weight in bits 16-31 (the letter; 0 when the element has
// none), the accent weight in bits 8-15 and the case weight in bits 0-7 (lower case smallest
// unless the language puts capitals first). Weights are ranks within one table only.
using TCollationElement = uint32_t;

inline constexpr std::size_t CollationMaxElements = 4;
inline constexpr std::size_t CollationMaxContraction = 4;

// What one byte sorts as: no element (ignored in comparisons), one, or several (an expansion,
// such as the sharp s as "ss"). A byte that may begin a contraction names the range of the
// table's contractions that begin with it.
struct TCollationChar {
  uint8_t ElementCount;
  uint8_t ContractionCount;
  uint16_t ContractionFirst;
  TCollationElement Elements[CollationMaxElements];
};

// A run of bytes that sorts as a unit of its own, such as "ch" after "h".
struct TCollationContraction {
  uint8_t Length;
  char Text[CollationMaxContraction];
  uint8_t ElementCount;
  TCollationElement Elements[CollationMaxElements];
};

struct TCollationTable {
  TCollationChar Chars[256];
  const TCollationContraction* Contractions;  // sorted by first byte
  uint16_t ContractionCount;
  bool BackwardAccents;  // accents weigh from the end of the text (Canadian French)
};

// Upper- and lower-case maps of Windows-1252; a byte without a partner maps to itself.
struct TCaseMaps {
  uint8_t Upper[256];
  uint8_t Lower[256];
};

// A language's number, date and time formats in Windows-1252. Date formats use the letters
// d, dd, ddd, dddd, m, mm, mmm, mmmm, yy, yyyy with literal text in single quotes; time formats
// are built of h or hh, ":mm", ":ss" and " AMPM" for a 12-hour clock; ":" stands for the time
// separator. Month names start with January, day names with Sunday.
struct TLanguageFormats {
  const char* CurrencyString;
  int32_t CurrencyFormat;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int32_t NegCurrFormat;   // 0 to 15, in the numbering of the class library's format settings
  char ThousandSeparator;
  char DecimalSeparator;
  int32_t CurrencyDecimals;
  char DateSeparator;
  const char* ShortDateFormat;
  const char* LongDateFormat;
  char TimeSeparator;
  const char* TimeAMString;
  const char* TimePMString;
  const char* ShortTimeFormat;
  const char* LongTimeFormat;
  const char* ShortMonthNames[12];
  const char* LongMonthNames[12];
  const char* ShortDayNames[7];
  const char* LongDayNames[7];
};

// One language and sort order. Comparisons ignore accents always; case, when it counts, only
// breaks a tie between texts whose letters are equal. Results are -1, 0 or 1 and form a strict
// weak ordering, so they may order indexes and sorted lists.
struct TCollation {
  // The table of a language id and sort id; nullptr when the language has no such sort order
  // (the caller reports the language as unavailable).
  static const TCollation* Find(uint16_t languageId, uint16_t sortId);
  // Every table, in the order of the language list (German phone-book orders after their
  // language's default order).
  static std::span<const TCollation> All();

  // Compares whole texts.
  int Compare(std::string_view a, std::string_view b, bool caseInsensitive) const;
  // Compares the first `count` bytes of each text (all of a shorter text); a count of 0
  // compares the whole texts.
  int Compare(std::string_view a, std::string_view b, std::size_t count,
              bool caseInsensitive) const;
  // Two single characters, accents ignored, case breaking a tie.
  int CompareCharNoAccent(char a, char b) const;
  // Two single characters with accents as a second level and case as a third.
  int CompareChar(char a, char b) const;

  char UpperChar(char c) const { return static_cast<char>(Case->Upper[static_cast<uint8_t>(c)]); }
  char LowerChar(char c) const { return static_cast<char>(Case->Lower[static_cast<uint8_t>(c)]); }
  void UpperCase(char* text, std::size_t length) const;
  void LowerCase(char* text, std::size_t length) const;
  void UpperCase(std::string& text) const { UpperCase(text.data(), text.size()); }
  void LowerCase(std::string& text) const { LowerCase(text.data(), text.size()); }

  uint16_t LanguageId;
  uint16_t SortId;
  const char* Locale;  // the locale the table was made from, for diagnostics
  const TCollationTable* Table;
  const TCaseMaps* Case;
  const TLanguageFormats* Formats;
};

}  // namespace kestrova
