// TLanguageStringList: a string list that orders and searches its texts by a table's language
// and sort order, ignoring case (the word lists of full-text indexes and stop words). One thread
// at a time, as every string list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/io/string_list.h"

class TLanguageStringList : public TStringList {
 public:
  // Owners make the list sorted with duplicates ignored. A language without a table raises
  // QORVEX_CANNOTLOADLDDRV at the first comparison.
  explicit TLanguageStringList(uint16_t languageId = 0, uint16_t sortId = 0);

  uint16_t LanguageID() const { return FLanguageID; }
  uint16_t SortID() const { return FSortID; }
  // A sorted list is sorted again under the new comparison.
  void SetLanguage(uint16_t languageId, uint16_t sortId);

  // OSCompareStrings of the whole texts under the list's language, case ignored. Adding,
  // sorting (Sort) and IndexOf order and search by it.
  int CompareStrings(const std::string& s1, const std::string& s2) const override;

  // Binary search of the sorted list: true when an entry compares equal to text, with index at
  // the first such entry; otherwise index is where text would be inserted.
  bool Find(const std::string& text, int& index) const;
  // As Find over the entries from index on (those before it are not looked at), comparing only
  // the first count characters of each side (all of a shorter one); a count below 1 compares
  // nothing, so every entry matches. Starting past the last entry gives false and leaves index
  // as it was. Called again from the position after a match, it finds the next match in order.
  bool FindPartial(const std::string& text, int& index, int count) const;
  // As Find, but an entry ending in "*" matches every text that begins with the entry's
  // characters before the "*".
  bool FindUsingPartials(const std::string& text, int& index) const;

 private:
  // Lower-bound search from start: compare(entry, text) orders an entry against the text.
  bool Search(int start, int& index, const std::function<int(const std::string& entry)>& compare) const;

  uint16_t FLanguageID;
  uint16_t FSortID;
};
