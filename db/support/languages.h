// The languages a table may be given (the language list offered to users and SQL, with their
// Windows language ids) and the sort orders of each. The list is built once, on first use, and
// only read afterwards: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/string_list.h"

// Sort ids, and the names under which users and SQL know them.
inline constexpr uint16_t SRT_DEFAULT = 0;
inline constexpr uint16_t SRT_GERMAN_PHONE_BOOK = 1;
inline constexpr const char* DefaultOrderName = "Default Order";
inline constexpr const char* GermanPhoneBookOrderName = "German Phone Book Order";

// The 99 languages in their fixed order, "ANSI Standard" (id 0) first; each entry's object is its
// language id (read it with GetLanguageIDFromIndex). The position of an entry is its language
// index. Never changed after it is built.
const TStringList& LanguagesList();

// Names compare ignoring case.
bool IsValidLanguageConstant(const std::string& name);
// The id of the first language so named; 0 when there is none.
uint16_t ConvertLanguageConstantToID(const std::string& name);
// Raises EStringListError for an index outside the list.
uint16_t GetLanguageIDFromIndex(int32_t index);
// The index of the first entry with that id; -1 when none.
int32_t GetIndexFromLanguageID(uint16_t languageId);

// Clears strings and adds the names of the sort orders of the language at index: "Default Order",
// and for the German languages (indexes 48 to 52) "German Phone Book Order".
void GetSortIDs(int32_t languageIndex, TStrings& strings);
bool IsValidSortConstant(uint16_t languageId, const std::string& name);
// 1 for the German phone-book order of a German language, else 0.
uint16_t ConvertSortConstantToID(uint16_t languageId, const std::string& name);
// Sort id of the sort order at sortIndex of GetSortIDs.
uint16_t GetSortIDFromIndex(int32_t languageIndex, int32_t sortIndex);
// "SRT_DEFAULT" or "SRT_GERMAN_PHONE_BOOK"; empty for a German language's sortIndex beyond its
// two orders.
std::string GetSortIDStringFromIndex(int32_t languageIndex, int32_t sortIndex);
// Position of a sort id among the language's sort orders; -1 for a German language's unknown id.
int32_t GetIndexFromSortID(int32_t languageIndex, uint16_t sortId);
