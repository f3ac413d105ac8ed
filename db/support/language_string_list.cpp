#include "db/support/language_string_list.h"

#include "db/support/os_layer.h"

TLanguageStringList::TLanguageStringList(uint16_t languageId, uint16_t sortId)
    : FLanguageID(languageId), FSortID(sortId) {}

void TLanguageStringList::SetLanguage(uint16_t languageId, uint16_t sortId) {
  if (languageId == FLanguageID && sortId == FSortID) return;
  FLanguageID = languageId;
  FSortID = sortId;
  if (Sorted()) {
    // Turning sorting on again sorts the entries under the new comparison.
    SetSorted(false);
    SetSorted(true);
  }
}

int TLanguageStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  return OSCompareStrings(FLanguageID, FSortID, s1, s2, 0, true);
}

bool TLanguageStringList::Find(const std::string& text, int& index) const {
  index = 0;
  return Search(0, index, [&](const std::string& entry) { return CompareStrings(entry, text); });
}

bool TLanguageStringList::FindPartial(const std::string& text, int& index, int count) const {
  const int start = index < 0 ? 0 : index;
  if (start >= Count()) return false;
  return Search(start, index, [&](const std::string& entry) {
    if (count < 1) return 0;
    return static_cast<int>(OSCompareStrings(FLanguageID, FSortID, entry, text, count, true));
  });
}

bool TLanguageStringList::FindUsingPartials(const std::string& text, int& index) const {
  index = 0;
  return Search(0, index, [&](const std::string& entry) {
    if (entry.empty() || entry.back() != '*') return CompareStrings(entry, text);
    const int prefix = static_cast<int>(entry.size()) - 1;
    if (prefix == 0) return 0;
    return static_cast<int>(OSCompareStrings(FLanguageID, FSortID, entry, text, prefix, true));
  });
}

bool TLanguageStringList::Search(int start, int& index,
                                 const std::function<int(const std::string& entry)>& compare) const {
  // On an equal entry the search goes on to the left, so that it ends at the first of several
  // matches: callers step through all matches by searching again from the one after.
  // Each equal entry met lies left of the one before, so the last is the leftmost seen; in a
  // list sorted by the comparison it is where the search ends anyway.
  int low = start;
  int high = Count() - 1;
  int equal = -1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int c = compare(Strings(middle));
    if (c < 0) {
      low = middle + 1;
    } else {
      if (c == 0) equal = middle;
      high = middle - 1;
    }
  }
  index = equal >= 0 ? equal : low;
  return equal >= 0;
}
